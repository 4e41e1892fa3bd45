// Small text files read and written with plain calls: a file stream would bring the C++
// locale's code (some hundred kB of pages) into the agents that poll these files.
#pragma once

#include <string>
#include <string_view>

namespace tvk {

// What is left to read of the descriptor, appended to text; false when a read fails or the
// text would pass max bytes.
bool read_fd_text(int fd, std::string* text, std::size_t max = std::string::npos);

// The whole file; false when it cannot be opened or read (sysfs refuses some attributes of
// an interface that is down).
bool read_text_file(const std::string& path, std::string* text);

// The file (created, or emptied first) holds the text; false when it cannot be written.
bool write_text_file(const std::string& path, std::string_view text);

// Each line of the text without its line end; the last one may lack its end.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace tvk
