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

namespace {

std::string database;
std::string root_dir;

void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(root_dir, ignored);
}

// A private root with the agent's directory and its system information object.
void prepare() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  char root[] = "/tmp/stdeq-eisa-fuzz.XXXXXX";
  if (mkdtemp(root) == nullptr) std::abort();
  setenv("TVK_ROOT", root, 1);
  root_dir = root;
  std::atexit(remove_root);
  prog_name = "stdeq_eisa_fuzz";
  stdeq_format_dir();
  make_dirs(stdeq_dir, 1);
  if (sinfo_object(ROW_CREATE) == nullptr) std::abort();
  database = std::string(root) + "/boards.txt";
  set_boardid_file("/boards.txt");
}

// Every row but the system information object, files included.
void drop_rows() {
  std::vector<std::uint32_t> ids;
  list_node* cursor = object_list;
  while (auto* object = static_cast<OBJECT_T*>(list_walk(&object_list, &cursor, WALK_NEXT)))
    if (object != sinfo) ids.push_back(object->id);
  for (std::uint32_t id : ids) delete_object(&object_list, nullptr, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepare();
  eisa_function_record record = {};
  std::memcpy(record, data, size < sizeof record ? size : sizeof record);
  decode_eisa_memory(1, 0, record);
  decode_eisa_interrupts(1, 0, record);
  decode_eisa_dma(1, 0, record);
  decode_eisa_ports(1, 0, record);
  decode_eisa_init(1, 0, record);
  if (OBJECT_T* set = decode_eisa_free_form(1, 0, record)) decode_board_revisions(set, set);
  drop_rows();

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
