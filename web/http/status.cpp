// The constant texts of answers: status phrases, MIME types, the status page template and
// the HTTP date formats.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "web/http/response.h"
#include "web/os/httpdate.h"
#include "web/os/text.h"

namespace {

// Turns status codes, file extensions and times into the text an answer carries. The table lookups
// scan from the top and fall back to a default when no row fits, so an unlisted code or extension
// still yields text. Phrases and dates are written into a buffer the caller supplies, while the
// MIME type and the status page template come back as pointers to constant strings, to be neither
// changed nor freed. The template leaves with its tags unexpanded; the text of one particular
// answer is stored separately, on the request record.
struct phrase_row {
  int code;
  const char* phrase;
};

// Searched in order.
constexpr phrase_row phrase_table[] = {
    {.code = 100, .phrase = "Continue"},
    {.code = 101, .phrase = "Switching Protocol"},
    {.code = 200, .phrase = "Ok"},
    {.code = 201, .phrase = "Created"},
    {.code = 202, .phrase = "Accepted"},
    {.code = 203, .phrase = "Non Authoritative Information"},
    {.code = 204, .phrase = "No Content"},
    {.code = 205, .phrase = "Reset Content"},
    {.code = 206, .phrase = "Partial Content"},
    {.code = 300, .phrase = "Multiple Choices"},
    {.code = 301, .phrase = "Moved Permanently"},
    {.code = 302, .phrase = "Moved Temporarily"},
    {.code = 303, .phrase = "See Other"},
    {.code = 304, .phrase = "Not Modified"},
    {.code = 305, .phrase = "Use Proxy"},
    {.code = 400, .phrase = "Bad Request"},
    {.code = 401, .phrase = "Unauthorized"},
    {.code = 402, .phrase = "Payment Required"},
    {.code = 403, .phrase = "Forbidden"},
    {.code = 404, .phrase = "Not Found"},
    {.code = 405, .phrase = "Method Not Allowed"},
    {.code = 406, .phrase = "Not Acceptable"},
    {.code = 407, .phrase = "Proxy Authentication Required"},
    {.code = 408, .phrase = "Request Timeout"},
    {.code = 409, .phrase = "Conflict"},
    {.code = 411, .phrase = "Length Required"},
    {.code = 412, .phrase = "Precondition Failed"},
    {.code = 413, .phrase = "Request Entity Too Large"},
    {.code = 414, .phrase = "Request Uri Too Large"},
    {.code = 415, .phrase = "Unsupported Media Type"},
    {.code = 450, .phrase = "Ozk Login Required"},
    {.code = 500, .phrase = "Internal Server Error"},
    {.code = 501, .phrase = "Not Implemented"},
    {.code = 502, .phrase = "Bad Gateway"},
    {.code = 503, .phrase = "Service unavailable"},
    {.code = 504, .phrase = "Gateway Timeout"},
    {.code = 505, .phrase = "Version Not Supported"},
    {.code = 510, .phrase = "Not Extended"},
};
// Pins the number of rows: adding or removing a code fails to compile until this number is changed
// with it.
static_assert(std::size(phrase_table) == 38);

// Indexed by the hundreds digit of a code, so the order matters; entry 0 also serves codes outside
// 100 to 599.
constexpr const char* class_names[] = {"Reserved", "Informational", "Success", "Redirection",
                                       "Client Error", "Server Error"};

// The extension includes its dot. The text value is 1 for the text types and 2 for the others; 0
// is left for the fallback of TvkKrnoGetMimeType.
struct mime_row {
  const char* extension;
  const char* type;
  int32_t text;
};

// A row matches when its extension begins the file's; the first match wins.
constexpr mime_row mime_table[] = {
    {.extension = ".txt", .type = "text/plain", .text = 1},
    {.extension = ".htm", .type = "text/html", .text = 1},
    {.extension = ".html", .type = "text/html", .text = 1},
    {.extension = ".jar", .type = "image/jar", .text = 2},
    {.extension = ".gif", .type = "image/gif", .text = 2},
    {.extension = ".jpg", .type = "image/jpeg", .text = 2},
    {.extension = ".idi", .type = "application/x-survey-idi", .text = 2},
    {.extension = ".cgi", .type = "application/octet-stream", .text = 2},
    {.extension = ".exe", .type = "application/octet-stream", .text = 2},
    {.extension = ".dll", .type = "application/octet-stream", .text = 2},
    {.extension = ".doc", .type = "application/msword", .text = 2},
    {.extension = ".xls", .type = "application/vnd.ms-excel", .text = 2},
    {.extension = ".ppt", .type = "application/vnd.ms-powerpoint", .text = 2},
    {.extension = ".pdf", .type = "application/pdf", .text = 2},
};

// The status page, in the page language: translatable texts between <!=Name> and <!/Name>,
// system tags as <!.Tag>.
constexpr const char* HttpServerResponseFormat =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n"
    "<!.DOCFORM=tvkhsrf>\r\n"
    "<html>\r\n<head>\r\n"
    "<title><!=Title>Quenro HTTP Server Response<!/Title></title>\r\n"
    "<meta http-equiv=\"pragma\" content=\"no-cache\">\r\n"
    "<meta http-equiv=\"expires\" content=\"Tue, 01 Jan 1981 01:00:00 GMT\">\r\n"
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=<!=CharSet>iso-8859-1<!/CharSet>\">\r\n"
    "</head>\r\n"
    "<body bgcolor=\"#FFFFFF\" background=\"/webzol.gif\">\r\n"
    "<table border=0 width=100%>\r\n<tr>\r\n<td valign=top>\r\n"
    "<b><!=HttpStatus>HTTP Status<!/HttpStatus> <!.StringHttpRequest=StatusCode> "
    "<!.StringHttpRequest=StatusPhrase></b><br>\r\n"
    "<!=UserLabel>User<!/UserLabel>: <!.StringHttpRequest=UserId><br>\r\n"
    "<!=GroupLabel>Group<!/GroupLabel>: <!.StringHttpRequest=UserGroup><br>\r\n"
    "<!=UrlLabel>Request URL<!/UrlLabel>: <!.StringHttpRequest=Url><br>\r\n"
    "</td>\r\n<td valign=top align=right>\r\n"
    "<!.StringSystemName><br>\r\n"
    "<script language=\"JavaScript\">\r\n<!--\r\n"
    "<!.ObjectIpAddresses>\r\n"
    "for (var i = 0; i < NetworkIpAddresses.length; i++)\r\n"
    " document.writeln(NetworkIpAddresses[i].Address + \"<br>\");\r\n"
    "document.writeln(new Date().toLocaleString());\r\n"
    "// -->\r\n</script>\r\n"
    "<!.DebugFormAvailable>\r\n"
    "</td>\r\n</tr>\r\n</table>\r\n"
    "<a href=\"/\"><!=DeviceHome>Device Home<!/DeviceHome></a>\r\n"
    "<a href=\"javascript:history.back()\"><!=PreviousPage>Previous Page<!/PreviousPage></a>\r\n"
    "<!.StringHttpRequest=Response>\r\n"
    "<hr>\r\n"
    "<!=Copyright>HTTP Server Version <!.StringWorkingSet=HTTPServerVersion><!/Copyright>\r\n"
    "</body>\r\n</html>\r\n";

// Indexed directly by tm_mon, which counts from 0 for January.
constexpr const char* long_month_names[] = {"January", "February", "March",     "April",
                                            "May",     "June",     "July",      "August",
                                            "September", "October", "November", "December"};

}  // namespace

