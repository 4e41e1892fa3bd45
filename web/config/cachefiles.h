// The cached files of extensions in the per-user cache directories: their removal when an
// extension's process is removed or the last server is uninstalled.
#pragma once

#include "web/records/workingset.h"

extern "C" {

// Removes "<cache>/USER????/PORT????/<name>" (name without its leading '/') from every
// per-user cache directory; with a null name, the whole WBEM directory. A name holding ".." or '\' is
// refused. Symbolic links are removed, never followed; errors are ignored.
void TvkKrnoDeleteExtension(KRNOWorkingSet* ws, const char* name);

}
