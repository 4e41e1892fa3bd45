// The login-exempt URLs: the built-in prefixes and the entries of the login URL list.
#include "web/security/login.h"

#include <gtest/gtest.h>

#include <string>

#include "web/records/workingset.h"

namespace {

struct login_case {
  const char* list;  // the working set's login URL list
  const char* url;
  int valid;
};

TEST(LoginUrlTest, PrefixesOfTheBuiltInsAndOfEachListEntry) {
  const login_case cases[] = {
      {.list = nullptr, .url = "/TVKLOGIN.HTM?x=1", .valid = 1},
      {.list = nullptr, .url = "/proxy/Verify?Name=a", .valid = 1},
      {.list = nullptr, .url = "/proxy/verif", .valid = 0},  // shorter than the prefix
      {.list = nullptr, .url = "/index.htm", .valid = 0},
      // An entry inside the list ends at its ';': what follows is no part of it.
      {.list = "/abc;/x", .url = "/abcdef", .valid = 1},
      {.list = "/abc;/x", .url = "/ab", .valid = 0},
      {.list = "/abc;/x", .url = "/abc;/x", .valid = 1},
      {.list = "/a;/abc", .url = "/ABC", .valid = 1},
      {.list = "/abc;/x", .url = "/X/page", .valid = 1},
      {.list = ";;/open;", .url = "/open", .valid = 1},
      {.list = ";;", .url = "/", .valid = 0},  // empty entries exempt nothing
      {.list = "", .url = "/open", .valid = 0},
  };
  for (const auto& c : cases) {
    KRNOWorkingSet ws{};
    std::string list = c.list ? c.list : "";
    ws.ws_login_urls = c.list ? list.data() : nullptr;
    std::string url = c.url;
    HTTPRequestPacket request{};
    request.rq_ws = &ws;
    request.rq_url = url.data();
    EXPECT_EQ(TvkKrnoIsLoginUrl(&request), c.valid) << (c.list ? c.list : "(none)") << " " << c.url;
  }
}

}  // namespace
