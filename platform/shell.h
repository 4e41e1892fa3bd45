// Quoting of words for command texts that go through /bin/sh.
#pragma once

#include <string>
#include <string_view>

namespace tvk {

// One shell word that stands for the text as it is, whatever it holds.
std::string shell_quote(std::string_view text);

}  // namespace tvk
