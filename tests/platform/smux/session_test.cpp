// The SMUX session against a stand-in SNMP daemon: a listening socket of the test on a
// loopback address of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "platform/smux/smux.h"
#include "tests/platform/smux/test_bytes.h"

namespace {

using tvk::test::from_hex;

// Plays the SNMP daemon in the same thread as the session under test. The fixture listens on a
// loopback address and hands it over in TVK_SMUX_ADDR; open_session connects, accepts and takes in
// the open PDU. A test then sends bytes with send_raw and collects the resulting event with
// next_event, or calls the session and reads with receive what it sent. As one thread serves both
// ends, waits on the session are short polls. The calls take no session handle, so TearDown closes
// the session before the next test.
oid_value dotted(const char* text) {
  oid_value o{};
  dot_to_oid(text, &o);
  return o;
}

class SmuxSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    char addr[32];
    // Linux treats the whole 127 network as loopback, so a random address keeps tests run side by
    // side apart. The last number is 1 to 250, which avoids 0 and 255.
    std::snprintf(addr, sizeof addr, "127.%u.%u.%u", 1 + rd() % 250, rd() % 250, 1 + rd() % 250);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &sa.sin_addr);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    socklen_t len = sizeof sa;
    // The port was left 0 for the kernel to choose, so it must be read back before the address is
    // published.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    address_ = std::string(addr) + ":" + std::to_string(ntohs(sa.sin_port));
    setenv("TVK_SMUX_ADDR", address_.c_str(), 1);
  }
  void TearDown() override {
    // Without a session this only returns -1, so tests that have closed theirs need no special
    // case.
    smux_close(SMUX_GOING_DOWN);
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
    unsetenv("TVK_SMUX_ADDR");
  }

  // Connects and opens; the daemon side's socket is peer_.
  void open_session() {
    ASSERT_GE(smux_init(0), 0);
    peer_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
    oid_value id = dotted("1.3.6.1.4.1.3997711.99.2");
    int rc = -1;
    // The connect may still be under way, so the open is tried again while it reports
    // SMUX_IN_PROGRESS, for about a second: 100 tries, 10 ms apart.
    for (int i = 0; i < 100 && rc != 0; ++i) {
      rc = smux_simple_open(&id, "Server SMUX daemon", "pw", 2);
      if (rc != 0) {
        ASSERT_EQ(smux_errno, SMUX_IN_PROGRESS);
        poll(nullptr, 0, 10);
      }
    }
    ASSERT_EQ(rc, 0);
    // Reading the open PDU here means that a test's first receive gets the PDU the test itself
    // caused.
    smux_pdu open = receive();
    EXPECT_EQ(open.kind, SMUX_OPEN);
    EXPECT_EQ(open.password, "pw");
    EXPECT_EQ(open.description, "Server SMUX daemon");
  }

  // One PDU as the daemon side receives it.
  smux_pdu receive() {
    // The buffer lasts for one call, and bytes read past the first PDU go with it. A test must
    // therefore receive each PDU before it causes the next.
    std::string buf;
    for (;;) {
      std::size_t total = 0;
      const char* reason = nullptr;
      if (ber_frame(buf.data(), buf.size(), SMUX_MAX_PDU, &total, &reason) == BER_OK) {
        smux_pdu pdu;
        EXPECT_EQ(smux_decode(buf.data(), total, &pdu, &reason), 0);
        return pdu;
      }
      char chunk[4096];
      ssize_t n = recv(peer_, chunk, sizeof chunk, 0);
      if (n <= 0) return smux_pdu{};
      buf.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void send_raw(const std::string& bytes) {
    ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }

  // The next event, waiting up to two seconds.
  smux_pdu* next_event() {
    smux_pdu* event = nullptr;
    for (int i = 0; i < 200; ++i) {
      if (smux_wait(&event, 0) == 0) return event;
      EXPECT_EQ(smux_errno, SMUX_IN_PROGRESS) << smux_info;
      poll(nullptr, 0, 10);
    }
    return nullptr;
  }

  int listener_ = -1;
  // The daemon's end of the connection, or -1. A test that closes it must set it back to -1, or
  // TearDown would close a descriptor number that may be in use again.
  int peer_ = -1;
  std::string address_;
};

TEST_F(SmuxSession, OpenRegisterAndItsResponse) {
  open_session();
  oid_value subtree = dotted("1.3.6.1.4.1.3997711.6");
  ASSERT_EQ(smux_register(&subtree, -1, SMUX_READ_WRITE), 0);
  smux_pdu rreq = receive();
  EXPECT_EQ(rreq.kind, SMUX_RREQ);
  EXPECT_EQ(oid_cmp(&rreq.subtree, &subtree), 0);
  EXPECT_EQ(rreq.priority, -1);
  EXPECT_EQ(rreq.operation, SMUX_READ_WRITE);
  send_raw(from_hex("430400000000"));
  smux_pdu* event = next_event();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->kind, SMUX_RRSP);
  EXPECT_EQ(event->value, 0);
}

