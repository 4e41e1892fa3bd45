// Letter-case comparison, path splitting and joining, and the small text edits.
#include "web/os/text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <string>

namespace {

// Covers the text helpers with tables of inputs and exact results. Path splitting and joining use
// sizes that go in as capacities and come back as the bytes needed, terminator included. The
// comparisons are checked twice, by sign on chosen pairs and by exact value against a reference
// written in the test. The remaining tests cover edits made in the caller's buffer and the two
// ways of escaping request text.
struct split_case {
  const char* path;
  const char* drive;
  const char* directory;
  const char* name;
  const char* extension;
};

TEST(SplitPathTest, PartsOfPaths) {
  // A drive is a letter with a colon or a server with its share, in either slash style. The
  // extension starts at the last dot of the name, so "file.name.ext" splits into file.name and
  // .ext, while the dot in "dir.d/file" belongs to the directory.
  const split_case cases[] = {
      {.path = "C:\\dir1\\dir2\\file.name.ext", .drive = "C:", .directory = "\\dir1\\dir2\\",
       .name = "file.name", .extension = ".ext"},
      {.path = "//server/share/dir/page.htm", .drive = "//server/share", .directory = "/dir/",
       .name = "page", .extension = ".htm"},
      {.path = "\\\\server\\share", .drive = "\\\\server\\share", .directory = "", .name = "",
       .extension = ""},
      {.path = "/var/spool/x", .drive = "", .directory = "/var/spool/", .name = "x",
       .extension = ""},
      {.path = "file", .drive = "", .directory = "", .name = "file", .extension = ""},
      {.path = "dir.d/file", .drive = "", .directory = "dir.d/", .name = "file", .extension = ""},
      // Parent steps after a backslash stay in the directory, out of the name.
      {.path = "a\\b/../../x.txt", .drive = "", .directory = "a\\b/../../", .name = "x",
       .extension = ".txt"},
  };
  for (const auto& c : cases) {
    char drive[64], directory[64], name[64], extension[64];
    uint32_t sizes[4] = {64, 64, 64, 64};
    EXPECT_EQ(OSSplitPath(c.path, drive, &sizes[0], directory, &sizes[1], name, &sizes[2],
                          extension, &sizes[3]),
              1)
        << c.path;
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(directory, c.directory) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(extension, c.extension) << c.path;
    EXPECT_EQ(sizes[1], std::string(c.directory).size() + 1) << c.path;
  }
}

TEST(SplitPathTest, PartThatDoesNotFitIsLeftEmptyWithItsSize) {
  // Filled beforehand so that the test can see the part being emptied. "/var/spool/" has 11
  // characters and needs 12 bytes, which is the size reported back. The name is still delivered
  // although the call as a whole answers 0.
  char directory[4] = "old";
  uint32_t directory_size = sizeof directory;
  char name[16];
  uint32_t name_size = sizeof name;
  EXPECT_EQ(OSSplitPath("/var/spool/x", nullptr, nullptr, directory, &directory_size, name,
                        &name_size, nullptr, nullptr),
            0);
  EXPECT_STREQ(directory, "");
  EXPECT_EQ(directory_size, 12u);
  EXPECT_STREQ(name, "x");
  // Without a size the usual path capacity holds.
  char big[OS_PATH_PART];
  std::string long_name(300, 'n');
  EXPECT_EQ(OSSplitPath(long_name.c_str(), nullptr, nullptr, nullptr, nullptr, big, nullptr,
                        nullptr, nullptr),
            0);
  EXPECT_STREQ(big, "");
}

TEST(MakePathTest, PartsAreJoinedWhileTheyFit) {
  char result[16];
  // "abcd" needs 5 bytes with its terminator. With room for 4, "ab" stays whole, "cd" is left out
  // and size comes back as 5.
  uint32_t size = 4;
  EXPECT_EQ(OSMakePath(result, &size, "ab", "cd", nullptr, nullptr), 0);
  EXPECT_STREQ(result, "ab");
  EXPECT_EQ(size, 5u);
  // "e" would fit in 3 bytes, but it is dropped because "abcd" before it did not.
  size = 3;
  EXPECT_EQ(OSMakePath(result, &size, "abcd", "e", nullptr, nullptr), 0);
  EXPECT_STREQ(result, "");  // nothing after a part that did not fit
  size = sizeof result;
  EXPECT_EQ(OSMakePath(result, &size, "C:", "/dir/", "page", ".htm"), 1);
  EXPECT_STREQ(result, "C:/dir/page.htm");
  // The 15 characters and the terminator fill the buffer exactly, which still counts as fitting.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(OSMakePath(result, nullptr, "a", "b", nullptr, nullptr), 0);
  EXPECT_EQ(OSMakePath(nullptr, &size, "a", nullptr, nullptr, nullptr), 0);
}

TEST(CompareTest, LetterCaseIsIgnored) {
  struct compare_case {
    const char* a;
    const char* b;
    uint32_t n;  // 0: stricmp
    int sign;
  };
  const compare_case cases[] = {
      {.a = "Basic", .b = "bASIC", .n = 0, .sign = 0},
      {.a = "abc", .b = "ABCD", .n = 0, .sign = -1},
      {.a = "abcd", .b = "ABC", .n = 0, .sign = 1},
      {.a = "abd", .b = "ABC", .n = 0, .sign = 1},
      {.a = "abc", .b = "ABCD", .n = 3, .sign = 0},
      {.a = "abc", .b = "ABCD", .n = 4, .sign = -1},
      {.a = "abX", .b = "ABY", .n = 2, .sign = 0},
      {.a = "abX", .b = "ABY", .n = 3, .sign = -1},
      {.a = "", .b = "", .n = 5, .sign = 0},
  };
  for (const auto& c : cases) {
    int result = c.n == 0 ? stricmp(c.a, c.b) : strnicmp(c.a, c.b, c.n);
    // Reduced to -1, 0 or 1, because this table fixes the sign of the result and not its size.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " " << c.b << " " << c.n;
  }
}

// The exact values, for every pair of bytes and for strings that end at different places,
// are those of comparing std::tolower of each byte in the "C" locale.
TEST(CompareTest, EveryByteAsTheCLocaleLowerCase) {
  // The cast matters: tolower is undefined for negative values other than EOF, and bytes above 127
  // are negative where char is signed.
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  auto reference = [&](const char* a, const char* b, uint32_t n, bool bounded) {
    for (uint32_t i = 0; !bounded || i < n; ++i) {
      if (a[i] == '\0' || b[i] == '\0') {
        if (a[i] == b[i]) return 0;
        // When one text ends first, the result is the difference of the full lengths, even under a
        // limit: "ab" against "abcdef" with n = 4 gives 2 - 6 = -4.
        return static_cast<int>(std::strlen(a) - std::strlen(b));
      }
      if (lower(a[i]) != lower(b[i])) return lower(a[i]) - lower(b[i]);
    }
    return 0;
  };
  // The reference uses tolower, which follows the locale, so another one would change the expected
  // values for bytes above 127.
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  for (int x = 1; x < 256; ++x)
    for (int y = 1; y < 256; ++y) {
      // The letters around the tested byte differ in case alone, so they compare equal and the
      // byte decides. Zero is left out of the loops because it would end the text.
      const char a[] = {'k', static_cast<char>(x), 'q', '\0'};
      const char b[] = {'K', static_cast<char>(y), 'Q', '\0'};
      ASSERT_EQ(stricmp(a, b), reference(a, b, 0, false)) << x << " " << y;
      ASSERT_EQ(strnicmp(a, b, 3), reference(a, b, 3, true)) << x << " " << y;
      ASSERT_EQ(strnicmp(a, b, 1), 0) << x << " " << y;
    }
  const char* texts[] = {"", "a", "A", "ab", "AbC", "abcdef", "ABCDEFGHIJ", "\xC4\xE4", "\xFF"};
  for (const char* a : texts)
    for (const char* b : texts) {
      EXPECT_EQ(stricmp(a, b), reference(a, b, 0, false)) << a << " " << b;
      // The limits run to 11, past the longest text of 10 characters, so the end of a text is met
      // before, at and after the limit.
      for (uint32_t n = 0; n < 12; ++n) EXPECT_EQ(strnicmp(a, b, n), reference(a, b, n, true)) << a << " " << b << " " << n;
    }
}

TEST(TextTest, InPlaceEdits) {
  char text[] = "MiXeD";
  EXPECT_STREQ(strlwr(text), "mixed");
  EXPECT_STREQ(strupr(text), "MIXED");

  char path[] = "/var/spool\\//";
  EXPECT_EQ(TvkKrnoRemoveTrailingSlash(path), 1);
  EXPECT_STREQ(path, "/var/spool");
  EXPECT_EQ(TvkKrnoRemoveTrailingSlash(path), 0);

  char blanks[] = " \t\r\nvalue";
  EXPECT_STREQ(TvkKrnoSkipWhiteSpace(blanks), "value");

  char options[] = "Port=2301;Name=x;Last=1";
  // "Port=2301;" has 10 characters, so the pointer stands at Name. The entry goes together with
  // its semicolon, and the result points to the entry that moved into its place.
  EXPECT_STREQ(TvkKrnoRemoveEntry(options + 10), "Last=1");
  EXPECT_STREQ(options, "Port=2301;Last=1");
  char single[] = "Only=1";
  EXPECT_STREQ(TvkKrnoRemoveEntry(single), "");

  char page[] = "index.HTM";
  // The ending is matched without regard to case and cut off in place. An ending longer than the
  // text gives 0 and changes nothing.
  EXPECT_EQ(TvkKrnoStringTruncate(page, ".htm"), 1);
  EXPECT_STREQ(page, "index");
  EXPECT_EQ(TvkKrnoStringTruncate(page, ".htm"), 0);
  EXPECT_EQ(TvkKrnoStringTruncate(page, "longer than the text"), 0);
  EXPECT_STREQ(page, "index");
}

struct escape_case {
  const char* text;
  const char* html;
  const char* tags;
};

TEST(TextTest, RequestTextIsEscapedForPagesAndTemplates) {
  // Tag escaping touches a "<" just when "!" follows it: in "<<!!<" the second one is replaced,
  // the first and last stay. HTML escaping replaces all three, and quotes, ampersand and backslash
  // too.
  const escape_case cases[] = {
      {"plain text", "plain text", "plain text"},
      {"<!.Tag>", "&lt;!.Tag&gt;", "&lt;!.Tag>"},
      {"a<b>&\"'\\", "a&lt;b&gt;&amp;&quot;&#39;&#92;", "a<b>&\"'\\"},
      {"<<!!<", "&lt;&lt;!!&lt;", "<&lt;!!<"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os_escape_html(c.text), c.html) << c.text;
    EXPECT_EQ(os_escape_tags(c.text), c.tags) << c.text;
  }
}

}  // namespace
