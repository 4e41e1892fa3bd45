// The rows of a table as the GETNEXT successor search sees them: the instance numbers of the
// registry files of a sub-path, read from its directory once and kept while the directory
// is unchanged. Agents rewrite their files in place, which leaves the directory alone; a row
// that appears or goes changes it.
#pragma once

// The smallest row of the object (registry path without suffix, relative to the working
// directory) greater than the numbers given, found as next_instance (agentlib/instance.h)
// finds it: a static array of max_search_index numbers, or nullptr when there is none.
const int* rows_next(const char* object_path, const int* numbers, int count);

// Forgets every kept listing.
void rows_forget();
