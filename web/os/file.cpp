// Files and directories: the wildcard directory search, the locking open of shared files,
// directory creation, the working directory and the runtime file functions. Every path is
// the system's own and is resolved through the platform root at the call.
#include "web/os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "platform/root.h"
#include "web/os/text.h"

namespace {

// A search's handle is its open directory stream.
DIR* search_of(OSFindHandle handle) { return handle > 0 ? reinterpret_cast<DIR*>(handle) : nullptr; }

// Fills all fields that need no file status first and zeroes the rest, so a record reused from the
// previous match never keeps that entry's times or size.
void fill_record(DIR* dir, const dirent* entry, FindFileInformation* record) {
  std::snprintf(record->ff_name, 257, "%s", entry->d_name);
  record->ff_serial = static_cast<uint32_t>(entry->d_ino);
  record->ff_offset = static_cast<uint32_t>(entry->d_off);
  record->ff_record_length = entry->d_reclen;
  record->ff_attributes = 0;
  record->ff_change_time = record->ff_access_time = record->ff_write_time = 0;
  record->ff_size = 0;
  // A symbolic link is reported as itself, never as the directory it may name.
  struct stat status {};
  // The name is looked up relative to the open directory, so no path has to be rebuilt. An entry
  // deleted since it was read fails here but is still reported, with zero attributes, times and
  // size.
  if (fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  record->ff_attributes = S_ISDIR(status.st_mode) ? uint32_t{FIND_DIRECTORY} : 0u;
  record->ff_change_time = static_cast<uint32_t>(status.st_ctime);
  record->ff_access_time = static_cast<uint32_t>(status.st_atime);
  record->ff_write_time = static_cast<uint32_t>(status.st_mtime);
  record->ff_size = static_cast<uint32_t>(status.st_size);
}

// Each call goes on from where the stream stands, so the same function serves the first and the
// later matches. The pattern comes from the record itself. Nothing filters "." and "..", which the
// pattern "*" matches.
bool find_match(DIR* dir, FindFileInformation* record) {
  while (const dirent* entry = readdir(dir)) {
    if (fnmatch(record->ff_pattern, entry->d_name, FNM_NOESCAPE | FNM_PATHNAME) != 0) continue;
    fill_record(dir, entry, record);
    return true;
  }
  // The end of the directory and a read error look the same to the caller.
  return false;
}

// The length must be that of the text; comparing it first keeps the pointer from falling before
// the start of a short name. Letter case is ignored.
bool ends_with(const char* text, size_t length, const char* suffix) {
  size_t n = std::strlen(suffix);
  return length >= n && strnicmp(text + length - n, suffix, static_cast<uint32_t>(n)) == 0;
}

// The path as the system names it: the platform root taken off the front.
std::string unrooted(const std::string& path) {
  // With the root "/srv/r", "/srv/r/a" becomes "/a" and "/srv/r" itself becomes "/".
  std::string root = tvk::root();
  if (root.empty() || path.compare(0, root.size(), root) != 0) return path;
  if (path.size() == root.size()) return "/";
  // The root must end at a component boundary: "/srv/rx" only shares its letters with "/srv/r" and
  // is returned whole.
  if (path[root.size()] != '/') return path;
  return path.substr(root.size());
}

}  // namespace

// Loops because write may take only part of the data. On false, some of the bytes may already be
// in the file.
bool os_write_all(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, as retrying it could loop forever.
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Chooses the permissions from the last path component alone, in any letter case: "/a/cookie.dat"
// and "x.tmp" are for the owner only, "page.htm" is readable by all. The path must not be null.
mode_t os_create_mode(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  static const char* const secret_names[] = {"TVKKRND.ACL", "COOKIE.DAT", "tvkkrnd.ini"};
  for (const char* secret : secret_names)
    if (stricmp(name, secret) == 0) return 0600;
  size_t length = std::strlen(name);
  if (ends_with(name, length, ".bug") || ends_with(name, length, ".tmp")) return 0600;
  return 0644;
}

extern "C" {

OSFindHandle OSFindFirstFile(const char* path, FindFileInformation* record) {
  if (path == nullptr || record == nullptr) return FIND_NONE;
  std::string text(path);
  std::string directory = ".";
  std::string pattern = text;
  if (size_t slash = text.rfind('/'); slash != std::string::npos) {
    directory = slash == 0 ? "/" : text.substr(0, slash);
    pattern = text.substr(slash + 1);
  }
  // To fnmatch "*.*" demands a dot and would skip a name such as "README"; here it means every
  // entry.
  if (pattern == "*.*") pattern = "*";
  // OSFindNextFile reads the pattern from here, so the caller must pass the same record on.
  std::snprintf(record->ff_pattern, sizeof record->ff_pattern, "%s", pattern.c_str());

  DIR* dir = tvk::fs_opendir(directory.c_str());
  if (dir == nullptr) return FIND_NONE;
  if (!find_match(dir, record)) {
    closedir(dir);
    return FIND_NONE;
  }
  return reinterpret_cast<OSFindHandle>(dir);
}

// Returns 0 for a match and -1 at the end. The handle stays open after -1 and still has to be
// closed.
int OSFindNextFile(OSFindHandle handle, FindFileInformation* record) {
  DIR* dir = search_of(handle);
  if (dir == nullptr || record == nullptr) return -1;
  return find_match(dir, record) ? 0 : -1;
}

int OSFindClose(OSFindHandle handle) {
  if (DIR* dir = search_of(handle)) closedir(dir);
  return 0;
}

// The status may be null when only the file's existence matters.
int OSFileStatistics(const char* path, struct stat* status) {
  struct stat ignored {};
  return tvk::fs_stat(path, status ? status : &ignored);
}

const char* OSGetFileStatistics(const char* path) { return path; }

// Null times set both stamps to the present. Otherwise whole seconds are stored, and a symbolic
// link is stamped itself rather than its target.
int OSSetFileTime(const char* path, const struct utimbuf* times) {
  timespec stamps[2] = {{.tv_sec = 0, .tv_nsec = UTIME_NOW}, {.tv_sec = 0, .tv_nsec = UTIME_NOW}};
  if (times != nullptr) {
    stamps[0] = {.tv_sec = times->actime, .tv_nsec = 0};
    stamps[1] = {.tv_sec = times->modtime, .tv_nsec = 0};
  }
  return utimensat(AT_FDCWD, tvk::rooted(path).c_str(), stamps, AT_SYMLINK_NOFOLLOW);
}

char* OSGetCurrentDirectory(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return nullptr;
  char real[4096];
  if (getcwd(real, sizeof real) == nullptr) return nullptr;
  std::string path = unrooted(real);
  // The size counts the terminator, so a path of 10 characters needs 11; a smaller buffer is left
  // untouched.
  if (path.size() >= size) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return buffer;
}

int OSSetCurrentDirectory(const char* path) { return tvk::fs_chdir(path); }

long filelength(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return -1;
  return static_cast<long>(status.st_size);
}

int chsize(int fd, long length) { return ftruncate(fd, length); }

long tell(int fd) { return static_cast<long>(lseek(fd, 0, SEEK_CUR)); }

int _mkdir(const char* path) {
  std::string real = tvk::rooted(path);
  int result = ::mkdir(real.c_str(), 0755);
  // A directory that already exists ends here with EEXIST and keeps its mode.
  if (result != 0) return result;
  // The creation mask must not narrow it.
  int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Under a mask of 077 mkdir leaves 0700, which this widens to 0755. Failure here does not change
  // the result, as the directory exists.
  if (fd >= 0) {
    fchmod(fd, 0755);
    ::close(fd);
  }
  return result;
}

// The last argument is ignored; the creation mode follows from the file's name.
int sopen(const char* path, int flags, int lock_type, int) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return os_sopen_at(AT_FDCWD, tvk::rooted(path).c_str(), flags, lock_type, os_create_mode(path));
}

// Works on the text alone, so the target need not exist. From "/a/b", "../c" gives "/a/c", and
// surplus "../" steps stop at "/". Only leading dots are resolved; "x/../y" keeps its middle, and
// an absolute path is copied as it is.
char* _fullpath(char* buffer, const char* path, size_t size) {
  if (buffer == nullptr || path == nullptr || size == 0) return nullptr;
  std::string result;
  if (path[0] == '/') {
    result = path;
  } else {
    char cwd[4096];
    if (OSGetCurrentDirectory(cwd, sizeof cwd) == nullptr) return nullptr;
    std::string base(cwd);
    const char* rest = path;
    if (std::strncmp(rest, "./", 2) == 0) {
      rest += 2;
    } else {
      while (std::strncmp(rest, "../", 3) == 0) {
        size_t slash = base.rfind('/');
        base = slash == std::string::npos || slash == 0 ? "/" : base.substr(0, slash);
        rest += 3;
      }
    }
    // The root already ends in a slash; adding another would give "//c".
    result = base.back() == '/' ? base + rest : base + "/" + rest;
  }
  if (result.size() >= size) return nullptr;
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  return buffer;
}

char* OSFileAffinity(char* path) {
  for (char* p = path; p && *p; ++p)
    if (*p == '\\') *p = '/';
  return path;
}

}  // extern "C"

// The file is always opened for reading and writing, whatever access the flags name, and a
// symbolic link as last component is refused. A lock type other than F_RDLCK and F_WRLCK takes no
// lock. The caller owns the descriptor.
int os_sopen_at(int directory, const char* name, int flags, int lock_type, mode_t mode) {
  int open_flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (flags & (O_CREAT | O_EXCL | O_APPEND));
  int fd = ::openat(directory, name, open_flags, mode);
  if (fd < 0) return -1;
  // Undoes the creation mask, and also resets the mode of a file that already existed.
  if (flags & O_CREAT) fchmod(fd, mode);
  // Open file description locks: another descriptor of this file closed elsewhere in the
  // process leaves this lock in place, and two opens in one process exclude each other.
  if (lock_type == F_RDLCK || lock_type == F_WRLCK) {
    struct flock lock {};
    lock.l_type = static_cast<short>(lock_type);
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end of the file, however far it grows.
    lock.l_len = 0;
    // Does not wait: a conflicting lock makes the open fail at once.
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      // close may overwrite errno, and the caller needs the reason the lock was refused.
      int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
  }
  // Truncate only under the lock: a refused open must not empty a file another holds.
  if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}
