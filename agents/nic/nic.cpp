// The network interface agent's directories, shared state and row helpers.
#include "agents/nic/nic.h"

#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"

// Supplies the paths, row lookup, attribute set-up and raw data access for the agent's rows. Rows
// are named by family and number, and their values sit in a data area behind the items, reached by
// byte offset.
int nic_init_flag = 0;

const char* nic_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/nic";
  return dir.c_str();
}

const char* transmission_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/transmission";
  return dir.c_str();
}

std::string nic_row_path(const char* family, int n) {
  return std::string(nic_directory()) + "/" + family + "." + std::to_string(n);
}

// Searches by the short name, "nic/map.3" for family "map" and number 3, while nic_row_path gives
// the full path of the same row.
OBJECT_T* nic_row(const char* family, int n) {
  std::string name = std::string("nic/") + family + "." + std::to_string(n);
  return find_object(&object_list, 0, name.c_str());
}

void define_nic_items(OBJECT_T* row, std::span<const nic_attribute> table, set_func handler) {
  ITEM_T* items = object_items(row);
  char* data = object_data(row);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const nic_attribute& a = table[i];
    define_item(static_cast<int>(i), &items[i], a.name, a.size, a.type, RD, ENABLED, data + a.offset, handler);
    // A length of 0 is a real length and is stored; -1 leaves what define_item set.
    if (a.len >= 0) items[i].len = static_cast<int16_t>(a.len);
  }
}

int nic_refuse_set(int, OBJECT_T*, ITEM_T*, void*) { return -1; }

int32_t data_get(const OBJECT_T* row, int offset) {
  int32_t v = 0;
  // The data area starts where the item array ends, so item_count must be right before a value is
  // read.
  std::memcpy(&v, reinterpret_cast<const char*>(object_items(row) + row->item_count) + offset, sizeof v);
  return v;
}

void data_set(OBJECT_T* row, int offset, int32_t value) {
  std::memcpy(object_data(row) + offset, &value, sizeof value);
}
