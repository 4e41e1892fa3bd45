// Directory trees: each missing component of a path's directory part is created in turn.
// The components are made by path, never by changing the process's working directory,
// which every thread of the host shares.
#include "web/os/directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "web/debug/debug.h"
#include "web/os/file.h"
#include "web/os/thread.h"

extern "C" {

int TvkKrnoUnsafeBuildDirectoryEx(const char* path, int verbose) {
  if (path == nullptr) return -1;
  std::string text(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  size_t end = text.rfind('/');
  if (end == std::string::npos) return 0;
  const char* name = "TvkKrnoUnsafeBuildDirectoryEx";
  bool trace = verbose && DebugCategory(DEBUG_ISAPI);
  for (size_t next = text.find('/', 1); next != std::string::npos && next <= end;
       next = text.find('/', next + 1)) {
    std::string prefix = text.substr(0, next);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (trace) DebugOutput("%s: _chdir '%s'\n", name, prefix.c_str());
    struct stat status {};
    if (tvk::fs_stat(prefix.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
    if (trace) DebugOutput("%s: _mkdir '%s'\n", name, prefix.c_str());
    if (_mkdir(prefix.c_str()) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

int TvkKrnoUnsafeBuildDirectory(const char* path) { return TvkKrnoUnsafeBuildDirectoryEx(path, 1); }

int TvkKrnoBuildDirectory(const char* path) {
  os_section_guard hold(KRNO_CS_SHARED_FILES);
  int result = TvkKrnoUnsafeBuildDirectory(path);
  return result;
}

}  // extern "C"
