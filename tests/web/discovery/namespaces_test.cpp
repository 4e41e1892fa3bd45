// Three host programs in network namespaces of their own on a bridge the test makes: they
// hear each other's broadcasts, elect the lowest as master, and the master posts the table to
// a stand-in management server in a fourth namespace, which announced itself with a full
// record. Needs root (network namespaces); skipped without. Nothing leaves the test's bridge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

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

  // The management server announces itself with a full record whose role may not be master.
  int announcer = net.socket_in(manager_space, SOCK_DGRAM);
  ASSERT_NE(announcer, -1);
  int on = 1;
  setsockopt(announcer, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  std::vector<uint8_t> record = tvk::test::datagram_bytes(DISCOVERY_FULL, ROLE_SERVER | ROLE_MASTER_DISABLED, 0,
                                                          "MANAGER", "manager", ip(net.address(99)), manager_port);
  sockaddr_in everyone = address_of(net.address(255), 2301);
  ASSERT_EQ(sendto(announcer, record.data(), record.size(), 0, reinterpret_cast<sockaddr*>(&everyone), sizeof everyone),
            static_cast<ssize_t>(record.size()));
  close(announcer);

  // Each server announces itself at its start and, with an interval of one minute, again at
  // its second step a minute later, which elects; the master posts then. The first server
  // hears the later ones' first announcements, they hear its second before their own second
  // step.
  std::vector<std::pair<uint32_t, std::string>> posts;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  auto quiet_until = deadline;
  while (std::chrono::steady_clock::now() < quiet_until) {
    pollfd p{.fd = listener, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 200) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    int c = accept(listener, reinterpret_cast<sockaddr*>(&from), &length);
    if (c == -1) continue;
    std::string text = tvk::test::receive_for(c, std::chrono::milliseconds(500));
    tvk::test::send_all(c, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    close(c);
    posts.emplace_back(from.sin_addr.s_addr, text);
    // After the first post, a few seconds more show whether another server posts as well.
    if (posts.size() == 1) quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  }
  close(listener);
  ASSERT_FALSE(posts.empty()) << "no post within 100 s";
  for (const auto& [from, text] : posts) {
    EXPECT_EQ(from, ip(net.address(1))) << "only the master posts";
    EXPECT_EQ(text.rfind("POST /ActiveDiscovery HTTP/1.0\r\n", 0), 0u) << text;
    for (int last : {1, 2, 3, 99})
      EXPECT_NE(text.find("&3=" + net.address(last)), std::string::npos) << last << "\n" << text;
    EXPECT_NE(text.find("&3=" + net.address(1) + "&4=1"), std::string::npos) << "the master\n" << text;
    EXPECT_EQ(text.find("&3=" + net.address(2) + "&4=1"), std::string::npos) << text;
  }

  // The table as a page of the second server shows every neighbour.
  std::vector<std::string> get = net.exec(members[1]);
  get.insert(get.end(), {"curl", "-s", "--http1.0", "--max-time", "10", "http://" + net.address(2) + ":2301/disc.htm"});
  std::string page = tvk::test::run_capture(get);
  EXPECT_NE(page.find("DiscoveryDataCount = 4;"), std::string::npos) << page;
  for (auto& h : hosts) EXPECT_EQ(h->stop(), 0);
}

}  // namespace
