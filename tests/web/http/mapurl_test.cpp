// URL to file: default documents, the length limit, forwarding prefixes.
#include "web/http/mapurl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/config/redirect.h"
#include "web/http/variables.h"

namespace {

// Checks two steps on a request's URL: mapping it to a file path below an extension's directory,
// and recognising a forwarding prefix that carries an address and port. The mapping cases compare
// the path both in the caller's buffer and in PATH_TRANSLATED. The prefix cases compare the
// returned length and the delivered numbers, the last test taking its expected values from sscanf.
struct map_case {
  const char* name;  // the extension's name
  const char* url;
  int32_t method;
  const char* mapped;  // below the base
  bool too_long;
};

// The extension's name is stripped in any letter case, and so is a forwarding prefix: /TOOL/
// becomes the directory itself and gets default.htm. In /both/ default.htm is preferred to
// index.htm, while an index.frm alone leads to index.htm.
TEST(MapUrlTest, UrlsMapBelowTheExtensionsDirectory) {
  tvk::test::test_root root;
  tvk::test::server_fixture fixture(root);
  const std::string base = tvk::test::TEST_BASE;
  tvk::test::write_file(fixture.real(base + "/withform/index.frm"), "form");
  tvk::test::write_file(fixture.real(base + "/both/default.htm"), "page");
  tvk::test::write_file(fixture.real(base + "/both/index.htm"), "page");
  // The directory URL has 227 characters and still gets a document name added; the file URL has
  // 261. Both are refused.
  const std::string long_dir = "/" + std::string(225, 'd') + "/";
  const std::string long_file = "/" + std::string(260, 'f');
  const map_case cases[] = {
      {"/", "/a/b.gif", HTTP_GET, "/a/b.gif", false},
      {"/", "/", HTTP_GET, "/default.htm", false},
      {"/", "", HTTP_GET, "/default.htm", false},
      {"/", "/withform/", HTTP_GET, "/withform/index.htm", false},
      {"/", "/both/", HTTP_GET, "/both/default.htm", false},
      {"/", "/Proxy/10_0_0_5/2301/page.htm", HTTP_GET, "/page.htm", false},
      {"/tool", "/tool/page.htm", HTTP_GET, "/page.htm", false},
      {"/tool", "/TOOL/", HTTP_GET, "/default.htm", false},
      {"/", "relative", HTTP_GET, "/relative", false},
      {"/", "*", HTTP_OPTIONS, "/*", false},
      {"/", "/x", HTTP_OPTIONS, "/", false},
      {"/", long_dir.c_str(), HTTP_GET, "/toolong.htm", true},
      {"/", long_file.c_str(), HTTP_GET, "/toolong.htm", true},
  };
  for (const auto& c : cases) {
    HTTPRequestPacket* request = fixture.new_request();
    TvkKrnoNewServerVariables(request);
    request->rq_method = c.method;
    request->rq_url = rq_strdup(request, c.url, __FILE__, __LINE__);
    KRNOIsapiReference extension{};
    std::snprintf(extension.Name, sizeof extension.Name, "%s", c.name);
    std::snprintf(extension.UrlBase, sizeof extension.UrlBase, "%s", base.c_str());
    char out[MAPPED_PATH_LIMIT];
    // A null third argument leaves rq_url as the source. An overlong URL still returns 1: it is
    // mapped to /toolong.htm, and only rq_result tells it apart.
    EXPECT_EQ(TvkKrnoMapUrlToPath(request, &extension, nullptr, out), 1);
    EXPECT_EQ(TvkKrnoLookupVariable(request, "PATH_TRANSLATED"), base + c.mapped) << c.url;
    EXPECT_EQ(std::string(out), base + c.mapped);
    EXPECT_EQ(request->rq_result == static_cast<int32_t>(KRNO_URL_TOO_LONG), c.too_long) << c.url;
  }
  HTTPRequestPacket* request = fixture.new_request();
  TvkKrnoNewServerVariables(request);
  // Without an extension there is no directory to map below, so the result is 0 even with a URL
  // given.
  EXPECT_EQ(TvkKrnoMapUrlToPath(request, nullptr, "/x", nullptr), 0);
}

// The length stops before the slash after the port: 7 for /Proxy/, 8 for 10_0_0_5 and 5 for /2301
// make 20. Zero means that the URL has no forwarding prefix.
struct prefix_case {
  const char* url;
  uint32_t length;
  bool delivered;
  uint8_t address[4];
  uint16_t port;
};

// A prefix can be recognised without delivering its numbers. /Proxy/10_0_0_5/2301 has length 20,
// but no slash follows the port, so the port stays 0.
TEST(MapUrlTest, ForwardingPrefixesAreRecognised) {
  const prefix_case cases[] = {
      {"/Proxy/10_0_0_5/2301/page", 20, true, {10, 0, 0, 5}, 2301},
      {"/proxy/1_2_3_4/80/", 17, true, {1, 2, 3, 4}, 80},
      {"/Proxy/10_0_0_5", 15, false, {}, 0},
      {"/Proxy/10_0_0_5/2301", 20, false, {}, 0},
      {"/Proxy/Registration", 0, false, {}, 0},
      {"/Proxy/1_2_3/80/x", 0, false, {}, 0},
      {"/Proxy/1__2_3_4/80/x", 0, false, {}, 0},
      {"/Proxy/1_2_3_4/8a/x", 0, false, {}, 0},
      {"/Proxy/1_2_3_4/", 15, false, {}, 0},
  };
  for (const auto& c : cases) {
    uint8_t address[4] = {};
    uint16_t port = 0;
    EXPECT_EQ(TvkKrnoSkipRedirect(c.url, address, &port), c.length) << c.url;
    if (c.delivered) {
      EXPECT_EQ(std::memcmp(address, c.address, 4), 0) << c.url;
      EXPECT_EQ(port, c.port) << c.url;
    } else {
      EXPECT_EQ(port, 0) << c.url;
    }
  }
}

// The numbers of a prefix are those the scanf form "%d_%d_%d_%d/%u" reads, wrapped into a
// byte and a port, also for numbers too large for an int or a long.
TEST(MapUrlTest, PrefixNumbersReadAsScanfReadsThem) {
  // Wrapping keeps the low bits: 256, 257, 511 and 1000 become 0, 1, 255 and 232, and port 65536
  // becomes 0. Leading zeros do not mean octal, so 007_08_0009_1 reads as 7, 8, 9, 1.
  const char* urls[] = {
      "/Proxy/10_0_0_5/2301/page",
      "/Proxy/0_0_0_0/0/",
      "/Proxy/255_255_255_255/65535/",
      "/Proxy/256_257_511_1000/65536/x",
      "/Proxy/007_08_0009_1/00080/",
      "/Proxy/4294967295_4294967296_2147483647_2147483648/4294967295/",
      "/Proxy/4294967296_1_2_3/4294967296/",
      "/Proxy/9223372036854775807_9223372036854775808_99999999999999999999_1/18446744073709551615/",
      "/Proxy/1_2_3_4/18446744073709551616/",
      "/Proxy/1_2_3_4/99999999999999999999999/",
      "/Proxy/1_2_3_18446744073709551617/70000/a/b",
      "/Proxy/1_2_3_4//",
      "/PROXY/12_34_56_78/9/",
  };
  for (const char* url : urls) {
    int a[4] = {0, 0, 0, 0};
    unsigned value = 0;
    uint8_t expected[4] = {};
    uint16_t expected_port = 0;
    // The offset 7 skips /Proxy/. All five numbers must be read before any is expected: for
    // 1_2_3_4// sscanf stops at four, so address and port are both expected to stay zero.
    if (std::sscanf(url + 7, "%d_%d_%d_%d/%u", &a[0], &a[1], &a[2], &a[3], &value) == 5) {
      for (int i = 0; i < 4; ++i) expected[i] = static_cast<uint8_t>(a[i]);
      expected_port = static_cast<uint16_t>(value);
    }
    uint8_t address[4] = {};
    uint16_t port = 0;
    EXPECT_NE(TvkKrnoSkipRedirect(url, address, &port), 0u) << url;
    EXPECT_EQ(std::memcmp(address, expected, 4), 0) << url;
    EXPECT_EQ(port, expected_port) << url;
  }
}

}  // namespace
