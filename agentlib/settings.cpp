// Settings from the environment.
#include "agentlib/settings.h"

#include <cstdlib>

int env_milliseconds(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long ms = std::strtol(text, &end, 10);
  // Trailing text such as "5s", a negative or more than an hour gives the fallback; 0 is accepted.
  if (*end != '\0' || ms < 0 || ms > 3600000) return fallback;
  return static_cast<int>(ms);
}
