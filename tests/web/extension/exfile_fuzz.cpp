// Fuzz target for stored extension references: every image of the data read back in turn.
#include <cstddef>
#include <cstdint>

#include "web/extension/exfile.h"
#include "web/pool/pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint32_t root = 0;
  uint32_t group = POOL_NEW_GROUP;
  size_t offset = 0;
  for (int images = 0; images < 64; ++images) {
    KRNOIsapiReference reference;
    ex_error error{};
    if (ex_read_reference(data, size, &offset, &reference, &root, &group, &error) != EX_IMAGE) break;
  }
  TvkKrnoClearPool(root, group, __FILE__, __LINE__);
  return 0;
}
