// The INI reader's rules, the section table of "tvkkrnd.ini", the generated file and the
// home-page entries.
#include "web/config/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/config/options.h"

namespace {

struct entry_case {
  const char* text;
  uint32_t name_size;
  uint32_t value_size;
  const char* name;
  const char* value;
};

TEST(IniReaderTest, EntriesAndTheLengthRules) {
  std::string n80(80, 'n');
  std::string v300(300, 'v');
  const entry_case cases[] = {
      {"[S]\r\n  key = some value  \r\n", 81, 301, "key", "some value"},
      {"[S]\r\n; comment\r\n\r\nkey=a=b\r\n", 81, 301, "key", "a=b"},
      {"[S]\nno equal sign\n", 81, 301, "", "no equal sign"},
      {"[s]\nkey=\n", 81, 301, "key", ""},
      // Names up to 80 characters, values up to 300; longer parts read as empty.
      {nullptr, 81, 301, "", ""},
      {nullptr, 81, 301, "", ""},
  };
  std::string fits = "[S]\n" + n80 + "=" + v300 + "\n";
  std::string too_long = "[S]\n" + n80 + "n=" + v300 + "v\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::string text = c.text ? c.text : i == 4 ? fits : too_long;
    const char* cursor = nullptr;
    uint32_t length = 0;
    char name[INI_NAME_SIZE] = "x";
    char value[INI_VALUE_SIZE] = "x";
    TvkKrnoGetSectionRecord(text.c_str(), "S", &cursor, &length, name, c.name_size, value, c.value_size);
    ASSERT_NE(length, 0u) << i;
    if (i == 4) {
      EXPECT_EQ(std::string(name), n80);
      EXPECT_EQ(std::string(value), v300);
    } else {
      EXPECT_EQ(std::string(name), c.name) << i;
      EXPECT_EQ(std::string(value), c.value) << i;
    }
  }
  // A header ends the section; a missing section has no entries.
  std::string text = "[A]\na=1\n[B]\nb=2\n";
  const char* cursor = nullptr;
  uint32_t length = 0;
  char name[INI_NAME_SIZE];
  char value[INI_VALUE_SIZE];
  TvkKrnoGetSectionRecord(text.c_str(), "A", &cursor, &length, name, sizeof name, value, sizeof value);
  EXPECT_STREQ(name, "a");
  TvkKrnoGetSectionRecord(text.c_str(), "A", &cursor, &length, name, sizeof name, value, sizeof value);
  EXPECT_EQ(length, 0u);
  cursor = nullptr;
  TvkKrnoGetSectionRecord(text.c_str(), "C", &cursor, &length, name, sizeof name, value, sizeof value);
  EXPECT_EQ(length, 0u);
}

class IniFileTest : public ::testing::Test {
 protected:
  void base(const std::string& text) {
    tvk::test::write_file(fixture_.real(std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"), text);
  }
  std::string generated() {
    return tvk::test::read_file(fixture_.real(std::string(tvk::test::TEST_WBEM) + "/homepage/tvkkrnd.ini"));
  }

  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
};

TEST_F(IniFileTest, OptionsAndLoginUrlsApplyAndTheGeneratedFileHoldsTheOptions) {
  base("[KRNDConfiguration]\r\nRequestLogging=enabled\r\n[LoginUrls]\r\nUrl=/images/\r\n[Unknown]\r\nUrl=/no/\r\n"
       "[LoginUrls]\r\nurl=/open\r\n");
  tvk::test::write_file(fixture_.real(std::string(tvk::test::TEST_WBEM) + "/homepage/tvkkrnd.ini"),
                        "[KRNDConfiguration]\r\nRequestLogging=disabled\r\n");
  SetOptionDefaults(fixture_.ws);
  TvkKrnoLoadIniFiles(fixture_.ws);
  // The home page's file is applied after the extension base's.
  EXPECT_FALSE(ws_test(fixture_.ws, OPTION_REQUEST_LOGGING));
  EXPECT_STREQ(fixture_.ws->ws_login_urls, "/images/;/open");
  TvkKrnoSaveTvkkrndIniFile(fixture_.ws);
  std::string text = generated();
  EXPECT_EQ(text.rfind("; This is a generated file.  It will be modified each time an\r\n", 0), 0u);
  EXPECT_NE(text.find("link on the home page.\r\n\r\n[KRNDConfiguration]\r\nRequestLogging=disabled\r\n"),
            std::string::npos)
      << text;
  struct stat status {};
  ASSERT_EQ(stat(fixture_.real(std::string(tvk::test::TEST_WBEM) + "/homepage/tvkkrnd.ini").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, HomePageEntriesAndTheirFlags) {
  base("[HomePageFiles]\r\nFile=logo.gif;CopyNewer&UseVersion\r\nfile = a.htm ; UseAlways\r\nOther=x\r\n"
       "File=plain.htm\r\n");
  const struct {
    const char* file;
    uint32_t flags;
  } expected[] = {{"logo.gif", 0x6}, {"a.htm", 0x1}, {"", 0}, {"plain.htm", 0}};
  const char* cursor = nullptr;
  for (const auto& e : expected) {
    uint32_t length = 0;
    uint32_t flags = 99;
    char file[INI_VALUE_SIZE];
    TvkKrnoGetHomePageFile(fixture_.ws, &cursor, &length, file, sizeof file, &flags);
    ASSERT_NE(length, 0u);
    EXPECT_STREQ(file, e.file);
    EXPECT_EQ(flags, e.flags) << e.file;
  }
  uint32_t length = 1;
  char file[INI_VALUE_SIZE];
  TvkKrnoGetHomePageFile(fixture_.ws, &cursor, &length, file, sizeof file, nullptr);
  EXPECT_EQ(length, 0u);
}

}  // namespace
