// The cookie jar: its records, what a request is sent, and where a received cookie goes.
#include "web/client/cookies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_root.h"

namespace {

// One line per record in jar order, so a comparison checks the order as well as the contents.
std::string urls_of(const std::vector<jar_record>& records) {
  std::string text;
  for (const jar_record& r : records) text += r.url + "|" + r.cookie + "\n";
  return text;
}

TEST(CookieJarTest, RecordsKeepTheirLayoutAndABadRecordEndsTheJar) {
  std::vector<jar_record> records = {{"http://10.1.2.3/x", "A=1; path=/"}, {"http://h:2301/", "B=2"}};
  std::string bytes = jar_format(records);
  // The size counts both texts with their terminators: 17 + 1 for the URL and 11 + 1 for the
  // cookie make 30, or 0x1e. The lengths are passed explicitly because the literals contain zero
  // bytes.
  EXPECT_EQ(bytes.substr(0, 8), std::string("<ok>\x1e\0\0\0", 8));
  EXPECT_EQ(bytes.substr(8, 18), std::string("http://10.1.2.3/x\0", 18));
  EXPECT_EQ(urls_of(jar_parse(bytes)), urls_of(records));
  std::string bad_mark = bytes;
  // The first record takes 8 bytes of mark and size plus 30 of text, so the second starts at 38.
  bad_mark[38] = 'X';  // the second record's mark
  EXPECT_EQ(jar_parse(bad_mark).size(), 1u);
  EXPECT_EQ(jar_parse(bytes.substr(0, bytes.size() - 1)).size(), 1u);  // second record cut short
}

TEST(CookieJarTest, ACookieReplacesItsNameOnItsHostOnly) {
  std::vector<jar_record> jar;
  jar = jar_store(jar, "http://10.1.2.3/a", "S=1; path=/");
  jar = jar_store(jar, "http://10.9.9.9/a", "S=other");
  jar = jar_store(jar, "http://10.1.2.3/b", "s=2; path=/");
  EXPECT_EQ(urls_of(jar), "http://10.1.2.3/b|s=2; path=/\nhttp://10.9.9.9/a|S=other\n");
  jar = jar_store(jar, "http://10.1.2.3/c", "T=3; path=/deep");
  // The longer path goes before the record whose path begins it.
  EXPECT_EQ(urls_of(jar), "http://10.1.2.3/c|T=3; path=/deep\nhttp://10.1.2.3/b|s=2; path=/\nhttp://10.9.9.9/a|S=other\n");
  jar = jar_store(jar, "http://10.1.2.3/c", "expires=never");  // no NAME=VALUE: nothing stored
  EXPECT_EQ(jar.size(), 3u);
}

// Hosts and paths are compared without case, and the port is part of the host, so C goes only to
// port 49400. A cookie without a path goes to every page of its host. Attributes are dropped and
// the pairs joined with ", ".
TEST(CookieJarTest, ARequestIsSentItsHostsCookiesWhosePathBeginsItsOwn) {
  std::vector<jar_record> jar = {{"http://10.1.2.3/", "A=1; path=/Deep"},
                                 {"http://10.1.2.3/", "B=2; expires=Mon, 01 Jan 2035 00:00:00 GMT"},
                                 {"http://10.1.2.3:49400/", "C=3"},
                                 {"http://OTHER/", "D=4"}};
  const struct {
    const char* url;
    const char* cookies;
  } cases[] = {
      {"http://10.1.2.3/deep/page", "A=1, B=2"},
      {"http://10.1.2.3/x", "B=2"},
      {"http://10.1.2.3:49400/x", "C=3"},
      {"http://other/x", "D=4"},
      {"http://nobody/x", ""},
      {"ftp://10.1.2.3/x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(jar_cookies_for(jar, c.url), c.cookies) << c.url;
}

TEST(CookieJarTest, TheJarFileIsPrivateAndNotFollowedThroughALink) {
  tvk::test::test_root root;
  std::string wbem = "/var/spool/torvek/wbem";
  tvk::test::write_file(root / (wbem + "/.keep"), "");
  // The jar functions take the path without the test root, while the checks look for the file
  // beneath it.
  jar_receive(wbem.c_str(), "http://10.1.2.3/x", "S=1");
  struct stat st{};
  ASSERT_EQ(::stat((root / (wbem + "/COOKIE.DAT")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(jar_cookies(wbem.c_str(), "http://10.1.2.3/y"), "S=1");
  // A jar that is a link is neither read nor written through.
  std::string target = root / "/tmp/elsewhere";
  // The target is a well-formed jar with a cookie for the very host asked about, so an empty
  // answer can only mean that the link was not followed.
  tvk::test::write_file(target, jar_format({{"http://10.1.2.3/", "EVIL=1"}}));
  ::unlink((root / (wbem + "/COOKIE.DAT")).c_str());
  ASSERT_EQ(::symlink(target.c_str(), (root / (wbem + "/COOKIE.DAT")).c_str()), 0);
  EXPECT_EQ(jar_cookies(wbem.c_str(), "http://10.1.2.3/y"), "");
  jar_receive(wbem.c_str(), "http://10.1.2.3/x", "T=2");
  EXPECT_EQ(tvk::test::read_file(target), jar_format({{"http://10.1.2.3/", "EVIL=1"}}));
}

}  // namespace
