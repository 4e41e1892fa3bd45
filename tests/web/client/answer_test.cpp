// The reading of answers: status lines, header values, and the bounds on what a peer sends.
#include "web/client/answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Case does not matter and the reason text may be missing, as in "HTTP/1.0 404". A line with no
// number, another protocol, an empty line and a number too large for an int all give 500.
TEST(AnswerTest, StatusComesAfterTheFirstBlankOfAnHttpLine) {
  const struct {
    const char* line;
    int status;
  } cases[] = {
      {"HTTP/1.0 200 OK", 200},   {"http/1.1 302 Found", 302}, {"HTTP/1.0 404", 404},
      {"HTTP/1.0", 500},          {"SMTP 220 ready", 500},     {"", 500},
      {"HTTP/1.0 99999999999999999999", 500},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_status(c.line), c.status) << c.line;
}

TEST(AnswerTest, HeaderValuesNeedTheWholeNameAndSkipLeadingBlanks) {
  std::string value;
  EXPECT_TRUE(answer_header_value("content-LENGTH:   42", "Content-length:", &value));
  EXPECT_EQ(value, "42");
  EXPECT_TRUE(answer_header_value("Location: /tvklogin.htm?x", "Location:", &value));
  EXPECT_EQ(value, "/tvklogin.htm?x");
  // A header with nothing after its name counts as not found.
  EXPECT_FALSE(answer_header_value("Location:", "Location:", &value));
  // The colon is part of the name sought, so a longer name with the same beginning does not match.
  EXPECT_FALSE(answer_header_value("Content-lengthy: 1", "Content-length:", &value));
}

// Events of the reader over bytes given in pieces of the size.
std::vector<std::string> events_of(const std::string& bytes, size_t piece, std::string* body) {
  answer_reader reader;
  std::vector<std::string> seen;
  size_t at = 0;
  for (;;) {
    answer_reader::event e = reader.next();
    if (e == answer_reader::event::more) {
      // The reader wants more but the input is used up: the events seen so far are the result.
      if (at >= bytes.size()) break;
      size_t n = std::min(piece, bytes.size() - at);
      reader.add(bytes.data() + at, n);
      at += n;
      continue;
    }
    if (e == answer_reader::event::status) seen.push_back("status " + reader.line());
    if (e == answer_reader::event::header) seen.push_back("header " + reader.line());
    if (e == answer_reader::event::too_long) {
      seen.push_back("too long");
      break;
    }
    if (e == answer_reader::event::headers_done) {
      // The last piece may reach past the headers. The reader hands back that part of the body,
      // and the bytes not yet given to it are added after it.
      seen.push_back("done");
      *body = reader.take_body();
      while (at < bytes.size()) body->push_back(bytes[at++]);
      break;
    }
  }
  return seen;
}

TEST(AnswerTest, LinesAreTheSameWhateverPiecesTheyCameIn) {
  // Holds a blank line before the status, a line ending in a bare newline, and a blank line inside
  // the body that must not be taken for the end of the headers. Pieces of one byte split every
  // CRLF.
  std::string answer = "\r\nHTTP/1.0 200 OK\r\nA: 1\nB: 2\r\n\r\nbody\r\n\r\nrest";
  std::vector<std::string> expected = {"status HTTP/1.0 200 OK", "header A: 1", "header B: 2", "done"};
  for (size_t piece : {1, 3, 7, 4096}) {
    std::string body;
    EXPECT_EQ(events_of(answer, piece, &body), expected) << piece;
    EXPECT_EQ(body, "body\r\n\r\nrest") << piece;
  }
}

TEST(AnswerTest, EndlessLinesAndHeadersAreCutOff) {
  std::string body;
  // This header line never ends, so the reader has to give up on its length alone.
  std::string long_line = "HTTP/1.0 200 OK\r\nX: " + std::string(ANSWER_LINE_LIMIT + 10, 'a');
  EXPECT_EQ(events_of(long_line, 512, &body).back(), "too long");
  // Here each line is only 52 bytes long, and it is their sum that passes the limit.
  std::string many = "HTTP/1.0 200 OK\r\n";
  while (many.size() < ANSWER_HEADER_LIMIT + 100) many += "X-Filler: 0123456789012345678901234567890123456789\r\n";
  EXPECT_EQ(events_of(many, 4096, &body).back(), "too long");
}

}  // namespace
