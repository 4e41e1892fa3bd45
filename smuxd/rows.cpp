// Kept listings of the row files of a table. A listing is used again only while its
// directory has the same identity, modification and change times, and only once those
// times lie well behind the reading: a change within the file system's time granule of the
// reading could otherwise keep its times and go unseen.
#include "smuxd/rows.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "agentlib/files.h"
#include "agentlib/instance.h"
#include "platform/fs.h"

namespace {

constexpr int none = 268435455;  // the successor search's "no row yet": above every number in use
constexpr long settled_seconds = 2;  // a directory time this far behind the reading is final

struct row {
  int numbers[max_search_index];
  int count;
};

struct listing {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified{};
  struct timespec changed{};
  struct timespec read_at{};
  std::vector<row> rows;  // in directory order, as the search would meet them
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

// The rows of base in dir, as the search parses the file names.
void read_rows(const std::string& dir, const std::string& base, std::vector<row>* rows) {
  rows->clear();
  char entry[256];
  DIR* handle = nullptr;
  while (next_dir_entry(dir.c_str(), entry, sizeof entry, &handle) == 0) {
    if (base != strip_index(entry)) continue;
    row r{};
    if (parse_index(r.numbers, max_search_index, entry, &r.count) != 0) continue;
    for (int i = r.count; i < max_search_index; ++i) r.numbers[i] = -1;
    rows->push_back(r);
  }
}

}  // namespace

const int* rows_next(const char* object_path, const int* numbers, int count) {
  static int best[max_search_index];
  std::string path(object_path);
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);

  struct stat st{};
  if (tvk::fs_stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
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
    read_rows(dir, base, &l.rows);
  }

  int bound[max_search_index];
  for (int i = 0; i < max_search_index; ++i) {
    best[i] = none;
    bound[i] = i < count ? numbers[i] : -1;
  }
  for (const row& r : l.rows) {
    if (compare_index(r.numbers, best, r.count) < 0 && compare_index(r.numbers, bound, r.count) > 0)
      std::memcpy(best, r.numbers, sizeof best);
  }
  return best[0] == none ? nullptr : best;
}

void rows_forget() { listings.clear(); }
