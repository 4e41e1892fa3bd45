// The tokenizer: the four classes, the byte that ends a token left for the next, bytes from
// 0x80 up (0xFF too) as word bytes, and the capacity.
#include "web/file/token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/web/file/page_fixture.h"
#include "web/os/thread.h"

namespace {

struct token_case {
  const char* name;
  std::string text;
  std::vector<std::string> tokens;
};

class TokenTest : public ::testing::Test {
 protected:
  // Writes the text as a page, opens it as a template and collects tokens until GetToken returns
  // zero or less.
  std::vector<std::string> tokens(const std::string& text, int capacity = TOKEN_CAPACITY) {
    page_.write(page_.base("t.frm"), text);
    ExtendedFile* file;
    {
      // The templates section is held for the opening and again for the closing, but not while the
      // tokens are read.
      os_section_guard hold(KRNO_CS_TEMPLATES);
      file = OpenExtendedFile(page_.request, page_.base("t.frm").c_str(), "rb");
    }
    std::vector<std::string> out;
    std::vector<char> buffer(static_cast<size_t>(capacity));
    // Each token is built from the returned length, so its bytes are compared exactly and no
    // terminator is relied on.
    for (int n; (n = GetToken(file, buffer.data(), capacity)) > 0;) out.emplace_back(buffer.data(), static_cast<size_t>(n));
    os_section_guard hold(KRNO_CS_TEMPLATES);
    TvkKrnoCloseExtendedFile(&file);
    return out;
  }
  tvk::test::page_fixture page_;
};

TEST_F(TokenTest, TheFirstByteChoosesTheClass) {
  // Where char is signed, the byte 0xFF becomes -1, the usual end-of-file value; the high-byte
  // case shows that text after it is still read.
  const token_case cases[] = {
      {"tag then word", "<a href=x>text", {"<a href=x>", "text"}},
      {"tag cut at a line end", "<a\nb>", {"<a", "\n", "b>"}},
      {"tag cut at the next <", "<!x<y>", {"<!x", "<y>"}},
      {"blank run", "   x", {"   ", "x"}},
      {"backslash and tab alone", "\\\t", {"\\", "\t"}},
      {"word ends at a blank, < or a backslash", "ab c<d>e\\f", {"ab", " ", "c", "<d>", "e", "\\", "f"}},
      {"carriage return and line feed", "a\r\nb", {"a", "\r", "\n", "b"}},
      {"high bytes are word bytes", "caf\xE9 \xFF!\xFF", {"caf\xE9", " ", "\xFF!\xFF"}},
      {"a tag at the end without >", "x<!.Tag", {"x", "<!.Tag"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.tokens) << c.name;
}

TEST_F(TokenTest, ATokenEndsAtTheCapacity) {
  std::string word(10, 'w');
  // One byte of the capacity is not used for text: with 4, ten letters come out as 3, 3, 3 and 1.
  EXPECT_EQ(tokens(word, 4), (std::vector<std::string>{"www", "www", "www", "w"}));
  // The rest of a cut tag is classed afresh by its own first byte: "def>" starts with d, so it is
  // a word, and > does not end a word.
  EXPECT_EQ(tokens("<abcdef>", 5), (std::vector<std::string>{"<abc", "def>"}));
}

}  // namespace
