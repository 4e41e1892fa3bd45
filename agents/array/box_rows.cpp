// The storage-box rows and their traps.
#include "agents/array/box_rows.h"
#include "agents/array/row_values.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agentlib/storage/box_row.h"
#include "agents/array/array.h"
#include "agents/array/controller.h"
#include "agents/array/pairs.h"
#include "agents/array/templates.h"
#include "agents/array/trap_files.h"

// Fills one storage-box row from its bus parameter record and raises traps for statuses that
// changed. refreshed_row decides by the pass whether there is a row to fill; the SCSI or SAS
// function then sets the fields of its kind, and finish works out the statuses, writes the row and
// sends the traps gathered in box_update. The selected slot's box_previous carries the last
// statuses from one refresh to the next, which is how a change is noticed. A controller must be
// selected first, since current supplies the records, the device name and the slot.
char box_code[8] = {};

namespace {

constexpr int trap_fan = 8029;
constexpr int trap_temperature = 8030;
constexpr int trap_panel_in_place = 8012;
constexpr int trap_panel_removed = 8013;
constexpr int trap_power_supply = 8031;

// Box record (bus parameters) fields.
constexpr int br_vendor = 8;         // 8 characters
constexpr int br_model = 16;         // 16 characters
// Bytes 25 to 31 are the last seven of the 16-character model field at 16, so the code is also
// part of the model text.
constexpr int br_code = 25;          // 7 characters
constexpr int br_fw_rev = 32;        // 4 characters
constexpr int br_attached = 36;      // 1: a box is attached (SAS: 0 no box)
constexpr int br_box_on_connector = 105;
constexpr int br_alarms = 107;       // bit 0 fan failed, 2 side panel removed, 3 power degraded
constexpr int br_temperature = 108;  // bit 0 degraded, bit 1 failed
constexpr int br_sensors = 109;      // bit 0 fan, 1 temperature, 2 side panel, 3 power supply
constexpr int br_fan_degraded = 131; // bit 0
constexpr int br_speed = 132;        // s8
constexpr int br_board_revision = 133;  // s8
constexpr int br_host_connector = 214;  // 2 characters
constexpr int br_bays = 266;         // SAS: non-zero when the box exists
constexpr int br_serial = 268;       // 40 characters
// A box on a SCSI port shows the first 25 of the 40 serial characters, a SAS box up to all 40.
constexpr int scsi_port_serial = 25;
constexpr int sas_serial = 40;

constexpr int connection_scsi = 2;
constexpr int connection_sas = 3;
constexpr int placement_other = 1;
constexpr int placement_internal = 2;
constexpr int placement_external = 3;

// The trap indices: backplane speed, controller index, bus index, serial number, firmware,
// controller location, then the status. The row has no attribute to add after them.
constexpr int status_trap_items[] = {BOX_BACKPLANE_SPEED, BOX_CNTLR_INDEX, BOX_BUS_INDEX,
                                     BOX_SERIAL_NUMBER,   BOX_FW_REV,      BOX_CNTLR_HW_LOCATION};
// Six fixed items and the status that changed make 7; finish sizes its index array by this.
constexpr int status_trap_count = static_cast<int>(std::size(status_trap_items)) + 1;


// Copies at most limit bytes of the record's field (up to a NUL) into the zeroed attribute.
void put_field(OBJECT_T* row, int position, const uint8_t* field, int limit) {
  // Record fields have a fixed width and may lack a NUL, so the copy stops at the field's width,
  // the attribute's size or a NUL, whichever comes first. Clearing beforehand removes the tail of
  // a longer old value: "XY" over "ABCD" would otherwise read "XYCD".
  ITEM_T* item = row_item(row, position);
  char* value = item_value(item);
  std::memset(value, 0, static_cast<std::size_t>(item->size));
  for (int k = 0; k < limit && k < item->size && field[k] != 0; ++k)
    value[k] = static_cast<char>(field[k]);
}

void put_text(OBJECT_T* row, int position, const char* text) {
  item_set_text(row_item(row, position), text);
}

// A trap to send once the row is written: its varbinds are read from the row's file.
struct box_trap {
  int number = 0;
  int status_item = 0;  // 0: the side-panel trap, which names only its status
  char text[TRAP_TEXT_SIZE] = {};
};

struct box_update {
  OBJECT_T* row;
  int number;  // bus or box number, from 1
  const uint8_t* record;
  int pass;
  // statuses adds at most one trap each for fan, temperature, side panel and power supply, so four
  // places are enough. add does not check the bound; a fifth kind of trap needs a larger array.
  box_trap traps[4] = {};
  int trap_count = 0;

