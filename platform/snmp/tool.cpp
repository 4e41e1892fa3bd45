// The request and the printed answer of the command-line tools.
#include "platform/snmp/tool.h"

#include <cstdio>

// Resolves the host, makes one snmp_request call and prints the outcome, returning at the first
// step that fails so that standard output receives only a successful answer.
int snmp_tool_run(const char* program, const char* host, const char* community, smi_pdu* request,
                  int timeout_ms, int tries) {
  struct sockaddr_in address{};
  if (snmp_target(host, &address) != 0) {
    std::fprintf(stderr, "%s: bad host: %s\n", program, host);
    return 2;
  }
  smi_pdu answer;
  char reason[128];
  if (snmp_request(address, community, request, &answer, timeout_ms, tries, reason, sizeof reason) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", program, host, reason);
    return 1;
  }
  // An answer that arrived can still carry a refusal, so the request's success alone is not
  // enough.
  if (answer.error_status != SNMP_NO_ERROR) {
    std::fprintf(stderr, "%s: error: %s (index %d)\n", program, snmp_error_name(answer.error_status),
                 answer.error_index);
    return 1;
  }
  // Must precede front(), which is undefined on an empty vector.
  if (answer.varbinds.empty()) {
    std::fprintf(stderr, "%s: the answer holds no value\n", program);
    return 1;
  }
  std::fputs(snmp_answer_text(answer.varbinds.front()).c_str(), stdout);
  return 0;
}
