// CD libraries and their drives.
#include "agents/scsi/cd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agents/scsi/command.h"
#include "agents/scsi/log_page.h"
#include "agents/scsi/scsi.h"
#include "agents/scsi/target.h"

namespace {

// Finds CD library enclosures among a controller's known targets, keeps a row for each library and
// drive, and watches the libraries' status. The inventory must run before the status update, which
// handles just the libraries whose record it has made. Records belong to the controller's cds
// table, indexed by target and unit, with the library at unit 0 and its drives above it. Commands
// take no unit argument, so the inventory sets current_lun before each inquiry and puts it back to
// 0 afterwards. A changed library condition is written to the row and then sent as a trap.
constexpr int device_cd_rom = 5;
constexpr std::size_t firmware_subtype = 43;
constexpr std::size_t status_reply = 20;
constexpr std::uint8_t status_parameter = 1;

// Every library's status is taken from the last one read in the process.
int last_library_status = 2;

// An empty target slot is simply not a library. The product field is 16 bytes with no terminator,
// so it is searched by length, and the words may stand anywhere in it.
bool is_cd_library(const target_record* t) {
  if (t == nullptr || device_type(t) != DEVICE_PROCESSOR) return false;
  std::string_view product(reinterpret_cast<const char*>(t->inquiry + INQUIRY_PRODUCT), 16);
  return product.find("CD Storage") != std::string_view::npos;
}

// The record enters the controller's table only after its row exists. On failure it is freed and
// the place stays empty, so a later inventory tries again. The table owns the record; the returned
// pointer is only borrowed.
cd_record* make_cd(controller* c, int t, int u, family_id family) {
  auto record = std::make_unique<cd_record>();
  record->target = t;
  record->lun = u;
  char path[OBJECT_PATH_SIZE];
  // Slot 3, bus 1, target 4, unit 0 gives the suffix ".3.1.4.0".
  std::snprintf(path, sizeof path, "%s.%d.%d.%d.%d", scsi_families[family].path, c->slot_number,
                c->bus_number, t, u);
  scsi_row_attach(&record->row, create_family_object(family, path));
  OBJECT_T* o = record->row.object;
  if (o == nullptr) return nullptr;
  // Both families start with the controller, bus, target and unit indices.
  item_set_u32(attr(o, 0), static_cast<std::uint32_t>(c->slot_number));
  item_set_u32(attr(o, 1), static_cast<std::uint32_t>(c->bus_number));
  item_set_u32(attr(o, 2), static_cast<std::uint32_t>(t));
  item_set_u32(attr(o, 3), static_cast<std::uint32_t>(u));
  c->cds[t][u] = std::move(record);
  return c->cds[t][u].get();
}

// Needs a present target, which take_cd_inventory has checked through is_cd_library.
void add_library(controller* c, int t) {
  const std::uint8_t* inquiry = c->targets[t]->inquiry;
  std::uint8_t page[SERIAL_PAGE_SIZE] = {};
  std::string_view serial;
  // A library that does not answer this request still gets its row, with an empty serial number.
  // The text is a view into page, so page must live until the attribute is set.
  if (scsi_command(CMD_SERIAL_PAGE, c->slot, t, page) == 0) serial = serial_page_text(page, sizeof page);
  cd_record* library = make_cd(c, t, 0, FAMILY_CDLIB);
  if (library == nullptr) return;
  OBJECT_T* o = library->row.object;
  std::string_view product = reply_text(inquiry, INQUIRY_PRODUCT, INQUIRY_REVISION);
  std::string_view vendor = reply_text(inquiry, INQUIRY_VENDOR, INQUIRY_PRODUCT);
  // Starting from OK means that a failure found by the first status update already counts as a
  // change and sends a trap.
  item_set_u32(attr(o, CDLIB_CONDITION), CONDITION_OK);
  item_set_u32(attr(o, CDLIB_STATUS), 2);
  item_set_text(attr(o, CDLIB_MODEL), product);
  item_set_text(attr(o, CDLIB_VENDOR), vendor);
  item_set_text(attr(o, CDLIB_FW_REV), reply_text(inquiry, INQUIRY_REVISION, INQUIRY_TEXT_END));
  item_set_text(attr(o, CDLIB_SERIAL_NUMBER), serial);
  item_set_u32(attr(o, CDLIB_FW_SUBTYPE), inquiry[firmware_subtype]);
  // One entry for each drive place of the enclosure, whether a drive answers there or not.
  std::uint8_t* list = reinterpret_cast<std::uint8_t*>(item_value(attr(o, CDLIB_DRIVE_LIST)));
  for (int u = 1; u < CD_LUNS; ++u) {
    // Four bytes for each unit, counted from unit 1: unit 1 starts at byte 0, unit 3 at byte 8.
    std::uint8_t* entry = list + 4 * (u - 1);
    entry[0] = static_cast<std::uint8_t>(c->slot_number);
    entry[1] = static_cast<std::uint8_t>(c->bus_number);
    entry[2] = static_cast<std::uint8_t>(t);
    entry[3] = static_cast<std::uint8_t>(u);
  }
}

// The row is made when the drive is first seen; the texts are set again at each inventory, so a
// replaced drive shows its own.
void refresh_drive(controller* c, int t, int u, const std::uint8_t* inquiry) {
  cd_record* drive = c->cds[t][u].get();
  if (drive == nullptr) drive = make_cd(c, t, u, FAMILY_CD);
  if (drive == nullptr) return;
  OBJECT_T* o = drive->row.object;
  item_set_text(attr(o, CD_MODEL), reply_text(inquiry, INQUIRY_PRODUCT, INQUIRY_REVISION));
  item_set_text(attr(o, CD_FW_REV), reply_text(inquiry, INQUIRY_REVISION, INQUIRY_TEXT_END));
  item_set_text(attr(o, CD_VENDOR), reply_text(inquiry, INQUIRY_VENDOR, INQUIRY_PRODUCT));
}

}  // namespace

