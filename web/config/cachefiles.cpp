// Removal of cached files. Only directories of the cache are walked, and links are removed
// as links: a link planted in a cache never leads the removal elsewhere.
#include "web/config/cachefiles.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/root.h"
#include "web/debug/debug.h"

namespace fs = std::filesystem;

namespace {

// The prefix and four more characters, a real directory: a per-user cache directory
// ("USER....") or one of its per-port directories ("PORT....").
bool cache_directory(const fs::directory_entry& entry, const char* prefix) {
  std::string name = entry.path().filename().string();
  std::error_code error;
  return name.size() == 8 && name.compare(0, 4, prefix) == 0 && entry.is_directory(error) &&
         !entry.is_symlink(error);
}

bool safe_name(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos) return false;
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

}  // namespace

extern "C" {

void TvkKrnoDeleteExtension(KRNOWorkingSet* ws, const char* name) {
  if (ws == nullptr || ws->ws_startup == nullptr) return;
  std::error_code error;
  if (name == nullptr) {
    fs::remove_all(tvk::rooted(ws->ws_startup->sr_wbem_directory), error);
    return;
  }
  std::string relative = name;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  if (!safe_name(relative)) {
    if (DebugCategory(DEBUG_CONFIGURATION)) DebugOutput("TvkKrnoDeleteExtension: '%s' refused\n", name);
    return;
  }
  if (ws->ws_client_cache == nullptr) return;
  fs::path cache = tvk::rooted(ws->ws_client_cache);
  for (fs::directory_iterator user(cache, error), end; !error && user != end; user.increment(error)) {
    if (!cache_directory(*user, "USER")) continue;
    std::error_code walk;
    for (fs::directory_iterator port(user->path(), walk); !walk && port != end; port.increment(walk)) {
      std::error_code ignored;
      if (cache_directory(*port, "PORT")) fs::remove_all(port->path() / relative, ignored);
    }
  }
}

}  // extern "C"
