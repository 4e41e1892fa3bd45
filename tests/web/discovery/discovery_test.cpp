// Discovery with injected datagrams and an injected clock: what a slot keeps, the answer
// map, ageing, the election, the management servers and their state texts, discover.dat,
// and the broadcasts as a socket of the test receives them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/web/discovery/discovery_fixture.h"
#include "web/discovery/discfile.h"
#include "web/discovery/servers.h"

namespace {

using tvk::test::datagram_bytes;
using tvk::test::discovery_fixture;
using tvk::test::ip;

// Checks discovery by direct calls: a case injects datagrams with a chosen sender and time, steps
// an adapter to a later time, and reads the slots, the master word, the manager list or the file
// that result. Time is an argument, so hours of ageing pass at once, counted from T0. The cases
// that look at real broadcasts bind a listener to a random port before the step and put a socket
// in ws_udp_monitor_socket. The file cases let receive write discover.dat below the test's own
// root or build records in memory.
constexpr uint32_t T0 = 1800000000;

uint32_t word(const uint8_t* bytes, size_t offset) { return dg_word(bytes, offset); }

TEST(Discovery, AFullRecordFromTheSubnetFillsTheSenderSlotAndTheWholeAnswerMap) {
  tvk::test::test_root root{false};
  discovery_fixture f(root, {"10.1.2.7"});
  ASSERT_TRUE(f.receive("10.1.2.40", datagram_bytes(DISCOVERY_FULL), T0));
  // The slot index is the last byte of the sender's address. The pointer looks into the live
  // table, so the checks after the second datagram read the same slot without fetching it again.
  const uint8_t* s = f.slot(0, 40);
  EXPECT_EQ(s[0], DISCOVERY_FULL);
  EXPECT_EQ(dg_text(s, DG_DEVICE_ID), "DEV");
  EXPECT_EQ(word(s, SLOT_RECEIVE_TIME), T0);
  EXPECT_EQ(s[SLOT_STATE], SLOT_ONLINE);
  EXPECT_EQ(s[SLOT_LIMIT], 5);
  for (uint8_t byte : f.ws->ws_adapters[0].ad_answer_map) EXPECT_EQ(byte, 0xFF);

  // A presence keeps what the full record left beyond its 12 bytes.
  ASSERT_TRUE(f.receive("10.1.2.40", datagram_bytes(DISCOVERY_PRESENCE, ROLE_SERVER | ROLE_MASTER), T0 + 5));
  EXPECT_EQ(s[0], DISCOVERY_PRESENCE);
  EXPECT_EQ(s[3], ROLE_SERVER | ROLE_MASTER);
  EXPECT_EQ(dg_text(s, DG_DEVICE_ID), "DEV");
  EXPECT_EQ(word(s, SLOT_RECEIVE_TIME), T0 + 5);
}

TEST(Discovery, WhatIsNotAWholeRecordFromTheSubnetIsKeptNowhere) {
  tvk::test::test_root root{false};
  discovery_fixture f(root, {"10.1.2.7"});
  // With this option on, a sender outside the subnet is taken into discover.dat and receive
  // returns true, so the third refusal below needs it off.
  f.set_option(OPTION_FULL_DISCOVERY, false);
  std::vector<uint8_t> long_one = datagram_bytes(DISCOVERY_FULL);
  // A full record is 212 bytes; nine more make it a size that no record has.
  long_one.resize(221);
  std::vector<uint8_t> zero_interval = datagram_bytes(DISCOVERY_PRESENCE, ROLE_SERVER, 0, "", "", 0, 0, 0);
  EXPECT_FALSE(f.receive("10.1.2.41", long_one, T0));
  EXPECT_FALSE(f.receive("10.1.2.42", zero_interval, T0));
  EXPECT_FALSE(f.receive("10.1.3.43", datagram_bytes(DISCOVERY_FULL), T0)) << "another subnet";
  // These are the last bytes of the three senders. Slot 43 shows that a host of 10.1.3 is not
  // filed under its last byte in the table of 10.1.2.
  for (uint32_t i : {41u, 42u, 43u}) EXPECT_EQ(dg_type(f.slot(0, i)), 0u) << i;
  for (uint8_t byte : f.ws->ws_adapters[0].ad_answer_map) EXPECT_EQ(byte, 0);
}

TEST(Discovery, ASlotGoesOfflineAfterItsLimitAndIsClearedAfterTwiceIt) {
  tvk::test::test_root root{false};
  discovery_fixture f(root, {"10.1.2.7"});
  ASSERT_TRUE(f.receive("10.1.2.40", datagram_bytes(DISCOVERY_PRESENCE), T0));
  struct at {
    uint32_t minutes;
    uint8_t state;
    bool kept;
  };
  // The interval is 900 s, so 15 minutes, and the limit is 5. At 74 minutes four whole intervals
  // have passed, at 75 the fifth makes the slot offline. At 164 minutes ten have passed, which is
  // twice the limit and still kept; the eleventh at 165 clears the slot.
  const at steps[] = {{74, SLOT_ONLINE, true}, {75, SLOT_OFFLINE, true}, {164, SLOT_OFFLINE, true},
                      {165, SLOT_NONE, false}};
  for (const at& s : steps) {
    f.step(0, DISCOVERY_PRESENCE, T0 + s.minutes * 60);
    EXPECT_EQ(f.slot(0, 40)[SLOT_STATE], s.state) << s.minutes;
    EXPECT_EQ(dg_type(f.slot(0, 40)) != 0, s.kept) << s.minutes;
  }
  EXPECT_EQ(f.slot(0, 40)[SLOT_LIMIT], 5) << "a cleared slot has the default limit";
  // The minimum starts at 0 in the fixture, so the 900 was put there by the steps.
  EXPECT_EQ(f.minimum, 900u) << "the neighbour's interval was the least";
}

TEST(Discovery, TheLowestOnlineServerThatMayBeMasterIsElected) {
  struct election {
    std::vector<std::pair<uint32_t, uint32_t>> neighbours;  // slot, role flags
    bool master_off;
    uint32_t master;  // the adapter's master word after the step
    uint32_t own_flags;
  };
  // The server itself is slot 7. In the first case slot 3 is lower and may be master, so the
  // master word stays 0 rather than naming slot 3. In the second and third, slot 3 drops out, by
  // its disabled role or because it is no server, and 7 is lower than 9. In the last, 7 would win
  // by number but its own option keeps it out.
  const election cases[] = {
      {{{3, ROLE_SERVER}, {9, ROLE_SERVER}}, false, 0, ROLE_SERVER},
      {{{3, ROLE_SERVER | ROLE_MASTER_DISABLED}, {9, ROLE_SERVER}}, false, 7 | 0x20000000, ROLE_SERVER | ROLE_MASTER},
      {{{3, 0}, {9, ROLE_SERVER}}, false, 7 | 0x20000000, ROLE_SERVER | ROLE_MASTER},
      {{{9, ROLE_SERVER}}, true, 0, ROLE_MASTER_DISABLED},
  };
  for (const election& c : cases) {
    tvk::test::test_root root{false};
    discovery_fixture f(root, {"10.1.2.7"});
    // Setting the bit takes the master role away from this server; clearing it allows the role.
    f.set_option(OPTION_DISCOVERY_MASTER, c.master_off);
    // No broadcast of its own has filled slot 7 here, so an injected datagram from the adapter's
    // address does. Its flags are the same in each case, which leaves the option as the only
    // difference on the server's side.
    ASSERT_TRUE(f.receive("10.1.2.7", datagram_bytes(DISCOVERY_PRESENCE, ROLE_SERVER), T0));
    for (auto [slot, flags] : c.neighbours)
      ASSERT_TRUE(f.receive("10.1.2." + std::to_string(slot), datagram_bytes(DISCOVERY_PRESENCE, flags), T0));
    f.step(0, DISCOVERY_PRESENCE, T0 + 60);
    EXPECT_EQ(f.ws->ws_adapters[0].ad_master, c.master) << c.neighbours.size() << " " << c.master_off;
  }
}

TEST(Discovery, AnOfflineNeighbourIsNoCandidateAndALostMasterResetsTheInterval) {
  tvk::test::test_root root{false};
  discovery_fixture f(root, {"10.1.2.7"});
  ASSERT_TRUE(f.receive("10.1.2.3", datagram_bytes(DISCOVERY_PRESENCE, ROLE_SERVER, 0, "", "", 0, 0, 60), T0));
  // This receive time lies after the clock of both steps. The slot must still count as online at
  // T0 + 301, though an unsigned difference of the two times would wrap to a huge age.
  ASSERT_TRUE(f.receive("10.1.2.7", datagram_bytes(DISCOVERY_PRESENCE, ROLE_SERVER), T0 + 400));
  f.step(0, DISCOVERY_PRESENCE, T0 + 301);  // slot 3: five intervals of 60 s missed
  EXPECT_EQ(f.slot(0, 3)[SLOT_STATE], SLOT_OFFLINE);
  EXPECT_EQ(f.ws->ws_adapters[0].ad_master, 7u | 0x20000000);
  // Raised by hand, so that the 60 expected below must come from the next step and not be left
  // over from the last one.
  f.minimum = 900;
  // Puts the elected server's own slot offline, which is the loss of the master that the next step
  // has to notice. Slot 3 is offline too, yet its interval of 60 s still counts towards the
  // minimum.
  f.slot(0, 7)[SLOT_STATE] = SLOT_OFFLINE;
  f.step(0, DISCOVERY_PRESENCE, T0 + 302);
  EXPECT_EQ(f.minimum, 60u) << "reset, then lowered by the neighbours again";
}

// A socket of the test on the adapters' broadcast address and port.
class listener {
 public:
  explicit listener(uint16_t port) {
    s_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Has to come before bind, since it decides whether bind accepts a port that another socket
    // also uses.
    setsockopt(s_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // A socket bound to one unicast address would not be given datagrams sent to the broadcast
    // address; the wildcard is.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // A constructor cannot return a failure to the test, so the result is kept for bound().
    bound_ = bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~listener() { close(s_); }
  bool bound() const { return bound_; }
  // The next datagram within the wait, with its sender; empty when none came.
  std::vector<uint8_t> next(uint32_t* from = nullptr, int wait_ms = 2000) {
    pollfd p{.fd = s_, .events = POLLIN, .revents = 0};
    // A timeout gives 0 and an error gives -1; both come back as an empty vector, as does an empty
    // datagram below.
    if (poll(&p, 1, wait_ms) <= 0) return {};
    // Larger than the 212 bytes of a full record, so that a datagram somewhat too long would show
    // up in the size check instead of being cut to fit.
    uint8_t b[512];
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ssize_t got = recvfrom(s_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&a), &n);
    if (got <= 0) return {};
    if (from) *from = a.sin_addr.s_addr;
    return std::vector<uint8_t>(b, b + got);
  }

 private:
  int s_ = -1;
  bool bound_ = false;
};

TEST(Discovery, ABroadcastGoesToTheLoopbackNetAndLandsInTheOwnSlot) {
  tvk::test::test_root root{false};
  const uint16_t port = tvk::test::random_port();
  discovery_fixture f(root, {"127.61.2.7"}, port);
  // Has to be bound before the first step, because a datagram sent while nobody listens on the
  // port is lost.
  listener heard(port);
  ASSERT_TRUE(heard.bound());
  EXPECT_EQ(discovery_broadcast_address(ip("127.61.2.7")), ip("127.255.255.255"));
  // The fixture's destructor closes this socket, so the test must not.
  f.ws->ws_udp_monitor_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // stands for the monitor's
  f.step(0, DISCOVERY_FULL, T0);
  uint32_t from = 0;
  std::vector<uint8_t> got = heard.next(&from);
  ASSERT_EQ(got.size(), 212u);
  EXPECT_EQ(from, ip("127.61.2.7"));
  EXPECT_EQ(got[0], DISCOVERY_FULL);
  EXPECT_EQ(got[3], ROLE_SERVER);
  EXPECT_EQ(word(got.data(), DG_START_TIME), 1700000100u);
  EXPECT_EQ(word(got.data(), DG_INTERVAL), 900u);
  EXPECT_EQ(dg_text(got.data(), DG_DEVICE_ID), "SELF-ID");
  EXPECT_EQ(dg_text(got.data(), DG_DEVICE_NAME), "testhost");
  // Only the first 212 bytes are compared; after them the slot has fields that are not sent, such
  // as the receive time, the limit and the state.
  EXPECT_EQ(std::memcmp(f.slot(0, 7), got.data(), 212), 0) << "the own slot holds the datagram";
  // An interval of 900 s is 15 steps of a minute, and the step that broadcasts already takes one
  // off: 15 - 1 = 14.
  EXPECT_EQ(f.countdown, 14u) << "set to the interval, then lowered";

  // Not again until the countdown has run out.
  f.step(0, DISCOVERY_PRESENCE, T0 + 60);
  // The wait is short because a passing test sits through all of it.
  EXPECT_TRUE(heard.next(nullptr, 200).empty());
  // Now master of its own subnet: the next broadcast says so.
  EXPECT_EQ(f.ws->ws_adapters[0].ad_master, 7u | 0x20000000);
  // Stands in for the remaining steps of the interval, so the next step broadcasts at once.
  f.countdown = 0;
  f.step(0, DISCOVERY_PRESENCE, T0 + 120);
  got = heard.next();
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[3], ROLE_SERVER | ROLE_MASTER);
}

TEST(Discovery, AnotherServersFullRecordIsAnsweredWithAFullRecord) {
  tvk::test::test_root root{false};
  const uint16_t port = tvk::test::random_port();
  discovery_fixture f(root, {"127.62.2.7"}, port);
  listener heard(port);
  ASSERT_TRUE(heard.bound());
  f.ws->ws_udp_monitor_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(f.receive("127.62.2.40", datagram_bytes(DISCOVERY_FULL), T0));
  // Set by hand so that the change to 7 below is visibly the work of the step.
  f.tick = 60;
  // A presence is asked for, yet 212 bytes come back: the pending answer turns it into a full
  // record and adds ROLE_ANSWER to the flags.
  f.step(0, DISCOVERY_PRESENCE, T0);
  std::vector<uint8_t> got = heard.next();
  ASSERT_EQ(got.size(), 212u);
  EXPECT_EQ(got[3] & ROLE_ANSWER, ROLE_ANSWER);
  EXPECT_EQ(f.tick, 7u) << "answers at a second of its own";
  const uint8_t* map = f.ws->ws_adapters[0].ad_answer_map;
  // The map has one bit for each slot, the lowest slot in the lowest bit. Slot 7 is bit 7 of byte
  // 0, so clearing it turns 0xFF into 0x7F, and the bits of the other slots stay set.
  EXPECT_EQ(map[0], 0x7F) << "the own bit cleared";
  EXPECT_EQ(map[1], 0xFF);
}

TEST(Discovery, OfTwoAdaptersOnOneSubnetOnlyTheFirstRecordsTheOwnDatagrams) {
  tvk::test::test_root root{false};
  const uint16_t port = tvk::test::random_port();
  discovery_fixture f(root, {"127.63.2.7", "127.63.2.8"}, port);
  listener heard(port);
  f.ws->ws_udp_monitor_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  f.step(0, DISCOVERY_FULL, T0);
  // The fixture's countdown serves both adapters. The first step left it at the interval, which
  // would keep the second adapter silent.
  f.countdown = 0;
  f.step(1, DISCOVERY_FULL, T0);
  EXPECT_EQ(heard.next().size(), 212u);
  EXPECT_EQ(heard.next().size(), 212u);
  EXPECT_NE(dg_type(f.slot(0, 7)), 0u);
  // The second adapter did send, as the two datagrams heard above show, but its own table stays
  // empty.
  EXPECT_EQ(dg_type(f.slot(1, 8)), 0u);
}

TEST(Discovery, ANamedManagementServerIsRegisteredOnlyInTheAdaptersGroup) {
  struct grouping {
    uint32_t adapter_group, sender_group, flags;
    bool registered;
  };
  // An adapter in group 3 turns down a sender in group 5 and takes one in group 3. An adapter in
  // group 0 takes any sender's group, here 5. In the last case the groups agree, but the sender
  // lacks the server role, so nothing is registered.
  const grouping cases[] = {{3, 5, ROLE_SERVER, false}, {3, 3, ROLE_SERVER, true}, {0, 5, ROLE_SERVER, true},
                            {0, 0, 0, false}};
  for (const grouping& c : cases) {
    tvk::test::test_root root{false};
    discovery_fixture f(root, {"10.1.2.7"});
    // Has to be set before the datagram arrives, since receive is what compares the groups.
    f.ws->ws_adapters[0].ad_group = c.adapter_group;
    ASSERT_TRUE(f.receive("10.1.2.40",
                          datagram_bytes(DISCOVERY_FULL, c.flags, c.sender_group, "DEV", "mgr", ip("10.1.2.99"), 280),
                          T0));
    const KRNOManagementServer* m = adapter_managers(f.ws->ws_adapters[0]);
    ASSERT_EQ(m != nullptr, c.registered) << c.adapter_group << " " << c.sender_group;
    if (m == nullptr) continue;
    EXPECT_STREQ(m->host_name, "mgr");
    EXPECT_EQ(m->address, ip("10.1.2.99"));
    EXPECT_EQ(m->port, 280);
    EXPECT_STREQ(m->path, "/ActiveDiscovery");
    // A new entry has no semicolon before its word; the texts written by later changes do, as the
    // next test expects.
    EXPECT_STREQ(m->state, "server=pending");
    EXPECT_EQ(m->flags & MANAGER_ACTIVE, MANAGER_ACTIVE);
  }
}

TEST(Discovery, TheStateTextOfAManagementServerMovesBetweenItsWords) {
  tvk::test::test_root root{false};
  discovery_fixture f(root, {"10.1.2.7"});
  KRNOWorkingSet* ws = f.ws;
  const uint32_t a = ip("10.0.0.5");
  // Returns 1 for a new entry and 0 when the entry is known already. A wrong adapter index also
  // gives 0, so the number alone does not tell those two apart.
  EXPECT_EQ(TvkKrnoAddManagementServer(ws, 0, "mgr", a, 280, 0), 1);
  EXPECT_EQ(TvkKrnoAddManagementServer(ws, 0, "other-name", a, 280, 0), 0) << "the same by address";
  KRNOManagementServer* m = adapter_managers(ws->ws_adapters[0]);
  ASSERT_NE(m, nullptr);
  // Still a single entry, so the second name did not make one of its own.
  EXPECT_EQ(m->next, nullptr);
  char event[32];
  struct change {
    const char* action;
    int result;
    const char* state;
    const char* event;
  };
  // A result of -1 marks an action whose call gives no result here. The order matters, as each
  // step starts from the state the last one left: an approved server refuses to be unregistered
  // until it is pending again, a plain add leaves an unregistered one as it is, and the same add
  // brings a disabled one back to pending.
  const change steps[] = {
      {"approve", -1, ";server=approved", "approved"},  {"unregister", 0, ";server=approved", "approved"},
      {"pending", -1, ";server=pending", "pending"},    {"unregister", 1, ";server=unregistered", "unregistered"},
      {"add", 0, ";server=unregistered", "unregistered"}, {"refresh", 0, ";server=pending", "pending"},
      {"disable", -1, ";server=disabled", "disabled"},  {"add", 0, ";server=pending", "pending"},
  };
  for (const change& c : steps) {
    int result = -1;
    std::string action = c.action;
    if (action == "approve") ModifyManagementServer(ws, 0, a, 280, "approved");
    if (action == "pending") ModifyManagementServer(ws, 0, a, 280, "pending");
    if (action == "disable") ModifyManagementServer(ws, 0, a, 280, "disabled");
    if (action == "unregister") result = TvkKrnoUnRegisterManagementServer(ws, 0, "mgr", a, 280);
    if (action == "add") result = TvkKrnoAddManagementServer(ws, 0, "mgr", a, 280, 0);
    // With address 0 the entry can be found only by its name. The last argument is 1 here and 0 in
    // the plain add, and it is what revives the unregistered entry.
    if (action == "refresh") result = TvkKrnoAddManagementServer(ws, 0, "mgr", 0, 280, 1);
    EXPECT_EQ(result, c.result) << c.action;
    EXPECT_STREQ(m->state, c.state) << c.action;
    EXPECT_STREQ(GetServerEvent(m->state, event, sizeof event), c.event) << c.action;
  }
  EXPECT_EQ(m->address, a) << "a refresh without address keeps it";
  // The word has eight letters and needs a ninth byte for its end, so a buffer of 8 yields an
  // empty text and not a shortened word.
  EXPECT_STREQ(GetServerEvent("server=approved", event, 8), "") << "does not fit";
  EXPECT_STREQ(GetServerEvent("nothing", event, sizeof event), "");
  EXPECT_EQ(TvkKrnoAddManagementServer(ws, 5, "mgr", a, 280, 0), 0) << "no such adapter";
  EXPECT_EQ(VerifyManagementServer(ws, "mgr", a, 280), 1);
  EXPECT_EQ(VerifyManagementServer(ws, "", a, 280), 0);
}

TEST(Discovery, AnAdapterKeepsAFewManagementServersAndDropsTheStalest) {
  tvk::test::test_root root{false};
  discovery_fixture f(root, {"10.1.2.7"});
  for (uint32_t i = 0; i < MANAGERS_PER_ADAPTER + 4; ++i) {
    // Name and address both change with i. With one shared address the later calls would find the
    // first entry again and the list would not grow.
    TvkKrnoAddManagementServer(f.ws, 0, ("m" + std::to_string(i)).c_str(), htonl(0x0A000000 + i), 280, 0);
    uint32_t n = 0;
    for (KRNOManagementServer* m = adapter_managers(f.ws->ws_adapters[0]); m; m = m->next) {
      // The adds run too quickly for a clock of seconds to order them. Setting 1000 + i makes m0
      // the stalest, then m1, whatever the real time is.
      if (std::string(m->host_name) == "m" + std::to_string(i)) m->time = 1000 + i;  // a clock of the test's
      ++n;
    }
    // Checked after every add, so the list may not pass its limit even for a moment between two
    // calls.
    EXPECT_LE(n, MANAGERS_PER_ADAPTER);
  }
  bool first_kept = false, last_kept = false;
  for (KRNOManagementServer* m = adapter_managers(f.ws->ws_adapters[0]); m; m = m->next) {
    first_kept = first_kept || std::string(m->host_name) == "m0";
    // Names run from m0 to m19 when the limit is 16, as 16 + 4 entries are added. A smaller limit
    // would never add m19, and this name would have to change with it.
    last_kept = last_kept || std::string(m->host_name) == "m19";
  }
  EXPECT_FALSE(first_kept);
  EXPECT_TRUE(last_kept);
}

TEST(Discovery, TheTimeTextsShowGmtAndDashesForNoTime) {
  char b[32];
  EXPECT_STREQ(DiscoveryTime(0, b, sizeof b), "--:--");
  EXPECT_STREQ(UpdateDateTime(0, b, sizeof b), "--/--/---- --:--");
  // The seconds are dropped, not rounded: this time is 20 seconds past 22:13.
  EXPECT_STREQ(DiscoveryTime(1700000000, b, sizeof b), "22:13");
  EXPECT_STREQ(UpdateDateTime(1700000000, b, sizeof b), "11/14/2023 22:13");
  // The full text takes 16 characters and its end, so 5 bytes give an empty text rather than a cut
  // one.
  EXPECT_STREQ(UpdateDateTime(1700000000, b, 5), "");
}

TEST(Discovery, TheFormNamesEverySlotWithItsTextsUrlEncoded) {
  tvk::test::test_root root{false};
  discovery_fixture f(root, {"10.1.2.7"});
  ASSERT_TRUE(f.receive("10.1.2.7", datagram_bytes(DISCOVERY_PRESENCE, ROLE_SERVER | ROLE_MASTER), T0));
  ASSERT_TRUE(f.receive("10.1.2.40", datagram_bytes(DISCOVERY_FULL, ROLE_SERVER, 0, "a&b=c d"), T0));
  char form[DISCOVERY_FORM_SIZE];
  size_t n = discovery_form(f.ws, 0, 900, form, sizeof form);
  // Records follow in slot order, 7 before 40, and each begins with field 0. Field 1 is the start
  // time 1700000000 in hexadecimal, and 15 is the 900 seconds in minutes. The & and = inside a
  // text are encoded, so the bare ones remain separators.
  EXPECT_EQ(std::string(form, n),
            "0=&1=6553F100&2=1&3=10.1.2.7&4=1&6=15"
            "&0=a%26b%3Dc%20d&1=6553F100&2=1&3=10.1.2.40&5=name-a%26b%3Dc%20d\r\n");
  // Many long texts never run past the buffer.
  for (uint32_t i = 1; i < 255; ++i)
    f.receive("10.1.2." + std::to_string(i), datagram_bytes(DISCOVERY_FULL, ROLE_SERVER, 0, std::string(63, '&')), T0);
  // Each & of an id grows to three characters, so one id of 63 takes 189 and the ids of 254 slots
  // alone take 48006.
  n = discovery_form(f.ws, 0, 900, form, sizeof form);
  EXPECT_LT(n, sizeof form);
  // The line end has to be there even when the slots do not all fit, so room for it must be kept
  // back.
  EXPECT_EQ(std::string(form + n - 2, 2), "\r\n");
}

TEST(DiscoveryFile, ARecordPerOutsideSenderWrittenWholeAndReadChecked) {
  tvk::test::test_root root{false};
  discovery_fixture f(root, {"10.1.2.7"});
  f.set_option(OPTION_FULL_DISCOVERY, true);
  ASSERT_TRUE(f.receive("192.168.5.9", datagram_bytes(DISCOVERY_FULL), T0));
  ASSERT_TRUE(f.receive("192.168.5.10", datagram_bytes(DISCOVERY_PRESENCE), T0 + 1));
  // The same sender as the first datagram, so its record is updated in place and the file still
  // has two.
  ASSERT_TRUE(f.receive("192.168.5.9", datagram_bytes(DISCOVERY_PRESENCE, ROLE_SERVER | ROLE_MASTER), T0 + 2));
  const std::string file = root / "/var/spool/torvek/wbem/discover.dat";
  std::string bytes = tvk::test::read_file(file);
  // A record is 226 bytes: 4 for the sender's address and 222 for the slot. Offsets into the slot
  // are therefore 4 higher here, so the flags at byte 3 are read at 7 and the receive time at 212
  // is read at 216.
  ASSERT_EQ(bytes.size(), 2 * 226u);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(dg_address(b, 0), ip("192.168.5.9"));
  EXPECT_EQ(b[4], DISCOVERY_PRESENCE);
  EXPECT_EQ(b[7], ROLE_SERVER | ROLE_MASTER);
  EXPECT_EQ(dg_text(b, 4 + DG_DEVICE_ID), "DEV") << "the full record's rest kept";
  EXPECT_EQ(word(b, 216), T0 + 2);
  EXPECT_EQ(b[224], 5);
  EXPECT_EQ(b[225], SLOT_ONLINE);
  EXPECT_EQ(dg_address(b, 226), ip("192.168.5.10"));
  // Nothing may be left under the .new name once receive has returned.
  EXPECT_FALSE(tvk::test::read_file(file + ".new").size());

  // A damaged record and a torn tail are passed over when read.
  std::string damaged = bytes + std::string(226, '\x07') + std::string(100, '\x01');
  tvk::test::write_file(file, damaged);
  std::vector<discovery_file_record> records = discovery_file_read(f.ws);
  ASSERT_EQ(records.size(), 2u);
  // Writing the parsed records out again must give the original bytes, which shows that the two
  // good records came through whole.
  EXPECT_EQ(discovery_file_bytes(records), std::vector<uint8_t>(b, b + bytes.size()));
  ASSERT_TRUE(f.receive("192.168.5.11", datagram_bytes(DISCOVERY_PRESENCE), T0 + 3));
  // Two good records and the new sender make three; the 326 bytes of damage are gone because the
  // file is written from the parsed records.
  EXPECT_EQ(tvk::test::read_file(file).size(), 3 * 226u) << "written again without the damage";

  f.set_option(OPTION_FULL_DISCOVERY, false);
  EXPECT_FALSE(f.receive("192.168.5.12", datagram_bytes(DISCOVERY_PRESENCE), T0 + 4));
  EXPECT_EQ(discovery_file_read(f.ws).size(), 3u);
}

TEST(DiscoveryFile, TheFileKeepsABoundedNumberOfSenders) {
  std::vector<discovery_file_record> records(DISCOVERY_FILE_RECORDS + 10);
  for (size_t i = 0; i < records.size(); ++i) {
    // Counting from 1 gives every record a different sender and keeps address 0 out.
    records[i].address = static_cast<uint32_t>(i + 1);
    records[i].slot.fill(0);
    records[i].slot[0] = DISCOVERY_PRESENCE;
    // An interval of zero makes a record invalid, so without this the parse could drop records for
    // that reason and not because of the bound.
    records[i].slot[DG_INTERVAL] = 60;
  }
  std::vector<uint8_t> bytes = discovery_file_bytes(records);
  // Ten records more than the bound go in. The check holds whether writing or parsing drops them.
  EXPECT_EQ(discovery_file_parse(bytes.data(), bytes.size()).size(), DISCOVERY_FILE_RECORDS);
}

}  // namespace
