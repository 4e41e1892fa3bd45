// Request reading: the line reader over the connection's growing buffer, the request line,
// the header lines, the date normalisation, body spooling and the request loop. The head
// of a request is bounded in line length, size, header count and time; a refused head is
// answered with 400, 413 or 414 and the connection closed.
#include "web/http/parse.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/debug/debug.h"
#include "web/http/dispatch.h"
#include "web/http/response.h"
#include "web/http/variables.h"
#include "web/os/cachename.h"
#include "web/os/file.h"
#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"
#include "web/records/active.h"

namespace {

// Turns the bytes of a connection into a parsed request and hands it on. TvkKrnoParseHttp drives
// the work: GetHttpElement cuts lines from a buffer that ReceiveHttp fills and enlarges, the
// request line goes to ParseHttpMethod, the following lines to take_header, and an empty line ends
// the head. CacheHttpContent then spools a body before ProcessHttpRequest runs. The reading steps
// share the caller's buffer, sizes and position, so bytes received beyond the head are still there
// for the body. A parsing step refuses by setting rq_refusal, which stops the loop and is answered
// in one place.
constexpr int SPOOL_NAME_TRIES = 64;
constexpr uint64_t REFUSAL_DRAIN_MS = 1000;
constexpr size_t REFUSAL_DRAIN_LIMIT = 256 * 1024;
// The answer of a read on a connection that ended: never 0, which would read as a line.
constexpr int CONNECTION_ENDED = ECONNRESET;

struct method_row {
  const char* prefix;
  int32_t code;
};

// The blank at the end of each prefix belongs to the match, so "GETS /" is not taken for GET.
// ParseHttpMethod drops it again for REQUEST_METHOD.
constexpr method_row method_table[] = {
    {.prefix = "GET ", .code = HTTP_GET},         {.prefix = "POST ", .code = HTTP_POST},
    {.prefix = "HEAD ", .code = HTTP_HEAD},       {.prefix = "PUT ", .code = HTTP_PUT},
    {.prefix = "OPTIONS ", .code = HTTP_OPTIONS}, {.prefix = "M-GET ", .code = HTTP_MGET},
    {.prefix = "M-POST ", .code = HTTP_MPOST},
};

enum header_kind {
  HEADER_CONTENT_LENGTH,
  HEADER_COOKIE,
  HEADER_AUTHORIZATION,
  HEADER_CONTENT_TYPE,
  HEADER_IF_MODIFIED_SINCE,
  HEADER_CONNECTION,
  HEADER_WBEM_USER,
  HEADER_WBEM_ACCOUNT,
  HEADER_WBEM_FLAGS,
  HEADER_SERVER_VERSION,
  HEADER_USER_AGENT,
  HEADER_FILE_REDIRECT,
};

// The prefix may reach beyond the colon: the Authorization row includes the scheme, so a header
// with another scheme matches no row and is only kept in the header table and ALL_HTTP.
struct header_row {
  const char* prefix;
  header_kind kind;
};

// Only the first matching row is handled.
constexpr header_row header_table[] = {
    {.prefix = "Content-length:", .kind = HEADER_CONTENT_LENGTH},
    {.prefix = "Cookie:", .kind = HEADER_COOKIE},
    {.prefix = "Authorization: Basic", .kind = HEADER_AUTHORIZATION},
    {.prefix = "Content-type:", .kind = HEADER_CONTENT_TYPE},
    {.prefix = "If-Modified-Since:", .kind = HEADER_IF_MODIFIED_SINCE},
    {.prefix = "Connection:", .kind = HEADER_CONNECTION},
    {.prefix = "Torvek-WBEM-UserName:", .kind = HEADER_WBEM_USER},
    {.prefix = "Torvek-WBEM-AccountName:", .kind = HEADER_WBEM_ACCOUNT},
    {.prefix = "Torvek-WBEM-Flags:", .kind = HEADER_WBEM_FLAGS},
    {.prefix = "Torvek-HTTPServerVersion:", .kind = HEADER_SERVER_VERSION},
    {.prefix = "User-Agent:", .kind = HEADER_USER_AGENT},
    {.prefix = "File-Redirect:", .kind = HEADER_FILE_REDIRECT},
};

constexpr size_t WBEM_NAME_LIMIT = 32;

// The first row whose prefix begins the line (any letter case), or null.
template <typename Row, size_t N>
const Row* find_prefix(const Row (&table)[N], const char* line) {
  for (const auto& row : table)
    if (strnicmp(line, row.prefix, static_cast<uint32_t>(std::strlen(row.prefix))) == 0) return &row;
  return nullptr;
}

uint32_t* root_of(HTTPRequestPacket* request) { return &request->rq_ws->ws_root; }

char* copy(HTTPRequestPacket* request, const char* text) {
  return TvkKrnoDuplicateString(text, root_of(request), &request->rq_group);
}

// The limit counts bytes, and strnlen looks no further than that: with a limit of 32, a name of 40
// bytes keeps its first 32.
char* copy_cut(HTTPRequestPacket* request, const char* text, size_t limit) {
  std::string cut(text, strnlen(text, limit));
  return copy(request, cut.c_str());
}

// Waits until the socket has bytes or the deadline passes: 0, or ETIMEDOUT.
int wait_readable(int socket, uint64_t deadline) {
  // Zero means no deadline. The wait is then skipped and the receive that follows does the
  // blocking.
  if (deadline == 0) return 0;
  for (;;) {
    uint64_t now = os_monotonic_ms();
    if (now >= deadline) return ETIMEDOUT;
    pollfd p{.fd = socket, .events = POLLIN, .revents = 0};
    // Waits in slices of at most a minute, which keeps the value within poll's int. With 90000 ms
    // left it polls for 60000 and, if nothing came, looks at the clock again and polls for the
    // rest.
    int n = poll(&p, 1, static_cast<int>(deadline - now < 60000 ? deadline - now : 60000));
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return 0;  // the receive reports the socket's error
  }
}

// A count of 0 is the peer's orderly end, which leaves no socket error to ask for. An error word
// of 0 is replaced as well, so callers can take any result as a failure.
int receive_error(ssize_t n) {
  if (n == 0) return CONNECTION_ENDED;
  int error = OSGetLastSocketError("recv");
  return error != 0 ? error : CONNECTION_ENDED;
}

// "Content-length:" of a body method: one non-negative decimal within the body limit.
void take_content_length(HTTPRequestPacket* request, const char* value) {
  // The first header finds the counter at 0; a second one is refused even when it repeats the same
  // number.
  if (request->rq_length_seen++) {
    request->rq_refusal = 400;
    return;
  }
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  // The blanks are skipped by hand so that a minus sign is seen here; strtoll would accept it and
  // return a negative length.
  if (*p == '-') {
    request->rq_refusal = 400;
    return;
  }
  errno = 0;
  char* end = nullptr;
  long long length = std::strtoll(p, &end, 10);
  if (end == p) return;  // no number: no body, as before
  // Compared while still a long long, because the cast below would turn 4294967306 into 10.
  if (errno == ERANGE || length > HTTP_BODY_LIMIT) {
    request->rq_refusal = 413;
    return;
  }
  request->rq_content_length = static_cast<int32_t>(length);
}

// After a refusal the client may still be sending what was refused: closing with unread
// bytes would reset the connection and could take the answer with it. The answer's end is
// marked and what still comes is read away for a moment.
void drain_before_close(int socket) {
  if (socket == -1) return;
  OSShutdownWrite(socket);
  uint64_t deadline = os_monotonic_ms() + REFUSAL_DRAIN_MS;
  char sink[4096];
  // One deadline covers all rounds, so a client that keeps trickling bytes cannot extend it. The
  // byte limit is tested before a read and may be passed by less than one sink.
  for (size_t drained = 0; drained < REFUSAL_DRAIN_LIMIT;) {
    if (wait_readable(socket, deadline) != 0) break;
    ssize_t n = OSReceive(socket, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

void take_header(char* line, HTTPRequestPacket* request);

// The URL is set once, under section 2: requests waiting for their turn read the URLs of
// older requests under it.
void publish_url(HTTPRequestPacket* request, char* url) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  request->rq_url = url;
}

}  // namespace

// In seconds. The smaller of the two is used, so lowering the head's time through the environment
// also lowers the permitted pause.
uint32_t http_idle_deadline() {
  uint32_t head = http_head_deadline();
  return head < HTTP_IDLE_DEADLINE ? head : HTTP_IDLE_DEADLINE;
}

uint32_t http_head_deadline() {
  // The environment is read at the first call and the result kept for the life of the process.
  // Values from 1 to 86399 are taken; 0, 86400 or text without a leading number gives the default.
  static const uint32_t seconds = [] {
    const char* text = std::getenv("TVK_KRNO_HEADER_DEADLINE");
    if (text == nullptr) return HTTP_HEAD_DEADLINE;
    long value = std::strtol(text, nullptr, 10);
    return value > 0 && value < 86400 ? static_cast<uint32_t>(value) : HTTP_HEAD_DEADLINE;
  }();
  return seconds;
}

extern "C" {

// Makes sure there is at least one unread byte, returning at once when position has not caught up
// with received. New bytes are appended and followed by a NUL that received does not count.
// Returns 0 or an error that is not 0, and on failure normally closes the caller's socket through
// its pointer.
int ReceiveHttp(HTTPRequestPacket* request, int* socket, uint32_t* pool, uint32_t* group,
                char** buffer, int32_t* allocated, int32_t* received, int32_t* position,
                int32_t growth) {
  if (*position != *received) return 0;
  if (growth <= 0) growth = HTTP_RECEIVE_STEP;
  // One byte is reserved for the NUL. With 1024 allocated and 1023 received the room would be 0,
  // and a receive of 0 bytes could return 0, which reads as the end of the connection, so the
  // buffer grows first.
  if (*buffer == nullptr || *received + 1 >= *allocated) {
    // The bytes move to a new block and the old one is freed, so a line pointer handed out earlier
    // is invalid after this. Whatever must last is copied before the next line is read.
    auto* grown = static_cast<char*>(
        TvkKrnoCallocMemory(pool, group, 1, static_cast<size_t>(*allocated + growth)));
    if (*buffer != nullptr) {
      std::memcpy(grown, *buffer, static_cast<size_t>(*received));
      TvkKrnoFreeMemory(*buffer);
    }
    *buffer = grown;
    *allocated += growth;
  }
  if (*socket == -1) return EBADF;
  size_t room = static_cast<size_t>(*allocated - *received - 1);
  uint64_t deadline = request ? request->rq_head_deadline : 0;
  // What has arrived already is taken without waiting for the socket; the deadline counts
  // all the same.
  int error = deadline != 0 && os_monotonic_ms() >= deadline ? ETIMEDOUT : 0;
  ssize_t n = error ? -1 : OSReceive(*socket, *buffer + *received, room, MSG_DONTWAIT);
  // Only a socket with nothing to read leads to waiting. An end or another failure passes by with
  // error still 0 and gets its code from receive_error below.
  if (n < 0 && error == 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // A client of the server that stops sending in the middle of its head loses the
    // connection after a pause much shorter than the whole head's time, and counts as
    // waited for (against its address) meanwhile.
    if (request != nullptr && deadline != 0) {
      os_wait_mark_begin();
      // The pause is measured anew at each wait but never reaches past the head's own deadline:
      // with 4 seconds of the head left and a pause of 10 permitted, the wait ends after 4.
      uint64_t idle = os_monotonic_ms() + uint64_t{http_idle_deadline()} * 1000;
      if (idle < deadline) deadline = idle;
    }
    error = wait_readable(*socket, deadline);
    // Without the non-blocking flag, so a connection that has no deadline waits here.
    if (error == 0) n = OSReceive(*socket, *buffer + *received, room, 0);
  }
  if (error == 0) {
    if (n > 0) {
      if (DebugCategory(DEBUG_SOCKET)) DebugHexDump("recv", *buffer + *received, static_cast<int>(n));
      *received += static_cast<int32_t>(n);
      (*buffer)[*received] = '\0';
      return 0;
    }
    error = receive_error(n);
  }
  if (DebugCategory(DEBUG_SOCKET)) DebugOutput("ReceiveHttp[%d]: error %d\n", *socket, error);
  // EBADF means there is no valid descriptor left to close.
  if (OSSocketErrorHandler(&error) != EBADF) CloseHttp(socket);
  return error;
}

// Hands out the next line in place, its end overwritten with NUL. The length counts the bytes
// consumed, terminator included: "Host: a" followed by carriage return and line feed gives 9 for a
// text of 7, and an empty line still has a length above 0.
int GetHttpElement(HTTPRequestPacket* request, int* socket, uint32_t* pool, uint32_t* group,
                   char** buffer, int32_t* allocated, int32_t* received, int32_t* position,
                   char** line, int32_t* length, int32_t block_size) {
  if (*buffer == nullptr) *allocated = *received = *position = 0;
  // Kept as an offset, since ReceiveHttp may move the buffer while the line is still being read.
  int32_t start = *position;
  for (;;) {
    // Tested before more is received, so a line without an end cannot make the buffer grow on and
    // on.
    if (*position - start >= HTTP_LINE_LIMIT) return HTTP_LINE_TOO_LONG;
    if (*position == *received) {
      int error = ReceiveHttp(request, socket, pool, group, buffer, allocated, received, position,
                              block_size);
      if (error != 0) return error;
      continue;
    }
    char* data = *buffer;
    char c = data[(*position)++];
    if (c == '\n') {
      data[*position - 1] = '\0';
      // The comparison with start keeps a lone line feed from looking at the byte before its own
      // line.
      if (*position - 2 >= start && data[*position - 2] == '\r') data[*position - 2] = '\0';
      break;
    }
    // A NUL from the client ends the line too, so no bytes of a line lie behind the end of its
    // string; they begin the next one.
    if (c == '\0') break;
  }
  *line = *buffer + start;
  *length = *position - start;
  return 0;
}

// Splits the request line: "GET /a.htm?x=1 HTTP/1.0" gives the method, the URL "/a.htm", the query
// "x=1" and the version 1 and 0. The uncut line stays in rq_request_line, while URL and query
// point into the second copy of the same block.
void ParseHttpMethod(char* line, int32_t length, HTTPRequestPacket* request) {
  (void)length;
  request->rq_method = HTTP_NONE;
  // The request line and the copy the URL is cut from, in one block.
  size_t size = std::strlen(line) + 1;
  auto* texts = static_cast<char*>(TvkKrnoCallocMemory(root_of(request), &request->rq_group, 1, 2 * size));
  std::memcpy(texts, line, size);
  std::memcpy(texts + size, line, size);
  request->rq_request_line = texts;
  char* url = texts + size;
  const method_row* method = find_prefix(method_table, line);
  // An unknown method leaves HTTP_NONE and the whole line as the URL. The request loop then reads
  // no headers.
  if (method == nullptr) {
    publish_url(request, url);
    return;
  }
  request->rq_method = method->code;
  std::string name(method->prefix, std::strlen(method->prefix) - 1);
  TvkKrnoPutServerVariable(request, "REQUEST_METHOD", nullptr, name.c_str(), 0);

  url += std::strlen(method->prefix);
  char* rest = nullptr;
  if (char* blank = std::strchr(url, ' ')) {
    *blank = '\0';
    rest = blank + 1;
  }
  // Searched after the line was cut at the blank, so a question mark behind the URL does not start
  // a query.
  if (char* question = std::strchr(url, '?')) {
    *question = '\0';
    char* query = question + 1;
    FilterBuffer(query, 0);
    TvkKrnoPutServerVariable(request, "QUERY_STRING", nullptr, query, 0);
    if (request->rq_method == HTTP_GET || request->rq_method == HTTP_MGET) {
      request->rq_body = query;
      // Counts the closing NUL too: "x=1" gives 4.
      request->rq_content_length = static_cast<int32_t>(std::strlen(query)) + 1;
    } else if (http_body_method(request->rq_method)) {
      // Kept apart from rq_body, which CacheHttpContent later points at the body itself.
      request->rq_post_query = query;
    }
  }
  FilterBuffer(url, 1);
  TvkKrnoNamePool(request->rq_ws->ws_root, request->rq_group, url);

  bool served = http_served_method(request->rq_method);
  // A served method needs a URL: "GET  HTTP/1.0" names none.
  if (served && url[0] == '\0') request->rq_refusal = 400;
  // "/script/x.dll/a/b" gives the script "/x.dll" and the URL "/a/b". Only the first dot is looked
  // at, and "/script" is dropped even when none of the extensions follows: "/script/a.htm" becomes
  // "/a.htm".
  if (served && strnicmp(url, "/script", 7) == 0) {
    url += 7;
    if (char* dot = std::strchr(url, '.')) {
      for (const char* kind : {".dll", ".exe", ".bat", ".cgi"})
        if (strnicmp(dot, kind, 4) == 0) {
          std::string script(url, static_cast<size_t>(dot + 4 - url));
          request->rq_script = copy(request, script.c_str());
          url = dot + 4;
          break;
        }
    }
  }
  if (served) {
    // Comes before PATH_INFO is set, because that variable is filled from rq_url and not from the
    // local pointer.
    connection_note_url(request, url);
    TvkKrnoPutServerVariable(request, "PATH_INFO", nullptr, request->rq_url, 1);
  } else {
    publish_url(request, url);
  }
  // Both numbers are stored or neither: "HTTP/1" or a missing protocol leaves the fields as they
  // were.
  if (rest != nullptr && strnicmp(rest, "HTTP/", 5) == 0) {
    // "%d.%d" as scanf reads it: blanks and a sign may lead each number.
    char* end = nullptr;
    long major = std::strtol(rest + 5, &end, 10);
    if (end != rest + 5 && *end == '.') {
      const char* second = end + 1;
      long minor = std::strtol(second, &end, 10);
      if (end != second) {
        request->rq_http_major = static_cast<int>(major);
        request->rq_http_minor = static_cast<int>(minor);
      }
    }
  }
}

// Enters one line into ALL_HTTP straight away; the request loop instead gathers its lines and
// calls take_header itself.
void ParseHttpHeader(char* line, int32_t length, HTTPRequestPacket* request) {
  if (length <= 0) return;
  TvkKrnoPutServerVariable(request, "ALL_HTTP", "HTTP_", line, 0);
  take_header(line, request);
}

}  // extern "C"

namespace {

// A header line without its ALL_HTTP entry, which the caller adds.
void take_header(char* line, HTTPRequestPacket* request) {
  // Done before the lookup, so headers without a row of their own are kept in the table as well.
  TvkKrnoAddHeaderToTable(request->rq_socket, root_of(request), &request->rq_group,
                          &request->rq_headers, nullptr, line);
  const header_row* header = find_prefix(header_table, line);
  if (header == nullptr) return;
  char* after = line + std::strlen(header->prefix);
  if (*after == '\0') return;
  char* value = TvkKrnoSkipWhiteSpace(after);
  // Depends on rq_method, so the request line has to be parsed before any header.
  bool body = http_body_method(request->rq_method);
  switch (header->kind) {
    case HEADER_CONTENT_LENGTH:
      // Only a body method has its body spooled, so only there is the length checked and able to
      // refuse the request.
      if (body) {
        take_content_length(request, after);
        TvkKrnoPutServerVariable(request, "CONTENT_LENGTH", nullptr, after, 0);
      } else {
        request->rq_content_length = std::atoi(value);
      }
      break;
    case HEADER_COOKIE:
      request->rq_cookie = copy(request, value);
      TvkKrnoPutServerVariable(request, "HTTP_COOKIE", nullptr, value, 0);
      break;
    case HEADER_AUTHORIZATION: {
      request->rq_credentials = copy(request, value);
      // Decoded in place: four characters become at most three bytes, so the result fits in the
      // copy it is read from.
      Base64Decode(request->rq_credentials, request->rq_credentials,
                   static_cast<int>(std::strlen(request->rq_credentials)) + 1);
      break;
    }
    case HEADER_CONTENT_TYPE:
      request->rq_content_type = copy(request, value);
      if (body) TvkKrnoPutServerVariable(request, "CONTENT_TYPE", nullptr, value, 0);
      break;
    case HEADER_IF_MODIFIED_SINCE:
      request->rq_if_modified_since = TvkKrnoNormalizeDate(request, value);
      break;
    case HEADER_CONNECTION:
      // The whole value has to match, in any letter case; another value leaves the flag alone.
      if (stricmp(value, "Keep-Alive") == 0) request->rq_keep_alive = 1;
      break;
    case HEADER_WBEM_USER:
      request->rq_wbem_user = copy_cut(request, value, WBEM_NAME_LIMIT);
      break;
    case HEADER_WBEM_ACCOUNT:
      request->rq_wbem_account = copy_cut(request, value, WBEM_NAME_LIMIT);
      break;
    case HEADER_WBEM_FLAGS:
      break;
    case HEADER_SERVER_VERSION:
      request->rq_request_flags |= static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
      break;
    case HEADER_USER_AGENT:
      TvkKrnoPutServerVariable(request, "USER_AGENT", nullptr, value, 0);
      break;
    case HEADER_FILE_REDIRECT:
      // The header's presence sets the flag; its value is not looked at, though a line that ends
      // at the colon returned earlier.
      request->rq_request_flags |= REQUEST_FILE_REDIRECT;
      break;
  }
}

}  // namespace

extern "C" {

// Brings the three HTTP date forms to "Sun, 06 Nov 1994 08:49:37 GMT". The character at position 3
// tells them apart: a comma is already the wanted form, a blank is asctime, anything else is tried
// as RFC 850. A value that fits none is copied as it is.
char* TvkKrnoNormalizeDate(HTTPRequestPacket* request, const char* value) {
  size_t n = std::strlen(value);
  // The length first: a short value has no position 3 to look at.
  if (n < 24 || n >= 200 || value[3] == ',') return copy(request, value);
  char date[256];
  if (value[3] == ' ') {
    // asctime: "Sun Nov  6 08:49:37 1994"
    if (value[13] != ':' || value[16] != ':') return copy(request, value);
    // The fields are picked by fixed position, and text behind the year, such as a length
    // parameter, is kept after GMT. The value is shorter than 200 bytes, so the result fits in the
    // 256.
    std::snprintf(date, sizeof date, "%3.3s, %2.2s %3.3s %4.4s %8.8s GMT%.200s", value, value + 8,
                  value + 4, value + 20, value + 11, value + 24);
    // asctime pads a one-digit day with a blank: " 6" becomes "06".
    if (date[5] == ' ') date[5] = '0';
    return copy(request, date);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  std::string text(value);
  size_t comma = text.find(',');
  if (comma == std::string::npos) return copy(request, value);
  // Shortens the weekday to three letters, which puts the dashes at 7 and 11 and the year at 12
  // whatever the day's name.
  if (comma > 3) text.erase(3, comma - 3);
  if (text.size() > 14 && text[7] == '-' && text[11] == '-') {
    text[7] = ' ';
    text[11] = ' ';
    int year = std::atoi(text.c_str() + 12);
    // Two-digit years from 70 on belong to the 1900s: 94 becomes 1994 and 37 becomes 2037.
    text.insert(12, year >= 70 ? "19" : "20");
  }
  return copy(request, text.c_str());
}

// Writes the body to a temporary file, first the bytes already received with the head, then the
// rest from the socket, and reads its first piece back as rq_body. The request loop does not look
// at the return value, so later steps learn of a failure from rq_spool_error.
int CacheHttpContent(HTTPRequestPacket* request, char** buffer, int32_t* allocated,
                     int32_t* received, int32_t* position) {
  KRNOWorkingSet* ws = request->rq_ws;
  for (int attempt = 0; attempt < SPOOL_NAME_TRIES && request->rq_spool_fd < 0; ++attempt) {
    char name[9];
    TvkKrnoCreateCacheName(name);
    std::string path = std::string(ws->ws_client_cache) + "/" + name + ".tmp";
    // Created exclusively: a name another request drew is never opened twice. Spool
    // files hold request bodies and are 0600 (the platform's open decides by the name).
    int fd = sopen(path.c_str(), O_CREAT | O_EXCL, F_UNLCK, 0600);
    request->rq_spool_error = fd < 0 ? errno : 0;
    if (fd >= 0) {
      request->rq_spool_fd = fd;
      request->rq_spool_path = copy(request, path.c_str());
    } else if (request->rq_spool_error != EEXIST) {
      // Only a name already in use is worth another try; a missing directory or a full disk would
      // fail for the next name too.
      break;
    }
  }
  if (request->rq_spool_fd < 0) return request->rq_spool_error;

  int32_t size = *allocated > HTTP_BODY_BUFFER ? *allocated : HTTP_BODY_BUFFER;
  request->rq_body_buffer = static_cast<char*>(rq_alloc(request, static_cast<size_t>(size) + 1));
  request->rq_body_size = size;

  int32_t want = request->rq_content_length;
  int32_t held = *received - *position;
  // Bytes beyond the body stay unread in the caller's buffer: with a length of 10 and 25 bytes
  // held, 10 are spooled and position leaves the other 15.
  if (held > want) held = want;
  if (held > 0 && !os_write_all(request->rq_spool_fd, *buffer + *position, static_cast<size_t>(held))) {
    request->rq_spool_error = errno;
    return request->rq_spool_error;
  }
  *position += held;
  request->rq_spooled = held;

  while (request->rq_spooled < want) {
    // Never asks for more than the body still lacks, so nothing sent after it is taken from the
    // socket.
    int32_t chunk = want - request->rq_spooled < size ? want - request->rq_spooled : size;
    // A body that stops coming ends like a silent head: after the deadline's length.
    int error = wait_readable(request->rq_socket, os_monotonic_ms() + uint64_t{http_head_deadline()} * 1000);
    ssize_t n = 0;
    if (error == 0) {
      n = OSReceive(request->rq_socket, request->rq_body_buffer, static_cast<size_t>(chunk), 0);
      if (n <= 0) error = receive_error(n);
    }
    if (error != 0) {
      request->rq_spool_error = error;
      CloseHttp(&request->rq_socket);
      return error;
    }
    if (!os_write_all(request->rq_spool_fd, request->rq_body_buffer, static_cast<size_t>(n))) {
      request->rq_spool_error = errno;
      return request->rq_spool_error;
    }
    request->rq_spooled += static_cast<int32_t>(n);
  }

  // The writes left the offset at the end of the file. After the read below it stands behind the
  // first rq_available bytes, where reading can go on.
  lseek(request->rq_spool_fd, 0, SEEK_SET);
  ssize_t n;
  do {
    n = ::read(request->rq_spool_fd, request->rq_body_buffer, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  request->rq_available = n > 0 ? static_cast<int32_t>(n) : 0;
  request->rq_body_buffer[request->rq_available] = '\0';
  request->rq_body = request->rq_body_buffer;
  if (n < 0) request->rq_spool_error = errno;
  return 0;
}

// Moves from the request line to the headers to the complete head, then runs the request. Returns
// what ProcessHttpRequest returns; a refused request or one that broke off gives 0.
int TvkKrnoParseHttp(HTTPRequestPacket* request, char** buffer, int32_t* allocated,
                     int32_t* received, int32_t* position) {
  TvkKrnoNewServerVariables(request);
  request->rq_parse_state = HTTP_STATE_REQUEST_LINE;
  uint32_t* root = root_of(request);
  // ALL_HTTP is set once, when the head is read, rather than copied anew for each line.
  std::string all_http;
  for (;;) {
    char* line = nullptr;
    int32_t length = 0;
    int error = GetHttpElement(request, &request->rq_socket, root, &request->rq_group, buffer,
                               allocated, received, position, &line, &length, 0);
    if (error == HTTP_LINE_TOO_LONG) {
      request->rq_refusal = request->rq_parse_state == HTTP_STATE_REQUEST_LINE ? 414 : 400;
      break;
    }
    if (error != 0) break;
    // Line ends and blank lines before the request line count too, so a client sending nothing but
    // blank lines also reaches the limit.
    request->rq_header_bytes += length;
    if (request->rq_header_bytes > HTTP_HEAD_LIMIT) {
      request->rq_refusal = 400;
      break;
    }
    if (line[0] == '\0') {
      // Blank lines ahead of the request line are passed over; behind it, a blank line ends the
      // head.
      if (request->rq_parse_state == HTTP_STATE_REQUEST_LINE) continue;
      if (http_body_method(request->rq_method) && request->rq_content_length > 0)
        CacheHttpContent(request, buffer, allocated, received, position);
      request->rq_parse_state = HTTP_STATE_COMPLETE;
      break;
    }
    if (request->rq_parse_state == HTTP_STATE_REQUEST_LINE) {
      ParseHttpMethod(line, length, request);
      if (request->rq_refusal != 0) break;
      if (request->rq_method != HTTP_NONE) request->rq_parse_state = HTTP_STATE_HEADERS;
    } else {
      // Counted before the test, so exactly HTTP_HEADER_COUNT_LIMIT headers pass and the next one
      // is refused.
      if (++request->rq_header_count > HTTP_HEADER_COUNT_LIMIT) {
        request->rq_refusal = 400;
        break;
      }
      if (length > 0) {
        // Written ahead of each line but the first, so the value neither begins nor ends with a
        // separator.
        if (!all_http.empty()) all_http += '\n';
        server_variable_append(&all_http, "HTTP_", line);
        take_header(line, request);
      }
      if (request->rq_refusal != 0) break;
    }
    if (request->rq_method == HTTP_NONE) break;
  }
  if (!all_http.empty()) TvkKrnoPutServerVariable(request, "ALL_HTTP", nullptr, all_http.c_str(), 0);
  // Ends the mark ReceiveHttp may have set while waiting. Each way out of the loop comes through
  // here.
  os_wait_mark_end();
  if (request->rq_refusal != 0) {
    SendHttpRefusal(request, request->rq_refusal);
    drain_before_close(request->rq_socket);
    CloseHttp(&request->rq_socket);
    return 0;
  }
  // The request-line state is left over when the method was unknown, and that request is still
  // passed on to be answered. A head that broke off among its headers is in neither state and is
  // dropped.
  bool ready = request->rq_parse_state == HTTP_STATE_REQUEST_LINE ||
               request->rq_parse_state == HTTP_STATE_COMPLETE;
  if (ready && request->rq_socket != -1 && *received > 0) return ProcessHttpRequest(request);
  return 0;
}

}  // extern "C"
