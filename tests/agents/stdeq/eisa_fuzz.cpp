// Fuzz target: an EISA function record from the ROM through every resource decoder, its
// free-form data as both board revision sets, and the board database over the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/list.h"
#include "agents/stdeq/boardid.h"
#include "agents/stdeq/boardrev.h"
#include "agents/stdeq/eisa_resources.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/fuzz_root.h"

namespace {

// Runs one input through two stages: first as a fixed-size function record for the resource
// decoders, then as the text of a board database file for the name and class lookups. The root and
// the database path are set up by prepare() on the first call, before a decoder runs. Rows from
// the decoders are dropped between the stages, so a later input starts without them.
std::string database;

void prepare() {
  if (!database.empty()) return;
  database = fuzz_prepare_root("stdeq_eisa_fuzz") + "/boards.txt";
  set_boardid_file("/boards.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepare();
  eisa_function_record record = {};
  // A short input leaves zeroes behind it and a long one is cut at the record size, so the
  // decoders get a full record.
  std::memcpy(record, data, size < sizeof record ? size : sizeof record);
  decode_eisa_memory(1, 0, record);
  decode_eisa_interrupts(1, 0, record);
  decode_eisa_dma(1, 0, record);
  decode_eisa_ports(1, 0, record);
  decode_eisa_init(1, 0, record);
  if (OBJECT_T* set = decode_eisa_free_form(1, 0, record)) decode_board_revisions(set, set);
  fuzz_drop_rows();

  if (std::FILE* file = std::fopen(database.c_str(), "w")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  char id[] = "TVK0710", klass[] = "01", subclass[] = "00", interface[] = "00", out[80];
  int found = 0;
  boardid_lookup("BOARD", "TVK", "A", "B");
  board_name("BOARD", id, &found);
  machine_name("TVK0710", "TVK0601");
  pci_class_text(out, sizeof out, klass, subclass, interface);
  pci_special_text("0E11A0F7", out, sizeof out);
  return 0;
}
