// Kept row listings of the tables, in instance order. A listing is used again only while
// its directory has the same identity, modification and change times, and only once those
// times lie well behind the reading: a change within the file system's time granule of the
// reading could otherwise keep its times and go unseen. The directory's times are looked
// at on every search, so a row that appears or goes is seen at the next request.
#include "smuxd/rows.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/root.h"

namespace {

constexpr int none = 268435455;  // the successor search's "no row yet": above every number in use
constexpr long settled_seconds = 2;  // a directory time this far behind the reading is final

// A row's first max_search_index numbers, -1 beyond its own; rows of one length compare as
// the successor search compares them.
struct row {
  int numbers[max_search_index];
};

bool row_less(const row& a, const row& b) { return compare_index(a.numbers, b.numbers, max_search_index) < 0; }

struct listing {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified{};
  struct timespec changed{};
  struct timespec read_at{};
  std::vector<row> rows;  // ascending
};

std::unordered_map<std::string, listing> listings;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool settled(const struct timespec& at, const struct timespec& read_at) {
  return read_at.tv_sec - at.tv_sec > settled_seconds;
}

bool still_valid(const listing& l, const struct stat& st) {
  return l.device == st.st_dev && l.inode == st.st_ino && same_time(l.modified, st.st_mtim) &&
         same_time(l.changed, st.st_ctim) && settled(st.st_mtim, l.read_at) && settled(st.st_ctim, l.read_at);
}

// The rows of base in the directory, as the search parses the file names, in order.
void read_rows(int dir_fd, const char* dir, const std::string& base, std::vector<row>* rows) {
  rows->clear();
  int fd = openat(dir_fd, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* handle = fdopendir(fd);
  if (handle == nullptr) {
    close(fd);
    return;
  }
  char name[256];
  while (const struct dirent* entry = readdir(handle)) {
    if (base != strip_index(entry->d_name)) continue;
    std::size_t length = std::strlen(entry->d_name);
    if (length >= sizeof name) continue;
    std::memcpy(name, entry->d_name, length + 1);  // parse_index cuts its text
    row r{};
    int count = 0;
    if (parse_index(r.numbers, max_search_index, name, &count) != 0) continue;
    for (int i = count; i < max_search_index; ++i) r.numbers[i] = -1;
    rows->push_back(r);
  }
  closedir(handle);
  std::sort(rows->begin(), rows->end(), row_less);
}

}  // namespace

const int* rows_next(int dir_fd, const char* object_path, const int* numbers, int count) {
  static int best[max_search_index];
  std::string path(object_path);
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  if (dir.empty() || dir[0] == '/') dir = tvk::rooted(dir.empty() ? "/" : dir);

  struct stat st{};
  if (fstatat(dir_fd, dir.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
    listings.erase(path);
    return nullptr;
  }
  listing& l = listings[path];
  if (!still_valid(l, st)) {
    // The times come from before the reading: a change during it shows as new times.
    clock_gettime(CLOCK_REALTIME, &l.read_at);
    l.device = st.st_dev;
    l.inode = st.st_ino;
    l.modified = st.st_mtim;
    l.changed = st.st_ctim;
    read_rows(dir_fd, dir.c_str(), base, &l.rows);
  }

  row bound{};
  for (int i = 0; i < max_search_index; ++i) bound.numbers[i] = i < count ? numbers[i] : -1;
  auto next = std::upper_bound(l.rows.begin(), l.rows.end(), bound, row_less);
  // Numbers from "none" on are never a row, as in the search over the directory.
  if (next == l.rows.end() || next->numbers[0] >= none) return nullptr;
  std::memcpy(best, next->numbers, sizeof best);
  return best;
}

void rows_forget() { listings.clear(); }
