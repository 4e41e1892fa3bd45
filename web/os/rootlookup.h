// Status look-ups of the system's own paths for one request, walked from a kept descriptor
// of the platform root instead of from "/" each time: the root's own components are walked
// once per request, to check that the kept directory still is the one the root names.
#pragma once

#include <sys/stat.h>

struct os_root_lookup {
  int fd;            // the root's directory, or AT_FDCWD: paths are then walked in full
  bool kept = false;
};

// Prepares the look-ups of one request: the thread's kept descriptor of TVK_ROOT when the
// root path still names that very directory (one stat of the root), a fresh one when the
// root was replaced or TVK_ROOT changed, the full walk when there is no root or it cannot
// be opened. Files below the root are seen as they are at each look-up.
os_root_lookup os_root_begin();

// stat() of an absolute system path (resolved through the root as tvk::fs_stat does).
int os_root_stat(const os_root_lookup& lookup, const char* path, struct stat* status);
