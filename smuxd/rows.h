// The rows of a table as the GETNEXT successor search sees them: the instance numbers of the
// registry files of a sub-path, read from its directory, kept in instance order while the
// directory is unchanged, and searched by halves. Agents rewrite their files in place,
// which leaves the directory alone; a row that appears or goes changes it.
#pragma once

#include "agentlib/instance.h"

// The smallest row of the object (registry path without suffix, relative to the directory
// dir_fd, or absolute through the platform root) greater than the numbers given (each at
// least -1: OID components, or -1 for one not given), as next_instance (agentlib/instance.h)
// finds it among rows of one length: a static array of max_search_index numbers, or nullptr
// when there is none.
const int* rows_next(int dir_fd, const char* object_path, const int* numbers, int count);

// Forgets every kept listing.
void rows_forget();
