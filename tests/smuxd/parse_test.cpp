/*
 * Writes small texts to a file in the test's own directory, has the parser read them, and checks
 * tokens, stored values, the error text on stderr and the final result. The parser keeps one open
 * file, its current token and its error count between calls, so a case opens a file, reads a first
 * token, calls the expect functions and closes again. Errors that end the program run inside
 * EXPECT_EXIT, whose child process takes the exit and leaves the parser state of the test itself
 * unchanged.
 */
#include "smuxd/parse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/smuxd/conf_dir.h"
#include "tests/support/test_root.h"

namespace {

using testing::ExitedWithCode;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using tvk::test::literal;

// With this table the word mail arrives as KW_MAIL and not as a plain word, which is why
// expect_string refuses it below.
constexpr keyword_row test_keywords[] = {{.text = "mail", .code = KW_MAIL}};

class parse : public tvk::test::conf_dir {
 protected:
  void TearDown() override {
    // Many tests leave their file open and others have closed it already, so parse_close must also
    // accept being called with nothing open.
    parse_close();
    conf_dir::TearDown();
  }
  // Opens a file of that text and reads its first token.
  void open(const std::string& text) {
    put("in", text);
    ASSERT_EQ(parse_init("in", test_keywords), 0);
    // The expect functions examine the current token and do not fetch one first, so a token has to
    // be read before they are called.
    parse_next();
  }
};

TEST_F(parse, expect_string_table) {
  // The longest word the scanner takes; one more character ends the program, as the last case of
  // lexical_errors_are_fatal shows.
  const std::string long_word(255, 'w');
  struct string_case {
    std::string input;
    std::size_t size;
    int result;
    std::string stored;
    std::string message;  // "" when nothing is reported
  };
  // The size includes the terminating null: size 5 holds the four characters of /a/b, while size 3
  // cuts abc to ab and reports the range 1-2. In the last case the detail is a quote, 51 letters
  // and 27 characters from the dots to the newline, 79 in all, plus the null.
  const string_case cases[] = {
      {"abc", 10, EXPECT_OK, "abc", ""},
      {"\"\"", 10, EXPECT_OK, "", ""},
      {"-x", 10, EXPECT_OK, "-x", ""},
      {"/a/b", 5, EXPECT_OK, "/a/b", ""},
      {"\"abc\"", 3, EXPECT_CUT, "ab",
       "tvgfdtnsmuxd: in: line 1: \"abc\" range 1-2 characters\n  (SMUX4026)\n"},
      {"mail", 10, EXPECT_NONE, "", "tvgfdtnsmuxd: in: line 1: Expect string  (SMUX4026)\n"},
      {"5", 10, EXPECT_NONE, "", "tvgfdtnsmuxd: in: line 1: Expect string  (SMUX4026)\n"},
      {";", 10, EXPECT_NONE, "", "tvgfdtnsmuxd: in: line 1: Expect string  (SMUX4026)\n"},
      // The quoted text gives way so that the detail keeps its 80 bytes.
      {long_word, 60, EXPECT_CUT, std::string(59, 'w'),
       "tvgfdtnsmuxd: in: line 1: \"" + std::string(51, 'w') +
           "...\" range 1-59 characters\n  (SMUX4026)\n"},
  };
  for (const string_case& c : cases) {
    open(c.input);
    char stored[TOKEN_SIZE] = "";
    CaptureStderr();
    EXPECT_EQ(expect_string(stored, c.size, 0), c.result) << c.input;
    std::string err = GetCapturedStderr();
    EXPECT_EQ(stored, c.stored) << c.input;
    if (c.message.empty()) {
      EXPECT_EQ(err, "") << c.input;
      EXPECT_EQ(parse_result(), 0) << c.input;
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.input << " gave " << err;
      EXPECT_EQ(parse_result(), -1) << c.input;
    }
    // Five of the nine cases report an error, and a third error in one file would end the program;
    // opening each case anew restarts the count.
    parse_close();
  }
}

TEST_F(parse, advance_reads_the_next_token_in_every_case) {
  open("a mail b");
  char s[10];
  expect_string(s, sizeof s, 0);
  EXPECT_STREQ(parse_text(), "a");
  expect_string(s, sizeof s, 1);
  EXPECT_EQ(parse_kind(), KW_MAIL);
  CaptureStderr();
  // The current token is the keyword mail, so this call reports an error, yet it still moves on to
  // b. A refused token therefore does not hold up the reading.
  expect_string(s, sizeof s, 1);
  GetCapturedStderr();
  EXPECT_EQ(parse_kind(), TOKEN_WORD);
  EXPECT_STREQ(parse_text(), "b");
}

TEST_F(parse, expect_number_stores_by_size_code) {
  struct number_case {
    int size_code;
    std::uint32_t stored;
  };
  // Codes 1 and 2 store one byte, 3 and 4 two, 5 and 8 four. The variable starts at zero and is
  // compared whole, so a store wider than its code would show.
  const number_case cases[] = {{1, 0x78}, {2, 0x78}, {3, 0x5678}, {4, 0x5678},
                               {5, 0x12345678}, {8, 0x12345678}};
  for (const number_case& c : cases) {
    open("0x12345678 next");
    std::uint32_t value = 0;
    EXPECT_EQ(expect_number(&value, c.size_code, 1), 0);
    EXPECT_EQ(value, c.stored) << c.size_code;
    EXPECT_STREQ(parse_text(), "next");
    parse_close();
  }
}

TEST_F(parse, expect_number_without_number_is_fatal) {
  open("\n\"7\"");
  std::int32_t value = 0;
  EXPECT_EXIT(expect_number(&value, NUMBER_LONG, 1), ExitedWithCode(1),
              literal("tvgfdtnsmuxd: in: line 2: Expect number  (SMUX4026)\n\n"));
}

TEST_F(parse, two_counted_errors_go_on_the_third_ends_the_program) {
  open("x");
  CaptureStderr();
  parse_error("first", 1, 0);
  parse_error("second", 2, 0);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("tvgfdtnsmuxd: in: line 1: first  (SMUX4026)\n"), std::string::npos);
  EXPECT_NE(err.find("tvgfdtnsmuxd: in: line 2: second  (SMUX4026)\n"), std::string::npos);
  EXPECT_EQ(parse_result(), -1);
  // Only the child process sees the third error.
  EXPECT_EXIT(parse_error("third", 3, 0), ExitedWithCode(1),
              literal("\nToo many errors, exiting...\n"));
}

