// The host interface of the library: version negotiation, start-up and shutdown of a
// server, the wait for a shutdown request, unload blocking, uninstall marking, the
// extension stack size, the system name, and the process-level shutdown protocol.
#pragma once

#include <cstdint>

#include "web/krno.h"
#include "web/os/thread.h"
#include "web/records/workingset.h"
#include "web/startup.h"

// Results of KRNOStartupHTTPServer besides the platform's error numbers.
enum : int {
  STARTUP_OK = 0,
  STARTUP_BAD_RECORD = 3,
  STARTUP_ALREADY_ACTIVE = 5,
  STARTUP_NO_HOST_ENTRY = 9,
};

// Results of KRNOVerifyVersion.
enum : int {
  VERSION_OK = 0,
  VERSION_LIBRARY_OLDER = 1,   // the caller wants a newer library; major and minor say which
  VERSION_FUNCTION_NEWER = 2,  // the function is newer than the caller's version
  VERSION_UNKNOWN_FUNCTION = 3,  // no such function, or one this library does not export yet
};

constexpr int UNINSTALL_NO_HANDLE = 12;

extern "C" {

// Major and minor are in/out: the caller's interface version, and the one it needs.
KRNO_EXPORT int KRNOVerifyVersion(uint32_t* major, uint32_t* minor, const char* function);

// 0 and the working set, or an error code and a null handle.
KRNO_EXPORT int KRNOStartupHTTPServer(const KRNOStartupRecord* record, KRNOWorkingSet** handle);
// Stops the server and releases all its memory; the handle is invalid afterwards. A null
// handle only lowers the instance count.
KRNO_EXPORT int KRNOShutdownHTTPServer(KRNOWorkingSet* ws);
KRNO_EXPORT int KRNOWaitForShutdown(KRNOWorkingSet* ws);
KRNO_EXPORT int KRNOSignalShutdown(KRNOWorkingSet* ws);
KRNO_EXPORT int KRNOBlockUnload(void);
KRNO_EXPORT int KRNOAllowUnload(void);
KRNO_EXPORT int KRNOUninstall(KRNOWorkingSet* ws, const char* name, uint32_t flags);
KRNO_EXPORT int KRNOSetIsapiStackSize(KRNOWorkingSet* ws, uint32_t size);
KRNO_EXPORT const char* KRNOGetSystemName(KRNOWorkingSet* ws);

// The process-level shutdown protocol of hosts that run several servers.
KRNO_EXPORT int TvkKrnoOpenHttpServer(void);
KRNO_EXPORT int TvkKrnoWaitForServerShutdown(void);
KRNO_EXPORT int TvkKrnoCloseHttpServer(void);
KRNO_EXPORT SemaphoreEvent TvkKrnoSignalServerShutdown(void);
KRNO_EXPORT SemaphoreEvent TvkKrnoTestServerShutdown(void);
KRNO_EXPORT int OSInitializeEnvironment(const KRNOStartupRecord* record, const char* unit, int line);

}

inline int OSInitializeEnvironment(const KRNOStartupRecord* record,
                                   krno_place where = krno_place::current()) {
  return OSInitializeEnvironment(record, where.file_name(), krno_line(where));
}

// Counts a server that starts: true for the process's first. A server that did not come to
// be is taken back out.
bool host_count_instance();
void host_uncount_instance();

// The process's servers started and not shut down, and its unload blocks.
uint32_t host_instance_count();
uint32_t host_unload_blocks();
