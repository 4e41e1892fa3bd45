// Socket wrappers and the classification of socket errors.
#include "web/os/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tests the socket wrappers over loopback connections and the functions that sort socket errors.
// Error tables set errno and compare the answer, where 0 means that the caller may go on. The
// connection tests share listen_on_loopback, which hands back the address to connect to, and run
// client and server in one thread. The test that uses up the descriptors runs in a child process,
// so its lowered limit stays out of the other tests.
struct error_case {
  int error;
  const char* function;
  int result;
};

TEST(SocketErrorTest, IgnoredErrorsAreAnsweredZero) {
  // The name of the call decides as much as the error does: ENOBUFS gives 0 after accept but comes
  // back unchanged after send, and EINTR is kept for connect.
  const error_case cases[] = {
      // Ignored after any call.
      {.error = ENOENT, .function = "recv", .result = 0},
      {.error = EMFILE, .function = "socket", .result = 0},
      {.error = EPROTO, .function = "recv", .result = 0},
      // Accept goes on after a signal, a vanished connection or a short shortage.
      {.error = EINTR, .function = "accept", .result = 0},
      {.error = ECONNABORTED, .function = "accept", .result = 0},
      {.error = EAGAIN, .function = "accept", .result = 0},
      {.error = ENFILE, .function = "accept", .result = 0},
      {.error = EMFILE, .function = "accept", .result = 0},
      {.error = ENOBUFS, .function = "accept", .result = 0},
      {.error = ENOMEM, .function = "accept", .result = 0},
      {.error = ENETUNREACH, .function = "accept", .result = 0},
      // A listening socket that was shut or closed ends the accept loop.
      {.error = EINVAL, .function = "accept", .result = EINVAL},
      {.error = EBADF, .function = "accept", .result = EBADF},
      {.error = ENOTSOCK, .function = "accept", .result = ENOTSOCK},
      // Other calls keep their errors.
      {.error = EINTR, .function = "connect", .result = EINTR},
      {.error = ENOBUFS, .function = "send", .result = ENOBUFS},
      {.error = ECONNRESET, .function = "recv", .result = ECONNRESET},
      {.error = EADDRINUSE, .function = "bind", .result = EADDRINUSE},
  };
  for (const auto& c : cases) {
    // OSGetLastSocketError reads errno, so nothing that could change it may stand between these
    // two lines.
    errno = c.error;
    EXPECT_EQ(OSGetLastSocketError(c.function), c.result) << c.function << " " << c.error;
  }
}

TEST(SocketErrorTest, ClassifiersNameTheirErrors) {
  EXPECT_TRUE(OSSocketPortInUse(EACCES));
  EXPECT_TRUE(OSSocketPortInUse(EADDRINUSE));
  EXPECT_FALSE(OSSocketPortInUse(EINVAL));
  EXPECT_TRUE(OSSocketNotOpen(ENOTSOCK));
  EXPECT_TRUE(OSSocketNotOpen(ECONNABORTED));
  EXPECT_FALSE(OSSocketNotOpen(EBADF));
  EXPECT_TRUE(OSSocketTimedOut(ETIMEDOUT));
  EXPECT_FALSE(OSSocketTimedOut(EAGAIN));
  // Of these values EBADF alone comes back; the rest give 0. The handler gets the address of a
  // copy, so error still names the input when the result is compared.
  for (int error : {EBADF, ENOTCONN, ENOTSOCK, EINVAL, EOPNOTSUPP, 0}) {
    int value = error;
    EXPECT_EQ(OSSocketErrorHandler(&value), error == EBADF ? EBADF : 0) << error;
  }
}

