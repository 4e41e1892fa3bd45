// The OS common module row shared by the host, threshold and network interface agents.
#include "agentlib/os_common.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agentlib/command.h"
#include "agentlib/registry.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// Builds the registry row in which an agent describes itself. do_common asks
// common_package_version for the version, passes it to create_common_row, and hands the finished
// object to log_data. create_common_row lays five attributes over one data area at fixed offsets,
// first defining the items and then filling in their values. The sizes here set both the offsets
// and the copy lengths, so they have to change together.
constexpr int text_size = 256;
constexpr int version_size = 6;
constexpr int date_size = 7;

// The data area, in attribute order with no gaps (the date leaves the purpose unaligned).
constexpr int at_index = 0;
constexpr int at_name = 4;
constexpr int at_version = at_name + text_size;
constexpr int at_date = at_version + version_size;
constexpr int at_purpose = at_date + date_size;
constexpr int values_size = at_purpose + text_size;
// 4 + 256 + 6 + 7 + 256 = 529, the default data_size in the header; the purpose starts at 273.
static_assert(values_size == 529);

}  // namespace

void common_package_version(const char* package, char* version) {
  // Clears the terminator's byte too, so an early return leaves "" and a version of six characters
  // still ends in a NUL.
  std::memset(version, 0, version_size + 1);
  // The sed pattern is greedy and removes everything up to the last space, which leaves the line's
  // last word.
  std::string command = tvk::shell_quote(tvk::command_path("pkginfo")) + " -l " +
                        tvk::shell_quote(package) +
                        " 2>/dev/null | grep VERSION | /usr/bin/sed 's|.* ||'";
  char line[80];
  if (run_command(command.c_str(), line, sizeof line) != 0) return;
  std::size_t n = std::strcspn(line, "\n");
  // Longer versions are cut: "7.1.1b2" is kept as "7.1.1b".
  std::memcpy(version, line, n < version_size ? n : version_size);
}

OBJECT_T* create_common_row(list_node** list, const char* agent_dir,
                            const os_common_module& module, int instance, int32_t index,
                            const char* version) {
  char path[OBJECT_PATH_SIZE];
  // Checked before the object is created, so an undersized data area or a path that does not fit
  // adds nothing to the list.
  if (module.data_size < values_size ||
      std::snprintf(path, sizeof path, "%s/%s.%d", agent_dir, "common", instance) >=
          static_cast<int>(sizeof path))
    return nullptr;
  OBJECT_T* object = create_object(list, next_object_id(), path, 1, module.data_size, 5);
  if (object == nullptr) return nullptr;
  ITEM_T* items = object_items(object);
  char* data = object_data(object);
  char name[ITEM_NAME_SIZE + 1];
  // Every call rewrites the same name buffer, so a returned pointer holds its text only until the
  // next call.
  auto attribute = [&](const char* word) {
    std::snprintf(name, sizeof name, "%s%s", module.prefix, word);
    return name;
  };
  define_item(0, &items[0], attribute("OsCommonModuleIndex"), 4, SIGNED, RD, ENABLED,
              data + at_index, nullptr);
  define_item(1, &items[1], attribute("OsCommonModuleName"), text_size, STRING, RD, ENABLED,
              data + at_name, nullptr);
  define_item(2, &items[2], attribute("OsCommonModuleVersion"), version_size, STRING, RD,
              ENABLED, data + at_version, nullptr);
  define_item(3, &items[3], attribute("OsCommonModuleDate"), module.date_size, module.date_type,
              RD, ENABLED, data + at_date, nullptr);
  define_item(4, &items[4], attribute("OsCommonModulePurpose"), text_size, STRING, RD,
              ENABLED, data + at_purpose, nullptr);

  item_set_i32(&items[0], index);
  item_set_text(&items[1], module.module_text);
  // Six characters fill the field without a terminator, as the row always served them.
  std::memcpy(data + at_version, version, strnlen(version, version_size));
  // All seven bytes are copied even when module.date_size is 4; the area reserves 273 - 266 = 7
  // for them.
  std::memcpy(data + at_date, module.date, date_size);
  items[3].len = date_size;
  item_set_text(&items[4], module.purpose);
  return object;
}

int do_common(list_node** list, const char* agent_dir, const os_common_module& module) {
  constexpr int instance = 1;  // the module's only row
  char version[version_size + 1];
  common_package_version(module.package, version);
  OBJECT_T* object = create_common_row(list, agent_dir, module, instance, instance, version);
  if (object == nullptr) return -1;
  // Comes last because the row must be complete before it is written out.
  log_data(object);
  return 0;
}
