// The "!SIT" records that several collectors of the agent read, copied once per run.
#pragma once

#include <cstdint>

// A record's payload, at most N bytes of it, and the length the record declares (which
// may exceed N; 0 when the record is missing).
template <int N>
struct sit_copy {
  int length = 0;
  std::uint8_t data[N] = {};
};

struct sit_cache_t {
  sit_copy<21> record6;
  sit_copy<11> record7;
  sit_copy<4> record5;
  sit_copy<144> record8;
};

// 0 when the "!SIT" table was found, 0xFF when load_sit_cache looked for it in vain.
extern std::uint8_t sit_absent;
extern sit_cache_t sit_cache;

// Fills sit_cache (records 6, 7, 5 and 8) and sit_absent once per run; later calls do
// nothing. Returns 0.
int load_sit_cache();

// Forgets the cache, so that the next load reads the table again (a new run in tests).
void forget_sit_cache();
