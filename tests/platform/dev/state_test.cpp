/*
 * Checks the state-file text format from parsing to editing and printing. Parsing turns the text
 * into a list of lines, and sections and entries are then addressed by their index in that list.
 * Values stay text until state_int or state_bytes decodes them. Edits change the lines in place,
 * and printing must keep comments, blank lines and spacing that an edit did not touch.
 */
#include "platform/dev/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvk {
namespace {

// Comments and blank lines count as lines, so the indexes are 0 for "# head", 1 for the variable
// section, 2 for its value, 3 for the blank line, 4 for the device section and 5 for "fail". An
// entry with an empty value is still present: the default is returned just for the missing key.
TEST(state, parses_sections_entries_and_comments) {
  dev_state s;
  state_error e;
  ASSERT_EQ(state_parse("# head\n[variable TKHSTS]\n  value = 01 02  # two\n\n[device]\nfail=\n", &s, &e), 0);
  ASSERT_EQ(s.lines.size(), 6u);
  int v = state_section(s, "variable", "TKHSTS");
  ASSERT_EQ(v, 1);
  EXPECT_EQ(state_get(s, v, "value"), "01 02");
  int d = state_next_section(s, "device");
  ASSERT_EQ(d, 4);
  EXPECT_EQ(state_section_id(s, d), "");
  EXPECT_EQ(state_next_entry(s, d, "fail"), 5);
  EXPECT_EQ(state_get(s, d, "fail", "absent"), "");
  EXPECT_EQ(state_get(s, d, "other", "absent"), "absent");
  EXPECT_EQ(state_text(s), "# head\n[variable TKHSTS]\n  value = 01 02  # two\n\n[device]\nfail=\n");
}

TEST(state, values_keep_quoted_hashes_and_cut_comments) {
  struct row {
    const char* line;
    const char* value;
  } rows[] = {
      {"k = \"a # b\" 00", "\"a # b\" 00"},
      {"k = abc#def", "abc#def"},
      {"k = abc #def", "abc"},
      {"k = # all comment", ""},
      {"k =\t\"q\\\"\" \t", "\"q\\\"\""},
      {"k = \"\\\\\" # x", "\"\\\\\""},
  };
  for (const auto& r : rows) {
    dev_state s;
    ASSERT_EQ(state_parse(std::string("[s]\n") + r.line, &s, nullptr), 0) << r.line;
    EXPECT_EQ(state_get(s, 0, "k"), r.value) << r.line;
  }
}

TEST(state, refuses_damaged_files_naming_the_line) {
  struct row {
    std::string text;
    std::size_t line;
    const char* reason;
  } rows[] = {
      {"key = 1\n", 1, "entry outside a section"},
      {"[s]\nkey 1\n", 2, "expected '='"},
      {"[s]\nkey\n", 2, "expected '='"},
      {"[s\n", 1, "unterminated section header"},
      {"[s x y]\n", 1, "bad section id"},
      {"[]\n", 1, "section without kind"},
      {"[s] x\n", 1, "text after section header"},
      {"[s]\nk = \"open\n", 2, "unterminated quote"},
      {"[s]\nk = a\x01\n", 2, "control character"},
      {"[s]\n=1\n", 2, "unexpected character"},
      {"[s]\nk! = 1\n", 2, "bad key"},
      {"[s]\n" + std::string(STATE_MAX_WORD + 1, 'k') + " = 1\n", 2, "name too long"},
      {"[s]\nk = " + std::string(STATE_MAX_LINE, 'v') + "\n", 2, "line too long"},
      {std::string(STATE_MAX_FILE + 1, '\n'), 0, "file too large"},
  };
  for (const auto& r : rows) {
    dev_state s;
    state_error e;
    EXPECT_EQ(state_parse(r.text, &s, &e), -1) << r.text.substr(0, 40);
    EXPECT_EQ(e.line, r.line) << r.text.substr(0, 40);
    EXPECT_STREQ(e.reason, r.reason) << r.text.substr(0, 40);
    EXPECT_TRUE(s.lines.empty());
  }
}

// A new entry goes after the section's last entry, not at its end: "read" lands above the note and
// the blank line. In B, which has no entries, it goes right below the header, and section C is
// appended to the file. The index b is looked up after "read" was added, because that insertion
// moves the later lines down by one.
TEST(state, edits_touch_only_the_value) {
  dev_state s;
  ASSERT_EQ(state_parse("[variable A]\nvalue = 01   # old\n# note\n\n[variable B]\n", &s, nullptr), 0);
  state_set(&s, 0, "value", "02 03");
  EXPECT_TRUE(s.changed);
  state_set(&s, 0, "read", "fail");
  int b = state_section(s, "variable", "B");
  state_set(&s, b, "value", "ff");
  int c = state_add_section(&s, "variable", "C");
  state_set(&s, c, "value", "");
  EXPECT_EQ(state_text(s),
            "[variable A]\nvalue = 02 03   # old\nread = fail\n# note\n\n[variable B]\n"
            "value = ff\n[variable C]\nvalue = \n");
  dev_state again;
  ASSERT_EQ(state_parse(state_text(s), &again, nullptr), 0);
  EXPECT_EQ(state_get(again, state_section(again, "variable", "A"), "read"), "fail");
}

// The quote belongs to the comment, so the file parses. Without the added space the line would
// read 01#1", where '#' no longer starts a comment and the quote is left open.
TEST(state, a_value_set_before_a_comment_stays_apart_from_it) {
  dev_state s;
  ASSERT_EQ(state_parse("[v]\nvalue = #1\"\n", &s, nullptr), 0);
  state_set(&s, 0, "value", "01");
  EXPECT_EQ(state_text(s), "[v]\nvalue = 01 #1\"\n");
  dev_state again;
  ASSERT_EQ(state_parse(state_text(s), &again, nullptr), 0);
  EXPECT_EQ(state_get(again, 0, "value"), "01");
}

TEST(state, setting_the_same_value_is_no_change) {
  dev_state s;
  ASSERT_EQ(state_parse("[p]\nnext = 3\n", &s, nullptr), 0);
  state_set(&s, 0, "next", "3");
  EXPECT_FALSE(s.changed);
}

// The whole text must be a number, so blanks, a bare "0x" and trailing letters are refused. The
// negative limit reaches one further than the positive one: 9223372036854775808 fits only with its
// minus sign.
TEST(state, integers) {
  struct row {
    const char* text;
    int result;
    std::int64_t value;
  } rows[] = {
      {"0", 0, 0},       {"42", 0, 42},     {"-7", 0, -7},
      {"0x1F", 0, 31},   {"0XfF", 0, 255},  {"-0x10", 0, -16},
      {"", -1, 0},       {"0x", -1, 0},     {"12a", -1, 0},
      {" 1", -1, 0},     {"--1", -1, 0},    {"9223372036854775807", 0, INT64_MAX},
      {"-9223372036854775808", 0, INT64_MIN}, {"9223372036854775808", -1, 0},
  };
  for (const auto& r : rows) {
    std::int64_t v = 0;
    EXPECT_EQ(state_int(r.text, &v), r.result) << r.text;
    if (r.result == 0) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
}

// Sized numbers are stored low byte first, so u16:0x1234 gives 34 12. They take signed and
// unsigned values of their width: u16:-1 is FF FF, while u8:256 and u16:-32769 are each one step
// outside. A count of 0 yields no bytes, and 1048577, which is 2^20 + 1, is refused.
TEST(state, byte_values) {
  using bytes = std::vector<std::uint8_t>;
  struct row {
    const char* text;
    bool ok;
    bytes value;
  } rows[] = {
      {"", true, {}},
      {"01 ff,A0", true, {0x01, 0xFF, 0xA0}},
      {"\"AB\" 00", true, {'A', 'B', 0}},
      {"\"a\\\"b\\\\\\n\\0\\x7f\"", true, {'a', '"', 'b', '\\', '\n', 0, 0x7F}},
      {"00*3 ee", true, {0, 0, 0, 0xEE}},
      {"00*0", true, {}},
      {"u16:0x1234 u32:1 u8:255", true, {0x34, 0x12, 1, 0, 0, 0, 255}},
      {"u16:-1", true, {0xFF, 0xFF}},
      {"u8:256", false, {}},
      {"u16:-32769", false, {}},
      {"u24:1", false, {}},
      {"1", false, {}},
      {"123", false, {}},
      {"zz", false, {}},
      {"00*", false, {}},
      {"00*x", false, {}},
      {"\"open", false, {}},
      {"\"\\q\"", false, {}},
      {"\"\\x4\"", false, {}},
      {"00*1048577", false, {}},
  };
  for (const auto& r : rows) {
    // The 9 must be gone afterwards in either case: success replaces the old content, and failure
    // leaves the vector empty.
    bytes out{9};
    const char* why = nullptr;
    EXPECT_EQ(state_bytes(r.text, &out, &why), r.ok ? 0 : -1) << r.text;
    EXPECT_EQ(out, r.value) << r.text;
    if (!r.ok) {
      EXPECT_NE(why, nullptr) << r.text;
    }
  }
}

// The four 01 bytes fold into "01*4", while the pair of CD bytes is written out.
TEST(state, formatted_bytes_read_back) {
  std::vector<std::uint8_t> in{0x00, 0x01, 0x01, 0x01, 0x01, 0xAB, 0xCD, 0xCD};
  std::string text = state_format_bytes(in);
  EXPECT_EQ(text, "00 01*4 ab cd cd");
  std::vector<std::uint8_t> out;
  ASSERT_EQ(state_bytes(text, &out, nullptr), 0);
  EXPECT_EQ(out, in);
  EXPECT_EQ(state_format_bytes({}), "");
}

}  // namespace
}  // namespace tvk
