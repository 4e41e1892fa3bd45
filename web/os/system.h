// The library's fixed places and values, its view of the machine (system name, language,
// local time), the console file and the end of the process on exhausted memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "web/krno.h"

extern "C" {

KRNO_EXPORT const char* OSGetBaseDirectory(void);
// "/var/spool/torvek/wbem": the system's path; every file call resolves it through the
// platform root.
KRNO_EXPORT const char* OSGetDefaultWBEMDirectory(void);
// "/var/spool/torvek/wbem/<name>" into the buffer; null when it does not fit.
KRNO_EXPORT char* OSGetDefaultWBEMDirectoryEx(char* buffer, uint32_t size, const char* name);
KRNO_EXPORT int OSFileCaseSensitivity(void);
KRNO_EXPORT int OSGetDriveType(const char* path);
// The single volume "/": the first call gives a handle, every next call "/" again.
KRNO_EXPORT intptr_t OSFindFirstVolume(char* volume, uint32_t size);
KRNO_EXPORT int OSFindNextVolume(intptr_t handle, char* volume, uint32_t size);
KRNO_EXPORT int OSFindCloseVolume(intptr_t handle);
KRNO_EXPORT int OSConsoleSupported(void);
// 0: built-in accounts never get built-in passwords.
KRNO_EXPORT int OSUseDefaultPasswords(void);
KRNO_EXPORT uint32_t OSGetHostId(void);
KRNO_EXPORT int DllMain(void* module, uint32_t reason, void* reserved);

// Extensions register their entry points through the host interface; nothing is loaded.
KRNO_EXPORT void* OSLoadIsapiExtension(const char* path);
KRNO_EXPORT int OSUnloadIsapiExtension(void* module);
KRNO_EXPORT void* OSGetExtensionFunction(void* module, const char* name);

// The node name cut to length - 1 characters; empty when unknown.
KRNO_EXPORT char* OSGetSystemName(char* buffer, uint32_t length);
// "JPN" when LANG begins with "jp" in any letter case, else "ENG".
KRNO_EXPORT const char* OSGetDefaultLanguage(void);
// The broken-down local time, in storage of the calling thread.
KRNO_EXPORT struct tm* OSLocalTime(const time_t* time);

KRNO_EXPORT int OSOpenConsole(void);
KRNO_EXPORT int OSCloseConsole(int console, int result);
// Appends the text to "console.bug" in the WBEM directory.
KRNO_EXPORT void OSOutputConsole(const char* text);
[[noreturn]] KRNO_EXPORT void OSHandleOutOfMemory(void);

KRNO_EXPORT uint32_t OSUnsigned(uint32_t value);
KRNO_EXPORT uint16_t OSUnsignedShort(uint32_t value);

}

// The local date of the debug pages, "%B %d, %Y %I:%M:%S %p".
const char* os_local_date(time_t time, char* buffer, size_t size);
// The local time stamp of trace lines: the asctime form with its line end.
const char* os_time_stamp(char* buffer, size_t size);
// Milliseconds of the monotonic clock, for deadlines.
uint64_t os_monotonic_ms();
