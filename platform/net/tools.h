// The platform's network commands, answered from the adapter model in the output forms the
// network interface agent parses (docs/nic-agent.md):
//   netinfo -l dev              the adapters' names, one a line
//   nd info QUERY NAME          "NAME QUERY ANSWER" (is_primary, sibling_interface,
//                               using_backup, associated_driver)
//   ndstat [-l] /dev/NAME       statistics: octets In and Out in field 6; -l: link, speed
//   resmgr -m MODULE            one line of resources per board of the module
//   ifconfig [NAME]             the interface's addresses ("inet A.B.C.D  netmask ...")
#pragma once

#include <string>
#include <vector>

#include "platform/net/adapter.h"

namespace tvk {

// Runs the command named tool ("nd" ...) with its arguments on the adapters: the exit status
// (0 done, 1 an unknown device or query, 2 bad arguments or an unknown tool), with what it
// prints on standard output in *out and on standard error in *err.
int net_tool(const std::string& tool, const std::vector<std::string>& args,
             const net_adapters& adapters, std::string* out, std::string* err);

}  // namespace tvk
