// Restoring the permanent alarm rows at start. The rows are copied first, since new rows
// take the lowest free numbers and so overwrite the files of the saved ones.
#include "agents/thresh/restore.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agentlib/files.h"
#include "agentlib/pattern.h"
#include "agentlib/registry.h"
#include "agents/thresh/alarm.h"
#include "agents/thresh/misc.h"
#include "agents/thresh/thresh.h"
#include "platform/root.h"

namespace {

constexpr int name_size = 256;

// A fresh private copy directory: its system path, or "" when none can be made.
std::string make_copy_directory() {
  std::string pattern = tvk::rooted("/tmp/tvkalarm.XXXXXX");
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  if (mkdtemp(path.data()) == nullptr) return "";  // mode 0700
  std::string made(path.data());
  std::string root = tvk::root();
  return made.substr(root.size());
}

// The saved row files' names, entry.9 before entry.10.
std::vector<std::string> saved_names(const std::string& copy) {
  std::vector<std::string> names;
  char name[name_size];
  DIR* handle = nullptr;
  while (next_dir_entry(copy.c_str(), name, sizeof name, &handle) == 0)
    if (match_pattern(name, "*entry*") == 0) names.emplace_back(name);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

// A saved row is restored only when it is a row of this table, was valid and permanent, and
// every value would pass a SET or is the template's (a damaged file must not reach a lookup
// or a division).
bool restorable(const OBJECT_T* saved) {
  if (saved->item_count != alarm_columns) return false;
  const ITEM_T* items = object_items(saved);
  for (int column = 0; column < alarm_columns; ++column) {
    const ITEM_T* item = &items[column];
    if (item->size != (column == alarm_variable || column == alarm_owner ||
                               column == alarm_description
                           ? alarm_text_size
                           : 4))
      return false;
    if (column == alarm_index || column == alarm_value || column == alarm_status) continue;
    // The template's interval of 1, which no SET takes, is a row's as well.
    if (column == alarm_interval ? item_get_u32(item) == 0
                                 : !alarm_value_ok(column, item_value(item), item->size))
      return false;
  }
  int32_t status = item_get_i32(&items[alarm_status]);
  return (status == status_valid || status == status_unreadable) &&
         item_get_i32(&items[alarm_permanence]) == permanence_kept;
}

// The new row, or nullptr when the saved one is not restored.
alarm_row* restore_row(const OBJECT_T* saved) {
  if (!restorable(saved)) return nullptr;
  // Kept aside: the read buffer is the runtime's, and it serves the next read.
  std::vector<char> values[alarm_columns];
  const ITEM_T* items = object_items(saved);
  for (int column = 0; column < alarm_columns; ++column)
    values[column].assign(item_value(&items[column]), item_value(&items[column]) + items[column].size);
  alarm_row* row = new_alarm_row(1);
  if (row == nullptr) return nullptr;
  for (int column = 0; column < alarm_columns; ++column) {
    if (column == alarm_index) continue;
    auto* item = object_items(row->object) + column;
    std::memcpy(item_value(item), values[column].data(), values[column].size());
  }
  alarm_set(*row, alarm_status, status_unreadable);
  log_data(row->object);
  return row;
}

}  // namespace

int restore_alarms() {
  std::string dir = threshold_directory();
  std::string copy = make_copy_directory();
  std::vector<std::string> names;
  if (!copy.empty() && copy_dir_files(dir.c_str(), copy.c_str()) == 0) names = saved_names(copy);

  for (const std::string& name : std::vector<std::string>(names)) {
    std::string path = copy + "/" + name;
    const OBJECT_T* saved = read_object(path.c_str());
    const alarm_row* row = saved != nullptr ? restore_row(saved) : nullptr;
    if (row == nullptr) continue;
    // The new row's file stays.
    std::string_view file(row->object->path);
    file = file.substr(file.rfind('/') + 1);
    names.erase(std::remove(names.begin(), names.end(), file), names.end());
  }
  for (const std::string& name : names) remove_file((dir + "/" + name).c_str());
  if (!copy.empty()) remove_tree(copy.c_str());
  set_alarm_next_index(lowest_free_index());
  return 0;
}
