/*
 * Feeds small input files to the scanner and compares each token it returns, with its text, value
 * and line, against expected tables, then tests the keyword hash table on its own. The fixture
 * writes the input through conf_dir, opens it, loads two keywords and pulls tokens up to the end
 * of the file or the first fault. The open file and the keyword table are state behind free
 * functions, so inputs run one at a time: each is freed and closed before the next is opened.
 */
#include "smuxd/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/smuxd/conf_dir.h"

namespace {

using tvk::test::conf_dir;

constexpr keyword_row test_keywords[] = {
    {.text = "agent", .code = KW_AGENT},
    {.text = "mail", .code = KW_MAIL},
};

struct token {
  int kind;
  std::string text;
  std::int32_t value;
  int line;
  bool operator==(const token&) const = default;
};

std::ostream& operator<<(std::ostream& out, const token& t) {
  return out << "{" << t.kind << ", \"" << t.text << "\", " << t.value << ", line " << t.line
             << "}";
}

class scan : public conf_dir {
 protected:
  // Runs a second time after the table tests, which free and close their last row themselves, and
  // closes what the other tests leave open. The base class comes last, once the scanner has let go
  // of its file.
  void TearDown() override {
    keywords_free();
    scan_close();
    conf_dir::TearDown();
  }
  // Every token up to the end (or the fault, whose detail becomes its text).
  std::vector<token> tokens(const std::string& file_text) {
    put("in", file_text);
    EXPECT_EQ(scan_open("in"), SCAN_OK);
    EXPECT_EQ(keywords_load(test_keywords), KEYWORDS_OK);
    std::vector<token> out;
    char text[TOKEN_SIZE];
    // The bound stops a scanner that never reaches the end from filling memory; the longest input
    // here needs 9001 tokens.
    for (int i = 0; i < 100000; ++i) {
      int kind = get_token(text);
      if (kind == TOKEN_FAULT) {
        out.push_back({kind, scan_fault_detail(), scan_fault(), scan_line()});
        break;
      }
      // The value is read for words and punctuation too, and they leave it alone: after "12ab" the
      // word and the end mark both still show 12, whereas a quoted or bare string sets it to 0.
      out.push_back({kind, text, token_value(), token_line()});
      if (kind == TOKEN_EOF) break;
    }
    return out;
  }
};

struct scan_case {
  const char* name;
  std::string input;
  std::vector<token> expected;
};

TEST_F(scan, token_table) {
  // Some values worked out: 4294967297 is 2^32 + 1 and leaves 1; 0x123456789 keeps its low 32
  // bits, 0x23456789. Numeric character escapes are decimal unless 0x leads, so '\65' is 65, and
  // '\321' is 321 & 0xFF, again 65.
  const scan_case cases[] = {
      {"empty file", "", {{TOKEN_EOF, "EOF", 0, 1}}},
      {"hash is no comment",
       "#agent x",
       {{TOKEN_HASH, "#", 0, 1}, {KW_AGENT, "agent", 0, 1}, {TOKEN_WORD, "x", 0, 1},
        {TOKEN_EOF, "EOF", 0, 1}}},
      {"keywords are case-sensitive",
       "Agent agent",
       {{TOKEN_WORD, "Agent", 0, 1}, {KW_AGENT, "agent", 0, 1}, {TOKEN_EOF, "EOF", 0, 1}}},
      {"quoted blank and semicolon, bare a;b",
       "\"a b;c\" a;b",
       {{TOKEN_STRING, "a b;c", 0, 1}, {TOKEN_WORD, "a", 0, 1}, {TOKEN_SEMICOLON, ";", 0, 1},
        {TOKEN_WORD, "b", 0, 1}, {TOKEN_EOF, "EOF", 0, 1}}},
      {"escapes: unknown dropped, t is a tab, quotes and backslash kept",
       R"("a\qb\tc\"d\\e\'f")",
       {{TOKEN_STRING, "ab\tc\"d\\e'f", 0, 1}, {TOKEN_EOF, "EOF", 0, 1}}},
      {"escaped blank in a bare string drops both",
       R"(/a\ b)",
       {{TOKEN_STRING, "/ab", 0, 1}, {TOKEN_EOF, "EOF", 0, 1}}},
      {"punctuation",
       ", ; : = .",
       {{TOKEN_COMMA, ",", 0, 1}, {TOKEN_SEMICOLON, ";", 0, 1}, {TOKEN_COLON, ":", 0, 1},
        {TOKEN_EQUAL, "=", 0, 1}, {TOKEN_DOT, ".", 0, 1}, {TOKEN_EOF, "EOF", 0, 1}}},
      {"no signed numbers; dash words",
       "-5 - -v",
       {{TOKEN_DASH, "-5", 0, 1}, {TOKEN_DASH, "-", 0, 1}, {TOKEN_DASH, "-v", 0, 1},
        {TOKEN_EOF, "EOF", 0, 1}}},
      {"numbers: dash ends the conversion, lower-case x only",
       "12-3 0x1F 0X1F 007 0x",
       {{TOKEN_NUMBER, "12-3", 12, 1}, {TOKEN_NUMBER, "0x1F", 31, 1},
        {TOKEN_NUMBER, "0", 0, 1}, {TOKEN_WORD, "X1F", 0, 1}, {TOKEN_NUMBER, "007", 7, 1},
        {TOKEN_NUMBER, "0x", 0, 1}, {TOKEN_EOF, "EOF", 0, 1}}},
      {"a number ends before a letter",
       "12ab",
       {{TOKEN_NUMBER, "12", 12, 1}, {TOKEN_WORD, "ab", 12, 1}, {TOKEN_EOF, "EOF", 12, 1}}},
      {"long digit runs wrap modulo 2^32",
       "4294967297 0x123456789",
       {{TOKEN_NUMBER, "4294967297", 1, 1}, {TOKEN_NUMBER, "0x123456789", 0x23456789, 1},
        {TOKEN_EOF, "EOF", 0x23456789, 1}}},
      {"strings after a number have value 0",
       "5 \"x\"",
       {{TOKEN_NUMBER, "5", 5, 1}, {TOKEN_STRING, "x", 0, 1}, {TOKEN_EOF, "EOF", 0, 1}}},
      {"paths are strings; a lone dot is not",
       "../../mailcfg ./x /usr/bin/a;b .x",
       {{TOKEN_STRING, "../../mailcfg", 0, 1}, {TOKEN_STRING, "./x", 0, 1},
        {TOKEN_STRING, "/usr/bin/a", 0, 1}, {TOKEN_SEMICOLON, ";", 0, 1},
        {TOKEN_WORD, "b", 0, 1}, {TOKEN_DOT, ".", 0, 1}, {TOKEN_WORD, "x", 0, 1},
        {TOKEN_EOF, "EOF", 0, 1}}},
      {"a bare string ends at a quote, which is consumed",
       "/a\"b c",
       {{TOKEN_STRING, "/a", 0, 1}, {TOKEN_WORD, "b", 0, 1}, {TOKEN_WORD, "c", 0, 1},
        {TOKEN_EOF, "EOF", 0, 1}}},
      {"identifier characters",
       "a_b.c/d-e9,",
       {{TOKEN_WORD, "a_b.c/d-e9", 0, 1}, {TOKEN_COMMA, ",", 0, 1}, {TOKEN_EOF, "EOF", 0, 1}}},
      {"character literals: last character wins, escapes, numeric escapes",
       R"('a' 'ab' '\n' '\0x41' '\65' '\'' '\321')",
       {{TOKEN_CHAR, "'a'", 'a', 1}, {TOKEN_CHAR, "'ab'", 'b', 1},
        {TOKEN_CHAR, R"('\n')", '\n', 1}, {TOKEN_CHAR, R"('\0x41')", 0x41, 1},
        {TOKEN_CHAR, R"('\65')", 65, 1}, {TOKEN_CHAR, R"('\'')", '\'', 1},
        {TOKEN_CHAR, R"('\321')", 321 & 0xFF, 1}, {TOKEN_EOF, "EOF", 321 & 0xFF, 1}}},
      {"an open character literal ends at the end of the file",
       "'ab",
       {{TOKEN_CHAR, "'ab", 'b', 1}, {TOKEN_EOF, "EOF", 'b', 1}}},
      {"an open quoted string runs to the end of the file",
       "\"abc\nd",
       {{TOKEN_STRING, "abc\nd", 0, 1}, {TOKEN_EOF, "EOF", 0, 2}}},
      {"comments count their newlines",
       "a /* x\n y * / */ b /**/c",
       {{TOKEN_WORD, "a", 0, 1}, {TOKEN_WORD, "b", 0, 2}, {TOKEN_WORD, "c", 0, 2},
        {TOKEN_EOF, "EOF", 0, 2}}},
      {"line numbers: inside quotes, after a bare string that ends a line",
       "a\n\"x\ny\" b\n/x\nc\n",
       {{TOKEN_WORD, "a", 0, 1}, {TOKEN_STRING, "x\ny", 0, 2}, {TOKEN_WORD, "b", 0, 3},
        {TOKEN_STRING, "/x", 0, 4}, {TOKEN_WORD, "c", 0, 5}, {TOKEN_EOF, "EOF", 0, 6}}},
      {"a word of 255 characters",
       std::string(255, 'w'),
       {{TOKEN_WORD, std::string(255, 'w'), 0, 1}, {TOKEN_EOF, "EOF", 0, 1}}},
      {"a quoted string of 255 characters",
       "\"" + std::string(255, 'q') + "\"",
       {{TOKEN_STRING, std::string(255, 'q'), 0, 1}, {TOKEN_EOF, "EOF", 0, 1}}},
  };
  for (const scan_case& c : cases) {
    EXPECT_EQ(tokens(c.input), c.expected) << c.name;
    // Without these two calls the next row would load the same keywords on top of this row's and
    // open its file while this one is still open.
    keywords_free();
    scan_close();
  }
}

