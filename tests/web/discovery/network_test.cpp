// Two servers of one subnet over UDP on loopback: they hear each other's broadcasts, take
// the management server one of them names, elect the lower as master, and the master posts
// the table to a stand-in management server.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/discovery/discovery_fixture.h"
#include "web/discovery/servers.h"

namespace {

using tvk::test::discovery_fixture;
using tvk::test::ip;

// Answers every request with 200 and keeps what it was sent.
class management_standin {
 public:
  // The socket is bound and listening before the thread starts, so a connection made right after
  // construction waits in the backlog. A constructor cannot use ASSERT_*, so the result of bind
  // and listen is kept for the test to check through listening().
  management_standin(const std::string& address, uint16_t port) {
    s_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ip(address);
    listening_ = bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s_, 4) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the loop, the join waits until serve() has left its last poll
  // or request, and only then is the socket closed, so the thread never polls a closed descriptor.
  ~management_standin() {
    stop_ = true;
    thread_.join();
    close(s_);
  }
  bool listening() const { return listening_; }
  std::vector<std::string> requests() {
    std::lock_guard hold(lock_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{.fd = s_, .events = POLLIN, .revents = 0};
      // The 50 ms timeout lets the loop look at stop_ again when no one connects; without it the
      // join in the destructor could wait forever.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(s_, nullptr, nullptr);
      if (c == -1) continue;
      std::string text = tvk::test::receive_for(c, std::chrono::milliseconds(500));
      tvk::test::send_all(c, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
      close(c);
      // The lock is taken after the network work, so requests() never waits for a slow client.
      std::lock_guard hold(lock_);
      requests_.push_back(text);
    }
  }
  int s_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

template <typename F>
bool wait_for(F condition) {
  for (int i = 0; i < 300; ++i) {
    if (condition()) return true;
    OSSleep(10);
  }
  // One last check after the 300th sleep, so a condition that came true during that sleep still
  // counts.
  return condition();
}

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

TEST(DiscoveryNetwork, TwoServersSeeEachOtherElectOneMasterAndPostToTheManagementServer) {
  tvk::test::test_root root{false};
  const uint16_t port = tvk::test::random_port();
  const uint16_t manager_port = static_cast<uint16_t>(port + 1);
  // The port also picks the third octet, between 20 and 219: port 50123 gives 50123 % 200 + 20 =
  // 143, hence "127.65.143.". Runs on different ports thus mostly use different subnets.
  const std::string subnet = "127.65." + std::to_string(port % 200 + 20) + ".";
  management_standin manager(subnet + "99", manager_port);
  ASSERT_TRUE(manager.listening());
  discovery_fixture a(root, {subnet + "7"}, port);
  discovery_fixture b(root, {subnet + "9"}, port);
  // B needs an id of its own so that the tables and the post can tell it from A, which keeps
  // "SELF-ID".
  std::snprintf(b.ws->ws_device_id, sizeof b.ws->ws_device_id, "B-ID");
  // Only B is told of the manager. A can know it later only from what B broadcasts.
  ASSERT_EQ(TvkKrnoAddManagementServer(b.ws, 0, "manager", ip(subnet + "99"), manager_port, 0), 1);
  for (discovery_fixture* f : {&a, &b}) {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    f->ws->ws_monitor_thread =
        OSStartThread("KRNOActiveDiscoveryMonitor", KRNOActiveDiscoveryMonitor, KRNO_STACK_SIZE, f->ws);
  }
  // Both sockets must be open before the first broadcast, because UDP does not repeat a datagram
  // that found no receiver.
  ASSERT_TRUE(wait_for([&] { return a.ws->ws_udp_monitor_socket != -1 && b.ws->ws_udp_monitor_socket != -1; }));

  a.step(0, DISCOVERY_FULL, now());
  b.step(0, DISCOVERY_FULL, now());
  // Slots are looked up by the last octet: A waits for 9, which is B, and B waits for 7, which is
  // A.
  ASSERT_TRUE(wait_for([&] { return dg_type(a.slot(0, 9)) != 0 && dg_type(b.slot(0, 7)) != 0; }));
  EXPECT_EQ(dg_text(a.slot(0, 9), DG_DEVICE_ID), "B-ID");
  EXPECT_EQ(dg_text(b.slot(0, 7), DG_DEVICE_ID), "SELF-ID");
  const KRNOManagementServer* named = adapter_managers(a.ws->ws_adapters[0]);
  ASSERT_NE(named, nullptr) << "B's full record named its management server";
  EXPECT_STREQ(named->host_name, "manager");
  EXPECT_EQ(named->port, manager_port);

  a.countdown = b.countdown = 0;
  a.step(0, DISCOVERY_PRESENCE, now());  // waits for its notifier
  // The low part is the winner's last octet: 7 beats 9. B's own step below leaves its field at 0.
  EXPECT_EQ(a.ws->ws_adapters[0].ad_master, 7u | 0x20000000);
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    EXPECT_EQ(named->status, 200);
    EXPECT_NE(named->time, 0u);
  }
  b.step(0, DISCOVERY_PRESENCE, now());
  EXPECT_EQ(b.ws->ws_adapters[0].ad_master, 0u);

  // Read after B's step too, so a count of one also shows that B posted nothing.
  std::vector<std::string> posts = manager.requests();
  ASSERT_EQ(posts.size(), 1u) << "only the master posts";
  const std::string& post = posts[0];
  EXPECT_EQ(post.rfind("POST /ActiveDiscovery HTTP/1.0\r\n", 0), 0u) << post;
  EXPECT_NE(post.find("application/x-www-form-urlencoded"), std::string::npos) << post;
  EXPECT_NE(post.find("0=SELF-ID&"), std::string::npos) << post;
  // A's entry has "4=1" between its address and its host name; B's, checked below, goes straight
  // from field 3 to field 5.
  EXPECT_NE(post.find("&3=" + subnet + "7&4=1&5=testhost&6=15"), std::string::npos) << post;
  EXPECT_NE(post.find("&0=B-ID&"), std::string::npos) << post;
  EXPECT_NE(post.find("&3=" + subnet + "9&5=testhost"), std::string::npos) << post;
}

TEST(DiscoveryNetwork, APendingServerThatDoesNotAnswerIsDisabled) {
  tvk::test::test_root root{false};
  discovery_fixture a(root, {"127.66.1.7"}, tvk::test::random_port());
  a.set_option(OPTION_AUTO_DISABLE_SERVER, true);
  // The server is fed a presence datagram from its own address, which is enough for it to elect
  // itself without a second server.
  a.receive("127.66.1.7", tvk::test::datagram_bytes(DISCOVERY_PRESENCE), now());
  a.step(0, DISCOVERY_PRESENCE, now());
  ASSERT_EQ(a.ws->ws_adapters[0].ad_master, 7u | 0x20000000);
  // Nothing listens there.
  TvkKrnoAddManagementServer(a.ws, 0, "gone", ip("127.66.1.98"), 9, 0);
  a.counter = 0;  // notifications are due
  a.step(0, DISCOVERY_PRESENCE, now());
  const KRNOManagementServer* m = adapter_managers(a.ws->ws_adapters[0]);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->state, ";server=disabled");
  EXPECT_EQ(m->status, 0);
  // A new announcement makes it pending again.
  TvkKrnoAddManagementServer(a.ws, 0, "gone", ip("127.66.1.98"), 9, 0);
  // The pointer from before is read again: the second call changed the existing entry rather than
  // replacing it.
  EXPECT_STREQ(m->state, ";server=pending");
}

}  // namespace
