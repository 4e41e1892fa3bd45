// The misc group: fixed values at creation; the poll frequency, the status array of the
// system's MIBs and the SMBIOS GUID on every pass; SETs of the poll frequency, the generic
// data (which raises the user trap) and the GUID.
#include "agents/host/misc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"
#include "agentlib/community.h"
#include "agentlib/hw/smbios.h"
#include "agents/host/host.h"
#include "platform/fs.h"

namespace {

// The data area in attribute order, without gaps: byte arrays only, so nothing pads it.
// Numbers are read and written through their descriptors.
struct misc_data {
  char mib_rev_major[4];
  char mib_rev_minor[4];
  char mib_condition[4];
  char poll_freq[4];
  char next_index[4];
  char agents_version[11];
  char generic_data[255];
  unsigned char client_last_modified[7];
  unsigned char status_array[misc_status_size];
  char trap_flags[4];
  unsigned char start_time[7];
  unsigned char guid[misc_guid_size];
  char code_server[4];
  char web_port[4];
};
static_assert(sizeof(misc_data) == 585);

constexpr host_attribute misc_attributes[] = {
    {.name = "tvkHoMibRevMajor", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(misc_data, mib_rev_major)},
    {.name = "tvkHoMibRevMinor", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(misc_data, mib_rev_minor)},
    {.name = "tvkHoMibCondition", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(misc_data, mib_condition)},
    {.name = "tvkHoOsCommonPollFreq", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(misc_data, poll_freq), .handler = set_misc},
    {.name = "tvkHoSwVerNextIndex", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(misc_data, next_index)},
    {.name = "tvkHoSwVerAgentsVer", .size = 11, .type = STRING, .access = RD,
     .offset = offsetof(misc_data, agents_version)},
    {.name = "tvkHoGenericData", .size = 255, .type = STRING, .access = RD_WR,
     .offset = offsetof(misc_data, generic_data), .handler = set_misc},
    {.name = "tvkHoClientLastModified", .size = 7, .type = RAW, .access = RD,
     .offset = offsetof(misc_data, client_last_modified)},
    {.name = "tvkHoMibStatusArray", .size = misc_status_size, .type = RAW, .access = RD,
     .offset = offsetof(misc_data, status_array)},
    {.name = "tvkHoTrapFlags", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(misc_data, trap_flags)},
    {.name = "tvkHoConfigChangedDate", .size = 7, .type = RAW, .access = RD,
     .offset = offsetof(misc_data, start_time)},
    {.name = "tvkHoGUID", .size = misc_guid_size, .type = RAW, .access = RD_WR,
     .offset = offsetof(misc_data, guid), .handler = set_misc},
    {.name = "tvkHoCodeServer", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(misc_data, code_server)},
    {.name = "tvkHoWebMgmtPort", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(misc_data, web_port)},
};
static_assert(std::string_view(misc_attributes[misc_item_status_array].name) ==
              "tvkHoMibStatusArray");

constexpr int host_rev_major = 1;
constexpr int host_rev_minor = 21;
constexpr int condition_other = 1;
constexpr int attr_condition = 2;
constexpr int attr_web_mgmt_port = 13;
constexpr int web_mgmt_port = 2301;
constexpr const char* generic_data_at_start = "generic trap data";
constexpr const char* user_trap_format = "sendTvkUserTrap: %s";

// The MIB numbers read through the SNMP daemon, in the order they are asked; within each,
// the revision group's items condition, major, minor.
constexpr int queried_mibs[] = {1, 2, 3, 5, 6, 8, 9, 12, 16, 18};
constexpr int rev_condition = 3;
constexpr int rev_major = 1;
constexpr int rev_minor = 2;
constexpr int threshold_mib = 10;
constexpr int host_mib = 11;

bool created = false;
int (*mib_query)(const char*, int*) = snmp_get_int;

OBJECT_T* misc_object() { return find_object(&object_list, 0, "host/misc"); }

unsigned char* status_array(OBJECT_T* object) {
  return reinterpret_cast<unsigned char*>(item_value(host_item(object, misc_item_status_array)));
}

unsigned char low_byte(int value) { return static_cast<unsigned char>(value & 0xFF); }

// One MIB's entry: present, condition, major, minor. A MIB whose condition does not answer
// is not there (any more): its entry is cleared. Returns its condition, or 0.
int fill_queried_entry(unsigned char* entry, int mib) {
  int values[3];
  bool answered[3];
  const int items[3] = {rev_condition, rev_major, rev_minor};
  for (int i = 0; i < 3; ++i) {
    char oid[64];
    std::snprintf(oid, sizeof oid, "enterprises.3997711.%d.1.%d.0", mib, items[i]);
    answered[i] = mib_query(oid, &values[i]) == 0;
  }
  if (!answered[0]) {
    std::memset(entry, 0, 4);
    return 0;
  }
  entry[0] = 1;
  entry[1] = low_byte(values[0]);
  if (answered[1]) entry[2] = low_byte(values[1]);
  if (answered[2]) entry[3] = low_byte(values[2]);
  return values[0];
}

// The threshold agent's entry from its registry object; cleared while the object is
// absent (the agent is not running). Returns its condition, or 0.
int fill_threshold_entry(unsigned char* entry) {
  std::string path = std::string(tvk::build.registry_root) + "/threshold/misc";
  const OBJECT_T* record = read_object(path.c_str());
  bool usable = record != nullptr && record->item_count >= 3;
  for (int i = 0; usable && i < 3; ++i) usable = object_items(record)[i].size >= 4;
  if (!usable) {
    std::memset(entry, 0, 4);
    return 0;
  }
  const ITEM_T* items = object_items(record);
  int condition = item_get_i32(&items[2]);
  entry[0] = 1;
  entry[1] = low_byte(condition);
  entry[2] = low_byte(item_get_i32(&items[0]));
  entry[3] = low_byte(item_get_i32(&items[1]));
  return condition;
}

void fill_status_array(OBJECT_T* object) {
  unsigned char* array = status_array(object);
  array[0] = 1;
  array[2] = 8;
  int overall = 0;
  for (int mib : queried_mibs) overall = std::max(overall, fill_queried_entry(array + 4 * mib, mib));
  item_set_i32(host_item(object, attr_condition), condition_other);
  unsigned char* own = array + 4 * host_mib;
  own[0] = 1;
  own[1] = condition_other;
  own[2] = host_rev_major;
  own[3] = host_rev_minor;
  overall = std::max(overall, condition_other);
  overall = std::max(overall, fill_threshold_entry(array + 4 * threshold_mib));
  array[1] = low_byte(overall);
  host_item(object, misc_item_status_array)->len = misc_status_served;
}

// The SMBIOS system structure's UUID and the byte after it, when the firmware has one.
void guid_from_smbios(unsigned char* guid) {
  if (find_smbios() != 1) return;
  const std::uint8_t* system = nullptr;
  if (find_smbios_struct(1, 0, &system) == 1 && system[1] > 23)
    std::memcpy(guid, system + 8, misc_guid_size);
  free_smbios();
}

void guid_from_file(unsigned char* guid) {
  std::memset(guid, 0, misc_guid_size);
  int fd = tvk::fs_open(misc_guid_file(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char bytes[misc_guid_size];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = read(fd, bytes + got, sizeof bytes - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got == sizeof bytes) std::memcpy(guid, bytes, sizeof bytes);
}

// A failed write keeps the GUID in the attribute only.
void guid_to_file(const unsigned char* guid) {
  int fd = tvk::fs_open(misc_guid_file(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t written = write(fd, guid, misc_guid_size);
  close(fd);
}

// Local time as year (big-endian), month, day, hour, minute, second.
void store_start_time(unsigned char* at) {
  std::time_t now = std::time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  int year = local.tm_year + 1900;
  at[0] = static_cast<unsigned char>(year >> 8);
  at[1] = static_cast<unsigned char>(year);
  at[2] = static_cast<unsigned char>(local.tm_mon + 1);
  at[3] = static_cast<unsigned char>(local.tm_mday);
  at[4] = static_cast<unsigned char>(local.tm_hour);
  at[5] = static_cast<unsigned char>(local.tm_min);
  at[6] = static_cast<unsigned char>(local.tm_sec);
}

int create_misc() {
  OBJECT_T* object = host_create_object("misc", 0, sizeof(misc_data), misc_attributes);
  if (object == nullptr) return -1;
  auto* data = reinterpret_cast<misc_data*>(object_data(object));
  item_set_i32(host_item(object, 0), host_rev_major);
  item_set_i32(host_item(object, 1), host_rev_minor);
  item_set_i32(host_item(object, attr_condition), condition_other);
  item_set_i32(host_item(object, misc_item_poll_freq), poll_interval);
  item_set_i32(host_item(object, misc_item_next_index), 0);
  item_set_text(host_item(object, misc_item_generic_data), generic_data_at_start);
  data->client_last_modified[0] = 0xFF;
  data->client_last_modified[1] = 0xFF;
  item_set_i32(host_item(object, attr_web_mgmt_port), web_mgmt_port);
  store_start_time(data->start_time);
  guid_from_file(data->guid);
  created = true;
  return 0;
}

int32_t integer_value(const void* value) {
  int32_t n;
  std::memcpy(&n, value, sizeof n);
  return n;
}

}  // namespace

const char* misc_guid_file() {
  static const std::string path = std::string(tvk::build.registry_root) + "/tvkhoguid.dat";
  return path.c_str();
}

int do_misc() {
  if (!created && create_misc() != 0) return -1;
  OBJECT_T* object = misc_object();
  if (object == nullptr) return -1;
  item_set_i32(host_item(object, misc_item_poll_freq), poll_interval);
  fill_status_array(object);
  guid_from_smbios(reinterpret_cast<unsigned char*>(item_value(host_item(object, misc_item_guid))));
  log_data(object);
  return 0;
}

int set_swver_next_index(int n) {
  OBJECT_T* object = misc_object();
  if (object == nullptr) return -1;
  item_set_i32(host_item(object, misc_item_next_index), n);
  log_data(object);
  return 0;
}

int swver_next_index() {
  OBJECT_T* object = misc_object();
  return object != nullptr ? item_get_i32(host_item(object, misc_item_next_index)) : -1;
}

void misc_set_agents_version(const char* version) {
  OBJECT_T* object = misc_object();
  if (object == nullptr) return;
  item_set_text(host_item(object, misc_item_agents_version), std::string_view(version).substr(0, 4));
}

int set_misc(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  bool apply = operation == SET_SET;
  switch (item->index) {
    case misc_item_poll_freq: {
      // Signed: a negative interval would stop the polls while the SET succeeded.
      int32_t seconds = integer_value(value);
      if (seconds < 2) return -1;
      if (apply) {
        item_set_i32(item, seconds);
        set_poll_interval(seconds);
        alarm(static_cast<unsigned>(poll_interval));
      }
      return 0;
    }
    case misc_item_generic_data: {
      const char* text = static_cast<const char*>(value);
      if (strnlen(text, 255) > 254) return -1;
      if (apply) {
        item_set_text(item, text);
        // Written before the trap, so that the daemon reads the new text with it.
        log_data(object);
        char trap_text[300];
        std::snprintf(trap_text, sizeof trap_text, user_trap_format, text);
        const int indices[] = {misc_item_generic_data};
        send_trap(object, indices, 1, trap_text, user_trap);
      }
      return 0;
    }
    case misc_item_guid: {
      // The UUID alone or with the byte after it; anything else is no GUID.
      int length = set_value_length();
      if (length != misc_guid_size && length != misc_guid_size - 1) return -1;
      if (apply) {
        std::memcpy(item_value(item), value, misc_guid_size);
        guid_to_file(static_cast<const unsigned char*>(value));
      }
      return 0;
    }
    default:
      return -1;
  }
}

void misc_reset() { created = false; }

void misc_set_mib_query(int (*query)(const char*, int*)) {
  mib_query = query != nullptr ? query : snmp_get_int;
}
