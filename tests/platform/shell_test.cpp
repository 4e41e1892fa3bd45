// Shell quoting: whatever a word holds, /bin/sh gives it back as it is and runs nothing.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What /bin/sh prints for "printf %s WORD".
std::string echoed(const std::string& word) {
  std::string command = "printf %s " + word;
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(shell_quote, the_shell_sees_the_text_as_it_is) {
  const std::string texts[] = {
      "plain",
      "two words",
      "it's",
      "'",
      "''",
      "'\\''",
      "\"double\"",
      "$(echo injected)",
      "`echo injected`",
      "${HOME}",
      "; echo injected",
      "a|b&c>d<e",
      "*",
      "back\\slash",
      "tab\tand\nnewline",
      "-n",
  };
  for (const auto& text : texts) EXPECT_EQ(echoed(tvk::shell_quote(text)), text) << text;
  EXPECT_EQ(tvk::shell_quote(""), "''");
  EXPECT_EQ(echoed(tvk::shell_quote("") + "x"), "x");
}

}  // namespace
