// The request log "TVKKRND.LOG" of the WBEM directory: one line per status line sent while
// the option RequestLogging is on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "web/config/options.h"
#include "web/http/response.h"
#include "web/os/file.h"
#include "web/os/sharedfile.h"
#include "web/security/session.h"

namespace {

constexpr uint32_t LOG_WAIT = 3;

}  // namespace

void http_log_request(HTTPRequestPacket* request, int status) {
  KRNOWorkingSet* ws = request->rq_ws;
  if (ws == nullptr || !ws_test(ws, OPTION_REQUEST_LOGGING) || ws->ws_startup == nullptr ||
      ws->ws_startup->sr_wbem_directory[0] == '\0')
    return;
  std::string path = std::string(ws->ws_startup->sr_wbem_directory) + "/TVKKRND.LOG";
  uint32_t address = 0;
  std::memcpy(&address, request->rq_peer_address, sizeof address);
  const char* extension = request->rq_extension ? request->rq_extension->Name : "";
  // Account and user of the session; there are none without a session. The session names
  // no account of its own: that text stays empty.
  const auto* session = static_cast<const HttpSession*>(request->rq_session);
  char head[600];
  std::snprintf(head, sizeof head, "%08X[%3d] %3d %s %s:%s %s ", address, request->rq_connection,
                status, extension, "", session ? session->user_name : "",
                request->rq_user_group ? request->rq_user_group : "");
  std::string line = head;
  line += request->rq_request_line ? request->rq_request_line : "";
  line += "\r\n";
  int fd = TvkKrnoOpenSharedFileWithWait(path.data(), O_CREAT | O_APPEND, F_WRLCK, 0664, LOG_WAIT);
  if (fd < 0) return;
  os_write_all(fd, line.data(), line.size());
  ::close(fd);
}
