// The shared configuration file: its layout on a first start, the records of several
// processes, records dropped with their extension file, the removal of a process, the next
// user number, and damaged files whose records must not be trusted.
#include "web/config/configuration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/extension/registry.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"

namespace fs = std::filesystem;

namespace {

// Reads a little-endian word from the highest byte down. The cast to uint8_t keeps bytes of 0x80
// and above from being sign-extended into the bits already read. The caller must make sure that
// four bytes exist at that offset.
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

// The inverse of le32, lowest byte first: 144 becomes 0x90 followed by three zero bytes.
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string text_at(const std::string& s, size_t at) { return std::string(s.c_str() + at); }

uint32_t handler(EXTENSION_CONTROL_BLOCK*) { return 1; }

// Two working sets on one root stand for two processes that share a configuration file. root_ is
// declared first because both fixtures are built from it.
class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare(first_.ws, "first", 0x10001, 49400);
    prepare(second_.ws, "second", 0x20002, 49401);
  }
  void prepare(KRNOWorkingSet* ws, const char* name, uint32_t id, uint16_t port) {
    std::snprintf(ws->ws_startup->sr_server_name, sizeof ws->ws_startup->sr_server_name, "%s", name);
    std::snprintf(ws->ws_startup->sr_host_version, sizeof ws->ws_startup->sr_host_version, "1.0");
    ws->ws_startup->sr_host_type = 7;
    std::snprintf(ws->ws_host_name, sizeof ws->ws_host_name, "testhost");
    std::snprintf(ws->ws_device_id, sizeof ws->ws_device_id, "display");
    ws->ws_extension_id = id;
    ws->ws_daemon_id = 0xDAE;
    ws->ws_users_id = 5;
    ws_set_port_word(ws, port);
    // An update drops records whose extension file is missing, so each process needs one, even if
    // empty. Both share the root, so going through first_ serves for either.
    tvk::test::write_file(first_.real(cfg_extension_file(ws, id)), "");
  }
  // The update is made while holding the working set's critical section, as one step from reading
  // the file to writing it.
  void pair(KRNOWorkingSet* ws) {
    OSCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
    TvkKrnoUpdateConfiguration(ws, 0);
    OSEndCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
  }
  std::string file() const { return tvk::test::read_file(first_.real(std::string(tvk::test::TEST_WBEM) + "/TVKKRND.CFG")); }
  void write(const std::string& data) const {
    tvk::test::write_file(first_.real(std::string(tvk::test::TEST_WBEM) + "/TVKKRND.CFG"), data);
  }
  // Walks the chain the way the file defines it: each record begins with its own size, which leads
  // to the next, and a size of 0 or the end of the data stops the walk.
  std::vector<std::string> names(const std::string& data) const {
    std::vector<std::string> all;
    for (size_t at = KRND_HEADER_SIZE; at + 4 <= data.size() && le32(data, at) != 0; at += le32(data, at))
      all.push_back(text_at(data, at + KR_NAME));
    return all;
  }

  tvk::test::test_root root_;
  tvk::test::server_fixture first_{root_};
  tvk::test::server_fixture second_{root_};
};

TEST_F(ConfigurationTest, AFirstStartWritesTheHeaderAndItsRecord) {
  pair(first_.ws);
  std::string data = file();
  ASSERT_EQ(data.size(), 144u + 348u);
  EXPECT_EQ(le32(data, KH_SIZE), 144u);
  EXPECT_EQ(text_at(data, KH_SYSTEM_NAME), "testhost");
  EXPECT_EQ(text_at(data, KH_DEVICE_ID), "display");
  // The 5 comes from ws_users_id, set in prepare().
  EXPECT_EQ(le32(data, KH_NEXT_USER), 5u);
  EXPECT_NE(le32(data, KH_TIME), 0u);
  EXPECT_EQ(le32(data, KH_DAEMON_ID), 0xDAEu);
  size_t r = 144;
  EXPECT_EQ(le32(data, r + KR_SIZE), 348u);
  EXPECT_EQ(text_at(data, r + KR_NAME), "first");
  EXPECT_EQ(le32(data, r + KR_EXTENSION_ID), 0x10001u);
  EXPECT_EQ(le32(data, r + KR_PORT), 49400u);
  EXPECT_EQ(le32(data, r + KR_MARKER), 0x76001758u);
  EXPECT_EQ(data.substr(r + KR_VERSION, 16), u32(3) + u32(92) + u32(0) + u32(1));
  EXPECT_EQ(text_at(data, r + KR_HOST_VERSION), "1.0");
  EXPECT_EQ(static_cast<uint8_t>(data[r + KR_HOST_TYPE]), 7u);
  // The host type is followed by 35 zero bytes that fill the record up to its 348.
  EXPECT_EQ(data.substr(r + KR_HOST_TYPE + 1), std::string(35, '\0'));
}

