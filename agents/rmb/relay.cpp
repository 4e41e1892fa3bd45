// The SNMP pass-through relay.
#include "agents/rmb/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/log.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/snmp/client.h"

int relay_answer_ms = 5000;

namespace {

pid_t relay_pid = -1;

using namespace tvk;

constexpr int send_attempts = 4;  // the reply: once and three more times
constexpr std::size_t reply_room = QMB_PASS_ANSWER + QMB_PASS_MAX;

// One request with the record and the buffers beside it; -1 with errno on failure. The
// reply packet travels whole, its record saying 12 (the board reads the packet's own
// length word).
int issue(int fd, unsigned long request, std::uint8_t* packet, std::size_t packet_size,
          std::uint16_t packet_len, std::uint8_t* reply, std::uint16_t reply_len) {
  std::uint8_t record[QMB_ARG_SIZE] = {};
  le_put16(record + QMB_ARG_REQUEST_LENGTH, packet_len);
  le_put16(record + QMB_ARG_REPLY_LENGTH, reply_len);
  dev_buffer buffers[2];
  std::size_t n = 0;
  if (packet != nullptr) buffers[n++] = {.slot = QMB_ARG_REQUEST, .data = packet, .size = packet_size};
  if (reply != nullptr) buffers[n++] = {.slot = QMB_ARG_REPLY, .data = reply, .size = reply_len};
  return dev_ioctl(fd, request, record, sizeof record, {buffers, n});
}

// The local SNMP agent's answer to the message, into answer (4096 bytes): its length, or
// 0 for none. Only the agent's own address is heard: the socket is connected to it.
std::size_t ask_agent(const std::uint8_t* message, std::size_t n, std::uint8_t* answer, bool* made) {
  *made = false;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    write_log(stderr, "tvgrmbd : Unable to create socket\n");
    return 0;
  }
  *made = true;
  struct sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
    write_log(stderr, "tvgrmbd : Unable to bind the socket\n");
  struct sockaddr_in agent{};
  if (snmp_target("127.0.0.1", &agent) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0 ||
      send(s, message, n, 0) != static_cast<ssize_t>(n))
    write_log(stderr, "tvgrmbd : Sending the message is failed\n");
  std::size_t got = 0;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  struct timeval wait{.tv_sec = relay_answer_ms / 1000, .tv_usec = (relay_answer_ms % 1000) * 1000};
  int ready;
  do ready = select(s + 1, &readable, nullptr, nullptr, &wait);
  while (ready < 0 && errno == EINTR);
  if (ready > 0) {
    ssize_t r = recv(s, answer, QMB_PASS_MAX, 0);
    if (r > 0) got = static_cast<std::size_t>(r);
  } else {
    write_log(stderr, "tvgrmbd : No response from the Master agent \n");
  }
  close(s);
  return got;
}

// Handles one packet in this process and exits.
[[noreturn]] void packet_child(int fd, const std::uint8_t* packet, std::size_t n) {
  std::vector<std::uint8_t> reply(reply_room, 0);
  std::size_t length = relay_answer(packet, n, reply.data());
  if (length > 0 && !relay_send_reply(fd, reply.data(), length)) {
    std::fputs("Unable to send the SNMP pass thru response\n", stdout);
    std::fflush(stdout);
  }
  _exit(0);
}

}  // namespace

std::size_t relay_answer(const std::uint8_t* packet, std::size_t n, std::uint8_t* reply) {
  std::size_t total = n >= QMB_REQUEST_HEADER ? le_get16(packet + QMB_HDR_LENGTH) : 0;
  // The length word decides the message: one shorter than the header or longer than the
  // board's buffer would be read from outside it.
  if (total < QMB_PASS_MESSAGE || total > QMB_PASS_MAX || total > n) {
    write_log(stderr, "tvgrmbd : Pass-through packet of %zu bytes dropped\n", total);
    return 0;
  }
  bool made = false;
  std::size_t got = ask_agent(packet + QMB_PASS_MESSAGE, total - QMB_PASS_MESSAGE, reply + QMB_PASS_ANSWER, &made);
  if (!made) return 0;
  qmb_put_header(reply, {.length = static_cast<std::uint16_t>(QMB_PASS_ANSWER + got),
                         .seq_id = le_get16(packet + QMB_HDR_SEQUENCE), .type = QMB_PASS_REPLY,
                         .zero = 0, .status = 0});
  le_put32(reply + QMB_HDR_STATUS, got > 0 ? 0 : 1);
  return QMB_PASS_ANSWER + got;
}

bool relay_send_reply(int fd, std::uint8_t* reply, std::size_t length) {
  for (int attempt = 0; attempt < send_attempts; ++attempt)
    if (issue(fd, QMB_SENDPKT, reply, length, QMB_PASS_ANSWER, nullptr, 0) >= 0) return true;
  std::uint8_t record_reply[QMB_PASS_ANSWER] = {};
  if (issue(fd, QMB_SHUTDOWN, reply, length, QMB_PASS_ANSWER, record_reply, 0) < 0)
    dev_ioctl(fd, QMB_RESET, nullptr, 0);
  return false;
}

int getpkt() {
  signal(SIGCHLD, SIG_IGN);
  int fd = dev_open("/dev/vrid", O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::uint8_t> buffer(QMB_PASS_MAX);
  std::uint8_t word[4] = {};
  for (;;) {
    std::fill(buffer.begin(), buffer.end(), 0);
    auto wait = [&] {
      return issue(fd, QMB_GETPKT, word, sizeof word, sizeof word, buffer.data(), QMB_PASS_MAX);
    };
    if (wait() < 0 && !((errno == EBUSY || errno == ETIME) && wait() >= 0)) break;
    pid_t child = fork();
    if (child == 0) packet_child(fd, buffer.data(), buffer.size());
    if (child > 0)
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
  dev_close(fd);
  return 0;
}

int start_relay() {
  pid_t agent = getpid();
  pid_t child = fork();
  if (child != 0) return relay_pid = child;
  // The relay is not the agent: it ends on a stop signal and with the agent, holds neither
  // the agent's lock nor its board descriptor, and never runs the agent's clean-up.
  for (int s : {SIGINT, SIGTERM, SIGALRM, SIGHUP}) signal(s, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != agent) _exit(0);
  release_instance_lock();
  if (qmb_fd >= 0) dev_close(qmb_fd);
  qmb_fd = -1;
  rmb_trace("getpkt() routine is going to be called \n");
  getpkt();
  _exit(0);
}

void stop_relay() {
  if (relay_pid <= 0) return;
  constexpr struct timespec pause{.tv_sec = 0, .tv_nsec = 20'000'000};
  for (int tick = 0; tick < 50; ++tick) {
    // Gone (reaped, or reaped by itself while SIGCHLD is ignored).
    if (waitpid(relay_pid, nullptr, WNOHANG) != 0) {
      relay_pid = -1;
      return;
    }
    nanosleep(&pause, nullptr);
  }
  kill(relay_pid, SIGTERM);
  waitpid(relay_pid, nullptr, 0);
  relay_pid = -1;
}
