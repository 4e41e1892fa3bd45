// RFC 1123 dates.
#include "web/os/httpdate.h"

#include <algorithm>
#include <cstring>

#include "web/os/text.h"

namespace {

constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char* put_text(char* out, const char* text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

}  // namespace

extern "C" {

// Formatted by hand: the names must be English whatever the host's locale.
char* TvkKrnoHttpFormatDate(const struct tm* time, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  if (time == nullptr || time->tm_wday < 0 || time->tm_wday > 6 || time->tm_mon < 0 || time->tm_mon > 11) {
    buffer[0] = '\0';
    return buffer;
  }
  // "Www, DD Mmm YYYY hh:mm:ss GMT", cut to the buffer as snprintf would; every answer's
  // Last-Modified comes here.
  char text[96];
  char* p = put_text(text, day_names[time->tm_wday], 3);
  p = put_text(p, ", ", 2);
  p = os_put_decimal(p, time->tm_mday, 2, '0');
  *p++ = ' ';
  p = put_text(p, month_names[time->tm_mon], 3);
  *p++ = ' ';
  p = os_put_decimal(p, static_cast<int>(static_cast<unsigned>(time->tm_year) + 1900u), 4, '0');
  *p++ = ' ';
  p = os_put_decimal(p, time->tm_hour, 2, '0');
  *p++ = ':';
  p = os_put_decimal(p, time->tm_min, 2, '0');
  *p++ = ':';
  p = os_put_decimal(p, time->tm_sec, 2, '0');
  p = put_text(p, " GMT", 4);
  size_t length = std::min(static_cast<size_t>(p - text), size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}

}  // extern "C"

char* http_format_time(time_t at, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // Two: an answer's date and its cookie's expiry are asked for in turn.
  struct held_date {
    bool held;
    time_t at;
    char text[64];
  };
  thread_local held_date dates[2];
  thread_local unsigned next = 0;
  held_date* date = nullptr;
  for (held_date& d : dates)
    if (d.held && d.at == at) date = &d;
  if (date == nullptr) {
    date = &dates[next];
    next ^= 1;
    struct tm gmt {};
    gmtime_r(&at, &gmt);
    TvkKrnoHttpFormatDate(&gmt, date->text, sizeof date->text);
    date->held = true;
    date->at = at;
  }
  size_t n = strnlen(date->text, size - 1);
  std::memcpy(buffer, date->text, n);
  buffer[n] = '\0';
  return buffer;
}