extern "C" {

// The buffer must hold HTTP_PHRASE_SIZE characters, since no size is passed in. A listed code
// gives its phrase, so 404 yields "Not Found"; an unlisted one gives a text built from its class,
// so 418 yields "Status Code Class, Client Error, Code 418".
char* TvkKrnoGetHttpStatusPhrase(int code, char* out) {
  for (const auto& row : phrase_table)
    if (row.code == code) {
      os_copy_text(out, HTTP_PHRASE_SIZE, row.phrase);
      return out;
    }
  // The division drops the last two digits: 299 gives 2, "Success". 99 gives 0 and 600 gives 6,
  // and both end up as "Reserved", because the range check keeps the index inside class_names.
  int group = code / 100;
  const char* name = group >= 1 && group <= 5 ? class_names[group] : class_names[0];
  std::snprintf(out, HTTP_PHRASE_SIZE, "Status Code Class, %s, Code %d", name, code);
  return out;
}

// The returned template is the same for every call; only the request record changes. When either
// argument is null, a text stored earlier on the request stays as it was.
const char* TvkKrnoGetHttpServerResponse(HTTPRequestPacket* request, const char* response) {
  if (request != nullptr && response != nullptr)
    request->rq_response_text = rq_strdup(request, response);
  return HttpServerResponseFormat;
}

// Only as many characters as the row's extension has are compared, in any letter case, so ".docx"
// matches the ".doc" row and ".HTML" already stops at ".htm". ".jpeg" matches no row and gets the
// default. The text argument may be null when the caller wants the type alone.
const char* TvkKrnoGetMimeType(const char* extension, int32_t* text) {
  if (extension != nullptr)
    for (const auto& row : mime_table)
      if (strnicmp(extension, row.extension, static_cast<uint32_t>(std::strlen(row.extension))) == 0) {
        if (text) *text = row.text;
        return row.type;
      }
  // A null or unlisted extension is served as HTML too, but with 0 here, which lets the caller
  // tell it from a listed ".htm" with its 1.
  if (text) *text = 0;
  return "text/html";
}

// The clock is read at each call, so two calls for one answer may give different seconds.
char* HttpRequestDate(char* buffer, size_t size) { return http_format_time(std::time(nullptr), buffer, size); }

// Prints the fields as given, without any time zone conversion. Month 2, day 5, year 124 and
// 13:07:09 become "March 05, 2024 01:07:09 PM".
char* TvkKrnoHttpFormatLocalDate(const struct tm* time, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // The month is checked because it indexes the name table; the other fields are only printed as
  // numbers. A refused time leaves an empty string, so the caller can still print the buffer.
  if (time == nullptr || time->tm_mon < 0 || time->tm_mon > 11) {
    buffer[0] = '\0';
    return buffer;
  }
  // On the 12-hour clock hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 1.
  int hour = time->tm_hour % 12 == 0 ? 12 : time->tm_hour % 12;
  std::snprintf(buffer, size, "%s %02d, %04d %02d:%02d:%02d %s", long_month_names[time->tm_mon],
                time->tm_mday, time->tm_year + 1900, hour, time->tm_min, time->tm_sec,
                time->tm_hour < 12 ? "AM" : "PM");
  return buffer;
}

}  // extern "C"
