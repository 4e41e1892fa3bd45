// Fuzz target for the shared configuration file: the header and the record chain.
#include <cstddef>
#include <cstdint>

#include "web/config/configuration.h"
#include "web/pool/pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint32_t root = 0;
  uint32_t group = POOL_NEW_GROUP;
  krno_configuration cfg{};
  cfg_parse(data, size, &cfg, &root, &group);
  TvkKrnoClearPool(root, group, __FILE__, __LINE__);
  return 0;
}
