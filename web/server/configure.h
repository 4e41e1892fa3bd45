// The configuration run of a server (options, INI files, access list, shared configuration,
// the check for a server of the same name, the port), the start of its service threads,
// the archive list and the home-page file comparison.
#pragma once

#include <cstdint>

#include "web/file/archive.h"
#include "web/krno.h"
#include "web/records/workingset.h"

// Flags of a configuration run.
enum : uint32_t {
  CONFIGURE_CHECK_ACTIVE = 0x1,    // check whether a server of this name is already active
  CONFIGURE_CONNECT = 0x2,         // connect the port
  CONFIGURE_RECONNECT_ONLY = 0x4,  // only reconnect the port
  CONFIGURE_NO_RELOAD = 0x8,       // do not reload other servers' extensions
};

// The answer of a server that has a name active.
constexpr uint32_t CHECK_ACTIVE = 5;

extern "C" {

// Under section 5. The result (0, 5 for a name already active, or the port's error) is
// stored through result when given, and also returned.
int TvkKrnoConfigureHTTPServer(KRNOWorkingSet* ws, uint32_t flags, int* result);
void TvkKrnoConfigureActiveDiscovery(KRNOWorkingSet* ws);
// Asks the server on a local port (0: this one's) whether the name (null: this server's) is
// active there: 5 when it answered 200, else 0.
uint32_t TvkKrnoCheckActive(KRNOWorkingSet* ws, uint32_t port, const char* name);
void ExamineHomePage(KRNOWorkingSet* ws);
// 1 when the target's "<!DOCVERSION" is below the source's, tie when equal, 1 when only the
// source could be read, else 0.
int CheckHomePageVersion(uint32_t* root, uint32_t* group, const char* source, const char* target,
                         int tie);

}
