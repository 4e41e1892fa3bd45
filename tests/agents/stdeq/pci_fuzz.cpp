// Fuzz target: a PCI function's configuration space as the PCI BIOS reads it, through the
// naming, the class description and the address ranges, with the board database made of
// the bytes after it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "agents/stdeq/boardid.h"
#include "agents/stdeq/pci_decode.h"
#include "tests/agents/stdeq/fuzz_root.h"

namespace {

std::string database;

void prepare() {
  if (!database.empty()) return;
  database = fuzz_prepare_root("stdeq_pci_fuzz") + "/boards.txt";
  set_boardid_file("/boards.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepare();
  pci_device_record record;
  // The first byte: the record's kind (empty slot, naming flag), then the space.
  std::uint8_t kind = size > 0 ? data[0] : 0;
  record.has_config = (kind & 1) != 0;
  record.naming = (kind >> 1) & 1;
  std::size_t n = size > 1 ? std::min<std::size_t>(size - 1, PCI_CONFIG_SIZE) : 0;
  if (n > 0) std::memcpy(record.config, data + 1, n);
  if (std::FILE* file = std::fopen(database.c_str(), "w")) {
    if (size > 1 + n) std::fwrite(data + 1 + n, 1, size - 1 - n, file);
    std::fclose(file);
  }
  decodeRawPciInfo(&record);
  if (record.range_count > PCI_MAX_RANGES || std::strlen(record.class_text) >= PCI_CLASS_TEXT_SIZE ||
      strnlen(record.name, sizeof record.name) >= sizeof record.name)
    __builtin_trap();
  return 0;
}
