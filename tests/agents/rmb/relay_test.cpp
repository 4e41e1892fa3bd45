// The pass-through relay against a UDP responder standing in for the local SNMP agent: the
// reply packet for an answer and for silence, bad packet lengths, a foreign sender, the
// reply send's retries and recovery, and the packet wait's retry and end.
#include "agents/rmb/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agents/rmb/comfunc.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/dev/state.h"
#include "tests/agents/rmb/rmb_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Answers every datagram with `answer` bytes (none: silence), from its own socket or, when
// foreign, from another one.
class responder {
 public:
  responder(std::size_t answer, bool foreign) : answer_(answer), foreign_(foreign) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    other_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    timeval t{.tv_sec = 0, .tv_usec = 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    thread_ = std::thread([this] { serve(); });
    setenv("TVK_SNMP_ADDR", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  }
  ~responder() {
    stop_ = true;
    thread_.join();
    close(fd_);
    close(other_);
    unsetenv("TVK_SNMP_ADDR");
  }
  bytes last;  // the last message received

 private:
  void serve() {
    while (!stop_) {
      std::uint8_t in[8192];
      sockaddr_in from{};
      socklen_t n = sizeof from;
      ssize_t got = recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got <= 0) continue;
      last.assign(in, in + got);
      if (answer_ == 0) continue;
      bytes out(answer_, 0x5A);
      sendto(foreign_ ? other_ : fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
    }
  }
  std::size_t answer_;
  bool foreign_;
  int fd_ = -1, other_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A pass-through packet of the id around the message.
bytes packet(std::uint16_t id, const bytes& message) {
  bytes p(4096, 0);
  tvk::le_put16(p.data(), static_cast<std::uint32_t>(8 + message.size()));
  tvk::le_put16(p.data() + 2, id);
  std::copy(message.begin(), message.end(), p.begin() + 8);
  return p;
}

class relay : public rmb_test::rmb_fixture {
 protected:
  void SetUp() override {
    rmb_fixture::SetUp();
    relay_answer_ms = 300;
  }
  void TearDown() override {
    relay_answer_ms = 5000;
    signal(SIGCHLD, SIG_DFL);  // getpkt ignores it, as the relay process does
    rmb_fixture::TearDown();
  }
};

TEST_F(relay, answer_and_silence) {
  struct answer_case {
    std::size_t answer;
    bool foreign;
    std::size_t length;
    std::uint32_t status;
    bool no_response_line;
  };
  const answer_case cases[] = {
      {300, false, 312, 0, false},
      {0, false, 12, 1, true},
      {300, true, 12, 1, true},  // only the agent's own address is heard
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    responder agent(c.answer, c.foreign);
    bytes reply(4108, 0);
    tvk::test::stderr_capture err;
    std::size_t n = relay_answer(packet(0x1234, {0x30, 0x03, 0x02, 0x01, 0x00}).data(), 4096, reply.data());
    EXPECT_EQ(n, c.length);
    EXPECT_EQ(tvk::le_get16(reply.data()), c.length);
    EXPECT_EQ(tvk::le_get16(reply.data() + 2), 0x1234u);
    EXPECT_EQ(tvk::le_get16(reply.data() + 4), 0x800Du);
    EXPECT_EQ(tvk::le_get32(reply.data() + 8), c.status);
    EXPECT_EQ(err.text().find("No response from the Master agent") != std::string::npos, c.no_response_line);
    EXPECT_EQ(agent.last, (bytes{0x30, 0x03, 0x02, 0x01, 0x00}));
  }
}

TEST_F(relay, bad_lengths_are_dropped) {
  responder agent(10, false);
  for (std::uint16_t length : {0, 7, 4097, 0xFFFF}) {
    SCOPED_TRACE(length);
    bytes p = packet(1, {});
    tvk::le_put16(p.data(), length);
    bytes reply(4108, 0);
    tvk::test::stderr_capture err;
    EXPECT_EQ(relay_answer(p.data(), p.size(), reply.data()), 0u);
    EXPECT_NE(err.text().find("dropped"), std::string::npos);
  }
  EXPECT_TRUE(agent.last.empty());
  bytes reply(4108, 0);
  EXPECT_EQ(relay_answer(packet(1, {0x30, 0x00}).data(), 4096, reply.data()), 22u);
}

TEST_F(relay, reply_send_retries_then_shutdown_then_reset) {
  struct send_case {
    const char* errors;
    bool delivered;
    const char* shutdowns;
    const char* resets;
  };
  const send_case cases[] = {
      {"EIO*3", true, "", ""},
      {"EIO*4", false, "1", ""},
      {"EIO*4\n[errors shutdown]\nnext = EIO", false, "", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    board(std::string(rmb_test::model3_board) + "[pass 9]\npacket = 00\n[errors pass-reply]\nnext = " + c.errors + "\n");
    bytes reply(4108, 0);
    tvk::le_put16(reply.data(), 14);
    tvk::le_put16(reply.data() + 2, 9);
    tvk::le_put16(reply.data() + 4, 0x800D);
    EXPECT_EQ(relay_send_reply(qmb_fd, reply.data(), 14), c.delivered);
    EXPECT_EQ(value("board", "", "shutdowns"), c.shutdowns);
    EXPECT_EQ(value("board", "", "resets"), c.resets);
    EXPECT_EQ(!value("pass", "9", "reply").empty(), c.delivered);
  }
}

TEST_F(relay, packet_wait_retries_once_and_ends_on_failure) {
  struct wait_case {
    const char* errors;
    bool answered;
  };
  const wait_case cases[] = {
      {"EBUSY ok EIO", true}, {"ETIME ok EIO", true}, {"EBUSY ETIME", false}, {"EIO", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    responder agent(20, false);
    board(std::string(rmb_test::model3_board) + "[pass 5]\npacket = 30 00\n[errors getpkt]\nnext = " +
          c.errors + "\n");
    tvk::test::stderr_capture err;
    EXPECT_EQ(getpkt(), 0);
    bytes reply;
    ASSERT_EQ(tvk::state_bytes(value("pass", "5", "reply"), &reply, nullptr), 0);
    EXPECT_EQ(reply.size(), c.answered ? 32u : 0u);
  }
}

TEST_F(relay, a_shut_channel_ends_the_wait_until_the_interface_is_enabled) {
  board(std::string(rmb_test::model3_board) + "[pass 5]\npacket = 30 00\n");
  ASSERT_EQ(tvk::dev_ioctl(qmb_fd, tvk::QMB_SHUTDOWN, nullptr, 0), 0);
  EXPECT_EQ(getpkt(), 0);
  EXPECT_EQ(value("pass", "5", "taken"), "");
  // a blocked wait ends too: the shutdown arrives while the relay waits
  std::thread later([this] {
    usleep(200000);
    tvk::dev_ioctl(qmb_fd, tvk::QMB_SHUTDOWN, nullptr, 0);
  });
  std::uint8_t word[4] = {0x11, 0, 0, 0};
  std::uint8_t record[16] = {};
  tvk::le_put16(record + 4, 4);
  tvk::dev_buffer buffer{.slot = 0, .data = word, .size = 4};
  ASSERT_EQ(tvk::dev_ioctl(qmb_fd, tvk::QMB_SETSMIF, record, sizeof record, {&buffer, 1}), 0);
  board(std::string(rmb_test::model3_board) + "[board]\nsmif = 0x11\n");  // no packet queued
  EXPECT_EQ(getpkt(), 0);
  later.join();
}

}  // namespace
