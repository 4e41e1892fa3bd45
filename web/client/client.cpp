/*
 * Makes HTTP requests for host programs, reports each stage to a progress callback and stores the
 * answer's body in a cache file. process_url runs the whole sequence on the caller's thread:
 * parse, connect, open, add headers, send, read, free. The lower calls can be used alone in that
 * same order, and then a thread may read the answer and free the packet. Progress callbacks see
 * the packet through the KRNOClient accessors and steer some stages by their result. The working
 * set holds the thread count and the self-connect permission, both guarded by its section lock.
 */
#include "web/client/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <mutex>

#include "platform/fs.h"
#include "web/client/answer.h"
#include "web/client/cookies.h"
#include "web/os/cachename.h"
#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/os/thread.h"
#include "web/security/session.h"

namespace {

constexpr size_t BODY_CHUNK = 4096;
constexpr uint32_t LOOPBACK = 0x7F000001;  // host order

// Limits are copied out under this lock, so a change reaches an operation only when it next takes
// its copy.
std::mutex limits_lock;
client_limits limits;

// Without a callback the result is 1, which means go on. The result counts only where a caller
// tests it: before the cache, after its opening, after each chunk and at the last call.
int report(HTTPClientPacket* c, int state) {
  c->state = state;
  return c->progress ? c->progress(c) : 1;
}

const char* wbem_of(const HTTPClientPacket* c) { return c->ws->ws_startup->sr_wbem_directory; }

// Waits for the socket to be ready until the deadline; false on time-out.
bool wait_socket(int s, short events, uint64_t deadline) {
  // The deadline is absolute and the time left is worked out anew each round, so an interrupted
  // poll does not lengthen the wait. The test against now also keeps the unsigned subtraction from
  // wrapping.
  for (;;) {
    uint64_t now = os_monotonic_ms();
    if (now >= deadline) return false;
    pollfd p{.fd = s, .events = events, .revents = 0};
    int n = ::poll(&p, 1, static_cast<int>(deadline - now));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool send_all(HTTPClientPacket* c, const char* data, size_t length) {
  client_limits l = client_get_limits();
  while (length > 0) {
    // io_ms bounds each wait for room, not the whole send: every partial write starts a new wait.
    if (c->socket < 0 || !wait_socket(c->socket, POLLOUT, os_monotonic_ms() + static_cast<uint64_t>(l.io_ms)))
      return false;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the host
    // process. MSG_DONTWAIT keeps all waiting in wait_socket, where it is bounded.
    ssize_t n = ::send(c->socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool send_text(HTTPClientPacket* c, const std::string& text) { return send_all(c, text.data(), text.size()); }

// Resetting to -1 lets this be called again: read_answer, its callers and release_client each
// close in turn.
void close_socket(HTTPClientPacket* c) {
  if (c->socket >= 0) OSCloseSocket(c->socket);
  c->socket = -1;
}

// One receive, bounded by the per-receive wait and the answer's deadline; 0 at the end,
// -1 on error or time-out.
ssize_t receive(HTTPClientPacket* c, char* buffer, size_t size, uint64_t answer_deadline) {
  client_limits l = client_get_limits();
  // The earlier deadline wins: with 5000 ms left for the answer and an io_ms of 30000, the wait
  // ends after 5000.
  uint64_t deadline = std::min(answer_deadline, os_monotonic_ms() + static_cast<uint64_t>(l.io_ms));
  for (;;) {
    if (!wait_socket(c->socket, POLLIN, deadline)) return -1;
    ssize_t n = ::recv(c->socket, buffer, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return n;
  }
}

void close_cache(HTTPClientPacket* c) {
  if (c->cache_fd >= 0) {
    ::close(c->cache_fd);
    // Set before the report, so the callback already finds the file closed, and a second call does
    // nothing.
    c->cache_fd = -3;
    report(c, CLIENT_CACHE_CLOSED);
  }
}

// Stores one chunk; false when the answer is to stop.
bool store_chunk(HTTPClientPacket* c, const char* data, size_t length, int64_t body_limit) {
  // A chunk that would pass the limit is refused whole, not cut; cache_body therefore trims each
  // chunk to the room left. The copy below needs length to be at most BODY_CHUNK, the size
  // cache_body gives body_buffer.
  if (c->bytes_cached + static_cast<int64_t>(length) > body_limit) return false;
  if (length > 0) std::memcpy(c->body_buffer.data(), data, length);
  c->last_chunk_length = static_cast<int>(length);
  if (c->cache_fd >= 0 && ::write(c->cache_fd, data, length) != static_cast<ssize_t>(length)) {
    c->cache_error = errno;
    report(c, CLIENT_CACHE_FAILED);
    return false;
  }
  c->bytes_cached += static_cast<int>(length);
  return report(c, CLIENT_CHUNK_STORED) != 0;
}

void cache_body(HTTPClientPacket* c, std::string early, uint64_t deadline) {
  client_limits l = client_get_limits();
  // A 0 here skips the body, yet read_answer still goes on to the completion states.
  if (report(c, CLIENT_BEFORE_CACHE) != 0) {
    c->cache_fd = tvk::fs_open(c->cache_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (c->cache_fd < 0) {
      c->cache_error = errno;
      // A failed open does not end the answer: with -2 store_chunk skips the write, and the
      // callback still gets each chunk through body_buffer.
      c->cache_fd = -2;
    } else if (report(c, CLIENT_CACHE_OPEN) == 0) {
      close_cache(c);
      return;
    }
  } else {
    return;
  }
  c->body_buffer.assign(BODY_CHUNK, 0);
  c->body_buffer_size = static_cast<int>(BODY_CHUNK);
  // A positive Content-Length sets the end, cut to body_bytes; otherwise reading runs until the
  // peer ends or body_bytes are stored. A length of 10000 sent steadily is taken in pieces of at
  // most 4096, for instance 4096, 4096 and 1808.
  int64_t wanted = c->content_length > 0 ? std::min<int64_t>(c->content_length, l.body_bytes) : l.body_bytes;
  size_t at = 0;
  bool going = true;
  // Bytes that arrived together with the headers come before anything still on the socket, so they
  // are stored first. Any beyond wanted are dropped.
  while (going && at < early.size() && c->bytes_cached < wanted) {
    size_t n = std::min<size_t>({BODY_CHUNK, early.size() - at, static_cast<size_t>(wanted - c->bytes_cached)});
    going = store_chunk(c, early.data() + at, n, wanted);
    at += n;
  }
  char chunk[BODY_CHUNK];
  while (going && c->bytes_cached < wanted) {
    size_t room = std::min<size_t>(BODY_CHUNK, static_cast<size_t>(wanted - c->bytes_cached));
    ssize_t n = receive(c, chunk, room, deadline);
    if (n <= 0) {
      // A close, an error and a time-out look alike here, and CLIENT_COMPLETE still follows. A
      // callback that must notice a short body can compare KRNOClientContentLength with
      // KRNOClientCacheLength.
      report(c, CLIENT_RECEIVE_ENDED);
      break;
    }
    going = store_chunk(c, chunk, static_cast<size_t>(n), wanted);
  }
  close_cache(c);
}

// Reads the answer; the completion states only when its headers came whole.
void read_answer(HTTPClientPacket* c) {
  client_limits l = client_get_limits();
  // One deadline covers headers and body together, however many receives they take.
  uint64_t deadline = os_monotonic_ms() + static_cast<uint64_t>(l.answer_ms);
  answer_reader reader;
  char chunk[BODY_CHUNK];
  bool headers_done = false;
  while (!headers_done) {
    // The reader is asked before the socket, since one receive may hold several lines; more bytes
    // are fetched only when it has no whole line left.
    answer_reader::event e = reader.next();
    if (e == answer_reader::event::too_long) break;
    if (e == answer_reader::event::more) {
      ssize_t n = receive(c, chunk, sizeof chunk, deadline);
      if (n <= 0) break;
      reader.add(chunk, static_cast<size_t>(n));
      continue;
    }
    if (e == answer_reader::event::status) {
      c->status_line = reader.line();
      c->status = answer_status(c->status_line);
      report(c, CLIENT_STATUS_RECEIVED);
    } else if (e == answer_reader::event::header) {
      const std::string& line = reader.line();
      c->current_answer_header = line;
      size_t colon = line.find(':');
      // The stored value keeps the blank after the colon, unlike the values answer_header_value
      // gives below.
      if (colon != std::string::npos) c->answer_headers.push_back({line.substr(0, colon), line.substr(colon + 1)});
      std::string value;
      if (answer_header_value(line, "Content-length:", &value)) {
        // A negative length becomes 0 and a huge one is clipped: 3000000000 is kept as 2147483647.
        long length = std::strtol(value.c_str(), nullptr, 10);
        c->content_length = length < 0 ? 0 : static_cast<int>(std::min<long>(length, INT32_MAX));
      } else if (answer_header_value(line, "Set-Cookie:", &value)) {
        // full_url is set by process_url; a packet without one has no URL to file the cookie
        // under.
        if (!c->full_url.empty()) jar_receive(wbem_of(c), c->full_url, value);
      } else if (answer_header_value(line, "Location:", &value)) {
        c->location = value;
      }
      report(c, CLIENT_HEADER_RECEIVED);
    } else {
      headers_done = true;
    }
  }
  if (headers_done) {
    // The order matters to callbacks: the body is stored and the cache file closed before
    // CLIENT_COMPLETE, and the file stays until CLIENT_LAST_CALL. A callback that returns 0 there
    // keeps it; with no callback it is removed. An answer whose headers did not come whole reports
    // none of these states and loses its file.
    cache_body(c, reader.take_body(), deadline);
    if ((c->flags & CLIENT_TRANSACTION) && c->status == 200) {
      client_queue_transaction(c);
      report(c, CLIENT_TRANSACTION_QUEUED);
    }
    report(c, CLIENT_COMPLETE);
    if (c->completion) c->completion(c);
    if (report(c, CLIENT_LAST_CALL) != 0 && !c->cache_file.empty()) tvk::fs_unlink(c->cache_file.c_str());
  } else if (!c->cache_file.empty()) {
    tvk::fs_unlink(c->cache_file.c_str());
  }
  close_socket(c);
}

// Connects within connect_ms by making the socket non-blocking for the attempt. The address is in
// network order, the port in host order. The old flags come back only on success, because the
// caller closes the socket on failure.
bool connect_bounded(int s, uint32_t address, uint16_t port, int* error) {
  client_limits l = client_get_limits();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  int flags = ::fcntl(s, F_GETFL);
  ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) {
      *error = errno;
      return false;
    }
    if (!wait_socket(s, POLLOUT, os_monotonic_ms() + static_cast<uint64_t>(l.connect_ms))) {
      *error = ETIMEDOUT;
      return false;
    }
    // Poll says only that the attempt has ended; SO_ERROR tells whether it succeeded.
    socklen_t size = sizeof *error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, error, &size) != 0 || *error != 0) {
      if (*error == 0) *error = errno;
      return false;
    }
  }
  ::fcntl(s, F_SETFL, flags);
  *error = 0;
  return true;
}

void login_exchange(HTTPClientPacket* failed);

// Ends the packet's life, so the pointer is dead afterwards. A threaded packet gets here from
// HTTPClientThread, one without a thread from TvkKrnoClientFreeResources.
void release_client(HTTPClientPacket* c) {
  close_socket(c);
  if (c->cache_fd >= 0) ::close(c->cache_fd);
  OSCloseSemaphoreEvent(&c->start_event);
  OSCloseSemaphoreEvent(&c->done_event);
  delete c;
}

// Reads the answer of a threaded request once it is sent, then frees it.
void* HTTPClientThread(void* argument) {
  auto* c = static_cast<HTTPClientPacket*>(argument);
  // Copied now because the packet is deleted before the thread count is lowered. The count goes
  // down last, so while this thread still uses its packet it is still counted.
  KRNOWorkingSet* ws = c->ws;
  // The thread sleeps here until the request is sent or cancelled; a failed send shows as a closed
  // socket, and then nothing is read.
  OSWaitForSemaphoreEvent(c->start_event);
  if (!c->cancelled && c->socket >= 0) read_answer(c);
  close_socket(c);
  OSSignalSemaphoreEvent(c->done_event);
  OSCloseSemaphoreEvent(&c->start_event);
  release_client(c);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  if (ws->ws_client_threads > 0) --ws->ws_client_threads;
  return nullptr;
}

void start_client_thread(HTTPClientPacket* c) {
  KRNOWorkingSet* ws = c->ws;
  c->start_event = OSCreateSemaphoreEvent(&ws->ws_root, &ws->ws_group);
  c->done_event = OSCreateSemaphoreEvent(&ws->ws_root, &ws->ws_group);
  {
    // Counted before the thread exists. Were it counted after, a quick thread could find 0, skip
    // its decrement and leave the count one too high.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ++ws->ws_client_threads;
  }
  c->thread = OSStartThread("HTTPClientThread", HTTPClientThread, ws->ws_stack_size, c);
  if (c->thread == 0) {
    // No thread: the answer is read on the caller's.
    OSCloseSemaphoreEvent(&c->start_event);
    OSCloseSemaphoreEvent(&c->done_event);
    os_section_guard hold(KRNO_CS_WORKING_SET);
    --ws->ws_client_threads;
  }
}

// One request of the host's client functions: its status, 450 after a login exchange, or 0.
int process_url(KRNOWorkingSet* ws, const char* method, const char* url, const char* content_type, const char* file,
                const char* buffer, uint32_t length, KRNOClientProgress progress, void* user) {
  {
    // TvkKrnoClientConnect refuses this server's own listener unless the flag is set, and it
    // clears the flag on each call, so it is set anew for every request.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ws_set(ws, WS_SELF_CONNECT);
  }
  uint32_t address = 0;
  uint32_t port = 0;
  std::string path;
  if (url == nullptr || !TvkKrnoParseUrl(url, &address, &port, &path)) {
    ws_clear(ws, WS_SELF_CONNECT);
    return 0;
  }
  // A URL without a port means the first port of this server, not 80.
  if (port == 0) port = ws->ws_ports[0];
  HTTPClientPacket* c = ClientOpen(ws);
  c->full_url = url;
  c->progress = progress;
  c->user_object = user;
  // This report comes before the proxy test, so a callback can still call KRNOClientDisableProxy
  // here. Cookies can be disabled up to CLIENT_CONNECTED.
  report(c, CLIENT_OPENED);
  std::string target = path;
  // Through a proxy the request names the whole URL instead of the path, as the proxy must know
  // the server. This host is always reached directly, and so is any server when the proxy's own
  // URL does not parse.
  if (!c->proxy.empty() && !client_is_this_host(ws, address)) {
    uint32_t proxy_address = 0;
    uint32_t proxy_port = 0;
    std::string ignored;
    if (TvkKrnoParseUrl(c->proxy.c_str(), &proxy_address, &proxy_port, &ignored)) {
      address = proxy_address;
      port = proxy_port ? proxy_port : 80;
      target = url;
    }
  }
  c = TvkKrnoClientConnect(ws, c, address, port);
  // Nothing to free: the failed connect has already deleted the packet.
  if (c == nullptr) return 0;
  report(c, CLIENT_CONNECTED);
  // CLIENT_NO_THREAD has the answer read inside TvkKrnoClientSendRequest, so status and location
  // are ready after it, and a user object on the caller's stack outlives every callback.
  TvkKrnoClientOpenRequest(c, method, target.c_str(), "HTTP/1.0", CLIENT_NO_THREAD, nullptr);
  if (c->flags & CLIENT_NO_COOKIES) {
    TvkKrnoClientAddHeader(c, "Torvek-WBEM-Flags", "NoCookie", nullptr);
  } else {
    std::string cookies = jar_cookies(wbem_of(c), c->full_url);
    if (!cookies.empty()) TvkKrnoClientAddHeader(c, "Cookie", cookies.c_str(), nullptr);
  }
  if (content_type) TvkKrnoClientAddHeader(c, "Content-Type", content_type, nullptr);
  struct stat st{};
  if (file && tvk::fs_stat(file, &st) == 0)
    TvkKrnoClientAddHeader(c, "Content-Length", std::to_string(st.st_size).c_str(), nullptr);
  else if (buffer && length)
    TvkKrnoClientAddHeader(c, "Content-Length", std::to_string(length).c_str(), nullptr);
  TvkKrnoClientSendRequest(c, buffer, buffer ? length : 0, file);
  int result = 0;
  // The comparison covers 13 characters, so a location with a query after the page name matches
  // too. login_exchange must run before the packet is freed, because it reads its URL and
  // location.
  if (c->status == 302 && strncasecmp(c->location.c_str(), "/tvklogin.htm", 13) == 0) {
    result = 450;
    login_exchange(c);
  }
  TvkKrnoClientFreeResources(c);
  return result;
}

// The login exchange: the login page of the server that sent the client there, then the
// login answer in the name of the full-rights account, whose token the session code writes.
struct login_state {
  HTTPClientPacket* failed;
  bool accepted = false;
};

int login_response_progress(HTTPClientPacket* c) {
  auto* state = static_cast<login_state*>(c->user_object);
  // This state is reported before the header is read for sending, so the new value goes out in the
  // same pass. An empty token leaves the cookie as it was.
  if (c->state == CLIENT_REQUEST_HEADER) {
    const char* name = nullptr;
    const char* value = nullptr;
    if (KRNOClientWhichHeader(c, &name, &value) && strcasecmp(name, "cookie") == 0) {
      std::string token = TvkKrnoAdministratorToken(c->ws, value);
      if (!token.empty()) KRNOClientUpdateHeader(c, token.c_str());
    }
  } else if (c->state == CLIENT_HEADERS_SENT) {
    // CLIENT_HEADERS_SENT falls between the last header and the blank line, so a line written here
    // still belongs to the headers. It must therefore carry its own line end.
    std::string line = "Torvek-WBEM-UserName: administrator\r\n";
    uint32_t sent = 0;
    KRNOClientSendBytes(c, line.data(), static_cast<uint32_t>(line.size()), &sent);
  } else if (c->state == CLIENT_COMPLETE) {
    state->accepted = c->status == 200;
  }
  return 1;
}

// Runs the second request from inside the first one's CLIENT_COMPLETE and hands the same
// login_state on as its user object. Any status but 200 for the login page ends the exchange
// there.
int login_progress(HTTPClientPacket* c) {
  if (c->state == CLIENT_COMPLETE && c->status == 200) {
    const KRNOStartupRecord* record = c->ws->ws_startup;
    std::string url = (record->sr_flags & STARTUP_GIVEN_HOST) ? std::string("http://") + record->sr_host_address
                                                               : std::string("http://127.0.0.1");
    url += ":" + std::to_string(c->ws->ws_ports[0]) + "/Proxy/LoginResponse";
    process_url(c->ws, "GET", url.c_str(), nullptr, nullptr, nullptr, 0, login_response_progress, c->user_object);
  }
  return 1;
}

void login_exchange(HTTPClientPacket* failed) {
  std::string base = failed->full_url;
  size_t slash = base.find('/', 7);
  if (slash != std::string::npos) base.resize(slash);
  login_state state{failed};
  process_url(failed->ws, "GET", (base + failed->location).c_str(), nullptr, nullptr, nullptr, 0, login_progress, &state);
}

}  // namespace

bool client_is_this_host(const KRNOWorkingSet* ws, uint32_t address) {
  // The address is in network order; after ntohl the top byte is 127 for every loopback address,
  // not just the usual one.
  return (ntohl(address) >> 24) == 127 || address == ws->ws_address;
}

void client_set_limits(const client_limits& value) {
  std::lock_guard hold(limits_lock);
  limits = value;
}

client_limits client_get_limits() {
  std::lock_guard hold(limits_lock);
  return limits;
}

HTTPClientPacket* ClientOpen(KRNOWorkingSet* ws) {
  auto* c = new HTTPClientPacket();
  c->size = sizeof *c;
  c->ws = ws;
  if (ws->ws_client_proxy) c->proxy = ws->ws_client_proxy;
  return c;
}

// Takes over the packet it is given: on every failure it is deleted and null returned, so the
// caller must not touch it again. A null packet is replaced by a new one, and a zero address or
// port by this server's own.
HTTPClientPacket* TvkKrnoClientConnect(KRNOWorkingSet* ws, HTTPClientPacket* client, uint32_t address, uint32_t port) {
  if (address == 0) address = ws->ws_address ? ws->ws_address : htonl(LOOPBACK);
  if (port == 0) port = ws_listen_port(ws);
  bool self = client_is_this_host(ws, address) && port == ws_listen_port(ws);
  bool allowed;
  {
    // Test and clear share one hold of the lock, so one permission serves one connect. It is used
    // up even when the connect goes to another host.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    allowed = ws_test(ws, WS_SELF_CONNECT);
    ws_clear(ws, WS_SELF_CONNECT);
  }
  if (self && !allowed) {
    delete client;
    return nullptr;
  }
  if (client == nullptr) client = ClientOpen(ws);
  client->address = address;
  client->port = static_cast<uint16_t>(port);
  if (ws->ws_client_cache) {
    // Draws names until one is not in use. The file itself is created later by cache_body; without
    // a cache directory cache_file stays empty.
    for (;;) {
      char name[9];
      TvkKrnoCreateCacheName(name);
      client->cache_file = std::string(ws->ws_client_cache) + "/" + name + ".tmp";
      if (tvk::fs_access(client->cache_file.c_str(), F_OK) != 0) break;
    }
  }
  int s = OSSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0 || !connect_bounded(s, address, client->port, &client->error)) {
    if (s >= 0) {
      if (client->error == 0) client->error = errno;
      OSCloseSocket(s);
    } else {
      client->error = errno;
    }
    delete client;
    return nullptr;
  }
  client->socket = client->socket_at_open = s;
  return client;
}

void TvkKrnoClientOpenRequest(HTTPClientPacket* c, const char* method, const char* target, const char* protocol,
                              uint32_t flags, KRNOClientCompletion completion) {
  // A thread started here waits for start_event, so the caller must then either send the request
  // or free the packet; otherwise the thread never ends.
  if (!(flags & CLIENT_NO_THREAD) && c->thread == 0) start_client_thread(c);
  c->completion = completion;
  if (method && target) TvkKrnoClientAddHeader(c, "Accept", "*/*", nullptr);
  if (method) c->method = method;
  if (target) c->target = target;
  c->protocol = protocol ? protocol : "HTTP/1.0";
}

void TvkKrnoClientAddHeader(HTTPClientPacket* c, const char* name, const char* value, const char* separator) {
  if (name == nullptr || value == nullptr) return;
  size_t length = std::strlen(name);
  for (client_header& h : c->request_headers)
    if (strncasecmp(h.name.c_str(), name, length) == 0) {
      h.value += separator ? separator : ", ";
      h.value += value;
      return;
    }
  c->request_headers.push_back({name, value});
}

void TvkKrnoClientSendRequest(HTTPClientPacket* c, const char* buffer, size_t length, const char* file) {
  // With no method the first line is the protocol text alone.
  std::string line = c->method.empty() ? c->protocol : c->method + " " + c->target + " " + c->protocol;
  bool ok = send_text(c, line + "\r\n");
  if (c->socket >= 0) report(c, CLIENT_REQUEST_LINE_SENT);
  for (size_t i = 0; ok && i < c->request_headers.size(); ++i) {
    c->current_request_header = i;
    if (c->socket >= 0) report(c, CLIENT_REQUEST_HEADER);
    // Taken after the report because the callback may replace the value, and a header added there
    // could move the vector's elements.
    const client_header& h = c->request_headers[i];
    ok = send_text(c, h.name + ": " + h.value + "\r\n");
  }
  if (ok && c->socket >= 0) report(c, CLIENT_HEADERS_SENT);
  ok = ok && send_text(c, "\r\n");
  if (ok && (file || (buffer && length))) {
    report(c, CLIENT_BEFORE_BODY);
    // A file takes precedence over the buffer when both are given.
    if (file) {
      int fd = tvk::fs_open(file, O_RDONLY | O_CLOEXEC);
      char chunk[BODY_CHUNK];
      ssize_t n;
      while (fd >= 0 && ok && (n = ::read(fd, chunk, sizeof chunk)) > 0) ok = send_all(c, chunk, static_cast<size_t>(n));
      if (fd >= 0) ::close(fd);
    } else {
      ok = send_all(c, buffer, length);
    }
    if (c->socket >= 0) report(c, CLIENT_AFTER_BODY);
  }
  if (c->socket >= 0) report(c, CLIENT_REQUEST_SENT);
  if (c->thread != 0) {
    // Closing first tells the waiting thread not to read. After the signal the thread may free the
    // packet at any moment, so nothing here uses it again.
    if (!ok) close_socket(c);
    OSSignalSemaphoreEvent(c->start_event);
    return;
  }
  if (ok) read_answer(c);
  close_socket(c);
}

void TvkKrnoClientFreeResources(HTTPClientPacket* c) {
  if (c == nullptr) return;
  if (c->thread != 0 && c->start_event != nullptr) {
    // Not sent: its thread is waiting and frees it.
    c->cancelled = true;
    // cancelled has to be set before this signal, since the thread reads it on waking and then
    // frees the packet.
    OSSignalSemaphoreEvent(c->start_event);
    return;
  }
  release_client(c);
}

int TvkKrnoParseUrl(const char* url, uint32_t* address, uint32_t* port, std::string* path) {
  if (url == nullptr || strncasecmp(url, "http://", 7) != 0) return 0;
  const char* host = url + 7;
  const char* slash = std::strchr(host, '/');
  std::string authority = slash ? std::string(host, slash) : std::string(host);
  *path = slash ? slash : "/";
  *port = 0;
  size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    char* end = nullptr;
    unsigned long value = std::strtoul(authority.c_str() + colon + 1, &end, 10);
    // No digits, trailing text as in "80x", an explicit 0 and anything above 65535 are refused.
    if (end == authority.c_str() + colon + 1 || *end != '\0' || value == 0 || value > 65535) return 0;
    *port = static_cast<uint32_t>(value);
    authority.resize(colon);
  }
  in_addr a{};
  // A dotted address needs no lookup. Other names go to getaddrinfo, which the client limits do
  // not bound, and the first IPv4 result is taken.
  if (inet_pton(AF_INET, authority.c_str(), &a) == 1) {
    *address = a.s_addr;
    return 1;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (authority.empty() || ::getaddrinfo(authority.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return 1;
}

extern "C" {

int KRNOClientGetUrl(KRNOWorkingSet* ws, const char* url, KRNOClientProgress progress, void* user) {
  if (ws == nullptr) return 0;
  // 450 means a login exchange has run, so the URL is fetched once more. A second 450 is not
  // retried and is returned as 0; the callback sees the states of both attempts.
  int result = process_url(ws, "GET", url, nullptr, nullptr, nullptr, 0, progress, user);
  // Once more with the session the login exchange gained.
  if (result == 450) result = process_url(ws, "GET", url, nullptr, nullptr, nullptr, 0, progress, user);
  return result == 450 ? 0 : result;
}

int KRNOClientPostUrl(KRNOWorkingSet* ws, const char* url, const char* content_type, const char* file,
                      KRNOClientProgress progress, void* user) {
  // Unlike KRNOClientGetUrl, the posts are not repeated after a login exchange: the caller
  // receives the 450 and must post again itself.
  return ws ? process_url(ws, "POST", url, content_type, file, nullptr, 0, progress, user) : 0;
}

int KRNOClientPostUrlEx(KRNOWorkingSet* ws, const char* url, const char* content_type, const char* file,
                        const char* buffer, uint32_t length, KRNOClientProgress progress, void* user) {
  return ws ? process_url(ws, "POST", url, content_type, file, buffer, length, progress, user) : 0;
}

int KRNOClientState(HTTPClientPacket* c) { return c->state; }
int KRNOClientStatus(HTTPClientPacket* c) { return c->status; }
int KRNOClientError(HTTPClientPacket* c) { return c->error; }
const char* KRNOClientHeader(HTTPClientPacket* c) { return c->current_answer_header.c_str(); }
const char* KRNOClientCacheFileName(HTTPClientPacket* c) { return c->cache_file.c_str(); }
int KRNOClientContentLength(HTTPClientPacket* c) { return c->content_length; }
int KRNOClientCacheLength(HTTPClientPacket* c) { return c->bytes_cached; }
const char* KRNOClientCacheBuffer(HTTPClientPacket* c, int* length) {
  // The buffer holds just the latest chunk and is overwritten by the next, so a callback uses it
  // at CLIENT_CHUNK_STORED and reads no more than this length.
  if (length) *length = c->last_chunk_length;
  return c->body_buffer.empty() ? nullptr : c->body_buffer.data();
}
void* KRNOClientGetUserObject(HTTPClientPacket* c) { return c->user_object; }

int KRNOClientWhichHeader(HTTPClientPacket* c, const char** name, const char** value) {
  if (c->current_request_header >= c->request_headers.size()) return 0;
  // The pointers lead into the packet's own strings; KRNOClientUpdateHeader on this header makes
  // the value pointer stale.
  const client_header& h = c->request_headers[c->current_request_header];
  *name = h.name.c_str();
  *value = h.value.c_str();
  return 1;
}

int KRNOClientUpdateHeader(HTTPClientPacket* c, const char* value) {
  if (value == nullptr || c->current_request_header >= c->request_headers.size()) return 0;
  c->request_headers[c->current_request_header].value = value;
  return 1;
}

int KRNOClientSendBytes(HTTPClientPacket* c, const void* data, uint32_t length, uint32_t* sent) {
  bool ok = send_all(c, static_cast<const char*>(data), length);
  // All or nothing: a failed send gives 0 even if part of the data went out.
  if (sent) *sent = ok ? length : 0;
  return ok ? 1 : 0;
}

void KRNOClientDisableProxy(HTTPClientPacket* c) { c->proxy.clear(); }
void KRNOClientDisableCookie(HTTPClientPacket* c) { c->flags |= CLIENT_NO_COOKIES; }
KRNOWorkingSet* KRNOClientGetHandle(HTTPClientPacket* c) { return c->ws; }

}

namespace {

int status_progress(HTTPClientPacket* c) {
  // Written only at completion, so the status stays 0 when the connect fails or the headers do not
  // come whole. After a retry the last answer's status stands.
  if (c->state == CLIENT_COMPLETE) *static_cast<int*>(c->user_object) = c->status;
  return 1;
}

}  // namespace

int client_get_status(KRNOWorkingSet* ws, uint32_t port, const std::string& path) {
  in_addr a{};
  a.s_addr = ws->ws_address ? ws->ws_address : htonl(LOOPBACK);
  char text[INET_ADDRSTRLEN] = "127.0.0.1";
  inet_ntop(AF_INET, &a, text, sizeof text);
  std::string url = std::string("http://") + text + ":" + std::to_string(port) + path;
  int status = 0;
  KRNOClientGetUrl(ws, url.c_str(), status_progress, &status);
  return status;
}

uint32_t client_thread_count(KRNOWorkingSet* ws) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  return ws->ws_client_threads;
}
