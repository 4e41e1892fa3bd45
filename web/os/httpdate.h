// Dates as HTTP writes them (RFC 1123), for answers and for cookie expiry alike.
#pragma once

#include <cstddef>
#include <ctime>

extern "C" {

// "Sun, 06 Nov 1994 08:49:37 GMT" of a broken-down UTC time; empty for a bad time.
char* TvkKrnoHttpFormatDate(const struct tm* time, char* buffer, size_t size);

}

// The date of a moment (UTC), as above. Each thread keeps the texts of the last seconds it
// wrote: the requests of one second mostly ask for the same.
char* http_format_time(time_t at, char* buffer, size_t size);
