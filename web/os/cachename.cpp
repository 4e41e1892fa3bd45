// Cache names: short base-32 texts made of the time and a counter of the process.
#include "web/os/cachename.h"

#include <ctime>

#include "web/os/thread.h"

namespace {

constexpr char DIGITS[] = "0123456789ABCDEFGHJKLMNPQRSTVWXY";
static_assert(sizeof DIGITS == 33);

uint32_t cache_counter;

}  // namespace

extern "C" {

char* TvkKrnoBase32Value(char* buffer, uint32_t value, int digits) {
  if (buffer == nullptr) return buffer;
  if (digits < 0) digits = 0;
  buffer[digits] = '\0';
  for (int i = digits - 1; i >= 0; --i) {
    buffer[i] = DIGITS[value & 31];
    value >>= 5;
  }
  return buffer;
}

char* TvkKrnoCreateCacheName(char* buffer) {
  uint32_t count;
  {
    os_section_guard hold(KRNO_CS_SHARED_FILES);
    count = cache_counter++;
  }
  TvkKrnoBase32Value(buffer, static_cast<uint32_t>(std::time(nullptr)), 6);
  TvkKrnoBase32Value(buffer + 6, count, 2);
  return buffer;
}

}  // extern "C"