TEST_F(SmuxSession, RefusedConnectionIsReportedByTheOpen) {
  // With nobody listening, smux_init still gives a descriptor; the refusal comes out at the open,
  // which also ends the session.
  close(listener_);
  listener_ = -1;
  int fd = smux_init(0);
  ASSERT_GE(fd, 0);
  oid_value id = dotted("1.3.6.1.4.1.3997711.99.2");
  int rc = -1;
  for (int i = 0; i < 100; ++i) {
    rc = smux_simple_open(&id, "x", "", 0);
    if (rc == 0 || smux_errno != SMUX_IN_PROGRESS) break;
    poll(nullptr, 0, 10);
  }
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(smux_errno, SMUX_UNREACHABLE);
  EXPECT_EQ(smux_descriptor(), -1);
}

TEST_F(SmuxSession, APduSplitOverReadsIsTakenWhenComplete) {
  open_session();
  std::string get = from_hex("a019020107020100020100300e300c06082b060102010105000500");
  // The PDU has 27 bytes: two of header and 0x19, that is 25, of content. The first seven end
  // inside the error-status field, after its length and before its value.
  send_raw(get.substr(0, 7));
  // Gives the first part time to arrive, so that smux_wait meets part of a PDU and not an empty
  // socket.
  poll(nullptr, 0, 50);
  smux_pdu* event = nullptr;
  EXPECT_EQ(smux_wait(&event, 0), -1);
  EXPECT_EQ(smux_errno, SMUX_IN_PROGRESS);
  send_raw(get.substr(7));
  event = next_event();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->kind, SMUX_GET);
  EXPECT_EQ(event->request.request_id, 7);
}

TEST_F(SmuxSession, TwoPdusInOneReadAreTwoEvents) {
  open_session();
  send_raw(from_hex("430101" "440100"));
  smux_pdu* event = next_event();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->kind, SMUX_RRSP);
  // The second PDU is already in the session's buffer, where a select on the descriptor would not
  // see it; a caller must ask smux_pending before it sleeps.
  EXPECT_TRUE(smux_pending());
  ASSERT_EQ(smux_wait(&event, 0), 0);
  EXPECT_EQ(event->kind, SMUX_SOUT);
  EXPECT_EQ(event->value, SMUX_COMMIT);
  EXPECT_FALSE(smux_pending());
}

TEST_F(SmuxSession, ResponseCarriesTheRequestsIdAndTheAnswer) {
  open_session();
  send_raw(from_hex("a019020107020100020100300e300c06082b060102010105000500"));
  smux_pdu* event = next_event();
  ASSERT_NE(event, nullptr);
  event->request.error_status = SNMP_NO_SUCH_NAME;
  event->request.error_index = 1;
  ASSERT_EQ(smux_response(event), 0);
  smux_pdu rsp = receive();
  EXPECT_EQ(rsp.kind, SMUX_GETRSP);
  EXPECT_EQ(rsp.request.request_id, 7);
  EXPECT_EQ(rsp.request.error_status, SNMP_NO_SUCH_NAME);
  EXPECT_EQ(rsp.request.error_index, 1);
  ASSERT_EQ(rsp.request.varbinds.size(), 1u);
}

