// Housekeeping of a server's files: the debug files left by earlier runs.
// INCOMPLETE (scheduler): the scheduler thread and its periodic work are not built.
#pragma once

#include "web/records/workingset.h"

extern "C" {

// Removes the "*.bug" files of the server's WBEM cache directory last written more than
// 8 hours ago.
void DeleteOldDebugFiles(KRNOWorkingSet* ws);

}
