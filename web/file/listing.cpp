// The directory listing: kept per caller (the page search keeps one per thread), checked by
// one stat of the directory on every use.
#include "web/file/listing.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs.h"

namespace {

// A larger directory is looked at name by name, as without a listing.
constexpr size_t LISTING_LIMIT = 256;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = lower(c);
  return out;
}

// A kept (lower-case) name before a looked-for one in any letter case: the look takes no
// copy of the name.
bool before_folded(const std::string& kept, std::string_view name) {
  return std::lexicographical_compare(kept.begin(), kept.end(), name.begin(), name.end(),
                                      [](char a, char b) { return lower(a) < lower(b); });
}

// A name that every file system here resolves to an entry of the same name in some letter
// case: no short-name alias ('~'), no trailing dot or space dropped, nothing outside ASCII
// folded.
bool plain(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.back() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool same_stamps(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

}  // namespace

bool directory_listing::settled(const struct stat& status, const timespec& taken) {
  const timespec& newest = later(status.st_ctim, status.st_mtim) ? status.st_ctim : status.st_mtim;
  // Stamps in whole microseconds or coarser may come from a file system that rounds them:
  // a later change could then be stamped the same, so the clock must be well past them.
  if (status.st_mtim.tv_nsec % 1000 == 0 && status.st_ctim.tv_nsec % 1000 == 0)
    return taken.tv_sec >= newest.tv_sec + 2;
  return later(taken, newest);
}

directory_listing::view directory_listing::look(const std::string& path) {
  struct stat status {};
  if (tvk::fs_stat(path.c_str(), &status) != 0) {
    kept_ = false;
    return errno == ENOENT || errno == ENOTDIR ? view::missing : view::unknown;
  }
  if (!S_ISDIR(status.st_mode)) {
    kept_ = false;
    return view::missing;
  }
  if (!kept_ || !same_stamps(status, seen_)) {
    kept_ = false;
    // The clock is read before the listing: whatever it misses is changed later, and
    // stamped at this time or after.
    timespec taken {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &taken) != 0 || !settled(status, taken) || !list(path, taken))
      return view::unknown;
  }
  return usable_ ? view::listed : view::unknown;
}

bool directory_listing::list(const std::string& path, const timespec& taken) {
  DIR* directory = tvk::fs_opendir(path.c_str());
  if (directory == nullptr) return false;
  struct stat opened {};
  bool read = fstat(dirfd(directory), &opened) == 0 && settled(opened, taken);
  names_.clear();
  usable_ = true;
  while (read) {
    errno = 0;
    const dirent* entry = readdir(directory);
    if (entry == nullptr) {
      read = errno == 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A name outside ASCII could fold to an ASCII one on a file system that ignores case.
    if (names_.size() >= LISTING_LIMIT || !ascii(name)) {
      usable_ = false;
      break;
    }
    names_.push_back(lowered(name));
  }
  closedir(directory);
  if (!read || !usable_) names_.clear();
  if (!read) return false;
  std::sort(names_.begin(), names_.end());
  names_.shrink_to_fit();
  seen_ = opened;
  kept_ = true;
  return true;
}

bool directory_listing::may_hold(std::string_view name) const {
  if (!usable_ || !plain(name)) return true;
  auto at = std::lower_bound(names_.begin(), names_.end(), name, before_folded);
  return at != names_.end() && at->size() == name.size() &&
         std::equal(at->begin(), at->end(), name.begin(), [](char a, char b) { return a == lower(b); });
}

bool directory_listing::may_hold_below(view seen, std::string_view rest) const {
  if (rest.size() < 2 || rest[0] != '/') return true;
  const size_t slash = rest.find('/', 1);
  std::string_view step = rest.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  if (step.empty()) return true;
  if (seen == view::missing) return false;
  return seen != view::listed || may_hold(step);
}
