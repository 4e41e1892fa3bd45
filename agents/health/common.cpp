// The health agent's own objects: its poll frequency, its module rows, the overall
// condition and the MIB revision.
#include "agents/health/common.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/os_common.h"
#include "agents/health/classify.h"
#include "agents/health/health.h"
#include "agents/health/report.h"

namespace {

// Describes the agent itself in a few objects, which are created, filled and written with log_data
// once. Attribute tables place each item in its object's data block, and the create functions
// address items by their position in those tables. Afterwards only the poll frequency changes
// here: its set handler updates the item, the running interval and the file together. Creating the
// health object also classifies the platform, whose results the correctable memory error log uses.
constexpr int mib_rev_major = 1;
constexpr int mib_rev_minor = 21;

constexpr health_attribute os_common_attributes[] = {
    {.name = "tvkHeOsCommonPollFreq", .type = SIGNED, .size = 4, .offset = 0, .access = RD_WR,
     .handler = set_poll_frequency},
};

// A module row's data: 532 bytes, the date leaving the purpose unaligned.
constexpr int module_text_size = 256;
constexpr int module_version_size = 6;
constexpr int module_date_size = 7;
constexpr int module_data_size = 532;
// The fields lie end to end: 4 + 256 = 260 for the version, 260 + 6 = 266 for the date, 266 + 7 =
// 273 for the purpose, which ends at 529 of the 532 bytes. A changed size moves every offset after
// it.
enum module_at : int {
  at_index = 0,
  at_name = 4,
  at_version = 260,
  at_date = 266,
  at_purpose = 273,
};
static_assert(at_purpose + module_text_size <= module_data_size);

constexpr health_attribute module_attributes[] = {
    {.name = "tvkHeOsCommonModuleIndex", .type = SIGNED, .size = 4, .offset = at_index},
    {.name = "tvkHeOsCommonModuleName", .type = STRING, .size = module_text_size, .offset = at_name},
    {.name = "tvkHeOsCommonModuleVersion", .type = STRING, .size = module_version_size,
     .offset = at_version},
    {.name = "tvkHeOsCommonModuleDate", .type = RAW, .size = module_date_size, .offset = at_date},
    {.name = "tvkHeOsCommonModulePurpose", .type = STRING, .size = module_text_size,
     .offset = at_purpose},
};
// Positions in module_attributes; reordering that table means changing these too.
enum { module_name = 1, module_date = 3, module_purpose = 4 };

struct module_row {
  const char* package;
  const char* name;
  const char* purpose;
};

// An entry's position is its row's index and file suffix. The first row that fails ends the loop,
// so without a version for the first package the second is not tried.
constexpr std::array module_rows{
    module_row{.package = "tvgsvr",
               .name = "Health Agent for UnixWare 7",
               .purpose = "To collect server Health data."},
    module_row{.package = "ptftvkw",
               .name = "Health Driver for UnixWare 7",
               .purpose = "To provide Agent the server Health data."},
};

// Module row i; false when it cannot be made or its package shows no version (no file).
bool make_module_row(int i) {
  char file[32];
  std::snprintf(file, sizeof file, "OsCommonModule.%d", i);
  OBJECT_T* row = health_create(file, 1, module_data_size, module_attributes);
  if (row == nullptr) return false;
  ITEM_T* items = object_items(row);
  char* data = object_data(row);
  item_set_i32(&items[0], i);
  char version[module_version_size + 1];
  common_package_version(module_rows[static_cast<std::size_t>(i)].package, version);
  // The row object already exists here; returning before log_data is what leaves it unwritten.
  if (version[0] == '\0') return false;
  // Six characters fill the field without a terminator.
  std::memcpy(data + at_version, version, module_version_size);
  item_set_text(&items[module_name], module_rows[static_cast<std::size_t>(i)].name);
  std::memset(data + at_date, 0, module_date_size);
  // The memset bypasses the item setters, so the length is set by hand; the date stays seven zero
  // bytes.
  items[module_date].len = module_date_size;
  item_set_text(&items[module_purpose], module_rows[static_cast<std::size_t>(i)].purpose);
  log_data(row);
  return true;
}

constexpr health_attribute health_attributes[] = {
    {.name = "tvkHeMibCondition", .type = SIGNED, .size = 4, .offset = 0},
};

constexpr health_attribute health_rev_attributes[] = {
    {.name = "tvkHeMibRevMajor", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeMibRevMinor", .type = SIGNED, .size = 4, .offset = 4},
};

}  // namespace

int create_common_objects() {
  OBJECT_T* os_common = health_create("OsCommon", 0, 4, os_common_attributes);
  if (os_common == nullptr) return -1;
  item_set_i32(object_items(os_common), poll_interval);
  log_data(os_common);
  for (int i = 0; i < static_cast<int>(module_rows.size()); ++i)
    if (!make_module_row(i)) break;
  return 0;
}

int create_health_object() {
  OBJECT_T* health = health_create("health", 0, 4, health_attributes);
  if (health == nullptr) return -1;
  // The error log copies corr_threshold into its status object on its first poll, so the
  // classification has to run before that.
  classify_platform();
  item_set_i32(object_items(health), CONDITION_OK);
  log_data(health);
  return 0;
}

int create_health_rev() {
  OBJECT_T* rev = health_create("health_rev", 0, 8, health_rev_attributes);
  if (rev == nullptr) return -1;
  item_set_i32(&object_items(rev)[0], mib_rev_major);
  item_set_i32(&object_items(rev)[1], mib_rev_minor);
  log_data(rev);
  return 0;
}

int set_poll_frequency(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  if (item->index != 0) return -1;
  std::int32_t seconds;
  std::memcpy(&seconds, value, sizeof seconds);
  // The cast turns a negative value into a large one, -1 into 4294967295, so 0 alone is refused.
  if (static_cast<std::uint32_t>(seconds) < 1) return -1;
  // Both phases pass the tests above; the check phase ends here with nothing changed.
  if (operation != SET_SET) return 0;
  item_set_i32(item, seconds);
  set_poll_interval(seconds);
  log_data(object);
  return 0;
}
