// qra/misc and its set handler, and the qra/common rows.
#include "agents/array/misc.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/command.h"
#include "agentlib/os_common.h"
#include "agents/array/array.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// Keeps the qra/misc object with the revision numbers, the overall condition and the poll
// interval, and builds the qra/common rows from installed package versions. do_misc creates the
// object on its first call and looks it up later, writes the poll interval, then reduces the
// controllers' conditions to the worst one and stores it through set_mib_condition. misc_set
// handles set requests and changes the interval. The enumerators serve as item indexes, so their
// order must match misc_rows.
enum misc_index : int {
  misc_rev_major = 0,
  misc_rev_minor,
  misc_condition,
  misc_poll_freq,         // RD/WR, misc_set
  misc_collection_reset,  // RD/WR, misc_set, always refused
  misc_count
};

struct misc_row {
  const char* name;
  int access;
  set_func handler;
  int32_t initial;  // -1: the poll interval
};

constexpr misc_row misc_rows[misc_count] = {
    {.name = "tvkDaMibRevMajor", .access = RD, .handler = nullptr, .initial = 1},
    {.name = "tvkDaMibRevMinor", .access = RD, .handler = nullptr, .initial = 33},
    {.name = "tvkDaMibCondition", .access = RD, .handler = nullptr, .initial = 2},
    {.name = "tvkDaOsCommonPollFreq", .access = RD_WR, .handler = misc_set, .initial = -1},
    {.name = "tvkDaOsCommonCollectionReset", .access = RD_WR, .handler = misc_set, .initial = 3},
};

constexpr int condition_ok = 2;
constexpr int condition_degraded = 3;
constexpr int condition_failed = 4;

// Set before creation is tried, so a failed creation is not repeated: later do_misc calls look for
// the object and return -1 until reset_misc clears the flag.
bool misc_created = false;

OBJECT_T* find_misc() { return find_object(&object_list, 0, "qra/misc"); }

OBJECT_T* create_misc() {
  char path[OBJECT_PATH_SIZE];
  // A path that does not fit is refused, since a cut one would name a different object.
  if (std::snprintf(path, sizeof path, "%s/%s", array_directory(), "misc") >=
      static_cast<int>(sizeof path))
    return nullptr;
  OBJECT_T* object = create_object(&object_list, next_object_id(), path, 0, 4 * misc_count, misc_count);
  if (object == nullptr) return nullptr;
  ITEM_T* items = object_items(object);
  char* data = object_data(object);
  for (int i = 0; i < misc_count; ++i) {
    const misc_row& row = misc_rows[i];
    // Each item owns four bytes of the object's data, so the poll interval, item 3, starts at byte
    // 12.
    define_item(i, &items[i], row.name, 4, SIGNED, row.access, ENABLED, data + 4 * i, row.handler);
    item_set_i32(&items[i], row.initial >= 0 ? row.initial : poll_interval);
  }
  return object;
}

// The version of an installed package, as the rows hold it: the text after "VERSION:" of
// its listing without the blanks before it, one line at most 79 characters, its last
// character cut. False when the command cannot be started or prints nothing.
bool package_version(const char* package, char* version, std::size_t size) {
  std::string command = tvk::shell_quote(tvk::command_path("pkginfo")) + " -l " +
                        tvk::shell_quote(package) +
                        " 2>/dev/null|/usr/bin/grep VERSION|/usr/bin/cut -d: -f2|/usr/bin/sed "
                        "'s/^[ \\t]*//'";
  char line[80];
  // Cleared before the command runs, so a failure leaves an empty string. make_common_row relies
  // on this for row 0, which it creates even without a version.
  std::memset(version, 0, size);
  if (run_command(command.c_str(), line, sizeof line) != 0 || line[0] == '\0') return false;
  line[std::strcspn(line, "\n")] = '\0';
  std::snprintf(version, size, "%s", line);
  return true;
}

}  // namespace

int set_mib_condition(int condition) {
  if (condition < 1 || condition > condition_failed) return -1;
  OBJECT_T* object = find_misc();
  if (object == nullptr) return -1;
  item_set_i32(&object_items(object)[misc_condition], condition);
  log_data(object);
  return 0;
}

int do_misc() {
  OBJECT_T* object = nullptr;
  if (!misc_created) {
    misc_created = true;
    object = create_misc();
  } else {
    object = find_misc();
  }
  if (object == nullptr) return -1;
  item_set_i32(&object_items(object)[misc_poll_freq], poll_interval);
  log_data(object);

  int condition = condition_ok;
  // A failed controller ends the search, while a degraded one does not, as a later one may be
  // worse: 3, 2, 4 gives 4. Other values, 0 and 1 included, leave the result at OK.
  for (uint8_t c : controller_condition) {
    if (c == condition_failed) {
      condition = condition_failed;
      break;
    }
    if (c == condition_degraded) condition = condition_degraded;
  }
  set_mib_condition(condition);
  return 0;
}

int misc_set(int operation, OBJECT_T*, ITEM_T* item, void* value) {
  if (item->index != misc_poll_freq) return -1;
  int32_t seconds = 0;
  std::memcpy(&seconds, value, sizeof seconds);
  if (seconds < 1) return -1;
  // The checks come first, so any other operation gets the same verdict on the value without
  // changing anything.
  if (operation != SET_SET) return 0;
  item_set_i32(item, seconds);
  set_poll_interval(seconds);
  // alarm replaces the pending one, so a change from 300 to 10 seconds takes effect 10 seconds
  // from now and not after the rest of the old interval.
  alarm(static_cast<unsigned>(seconds));
  return 0;
}

OBJECT_T* make_common_row(int n) {
  const os_common_module& module = n == 0 ? os_common_array_agent : os_common_array_driver;
  char version[80];
  // Row 0 is made in any case; the driver's row only for an installed driver.
  if (!package_version(module.package, version, sizeof version) && n != 0) return nullptr;
  return create_common_row(&object_list, array_directory(), module, n, n, version);
}

void reset_misc() { misc_created = false; }
