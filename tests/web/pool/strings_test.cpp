// String utilities in pool memory, the request byte filters and Base64.
#include "web/pool/strings.h"

#include <gtest/gtest.h>

#include <string>

#include "web/pool/pool.h"

namespace {

// One row: `url` non-zero filters the text as a URL, zero as a query. `filtered` gives both the
// expected text and, by its size, the expected return value.
struct filter_case {
  const char* text;
  int url;
  const char* filtered;
};

TEST(StringsTest, FiltersRemoveTheirBytes) {
  const filter_case cases[] = {
      {.text = "/a\"b<c>d", .url = 1, .filtered = "/abcd"},
      {.text = "/a b\tc", .url = 1, .filtered = "/abc"},
      {.text = "/a#b\\c", .url = 1, .filtered = "/abc"},
      {.text = "x=#1\\", .url = 0, .filtered = "x=#1\\"},  // a query keeps '#' and '\'
      {.text = "q=[a]^{b}|`", .url = 0, .filtered = "q=ab"},
      {.text = "a\x7f" "b\xff" "c", .url = 0, .filtered = "abc"},
      {.text = "", .url = 1, .filtered = ""},
  };
  for (const auto& c : cases) {
    // The filter edits its buffer, so each row works on a copy. The std::string keeps its old size
    // afterwards; the comparison through c_str() ends at the terminator the filter writes, so "/a
    // b\tc" with 6 bytes must read as "/abc" and return 4.
    std::string text = c.text;
    int length = FilterBuffer(text.data(), c.url);
    EXPECT_STREQ(text.c_str(), c.filtered) << c.text;
    EXPECT_EQ(length, static_cast<int>(std::string(c.filtered).size()));
  }
  EXPECT_EQ(FilterBuffer(nullptr, 1), 0);
}

// `size` is the room the decoder is told it has, `result` its byte count or -1 for refused input.
// `decoded` is what the buffer holds afterwards even on refusal: "QUJD=UJD" returns -1 but leaves
// the "ABC" of its first group.
struct base64_case {
  const char* text;
  int size;
  int result;
  const char* decoded;
};

TEST(StringsTest, Base64DecodesInPlaceAndRefusesLeadingPadding) {
  const base64_case cases[] = {
      {.text = "dXNlcjpwYXNz", .size = 64, .result = 9, .decoded = "user:pass"},
      {.text = "QQ==", .size = 64, .result = 1, .decoded = "A"},
      {.text = "QUI=", .size = 64, .result = 2, .decoded = "AB"},
      {.text = "QUJDRA", .size = 64, .result = 3, .decoded = "ABC"},  // cut to a multiple of 4
      {.text = "=QUJ", .size = 64, .result = -1, .decoded = ""},
      {.text = "QUJD=UJD", .size = 64, .result = -1, .decoded = "ABC"},
      {.text = "QUJDREVG", .size = 5, .result = 3, .decoded = "ABC"},  // room for one group
      {.text = "QQ==QUJD", .size = 64, .result = 1, .decoded = "A"},  // '=' ends the text
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The zero fill gives every row the 64 bytes that its `size` may claim. Input and output are
    // the same buffer, which works because four characters yield at most three bytes, so writing
    // stays behind reading.
    text.resize(64, '\0');
    int result = Base64Decode(text.data(), text.data(), c.size);
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_STREQ(text.c_str(), c.decoded) << c.text;
  }
}

TEST(StringsTest, TranslateStringEncodesForOneMoreDecoding) {
  uint32_t root = 0;
  uint32_t group = POOL_NEW_GROUP;
  char* text = TvkKrnoDuplicateString("q=", &root, &group, __FILE__, __LINE__);
  // The text is appended escaped twice: '&' becomes %26 and its '%' then %25, giving %2526. The
  // "q=" already there keeps its plain '='.
  TvkKrnoTranslateString(&text, "a b&c=d", &root, &group, __FILE__, __LINE__);
  EXPECT_STREQ(text, "q=a+b%2526c%253Dd");
  TvkKrnoFreePools(root, __FILE__, __LINE__);
}

TEST(StringsTest, EcbStringsDecodeInPlace) {
  struct row {
    const char* text;
    const char* separators;
    const char* decoded;
  };
  // The first row takes the escaped part of the previous test's result and undoes one level, the
  // second undoes the next. '+' turns into a space only when it is among the separators, and an
  // incomplete or non-hexadecimal escape stays as it is.
  const row cases[] = {
      {"a+b%2526c%253Dd", "+", "a b%26c%3Dd"},
      {"a b%26c%3Dd", nullptr, "a b&c=d"},
      {"a+b", nullptr, "a+b"},
      {"%4a%4B", "+", "JK"},
      {"100%", "+", "100%"},
      {"%zz%4", "+", "%zz%4"},
      {"", "+", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_STREQ(TvkKrnoTranslateEcbString(text.data(), c.separators), c.decoded) << c.text;
  }
}

TEST(StringsTest, CopiesReplaceAndFreeTheirOldBlock) {
  uint32_t root = 0;
  uint32_t group = POOL_NEW_GROUP;
  char* text = TvkKrnoDuplicateString("old", &root, &group, __FILE__, __LINE__);
  // Keeps the address of the first block, which is only looked up later and not read through.
  char* old = text;
  TvkKrnoCopyString(&text, "new", &root, &group, __FILE__, __LINE__);
  EXPECT_STREQ(text, "new");
  EXPECT_EQ(TvkKrnoCheckMemory(old, __FILE__, __LINE__), 0);
  TvkKrnoConcatenateString(&text, "er", &root, &group, __FILE__, __LINE__);
  EXPECT_STREQ(text, "newer");
  char* same = text;
  TvkKrnoCopyString(&text, text, &root, &group, __FILE__, __LINE__);  // its own text: kept
  EXPECT_EQ(text, same);
  CopyStringEx(&text, "x", 300, &root, &group, __FILE__, __LINE__);
  EXPECT_STREQ(text, "x");
  TvkKrnoFreePools(root, __FILE__, __LINE__);
}

// A last argument of 1 ignores case, 0 does not. The result keeps the spelling of the searched
// text, and an empty pattern, a null text or a pattern longer than the text finds nothing.
TEST(StringsTest, SubStringFindsTheFirstOccurrence) {
  EXPECT_STREQ(TvkKrnoSubString("Accept-LANGUAGE: de", "language", 1), "LANGUAGE: de");
  EXPECT_EQ(TvkKrnoSubString("Accept-LANGUAGE: de", "language", 0), nullptr);
  EXPECT_EQ(TvkKrnoSubString("abc", "", 1), nullptr);
  EXPECT_EQ(TvkKrnoSubString(nullptr, "a", 1), nullptr);
  EXPECT_EQ(TvkKrnoSubString("ab", "abc", 1), nullptr);
}

}  // namespace
