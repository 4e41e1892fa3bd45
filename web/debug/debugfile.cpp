// The debug file's life: choosing and creating it at start-up, "debug.ini", the debug form's
// presence, and the removal of old debug files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/fs.h"
#include "platform/root.h"
#include "web/debug/debug.h"
#include "web/debug/debug_state.h"
#include "web/os/cachename.h"
#include "web/os/directory.h"
#include "web/os/file.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/startup.h"

namespace {

constexpr uint32_t DEBUG_FILE_AGE = 28800;  // 8 hours
constexpr int DEBUG_FILE_TRIES = 64;        // fresh names tried before giving up
// Counts the text of a line only; the reading buffer in RunDebugIni adds room for the newline and
// the NUL.
constexpr size_t DEBUG_INI_LINE = 80;

// Anything at the path counts, a directory too; a failed stat for whatever reason reads as absent.
bool exists(const std::string& path) {
  struct stat status {};
  return tvk::fs_stat(path.c_str(), &status) == 0;
}

// Creates a fresh debug file in the cache directory; its name, or "" when none could be made.
std::string create_debug_file(const char* wbem) {
  // Each failed open, not only a name already taken, uses up one of the tries and moves on to a
  // new name. The file is closed again before returning, so the caller gets a name and not a
  // descriptor.
  char stamp[64];
  for (int attempt = 0; attempt < DEBUG_FILE_TRIES; ++attempt) {
    char cache_name[9];
    TvkKrnoCreateCacheName(cache_name);
    std::string name = std::string(wbem) + "/cache/" + cache_name + ".bug";
    TvkKrnoUnsafeBuildDirectoryEx(name.c_str(), 0);
    // O_EXCL refuses a name that already exists, so an earlier debug file is not overwritten; mode
    // 0600 leaves the file to its owner alone.
    int fd = sopen(name.c_str(), O_CREAT | O_EXCL, F_WRLCK, 0600);
    if (fd < 0) {
      std::printf("%s file in use %s", name.c_str(), os_time_stamp(stamp, sizeof stamp));
      continue;
    }
    char line[512];
    std::snprintf(line, sizeof line, "TvkKrnoOpenDebugFile: %s opened at %s\n", name.c_str(),
                  os_time_stamp(stamp, sizeof stamp));
    std::fputs(line, stdout);
    std::fflush(stdout);
    // The file's first write, in the ring's form: the offset after it, then the line.
    char ring[sizeof line + 16];
    // The header is eight hex digits and a newline, 9 bytes, which is why the ring's text starts
    // at offset 9. A 60-character line ends at 69, so the header reads 00000045.
    int n = std::snprintf(ring, sizeof ring, "%08lX\n%s", 9 + std::strlen(line), line);
    // The line is only a courtesy; the file is taken whether it was written or not.
    if (n > 0) os_write_all(fd, ring, static_cast<size_t>(n));
    OSSleep(0);
    ::close(fd);
    return name;
  }
  return {};
}

}  // namespace

// The buffer is filled even when no file was chosen, with an empty string, and a longer name is
// cut to fit. The result therefore tells whether a file was chosen, not whether the name is
// complete.
int debug_file_name(char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return 0;
  debug_state_data& state = debug_state();
  std::lock_guard lock(state.write_lock);
  std::snprintf(buffer, length, "%s", state.debug_file);
  return state.debug_file[0] != '\0' ? 1 : 0;
}

int debug_file_name_for(const KRNOStartupRecord* record, char* buffer, uint32_t length) {
  debug_state_data& state = debug_state();
  bool chosen;
  {
    // The lock covers only the test. TvkKrnoOpenDebugFile and debug_file_name take the same
    // non-recursive mutex themselves, so calling either with it held would deadlock.
    std::lock_guard lock(state.write_lock);
    chosen = state.debug_file[0] != '\0';
  }
  if (!chosen) TvkKrnoOpenDebugFile(record);
  return debug_file_name(buffer, length);
}

