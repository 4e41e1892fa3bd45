// Housekeeping of a server's files at start-up.
#include "web/server/housekeeping.h"

#include "web/debug/debug.h"

extern "C" {

void DeleteOldDebugFiles(KRNOWorkingSet* ws) {
  if (ws == nullptr || ws->ws_startup == nullptr) return;
  debug_remove_old_files(ws->ws_startup->sr_wbem_directory, ws_listen_port(ws));
}

}  // extern "C"
