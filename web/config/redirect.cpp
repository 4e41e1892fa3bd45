// Forwarding prefixes of URLs.
#include "web/config/redirect.h"

#include <cctype>
#include <cstdio>

#include "web/os/text.h"

extern "C" {

uint32_t TvkKrnoSkipRedirect(const char* url, uint8_t* address, uint16_t* port) {
  if (url == nullptr || strnicmp(url, "/Proxy/", 7) != 0) return 0;
  const char* p = url + 7;
  for (int group = 0; group < 4; ++group) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (group < 3) {
      if (*p != '_') return 0;
      ++p;
    }
  }
  if (*p == '\0') return static_cast<uint32_t>(p - url);
  if (*p != '/') return 0;
  ++p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p != '\0' && *p != '/') return 0;
  if (*p == '/' && address != nullptr && port != nullptr) {
    int a[4] = {0, 0, 0, 0};
    unsigned value = 0;
    if (std::sscanf(url + 7, "%d_%d_%d_%d/%u", &a[0], &a[1], &a[2], &a[3], &value) == 5) {
      for (int i = 0; i < 4; ++i) address[i] = static_cast<uint8_t>(a[i]);
      *port = static_cast<uint16_t>(value);
    }
  }
  return static_cast<uint32_t>(p - url);
}

char* TvkKrnoStringCharSubstitution(char* text, char character, char replacement) {
  for (char* p = text; p && *p; ++p)
    if (*p == character) *p = replacement;
  return text;
}

}  // extern "C"
