// Registry lookup: row instances from names and registry records from registry.mib
// entries, below the registry directory kept open. Every record is read afresh; the kept
// descriptor only saves entering the directory for each read.
#include "smuxd/lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "agentlib/instance.h"
#include "platform/fs.h"
#include "platform/root.h"
#include "smuxd/rows.h"

namespace {

int instance_numbers[PAIRS_MAX_INSTANCE];  // the last selection

int dir_fd = -1;
char dir_text[REGISTRY_DIR_SIZE];  // the mib_registry_dir that dir_fd was opened for

void close_dir() {
  if (dir_fd >= 0) close(dir_fd);
  dir_fd = -1;
}

// After a miss: true when the kept directory has been removed since it was opened (a new
// one may stand at its path, as a chdir before each read would find), and the next
// registry_dir_fd opens the path again.
bool dir_replaced() {
  struct stat st{};
  if (dir_fd < 0 || fstat(dir_fd, &st) != 0 || st.st_nlink > 0) return false;
  close_dir();
  return true;
}

// ".%d" per number into text; -1 when it does not fit (a cut text would name another row).
int instance_text(char* text, std::size_t size, const int* numbers, int count) {
  std::size_t used = 0;
  text[0] = '\0';
  for (int i = 0; i < count; ++i) {
    int n = std::snprintf(text + used, size - used, ".%d", numbers[i]);
    if (n < 0 || static_cast<std::size_t>(n) >= size - used) {
      text[0] = '\0';
      return -1;
    }
    used += static_cast<std::size_t>(n);
  }
  return 0;
}

const int* next_row(const char* sub_path, const int* bound, int count) {
  int dir = registry_dir_fd();
  if (dir < 0) return nullptr;
  const int* next = rows_next(dir, sub_path, bound, count);
  if (next == nullptr && dir_replaced() && (dir = registry_dir_fd()) >= 0)
    next = rows_next(dir, sub_path, bound, count);
  return next;
}

OBJECT_T* read_below_dir(const char* sub_path) {
  // A sub-path is read below the directory; an absolute one through the platform root.
  char absolute[PATH_MAX];
  const char* path = sub_path;
  if (sub_path[0] == '/') {
    if (tvk::rooted_path(absolute, sizeof absolute, sub_path) != 0) return nullptr;
    path = absolute;
  }
  int dir = registry_dir_fd();
  if (dir < 0) return nullptr;
  OBJECT_T* record = read_object_at(dir, path);
  if (record == nullptr && dir_replaced() && (dir = registry_dir_fd()) >= 0)
    record = read_object_at(dir, path);
  return record;
}

}  // namespace

int registry_dir_fd() {
  if (dir_fd >= 0 && std::strcmp(dir_text, mib_registry_dir) == 0) return dir_fd;
  close_dir();
  dir_fd = tvk::fs_open(mib_registry_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) std::memcpy(dir_text, mib_registry_dir, sizeof dir_text);
  return dir_fd;
}

int* select_instance(pairs_entry* entry, const uint32_t* components, int length, int* count,
                     int mode) {
  int n = entry->table_index;
  if (n > PAIRS_MAX_INSTANCE) return nullptr;
  // The successor of the components that follow the object (none for the first row):
  // beyond the row's own length they only make the name greater than the row they begin,
  // whose successor is meant.
  int bound[PAIRS_MAX_INSTANCE];
  int used = 0;
  if (mode != INSTANCE_FIRST) {
    int m = mode == INSTANCE_NEXT ? *count : n;
    if (m < 0 || m > length) return nullptr;
    const uint32_t* last = components + (length - m);
    if (mode == INSTANCE_EXACT) {
      for (int i = 0; i < n; ++i) {
        // No file name carries a number beyond int: there is no such row.
        if (last[i] > static_cast<uint32_t>(INT_MAX)) return nullptr;
        instance_numbers[i] = static_cast<int>(last[i]);
      }
      *count = n;
      return instance_numbers;
    }
    used = m < n ? m : n;
    for (int i = 0; i < used; ++i)
      bound[i] = last[i] > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(last[i]);
  }
  *count = n;
  const int* next = next_row(entry->sub_path, bound, used < max_search_index ? used : max_search_index);
  if (next == nullptr) return nullptr;
  for (int i = 0; i < n; ++i) instance_numbers[i] = i < max_search_index ? next[i] : -1;
  return instance_numbers;
}

OBJECT_T* get_registry_object(pairs_entry* entry, const int* instance, int count) {
  if (count < 0 || count > PAIRS_MAX_INSTANCE || (count > 0 && instance == nullptr)) return nullptr;
  char suffix[PAIRS_INSTANCE_TEXT_SIZE];
  if (instance_text(suffix, sizeof suffix, instance, count) != 0) return nullptr;
  char path[PAIRS_PATH_SIZE];
  int n = std::snprintf(path, sizeof path, "%s%s", entry->sub_path, suffix);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return nullptr;
  OBJECT_T* record = read_below_dir(path);
  if (record == nullptr) {
    entry->attr_index = -1;
    return nullptr;
  }
  // The position found in one record serves every row of the entry.
  if (entry->attr_index == -1) {
    int position = lookup_item(record, entry->name);
    if (position < 0) return nullptr;
    entry->attr_index = position;
  }
  if (entry->attr_index >= record->item_count) return nullptr;
  return record;
}
