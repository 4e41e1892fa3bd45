// Threads, events, the nine critical sections and sleeping: the web library's only road to
// the platform's threads and semaphores.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include "web/krno.h"

// The critical sections and what each guards. Lock order: 5 before 6 and 2 (6 is left
// before 2 is taken); 2 before 4 and 0; 3 before 0; 7 before 0; every section before 1.
enum : int {
  KRNO_CS_POOL = 0,           // every pool operation
  KRNO_CS_DEBUG = 1,          // debug output and console input
  KRNO_CS_WORKING_SET = 2,    // the working set and its lists
  KRNO_CS_SHARED_FILES = 3,   // INI files, cookie jar, cache names, directory trees
  KRNO_CS_CONFIG_FILE = 4,    // TVKKRND.CFG from its read to the paired write
  KRNO_CS_SERVER_CONFIG = 5,  // server configuration and reconfiguration
  KRNO_CS_SESSIONS = 6,       // sessions and the user table
  KRNO_CS_TEMPLATES = 7,      // template files
  KRNO_CS_FORM = 8,           // sending a form page
  KRNO_CS_COUNT = 9,
};

extern "C" {

typedef void* (*OSThreadEntry)(void* argument);

// An event is a counting semaphore in pool memory; null stands for no event.
typedef sem_t* SemaphoreEvent;

// Starts a detached thread running entry(argument); the stack is the requested size, but
// never below 256 KiB. Returns the thread's id, 0 when it could not be started.
KRNO_EXPORT uint32_t OSStartThread(const char* name, OSThreadEntry entry, uint32_t stack_size,
                                   void* argument);
// Ends the calling thread.
KRNO_EXPORT void OSEndThread(const char* name);

KRNO_EXPORT SemaphoreEvent OSCreateSemaphoreEvent(uint32_t* root, uint32_t* group,
                                                  const char* file, int line);
// Destroys and frees the event and sets the handle to null; a null handle does nothing.
KRNO_EXPORT void OSCloseSemaphoreEvent(SemaphoreEvent* event, const char* file, int line);
KRNO_EXPORT int OSSignalSemaphoreEvent(SemaphoreEvent event, const char* file, int line);
// Blocks until a count is available and takes it; returns at once for a null handle.
KRNO_EXPORT int OSWaitForSemaphoreEvent(SemaphoreEvent event, const char* file, int line);

KRNO_EXPORT void OSInitializeCriticalSections(const char* file, int line);
KRNO_EXPORT void OSReleaseCriticalSections(const char* file, int line);
// Not recursive: entering a section the thread holds blocks for ever.
KRNO_EXPORT void OSCriticalSection(int section, const char* file, int line);
KRNO_EXPORT void OSEndCriticalSection(int section, const char* file, int line);

// 0 yields; 10 sleeps 10 ms; 1 to 1000 one second; above, whole seconds.
KRNO_EXPORT void OSSleep(uint32_t milliseconds);

}

// The event calls with the caller's place.
inline SemaphoreEvent OSCreateSemaphoreEvent(uint32_t* root, uint32_t* group,
                                             krno_place where = krno_place::current()) {
  return OSCreateSemaphoreEvent(root, group, where.file_name(), krno_line(where));
}
inline void OSCloseSemaphoreEvent(SemaphoreEvent* event, krno_place where = krno_place::current()) {
  OSCloseSemaphoreEvent(event, where.file_name(), krno_line(where));
}
inline int OSSignalSemaphoreEvent(SemaphoreEvent event, krno_place where = krno_place::current()) {
  return OSSignalSemaphoreEvent(event, where.file_name(), krno_line(where));
}
inline int OSWaitForSemaphoreEvent(SemaphoreEvent event, krno_place where = krno_place::current()) {
  return OSWaitForSemaphoreEvent(event, where.file_name(), krno_line(where));
}
inline void OSInitializeCriticalSections(krno_place where = krno_place::current()) {
  OSInitializeCriticalSections(where.file_name(), krno_line(where));
}
inline void OSReleaseCriticalSections(krno_place where = krno_place::current()) {
  OSReleaseCriticalSections(where.file_name(), krno_line(where));
}

// Holds a critical section from its making to the end of its scope; the section's trace
// lines name the place the guard was made, on entering and on leaving. A section held over
// more than one scope (the shared configuration's read-to-write pair, a form page's
// section) is entered and left by the explicit calls, and says so where it is.
class os_section_guard {
 public:
  explicit os_section_guard(int section, krno_place where = krno_place::current())
      : section_(section), where_(where) {
    OSCriticalSection(section_, where_.file_name(), krno_line(where_));
  }
  ~os_section_guard() { OSEndCriticalSection(section_, where_.file_name(), krno_line(where_)); }
  os_section_guard(const os_section_guard&) = delete;
  os_section_guard& operator=(const os_section_guard&) = delete;

 private:
  int section_;
  krno_place where_;
};

// The stack every library thread gets at least: glibc's name look-ups need far more than
// the 32 KiB the threads were once given.
constexpr uint32_t KRNO_MINIMUM_STACK = 256 * 1024;
