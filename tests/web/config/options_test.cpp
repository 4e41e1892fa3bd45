// Server options: words, ranges, defaults and the option text.
#include "web/config/options.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"

namespace {

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetOptionDefaults(ws()); }
  KRNOWorkingSet* ws() { return fixture_.ws; }
  void set(const char* name, const char* value) { TvkKrnoConfigureUserOptions(ws(), name, value); }
  std::string text() { return ws()->ws_option_text ? ws()->ws_option_text : ""; }

  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
};

struct word_case {
  const char* value;
  int result;
};

TEST(OptionWordTest, BeginningsOfTheWordsCount) {
  const word_case cases[] = {
      {"enabled", 1}, {"TRUE", 1}, {"y", 1}, {"", 1}, {"o", 1}, {"of", 0},
      {"no", 0},      {"Disab", 0}, {"f", 0}, {"maybe", -1}, {"yess", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(option_switch(c.value), c.result) << c.value;
}

TEST_F(OptionsTest, DefaultsSetTheirBitsAndKeepTheStateBits) {
  ws_set(ws(), WS_LISTENING | WS_SHUT_DOWN | OPTION_REQUEST_LOGGING | OPTION_SCHEDULER);
  SetOptionDefaults(ws());
  EXPECT_EQ(ws()->ws_flags, WS_LISTENING | WS_SHUT_DOWN | 0x4u | 0x20u | 0x80u | 0x400u | 0x4000u | 0x40000u);
  EXPECT_EQ(TvkKrnoUserExpirationDays, 30u);
  EXPECT_STREQ(ws()->ws_default_language, "ENG");
  EXPECT_EQ(text(), "");
}

TEST_F(OptionsTest, FlagsFollowTheirSense) {
  set("RequestLogging", "y");
  EXPECT_TRUE(ws_test(ws(), OPTION_REQUEST_LOGGING));
  set("Scheduler", "no");
  EXPECT_TRUE(ws_test(ws(), OPTION_SCHEDULER));  // sense 0: disabling sets the bit
  set("anonymousaccess", "disabled");
  EXPECT_TRUE(ws_test(ws(), OPTION_ANONYMOUS_ACCESS));
  set("IpSecurity", "on");
  EXPECT_FALSE(ws_test(ws(), OPTION_IP_SECURITY));
  set("ActiveDiscovery", "sometimes");
  EXPECT_TRUE(ws_test(ws(), OPTION_ACTIVE_DISCOVERY));
  EXPECT_EQ(text(), "RequestLogging=y;Scheduler=no;anonymousaccess=disabled;IpSecurity=on");
}

TEST_F(OptionsTest, ValuesOutsideTheirRangesAreNeitherTakenNorRecorded) {
  set("UserExpirationDays", "0");
  set("UserExpirationDays", "366");
  EXPECT_EQ(TvkKrnoUserExpirationDays, 30u);
  set("UserExpirationDays", "365");
  EXPECT_EQ(TvkKrnoUserExpirationDays, 365u);
  set("UserExpirationMinutes", "1441");
  set("ReleaseFreeMemoryMinutes", "0");
  EXPECT_EQ(TvkKrnoReleaseFreeMemoryMinutes, 0u);
  set("DiscoveryGroup3", "7");  // no such adapter: recorded all the same
  set("ForceBadPostFailure", "on");  // only while the debug form is installed
  EXPECT_EQ(TvkKrnoForceBadPostFailure, 0u);
  EXPECT_EQ(text(), "UserExpirationDays=365;ReleaseFreeMemoryMinutes=0;DiscoveryGroup3=7");
  set("ResetToDefault", "");
  EXPECT_EQ(TvkKrnoUserExpirationDays, 30u);
  EXPECT_EQ(text(), "");
}

TEST_F(OptionsTest, AnOptionSetTwiceKeepsOneEntryAndOnlyItsOwn) {
  set("ClientProxySet", "on");
  set("ClientProxy", "proxy:8080");
  set("ClientProxy", "other:3128");
  EXPECT_STREQ(ws()->ws_client_proxy, "other:3128");
  EXPECT_EQ(text(), "ClientProxySet=on;ClientProxy=other:3128");
  set("ClientProxySet", "off");
  EXPECT_EQ(ws()->ws_client_proxy, nullptr);
  EXPECT_EQ(text(), "ClientProxy=other:3128;ClientProxySet=off");
  set("DefaultLanguage", "German");
  EXPECT_STREQ(ws()->ws_default_language, "Ger");
  set("DefaultLanguage", "");
  EXPECT_STREQ(ws()->ws_default_language, "ENG");
  EXPECT_EQ(text(), "ClientProxy=other:3128;ClientProxySet=off;DefaultLanguage");
}

}  // namespace
