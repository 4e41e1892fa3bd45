// Multipart uploads. A part's file name comes from the client: only its last component, or
// its sub-directories when it names a place below the target directory, are used, and every
// directory and the file are opened one component at a time without following links, so no
// name or planted link reaches outside the target directory.
#include "web/http/multiform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/root.h"
#include "web/debug/debug.h"
#include "web/os/directory.h"
#include "web/os/file.h"
#include "web/os/sharedfile.h"
#include "web/os/text.h"
#include "web/records/request.h"

namespace {

constexpr mode_t UPLOAD_MODE = 0664;
constexpr mode_t READ_ONLY_MODE = 0444;
constexpr mode_t DIRECTORY_MODE = 0755;
constexpr uint32_t LOCK_WAIT_SECONDS = 3;
constexpr int FIRST_READ_SIZE = 4096;  // the body buffer when the request holds no part yet

enum upload_state {
  UPLOAD_PREAMBLE,  // before the first boundary
  UPLOAD_HEADERS,   // in a part's headers
  UPLOAD_DATA,      // in a part's data
};

struct upload {
  EXTENSION_CONTROL_BLOCK* ecb = nullptr;
  int connection = 0;
  uint32_t flags = 0;
  const char* prefix = "";
  const char* directory = "";
  upload_state state = UPLOAD_PREAMBLE;
  int target = -1;         // the open target file
  int target_dir = -1;     // the directory it lies in
  std::string target_path;  // the current part's target below the directory, or empty
  std::string target_name;  // its last component
  bool ready = true;        // a new target may be opened
  bool read_only = false;   // the stored file is made read-only
  bool stored = false;
  char* path_out = nullptr;
};

bool trace() { return DebugCategory(DEBUG_HTTP | DEBUG_HTTPSUMMARY) != 0; }

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

bool plain_component(std::string_view part) { return !part.empty() && part != "." && part != ".."; }

bool same_component(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strnicmp(a.data(), b.data(), static_cast<uint32_t>(a.size())) == 0;
}

bool absolute(std::string_view path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

std::string with_slash(const char* directory) {
  std::string text = directory;
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// The directory below the target directory, made where missing, opened without following
// a link at any step; -1 when that fails.
int open_target_directory(const upload& u, const std::vector<std::string_view>& subdirectories) {
  if (TvkKrnoBuildDirectory(with_slash(u.directory).c_str()) != 0) return -1;
  int fd = ::open(tvk::rooted(u.directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::string_view part : subdirectories) {
    if (fd < 0) break;
    std::string name(part);
    bool made = ::mkdirat(fd, name.c_str(), DIRECTORY_MODE) == 0;
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (fd >= 0 && made) fchmod(fd, DIRECTORY_MODE);
  }
  return fd;
}

// An existing read-only target is made writable for the upload (flag bit 0).
void unlock_read_only(upload& u) {
  struct stat info {};
  if (fstatat(u.target_dir, u.target_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & S_IWUSR) != 0)
    return;
  int fd = ::openat(u.target_dir, u.target_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  bool changed = fd >= 0 && fchmod(fd, UPLOAD_MODE) == 0;
  if (fd >= 0) ::close(fd);
  if (changed)
    u.read_only = true;
  else if (trace())
    DebugOutput("ProcessMultiFormData[%d]: chmod on %s failed\n", u.connection, u.target_path.c_str());
}

void open_target(upload& u) {
  u.ready = false;
  std::vector<std::string_view> parts = components(u.target_path);
  if (parts.empty()) return;
  u.target_name = std::string(parts.back());
  parts.pop_back();
  std::string shown = with_slash(u.directory) + u.target_path;
  if (trace()) DebugOutput("ProcessMultiFormData[%d]: opening '%s'\n", u.connection, shown.c_str());
  u.target_dir = open_target_directory(u, parts);
  if (u.target_dir < 0) return;
  if (u.flags & MULTIFORM_KEEP_READ_ONLY) unlock_read_only(u);
  u.target = os_open_shared_at(u.target_dir, u.target_name.c_str(), O_CREAT | O_TRUNC, F_WRLCK, UPLOAD_MODE,
                               LOCK_WAIT_SECONDS, shown.c_str());
  if (u.target < 0) {
    ::close(u.target_dir);
    u.target_dir = -1;
  }
}

// The open target ends: the line end before the boundary is cut, the file closed and, when
// flagged, made read-only; its path becomes the path out.
void finish_target(upload& u) {
  if (u.target >= 0) {
    off_t length = lseek(u.target, 0, SEEK_CUR);
    if (length >= 2) length -= 2;
    if (length >= 0 && ftruncate(u.target, length) != 0) length = -1;
    std::string shown = with_slash(u.directory) + u.target_path;
    if (trace())
      DebugOutput("ProcessMultiFormData[%d]: '%s', length %d\n", u.connection, shown.c_str(), static_cast<int>(length));
    if (u.read_only && fchmod(u.target, READ_ONLY_MODE) != 0 && trace())
      DebugOutput("ProcessMultiFormData[%d]: chmod on %s failed (rdonly)\n", u.connection, shown.c_str());
    ::close(u.target);
    u.target = -1;
    if (length >= 0) {
      std::snprintf(u.path_out, MULTIFORM_PATH_SIZE, "%s", shown.c_str());
      u.stored = true;
    }
  }
  if (u.target_dir >= 0) ::close(u.target_dir);
  u.target_dir = -1;
  u.target_path.clear();
  u.ready = true;
}

// A write that fails leaves no part-written file behind and stores nothing.
void drop_target(upload& u) {
  ::close(u.target);
  u.target = -1;
  unlinkat(u.target_dir, u.target_name.c_str(), 0);
}

// "name=" as a parameter of its own, not the end of "filename=".
const char* find_parameter(const char* text, const char* name) {
  auto length = static_cast<uint32_t>(std::strlen(name));
  for (const char* p = text; *p; ++p)
    if (strnicmp(p, name, length) == 0 && (p == text || !std::isalpha(static_cast<unsigned char>(p[-1]))))
      return p + length;
  return nullptr;
}

// An empty header line, like any part without a usable file name, stores nothing.
void parse_header(upload& u, char* line, int length) {
  if (length == 0) return;
  constexpr const char* DISPOSITION = "Content-Disposition:";
  if (strnicmp(line, DISPOSITION, 20) != 0) return;  // Content-Type and the rest say nothing here
  char* rest = TvkKrnoSkipWhiteSpace(line + 20);
  if (*rest == '\0' || *rest == '\r' || *rest == '\n') return;
  if (trace()) DebugOutput("ParseMultiFormHeader[%d]: '%s'\n", u.connection, rest);
  const char* name_at = find_parameter(rest, "name=");
  const char* file_at = find_parameter(rest, "filename=");
  if (name_at == nullptr || file_at == nullptr) return;
  std::string field_text(name_at);
  std::string file_text(file_at);
  const char* field = TvkKrnoGetQuotedString(field_text.data());
  const char* file = TvkKrnoGetQuotedString(file_text.data());
  if (field == nullptr || file == nullptr) return;
  if (trace()) DebugOutput("ParseMultiFormHeader[%d]: '%s' '%s'\n", u.connection, field, file);
  auto prefix_length = static_cast<uint32_t>(std::strlen(u.prefix));
  if (strnicmp(field, u.prefix, prefix_length) != 0) return;
  std::string relative;
  if (multiform_target(file, u.directory, &relative)) u.target_path = relative;
}

// A line "--boundary" and what follows it: 1 a part begins, 2 the last boundary, 0 neither.
int boundary_line(const char* line, int length, const std::string& boundary) {
  auto n = static_cast<int>(boundary.size());
  if (length < n + 4 || line[0] != '-' || line[1] != '-' ||
      strnicmp(line + 2, boundary.c_str(), static_cast<uint32_t>(n)) != 0)
    return 0;
  if (line[n + 2] == '\r' && line[n + 3] == '\n') return 1;
  if (line[n + 2] == '-' && line[n + 3] == '-') return 2;
  return 0;
}

}  // namespace

bool multiform_target(const char* file_name, const char* directory, std::string* relative) {
  std::vector<std::string_view> parts = components(file_name);
  if (parts.empty() || !plain_component(parts.back()) || std::strlen(file_name) == 0) return false;
  std::string_view last = std::string_view(file_name).substr(std::strlen(file_name) - 1);
  if (last == "/" || last == "\\") return false;
  std::vector<std::string_view> base = components(directory);
  bool below = absolute(file_name) == absolute(directory) && parts.size() > base.size() + 1;
  for (size_t i = 0; below && i < base.size(); ++i) below = same_component(parts[i], base[i]);
  for (size_t i = 0; below && i + 1 < parts.size(); ++i) below = plain_component(parts[i]);
  relative->clear();
  for (size_t i = below ? base.size() : parts.size() - 1; i < parts.size(); ++i) {
    if (!relative->empty()) *relative += '/';
    *relative += parts[i];
  }
  return true;
}

extern "C" {

char* TvkKrnoGetQuotedString(char* text) {
  if (text == nullptr) return nullptr;
  char* open = std::strchr(text, '"');
  if (open == nullptr) return nullptr;
  if (char* close = std::strchr(open + 1, '"')) *close = '\0';
  return open + 1;
}

int GetMultiFormLine(EXTENSION_CONTROL_BLOCK* ecb, char* line, int capacity, char* buffer, int* filled,
                     int* position, uint32_t* total) {
  int count = 0;
  while (count < capacity - 1) {
    if (*position >= *filled) {
      if (*total >= ecb->cbTotalBytes || *filled <= 0) break;
      auto size = static_cast<uint32_t>(*filled);
      if (!ecb->ReadClient(ecb->ConnID, buffer, &size) || size == 0) break;
      *filled = static_cast<int>(size);
      *position = 0;
      *total += size;
    }
    char c = buffer[(*position)++];
    line[count++] = c;
    if (c == '\n') break;
  }
  line[count] = '\0';
  return count;
}

int TvkKrnoProcessMultiFormData(EXTENSION_CONTROL_BLOCK* ecb, const char* boundary_text, uint32_t flags,
                                const char* prefix, const char* directory, uint32_t* error, char* path) {
  if (error == nullptr) return 0;
  *error = MULTIFORM_NOTHING_STORED;
  if (ecb == nullptr || ecb->ConnID == nullptr || boundary_text == nullptr || boundary_text[0] == '\0' ||
      prefix == nullptr || directory == nullptr || directory[0] == '\0' || path == nullptr)
    return 0;
  HTTPRequestPacket* request = ecb->ConnID;
  std::string boundary = boundary_text;
  int size = ecb->cbAvailable > 0 ? static_cast<int>(ecb->cbAvailable) : FIRST_READ_SIZE;
  auto* buffer = static_cast<char*>(rq_alloc(request, static_cast<size_t>(size)));
  if (buffer == nullptr) {
    *error = MULTIFORM_NO_MEMORY;
    return 0;
  }
  int filled = ecb->lpbData ? static_cast<int>(ecb->cbAvailable) : 0;
  if (filled > 0) std::memcpy(buffer, ecb->lpbData, static_cast<size_t>(filled));
  int position = 0;
  auto total = static_cast<uint32_t>(filled);
  if (filled == 0) {  // the first piece comes from the client
    filled = size;
    position = size;
  }

  upload u;
  u.ecb = ecb;
  u.connection = request->rq_connection;
  u.flags = flags;
  u.prefix = prefix;
  u.directory = directory;
  u.path_out = path;
  u.read_only = (flags & MULTIFORM_MAKE_READ_ONLY) != 0;
  path[0] = '\0';
  char line[MULTIFORM_LINE_SIZE];
  for (;;) {
    int length = GetMultiFormLine(ecb, line, static_cast<int>(sizeof line), buffer, &filled, &position, &total);
    if (length == 0) break;
    int mark = boundary_line(line, length, boundary);
    if (mark == 1) {
      if (trace()) DebugOutput("ProcessMultiFormData[%d]: '%s'\n", u.connection, boundary.c_str());
      u.state = UPLOAD_HEADERS;
      finish_target(u);
      continue;
    }
    if (mark == 2) {
      if (trace()) DebugOutput("ProcessMultiFormData[%d]: '%s' done\n", u.connection, boundary.c_str());
      break;
    }
    switch (u.state) {
      case UPLOAD_PREAMBLE:
        break;
      case UPLOAD_HEADERS:
        if (length == 2 && line[0] == '\r' && line[1] == '\n')
          u.state = UPLOAD_DATA;
        else
          parse_header(u, line, length);
        break;
      case UPLOAD_DATA:
        if (u.ready && u.target < 0 && !u.target_path.empty()) open_target(u);
        if (u.target >= 0) {
          if (DebugCategory(DEBUG_HTTP)) DebugOutput("ProcessMultiFormData[%d]: writing %d bytes\n", u.connection, length);
          if (!os_write_all(u.target, line, static_cast<size_t>(length))) drop_target(u);
        } else if (DebugCategory(DEBUG_HTTP)) {
          DebugOutput("ProcessMultiFormData[%d]: ignoring %d bytes\n", u.connection, length);
        }
        break;
    }
  }
  finish_target(u);
  *error = u.stored ? MULTIFORM_STORED : MULTIFORM_NOTHING_STORED;
  return 0;
}

}  // extern "C"