TEST_F(parse, the_count_starts_afresh_with_each_file) {
  open("x");
  CaptureStderr();
  parse_error("first", 1, 0);
  parse_error("second", 1, 0);
  parse_close();
  open("y");
  EXPECT_EQ(parse_result(), 0);
  // Four errors in all, two in each file: if the count were carried over, this one would be the
  // third and end the test program.
  parse_error("second file's first", 1, 0);
  parse_error("second file's second", 1, 0);
  GetCapturedStderr();
  EXPECT_EQ(parse_result(), -1);
}

TEST_F(parse, fatal_error_exits_with_its_line) {
  open("x");
  EXPECT_EXIT(parse_error("nested comment", 4, 1), ExitedWithCode(1),
              literal("tvgfdtnsmuxd: in: line 4: nested comment  (SMUX4026)\n\n"));
}

TEST_F(parse, lexical_errors_are_fatal) {
  struct fatal_case {
    std::string input;
    std::string message;
  };
  const fatal_case cases[] = {
      {"mail x;\r\n", "tvgfdtnsmuxd: in: line 1: illegal character 0xd  (SMUX4026)\n\n"},
      {"\n\n/* /* */", "tvgfdtnsmuxd: in: line 3: nested comment  (SMUX4026)\n\n"},
      {"/*\n", "tvgfdtnsmuxd: in: line 2: unfinished comment  (SMUX4026)\n\n"},
      {"'\\1'", ""},
      {"'\\1a'", "tvgfdtnsmuxd: in: line 1: bad character  (SMUX4026)\n\n"},
      {std::string(256, 'a'), "parse: Input line too large  (SM1107)\n"},
  };
  for (const fatal_case& c : cases) {
    put("in", c.input);
    // Not through open(), which reads the first token at once: for most of these inputs that would
    // end the test program itself instead of a child.
    ASSERT_EQ(parse_init("in", test_keywords), 0);
    if (c.message.empty()) {
      EXPECT_EQ(parse_next(), TOKEN_CHAR);
    } else {
      // The error may lie behind good tokens, as the carriage return after "mail x;" does, so the
      // child reads on. Reaching the end of the file without an exit fails the test.
      EXPECT_EXIT(while (parse_next() != TOKEN_EOF) {}, ExitedWithCode(1), literal(c.message))
          << c.input;
    }
    parse_close();
  }
}

