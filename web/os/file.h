// Files and directories for the library: the find-first/find-next search with wildcard
// patterns, the locking open of shared files, directories and the runtime file functions.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

#include <cstddef>
#include <cstdint>

#include "web/krno.h"

// What a directory search fills; shared with the host.
struct FindFileInformation {
  uint32_t ff_attributes;   // FIND_DIRECTORY for a directory, else 0
  uint32_t ff_change_time;  // seconds since 1970
  uint32_t ff_access_time;
  uint32_t ff_write_time;
  uint32_t ff_size;
  char ff_name[1024];     // the matched entry (at most 256 characters)
  char ff_pattern[1024];  // the file part of the searched path
  uint32_t ff_serial;     // the directory entry's file serial number
  uint32_t ff_offset;     // the directory entry's offset
  uint16_t ff_record_length;
  uint8_t ff_reserved[2];
};
static_assert(sizeof(FindFileInformation) == 2080);
static_assert(offsetof(FindFileInformation, ff_name) == 20);
static_assert(offsetof(FindFileInformation, ff_pattern) == 1044);
static_assert(offsetof(FindFileInformation, ff_serial) == 2068);
static_assert(offsetof(FindFileInformation, ff_record_length) == 2076);

// Attribute bits the users of the record test.
enum : uint32_t {
  FIND_READ_ONLY = 0x1,
  FIND_HIDDEN = 0x2,
  FIND_SYSTEM = 0x4,
  FIND_DIRECTORY = 0x10,
  FIND_ARCHIVE = 0x20,
};

// A search in progress; FIND_NONE is no search.
typedef intptr_t OSFindHandle;
constexpr OSFindHandle FIND_NONE = -1;

extern "C" {

// Searches the directory part of the path (before its last '/', "." without one) for the
// first entry matching the pattern after it ("*.*" is "*"). The handle, or FIND_NONE when
// nothing matched (then nothing stays open).
KRNO_EXPORT OSFindHandle OSFindFirstFile(const char* path, FindFileInformation* record);
// The next match: 0, or -1 at the end.
KRNO_EXPORT int OSFindNextFile(OSFindHandle handle, FindFileInformation* record);
KRNO_EXPORT int OSFindClose(OSFindHandle handle);

KRNO_EXPORT int OSFileStatistics(const char* path, struct stat* status);
KRNO_EXPORT const char* OSGetFileStatistics(const char* path);
KRNO_EXPORT int OSSetFileTime(const char* path, const struct utimbuf* times);
// The working directory as the system names it (without the platform root).
KRNO_EXPORT char* OSGetCurrentDirectory(char* buffer, uint32_t size);
KRNO_EXPORT int OSSetCurrentDirectory(const char* path);

KRNO_EXPORT long filelength(int fd);
KRNO_EXPORT int chsize(int fd, long length);
KRNO_EXPORT long tell(int fd);
// Creates the directory with 0755 whatever the creation mask; the creation's result.
KRNO_EXPORT int _mkdir(const char* path);
// Opens the file for reading and writing and takes a non-waiting lock of the type (F_RDLCK,
// F_WRLCK; F_UNLCK for none) over the whole file; -1 when the open fails or the lock is
// refused (errno tells). The flags add O_CREAT, O_EXCL, O_TRUNC and O_APPEND; a truncation
// happens only once the lock is held. Symbolic links are not followed. A created file is
// 0600 when it holds secrets, else 0644; the permissions argument is not used.
KRNO_EXPORT int sopen(const char* path, int flags, int lock_type, int permissions);
// The absolute form of the path into the buffer of the size; null when it does not fit.
KRNO_EXPORT char* _fullpath(char* buffer, const char* path, size_t size);
// Every backslash becomes '/', in place.
KRNO_EXPORT char* OSFileAffinity(char* path);

}

// Writes every byte, again after a signal or a short write: true when all were written.
bool os_write_all(int fd, const void* data, size_t length);

// The permissions a file of the library is created with: 0600 for those that hold
// secrets or request data (the access list, the cookie jar, the INI file with accounts,
// debug and spool files), 0644 for the others.
mode_t os_create_mode(const char* path);

// sopen of a name in an open directory (AT_FDCWD for a real path, not below the root), the
// file created with the mode given.
int os_sopen_at(int directory, const char* name, int flags, int lock_type, mode_t mode);
