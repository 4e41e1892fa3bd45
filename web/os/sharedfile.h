// The locked open of every shared file of the library, waiting a while for the lock.
#pragma once

#include <sys/types.h>

#include <cstdint>

extern "C" {

// Opens through sopen (flags O_CREAT, O_EXCL, O_TRUNC, O_APPEND; lock F_RDLCK, F_WRLCK or
// F_UNLCK); while another holds the lock, tries again for up to wait seconds. Backslashes
// of the path become '/' in place. The descriptor, or -1 (a missing file, an existing file
// with O_EXCL, or the wait ran out).
int TvkKrnoOpenSharedFileWithWait(char* path, int flags, int lock_type, int permissions,
                                  uint32_t wait);

}

// The same for a name in an open directory (AT_FDCWD: a system path, below the root), the
// file created with the mode given; shown names it in debug output. In an open directory
// only a lock held by another is waited for.
int os_open_shared_at(int directory, const char* name, int flags, int lock_type, mode_t mode, uint32_t wait,
                      const char* shown);
