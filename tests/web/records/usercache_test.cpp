// The per-user cache path: the WBEM directory, four hex digits of the user and of the port,
// and a buffer that takes the whole path or is left empty.
#include "web/records/usercache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"

namespace {

TEST(UserCachePath, MatchesThePrintfFormAtEveryUserPortAndBufferSize) {
  tvk::test::test_root root;
  tvk::test::server_fixture server{root};
  HTTPRequestPacket* request = server.new_request();
  const struct {
    uint32_t user;
    uint32_t port;
  } cases[] = {{0, 0}, {0x7, 80}, {0xABCD, 0xFFFF}, {0x1234A, 8080}, {0xFFFFFFFF, 1}};
  for (const auto& c : cases) {
    request->rq_user_id = c.user;
    ws_set_port_word(server.ws, c.port);
    char expected[512];
    int length = std::snprintf(expected, sizeof expected, "%s/cache/USER%04X/PORT%04X", tvk::test::TEST_WBEM,
                               c.user & 0xFFFF, c.port);
    ASSERT_GT(length, 0);
    for (size_t size : {sizeof expected, static_cast<size_t>(length) + 1, static_cast<size_t>(length), size_t{1}}) {
      SCOPED_TRACE(std::to_string(c.user) + " " + std::to_string(c.port) + " " + std::to_string(size));
      char out[512];
      std::memset(out, 'x', sizeof out);
      bool fits = size > static_cast<size_t>(length);
      EXPECT_EQ(TvkKrnoGetUserXXXXPath(request, out, size), fits ? 0 : -1);
      EXPECT_STREQ(out, fits ? expected : "");
    }
  }
}

}  // namespace
