// The fixed places and values and the machine's identity.
#include "web/os/system.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Pins down the constant answers of the system layer and compares the machine-dependent ones with
// the C library. Paths, flags and the single volume are checked against literals; node name and
// local time against uname and localtime_r. The language test changes LANG for the whole process
// and puts it back at its end.
TEST(SystemTest, FixedPlacesAndValues) {
  EXPECT_STREQ(OSGetBaseDirectory(), "/");
  EXPECT_STREQ(OSGetDefaultWBEMDirectory(), "/var/spool/torvek/wbem");
  char buffer[64];
  EXPECT_STREQ(OSGetDefaultWBEMDirectoryEx(buffer, sizeof buffer, "host1"),
               "/var/spool/torvek/wbem/host1");
  char small[8];
  EXPECT_EQ(OSGetDefaultWBEMDirectoryEx(small, sizeof small, "host1"), nullptr);
  EXPECT_EQ(OSFileCaseSensitivity(), 1);
  EXPECT_EQ(OSGetDriveType("/anything"), 3);
  EXPECT_EQ(OSConsoleSupported(), 1);
  EXPECT_EQ(OSUseDefaultPasswords(), 0);
  EXPECT_EQ(OSGetHostId(), 0u);
  EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
  EXPECT_EQ(OSLoadIsapiExtension("/opt/x.so"), nullptr);
  EXPECT_EQ(OSGetExtensionFunction(nullptr, "HttpExtensionProc"), nullptr);
  EXPECT_EQ(OSUnsigned(0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(OSUnsignedShort(0x12345678), 0x5678);
  EXPECT_EQ(OSOpenConsole(), 0);
  EXPECT_EQ(OSCloseConsole(7, 3), 3);
}

TEST(SystemTest, TheOnlyVolumeIsTheRoot) {
  char volume[8];
  intptr_t handle = OSFindFirstVolume(volume, sizeof volume);
  EXPECT_NE(handle, 0);
  EXPECT_STREQ(volume, "/");
  // Overwritten so that the "/" found afterwards must have been written by OSFindNextVolume.
  volume[0] = 'x';
  EXPECT_EQ(OSFindNextVolume(handle, volume, sizeof volume), 1);
  EXPECT_STREQ(volume, "/");
  OSFindCloseVolume(handle);
}

TEST(SystemTest, LanguageFollowsLang) {
  const char* saved = std::getenv("LANG");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  std::string previous = saved ? saved : "";
  struct lang_case {
    const char* lang;
    const char* language;
  };
  // The start of LANG decides, in either letter case: "jp_JP" and "JPn" give JPN, while
  // "ja_JP.UTF-8" and an unset variable fall back to ENG.
  for (auto c : {lang_case{.lang = "jp_JP", .language = "JPN"}, lang_case{.lang = "JPn", .language = "JPN"},
                 lang_case{.lang = "ja_JP.UTF-8", .language = "ENG"},
                 lang_case{.lang = "en_US", .language = "ENG"}, lang_case{.lang = nullptr, .language = "ENG"}}) {
    if (c.lang)
      setenv("LANG", c.lang, 1);
    else
      unsetenv("LANG");
    EXPECT_STREQ(OSGetDefaultLanguage(), c.language) << (c.lang ? c.lang : "(unset)");
  }
  if (saved)
    setenv("LANG", previous.c_str(), 1);
  else
    unsetenv("LANG");
}

TEST(SystemTest, SystemNameIsTheNodeNameCut) {
  utsname names{};
  uname(&names);
  char full[256];
  EXPECT_STREQ(OSGetSystemName(full, sizeof full), names.nodename);
  // Three bytes hold two characters and the terminator, so a longer node name is cut rather than
  // refused.
  char cut[3];
  OSGetSystemName(cut, sizeof cut);
  EXPECT_EQ(std::string(cut), std::string(names.nodename).substr(0, 2));
}

TEST(SystemTest, LocalTimeBreaksDownTheGivenTime) {
  time_t when = 1000000007;
  tm expect{};
  // Broken down in the same time zone as OSLocalTime uses, so the comparison holds wherever the
  // test runs.
  localtime_r(&when, &expect);
  const tm* local = OSLocalTime(&when);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->tm_year, expect.tm_year);
  EXPECT_EQ(local->tm_yday, expect.tm_yday);
  EXPECT_EQ(local->tm_hour, expect.tm_hour);
  EXPECT_EQ(local->tm_min, expect.tm_min);
  EXPECT_EQ(local->tm_sec, expect.tm_sec);
  // Without a time: now.
  time_t now = std::time(nullptr);
  local = OSLocalTime(nullptr);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->tm_year, OSLocalTime(&now)->tm_year);
}

}  // namespace