TEST_F(ConfigurationTest, AnotherProcessAddsItsRecordAndTakesOverAPortNumber) {
  pair(first_.ws);
  pair(second_.ws);
  EXPECT_EQ(names(file()), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(le32(file(), 144 + KR_PORT), 49400u);
  ws_set_port_word(second_.ws, 49400);  // the first process's port, now the second's
  pair(second_.ws);
  std::string data = file();
  ASSERT_EQ(names(data), (std::vector<std::string>{"first", "second"}));
  // Only one record may hold a port. The first process keeps its record and its place but its port
  // becomes 0, while the second record, at 144 + 348 = 492, takes 49400.
  EXPECT_EQ(le32(data, 144 + KR_PORT), 0u);
  EXPECT_EQ(le32(data, 144 + 348 + KR_PORT), 49400u);
}

TEST_F(ConfigurationTest, ARecordWhoseExtensionFileIsGoneIsDropped) {
  pair(first_.ws);
  pair(second_.ws);
  fs::remove(first_.real(cfg_extension_file(first_.ws, 0x10001)));
  // The update comes from the second process, so a record is dropped by whoever writes next, not
  // only by its owner.
  pair(second_.ws);
  EXPECT_EQ(names(file()), (std::vector<std::string>{"second"}));
}

TEST_F(ConfigurationTest, ARemovedProcessTakesItsRecordExtensionFileAndCachedFiles) {
  KRNOIsapiExtension e{};
  e.Size = sizeof e;
  std::snprintf(e.Name, sizeof e.Name, "/tool");
  e.HttpExtensionProc = handler;
  // Registering "/tool" ties that name to the first process, so its removal clears the cached
  // "tool" directory and leaves "other" beside it alone.
  ASSERT_EQ(KRNORegisterIsapiExtension(first_.ws, &e), REGISTER_DONE);
  pair(second_.ws);
  std::string cache = first_.real(std::string(tvk::test::TEST_WBEM) + "/cache");
  tvk::test::write_file(cache + "/USER0001/PORT08FD/tool/page.htm", "cached");
  tvk::test::write_file(cache + "/USER0001/PORT08FD/other/page.htm", "kept");
  std::string extension_file = first_.real(cfg_extension_file(first_.ws, 0x10001));
  ASSERT_GT(fs::file_size(extension_file), 0u);

  TvkKrnoRemoveConfiguration(first_.ws, "first");
  EXPECT_EQ(names(file()), (std::vector<std::string>{"second"}));
  EXPECT_FALSE(fs::exists(extension_file));
  EXPECT_FALSE(fs::exists(cache + "/USER0001/PORT08FD/tool"));
  EXPECT_TRUE(fs::exists(cache + "/USER0001/PORT08FD/other/page.htm"));
}

TEST_F(ConfigurationTest, TheNextUserNumberIsTheHostsAndIsWrittenBack) {
  // The number is handed out first and then advanced: 5, then 6, which leaves 7 in the header.
  EXPECT_EQ(TvkKrnoGetNextUser(first_.ws), 5u);
  EXPECT_EQ(TvkKrnoGetNextUser(first_.ws), 6u);
  EXPECT_EQ(le32(file(), KH_NEXT_USER), 7u);
}

TEST_F(ConfigurationTest, RecordsAreReadOnlyAsFarAsTheyFitTheFile) {
  // The fields take 4 + 260 + 4 + 4 = 272 bytes, padded with zeros to 348. The id is the second
  // process's, whose extension file exists, so a sound record is not dropped for lack of one.
  auto record = [](const char* name, uint32_t size) {
    std::string r = u32(size) + std::string(name) + std::string(260 - std::strlen(name), '\0') + u32(0x20002) +
                    u32(49401);
    r.resize(size < 348 ? std::max<size_t>(r.size(), size) : 348, '\0');
    return r;
  };
  // Adds up to the 144 bytes it claims: 4 for the size, 64 for each of the two names, and three
  // words of 4.
  std::string header = u32(144) + std::string("testhost") + std::string(56, '\0') + std::string(64, '\0') +
                       u32(9) + u32(0) + u32(0xD);
  struct damage {
    const char* what;
    std::string data;
    std::vector<std::string> kept;  // records the next write keeps, besides "first"
  };
  // A bad size ends the chain but leaves the records before it standing, while a bad header size
  // discards everything.
  const damage cases[] = {
      {"a sound file", header + record("second", 348), {"second"}},
      {"a record larger than what remains", header + record("second", 348) + record("third", 348).substr(0, 100),
       {"second"}},
      {"a size beyond the file", header + u32(0x7FFFFFF0) + std::string(344, 'x'), {}},
      {"a size below a record's fields", header + record("second", 348) + u32(8) + std::string(344, 'x'), {"second"}},
      {"a size of 0 ends the chain", header + u32(0) + record("second", 348), {}},
      {"a header larger than the file", u32(4096) + std::string(200, 'x'), {}},
      {"a header too small", u32(8) + std::string(480, 'x'), {}},
      {"three bytes", "abc", {}},
  };
  for (const auto& c : cases) {
    write(c.data);
    pair(first_.ws);
    std::vector<std::string> expected = c.kept;
    // The writing process adds its own record behind those it kept.
    expected.push_back("first");
    EXPECT_EQ(names(file()), expected) << c.what;
  }
  // The parser alone, on data of exactly its length; a name filling its field is cut.
  std::string data = header + record("second", 348).replace(4, 260, 260, 'N') + u32(400);
  // A std::string holds a zero byte after its data; the vector does not, so nothing past the end
  // can pass for a terminator.
  std::vector<uint8_t> bytes(data.begin(), data.end());
  krno_configuration cfg{};
  uint32_t root = 0;
  uint32_t group = POOL_NEW_GROUP;
  cfg_parse(bytes.data(), bytes.size(), &cfg, &root, &group);
  EXPECT_EQ(cfg.cf_header, 1u);
  EXPECT_STREQ(cfg.cf_system_name, "testhost");
  EXPECT_EQ(cfg.cf_next_user, 9u);
  ASSERT_EQ(cfg.cf_count, 1u);
  EXPECT_EQ(cfg.cf_records[0].pr_port, 49401u);
  EXPECT_EQ(std::string(cfg.cf_records[0].pr_name), std::string(259, 'N'));
  TvkKrnoFreePools(root, __FILE__, __LINE__);
}

}  // namespace
