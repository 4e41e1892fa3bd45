// The platform root: every absolute path the system names (registry trees, package
// directories, configuration files, devices, commands) is resolved here, so that an
// installation under TVK_ROOT touches nothing outside its own tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tvk {

// The value of TVK_ROOT without trailing '/', or "" when unset (the machine's own paths).
std::string root();

// An absolute path under the root; relative paths are returned unchanged.
std::string rooted(std::string_view path);

// The same into a caller's buffer: 0, or -1 (buffer left empty) when it does not fit.
int rooted_path(char* out, std::size_t size, const char* path);

// The installed path of one of the platform commands the system runs (pkginfo, mailx, su,
// getone ...), resolved through the root; nullptr-free: an unknown name gives "".
std::string command_path(std::string_view name);

}  // namespace tvk
