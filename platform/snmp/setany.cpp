// setany HOST COMMUNITY OID TYPE VALUE: sets one object of an SNMP agent (SNMPv1 SET) and
// prints the answer as getone does. TYPE: i INTEGER, u Gauge, c Counter, t TimeTicks,
// a IpAddress, o OBJECT IDENTIFIER, s OCTET STRING of the text, x OCTET STRING of hex pairs.
// A SET may wait for the agent behind the SNMP daemon: the answer is waited for 15 seconds
// and the request is not repeated.
#include <cstdio>

#include "platform/snmp/oid_text.h"
#include "platform/snmp/tool.h"

int main(int argc, char** argv) {
  if (argc != 6 || argv[4][0] == '\0' || argv[4][1] != '\0') {
    std::fprintf(stderr, "usage: setany HOST COMMUNITY OID i|u|c|t|a|o|s|x VALUE\n");
    return 2;
  }
  smi_varbind vb;
  if (snmp_text_to_oid(argv[3], &vb.name) != 0) {
    std::fprintf(stderr, "setany: bad OID: %s\n", argv[3]);
    return 2;
  }
  if (snmp_parse_value(argv[4][0], argv[5], &vb.value) != 0) {
    std::fprintf(stderr, "setany: bad value for type %s: %s\n", argv[4], argv[5]);
    return 2;
  }
  smi_pdu request;
  request.kind = SNMP_SET;
  request.varbinds.push_back(vb);
  return snmp_tool_run("setany", argv[1], argv[2], &request, 15000, 1);
}