// Debian's snmpd reads a PDU of at most 1500 bytes and keeps 1024 bytes of a string: an
// answer beyond either goes back as tooBig with the request's varbinds, as they arrived.
TEST_F(SmuxSession, AnswerTheSnmpDaemonCannotTakeIsTooBig) {
  open_session();
  struct row {
    const char* what;
    std::size_t string_length;
    int copies;
    int status;
  };
  const row rows[] = {
      {"a string of 1024 bytes", 1024, 1, SNMP_NO_ERROR},
      {"a string of 1025 bytes", 1025, 1, SNMP_TOO_BIG},
      {"a PDU over 1500 bytes", 500, 3, SNMP_TOO_BIG},
  };
  for (const auto& r : rows) {
    std::string get = from_hex("a019020107020100020100300e300c06082b060102010105000500");
    send_raw(get);
    smux_pdu* event = next_event();
    ASSERT_NE(event, nullptr);
    smi_varbind asked = event->request.varbinds[0];
    // Three strings of 500 bytes are each within the string limit, but make 1500 bytes before
    // names and headers are counted.
    event->request.varbinds.assign(static_cast<std::size_t>(r.copies), asked);
    for (auto& vb : event->request.varbinds) vb.value = smi_octets(std::string(r.string_length, 'v').data(), r.string_length);
    // Gives 0 even when tooBig goes out in place of the answer. The varbinds sent back then are
    // those that arrived, not the ones written over them here.
    ASSERT_EQ(smux_response(event), 0) << r.what;
    smux_pdu rsp = receive();
    EXPECT_EQ(rsp.request.error_status, r.status) << r.what;
    if (r.status == SNMP_TOO_BIG) {
      EXPECT_EQ(rsp.request.error_index, 0) << r.what;
      ASSERT_EQ(rsp.request.varbinds.size(), 1u) << r.what;
      EXPECT_EQ(rsp.request.varbinds[0].value.type, SMI_NULL) << r.what;
      EXPECT_EQ(oid_cmp(&rsp.request.varbinds[0].name, &asked.name), 0) << r.what;
    }
  }
  // A request of a few hundred names, whose names alone are more than the SNMP daemon
  // takes back: tooBig without varbinds.
  smux_pdu many;
  many.kind = SMUX_GETNEXT;
  many.request.request_id = 9;
  // Each name takes 14 bytes in BER, so 300 of them take 4200. The session still accepts the
  // request, as its limit for incoming PDUs is not the one for what it sends.
  many.request.varbinds.assign(300, smi_varbind{dotted("1.3.6.1.4.1.3997711.6.1.0"), smi_value{}});
  std::string bytes;
  ASSERT_EQ(smux_encode(many, bytes), 0);
  ASSERT_GT(bytes.size(), SMUX_PEER_MAX_PDU);
  send_raw(bytes);
  smux_pdu* event = next_event();
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(event->request.varbinds.size(), 300u);
  ASSERT_EQ(smux_response(event), 0) << smux_info;
  smux_pdu rsp = receive();
  EXPECT_EQ(rsp.request.request_id, 9);
  EXPECT_EQ(rsp.request.error_status, SNMP_TOO_BIG);
  EXPECT_TRUE(rsp.request.varbinds.empty());
  // A trap beyond it is not sent at all.
  std::vector<smi_varbind> vbs(1);
  vbs[0].name = dotted("1.3.6.1.2.1.1.5.0");
  vbs[0].value = smi_octets(std::string(1100, 't').data(), 1100);
  EXPECT_EQ(smux_trap(SNMP_TRAP_ENTERPRISE_SPECIFIC, 1, vbs), -1);
  EXPECT_EQ(smux_errno, SMUX_INVALID_OPERATION);
  // Four strings of 400 bytes are each within the string limit but together exceed the PDU limit.
  // The new varbind is built before assign changes the vector, so vbs[0].name can still be read.
  vbs.assign(4, smi_varbind{vbs[0].name, smi_octets(std::string(400, 't').data(), 400)});
  EXPECT_EQ(smux_trap(SNMP_TRAP_ENTERPRISE_SPECIFIC, 1, vbs), -1);
  ASSERT_EQ(smux_trap(SNMP_TRAP_COLD_START, 0, {}), 0);
  // Getting the cold start first shows that nothing of the two refused traps was sent.
  EXPECT_EQ(receive().trap.generic, SNMP_TRAP_COLD_START);
}

