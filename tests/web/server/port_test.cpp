// Port choice, the listening socket and the probes.
#include "web/server/port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/os/socket.h"
#include "web/records/probe.h"

namespace {

// Walks the choice of a port on a prepared working set, without starting a server. A test puts the
// preferred port, range and flags into the start-up record and clears the current port; SelectPort
// then leaves its choice in the working set, and that choice decides where the next call goes on.
// Repeated calls thus list the candidates in order. ConnectPort is tested against real sockets on
// a loopback address, some of them occupied beforehand. Settings have to be made through
// configure() before each new walk, since a port left from the last one would continue it.
class PortTest : public ::testing::Test {
 protected:
  void configure(uint16_t preferred, uint16_t first, uint16_t last, uint32_t flags = 0) {
    fixture_.record->sr_preferred_port = preferred;
    fixture_.record->sr_first_port = first;
    fixture_.record->sr_last_port = last;
    fixture_.record->sr_flags = flags;
    ws()->ws_port = 0;
  }
  // The ports SelectPort yields in turn until it chooses none.
  std::vector<uint32_t> sequence(size_t limit = 200) {
    // The limit ends the walk if the selection should start to repeat; the longest list expected
    // here has 102 ports.
    std::vector<uint32_t> ports;
    while (ports.size() < limit && SelectPort(ws())) ports.push_back(ws_listen_port(ws()));
    return ports;
  }
  KRNOWorkingSet* ws() { return fixture_.ws; }
  // Listens on the address and port; the socket, or -1.
  static int listener(uint32_t address, uint16_t port) {
    // The address is expected in network byte order, as inet_addr returns it, while the port is
    // given in host order and converted here.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 5) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
};

TEST_F(PortTest, TheDefaultsGoFromTheWellKnownPortThroughTheRange) {
  configure(0, 0, 0);
  std::vector<uint32_t> ports = sequence();
  // The well-known port 2301 plus 49400 to 49500, both ends included, makes 1 + 101.
  ASSERT_EQ(ports.size(), 102u);
  EXPECT_EQ(ports[0], 2301u);
  EXPECT_EQ(ports[1], 49400u);
  EXPECT_EQ(ports[2], 49401u);
  EXPECT_EQ(ports.back(), 49500u);
}

TEST_F(PortTest, APrivateServerNeverTakesTheWellKnownPort) {
  // Both the preferred port and the flag ask for 2301, and the private flag overrides them: the
  // list is the 100 ports from 49501 to 49600.
  configure(2301, 0, 0, STARTUP_PRIVATE | STARTUP_WELL_KNOWN_FIRST);
  std::vector<uint32_t> ports = sequence();
  ASSERT_EQ(ports.size(), 100u);
  EXPECT_EQ(ports.front(), 49501u);
  EXPECT_EQ(ports.back(), 49600u);
}

TEST_F(PortTest, APreferredPortAloneIsTheOnlyCandidate) {
  configure(18080, 0, 0);
  EXPECT_EQ(sequence(), std::vector<uint32_t>{18080});
  // With no preferred port, the flag puts 2301 in front of the given range; without a range, as
  // above, there is nothing to fall back to.
  configure(0, 30000, 30002, STARTUP_WELL_KNOWN_FIRST);
  EXPECT_EQ(sequence(), (std::vector<uint32_t>{2301, 30000, 30001, 30002}));
}

// The word combines a port number with mark bits, and the expected port has none, so each case
// also checks that the mark is gone after the call.
struct mark_case {
  uint32_t word;
  int answer;
  uint32_t port;
};

TEST_F(PortTest, MarkedPortsAreTriedAgainOrChosenAfresh) {
  const mark_case cases[] = {
      {.word = 49400 | PORT_LOST, .answer = 1, .port = 2301},   // the well-known port is free again
      {.word = 2301 | PORT_LOST, .answer = 0, .port = 2301},    // on it already: nothing changed
      {.word = 49400 | PORT_TRY_AGAIN, .answer = 1, .port = 49400},
      {.word = 50000 | PORT_TRY_AGAIN, .answer = 1, .port = 2301},  // outside: from the start
  };
  for (const auto& c : cases) {
    configure(2301, 49400, 49500);
    // Has to come after configure(), which resets the port word to 0.
    ws()->ws_port = c.word;
    EXPECT_EQ(SelectPort(ws()), c.answer) << std::hex << c.word;
    EXPECT_EQ(ws_port_word(ws()), c.port) << std::hex << c.word;
  }
}

TEST_F(PortTest, ConnectPortTakesTheFirstFreePortOnTheGivenAddress) {
  std::string text = tvk::test::random_loopback();
  uint32_t address = inet_addr(text.c_str());
  ws()->ws_address = address;
  uint16_t base = tvk::test::random_port();
  // Occupies the first two candidates, so that the choice must move past both and end at base + 2.
  int taken[2] = {listener(address, base), listener(address, static_cast<uint16_t>(base + 1))};
  ASSERT_NE(taken[0], -1);
  ASSERT_NE(taken[1], -1);
  configure(base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2), STARTUP_GIVEN_HOST);
  EXPECT_EQ(ConnectPort(ws()), 0);
  EXPECT_EQ(ws_listen_port(ws()), base + 2u);
  EXPECT_TRUE(ws_test(ws(), WS_LISTENING));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  // Asks the kernel what the socket is bound to, which shows that the given address was used and
  // not the wildcard address.
  getsockname(ws()->ws_listen_socket, reinterpret_cast<sockaddr*>(&bound), &length);
  EXPECT_EQ(bound.sin_addr.s_addr, address);
  EXPECT_TRUE(TvkKrnoIsPortBound(base + 2u, ws()));
  EXPECT_TRUE(AreWeListening(base + 2u, ws()));
  close(ws()->ws_listen_socket);

  // Without a range the preferred port is the sole candidate, and it is still taken, so the bind
  // error itself is returned.
  configure(base, 0, 0, STARTUP_GIVEN_HOST);
  EXPECT_EQ(ConnectPort(ws()), EADDRINUSE);
  close(ws()->ws_listen_socket);
  close(taken[0]);
  close(taken[1]);
  // Both probes turn false once the listeners are closed, so they reflect the present state of the
  // port and not an earlier choice.
  EXPECT_FALSE(TvkKrnoIsPortBound(base, ws()));
  EXPECT_FALSE(AreWeListening(base, ws()));
}

}  // namespace