void debug_remove_old_files(const char* wbem_directory, int port) {
  if (wbem_directory == nullptr) return;
  const char* name = "DeleteOldDebugFiles";
  std::string cache = std::string(wbem_directory) + "/cache/";
  std::string pattern = cache + "*.bug";
  // Asked once, so one run traces either all of its lines or none.
  bool trace = DebugCategory(DEBUG_CONFIGURATION) != 0;
  if (trace) DebugOutput("%s[%dw]: %s\n", name, port, pattern.c_str());
  FindFileInformation record{};
  OSFindHandle handle = OSFindFirstFile(pattern.c_str(), &record);
  auto now = static_cast<uint32_t>(std::time(nullptr));
  for (bool more = handle != FIND_NONE; more; more = OSFindNextFile(handle, &record) == 0) {
    uint32_t bits = record.ff_attributes;
    // The first comparison protects the unsigned subtraction: a file stamped 10 seconds ahead of
    // the clock would otherwise give an age of 4294967286 and be removed. A file exactly 28800
    // seconds old still stays.
    bool old = (bits & FIND_DIRECTORY) == 0 && now > record.ff_write_time &&
               now - record.ff_write_time > DEBUG_FILE_AGE;
    if (trace)
      DebugOutput("%s[%dw]: %c%c%c%c%c %s %s\n", name, port, bits & FIND_SYSTEM ? 'S' : '-',
                  bits & FIND_HIDDEN ? 'H' : '-', bits & FIND_DIRECTORY ? 'D' : '-',
                  bits & FIND_READ_ONLY ? 'R' : '-', bits & FIND_ARCHIVE ? 'A' : '-',
                  record.ff_name, old ? "" : " newer");
    if (old) tvk::fs_unlink((cache + record.ff_name).c_str());
  }
  OSFindClose(handle);
}

extern "C" {

// The directory is copied whether or not a form is found, so a filled buffer says nothing about
// the result.
int TvkKrnoIsDebugFormAvailable(char* buffer, uint32_t length) {
  const char* wbem = OSGetDefaultWBEMDirectory();
  if (buffer != nullptr && length > 0) std::snprintf(buffer, length, "%s", wbem);
  std::string home = std::string(wbem) + "/homepage/";
  return exists(home + "debug.frm") || exists(home + "debug.zip") ? 1 : 0;
}

// A start-up record opens a file when its debug text is not empty or the form is present; without
// a record only the form decides. The name is stored before output starts, and debug.ini is
// applied last, once output is running.
void TvkKrnoOpenDebugFile(const KRNOStartupRecord* record) {
  // Output that runs already keeps its file.
  if (debug_output_active()) return;
  const char* wbem = OSGetDefaultWBEMDirectory();
  bool form = TvkKrnoIsDebugFormAvailable(nullptr, 0) != 0;
  bool open = false;
  int input_flag = -1;
  if (record != nullptr) {
    // The field is read no further than its own size, so it needs no terminating NUL.
    std::string text(record->sr_debug, strnlen(record->sr_debug, sizeof record->sr_debug));
    if (text.empty() && form) text = "<i>";
    if (!text.empty()) {
      open = true;
      input_flag = 1;
      if (text[0] == '<') {
        size_t close = text.find('>');
        // Takes what stands between the brackets, or the whole rest when '>' is missing. "<i>"
        // gives "i", which sets the flag to -1 and so leaves console input off; text without a
        // leading '<' keeps it at 1.
        std::string options = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (options.find('i') != std::string::npos) input_flag = -1;
      }
    }
  } else {
    open = form;
  }
  if (!open) return;
  std::string name = create_debug_file(wbem);
  if (name.empty()) return;
  {
    debug_state_data& state = debug_state();
    std::lock_guard lock(state.write_lock);
    std::snprintf(state.debug_file, sizeof state.debug_file, "%s", name.c_str());
  }
  DebugSupportOpen(nullptr, name.c_str(), input_flag);
  RunDebugIni(wbem);
}

// Each line toggles, it does not set: "basic" switches that category off if it still has its
// initial state, and a name listed twice ends where it began. A missing file changes nothing.
void RunDebugIni(const char* directory) {
  if (directory == nullptr) return;
  std::string path = std::string(directory) + "/homepage/debug.ini";
  // O_NOFOLLOW makes the open fail when debug.ini itself is a symbolic link.
  int fd = ::open(tvk::rooted(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    ::close(fd);
    return;
  }
  char line[DEBUG_INI_LINE + 2];
  while (std::fgets(line, sizeof line, file)) {
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] != '\n') {
      // A longer line counts by its first 80 characters.
      int c;
      while ((c = std::fgetc(file)) != EOF && c != '\n') {
      }
    }
    while (length > 0 && std::isspace(static_cast<unsigned char>(line[length - 1]))) line[--length] = '\0';
    // A blank line names no category (it would toggle the first one).
    if (length == 0) continue;
    if (strnicmp(line, "EnablePrinterOutput", 19) == 0)
      DebugEnableConsoleOutput();
    else
      DebugSetCategory(line);
  }
  // Closes the descriptor as well, which the stream took over from fdopen.
  std::fclose(file);
  DebugShowCategories();
  DebugBreakPoint(__FILE__, __LINE__, "RunDebugIni\n");
}

}  // extern "C"
