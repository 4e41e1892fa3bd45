// Single-quoting of words for /bin/sh: the only character that needs care inside single
// quotes is the quote itself.
#include "platform/shell.h"

namespace tvk {

std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace tvk