TEST_F(scan, fault_table) {
  struct fault_case {
    std::string input;
    int fault;
    std::string detail;
    int line;
  };
  // An illegal byte is reported as a signed char widened to int, so 0x80 shows as 0xffffff80 while
  // "(" stays 0x28. The limit of 255 characters holds for numbers too: "12" and 254 nines make
  // 256.
  const fault_case cases[] = {
      {"agent\r\nx", SCAN_FAULT_SYNTAX, "illegal character 0xd", 1},
      {"a\n(", SCAN_FAULT_SYNTAX, "illegal character 0x28", 2},
      {"_x", SCAN_FAULT_SYNTAX, "illegal character 0x5f", 1},
      {"*", SCAN_FAULT_SYNTAX, "illegal character 0x2a", 1},
      {std::string("a ") + '\0', SCAN_FAULT_SYNTAX, "illegal character 0x0", 1},
      {"\x80", SCAN_FAULT_SYNTAX, "illegal character 0xffffff80", 1},
      {"\xff", SCAN_FAULT_SYNTAX, "illegal character 0xffffffff", 1},
      // The end mark's byte inside a file is an ordinary character.
      {"a \xfe b", SCAN_FAULT_SYNTAX, "illegal character 0xfffffffe", 1},
      {"/* a\n/* b */", SCAN_FAULT_SYNTAX, "nested comment", 2},
      {"/* a\n", SCAN_FAULT_SYNTAX, "unfinished comment", 2},
      {R"('\12x')", SCAN_FAULT_SYNTAX, "bad character", 1},
      {R"('\0x4')", SCAN_FAULT_NONE, "", 0},  // closed: no fault
      {std::string(256, 'w'), SCAN_FAULT_TOO_LONG, "", 1},
      {"\"" + std::string(256, 'q') + "\"", SCAN_FAULT_TOO_LONG, "", 1},
      {"12" + std::string(254, '9'), SCAN_FAULT_TOO_LONG, "", 1},
  };
  for (const fault_case& c : cases) {
    std::vector<token> got = tokens(c.input);
    ASSERT_FALSE(got.empty());
    const token& last = got.back();
    if (c.fault == SCAN_FAULT_NONE) {
      EXPECT_EQ(last.kind, TOKEN_EOF) << c.input;
    } else {
      EXPECT_EQ(last.kind, TOKEN_FAULT) << c.input;
      EXPECT_EQ(last.value, c.fault) << c.input;
      EXPECT_EQ(last.text, c.detail) << c.input;
      EXPECT_EQ(last.line, c.line) << c.input;
      char text[TOKEN_SIZE];
      EXPECT_EQ(get_token(text), TOKEN_FAULT) << "a fault sticks";
    }
    keywords_free();
    scan_close();
  }
}

