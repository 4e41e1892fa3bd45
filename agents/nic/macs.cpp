// The miscellaneous group and the local SNMP session of the network interface agent.
#include "agents/nic/macs.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/community.h"
#include "agentlib/registry.h"
#include "agents/nic/nic.h"
#include "platform/snmp/io.h"

namespace {

// Keeps the agent's "nic/misc" record current and holds an SNMP client session. do_nic_misc
// creates the record on the first call and looks it up afterwards, then refreshes the poll
// frequency and the condition and writes the record with log_data. A SET of the poll frequency
// arrives through nic_poll_freq_set, which changes the same item and the runtime's poll interval,
// so the next cycle stores the same number again. The session functions share only the descriptor
// and the community text and do not touch the record.
struct misc_data {
  int32_t rev_major;
  int32_t rev_minor;
  int32_t condition;
  int32_t poll_freq;
};
static_assert(sizeof(misc_data) == 16);

// Positions in both misc_attributes and the record's item array, so the table's rows must stay in
// this order; MISC_ITEMS, being last, is the count.
enum : int { MISC_REV_MAJOR, MISC_REV_MINOR, MISC_CONDITION, MISC_POLL_FREQ, MISC_ITEMS };

struct misc_attribute {
  const char* name;
  int access;
  std::size_t offset;
  set_func handler;
};

constexpr misc_attribute misc_attributes[MISC_ITEMS] = {
    {.name = "tvkNicMibRevMajor", .access = RD, .offset = offsetof(misc_data, rev_major), .handler = nullptr},
    {.name = "tvkNicMibRevMinor", .access = RD, .offset = offsetof(misc_data, rev_minor), .handler = nullptr},
    {.name = "tvkNicMibCondition", .access = RD, .offset = offsetof(misc_data, condition), .handler = nullptr},
    {.name = "tvkNicOsCommonPollFreq", .access = RD_WR, .offset = offsetof(misc_data, poll_freq),
     .handler = nic_poll_freq_set},
};

constexpr const char* misc_name = "nic/misc";
constexpr int32_t rev_major = 1;
constexpr int32_t rev_minor = 12;
constexpr int32_t min_poll_freq = 2;

// Cleared before the creation is tried: later calls only search for the record, until misc_reset
// sets this again.
bool first_call = true;

int session_fd = -1;
char* community = nullptr;

OBJECT_T* create_misc() {
  std::string path = std::string(nic_directory()) + "/misc";
  OBJECT_T* misc = create_object(&object_list, next_object_id(), path.c_str(), 0, sizeof(misc_data), MISC_ITEMS);
  if (misc == nullptr) return nullptr;
  ITEM_T* items = object_items(misc);
  char* data = object_data(misc);
  for (int i = 0; i < MISC_ITEMS; ++i)
    define_item(i, &items[i], misc_attributes[i].name, 4, SIGNED, misc_attributes[i].access, ENABLED,
                data + misc_attributes[i].offset, misc_attributes[i].handler);
  item_set_i32(&items[MISC_REV_MAJOR], rev_major);
  item_set_i32(&items[MISC_REV_MINOR], rev_minor);
  item_set_i32(&items[MISC_CONDITION], 1);
  return misc;
}

// The overall condition of the logical interfaces: the low-order byte of the first value of
// "nic/ifmapall" as its file holds it; -1 when the file does not read.
int overall_condition() {
  std::string path = std::string(nic_directory()) + "/ifmapall";
  OBJECT_T* ifmapall = read_object(path.c_str());
  if (ifmapall == nullptr || ifmapall->item_count < 1) return -1;
  const ITEM_T* first = &object_items(ifmapall)[0];
  if (first->size < 1) return -1;
  return static_cast<unsigned char>(item_value(first)[0]);
}

}  // namespace

void misc_reset() { first_call = true; }

int do_nic_misc() {
  OBJECT_T* misc = nullptr;
  if (first_call) {
    first_call = false;
    misc = create_misc();
  } else {
    misc = find_object(&object_list, 0, misc_name);
  }
  if (misc == nullptr) return -1;
  ITEM_T* items = object_items(misc);
  item_set_i32(&items[MISC_POLL_FREQ], poll_interval);
  int overall = overall_condition();
  // A failed read (-1) leaves the last stored condition in place, which is 1 after the creation.
  // Otherwise the value has a floor of 1: 0 and 1 both give 1, 3 gives 3.
  if (overall >= 0) item_set_i32(&items[MISC_CONDITION], overall > 1 ? overall : 1);
  log_data(misc);
  return 0;
}

int nic_poll_freq_set(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  int32_t seconds = 0;
  std::memcpy(&seconds, value, sizeof seconds);
  // Signed: a negative value would stop the polls.
  if (item->index != MISC_POLL_FREQ || seconds < min_poll_freq) return -1;
  // Operations other than SET_SET end here as a pure check: the value is acceptable, but nothing
  // is stored yet.
  if (operation != SET_SET) return 0;
  (void)object;
  item_set_i32(item, seconds);
  set_poll_interval(seconds);
  // Replaces the pending alarm: after a change from 300 to 10 seconds the next poll comes in 10,
  // not at the end of the old wait.
  alarm(static_cast<unsigned>(seconds));
  return 0;
}

int open_snmp_connection(const char* program, const char* host) {
  session_fd = initialize_io(program, host);
  if (session_fd < 0) return -1;
  // Drops the text of an earlier opening; free accepts the initial nullptr.
  std::free(community);
  community = find_community();
  return session_fd;
}

void close_snmp_connection() {
  std::free(community);
  community = nullptr;
  close_up(session_fd);
  session_fd = -1;
}

const char* nic_community() { return community; }
