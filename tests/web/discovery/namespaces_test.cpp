// Three host programs in network namespaces of their own on a bridge the test makes: they
// hear each other's broadcasts, elect the lowest as master, and the master posts the table to
// a stand-in management server in a fourth namespace, which announced itself with a full
// record. Needs root (network namespaces); skipped without. Nothing leaves the test's bridge.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_root.h"
#include "tests/web/discovery/discovery_fixture.h"
#include "tests/web/host/host_process.h"

namespace {

using tvk::test::ip;
using tvk::test::run_program;

const char* const IP = "/usr/sbin/ip";

// A bridge in a namespace of its own and one namespace per member, each with a veth on it.
class test_network {
 public:
  test_network() {
    std::random_device seed;
    prefix_ = "tvkd" + std::to_string(getpid() % 100000) + "x" + std::to_string(seed() % 1000);
    subnet_ = "10." + std::to_string(100 + seed() % 100) + "." + std::to_string(seed() % 250) + ".";
    made_ = run_program({IP, "netns", "add", name("s")}) == 0 &&
            run_program({IP, "-n", name("s"), "link", "add", "br0", "type", "bridge"}) == 0 &&
            run_program({IP, "-n", name("s"), "link", "set", "br0", "up"}) == 0;
  }
  ~test_network() {
    for (const std::string& n : members_) run_program({IP, "netns", "del", n});
    run_program({IP, "netns", "del", name("s")});
  }
  bool made() const { return made_; }
  // A member namespace whose eth0 has the subnet's address with the last byte.
  std::string add(int last) {
    std::string n = name("h" + std::to_string(last));
    std::string veth = "v" + std::to_string(last);
    std::string address = subnet_ + std::to_string(last);
    bool ok = run_program({IP, "netns", "add", n}) == 0;
    if (ok) members_.push_back(n);
    ok = ok && run_program({IP, "-n", n, "link", "set", "lo", "up"}) == 0 &&
         run_program({IP, "-n", name("s"), "link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", n}) == 0 &&
         run_program({IP, "-n", name("s"), "link", "set", veth, "master", "br0", "up"}) == 0 &&
         run_program({IP, "-n", n, "addr", "add", address + "/24", "broadcast", "+", "dev", "eth0"}) == 0 &&
         run_program({IP, "-n", n, "link", "set", "eth0", "up"}) == 0;
    if (!ok) made_ = false;
    return n;
  }
  std::string address(int last) const { return subnet_ + std::to_string(last); }
  std::vector<std::string> exec(const std::string& member) const { return {IP, "netns", "exec", member}; }
  // A socket made inside the member's namespace.
  int socket_in(const std::string& member, int type) const {
    int made = -1;
    std::thread([&] {
      int fd = open(("/var/run/netns/" + member).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd != -1 && setns(fd, CLONE_NEWNET) == 0) made = socket(AF_INET, type | SOCK_CLOEXEC, 0);
      if (fd != -1) close(fd);
    }).join();
    return made;
  }

 private:
  std::string name(const std::string& part) const { return prefix_ + part; }
  std::string prefix_;
  std::string subnet_;
  std::vector<std::string> members_;
  bool made_ = false;
};

sockaddr_in address_of(const std::string& dotted, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = ip(dotted);
  return a;
}

std::string dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{.s_addr = address};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

TEST(DiscoveryNamespaces, ThreeServersElectOneMasterThatPostsToTheManagementServer) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  test_network net;
  if (!net.made()) GTEST_SKIP() << "no bridge can be made here";
  std::vector<std::string> members;
  for (int last : {1, 2, 3}) members.push_back(net.add(last));
  const std::string manager_space = net.add(99);
  ASSERT_TRUE(net.made());

