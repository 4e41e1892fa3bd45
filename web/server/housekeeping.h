// Housekeeping of a server's files: the debug files left by earlier runs.
#pragma once

#include "web/records/workingset.h"

extern "C" {

// Removes the "*.bug" files of the server's WBEM cache directory last written more than
// 8 hours ago.
void DeleteOldDebugFiles(KRNOWorkingSet* ws);

}
