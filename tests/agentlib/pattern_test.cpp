/*
 * Runs match_pattern over a table where 0 means the whole text matched and -1 that it did not;
 * "abcbc" fits "a*bc" only if the star takes the first "bc" too.
 */
#include "agentlib/pattern.h"

#include <gtest/gtest.h>

namespace {

TEST(MatchPattern, WholeTextShellStyle) {
  struct row {
    const char* text;
    const char* pattern;
    int result;
  } rows[] = {
      {"ab", "a?", 0},           {"a", "a?", -1},        {"", "*", 0},
      {"qra/stsys.1", "*stsys*", 0}, {"stsys", "*stsys*", 0}, {"sts", "*stsys*", -1},
      {"abc", "abc", 0},         {"abc", "ab", -1},      {"abcbc", "a*bc", 0},
      {"abcb", "a*bc", -1},      {"", "", 0},            {"x", "", -1},
      {"filesys.12", "filesys.*", 0}, {"aaa", "a*a*a", 0},  {"aa", "a*a*a", -1},
  };
  for (const auto& r : rows)
    EXPECT_EQ(match_pattern(r.text, r.pattern), r.result) << r.text << " ~ " << r.pattern;
}

}  // namespace
