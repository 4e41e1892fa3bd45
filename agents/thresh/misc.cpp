// The misc group: fixed revision and condition, the poll frequency and the next index,
// rewritten only on change.
#include "agents/thresh/misc.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agents/thresh/thresh.h"

namespace {

// Keeps a five-integer registry object in step with values held elsewhere in the agent. The first
// do_thresh_misc call creates the object; each later one copies in the poll interval and the next
// index, then compares the data block with the copy last logged. The setters change only the
// variables behind the attributes, so a new value shows after the next refresh.
constexpr int attribute_count = 5;
constexpr int data_size = 4 * attribute_count;

struct misc_attribute {
  const char* name;
  int access;
  set_func handler;
  int32_t initial;  // the poll frequency and next index are filled in at creation
};

// An entry's position is its attribute index, so entries 3 and 4 must stay aligned with
// thresh_misc_poll_freq and thresh_misc_next_index. Entry i takes bytes 4*i to 4*i+3 of the
// object's data.
constexpr misc_attribute misc_attributes[attribute_count] = {
    {.name = "tvkMeMibRevMajor", .access = RD, .handler = nullptr, .initial = 1},
    {.name = "tvkMeMibRevMinor", .access = RD, .handler = nullptr, .initial = 4},
    {.name = "tvkMeMibCondition", .access = RD, .handler = nullptr, .initial = 2},
    {.name = "tvkMeOsCommonPollFreq", .access = RD_WR, .handler = set_thresh_misc, .initial = 0},
    {.name = "tvkMeAlarmNextIndex", .access = RD, .handler = nullptr, .initial = 0},
};

OBJECT_T* misc = nullptr;
int next_index = 1;
// While this is false the next refresh logs the object whatever written_copy holds, so an old or
// zeroed copy cannot hold back the first write.
bool written = false;
std::array<char, data_size> written_copy{};

ITEM_T* misc_item(int index) { return object_items(misc) + index; }

int create_misc() {
  std::string path = std::string(threshold_directory()) + "/misc";
  misc = create_object(&object_list, next_object_id(), path.c_str(), 0, data_size, attribute_count);
  if (misc == nullptr) return -1;
  char* data = object_data(misc);
  for (int i = 0; i < attribute_count; ++i) {
    const misc_attribute& a = misc_attributes[i];
    define_item(i, misc_item(i), a.name, 4, SIGNED, a.access, ENABLED, data + 4 * i, a.handler);
    item_set_i32(misc_item(i), a.initial);
  }
  item_set_i32(misc_item(thresh_misc_poll_freq), poll_interval);
  item_set_i32(misc_item(thresh_misc_next_index), next_index);
  written = false;
  return 0;
}

}  // namespace

int do_thresh_misc() {
  if (misc == nullptr) return create_misc();
  item_set_i32(misc_item(thresh_misc_poll_freq), poll_interval);
  item_set_i32(misc_item(thresh_misc_next_index), next_index);
  const char* data = object_data(misc);
  if (!written || std::memcmp(data, written_copy.data(), data_size) != 0) {
    log_data(misc);
    std::memcpy(written_copy.data(), data, data_size);
    written = true;
  }
  return 0;
}

int alarm_next_index() { return next_index; }

void set_alarm_next_index(int index) { next_index = index; }

// The checks run for both operations and only SET_SET changes the interval: a SET_GET with 30
// returns 0 and leaves the polling as it was.
int set_thresh_misc(int operation, OBJECT_T*, ITEM_T* item, void* value) {
  if (item->index != thresh_misc_poll_freq) return -1;
  int32_t seconds;
  std::memcpy(&seconds, value, sizeof seconds);
  // Signed: a negative interval would stop the polls while the SET succeeded.
  if (seconds < 1) return -1;
  if (operation == SET_SET) set_poll_interval(seconds);
  return 0;
}

void thresh_misc_reset() {
  misc = nullptr;
  next_index = 1;
  written = false;
}
