// Forwarding prefixes of URLs.
#include "web/config/redirect.h"

#include <cctype>
#include <climits>

#include "web/os/text.h"

namespace {

// Reads the decimal digits at *text (there is at least one) and moves past them; a number
// above limit counts as limit, as strtol and strtoul answer.
unsigned long read_number(const char** text, unsigned long limit) {
  unsigned long value = 0;
  bool over = false;
  const char* p = *text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (over || value > (limit - digit) / 10) over = true;
    else value = value * 10 + digit;
  }
  *text = p;
  return over ? limit : value;
}

}  // namespace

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
  // The groups are checked above; a port needs at least one digit. Every request of a proxy
  // extension comes here, so the numbers are read without scanf, wrapping as it does.
  if (*p == '/' && address != nullptr && port != nullptr && p[-1] != '/') {
    const char* q = url + 7;
    for (int i = 0; i < 4; ++i) {
      address[i] = static_cast<uint8_t>(read_number(&q, LONG_MAX) & 0xFF);
      ++q;  // the '_' or the '/'
    }
    *port = static_cast<uint16_t>(read_number(&q, ULONG_MAX) & 0xFFFF);
  }
  return static_cast<uint32_t>(p - url);
}

char* TvkKrnoStringCharSubstitution(char* text, char character, char replacement) {
  for (char* p = text; p && *p; ++p)
    if (*p == character) *p = replacement;
  return text;
}

}  // extern "C"
