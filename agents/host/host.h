// The host agent's registry directory and the value conversions its groups share.
#pragma once

#include <cstdint>

// "<foundation registry root>/host".
const char* host_directory();

// A floating-point value truncated to the attribute's range; out-of-range values stop at
// the range's ends.
int32_t host_to_i32(double value);
uint32_t host_to_u32(double value);