int cd_target_limit(const controller* c) { return std::min(c->targets_per_bus, CD_TARGET_IDS); }

// Unit 0 comes first, so a library's row is tried before those of its drives. The result is 1 as
// soon as an enclosure is recognised, even if none of its units answers.
int take_cd_inventory(controller* c) {
  int seen = 0;
  for (int t = 0; t < cd_target_limit(c); ++t) {
    if (!is_cd_library(c->targets[t].get())) continue;
    seen = 1;
    for (int u = 0; u < CD_LUNS; ++u) {
      current_lun = u;
      std::uint8_t inquiry[INQUIRY_SIZE] = {};
      // A unit that does not answer is skipped, and a record it already has stays in place.
      if (scsi_command(CMD_INQUIRY, c->slot, t, inquiry) != 0) continue;
      // The low five bits are the device type; the upper three are a qualifier and must not
      // disturb the comparison.
      int type = inquiry[0] & 0x1F;
      if (u == 0 && type == DEVICE_PROCESSOR && c->cds[t][0] == nullptr) add_library(c, t);
      else if (u != 0 && type == device_cd_rom) refresh_drive(c, t, u, inquiry);
    }
    // Later commands would otherwise go to the last unit scanned.
    current_lun = 0;
  }
  return seen;
}

// Only the low two bits of the parameter's second byte count: 0x05 gives 1, so status 2 and
// condition OK; 0x07 gives 3, so status 3 and failed.
cd_library_state cd_library_state_of(const std::uint8_t* reply, std::size_t size) {
  log_parameter p = find_log_parameter({reply, size}, status_parameter);
  // Two bytes are required because the second one is read below.
  if (p.value == nullptr || p.length < 2) return {0, 0};
  switch (p.value[1] & 3) {
    case 0: return {1, CONDITION_OTHER};
    case 1: return {2, CONDITION_OK};
    case 2: return {2, CONDITION_FAILED};
    default: return {3, CONDITION_FAILED};
  }
}

void update_cd_library_status(controller* c) {
  for (int t = 0; t < cd_target_limit(c); ++t) {
    if (c->targets[t] == nullptr || c->cds[t][0] == nullptr) continue;
    cd_record* library = c->cds[t][0].get();
    OBJECT_T* o = library->row.object;
    // Read before the attributes are overwritten, for the comparison that decides on the trap.
    std::uint32_t prior = item_get_u32(attr(o, CDLIB_CONDITION));
    std::uint8_t reply[status_reply] = {};
    int result = scsi_command(CMD_LOG_CD_LIBRARY, c->slot, t, reply);
    // That driver completes the request without data when the library does not answer.
    if (result == 0 && current_driver_kind == DRIVER_ADST70 && reply[0] == 0) result = -1;
    std::uint32_t condition;
    if (result != 0) {
      last_library_status = 4;
      condition = CONDITION_FAILED;
    } else {
      cd_library_state state = cd_library_state_of(reply, sizeof reply);
      // A page without the status parameter leaves the row and the last status as they were.
      if (state.status == 0) continue;
      last_library_status = state.status;
      condition = static_cast<std::uint32_t>(state.condition);
    }
    item_set_u32(attr(o, CDLIB_STATUS), static_cast<std::uint32_t>(last_library_status));
    item_set_u32(attr(o, CDLIB_CONDITION), condition);
    // The condition alone decides: a status going from 3 to 4 is failed both times, so it updates
    // the attribute but sends no trap.
    if (condition == prior) continue;
    char text[96];
    std::snprintf(text, sizeof text, "CD Library Status Change, Status is now %u\n", condition);
    // The row's file is brought up to date before the trap that refers to its attributes.
    rewrite_on_change(&library->row);
    static constexpr int indices[] = {CDLIB_CNTLR_INDEX, CDLIB_BUS_INDEX, CDLIB_SCSI_ID_INDEX,
                                      CDLIB_STATUS};
    send_trap(o, indices, 4, text, TRAP_CD_LIBRARY_STATUS);
    note_trap();
  }
}

// The same value as at process start, and the status a new library's row begins with.
void cd_reset() { last_library_status = 2; }
