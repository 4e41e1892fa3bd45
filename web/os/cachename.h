// Base-32 numbers and the cache names of temporary and cache files.
#pragma once

#include <cstdint>

extern "C" {

// The value in exactly the number of base-32 digits (I, O, U and Z never appear), most
// significant first, higher digits dropped; the buffer holds digits + 1 characters.
char* TvkKrnoBase32Value(char* buffer, uint32_t value, int digits);

// Eight characters: six digits of the time, two of a counter of the process (under
// critical section 3); the buffer holds nine.
char* TvkKrnoCreateCacheName(char* buffer);

}