// Tokens whose look-ahead or body crosses the 1022-byte chunk boundary, at every alignment.
TEST_F(scan, tokens_across_chunk_boundaries) {
  const std::string body = "0x1f ../a /* c\n */ 'b' \"s t\" agent";
  const std::vector<token> expected_tail = {
      {TOKEN_NUMBER, "0x1f", 31, 1},  {TOKEN_STRING, "../a", 0, 1},
      {TOKEN_CHAR, "'b'", 'b', 2},    {TOKEN_STRING, "s t", 0, 2},
      {KW_AGENT, "agent", 0, 2},      {TOKEN_EOF, "EOF", 0, 2}};
  for (std::size_t pad = SCAN_CHUNK - 12; pad <= SCAN_CHUNK + 2; ++pad) {
    EXPECT_EQ(tokens(std::string(pad, ' ') + body), expected_tail) << "pad " << pad;
    keywords_free();
    scan_close();
  }
}

TEST_F(scan, long_file_is_read_to_its_end) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "mail x" + std::to_string(i) + ";\n";
  std::vector<token> got = tokens(text);
  // Three tokens a line and the end mark. This must stop the test on failure, as the next check
  // indexes the vector: 3 * 2999 + 1 is the word of the last line.
  ASSERT_EQ(got.size(), 3u * 3000 + 1);
  EXPECT_EQ(got[3 * 2999 + 1], (token{TOKEN_WORD, "x2999", 0, 3000}));
  EXPECT_EQ(got.back(), (token{TOKEN_EOF, "EOF", 0, 3001}));
}

