// The CGI server variables sit with the request record, where the session code below this
// layer reaches them too.
#pragma once

#include "web/records/variables.h"
