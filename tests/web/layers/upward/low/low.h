// A lower layer that reaches up.
#pragma once

#include "web/high/high.h"
