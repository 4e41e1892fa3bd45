// The network configuration files, rewritten only when their text changes.
#include "platform/net/netcfg.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "platform/net/text_files.h"
#include "platform/root.h"

namespace tvk {

namespace fs = std::filesystem;

namespace {

// The first line of every information file written here: files without it are not ours to
// remove.
constexpr std::string_view info_marker = "# network adapter information";
constexpr const char* lock_path = "/var/run/netcfg.lock";
constexpr std::size_t max_description = 200;

std::string file_text(const fs::path& path) {
  std::string text;
  return read_text_file(path, &text) ? text : std::string();
}

// The text into the file unless it holds it already: a new file beside it, renamed over it.
int write_if_changed(const std::string& system_path, const std::string& text) {
  fs::path path(rooted(system_path));
  std::error_code ec;
  if (fs::exists(path, ec) && file_text(path) == text) return 0;
  fs::create_directories(path.parent_path(), ec);
  fs::path fresh = path;
  fresh += ".new";
  if (!write_text_file(fresh, text)) return -1;
  fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read, ec);
  fs::rename(fresh, path, ec);
  return ec ? -1 : 0;
}

// Removes the information files written for adapters that are gone.
void remove_stale_info(const net_adapters& adapters) {
  std::set<std::string> names;
  for (const auto& a : adapters) names.insert(a.name);
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(rooted(NET_INFO_DIR), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (names.count(name) != 0 || !it->is_regular_file(ec)) continue;
    std::string text;
    if (read_text_file(it->path(), &text) && !text.empty() &&
        std::string_view(text).substr(0, text.find('\n')) == info_marker)
      stale.push_back(it->path());
  }
  for (const auto& p : stale) fs::remove(p, ec);
}

// One writer at a time: two tools started together must not both replace a file.
class config_lock {
 public:
  config_lock() {
    std::string path = rooted(lock_path);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~config_lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  config_lock(const config_lock&) = delete;
  config_lock& operator=(const config_lock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::string net_dlpimdi_text(const net_adapters& adapters) {
  std::string out;
  for (const auto& a : adapters)
    if (!a.driver.empty()) out += a.name + ":" + a.driver + "\n";
  return out;
}

std::string net_info_text(const net_adapter& a) {
  std::string out(info_marker);
  out += "\nNAME=" + a.name + "\n";
  if (!a.driver.empty()) out += "DRIVER=" + a.driver + "\n";
  if (!a.board.empty()) out += "BOARD=" + a.board + "\n";
  std::string description = !a.description.empty() ? a.description : a.board;
  if (!description.empty()) out += "DESCRIPTION=" + description.substr(0, max_description) + "\n";
  return out;
}

std::string net_netdrivers_text(const net_adapters& adapters) {
  std::vector<std::string> lines;
  for (const auto& a : adapters)
    if (!a.driver.empty()) lines.push_back(a.driver + "\t" + a.name + "\n");
  std::sort(lines.begin(), lines.end());
  std::string out = "# network drivers: driver and interface\n";
  for (const auto& l : lines) out += l;
  return out;
}

int net_sync_files(const net_adapters& adapters) {
  config_lock lock;
  int result = 0;
  if (write_if_changed(NET_DLPIMDI_PATH, net_dlpimdi_text(adapters)) != 0) result = -1;
  for (const auto& a : adapters)
    if (write_if_changed(std::string(NET_INFO_DIR) + "/" + a.name, net_info_text(a)) != 0) result = -1;
  remove_stale_info(adapters);
  // Last: whoever watches its time sees the other files complete.
  if (write_if_changed(NET_NETDRIVERS_PATH, net_netdrivers_text(adapters)) != 0) result = -1;
  return result;
}

int net_refresh_config(std::string* damage) { return net_sync_files(net_load(damage)); }

}  // namespace tvk
