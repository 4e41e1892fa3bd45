// The board agent's common-module rows: the agent's own from the server package's version,
// the driver's from its record (QMB_DRVINFO).
#include "agents/rmb/common.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agentlib/os_common.h"
#include "agentlib/registry.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/le.h"

namespace {

// Builds two rows that describe software modules, one for the agent itself and one for the board's
// driver. do_common takes the instances in order, and for each common_row creates the object,
// fills it through fill_agent_row or fill_driver_row, and then logs it. A row that cannot be
// filled is deleted again, and the first failure ends the run. The layout constants, the attribute
// table and the enum describe the same five fields, so they have to change together.
constexpr int text_size = 256;
constexpr int version_size = 7;
constexpr int date_size = 7;

// The data area, in attribute order with no gaps.
constexpr std::size_t at_index = 0;
constexpr std::size_t at_name = 4;
constexpr std::size_t at_version = at_name + text_size;
constexpr std::size_t at_date = at_version + version_size;
constexpr std::size_t at_purpose = at_date + date_size;
constexpr int data_size = static_cast<int>(at_purpose) + text_size;
// 4 + 256 + 7 + 7 + 256 = 530; a changed field size stops the build here until the total is
// revised.
static_assert(data_size == 530);

constexpr rmb_attribute common_attributes[] = {
    {.name = "tvkRmbOsCommonModuleIndex", .size = 4, .type = SIGNED, .access = RD,
     .offset = at_index},
    {.name = "tvkRmbOsCommonModuleName", .size = text_size, .type = STRING, .access = RD,
     .offset = at_name},
    {.name = "tvkRmbOsCommonModuleVersion", .size = version_size, .type = STRING, .access = RD,
     .offset = at_version},
    {.name = "tvkRmbOsCommonModuleDate", .size = date_size, .type = RAW, .access = RD,
     .offset = at_date},
    {.name = "tvkRmbOsCommonModulePurpose", .size = text_size, .type = STRING, .access = RD,
     .offset = at_purpose},
};

// These index the items of a row, so their order has to match common_attributes.
enum : int { COMMON_INDEX, COMMON_NAME, COMMON_VERSION, COMMON_DATE, COMMON_PURPOSE };

// The year takes two octets, high one first: 7 * 256 + 206 = 1998.
constexpr std::uint8_t agent_date[date_size] = {0x07, 0xCE, 1, 23, 0, 0, 0};  // 23 January 1998

// The view ends at the first NUL or after room bytes, so a field that fills its space without a
// terminator is not read past its end.
std::string_view text_at(const std::uint8_t* at, std::size_t room) {
  const char* text = reinterpret_cast<const char*>(at);
  return {text, strnlen(text, room)};
}

// Row 1: the agent, with the server package's version; false when it is not installed.
bool fill_agent_row(ITEM_T* items) {
  // Zeroed first, so a lookup that writes nothing leaves an empty string, which is the test for a
  // missing package.
  char version[version_size] = {};
  common_package_version("tvgsvr", version);
  if (version[0] == '\0') return false;
  item_set_text(&items[COMMON_NAME], "Remote Vistrel Board Agent");
  item_set_text(&items[COMMON_VERSION], version);
  std::memcpy(item_value(&items[COMMON_DATE]), agent_date, date_size);
  item_set_text(&items[COMMON_PURPOSE], "To gather Remote Vistrel Board data for UnixWare 7 ");
  return true;
}

// Row 2: the board's driver, from its record.
bool fill_driver_row(ITEM_T* items) {
  using namespace tvk;
  std::uint8_t record[QMB_DRVINFO_SIZE];
  qmb_packet packet = qmb_make_packet(nullptr, 0, record, sizeof record);
  int result = qmb_send_packet(qmb_fd, QMB_DRVINFO, &packet);
  if (result == QMB_FAILED || result == QMB_ERROR_RESPONSE) {
    write_log(stderr, "tvgrmbd : Can't receive VQMB Driver information\n");
    return false;
  }
  // The name may run up to the place where the version begins, hence the difference of the two
  // offsets.
  item_set_text(&items[COMMON_NAME], text_at(record + QMB_DRV_NAME, QMB_DRV_VERSION - QMB_DRV_NAME));
  // One byte less than the attribute, which leaves room for the NUL.
  item_set_text(&items[COMMON_VERSION], text_at(record + QMB_DRV_VERSION, version_size - 1));
  // The year as stored, with no base added.
  std::uint32_t date = le_get32(record + QMB_DRV_DATE);
  // The year sits above bit 9, the month in bits 5 to 8 and the day in the low five bits. A stored
  // 50287 gives year 98, month 3, day 15.
  std::uint32_t year = date >> 9;
  std::uint8_t octets[date_size] = {static_cast<std::uint8_t>(year >> 8), static_cast<std::uint8_t>(year),
                                    static_cast<std::uint8_t>(date >> 5 & 0xF),
                                    static_cast<std::uint8_t>(date & 0x1F), 0, 0, 0};
  std::memcpy(item_value(&items[COMMON_DATE]), octets, date_size);
  item_set_text(&items[COMMON_PURPOSE], text_at(record + QMB_DRV_PURPOSE, QMB_DRVINFO_SIZE - QMB_DRV_PURPOSE));
  return true;
}

bool common_row(int instance) {
  char file[16];
  std::snprintf(file, sizeof file, "%s.%d", "common", instance);
  OBJECT_T* row = rmb_create_object(file, 1, data_size, common_attributes);
  if (row == nullptr) {
    write_log(stderr, "tvgrmbd : common.c : create_obj() failed\n");
    return false;
  }
  ITEM_T* items = object_items(row);
  item_set_i32(&items[COMMON_INDEX], instance);
  bool filled = instance == 1 ? fill_agent_row(items) : fill_driver_row(items);
  // The object exists before its data is known, so a failed fill has to take it out of the list
  // again.
  if (!filled) {
    delete_object(&object_list, row, 0);
    return false;
  }
  log_data(row);
  return true;
}

}  // namespace

int do_common() {
  rmb_trace("tvgrmbd : Updating common group variables\n");
  // A failure at row 2 leaves row 1 in place.
  for (int instance : {1, 2}) {
    if (!common_row(instance)) {
      write_log(stderr, "tvgrmbd :  common_init() failed\n");
      return 0;
    }
  }
  return 1;
}
