// Fuzz target: SNMP messages as getone and setany receive them from the network.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/snmp/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  int32_t version = 0;
  std::string community;
  smi_pdu pdu;
  const char* reason = nullptr;
  if (snmp_decode_message(data, size, &version, &community, &pdu, &reason) == BER_OK) {
    for (const auto& vb : pdu.varbinds) snmp_answer_text(vb);
    std::string again;
    snmp_encode_message(again, version, community, pdu);
  }
  return 0;
}
