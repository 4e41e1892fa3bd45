// Status look-ups below a kept descriptor of the platform root.
#include "web/os/rootlookup.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "platform/root.h"

namespace {

// One per thread: no section, and a descriptor is never closed under another's look-up.
struct kept_root {
  std::string path;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  ~kept_root() {
    if (fd >= 0) ::close(fd);
  }
};

thread_local kept_root kept;

}  // namespace

os_root_lookup os_root_begin() {
  os_root_lookup lookup{AT_FDCWD};
  char root[PATH_MAX];
  // The root joined to "/" ends with one '/': the root itself, or "/" without one.
  if (tvk::rooted_path(root, sizeof root, "/") != 0) return lookup;
  size_t length = std::strlen(root);
  if (length < 2 || root[0] != '/') return lookup;
  root[length - 1] = '\0';
  struct stat status {};
  if (::stat(root, &status) != 0 || !S_ISDIR(status.st_mode)) return lookup;
  // The kept descriptor holds its directory alive, so no new directory can have its number.
  bool same = kept.fd >= 0 && kept.path == root && kept.device == status.st_dev &&
              kept.inode == status.st_ino;
  if (!same) {
    if (kept.fd >= 0) ::close(kept.fd);
    kept.fd = ::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat opened {};
    if (kept.fd >= 0 && (::fstat(kept.fd, &opened) != 0 || opened.st_dev != status.st_dev ||
                         opened.st_ino != status.st_ino)) {
      // Replaced between the two looks: walked in full this time.
      ::close(kept.fd);
      kept.fd = -1;
    }
    if (kept.fd < 0) return lookup;
    kept.path = root;
    kept.device = status.st_dev;
    kept.inode = status.st_ino;
  }
  lookup.fd = kept.fd;
  lookup.kept = true;
  return lookup;
}

int os_root_stat(const os_root_lookup& lookup, const char* path, struct stat* status) {
  if (!lookup.kept || path == nullptr || path[0] != '/') return tvk::fs_stat(path, status);
  const char* below = path;
  while (*below == '/') ++below;
  return ::fstatat(lookup.fd, *below ? below : ".", status, 0);
}
