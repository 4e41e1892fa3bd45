// The board agent's miscellaneous group.
#include "agents/rmb/misc.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/registry.h"
#include "agents/rmb/rmb.h"

namespace {

// Creates a record of four integers on the first poll, and on later polls finds it by name and
// refreshes only its poll interval. A station's SET passes through misc_poll_freq_set, which gives
// the number to set_poll_interval as well as to the item, because do_misc copies poll_interval
// over that item at each poll.
struct misc_data {
  int32_t rev_major;
  int32_t rev_minor;
  int32_t condition;
  int32_t poll_freq;
};
static_assert(sizeof(misc_data) == 16);

// Item numbers and positions in misc_attributes at once: rmb_create_object defines item i from
// entry i, so both must be reordered together.
enum : int { MISC_REV_MAJOR, MISC_REV_MINOR, MISC_CONDITION, MISC_POLL_FREQ };

constexpr rmb_attribute misc_attributes[] = {
    {.name = "tvkRmbMibRevMajor", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(misc_data, rev_major)},
    {.name = "tvkRmbMibRevMinor", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(misc_data, rev_minor)},
    {.name = "tvkRmbMibCondition", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(misc_data, condition)},
    {.name = "tvkRmbOsCommonPollFreq", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(misc_data, poll_freq), .handler = misc_poll_freq_set},
};

constexpr const char* misc_name = "vqmb/misc";
constexpr int max_poll_freq = 60;

bool first_call = true;

}  // namespace

void misc_reset() { first_call = true; }

int do_misc() {
  rmb_trace("tvgrmbd : Updating Miscellaneous group variables  \n");
  OBJECT_T* misc = nullptr;
  if (first_call) {
    first_call = false;
    misc = rmb_create_object("misc", 0, sizeof(misc_data), misc_attributes);
    if (misc != nullptr) {
      ITEM_T* items = object_items(misc);
      item_set_i32(&items[MISC_REV_MAJOR], 1);
      item_set_i32(&items[MISC_REV_MINOR], 7);
      item_set_i32(&items[MISC_CONDITION], 2);
      item_set_i32(&items[MISC_POLL_FREQ], poll_interval);
      log_data(misc);
    }
  } else {
    misc = find_object(&object_list, 0, misc_name);
  }
  if (misc == nullptr) return 0;
  item_set_i32(&object_items(misc)[MISC_POLL_FREQ], poll_interval);
  log_data(misc);
  return 1;
}

int set_misc_condition(int value) {
  if (value < 1 || value > 4) return 0;
  OBJECT_T* misc = find_object(&object_list, 0, misc_name);
  if (misc == nullptr) return -1;
  // The new condition outlasts later polls, since do_misc sets this item only when it creates the
  // object.
  item_set_i32(&object_items(misc)[MISC_CONDITION], value);
  int written = log_data(misc);
  // Success from log_data is 0, which here already means a value out of range, so it becomes 1.
  return written != 0 ? written : 1;
}

int misc_poll_freq_set(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  rmb_trace("tvgrmbd : tvkRmbOsCommonPollFreq set routine is called \n");
  uint32_t seconds = 0;
  std::memcpy(&seconds, value, sizeof seconds);
  // The value is read as unsigned, so a SET of -1 arrives as 4294967295 and fails the upper limit.
  if (item->index != MISC_POLL_FREQ || seconds < 1 || seconds > max_poll_freq) return -1;
  // Any operation but the apply ends after the checks, with nothing changed.
  if (operation != SET_SET) return 0;
  item_set_i32(item, static_cast<int32_t>(seconds));
  set_poll_interval(static_cast<int>(seconds));
  log_data(object);
  // A pending alarm is replaced, so the new interval counts from now instead of after the old one
  // runs out.
  alarm(seconds);
  return 0;
}
