// What getone and setany share: one request to the agent and the answer printed.
#pragma once

#include "platform/snmp/client.h"

// Sends the request with the community to the host, prints the answer's first varbind
// (snmp_answer_text) on standard output, or the failure on standard error. The exit status:
// 0 answered, 1 an error status or no answer, 2 a bad host.
int snmp_tool_run(const char* program, const char* host, const char* community, smi_pdu* request,
                  int timeout_ms, int tries);
