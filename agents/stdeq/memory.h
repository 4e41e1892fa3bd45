// The memory totals of the misc object.
#pragma once

#include <cstdint>

// Total memory in KB from the platform command "/sbin/memsize" (a decimal byte count on its
// first line), read on the first call that can start the command and kept; 0 until then.
std::uint32_t get_total_memory_kb();

// Base memory in KB from CMOS bytes 0x15 (low) and 0x16 (high); 0 when either read fails.
std::uint32_t get_base_memory_kb();

// Forgets the kept total (a new run in tests).
void forget_memory_totals();