TEST_F(SmuxSession, TrapUsesTheEnterpriseSet) {
  open_session();
  ASSERT_EQ(smux_trap(SNMP_TRAP_COLD_START, 0, {}), 0);
  smux_pdu cold = receive();
  EXPECT_EQ(cold.kind, SMUX_TRAP);
  oid_value identity = dotted("1.3.6.1.4.1.3997711.99.2");
  EXPECT_EQ(oid_cmp(&cold.trap.enterprise, &identity), 0);
  oid_value enterprise = dotted("1.3.6.1.4.1.3997711");
  smux_set_enterprise(&enterprise);
  std::vector<smi_varbind> vbs(1);
  vbs[0].name = dotted("1.3.6.1.2.1.1.5.0");
  vbs[0].value = smi_octets("host", 4);
  ASSERT_EQ(smux_trap(SNMP_TRAP_ENTERPRISE_SPECIFIC, 6041, vbs), 0);
  smux_pdu trap = receive();
  EXPECT_EQ(oid_cmp(&trap.trap.enterprise, &enterprise), 0);
  EXPECT_EQ(trap.trap.generic, 6);
  EXPECT_EQ(trap.trap.specific, 6041);
  ASSERT_EQ(trap.trap.varbinds.size(), 1u);
  EXPECT_EQ(trap.trap.varbinds[0].value.octets, "host");
  smux_set_enterprise(nullptr);
}

TEST_F(SmuxSession, EndOfConnectionIsACloseEvent) {
  open_session();
  close(peer_);
  peer_ = -1;
  smux_pdu* event = next_event();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->kind, SMUX_CLOSE);
  // By the time the event is handed out the descriptor is gone, so a select loop must ask for it
  // again.
  EXPECT_EQ(smux_descriptor(), -1);
  EXPECT_EQ(smux_register(&event->subtree, -1, SMUX_READ_WRITE), -1);
  EXPECT_EQ(smux_errno, SMUX_INVALID_OPERATION);
}

TEST_F(SmuxSession, CloseFromTheDaemonEndsTheSession) {
  open_session();
  send_raw(from_hex("410100"));
  smux_pdu* event = next_event();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->kind, SMUX_CLOSE);
  EXPECT_EQ(event->value, SMUX_GOING_DOWN);
  EXPECT_STREQ(smux_info, "closed by the SNMP daemon (goingDown)");
  EXPECT_EQ(smux_descriptor(), -1);
}

TEST_F(SmuxSession, DamagedPdusAreMalformedEvents) {
  // The first frame is complete but its fields are cut short, so decoding fails; the other two are
  // refused on the header, without waiting for content.
  const char* cases[] = {
      "a0050201010201",         // a get without its fields
      "a084ffffffff",           // longer than any PDU taken
      "a080",                   // indefinite length
  };
  for (const char* c : cases) {
    open_session();
    send_raw(from_hex(c));
    smux_pdu* event = next_event();
    ASSERT_NE(event, nullptr) << c;
    EXPECT_EQ(event->kind, SMUX_MALFORMED) << c;
    EXPECT_STRNE(smux_info, "") << c;
    // A malformed PDU leaves the session open, unlike a close event: the caller ends it, and the
    // daemon still gets the reason.
    smux_close(SMUX_PROTOCOL_ERROR);
    smux_pdu closing = receive();
    EXPECT_EQ(closing.kind, SMUX_CLOSE);
    EXPECT_EQ(closing.value, SMUX_PROTOCOL_ERROR);
    close(peer_);
    peer_ = -1;
  }
}

TEST_F(SmuxSession, CallsOutOfTurnFail) {
  smux_pdu* event = nullptr;
  EXPECT_EQ(smux_wait(&event, 0), -1);
  EXPECT_EQ(smux_errno, SMUX_INVALID_OPERATION);
  EXPECT_EQ(smux_close(SMUX_GOING_DOWN), -1);
  EXPECT_EQ(smux_abort(), -1);
  setenv("TVK_SMUX_ADDR", "not-an-address:1", 1);
  EXPECT_EQ(smux_init(0), -1);
  setenv("TVK_SMUX_ADDR", "127.0.0.1:70000", 1);
  EXPECT_EQ(smux_init(0), -1);
  EXPECT_STREQ(smux_error(SMUX_IN_PROGRESS), "in progress");
}

TEST(Xselect, TimesOutInWholeSeconds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fd_set r;
  FD_ZERO(&r);
  FD_SET(fds[0], &r);
  EXPECT_EQ(xselect(fds[0] + 1, &r, nullptr, nullptr, 0), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // select cleared the set when it timed out, so the descriptor must be added again.
  FD_SET(fds[0], &r);
  EXPECT_EQ(xselect(fds[0] + 1, &r, nullptr, nullptr, -1), 1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
