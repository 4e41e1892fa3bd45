// Shared files: the platform's locking open, tried again while another holds the lock.
#include "web/os/sharedfile.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/root.h"

#include "web/debug/debug.h"
#include "web/os/file.h"
#include "web/os/thread.h"

extern "C" {

int TvkKrnoOpenSharedFileWithWait(char* path, int flags, int lock_type, int,
                                  uint32_t wait) {
  if (path == nullptr) return -1;
  OSFileAffinity(path);
  return os_open_shared_at(AT_FDCWD, path, flags, lock_type, os_create_mode(path), wait, path);
}

}  // extern "C"

int os_open_shared_at(int directory, const char* name, int flags, int lock_type, mode_t mode, uint32_t wait,
                      const char* shown) {
  const char* function = "TvkKrnoOpenSharedFileWithWait";
  std::string real = directory == AT_FDCWD ? tvk::rooted(name) : std::string(name);
  time_t start = std::time(nullptr);
  int reported = 0;
  for (;;) {
    int fd = os_sopen_at(directory, real.c_str(), flags, lock_type, mode);
    if (fd >= 0) return fd;
    int error = errno;
    if (error == ENOENT) {
      if (DebugCategory(DEBUG_INFORMATION)) DebugOutput("%s: %s file not found\n", function, shown);
      errno = error;
      return -1;
    }
    if (error == EEXIST) {
      if (DebugCategory(DEBUG_INFORMATION)) DebugOutput("%s: %s file already exists\n", function, shown);
      errno = error;
      return -1;
    }
    // Below a directory (uploads) only a lock held by another is waited for: a link, a
    // directory or a full disk in the file's place stays as it is.
    if (directory != AT_FDCWD && error != EAGAIN && error != EACCES && error != EINTR) {
      errno = error;
      return -1;
    }
    if (error != reported && DebugCategory(DEBUG_CONFIGURATION))
      DebugOutput("%s: %s file blocked, error %08X\n", function, shown, static_cast<unsigned>(error));
    reported = error;
    if (wait == 0 || std::time(nullptr) - start >= static_cast<time_t>(wait)) {
      errno = error;
      return -1;
    }
    OSSleep(0);
  }
}