  // The stand-in management server.
  const uint16_t manager_port = 8080;
  int listener = net.socket_in(manager_space, SOCK_STREAM);
  ASSERT_NE(listener, -1);
  sockaddr_in at = address_of(net.address(99), manager_port);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 8), 0);

  tvk::test::test_root root;
  const std::string base = tvk::test::TEST_BASE;
  tvk::test::write_file(root / (base + "/tvkkrnd.ini"),
                        "[KRNDConfiguration]\r\nActiveDiscovery=enabled\r\nDiscoveryMaster=enabled\r\nDiscoveryInterval=1\r\n");
  tvk::test::write_file(root / (base + "/disc.frm"), "<!.ObjectDiscoveryData>\n");
  std::vector<std::unique_ptr<tvk::test::host_process>> hosts;
  for (int i = 0; i < 3; ++i) {
    const std::string address = net.address(i + 1);
    hosts.push_back(std::make_unique<tvk::test::host_process>(
        root,
        std::vector<std::string>{"-a", address, "-H", address, "-n", "server" + std::to_string(i + 1), "-w",
                                 "/var/spool/torvek/wbem" + std::to_string(i + 1), "-e", base},
        net.exec(members[i])));
    ASSERT_TRUE(hosts.back()->running()) << tvk::test::read_file(root.path() + "/host.log");
    EXPECT_EQ(hosts.back()->url(), "http://" + address + ":2301/");
  }

  // The management server announces itself with a full record whose role may not be master;
  // the same socket then hears every server's announcements, one per step with the role the
  // server took in it.
  int hearer = net.socket_in(manager_space, SOCK_DGRAM);
  ASSERT_NE(hearer, -1);
  int on = 1;
  setsockopt(hearer, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in port = address_of("0.0.0.0", 2301);
  ASSERT_EQ(bind(hearer, reinterpret_cast<sockaddr*>(&port), sizeof port), 0);
  std::vector<uint8_t> record = tvk::test::datagram_bytes(DISCOVERY_FULL, ROLE_SERVER | ROLE_MASTER_DISABLED, 0,
                                                          "MANAGER", "manager", ip(net.address(99)), manager_port);
  sockaddr_in everyone = address_of(net.address(255), 2301);
  ASSERT_EQ(sendto(hearer, record.data(), record.size(), 0, reinterpret_cast<sockaddr*>(&everyone), sizeof everyone),
            static_cast<ssize_t>(record.size()));

  // Each server steps at its start and then once a minute: it elects from the neighbours it
  // has heard so far and announces the role it took. The later servers miss the first one's
  // start, so one of them may take the master's role for a step until the first one's next
  // announcement reaches it; nothing orders the servers' clocks. What holds: a server posts
  // only in a step in which it is master, and once every server has heard the others the
  // lowest is the only master. So the test waits for that, not for a time.
  struct claim {
    bool master = false;
    bool ever_master = false;
    int steps_after_first_master = 0;  // announcements heard after the first server's first as master
  };
  std::vector<claim> claims(3);
  auto server_of = [&](uint32_t from) {
    for (int i = 0; i < 3; ++i)
      if (from == ip(net.address(i + 1))) return i;
    return -1;
  };
  auto hear = [&] {
    uint8_t bytes[DISCOVERY_RECEIVE_SIZE];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n;
    while ((n = recvfrom(hearer, bytes, sizeof bytes, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length)) >= 0) {
      discovery_datagram d;
      int i = server_of(from.sin_addr.s_addr);
      length = sizeof from;
      if (i < 0 || !discovery_read(bytes, static_cast<size_t>(n), &d)) continue;
      claim& c = claims[static_cast<size_t>(i)];
      c.master = (d.flags & ROLE_MASTER) != 0;
      c.ever_master = c.ever_master || c.master;
      if (claims[0].ever_master) ++c.steps_after_first_master;
    }
  };
  // The first server is master and the others have stepped as plain servers since it
  // announced that.
  auto settled = [&] {
    return claims[0].master && !claims[1].master && !claims[2].master && claims[1].steps_after_first_master > 0 &&
           claims[2].steps_after_first_master > 0;
  };
  struct post {
    uint32_t from;
    std::string text;
    bool master;                 // what its sender announced last before it
    std::vector<bool> masters;   // which servers had announced themselves master before it
  };
  std::vector<post> posts;
  // Two steps a minute apart are enough for every server to hear every other; the rest is
  // room for a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  auto quiet_until = deadline;
  while (std::chrono::steady_clock::now() < quiet_until) {
    pollfd p[2] = {{.fd = hearer, .events = POLLIN, .revents = 0}, {.fd = listener, .events = POLLIN, .revents = 0}};
    if (poll(p, 2, 200) > 0) {
      hear();
      if (p[1].revents & POLLIN) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        int c = accept(listener, reinterpret_cast<sockaddr*>(&from), &length);
        if (c != -1) {
          std::string text = tvk::test::receive_for(c, std::chrono::milliseconds(500));
          tvk::test::send_all(c, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
          close(c);
          // The step announces before it posts; what was heard by now includes that step.
          hear();
          int i = server_of(from.sin_addr.s_addr);
          post made{from.sin_addr.s_addr, text, i >= 0 && claims[static_cast<size_t>(i)].master, {}};
          for (const claim& k : claims) made.masters.push_back(k.ever_master);
          posts.push_back(made);
        }
      }
    }
    const bool posted_as_master = std::any_of(posts.begin(), posts.end(), [&](const post& m) {
      return m.from == ip(net.address(1)) && m.master;
    });
    // Once settled, a few seconds more show whether another server posts as well.
    if (quiet_until == deadline && settled() && posted_as_master)
      quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  }
  close(hearer);
  close(listener);
  ASSERT_FALSE(posts.empty()) << "no post within 240 s";
  ASSERT_TRUE(settled()) << "the election did not settle within 240 s: master announced by 1, 2, 3: "
                         << claims[0].master << claims[1].master << claims[2].master;
  bool master_posted = false;
  for (const post& m : posts) {
    EXPECT_TRUE(m.master) << "only a master posts: " << dotted(m.from) << "\n" << m.text;
    if (m.from != ip(net.address(1))) continue;
    master_posted = true;
    EXPECT_EQ(m.text.rfind("POST /ActiveDiscovery HTTP/1.0\r\n", 0), 0u) << m.text;
    for (int last : {1, 2, 3, 99})
      EXPECT_NE(m.text.find("&3=" + net.address(last)), std::string::npos) << last << "\n" << m.text;
    EXPECT_NE(m.text.find("&3=" + net.address(1) + "&4=1"), std::string::npos) << "the master\n" << m.text;
    // Another server is shown as master only when it had announced itself so.
    for (int i : {1, 2}) {
      if (!m.masters[static_cast<size_t>(i)]) {
        EXPECT_EQ(m.text.find("&3=" + net.address(i + 1) + "&4=1"), std::string::npos) << m.text;
      }
    }
  }
  EXPECT_TRUE(master_posted) << "the first server never posted";

  // The table as a page of the second server shows every neighbour.
  std::vector<std::string> get = net.exec(members[1]);
  get.insert(get.end(), {"curl", "-s", "--http1.0", "--max-time", "10", "http://" + net.address(2) + ":2301/disc.htm"});
  std::string page = tvk::test::run_capture(get);
  EXPECT_NE(page.find("DiscoveryDataCount = 4;"), std::string::npos) << page;
  for (auto& h : hosts) EXPECT_EQ(h->stop(), 0);
}

}  // namespace
