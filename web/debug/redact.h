// Masking of secrets in what the debug output shows: passwords, password digests, tokens,
// session cookies and the values of Authorization and Cookie headers.
#pragma once

#include <cstddef>

// Overwrites each secret value in the bytes with '*', in place; lengths stay as they were.
void debug_redact(char* data, size_t size);
