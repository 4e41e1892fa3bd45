// Two servers of one host in one process, on a loopback address of the test's own: the
// owner of the well-known port learns the other's extensions from its extension file when
// it is told of a registration, finds them again after a restart, and refuses a damaged
// file; a second start under a running server's name is refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "tests/web/two_servers.h"
#include "web/config/configuration.h"
#include "web/extension/exfile.h"
#include "web/extension/registry.h"
#include "web/pool/pool.h"
#include "web/proxy/proxy.h"
#include "web/server/host.h"

namespace fs = std::filesystem;

namespace {

uint32_t beta_proc(EXTENSION_CONTROL_BLOCK*) { return HSE_STATUS_SUCCESS; }

class ServersTest : public ::testing::Test {
 protected:
  // No scheduler: the other server would take the well-known port over if it were free
  // for a pass before the owner starts.
  void SetUp() override {
    tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"),
                          "[KRNDConfiguration]\r\nScheduler=disabled\r\n");
  }
  void TearDown() override {
    for (KRNOWorkingSet* ws : {alpha_, beta_})
      if (ws) KRNOShutdownHTTPServer(ws);
  }
  KRNOWorkingSet* start(const char* name, uint16_t port, int* code = nullptr) {
    return tvk::test::start_server(address_, name, port, code);
  }
  void start_beta() {
    beta_ = tvk::test::start_server_on_random_port(address_, "beta", &beta_port_);
    ASSERT_NE(beta_, nullptr);
    KRNOIsapiExtension e{};
    e.Size = sizeof e;
    std::snprintf(e.Name, sizeof e.Name, "/beta");
    e.HttpExtensionProc = beta_proc;
    ASSERT_EQ(KRNORegisterIsapiExtension(beta_, &e), REGISTER_DONE);
  }
  std::string get(uint16_t port, const std::string& path) {
    std::string answer = tvk::test::exchange_with(address_, port, "GET " + path + " HTTP/1.0\r\n\r\n");
    return answer.substr(0, answer.find("\r\n"));
  }
  // The extension the owner's registry gives the URL.
  const KRNOIsapiReference* owner_map(const char* url) { return TvkKrnoMapUrlToExtension(alpha_, url); }
  std::string beta_file() { return root_ / cfg_extension_file(beta_, beta_->ws_extension_id); }

  tvk::test::test_root root_;
  std::string address_ = tvk::test::random_loopback();
  KRNOWorkingSet* alpha_ = nullptr;
  KRNOWorkingSet* beta_ = nullptr;
  uint16_t beta_port_ = 0;
};

TEST_F(ServersTest, TheOwnerOfTheWellKnownPortLearnsAnotherServersExtensionsAndFindsThemAgain) {
  start_beta();
  alpha_ = start("alpha", WELL_KNOWN_PORT);
  ASSERT_NE(alpha_, nullptr);
  EXPECT_STREQ(owner_map("/beta/page")->Name, "/");

  EXPECT_EQ(get(WELL_KNOWN_PORT, "/Proxy/Registration"), "HTTP/1.0 200 Ok");
  const KRNOIsapiReference* found = owner_map("/beta/page");
  ASSERT_STREQ(found->Name, "/beta");
  EXPECT_EQ(found->HostInetPort, std::to_string(beta_port_));
  EXPECT_EQ(found->HttpExtensionProc, TvkKrnoGenericProxyServer);  // forwarded, never run here
  std::string prefix = "/Proxy/" + address_ + "/" + std::to_string(beta_port_);
  for (char& c : prefix)
    if (c == '.') c = '_';
  EXPECT_STREQ(found->Redirect, prefix.c_str());
  EXPECT_EQ(owner_map((prefix + "/beta/page").c_str()), found);

  // Restarted, the owner keeps its identity and finds the extension again.
  uint32_t identity = alpha_->ws_extension_id;
  KRNOShutdownHTTPServer(alpha_);
  alpha_ = start("alpha", WELL_KNOWN_PORT);
  ASSERT_NE(alpha_, nullptr);
  EXPECT_EQ(alpha_->ws_extension_id, identity);
  EXPECT_STREQ(owner_map("/beta/page")->Name, "/");
  EXPECT_EQ(get(WELL_KNOWN_PORT, "/Proxy/Registration"), "HTTP/1.0 200 Ok");
  EXPECT_STREQ(owner_map("/beta/page")->Name, "/beta");
}

TEST_F(ServersTest, ADamagedExtensionFileIsRefusedAtTheDamage) {
  start_beta();
  alpha_ = start("alpha", WELL_KNOWN_PORT);
  ASSERT_NE(alpha_, nullptr);
  // The second image of beta's file is its "/beta": its message count made to run past
  // the end of the file.
  std::string data = tvk::test::read_file(beta_file());
  size_t offset = 0;
  KRNOIsapiReference image;
  ex_error error{};
  uint32_t root = 0;
  uint32_t group = POOL_NEW_GROUP;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  ASSERT_EQ(ex_read_reference(bytes, data.size(), &offset, &image, &root, &group, &error), EX_IMAGE);
  EXPECT_STREQ(image.Name, "/");
  size_t second = offset;
  ASSERT_EQ(ex_read_reference(bytes, data.size(), &offset, &image, &root, &group, &error), EX_IMAGE);
  EXPECT_STREQ(image.Name, "/beta");
  TvkKrnoFreePools(root, __FILE__, __LINE__);
  for (int i = 0; i < 4; ++i) {
    data[second + EX_DESCRIPTION + static_cast<size_t>(i)] = i == 0 ? 1 : 0;
    data[second + EX_DESCRIPTION_COUNT + static_cast<size_t>(i)] = static_cast<char>(0xFF);
  }
  ASSERT_TRUE(tvk::test::write_file(beta_file(), data));

  EXPECT_EQ(get(WELL_KNOWN_PORT, "/Proxy/Registration"), "HTTP/1.0 200 Ok");
  EXPECT_STREQ(owner_map("/beta/page")->Name, "/");
  EXPECT_TRUE(fs::exists(beta_file()));
}

TEST_F(ServersTest, ANameAlreadyRunningOnItsRecordedPortIsNotStartedTwice) {
  start_beta();
  int code = 0;
  KRNOWorkingSet* again = start("beta", 0, &code);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(code, STARTUP_ALREADY_ACTIVE);
}

// The check asks the running server with its name form-encoded.
TEST_F(ServersTest, ANameWithBlanksAndSeparatorsIsRecognisedRunning) {
  const char* name = "web server&co=1";
  for (int attempt = 0; attempt < 5 && alpha_ == nullptr; ++attempt) alpha_ = start(name, tvk::test::random_port());
  ASSERT_NE(alpha_, nullptr);
  int code = 0;
  KRNOWorkingSet* again = start(name, 0, &code);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(code, STARTUP_ALREADY_ACTIVE);
}

}  // namespace
