// The language table and the page language of a request.
#include "web/http/language.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/http/parse.h"
#include "web/http/variables.h"

namespace {

// Checks the language table's size and how a request's page language is chosen from it. The choice
// combines the Accept-Language header stored by the parser, the server's default language and the
// extension's flags, and ends up in rq_language.
TEST(LanguageTableTest, HoldsFiftyOneCodedRows) {
  int coded = 0;
  for (const auto& row : LanguageSelection) coded += row.code[0] != '\0';
  EXPECT_EQ(coded, 51);
  EXPECT_EQ(std::size(LanguageSelection), 123u);
}

struct language_case {
  const char* accept;  // null: no header
  const char* default_language;
  uint32_t flags;
  const char* chosen;
};

// With "de, en-us" and default ENG, the second tag maps to the default and wins over the earlier
// German one. With default FRE neither tag does, so the first that matches a row gives GER.
TEST(LanguageTest, TheDefaultWinsWheneverAListedTagMapsToIt) {
  const language_case cases[] = {
      {"de, en-us", "ENG", 0, "ENG"},
      {"de, en-us", "FRE", 0, "GER"},
      {"xx-yy", "ENG", 0, "ENG"},
      {"ja", "ENG", 0, "jpn"},
      {"fr;q=0.1, de;q=0.9", "SPA", 0, "FRE"},  // quality values play no part
      {"EN-GB", "jpn", 0, "ENG"},
      {"de", "FRE", ISAPI_ENGLISH_ONLY, "ENG"},
      {nullptr, "GER", 0, "GER"},
      {"ar-sa, sv", "ENG", 0, "SE"},  // rows without a code never match
  };
  tvk::test::test_root root;
  tvk::test::server_fixture fixture(root);
  for (const auto& c : cases) {
    HTTPRequestPacket* request = fixture.new_request();
    TvkKrnoNewServerVariables(request);
    // The default lives in the server state shared by all cases, so each case sets it anew before
    // the check.
    std::snprintf(fixture.ws->ws_default_language, sizeof fixture.ws->ws_default_language, "%s", c.default_language);
    if (c.accept) {
      std::string line = std::string("Accept-Language: ") + c.accept;
      // The parser takes a writable buffer, hence data() of a local string.
      ParseHttpHeader(line.data(), static_cast<int32_t>(line.size()), request);
    }
    KRNOIsapiReference extension{};
    extension.Flags = c.flags;
    CheckLanguageSupport(request, &extension);
    EXPECT_STREQ(request->rq_language, c.chosen) << (c.accept ? c.accept : "-") << " " << c.default_language;
  }
  // The header asks for English and the default is German, so the result shows that the header has
  // no say without an extension.
  HTTPRequestPacket* request = fixture.new_request();
  TvkKrnoNewServerVariables(request);
  std::snprintf(fixture.ws->ws_default_language, sizeof fixture.ws->ws_default_language, "GER");
  std::string line = "Accept-Language: en";
  ParseHttpHeader(line.data(), static_cast<int32_t>(line.size()), request);
  CheckLanguageSupport(request, nullptr);
  EXPECT_STREQ(request->rq_language, "GER");  // without an extension the default
}

}  // namespace