// A listening socket on a free loopback port.
int listen_on_loopback(sockaddr_in* address) {
  int s = OSSocket(AF_INET, SOCK_STREAM, 0);
  *address = {};
  // The port stays 0 from the clearing above, so bind picks a free one. getsockname then writes
  // the chosen port into *address, which callers need for connecting. A failed bind or listen
  // gives -1.
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (OSBind(s, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0) return -1;
  socklen_t length = sizeof *address;
  getsockname(s, reinterpret_cast<sockaddr*>(address), &length);
  if (OSListen(s, 5) != 0) return -1;
  return s;
}

TEST(SocketTest, ConnectionCarriesBytesAndAClosedPeerGivesAnError) {
  ASSERT_EQ(OSInitializeSocket(), 0);
  sockaddr_in address;
  int listener = listen_on_loopback(&address);
  ASSERT_GE(listener, 0);
  int client = OSSocket(AF_INET, SOCK_STREAM, 0);
  // The system completes the connection into the listener's queue, so connect returns before
  // OSAccept is called and one thread can play both sides.
  ASSERT_EQ(OSConnect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  int served = OSAccept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
  ASSERT_GE(served, 0);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  // Accepted sockets carry close-on-exec, so a program started by the process does not inherit
  // them and hold the connection open.
  EXPECT_EQ(fcntl(served, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  EXPECT_EQ(OSSend(client, "GET / HTTP/1.0\r\n", 16, 0), 16);
  // Zeroed and larger than the 16 bytes received, so the text is terminated for the string
  // comparison.
  char buffer[32] = {};
  EXPECT_EQ(OSReceive(served, buffer, sizeof buffer, 0), 16);
  EXPECT_STREQ(buffer, "GET / HTTP/1.0\r\n");

  EXPECT_EQ(OSShutdownSocket(client), 0);
  // Writing to the closed peer fails instead of ending the process.
  ssize_t sent = 0;
  // The first write may still succeed, because the system just queues the byte and learns of the
  // closed peer from its reply. The loop repeats until the error arrives, at most 100 times.
  for (int i = 0; i < 100 && sent >= 0; ++i) sent = OSSend(served, "x", 1, 0);
  EXPECT_EQ(sent, -1);
  EXPECT_EQ(OSShutdownSocket(served), 0);
  EXPECT_EQ(OSShutdownSocket(-1), 0);
  EXPECT_EQ(OSCloseSocket(listener), 0);
}

TEST(SocketTest, BindReusesAPortWithConnectionsInTimeWait) {
  sockaddr_in address;
  int listener = listen_on_loopback(&address);
  ASSERT_GE(listener, 0);
  int client = OSSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(OSConnect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int served = OSAccept(listener, nullptr, nullptr);
  OSShutdownSocket(served);  // the server side closes first and keeps TIME_WAIT
  OSShutdownSocket(client);
  OSCloseSocket(listener);
  int again = OSSocket(AF_INET, SOCK_STREAM, 0);
  // The address still holds the port of the closed listener. A plain bind would answer EADDRINUSE
  // while a connection on that port is in TIME_WAIT, so the reuse option has to be set on the new
  // socket.
  EXPECT_EQ(OSBind(again, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  OSCloseSocket(again);
}

// In a child process: with every descriptor taken, accept fails with EMFILE after a pause,
// the error is one to go on after, and once a descriptor is free the same connection is
// accepted.
int accept_without_descriptors() {
  sockaddr_in address;
  int listener = listen_on_loopback(&address);
  int client = OSSocket(AF_INET, SOCK_STREAM, 0);
  // The connection is queued before the descriptors run out, since the client needs one too. Each
  // failure has its own number from 10 to 16, which the parent sees as the exit status.
  if (listener < 0 || OSConnect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return 10;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 64;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
  std::vector<int> fillers;
  // Opens until the system refuses, which leaves no descriptor for the accept below.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  if (fillers.empty()) return 12;
  auto start = std::chrono::steady_clock::now();
  int fd = OSAccept(listener, nullptr, nullptr);
  auto took = std::chrono::steady_clock::now() - start;
  // The pause inside OSAccept must not disturb errno, which still has to be EMFILE here and for
  // OSGetLastSocketError.
  if (fd != -1 || errno != EMFILE) return 13;
  if (took < std::chrono::milliseconds(50)) return 14;  // no spinning
  if (OSGetLastSocketError("accept") != 0) return 15;
  ::close(fillers.back());
  // The failed accept left the connection in the queue, so one freed descriptor is enough to take
  // it.
  if (OSAccept(listener, nullptr, nullptr) < 0) return 16;
  return 0;
}

TEST(SocketTest, AcceptWithoutDescriptorsPausesAndGoesOn) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(accept_without_descriptors());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SocketTest, NamesAndAddresses) {
  char name[256];
  ASSERT_EQ(OSGetHostName(name, sizeof name), 0);
  EXPECT_NE(name[0], '\0');
  // The host name comes without its domain: nothing from a dot onwards is left.
  EXPECT_EQ(std::strchr(name, '.'), nullptr);

  EXPECT_EQ(OSGetLocalNodeIpAddress("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(OSGetLocalNodeIpAddress("10.1.2.3"), htonl(0x0A010203));
  EXPECT_EQ(OSGetLocalNodeIpAddress("10.1.2"), INADDR_NONE);
  EXPECT_EQ(OSGetLocalNodeIpAddress(nullptr), INADDR_NONE);
  EXPECT_STREQ(OSInetNameToAddress(htonl(0xC0A80101)), "192.168.1.1");

  hostent* entry = OSGetHostByName("localhost");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->h_addrtype, AF_INET);
  in_addr loopback{.s_addr = htonl(INADDR_LOOPBACK)};
  EXPECT_NE(OSGetHostByAddr(&loopback, sizeof loopback, AF_INET), nullptr);

  EXPECT_EQ(OShtons(0x1234), htons(0x1234));
  EXPECT_EQ(OShtonl(0x12345678), htonl(0x12345678));
  EXPECT_EQ(OSntohl(htonl(0x12345678)), 0x12345678u);
  // Holds on little-endian machines, the kind this test expects to run on.
  EXPECT_EQ(TvkKrnoIsLittleEndian(), 1);
  EXPECT_EQ(OSReleaseSocket(), 0);
}

}  // namespace