  box_trap& add(int trap_number, int status_item) {
    box_trap& t = traps[trap_count++];
    t.number = trap_number;
    t.status_item = status_item;
    return t;
  }
};

int status_of(uint8_t sensors, int sensor, int absent, bool failed, int failed_status,
              bool degraded, int degraded_status) {
  // The order sets the priority: a missing sensor hides the alarm bits, and failed wins over
  // degraded. 2 is the normal status in all four uses.
  if ((sensors & sensor) == 0) return absent;
  if (failed) return failed_status;
  if (degraded) return degraded_status;
  return 2;
}

// Steps 8 to 12 of a refresh: statuses, traps to raise, condition.
void statuses(box_update& u) {
  const uint8_t* r = u.record;
  uint8_t (&previous)[BOX_PREVIOUS_KINDS][ARRAY_MAX_BUSES] = current_slot().box_previous;
  // Box numbers start at 1, the per-slot arrays at 0; refreshed_row has already checked the range.
  int b = u.number - 1;
  uint8_t sensors = r[br_sensors], alarms = r[br_alarms], temperature = r[br_temperature];

  // With sensor bit 0 set, alarm bit 0 gives 3, otherwise the degraded bit gives 5 and neither
  // gives 2. Without the sensor the status is 4. These are the filled places of fan_words, so a
  // new status needs a word there.
  int fan = status_of(sensors, 1, 4, (alarms & 1) != 0, 3, (r[br_fan_degraded] & 1) != 0, 5);
  static constexpr const char* fan_words[] = {"", "", "OK.", "Failed.", "noFan.", "degraded."};
  row_put(u.row, BOX_FAN_STATUS, static_cast<uint32_t>(fan));
  // Pass 3 takes the present status as the starting point, so the comparison below finds no change
  // and that pass sends no fan trap.
  if (u.pass == 3) previous[BOX_PREV_FAN][b] = static_cast<uint8_t>(fan);
  // A missing fan takes part in the comparison: going from 2 to 4 raises a trap, and so does
  // coming back.
  if (fan != previous[BOX_PREV_FAN][b]) {
    std::snprintf(u.add(trap_fan, BOX_FAN_STATUS).text, sizeof box_trap::text,
                  "Fan Status Change, device: %s, slot number: %d, bus number: %d.\nStorage "
                  "system fan status changed to %s\n",
                  current.device, current.slot, u.number, fan_words[fan]);
  }
  previous[BOX_PREV_FAN][b] = static_cast<uint8_t>(fan);

  // Bit 0 goes in as the first condition and gives 3 (degraded); bit 1 goes in as the second and
  // gives 4 (failed).
  int temp = status_of(sensors, 2, 5, (temperature & 1) != 0, 3, (temperature & 2) != 0, 4);
  row_put(u.row, BOX_TEMP_STATUS, static_cast<uint32_t>(temp));
  // Without a sensor (5) nothing is compared or stored, so the last real reading is kept. The
  // sequence 3, 5, 3 raises no second trap for the return to 3.
  if (temp != 5 && temp != previous[BOX_PREV_TEMP][b]) {
    const char* format =
        temp == 4 ? "Storage System Temperature Failure, device: %s, slot number: %d, bus "
                    "number: %d.\nStorage system will be shut down.\n"
        : temp == 3 ? "Storage System Temperature Degraded, device: %s, slot number : %d, bus "
                      "number: %d.\nTemperature is outside of normal range.\n"
                    : "Torvek Storage System, device: %s, slot number: %d, bus number: "
                      "%d.\nStorage system temperature OK.\n";
    std::snprintf(u.add(trap_temperature, BOX_TEMP_STATUS).text, sizeof box_trap::text, format,
                  current.device, current.slot_number, u.number);
  }
  if (temp != 5) previous[BOX_PREV_TEMP][b] = static_cast<uint8_t>(temp);

  // The panel has no degraded state, so that condition is passed as false and its status 0 cannot
  // come back.
  int panel = status_of(sensors, 4, 4, (alarms & 4) != 0, 3, false, 0);
  row_put(u.row, BOX_SIDE_PANEL_STATUS, static_cast<uint32_t>(panel));
  if (panel != 4 && panel != previous[BOX_PREV_PANEL][b]) {
    bool removed = panel == 3;
    // Status item 0 marks the short form of trap for finish; removal and return differ in trap
    // number as well as in text.
    std::snprintf(u.add(removed ? trap_panel_removed : trap_panel_in_place, 0).text,
                  sizeof box_trap::text,
                  removed ? "Storage System side panel is removed, device: %s, slot number: %d, "
                            "bus number: %d.\n"
                          : "Storage System side panel is in place, device: %s, slot number : "
                            "%d, bus number: %d.\n",
                  current.device, current.slot_number, u.number);
  }
  if (panel != 4) previous[BOX_PREV_PANEL][b] = static_cast<uint8_t>(panel);

  int power = status_of(sensors, 8, 5, (alarms & 8) != 0, 3, false, 0);
  row_put(u.row, BOX_PWR_SUPPLY_STATUS, static_cast<uint32_t>(power));
  // As with the fan, pass 3 only records the power status and raises no trap for it.
  if (u.pass == 3) previous[BOX_PREV_POWER][b] = static_cast<uint8_t>(power);
  if (power != 5) {
    // Only a change to 3 is reported. A return to 2 is stored silently, which lets the next
    // failure raise its trap again.
    if (power != previous[BOX_PREV_POWER][b] && power == 3)
      std::snprintf(u.add(trap_power_supply, BOX_PWR_SUPPLY_STATUS).text, sizeof box_trap::text,
                    "Storage System power supply condition has been set to degraded,\ndevice: "
                    "%s, slot number: %d, bus number: %d.\n",
                    current.device, current.slot_number, u.number);
    previous[BOX_PREV_POWER][b] = static_cast<uint8_t>(power);
  }

  // The worst status decides. A failed temperature or fan gives 4; a degraded one, a failed power
  // supply or a removed panel gives 3. With all sensors present and only alarm bit 3 set, power is
  // 3 and the condition is 3. Missing sensors do not make it worse.
  int condition = 2;
  if (temp == 4 || fan == 3)
    condition = 4;
  else if (temp == 3 || power == 3 || panel == 3 || fan == 5)
    condition = 3;
  else if (temp == 1 || fan == 1 || panel == 1 || power == 1)
    condition = 1;
  row_put(u.row, BOX_CONDITION, static_cast<uint32_t>(condition));
  current_slot().box_condition[b] = static_cast<uint8_t>(condition);
}

// Steps 5 to 7 that both box kinds share: identification texts and the controller's place.
void identification(OBJECT_T* row, const uint8_t* r) {
  // The byte is signed, so 0xFF is extended to -1 before it is stored as 32 bits.
  row_put(row, BOX_BOARD_REVISION, static_cast<uint32_t>(static_cast<int8_t>(r[br_board_revision])));
  put_field(row, BOX_MODEL, r + br_model, 16);
  put_field(row, BOX_FW_REV, r + br_fw_rev, 4);
  put_field(row, BOX_VENDOR, r + br_vendor, 8);
  auto speed = static_cast<int8_t>(r[br_speed]);
  // Only 2 and 3 pass through as speeds; other values, 0 and negative ones among them, are shown
  // as 1.
  row_put(row, BOX_BACKPLANE_SPEED, speed == 2 || speed == 3 ? static_cast<uint32_t>(speed) : 1);
  put_text(row, BOX_CNTLR_HW_LOCATION, current_slot().location);
}

void keep_box_code(const uint8_t* r) {
  // The record has no NUL after the seven characters, so the eighth byte is set by hand.
  std::memcpy(box_code, r + br_code, 7);
  box_code[7] = '\0';
}

// Steps 8 to 13: statuses, then the row written, then its traps.
int finish(box_update& u) {
  statuses(u);
  // The write has to stand between the two other steps: statuses must have filled the row, and the
  // traps must find the new values in the file.
  write_if_changed(u.row);
  for (int i = 0; i < u.trap_count; ++i) {
    const box_trap& t = u.traps[i];
    if (t.status_item == 0) {
      const int indices[] = {BOX_SIDE_PANEL_STATUS};
      send_trap(u.row, indices, 1, t.text, t.number);
      continue;
    }
    // The fixed items come first and the changed status takes the last place, index 6.
    int indices[status_trap_count];
    std::memcpy(indices, status_trap_items, sizeof status_trap_items);
    indices[status_trap_count - 1] = t.status_item;
    send_trap(u.row, indices, status_trap_count, t.text, t.number);
  }
  return 0;
}

// Pass 2 makes the row; later passes find it and set its indexes. NULL when the pass is done
// with the box (rc 0) or the update failed (rc -1).
OBJECT_T* refreshed_row(int pass, int number, int* rc) {
  *rc = number >= 1 && number <= ARRAY_MAX_BUSES ? 0 : -1;
  // A number out of range ends with -1 on every pass, pass 1 included. It must be stopped here
  // because callers index bus_params and the status arrays with number - 1.
  if (pass == 1 || *rc != 0) return nullptr;
  // The row is looked up under the slot that pair_lower_slot returns, while BOX_CNTLR_INDEX below
  // takes the selected slot itself, so the two can differ.
  int owner = pair_lower_slot(current.slot);
  if (pass == 2) {
    if (make_ss_object(number) == nullptr) {
      write_log(stderr, "\nLogical drive initialization failed, device: %s, slot: %d, inst: %d\n",
                current.device, owner, number);
      *rc = -1;
    }
    // A row just made is not filled in the same pass: rc stays 0 and the caller returns at once.
    return nullptr;
  }
  OBJECT_T* row = find_row("logical drive", BOX_DIRECTORY, BOX_FAMILY, {owner, number});
  if (row == nullptr) {
    *rc = -1;
    return nullptr;
  }
  row_put(row, BOX_BUS_INDEX, static_cast<uint32_t>(number));
  row_put(row, BOX_CNTLR_INDEX, static_cast<uint32_t>(current.slot));
  return row;
}

}  // namespace

