// Fixed places and values of the library, the machine's identity and local time, the
// console file and the end of the process.
#include "web/os/system.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/root.h"
#include "web/os/file.h"
#include "web/os/text.h"

namespace {

// A system path, not yet resolved through the platform root: code that opens something below it
// directly must apply tvk::rooted first, as OSOutputConsole does.
const char* const WBEM_DIRECTORY = "/var/spool/torvek/wbem";

}  // namespace

const char* os_local_date(time_t time, char* buffer, size_t size) {
  tm local{};
  localtime_r(&time, &local);
  // strftime returns 0 when the text does not fit and then leaves the buffer's contents undefined,
  // so it is made an empty string. A size of 0 leaves no room even for that.
  if (std::strftime(buffer, size, "%B %d, %Y %I:%M:%S %p", &local) == 0 && size > 0)
    buffer[0] = '\0';
  return buffer;
}

const char* os_time_stamp(char* buffer, size_t size) {
  time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // asctime_r writes 26 bytes for a four-digit year whatever room the caller has, so it writes
  // here first and snprintf cuts the text to size. A buffer under 26 bytes loses the line end.
  char text[32];
  if (asctime_r(&local, text) == nullptr) text[0] = '\0';
  std::snprintf(buffer, size, "%s", text);
  return buffer;
}

uint64_t os_monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before the multiplication; the nanoseconds are cut, not rounded: 12 s and 345,678,901
  // ns give 12345.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

extern "C" {

const char* OSGetBaseDirectory(void) { return "/"; }

const char* OSGetDefaultWBEMDirectory(void) { return WBEM_DIRECTORY; }

char* OSGetDefaultWBEMDirectoryEx(char* buffer, uint32_t size, const char* name) {
  if (buffer == nullptr || size == 0) return nullptr;
  int n = std::snprintf(buffer, size, "%s/%s", WBEM_DIRECTORY, name ? name : "");
  // snprintf returns the length the whole text needs, without its terminator. The directory and
  // '/' take 23 characters, so "a.log" makes 28 and needs a size of 29; at 28 the result is null
  // and the buffer empty.
  if (n < 0 || static_cast<uint32_t>(n) >= size) {
    buffer[0] = '\0';
    return nullptr;
  }
  return buffer;
}

int OSFileCaseSensitivity(void) { return 1; }

int OSGetDriveType(const char*) { return 3; }

intptr_t OSFindFirstVolume(char* volume, uint32_t size) {
  os_copy_text(volume, size, "/");
  return 1;
}

int OSFindNextVolume(intptr_t, char* volume, uint32_t size) {
  os_copy_text(volume, size, "/");
  return 1;
}

int OSFindCloseVolume(intptr_t) { return 1; }

int OSConsoleSupported(void) { return 1; }

int OSUseDefaultPasswords(void) { return 0; }

uint32_t OSGetHostId(void) { return 0; }

int DllMain(void*, uint32_t, void*) { return 1; }

void* OSLoadIsapiExtension(const char*) { return nullptr; }

int OSUnloadIsapiExtension(void*) { return 0; }

void* OSGetExtensionFunction(void*, const char*) { return nullptr; }

char* OSGetSystemName(char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return buffer;
  utsname names{};
  if (uname(&names) != 0) {
    buffer[0] = '\0';
    return buffer;
  }
  os_copy_text(buffer, length, names.nodename);
  return buffer;
}

const char* OSGetDefaultLanguage(void) {
  const char* lang = std::getenv("LANG");
  // The second letter is read only when the first matched, so an empty LANG is not read past its
  // end. The casts keep negative char values away from tolower, which is undefined for them.
  if (lang != nullptr && std::tolower(static_cast<unsigned char>(lang[0])) == 'j' &&
      std::tolower(static_cast<unsigned char>(lang[1])) == 'p')
    return "JPN";
  return "ENG";
}

struct tm* OSLocalTime(const time_t* time) {
  thread_local tm local;
  // Null asks for the present time. The result is overwritten by the thread's next call.
  time_t when = time ? *time : std::time(nullptr);
  return localtime_r(&when, &local);
}

int OSOpenConsole(void) { return 0; }

int OSCloseConsole(int, int result) { return result; }

void OSOutputConsole(const char* text) {
  static const std::string name = std::string(WBEM_DIRECTORY) + "/console.bug";
  if (text == nullptr) return;
  // Opened anew for each text and resolved through the root each time. O_APPEND puts every write
  // at the current end of the file, even with several writers; O_NOFOLLOW refuses a symbolic link
  // in the file's place.
  int fd = ::open(tvk::rooted(name).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The text is dropped without notice when the file cannot be opened.
  if (fd < 0) return;
  os_write_all(fd, text, std::strlen(text));
  ::close(fd);
}

void OSHandleOutOfMemory(void) {
  // Other threads may still hold the library's memory: leave without running destructors.
  std::fflush(nullptr);
  // _exit does not write out stdio buffers itself, so the flush has to come before it.
  _exit(1);
}

uint32_t OSUnsigned(uint32_t value) { return value; }

// Keeps the low 16 bits: 0x12345 gives 0x2345.
uint16_t OSUnsignedShort(uint32_t value) { return static_cast<uint16_t>(value & 0xFFFF); }

}  // extern "C"
