/*
 * Turns received bytes into answer events. The caller calls next() until it says more, then adds
 * bytes, and after headers_done takes the rest with take_body(). The two helpers below read the
 * lines it yields.
 */
#include "web/client/answer.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

answer_reader::event answer_reader::next() {
  if (done_) return event::more;
  for (;;) {
    size_t end = pending_.find('\n');
    if (end == std::string::npos) {
      // An unfinished line counts against both limits too, so a peer that never sends a newline
      // cannot grow pending_ without end.
      if (pending_.size() > ANSWER_LINE_LIMIT || header_bytes_ + pending_.size() > ANSWER_HEADER_LIMIT)
        return event::too_long;
      return event::more;
    }
    if (end > ANSWER_LINE_LIMIT) return event::too_long;
    line_.assign(pending_, 0, end);
    pending_.erase(0, end + 1);
    header_bytes_ += end + 1;
    if (header_bytes_ > ANSWER_HEADER_LIMIT) return event::too_long;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (!have_status_) {
      // Blank lines before the status line are skipped.
      if (line_.empty()) continue;
      have_status_ = true;
      return event::status;
    }
    if (line_.empty()) {
      done_ = true;
      return event::headers_done;
    }
    return event::header;
  }
}

std::string answer_reader::take_body() {
  std::string body;
  body.swap(pending_);
  return body;
}

int answer_status(const std::string& line) {
  size_t blank = line.find(' ');
  if (line.size() < 4 || strncasecmp(line.c_str(), "HTTP", 4) != 0 || blank == std::string::npos) return 500;
  // For "HTTP/1.0 302 Found" the blank is at 8 and the number read is 302; text without digits
  // gives 0.
  long status = std::strtol(line.c_str() + blank + 1, nullptr, 10);
  return status < 0 || status > 99999 ? 500 : static_cast<int>(status);
}

bool answer_header_value(const std::string& line, const char* prefix, std::string* value) {
  size_t length = std::strlen(prefix);
  // "Location:" alone is refused, while "Location: " gives true and an empty value.
  if (line.size() <= length || strncasecmp(line.c_str(), prefix, length) != 0) return false;
  size_t start = line.find_first_not_of(" \t", length);
  *value = start == std::string::npos ? std::string() : line.substr(start);
  return true;
}
