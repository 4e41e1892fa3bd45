// getone HOST COMMUNITY OID: the value of one object of an SNMP agent (SNMPv1 GET), printed
// as "Name:", "Type:" and "Value:" lines. HOST 127.0.0.1 is the local SNMP daemon, at
// TVK_SNMP_ADDR when that is set.
#include <cstdio>

#include "platform/snmp/oid_text.h"
#include "platform/snmp/tool.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: getone HOST COMMUNITY OID\n");
    return 2;
  }
  smi_varbind vb;
  if (snmp_text_to_oid(argv[3], &vb.name) != 0) {
    std::fprintf(stderr, "getone: bad OID: %s\n", argv[3]);
    return 2;
  }
  smi_pdu request;
  request.kind = SNMP_GET;
  request.varbinds.push_back(vb);
  return snmp_tool_run("getone", argv[1], argv[2], &request, 1500, 2);
}
