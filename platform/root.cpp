// Resolution of the system's absolute paths against TVK_ROOT.
#include "platform/root.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace tvk {

namespace {

struct command_row {
  std::string_view name;
  std::string_view path;  // where the platform keeps it
};

// Commands of the platform that the system runs by absolute path. Debian lacks most of
// them; an installation gets our stand-ins at these places under its root.
constexpr std::array command_table{
    command_row{.name = "pkginfo", .path = "/usr/bin/pkginfo"},
    command_row{.name = "mailx", .path = "/bin/mailx"},
    command_row{.name = "su", .path = "/bin/su"},
    command_row{.name = "getone", .path = "/usr/sbin/getone"},
    command_row{.name = "setany", .path = "/usr/sbin/setany"},
    command_row{.name = "memsize", .path = "/sbin/memsize"},
    command_row{.name = "swap", .path = "/usr/sbin/swap"},
    command_row{.name = "uname", .path = "/usr/bin/uname"},
    command_row{.name = "netinfo", .path = "/usr/sbin/netinfo"},
    command_row{.name = "nd", .path = "/etc/nd"},
    command_row{.name = "ndstat", .path = "/usr/sbin/ndstat"},
    command_row{.name = "resmgr", .path = "/sbin/resmgr"},
    command_row{.name = "ifconfig", .path = "/usr/sbin/ifconfig"},
};

}  // namespace

namespace {

constexpr char ROOT_ENTRY[] = "TVK_ROOT=";
constexpr std::size_t ROOT_ENTRY_LENGTH = sizeof ROOT_ENTRY - 1;

// Tests and tools change TVK_ROOT while they run, so the value is never kept; but getenv
// walks the whole environment on every path operation. Each thread keeps where it found
// the entry last and looks there first: setenv, putenv and unsetenv replace the entry's
// pointer, shift the array or move it, and each of those sends the look back to the walk.
const char* root_value() {
  thread_local char** array = nullptr;
  thread_local std::size_t index = 0;
  thread_local const char* entry = nullptr;
  char** now = environ;
  if (now == nullptr) return nullptr;
  if (now == array && now[index] == entry && std::memcmp(entry, ROOT_ENTRY, ROOT_ENTRY_LENGTH) == 0)
    return entry + ROOT_ENTRY_LENGTH;
  for (std::size_t i = 0; now[i] != nullptr; ++i)
    if (std::strncmp(now[i], ROOT_ENTRY, ROOT_ENTRY_LENGTH) == 0) {
      array = now;
      index = i;
      entry = now[i];
      return entry + ROOT_ENTRY_LENGTH;
    }
  return nullptr;
}

std::string_view root_text() {
  const char* value = root_value();
  if (value == nullptr) return {};
  std::string_view text(value);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string root() { return std::string(root_text()); }

std::string rooted(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  std::string_view base = root_text();
  std::string out;
  out.reserve(base.size() + path.size());  // one allocation for the joined path
  out.append(base).append(path);
  return out;
}

int rooted_path(char* out, std::size_t size, const char* path) {
  if (size == 0) return -1;
  std::string_view tail(path);
  std::string_view base = tail.empty() || tail.front() != '/' ? std::string_view() : root_text();
  if (base.size() + tail.size() >= size) {
    out[0] = '\0';
    return -1;
  }
  // An empty view may have no data at all, which memcpy must not be given.
  if (!base.empty()) std::memcpy(out, base.data(), base.size());
  if (!tail.empty()) std::memcpy(out + base.size(), tail.data(), tail.size());
  out[base.size() + tail.size()] = '\0';
  return 0;
}

std::string command_path(std::string_view name) {
  for (const auto& row : command_table)
    if (row.name == name) return rooted(row.path);
  return {};
}

}  // namespace tvk
