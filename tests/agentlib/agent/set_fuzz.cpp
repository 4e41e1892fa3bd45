// process_set on arbitrary received packets, against objects with every attribute kind.
// The packet lies in a buffer of exactly its length, so any read beyond it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"

// The runtime takes this list from the agent. It starts empty, and prepare() puts the two target
// objects in it before the first packet.
list_node* object_list = nullptr;
int agent_init(int, char**) { return 0; }
int agent_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

// The packet's own bytes choose the outcome. A negative first word is refused with -1 before
// anything is stored; otherwise the whole attribute is copied and the result is 0, 1 or 2, so 7 is
// stored and returns 1. The rows that use it are at least 4 bytes wide, which the first copy
// needs.
int verdict_of_value(int, OBJECT_T*, ITEM_T* item, void* value) {
  int32_t v;
  std::memcpy(&v, value, sizeof v);
  if (v < 0) return -1;
  std::memcpy(item_value(item), value, static_cast<std::size_t>(item->size));
  return v % 3;
}

// mkdtemp writes the final name over the X's, so this must be a writable array. remove_root()
// reads the same name at exit.
char root[] = "/tmp/tvk-fuzz-set-XXXXXX";

void remove_root() {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

bool prepare() {
  if (mkdtemp(root) == nullptr) return false;
  std::atexit(remove_root);
  setenv("TVK_ROOT", root, 1);
  struct row {
    int size, type, access, status;
    set_func handler;
  };
  const row rows[] = {
      {4, UNSIGNED, RD_WR, ENABLED, nullptr},     {32, STRING, RD_WR, ENABLED, nullptr},
      {4, SIGNED, WR, ENABLED, verdict_of_value}, {4, SIGNED, RD, ENABLED, verdict_of_value},
      {4, UNSIGNED, RD_WR, DISABLED, nullptr},    {3000, RAW, RD_WR, ENABLED, nullptr},
      {64, OID, RD_WR, ENABLED, verdict_of_value},
  };
  const char* names[] = {"/var/spool/torvek/server/registry/fuzz/misc",
                         "/var/spool/torvek/server/registry/fuzz/row.1"};
  for (const char* path : names) {
    int data_size = 0;
    // The object's data must hold the values back to back: 4 + 32 + 4 + 4 + 4 + 3000 + 64 = 3112
    // bytes.
    for (const auto& r : rows) data_size += r.size;
    OBJECT_T* object = create_object(&object_list, next_object_id(), path, 1, data_size,
                                     static_cast<int>(sizeof rows / sizeof rows[0]));
    if (object == nullptr) return false;
    char* value = object_data(object);
    int i = 0;
    for (const auto& r : rows) {
      define_item(i, object_items(object) + i, ("attr" + std::to_string(i)).c_str(), r.size,
                  r.type, r.access, r.status, value, r.handler);
      // Steps by the same sizes that were summed, so attr1 starts at offset 4 and attr2 at 36.
      value += r.size;
      ++i;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process, so a value stored by one input is still there for the next.
  static bool ready = prepare();
  if (!ready || size > PKT_MBOX + AGENT_RECEIVE_SIZE) return 0;
  std::vector<unsigned char> packet(data, data + size);
  process_set(packet.data(), static_cast<int>(packet.size()));
  return 0;
}
