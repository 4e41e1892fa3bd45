// Socket and name-service wrappers and the classification of socket errors.
#include "web/os/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "web/debug/debug.h"
#include "web/os/system.h"

namespace {

// Errors of accept that leave the listening socket usable: a signal, a connection that
// went away before it was taken (Linux also passes such a connection's network error on),
// and a short while without descriptors or buffers.
bool accept_goes_on(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENFILE:
    case EMFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// The errors after which an accept would fail again at once.
bool accept_must_pause(int error) {
  // These errors are all in accept_goes_on too, so a caller that pauses here is one that then goes
  // on. EAGAIN also covers a non-blocking listener with no connection waiting.
  return error == ENFILE || error == EMFILE || error == ENOBUFS || error == ENOMEM ||
         error == EAGAIN || error == EWOULDBLOCK;
}

// 100 ms. The value goes into tv_nsec as it is, so it must stay below 1,000,000,000 or nanosleep
// refuses it with EINVAL and there is no pause.
constexpr long ACCEPT_PAUSE_NS = 100L * 1000 * 1000;

// A transfer interrupted by a signal is made again.
template <typename Transfer>
ssize_t again_after_signal(Transfer transfer) {
  ssize_t n;
  do {
    // A signal that arrives after some bytes have moved gives their count, not EINTR, so a repeat
    // never sends or takes the same data twice. Short counts and the 0 of a closed peer go back to
    // the caller as they are.
    n = transfer();
  } while (n < 0 && errno == EINTR);
  return n;
}

// The pointer is each thread's own, but the word it names is also read by the thread that watches
// it, hence the atomic.
thread_local std::atomic<uint64_t>* wait_mark = nullptr;

// The pointers inside entry lead into buffer, so the two must live equally long, and an entry
// handed out earlier is void once the buffer is resized or filled again.
struct host_storage {
  hostent entry;
  std::vector<char> buffer = std::vector<char>(2048);
};

}  // namespace

extern "C" {

int OSInitializeSocket(void) {
  struct sigaction ignore {};
  // This holds for the whole process and so also covers plain writes to a socket, which cannot
  // carry the MSG_NOSIGNAL that the send wrappers add.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) return errno;
  return 0;
}

int OSReleaseSocket(void) { return 0; }

int OSSocket(int family, int type, int protocol) {
  // Setting the flag in the same call leaves no moment in which another thread's fork and exec
  // could inherit the descriptor.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int OSBind(int socket, const struct sockaddr* address, socklen_t length) {
  int on = 1;
  // Has to come before bind to have an effect on it. It lets a restarted server take its port
  // while old connections still linger in TIME_WAIT. Its result is not looked at: bind's own
  // result decides.
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return ::bind(socket, address, length);
}

int OSListen(int socket, int backlog) { return ::listen(socket, backlog); }

int OSAccept(int socket, struct sockaddr* address, socklen_t* length) {
  int fd = ::accept4(socket, address, length, SOCK_CLOEXEC);
  if (fd < 0 && accept_must_pause(errno)) {
    // nanosleep overwrites errno, and the caller still needs accept's error for
    // OSGetLastSocketError.
    int error = errno;
    timespec pause{.tv_sec = 0, .tv_nsec = ACCEPT_PAUSE_NS};
    // nanosleep writes the time left back into pause, so a signal neither shortens nor restarts
    // the 100 ms.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    errno = error;
  }
  return fd;
}

int OSConnect(int socket, const struct sockaddr* address, socklen_t length) {
  return ::connect(socket, address, length);
}

ssize_t OSReceive(int socket, void* buffer, size_t length, int flags) {
  return again_after_signal([&] { return ::recv(socket, buffer, length, flags); });
}

ssize_t OSSend(int socket, const void* buffer, size_t length, int flags) {
  return again_after_signal([&] { return ::send(socket, buffer, length, flags | MSG_NOSIGNAL); });
}

ssize_t OSReceiveFrom(int socket, void* buffer, size_t length, int flags,
                      struct sockaddr* address, socklen_t* address_length) {
  return again_after_signal(
      [&] { return ::recvfrom(socket, buffer, length, flags, address, address_length); });
}

ssize_t OSSendTo(int socket, const void* buffer, size_t length, int flags,
                 const struct sockaddr* address, socklen_t address_length) {
  return again_after_signal([&] {
    return ::sendto(socket, buffer, length, flags | MSG_NOSIGNAL, address, address_length);
  });
}

int OSSetSocketOptions(int socket, int level, int name, const void* value, socklen_t length) {
  return ::setsockopt(socket, level, name, value, length);
}

// Not repeated after a signal: Linux has released the descriptor even when close reports EINTR,
// and a second close could hit one that another thread has just been given.
int OSCloseSocket(int socket) { return ::close(socket); }

int OSShutdownSocket(int socket) {
  if (socket == -1) return 0;
  ::shutdown(socket, SHUT_RDWR);
  // Only close decides the result. The shutdown before it may well fail, with ENOTCONN when the
  // peer is already gone, and the descriptor must be released all the same.
  if (::close(socket) != 0) return OSGetLastSocketError("closesocket");
  return 0;
}

int OSShutdownOnly(int socket) {
  if (socket == -1) return 0;
  // The raw error number, not passed through OSGetLastSocketError: a socket that was never
  // connected gives ENOTCONN here.
  return ::shutdown(socket, SHUT_RDWR) == 0 ? 0 : errno;
}

int OSShutdownWrite(int socket) {
  if (socket == -1) return 0;
  return ::shutdown(socket, SHUT_WR) == 0 ? 0 : errno;
}

int OSGetLastSocketError(const char* function) {
  // Taken before anything else, since the debug calls below may change errno.
  int error = errno;
  const char* name = function ? function : "";
  if (DebugCategory(DEBUG_SOCKET)) DebugOutput("Error: Function '%s' failure(%d)\n", name, error);
  // Three errors are ignored after any call, the accept list only when the name is exactly
  // "accept". ECONNABORTED thus gives 0 after "accept" but comes back as ECONNABORTED after
  // "recv".
  bool ignored = error == ENOENT || error == EMFILE || error == EPROTO ||
                 (std::strcmp(name, "accept") == 0 && accept_goes_on(error));
  if (!ignored) return error;
  if (DebugCategory(DEBUG_PORT)) DebugOutput("Error: Function '%s' failure(%d)\n", name, error);
  return 0;
}

int OSSocketPortInUse(int error) { return error == EACCES || error == EADDRINUSE; }

int OSSocketNotOpen(int error) { return error == ENOTSOCK || error == ECONNABORTED; }

int OSSocketTimedOut(int error) { return error == ETIMEDOUT; }

int OSSocketErrorHandler(int* error) {
  // A null pointer counts as no error. Whatever the value, only EBADF changes the result; the
  // other tests below just write trace lines.
  int value = error ? *error : 0;
  bool trace = DebugCategory(DEBUG_SOCKET) != 0;
  if (value == EBADF) {
    if (trace) DebugOutput("RECV Error: SocketErrorHandler(%d)\n", value);
    return EBADF;
  }
  if (trace) {
    if (value == ENOTCONN) DebugOutput("RECV ERR: ENOTCONN \n");
    if (value == ENOTSOCK) DebugOutput("RECV ERR: ENOTSOCK \n");
    if (value == EINVAL) DebugOutput("RECV ERR: EINVAL \n");
    if (value == EOPNOTSUPP) DebugOutput("RECV ERR: EOPNOTSUPP \n");
  }
  return 0;
}

int OSGetHostName(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return EINVAL;
  if (gethostname(buffer, static_cast<size_t>(size)) != 0) return errno;
  // POSIX leaves open whether a name cut to the buffer is terminated, and strchr below needs the
  // terminator.
  buffer[size - 1] = '\0';
  // "web1.example.net" becomes "web1"; a name without a dot stays whole.
  if (char* dot = std::strchr(buffer, '.')) *dot = '\0';
  return 0;
}

struct hostent* OSGetHostByName(const char* name) {
  // Separate from the storage in OSGetHostByAddr, so an entry found by name outlives a later
  // look-up by address on the same thread.
  thread_local host_storage storage;
  hostent* result = nullptr;
  int error = 0;
  // ERANGE means the buffer was too small: 2048 grows to 4096, then 8192, and the thread keeps the
  // larger size. Each try fills the entry anew, so no pointer into the old buffer remains. A name
  // not found leaves result null.
  while (gethostbyname_r(name, &storage.entry, storage.buffer.data(), storage.buffer.size(),
                         &result, &error) == ERANGE)
    storage.buffer.resize(storage.buffer.size() * 2);
  return result;
}

struct hostent* OSGetHostByAddr(const void* address, socklen_t length, int family) {
  thread_local host_storage storage;
  hostent* result = nullptr;
  int error = 0;
  while (gethostbyaddr_r(address, length, family, &storage.entry, storage.buffer.data(),
                         storage.buffer.size(), &result, &error) == ERANGE)
    storage.buffer.resize(storage.buffer.size() * 2);
  return result;
}

uint32_t OSGetLocalNodeIpAddress(const char* text) {
  in_addr address{};
  if (text == nullptr || inet_pton(AF_INET, text, &address) != 1) return INADDR_NONE;
  return address.s_addr;
}

const char* OSInetNameToAddress(uint32_t address) {
  thread_local char text[INET_ADDRSTRLEN];
  in_addr value{.s_addr = address};
  if (inet_ntop(AF_INET, &value, text, sizeof text) == nullptr) text[0] = '\0';
  return text;
}

uint16_t OShtons(uint16_t value) { return htons(value); }

uint32_t OShtonl(uint32_t value) { return htonl(value); }

uint32_t OSntohl(uint32_t value) { return ntohl(value); }

int TvkKrnoIsLittleEndian(void) {
  const uint16_t probe = 1;
  unsigned char first;
  // The value 1 lies in memory as 01 00 on a little-endian machine and as 00 01 on a big-endian
  // one, so the first byte tells.
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

}  // extern "C"

void os_wait_mark_bind(std::atomic<uint64_t>* mark) { wait_mark = mark; }

void os_wait_mark_begin() {
  // A wait already running keeps its start: begun at 5000 and marked again at 8000, it still reads
  // 5000, so the watcher sees its full length. Relaxed order is enough because the time is the
  // only thing passed through the word.
  if (wait_mark == nullptr || wait_mark->load(std::memory_order_relaxed) != 0) return;
  wait_mark->store(os_monotonic_ms(), std::memory_order_relaxed);
}

void os_wait_mark_end() {
  if (wait_mark != nullptr) wait_mark->store(0, std::memory_order_relaxed);
}
