// The agent's own objects.
#include "agents/scsi/agent_objects.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/command.h"
#include "agents/scsi/controller.h"
#include "agents/scsi/scsi.h"
#include "agents/scsi/table.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// Builds the agent's own objects: the two MIB revision rows, one row per installed module and the
// writable poll frequency. They are made once at start, and mib_row and module_counter carry state
// between calls. Each collection can then fold the controllers' conditions into mib_row, while a
// manager's write to the poll object ends in set_poll_freq and changes poll_interval. The version
// texts come from the package listing through a shell pipeline.
constexpr int mib_major = 1, mib_minor = 27;
constexpr int stsys_major = 1, stsys_minor = 26;
constexpr int version_line = 80;
constexpr int module_version_chars = 5;

scsi_row mib_row;
int module_counter = 0;

// Numbers the row from module_counter, which advances only once the object exists, so a failed
// creation uses up no number. The version is cut to five characters: "7.74.12" is stored as
// "7.74.".
int create_module_row(const char* name, const char* purpose, const char* version) {
  int n = module_counter + 1;
  char path[OBJECT_PATH_SIZE];
  std::snprintf(path, sizeof path, "%s.%d", scsi_families[FAMILY_MOD].path, n);
  OBJECT_T* row = create_family_object(FAMILY_MOD, path);
  if (row == nullptr) return -1;
  module_counter = n;
  item_set_u32(attr(row, MOD_INDEX), static_cast<std::uint32_t>(n));
  std::memset(item_value(attr(row, MOD_DATE)), 0, 7);
  item_set_text(attr(row, MOD_NAME), name);
  item_set_text(attr(row, MOD_VERSION),
                std::string_view(version, strnlen(version, module_version_chars)));
  item_set_text(attr(row, MOD_PURPOSE), purpose);
  log_data(row);
  return 0;
}

}  // namespace

// Gives "" when the command fails, because the text is cleared first. The size must be at least 1,
// since the terminator is written in any case.
void module_package_version(const char* package, char* version, int size) {
  version[0] = '\0';
  // Both the tool's path and the package name become part of a shell command line, so each is
  // quoted.
  std::string command = tvk::shell_quote(tvk::command_path("pkginfo")) + " -l " +
                        tvk::shell_quote(package) +
                        " 2>/dev/null|/usr/bin/grep VERSION|/usr/bin/cut -d: -f2|"
                        "/usr/bin/sed 's/^[ \\t]*//'";
  char line[version_line + 1];
  if (run_command(command.c_str(), line, sizeof line) != 0) return;
  // One line as an 80-byte line buffer holds it, then without its last character, the
  // newline.
  std::size_t n = std::strcspn(line, "\n");
  // The newline is counted here so that the decrement below removes it. "7.74\n" gives n = 4, then
  // 5, then 4 again, and "7.74" is copied. A line without a newline loses its last real character
  // instead.
  if (line[n] == '\n') ++n;
  if (n > version_line - 1) n = version_line - 1;
  if (n > 0) --n;
  if (static_cast<int>(n) >= size) n = static_cast<std::size_t>(size - 1);
  std::memcpy(version, line, n);
  version[n] = '\0';
}

// When creation fails mib_row holds no object, which update_mib_condition checks before it does
// anything.
int create_scsi_mib() {
  scsi_row_attach(&mib_row, create_family_object(FAMILY_MIB, scsi_families[FAMILY_MIB].path));
  if (mib_row.object == nullptr) return -1;
  item_set_u32(attr(mib_row.object, MIB_REV_MAJOR), mib_major);
  item_set_u32(attr(mib_row.object, MIB_REV_MINOR), mib_minor);
  return 0;  // the first condition update writes it
}

// No row state is kept for this object, so it is written here at once.
int create_stsys_mib() {
  OBJECT_T* mib = create_family_object(FAMILY_STSYS_MIB, scsi_families[FAMILY_STSYS_MIB].path);
  if (mib == nullptr) return -1;
  item_set_u32(attr(mib, STSYS_REV_MAJOR), stsys_major);
  item_set_u32(attr(mib, STSYS_REV_MINOR), stsys_minor);
  log_data(mib);
  return 0;
}

// The agent's own row is made even with an empty version. The driver's version is looked up under
// "tvksc", then "base"; if both are empty there is no second row, and that still counts as
// success.
int create_module_rows() {
  char version[version_line + 1];
  module_package_version("vzp", version, sizeof version);
  if (create_module_row("Torvek SCSI Vistrel Agent for UnixWare 7",
                        "To collect server SCSI data", version) != 0)
    return -1;
  module_package_version("tvksc", version, sizeof version);
  if (version[0] == '\0') module_package_version("base", version, sizeof version);
  if (version[0] == '\0') return 0;
  return create_module_row("Torvek Fast-SCSI-2 Monitor Driver for UnixWare 7",
                           "To provide Agent the server SCSI data", version);
}

int create_poll_object() {
  const scsi_family& f = scsi_families[FAMILY_POLL];
  OBJECT_T* poll = create_object(&object_list, next_object_id(), f.path, 0, f.data_size, f.count);
  if (poll == nullptr) return -1;
  // The item is defined here from the family's table row so that it gets write access and
  // set_poll_freq as its handler.
  const attr_column& column = attr_row(f.first);
  define_item(0, attr(poll, 0), column.name, column.size, column.type, RD_WR, ENABLED,
              object_data(poll), set_poll_freq);
  item_set_u32(attr(poll, 0), static_cast<std::uint32_t>(poll_interval));
  log_data(poll);
  return 0;
}

// Empty slots are skipped, so with no controllers the condition stays CONDITION_OK.
void update_mib_condition() {
  if (mib_row.object == nullptr) return;
  int condition = CONDITION_OK;
  for (int slot = 0; slot < POLL_SLOTS; ++slot)
    if (const controller* c = controller_slots[slot].get()) condition = fold_condition(condition, c->condition);
  item_set_u32(attr(mib_row.object, MIB_CONDITION), static_cast<std::uint32_t>(condition));
  rewrite_on_change(&mib_row);
}

int set_poll_freq(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  // An integer, and of the frequency: a value of another length is of another type.
  if (item->index != 0 || set_value_length() != 4) return -1;
  std::int32_t seconds = 0;
  std::memcpy(&seconds, value, sizeof seconds);
  if (seconds < POLL_FREQ_MIN || seconds > POLL_FREQ_MAX) return -1;
  // For SET_GET the value is only checked; nothing changes yet.
  if (operation == SET_GET) return 0;
  // agent_poll passes this variable to alarm, so a new interval counts from the next time the
  // alarm is set.
  poll_interval = seconds;
  item_set_u32(item, static_cast<std::uint32_t>(seconds));
  log_data(object);
  return 0;
}

void agent_objects_reset() {
  scsi_row_attach(&mib_row, nullptr);
  module_counter = 0;
}