TEST_F(scan, end_of_file_repeats) {
  tokens("a");
  char text[TOKEN_SIZE];
  EXPECT_EQ(get_token(text), TOKEN_EOF);
  EXPECT_STREQ(text, "EOF");
}

TEST(keyword_hash, elf_hash_buckets) {
  // Reference values of the ELF hash modulo 231.
  EXPECT_EQ(hash_string("", 231), 0u);
  // The hash shifts by four bits and adds the next character: "agent" gives 0x67dc54, or 6806612,
  // which is 231 * 29465 + 197.
  EXPECT_EQ(hash_string("agent", 231), 197u);
  EXPECT_EQ(hash_string("table_index", 231), 89u);
  EXPECT_EQ(hash_string("DISABLED", 231), 39u);
  EXPECT_EQ(hash_string("abcdefghijklmnopqrstuvwxyz0123456789", 231), 192u);
  // 0xff shifted by four bits is 0xff0, and adding 0xfe gives 0x10ee.
  EXPECT_EQ(hash_string("\xff\xfe", 231), 0x10eeu % 231);  // bytes taken unsigned
}

TEST(keyword_hash, colliding_keys_and_duplicates) {
  // The table links the caller's own nodes, as the returned addresses show, so they have to
  // outlive their stay in it.
  list_node* buckets[KEYWORD_BUCKETS] = {};
  keyword_node a{.text = "agent", .code = 1};
  keyword_node b{.text = "acs", .code = 2};  // same bucket as "agent"
  keyword_node again{.text = "agent", .code = 3};
  ASSERT_EQ(hash_string("acs", KEYWORD_BUCKETS), hash_string("agent", KEYWORD_BUCKETS));
  EXPECT_EQ(hash_insert(buckets, &a, a.text, compare_keyword, KEYWORD_BUCKETS), &a);
  EXPECT_EQ(hash_insert(buckets, &b, b.text, compare_keyword, KEYWORD_BUCKETS), &b);
  // A key already present is refused and the first node stays: "agent" still finds a afterwards,
  // and only two nodes reach the callback.
  EXPECT_EQ(hash_insert(buckets, &again, again.text, compare_keyword, KEYWORD_BUCKETS), nullptr);
  EXPECT_EQ(hash_find(buckets, "agent", compare_keyword, KEYWORD_BUCKETS), &a);
  EXPECT_EQ(hash_find(buckets, "acs", compare_keyword, KEYWORD_BUCKETS), &b);
  EXPECT_EQ(hash_find(buckets, "Agent", compare_keyword, KEYWORD_BUCKETS), nullptr);
  int freed = 0;
  static int* counter;
  // The callback receives just the node, so the lambda reaches the count through a static pointer,
  // which it can use without a capture. It frees nothing, because the nodes are locals.
  counter = &freed;
  hash_free(buckets, [](void*) { ++*counter; }, KEYWORD_BUCKETS);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(hash_find(buckets, "agent", compare_keyword, KEYWORD_BUCKETS), nullptr);
}

TEST(keyword_hash, duplicate_table_row_is_refused) {
  constexpr keyword_row twice[] = {{.text = "mail", .code = 58}, {.text = "mail", .code = 59}};
  EXPECT_EQ(keywords_load(twice), KEYWORDS_DUPLICATE);
  keywords_free();
}

}  // namespace
