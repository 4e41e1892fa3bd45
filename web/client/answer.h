// The reading of an HTTP answer: its status line and header lines, bounded, then its body.
#pragma once

#include <cstddef>
#include <string>

// Longest status or header line, and most header bytes, an answer may send.
constexpr size_t ANSWER_LINE_LIMIT = 8192;
constexpr size_t ANSWER_HEADER_LIMIT = 65536;

// Splits received bytes into lines until the empty line that ends the headers.
class answer_reader {
 public:
  enum class event { more, status, header, headers_done, too_long };

  // Adds received bytes.
  void add(const char* data, size_t length) { pending_.append(data, length); }
  // The next event; line() holds the status or header line it names. After headers_done,
  // body() holds the bytes that came with the headers.
  event next();
  const std::string& line() const { return line_; }
  std::string take_body();

 private:
  std::string pending_;
  std::string line_;
  size_t header_bytes_ = 0;
  bool have_status_ = false;
  bool done_ = false;
};

// The status of a status line: the number after its first blank, or 500 when the line does
// not begin with "HTTP" or has no blank.
int answer_status(const std::string& line);

// The value of a header line when its name is the given one (with the colon, compared
// without case) and the line is longer: true and the value, leading blanks skipped.
bool answer_header_value(const std::string& line, const char* prefix, std::string* value);
