// Home-page files against the installed ones, page versions, and the archive list.
#include "web/server/configure.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <set>
#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"

namespace {

class ConfigureTest : public ::testing::Test {
 protected:
  std::string base(const std::string& name) { return fixture_.real(std::string(tvk::test::TEST_BASE) + "/" + name); }
  std::string home(const std::string& name) {
    return fixture_.real(std::string(tvk::test::TEST_WBEM) + "/homepage/" + name);
  }
  // The time is set after the write, since writing stamps the file with the current time.
  static void write(const std::string& real, const std::string& text, time_t when) {
    tvk::test::write_file(real, text);
    utimbuf times{.actime = when, .modtime = when};
    utime(real.c_str(), &times);
  }
  // Collects only the file names from the linked list, so order and repeated entries do not show
  // in the result.
  std::set<std::string> ignored() {
    std::set<std::string> names;
    for (krno_ignored* i = fixture_.ws->ws_ignored; i; i = i->ig_next) {
      std::string path = i->ig_path;
      names.insert(path.substr(path.rfind('/') + 1));
      // ig_length must be the length of the full path, without the terminator.
      EXPECT_EQ(i->ig_length, path.size());
    }
    return names;
  }

  // Declared before fixture_, which is constructed from it.
  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
};

TEST_F(ConfigureTest, HomePageEntriesSupersedeInstalledPagesByTheirFlags) {
  const time_t old_time = 1000000000;
  const time_t new_time = 1100000000;
  write(base("tvkkrnd.ini"),
        "[HomePageFiles]\r\nFile=always.htm;CopyAlways\r\nFile=newer*.htm;UseNewer\r\n"
        "File=version.htm;CopyVersion\r\nFile=plain.htm\r\n[Other]\r\nFile=other.htm;CopyAlways\r\n",
        new_time);
  // The source is older than the installed page, yet "always" wins.
  write(base("always.htm"), "a", old_time);
  write(home("always.htm"), "a", new_time);
  write(base("newer1.htm"), "n", new_time);
  write(home("newer1.htm"), "n", old_time);
  // Matches newer*.htm like newer1.htm, but its source is the older one, so it stays off the list.
  write(base("newer2.htm"), "n", old_time);
  write(home("newer2.htm"), "n", new_time);
  // Minor numbers compare as integers: 10 beats 9, though as text "2.10" sorts before "2.9". The
  // source is the older file, so its time cannot be the reason it wins, and the tag is found in
  // either case.
  write(base("version.htm"), "<!DOCVERSION \"2.10\">", old_time);
  write(home("version.htm"), "<!docversion \"2.9\">", new_time);
  // A newer source is not enough: an entry without a flag supersedes nothing.
  write(base("plain.htm"), "p", new_time);
  write(home("plain.htm"), "p", old_time);
  // Its CopyAlways entry stands in another section and must not count.
  write(base("other.htm"), "o", new_time);
  write(home("other.htm"), "o", old_time);
  ExamineHomePage(fixture_.ws);
  EXPECT_EQ(ignored(), (std::set<std::string>{"always.htm", "newer1.htm", "version.htm"}));
}

struct version_case {
  const char* source;
  const char* target;
  // The answer for equal versions, or when neither page has one. It has no say otherwise: 1.2
  // against 1.3 gives 0 even with a tie of 1.
  int tie;
  // 1 when the source page wins, 0 when the target stays.
  int result;
};

TEST_F(ConfigureTest, PageVersionsCompareMajorThenMinor) {
  const version_case cases[] = {
      {"<!DOCVERSION \"1.2\">", "<!DOCVERSION \"1.1\">", 0, 1},
      {"<!DOCVERSION \"1.2\">", "<!DOCVERSION \"1.3\">", 1, 0},
      {"<!DOCVERSION \"2.0\">", "<!DOCVERSION \"1.9\">", 0, 1},
      {"<!DOCVERSION \"1.2\">", "<!DOCVERSION \"1.2\">", 1, 1},
      {"<!DOCVERSION \"1.2\">", "<!DOCVERSION \"1.2\">", 0, 0},
      {"no version", "<!DOCVERSION \"0.1\">", 0, 0},
      {"<!DOCVERSION\"1.0\">", "nothing", 1, 1},  // no blank: no version, so a tie
      {"<!DOCVERSION \"1.0\">", nullptr, 0, 1},   // no target: the source wins
  };
  for (const auto& c : cases) {
    std::string source = std::string(tvk::test::TEST_BASE) + "/v.htm";
    std::string target = std::string(tvk::test::TEST_WBEM) + "/homepage/v.htm";
    tvk::test::write_file(fixture_.real(source), c.source);
    // The target of the previous case must not survive, or the case without a target would compare
    // against it.
    std::remove(fixture_.real(target).c_str());
    if (c.target) tvk::test::write_file(fixture_.real(target), c.target);
    // The function gets the unmapped paths, while the files are written at the places real() gives
    // for them.
    EXPECT_EQ(CheckHomePageVersion(nullptr, nullptr, source.c_str(), target.c_str(), c.tie), c.result)
        << c.source << " / " << (c.target ? c.target : "-");
  }
}

TEST_F(ConfigureTest, ArchivesAreListedOnceNewestFirst) {
  KRNORegisterArchive(fixture_.ws, "/", "homepage.zip");
  // Differs from the first only in case, so it counts as the same archive and adds no entry.
  KRNORegisterArchive(fixture_.ws, "/", "HOMEPAGE.ZIP");
  KRNORegisterArchive(fixture_.ws, "/tool", "tool.zip");
  // Without a server the call returns 0 and does not crash.
  EXPECT_EQ(KRNORegisterArchive(nullptr, "/", "x.zip"), 0);
  krno_archive* a = fixture_.ws->ws_archives;
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->ar_name, "/tool");
  ASSERT_NE(a->ar_next, nullptr);
  // The entry keeps the spelling it was first registered with.
  EXPECT_STREQ(a->ar_next->ar_file, "homepage.zip");
  EXPECT_EQ(a->ar_next->ar_next, nullptr);
}

}  // namespace
