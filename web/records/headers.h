// Header tables: the lists of header lines that requests and answers carry.
#pragma once

#include <cstdint>

// One header: name and value are strings in the owner's memory group.
struct HTTPHeaderSymbols {
  HTTPHeaderSymbols* next;
  char* name;
  char* value;
};

extern "C" {

// Appends a new element at the end of the list: the name and value as given, or, without a
// name, the raw line split at its first colon (blanks kept; no colon: nothing is added).
// The socket only names the caller in debug lines. 1 when an element was added.
int TvkKrnoAddHeaderToTable(int socket, uint32_t* pool, uint32_t* group, HTTPHeaderSymbols** list,
                            const char* name, const char* value);

}
