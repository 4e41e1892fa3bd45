// Fuzz target: SMUX PDU framing and decoding, and re-encoding of what decodes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/smux/smux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t total = 0;
  const char* reason = nullptr;
  if (ber_frame(data, size, SMUX_MAX_PDU, &total, &reason) != BER_OK) return 0;
  smux_pdu pdu;
  if (smux_decode(data, total, &pdu, &reason) != 0) return 0;
  std::string again;
  smux_encode(pdu, again);
  return 0;
}