int update_scsi_box(int pass, int bus) {
  int rc = 0;
  OBJECT_T* row = refreshed_row(pass, bus, &rc);
  if (row == nullptr) return rc;
  const uint8_t* r = current.bus_params[bus - 1];
  put_field(row, BOX_SERIAL_NUMBER, r + br_serial, scsi_port_serial);
  // The code must be copied before the fields below are read, since they come from box_code and
  // not from the record.
  keep_box_code(r);
  const char* code = box_code;
  // The version digit plus 1.
  row_put(row, BOX_BACKPLANE_VERSION, static_cast<uint32_t>(static_cast<unsigned char>(code[0])) - 0x2F);
  // The bay count is one character, digits first and then letters: '8' gives 8, 'A' gives 10 and
  // 'E' gives 14. Upper-casing makes 'e' count the same as 'E'.
  auto bays = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(code[2])));
  row_put(row, BOX_TOTAL_BAYS, static_cast<uint32_t>(bays < 'A' ? bays - 0x30 : bays - 0x37));
  row_put(row, BOX_PLACEMENT, code[3] == 'I'   ? placement_internal
                          : code[3] == 'E' ? placement_external
                                           : placement_other);
  // The two-letter endings are tested before the blank: "DT" gives 3, "DB" gives 4, a space in the
  // last place 2, and the rest 1.
  uint32_t duplex = code[5] == 'D' && code[6] == 'T'   ? 3
                    : code[5] == 'D' && code[6] == 'B' ? 4
                    : code[6] == ' '                   ? 2
                                                       : 1;
  row_put(row, BOX_DUPLEX_OPTION, duplex);
  identification(row, r);
  row_put(row, BOX_CONNECTION_TYPE, connection_scsi);
  char text[32];
  std::snprintf(text, sizeof text, "Port %u", static_cast<unsigned>(bus));
  put_text(row, BOX_LOCATION_STRING, text);
  box_update u{.row = row, .number = bus, .record = r, .pass = pass, .traps = {}, .trap_count = 0};
  return finish(u);
}

