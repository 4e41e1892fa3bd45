// Fuzz target: one reply through the log page reader (every parameter code), the CD library
// status, and the element status reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "agents/scsi/cd.h"
#include "agents/scsi/log_page.h"
#include "agents/scsi/tape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<std::uint8_t> reply(data, data + size);
  std::span<const std::uint8_t> bytes(reply);
  std::int64_t sum = 0;
  for (int code = 0; code < 256; ++code)
    sum += log_parameter_value(bytes, static_cast<std::uint8_t>(code));
  sum += cd_library_state_of(reply.data(), reply.size()).status;
  char ids[5][21];
  int n = element_identifiers(bytes, ids, 5);
  for (int k = 0; k < n; ++k)
    for (const char* p = ids[k]; *p != '\0'; ++p) sum += *p;
  return sum == 0x7FFFFFFFFFFF ? 1 : 0;
}
