// Housekeeping of a server's files: the removal of an extension's cached files.
// INCOMPLETE (scheduler): the scheduler thread and its periodic work are not built; only
// the removal the shared configuration needs is here.
#pragma once

#include "web/server/workingset.h"

extern "C" {

// Removes "<cache>/USER????/<name>" (name without its leading '/') from every per-user cache
// directory; with a null name, the whole WBEM directory. A name holding ".." or '\' is
// refused. Symbolic links are removed, never followed; errors are ignored.
void TvkKrnoDeleteExtension(KRNOWorkingSet* ws, const char* name);

}