TEST_F(parse, missing_file_ends_the_program) {
  EXPECT_EXIT(parse_init("no-such-config", test_keywords), ExitedWithCode(1),
              literal("parse: Can't open configuration file no-such-config  (SM1106)\n"));
}

TEST_F(parse, duplicate_keyword_fails_the_table) {
  constexpr keyword_row twice[] = {{.text = "mail", .code = KW_MAIL},
                                   {.text = "mail", .code = KW_AGENT}};
  // The text itself is valid, so the -1 comes from the table alone; unlike a missing file, this
  // does not exit.
  put("in", "mail");
  CaptureStderr();
  EXPECT_EQ(parse_file("in", twice, {}), -1);
  EXPECT_NE(GetCapturedStderr().find("parse: Can't allocate memory for keyword insert  (SM1104)\n"),
            std::string::npos);
}

TEST_F(parse, long_file_name_gives_way_in_the_line) {
  std::string dir = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" +
                    std::string(60, 'f') + "/" + std::string(60, 'g');
  put(dir + "/in", "x");
  std::string path = dir + "/in";
  ASSERT_EQ(parse_init(path.c_str(), test_keywords), 0);
  CaptureStderr();
  parse_error("detail", 12, 0);
  std::string err = GetCapturedStderr();
  std::size_t start = err.find("tvgfdtnsmuxd: ");
  ASSERT_NE(start, std::string::npos) << err;
  std::string line = err.substr(start);
  // The path has 246 characters. Its end is replaced by dots until the line just fits, so its
  // beginning, the line number and the detail all survive.
  EXPECT_EQ(line.size(), PARSE_LINE_SIZE - 1);
  EXPECT_NE(line.find("...: line 12: detail  (SMUX4026)\n"), std::string::npos) << line;
  EXPECT_EQ(line.rfind("tvgfdtnsmuxd: " + std::string(60, 'd'), 0), 0u);
}

// A system path goes through the platform root; the message keeps the system's path.
TEST_F(parse, absolute_paths_are_read_under_the_root) {
  tvk::test::test_root root;
  ASSERT_TRUE(tvk::test::write_file(root / "/opt/torvek/foundation/etc/config", "mail\n7"));
  ASSERT_EQ(parse_init("/opt/torvek/foundation/etc/config", test_keywords), 0);
  EXPECT_EQ(parse_next(), KW_MAIL);
  EXPECT_EQ(parse_next(), TOKEN_NUMBER);
  EXPECT_EQ(parse_value(), 7);
  CaptureStderr();
  parse_error("d", scan_line(), 0);
  EXPECT_NE(GetCapturedStderr().find(
                "tvgfdtnsmuxd: /opt/torvek/foundation/etc/config: line 2: d  (SMUX4026)\n"),
            std::string::npos);
}

}  // namespace
