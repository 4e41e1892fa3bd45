// Sending on a request's connection: whole buffers, formatted header lines, the close.
#include <poll.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/debug/debug.h"
#include "web/http/response.h"
#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/os/thread.h"

namespace {

constexpr size_t FORMAT_BUFFER = 500;
constexpr size_t LITERAL_LIMIT = FORMAT_BUFFER - 1 - 16;  // literal text before a number
constexpr size_t COLLECT_LIMIT = 16384;
constexpr uint64_t HTTP_SEND_DEADLINE = 30;  // seconds a send may wait for the client

// The bytes of one answer held back on this thread, so that its many small lines leave in
// few sends; the same bytes, in the same order.
struct collector {
  int socket = -1;  // the socket collected for, -1 when not collecting
  std::string data;
};

thread_local collector pending;


// How long one send may wait for the client to take bytes: HTTP_SEND_DEADLINE seconds, or
// TVK_KRNO_SEND_DEADLINE when set (a test setting).
uint64_t send_deadline_ms() {
  static const uint64_t ms = [] {
    const char* text = std::getenv("TVK_KRNO_SEND_DEADLINE");
    long value = text ? std::strtol(text, nullptr, 10) : 0;
    return uint64_t{value > 0 && value < 86400 ? static_cast<uint64_t>(value) : HTTP_SEND_DEADLINE} * 1000;
  }();
  return ms;
}

// Waits until the socket takes bytes again: false when the deadline passed first.
bool wait_writable(int socket, uint64_t deadline) {
  for (;;) {
    uint64_t now = os_monotonic_ms();
    if (now >= deadline) return false;
    pollfd p{.fd = socket, .events = POLLOUT, .revents = 0};
    int n = poll(&p, 1, static_cast<int>(deadline - now < 60000 ? deadline - now : 60000));
    if (n > 0 || (n < 0 && errno != EINTR)) return true;  // the send reports the socket's error
  }
}

// A client that does not take its answer holds the connection only until the send
// deadline, and counts as waited for (against its address) meanwhile.
int send_all(int* socket, const char* bytes, int32_t length, int32_t* sent) {
  int32_t done = 0;
  bool waited = false;
  while (done < length) {
    ssize_t n = OSSend(*socket, bytes + done, static_cast<size_t>(length - done), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      os_wait_mark_begin();
      waited = true;
      if (wait_writable(*socket, os_monotonic_ms() + send_deadline_ms())) continue;
      errno = ETIMEDOUT;
    }
    if (n <= 0) {
      if (waited) os_wait_mark_end();
      int error = OSGetLastSocketError("send");
      if (error == 0) error = n == 0 ? EPIPE : errno;
      if (error == 0) error = EPIPE;
      if (DebugCategory(DEBUG_SOCKET)) DebugOutput("TvkKrnoSendHttp[%d]: error %d\n", *socket, error);
      CloseHttp(socket);
      if (sent) *sent = done;
      return error;
    }
    done += static_cast<int32_t>(n);
  }
  if (waited) os_wait_mark_end();
  if (sent) *sent = done;
  return 0;
}

int flush(int* socket) {
  if (pending.data.empty()) return 0;
  std::string data;
  data.swap(pending.data);
  return send_all(socket, data.data(), static_cast<int32_t>(data.size()), nullptr);
}

}  // namespace

extern "C" {

// Under section 2: the shutdown shuts the sockets of running requests under it, and must
// never reach a number that was closed and given to another descriptor.
void CloseHttp(int* socket) {
  if (socket == nullptr || *socket == -1) return;
  int closing;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    closing = *socket;
    *socket = -1;
  }
  OSCloseSocket(closing);
}

// One send may take only part of the data: the rest follows until all is out.
int TvkKrnoSendHttp(int* socket, const void* data, int32_t length, int32_t* sent) {
  if (sent) *sent = 0;
  if (length <= 0) return 0;
  if (socket == nullptr || *socket == -1) return 1;
  const char* bytes = static_cast<const char*>(data);
  if (pending.socket != -1 && pending.socket == *socket) {
    pending.data.append(bytes, static_cast<size_t>(length));
    if (sent) *sent = length;
    return pending.data.size() >= COLLECT_LIMIT ? flush(socket) : 0;
  }
  return send_all(socket, bytes, length, sent);
}

int TvkKrnoSendHttpBytes(int* socket, const void* data, int32_t length, int32_t* sent) {
  if (DebugCategory(DEBUG_SOCKET) && socket) DebugHexDump("send", data, length);
  return TvkKrnoSendHttp(socket, data, length, sent);
}

// The line is built whole and sent at once; its bytes are those of the pieces in order.
int TvkKrnoSendHttpString(int* socket, const char* format, ...) {
  if (format == nullptr) return 0;
  for (const char* p = std::strchr(format, '%'); p; p = std::strchr(p + 1, '%')) {
    if (p[1] == 's' || p[1] == 'd') {
      ++p;
      continue;
    }
    if (p[1] == '3' && p[2] == 'd') {
      p += 2;
      continue;
    }
    return 0;
  }
  std::string line;
  bool ok = true;
  va_list args;
  va_start(args, format);
  const char* literal = format;
  for (const char* p = std::strchr(format, '%'); p; p = std::strchr(literal, '%')) {
    size_t literal_length = static_cast<size_t>(p - literal);
    if (p[1] == 's') {
      line.append(literal, literal_length);
      const char* text = va_arg(args, const char*);
      line += text ? text : "";
      literal = p + 2;
      continue;
    }
    if (literal_length > LITERAL_LIMIT) {
      ok = false;
      break;
    }
    bool wide = p[1] == '3';
    line.append(literal, literal_length);
    char number[16];
    line.append(number, os_put_decimal(number, va_arg(args, int), wide ? 3 : 0, ' '));
    literal = p + (wide ? 3 : 2);
  }
  va_end(args);
  if (ok) line.append(literal).append("\r\n");
  int error = TvkKrnoSendHttp(socket, line.data(), static_cast<int32_t>(line.size()), nullptr);
  return ok && error == 0 ? 1 : 0;
}

}  // extern "C"

void http_collect_begin(int socket) {
  pending.socket = socket;
  pending.data.clear();
}

int http_collect_end(int* socket) {
  int error = socket && *socket != -1 ? flush(socket) : 0;
  pending.socket = -1;
  pending.data.clear();
  return error;
}