int update_sas_box(int pass, int box) {
  int rc = 0;
  OBJECT_T* row = refreshed_row(pass, box, &rc);
  if (row == nullptr) return rc;
  const uint8_t* r = current.bus_params[box - 1];
  row_put(row, BOX_TOTAL_BAYS, r[br_bays]);
  row_put(row, BOX_CONNECTION_TYPE, connection_sas);
  // The two connector characters have no NUL in the record; the third element supplies it for the
  // text functions below.
  char connector[3] = {static_cast<char>(r[br_host_connector]),
                       static_cast<char>(r[br_host_connector + 1]), 0};
  put_text(row, BOX_HOST_CONNECTOR, connector);
  row_put(row, BOX_BOX_ON_CONNECTOR, r[br_box_on_connector]);
  char text[64];
  // Connector "1I" with box 1 gives "Port 1I, Box 1".
  std::snprintf(text, sizeof text, "Port %s, Box %u", connector, r[br_box_on_connector]);
  put_text(row, BOX_LOCATION_STRING, text);
  // The second connector character tells the placement: 'I' internal, 'E' external.
  int placement = connector[1] == 'E'   ? placement_external
                  : connector[1] == 'I' ? placement_internal
                                        : placement_other;
  row_put(row, BOX_PLACEMENT, static_cast<uint32_t>(placement));
  if (r[br_attached] == 0) {
    // A connector without a box: nothing is watched there.
    for (int position : {BOX_BACKPLANE_SPEED, BOX_FAN_STATUS, BOX_TEMP_STATUS,
                         BOX_SIDE_PANEL_STATUS, BOX_PWR_SUPPLY_STATUS})
      row_put(row, position, 1);
    // An empty internal connector counts as normal (2), others as 1. Returning here skips
    // statuses, so no trap is raised, and box_code keeps the code it had.
    row_put(row, BOX_CONDITION, placement == placement_internal ? 2 : 1);
    write_if_changed(row);
    return 0;
  }
  put_field(row, BOX_SERIAL_NUMBER, r + br_serial, sas_serial);
  keep_box_code(r);
  identification(row, r);
  box_update u{.row = row, .number = box, .record = r, .pass = pass, .traps = {}, .trap_count = 0};
  return finish(u);
}
