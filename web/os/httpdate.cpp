// RFC 1123 dates.
#include "web/os/httpdate.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

extern "C" {

// Formatted by hand: the names must be English whatever the host's locale.
char* TvkKrnoHttpFormatDate(const struct tm* time, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  if (time == nullptr || time->tm_wday < 0 || time->tm_wday > 6 || time->tm_mon < 0 || time->tm_mon > 11) {
    buffer[0] = '\0';
    return buffer;
  }
  std::snprintf(buffer, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", day_names[time->tm_wday],
                time->tm_mday, month_names[time->tm_mon], time->tm_year + 1900, time->tm_hour,
                time->tm_min, time->tm_sec);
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
