// Shared files: the platform's locking open, tried again while another holds the lock.
#include "web/os/sharedfile.h"

#include <cerrno>
#include <ctime>

#include "web/debug/debug.h"
#include "web/os/file.h"
#include "web/os/thread.h"

extern "C" {

int TvkKrnoOpenSharedFileWithWait(char* path, int flags, int lock_type, int permissions,
                                  uint32_t wait) {
  if (path == nullptr) return -1;
  OSFileAffinity(path);
  const char* name = "TvkKrnoOpenSharedFileWithWait";
  time_t start = std::time(nullptr);
  int reported = 0;
  for (;;) {
    int fd = sopen(path, flags, lock_type, permissions);
    if (fd >= 0) return fd;
    int error = errno;
    if (error == ENOENT) {
      if (DebugCategory(DEBUG_INFORMATION)) DebugOutput("%s: %s file not found\n", name, path);
      errno = error;
      return -1;
    }
    if (error == EEXIST) {
      if (DebugCategory(DEBUG_INFORMATION)) DebugOutput("%s: %s file already exists\n", name, path);
      errno = error;
      return -1;
    }
    if (error != reported && DebugCategory(DEBUG_CONFIGURATION))
      DebugOutput("%s: %s file blocked, error %08X\n", name, path, static_cast<unsigned>(error));
    reported = error;
    if (wait == 0 || std::time(nullptr) - start >= static_cast<time_t>(wait)) {
      errno = error;
      return -1;
    }
    OSSleep(0);
  }
}

}  // extern "C"
