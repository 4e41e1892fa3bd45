/*
 * Expires per-user cache directories and carries out the deletion and the age check that this
 * rests on. The sweep walks the cache directory, asks the age check about each user directory,
 * then empties a stale one and removes it if nothing is left. Entry types are judged from the link
 * itself, so the walks do not descend through links. No state is kept between calls, and a failure
 * on a single entry does not stop the work.
 */
#include "web/security/usercaches.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/root.h"

namespace fs = std::filesystem;

namespace {

// The directory of a "<dir>/*.*" pattern (any last component), rooted.
fs::path pattern_directory(const char* pattern) {
  std::string text = pattern ? pattern : "";
  size_t slash = text.rfind('/');
  if (slash != std::string::npos && text.find('*', slash) != std::string::npos) text.resize(slash);
  return tvk::rooted(text);
}

bool hidden(const fs::path& p) {
  std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

time_t written(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
}

bool read_only(const fs::file_status& s) {
  return (s.permissions() & fs::perms::owner_write) == fs::perms::none;
}

}  // namespace

extern "C" {

int TvkKrnoDeleteFiles(KRNOWorkingSet*, uint32_t, const char* pattern, uint32_t flags) {
  std::error_code error;
  fs::path directory = pattern_directory(pattern);
  fs::directory_iterator it(directory, error);
  if (error) return 0;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path& p = it->path();
    std::error_code ignored;
    fs::file_status s = it->symlink_status(ignored);
    bool is_directory = fs::is_directory(s);
    bool wanted;
    // The dot is tested before the type, so a hidden directory goes whole with DELETE_HIDDEN
    // alone, and DELETE_DIRECTORIES does not reach it.
    if (hidden(p))
      wanted = (flags & DELETE_HIDDEN) != 0;
    else if (is_directory)
      wanted = (flags & DELETE_DIRECTORIES) != 0;
    else if (fs::is_symlink(s) || fs::is_regular_file(s))
      wanted = !read_only(s) || fs::is_symlink(s) || (flags & DELETE_READ_ONLY) != 0;
    else
      wanted = (flags & DELETE_SYSTEM) != 0;
    if (!wanted) continue;
    // remove_all takes a link as the link itself and never descends through one.
    if (is_directory)
      fs::remove_all(p, ignored);
    else
      fs::remove(p, ignored);
  }
  return 1;
}

int TvkKrnoVerifyFiles(KRNOWorkingSet*, uint32_t, const char* pattern, time_t time, int start) {
  if (start == 0) return 0;
  std::error_code error;
  fs::recursive_directory_iterator it(pattern_directory(pattern), fs::directory_options::none, error);
  if (error) return start;
  for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code ignored;
    fs::file_status s = it->symlink_status(ignored);
    if (fs::is_directory(s)) {
      if (hidden(it->path())) it.disable_recursion_pending();
      continue;
    }
    // Hidden and read-only files do not count as use, so they cannot keep a directory alive.
    if (!fs::is_regular_file(s) || hidden(it->path()) || read_only(s)) continue;
    // Strictly later: with age 900 at clock 10000 the limit is 9100, and a file written at 9100 is
    // still stale.
    if (written(it->path()) > time) return 0;
  }
  return start;
}

void TvkKrnoAutoDeleteUsers(KRNOWorkingSet* ws, uint32_t age) {
  if (ws == nullptr || ws->ws_startup == nullptr) return;
  time_t limit = std::time(nullptr) - static_cast<time_t>(age);
  std::string cache = std::string(ws->ws_startup->sr_wbem_directory) + "/cache";
  std::error_code error;
  for (fs::directory_iterator it(tvk::rooted(cache), error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    std::error_code ignored;
    if (name.size() != 8 || name.compare(0, 4, "USER") != 0 || !fs::is_directory(it->symlink_status(ignored)))
      continue;
    // Built from the unrooted cache path, because pattern_directory roots it again.
    std::string pattern = cache + "/" + name + "/*.*";
    if (age != 0 && !TvkKrnoVerifyFiles(ws, 0, pattern.c_str(), limit, 1)) continue;
    TvkKrnoDeleteFiles(ws, 0, pattern.c_str(), DELETE_DIRECTORIES);
    // This removes only an empty directory, so one in which hidden or read-only entries remain
    // stays.
    fs::remove(it->path(), ignored);
  }
}

}  // extern "C"
