// Discovery in the host program: with ActiveDiscovery on, a server on the well-known port
// announces itself at once, and the three tags show its table, its (empty) management
// servers and its connections in a page. The server's adapter is the loopback address
// 127.0.0.1 (the address word 16777343), whatever address it listens on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_root.h"
#include "tests/web/host/host_process.h"
#include "tests/web/server_fixture.h"

namespace {

std::string get(const std::string& url) {
  return tvk::test::run_capture({"curl", "-s", "--http1.0", "--max-time", "10", url});
}

TEST(DiscoveryPage, TheTagsShowTheServersOwnAnnouncement) {
  tvk::test::test_root root;
  const std::string address = tvk::test::random_loopback();
  const std::string base = tvk::test::TEST_BASE;
  tvk::test::write_file(root / (base + "/tvkkrnd.ini"), "[KRNDConfiguration]\r\nActiveDiscovery=enabled\r\n");
  tvk::test::write_file(root / (base + "/disc.frm"),
                        "<!.ObjectDiscoveryData>\n<!.ObjectManagementServers>\n<!.ObjectConnectionData>\n");
  tvk::test::host_process host(root, {"-a", address, "-p", "2301", "-H", "testhost", "-w", tvk::test::TEST_WBEM,
                                      "-e", base});
  if (!host.running()) GTEST_SKIP() << "port 2301 of " << address << " is taken";
  const std::string url = "http://" + address + ":2301/disc.htm";
  std::string page;
  for (int i = 0; i < 100; ++i) {
    page = get(url);
    if (page.find("DiscoveryDataCount = 1;") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(page.find("DiscoveryDataCount = 1;"), std::string::npos) << page;
  EXPECT_NE(page.find("function ObjectDiscoveryData(\r\nAddress,\r\nType,\r\nName,\r\nId,\r\nInterval,"), std::string::npos);
  // The own slot: a full record of a server whose master role is off (the default), the
  // system name as DevName and DevID, 15 minutes, the limit, online, role 2, reachable.
  EXPECT_NE(page.find("DiscoveryData[0] = new ObjectDiscoveryData(16777343,\r\n" + std::to_string(0x40000002) +
                      ",\r\n\"testhost\",\r\n\"testhost\",\r\n900,\r\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(",\r\n5,\r\n1,\r\n2,\r\n2);\r\nDiscoveryDataCount = 1;"), std::string::npos) << page;
  EXPECT_NE(page.find("ManagementServers[0] = new ObjectManagementServers(0,\r\n16777343,\r\n0,\r\n\"\",\r\n0,\r\n0,"
                      "\r\n\"\",\r\n\"--/--/---- --:--\",\r\n0,\r\n\"\",\r\n2);"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("ManagementServersCount = 1;"), std::string::npos) << page;
  EXPECT_NE(page.find("\"/disc.htm\");\r\n"), std::string::npos) << "the connection's URL\n" << page;
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
