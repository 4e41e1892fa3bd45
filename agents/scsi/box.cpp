// Storage boxes and their "stsys/ss" rows.
#include "agents/scsi/box.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/storage/box_row.h"
#include "agents/scsi/command.h"
#include "agents/scsi/scsi.h"
#include "platform/dev/le.h"

namespace {

// Fields of the enclosure status reply; the texts end at the next field at the latest.
constexpr std::size_t status_board = 10, status_flags = 12, status_vendor = 16, status_model = 25,
                      status_firmware = 42, status_fan = 48, status_temperature = 52,
                      status_panel = 56, status_power = 58;
// Bit tested in the 32-bit flags word of the status reply; without it no box state is made.
constexpr std::uint32_t box_present = 2;

// Prefix and codes together need a model text of at least 9 + 7 = 16 characters.
constexpr std::string_view model_prefix = "QUARLENT ";
constexpr int model_codes = 7;

constexpr std::uint16_t serial_buffer = 16384;

// Status values count from 1, so 3 picks the third text; 0 and values past the list give
// "UNKNOWN". The texts are literals, so the returned pointer outlives the list.
const char* text_of(unsigned status, std::initializer_list<const char*> texts) {
  if (status >= 1 && status <= texts.size()) return texts.begin()[status - 1];
  return "UNKNOWN";
}

// Fills reply with the enclosure's status and returns 0 on success. The driver name follows
// current_driver_kind, which must therefore match the controller's driver at the time of the call.
int request_status(controller* c, std::uint8_t* reply) {
  enclosure_request request{.slot = static_cast<std::uint8_t>(c->slot), .length = BOX_STATUS_SIZE,
                            .reply = reply};
  std::strncpy(request.driver, current_driver_kind == DRIVER_ADST70 ? "adst70" : "tvksc",
               sizeof request.driver);
  // Cleared so that a value left by an earlier call cannot be taken for this request's error.
  errno = 0;
  return vled_ioctl(3, &request);
}

// Needs c->box to be set; the result is null while the row has not been created.
OBJECT_T* box_row(controller* c) { return c->box->ss.object; }

// The daemon reads a trap's variables from the row's file: it is written first.
void send_box_trap(controller* c, std::initializer_list<int> indices, const char* format,
                   const char* prior, const char* now, int number) {
  char text[256];
  // Each format must take two integers and then two strings, in this order: slot number, slot,
  // prior text, new text.
  std::snprintf(text, sizeof text, format, c->slot_number, c->slot, prior, now);
  rewrite_on_change(&c->box->ss);
  send_trap(box_row(c), indices.begin(), static_cast<int>(indices.size()), text, number);
  note_trap();
}

}  // namespace

// Reads fixed positions after the prefix. "QUARLENT 3xCExDT" gives backplane version 4, 12 bays,
// external placement and duplex 3. A text that is too short or has another prefix returns the
// defaults with decoded false.
box_model decode_box_model(std::string_view model) {
  box_model m;
  if (model.size() < model_prefix.size() + model_codes || !model.starts_with(model_prefix))
    return m;
  const char* code = model.data() + model_prefix.size();
  m.decoded = true;
  // 0x2F is one below the character '0', so '0' gives 1 and '3' gives 4.
  m.backplane_version = code[0] - 0x2F;
  // Bays are one character, digits first and then letters: '8' is 8, 'A' or 'a' is 10, 'C' is 12.
  // Other characters leave -1. The cast keeps toupper defined for bytes above 127.
  int bays = std::toupper(static_cast<unsigned char>(code[2]));
  if (bays >= '0' && bays <= '9') m.total_bays = bays - '0';
  else if (bays >= 'A' && bays <= 'Z') m.total_bays = bays - 'A' + 10;
  if (code[3] == 'I') {
    m.placement = PLACEMENT_INTERNAL;
    m.placement_attr = 2;
  } else if (code[3] == 'E') {
    m.placement = PLACEMENT_EXTERNAL;
    m.placement_attr = 3;
  }
  // The two-letter kinds are tested first; a blank in the last place means no duplex, and anything
  // else stays 1.
  if (code[5] == 'D' && code[6] == 'T') m.duplex = 3;
  else if (code[5] == 'D' && code[6] == 'B') m.duplex = 4;
  else if (code[6] == ' ') m.duplex = 2;
  return m;
}

// The order of the tests is the ranking: failed, other, degraded, OK. Fan 5 with temperature 4
// gives failed, and fan 1 with power 3 gives other. The side panel has no failed value, and a
// missing sensor does not worsen the result.
int box_condition(int fan, int temperature, int side_panel, int power) {
  // A failed part is never hidden behind a degraded or unknown one.
  if (fan == 3 || temperature == 4 || power == 4) return CONDITION_FAILED;
  if (fan == 1 || temperature == 1 || side_panel == 1 || power == 1) return CONDITION_OTHER;
  if (fan == 5 || temperature == 3 || side_panel == 3 || power == 3) return CONDITION_DEGRADED;
  return CONDITION_OK;
}

const char* box_fan_text(unsigned s) { return text_of(s, {"OTHER", "OK", "FAILED", "NO SENSOR", "DEGRADED"}); }
// The codes differ from the fan's: 3 is DEGRADED here but FAILED for a fan, and NO SENSOR is 5
// here but 4 there.
const char* box_temperature_text(unsigned s) {
  return text_of(s, {"OTHER", "OK", "DEGRADED", "FAILED", "NO SENSOR"});
}
const char* box_panel_text(unsigned s) { return text_of(s, {"OTHER", "IN PLACE", "REMOVED", "NO SENSOR"}); }
const char* box_power_text(unsigned s) {
  return text_of(s, {"OTHER", "OK", "DEGRADED", "FAILED", "NOT FAULT TOLLERANT"});
}

// The request is sent even when the box is already known, so a failure is logged in that case too.
// A known box is left as it is; update_box_status refreshes it.
void take_box_inquiry(controller* c) {
  std::uint8_t reply[BOX_STATUS_SIZE] = {};
  if (request_status(c, reply) != 0) {
    log_request_error();
    return;
  }
  if (c->box != nullptr || (tvk::le_get32(reply + status_flags) & box_present) == 0) return;
  c->box = std::make_unique<box_state>();
  // The status is stored before the row is made because create_box_object takes its texts and
  // revision from it.
  std::memcpy(c->box->status, reply, sizeof reply);
  if (create_box_object(c) != 0) c->box.reset();  // tried again at the next inquiry
}

// Expects c->box with a stored status reply. Besides filling the row it sets the box's placement
// and may change the controller's targets_per_bus, which the CD scan also uses as a limit.
int create_box_object(controller* c) {
  char path[OBJECT_PATH_SIZE];
  std::snprintf(path, sizeof path, "%s.%d.%d", scsi_families[FAMILY_SS].path, c->slot_number,
                c->bus_number);
  scsi_row_attach(&c->box->ss, create_family_object(FAMILY_SS, path));
  OBJECT_T* ss = box_row(c);
  if (ss == nullptr) return -1;
  const std::uint8_t* reply = c->box->status;
  char location[32];
  item_set_u32(attr(ss, BOX_CNTLR_INDEX), static_cast<std::uint32_t>(c->slot_number));
  item_set_u32(attr(ss, BOX_BUS_INDEX), static_cast<std::uint32_t>(c->bus_number));
  item_set_u32(attr(ss, BOX_BOARD_REVISION), reply[status_board]);
  std::string_view model = reply_text(reply, status_model, status_firmware);
  std::string_view firmware = reply_text(reply, status_firmware, status_fan);
  item_set_text(attr(ss, BOX_MODEL), model);
  item_set_text(attr(ss, BOX_FW_REV), firmware);
  item_set_text(attr(ss, BOX_VENDOR), reply_text(reply, status_vendor, status_model));
  std::snprintf(location, sizeof location, "Slot %u", static_cast<unsigned>(c->slot_number));
  item_set_text(attr(ss, BOX_CNTLR_HW_LOCATION), location);
  item_set_u32(attr(ss, BOX_BACKPLANE_SPEED), 1);
  item_set_u32(attr(ss, BOX_CONNECTION_TYPE), 2);
  item_set_text(attr(ss, BOX_HOST_CONNECTOR), "");
  item_set_u32(attr(ss, BOX_BOX_ON_CONNECTOR), 1);
  std::snprintf(location, sizeof location, "Slot %u", static_cast<unsigned>(c->bus_number));
  item_set_text(attr(ss, BOX_LOCATION_STRING), location);

  // The decoded values are stored even when decoding failed, so such a box shows backplane version
  // 1, -1 bays, and 1 for placement and duplex.
  box_model m = decode_box_model(model);
  item_set_u32(attr(ss, BOX_BACKPLANE_VERSION), static_cast<std::uint32_t>(m.backplane_version));
  item_set_i32(attr(ss, BOX_TOTAL_BAYS), m.total_bays);
  item_set_u32(attr(ss, BOX_PLACEMENT), static_cast<std::uint32_t>(m.placement_attr));
  item_set_u32(attr(ss, BOX_DUPLEX_OPTION), static_cast<std::uint32_t>(m.duplex));
  c->box->placement = m.placement;
  // An undecoded model is still a valid box; its target count stays unchanged and no serial number
  // is requested.
  if (!m.decoded) return 0;
  // Model digits '0' to '2' give backplane versions 1 to 3, which are set to 7 targets. Newer ones
  // keep their count up to TARGET_IDS.
  if (m.backplane_version < 4) c->targets_per_bus = 7;
  else if (c->targets_per_bus > TARGET_IDS) c->targets_per_bus = TARGET_IDS;
  bool duplex = m.duplex == 3 || m.duplex == 4;
  // The serial number is read just for external boxes of version 4 and up, leaving out duplex
  // boxes with the firmware that gives none.
  if (m.backplane_version >= 4 && m.placement == PLACEMENT_EXTERNAL &&
      !(duplex && firmware == BOX_FIRMWARE_WITHOUT_SERIAL)) {
    char serial[box_layout::scsi_serial] = {};
    // The target depends on targets_per_bus as adjusted above, so this must come after that step.
    read_box_serial(c, std::min(c->targets_per_bus + 1, TARGET_IDS), serial, sizeof serial);
    item_set_text(attr(ss, BOX_SERIAL_NUMBER), serial);
  }
  return 0;
}

// Text is emptied first, so a failed request leaves "". The size must be at least 1 for the
// terminator.
void read_box_serial(controller* c, int target, char* text, std::size_t size) {
  text[0] = '\0';
  // The buffer starts zeroed, so a short reply still ends in a zero byte for the length search
  // below.
  std::vector<std::uint8_t> reply(serial_buffer);
  command_block block{.data = reply.data(), .length = serial_buffer, .direction = 0,
                      .cdb = {0x08, 0x00, 0x00, 0x93, 0x20, 0x00}};
  passthru_request request{.block = &block, .sense = nullptr, .slot = c->slot, .target = target,
                           .lun = 0};
  if (unixware_passthru(&request) < 0) {
    std::printf("unixware_passthru error\n");
    // Standard output may be buffered, so the message is pushed out at once.
    std::fflush(stdout);
    return;
  }
  // The serial text starts at byte 2 of the reply and is at most 23 characters long; the next line
  // shortens it further to leave room for the terminator.
  std::size_t n = strnlen(reinterpret_cast<const char*>(reply.data() + 2), 23);
  n = std::min(n, size - 1);
  std::memcpy(text, reply.data() + 2, n);
  text[n] = '\0';
}

// Compares the fresh status with the values in the row, which serve as the memory of the previous
// poll. Each changed part is stored before its trap is sent, because send_box_trap writes the row
// to its file.
void update_box_status(controller* c) {
  if (c->box == nullptr || box_row(c) == nullptr) return;
  std::uint8_t reply[BOX_STATUS_SIZE] = {};
  // When the request fails the last stored status is used again, so a missed reply does not look
  // like a change.
  if (request_status(c, reply) == 0) std::memcpy(c->box->status, reply, sizeof reply);
  const std::uint8_t* status = c->box->status;
  unsigned fan = tvk::le_get16(status + status_fan);
  unsigned temperature = tvk::le_get16(status + status_temperature);
  unsigned panel = tvk::le_get16(status + status_panel);
  unsigned power = tvk::le_get16(status + status_power);
  // A zero temperature or fan status is taken as 2, OK. Panel and power keep their zero, which the
  // texts show as UNKNOWN.
  if (temperature == 0) temperature = 2;
  if (fan == 0) fan = 2;
  OBJECT_T* ss = box_row(c);

  ITEM_T* item = attr(ss, BOX_FAN_STATUS);
  // During the first passes the fan value is stored before the comparison, so the comparison finds
  // no difference and no trap is sent. In pass 2 a fan going from 2 to 3 changes the row silently;
  // from pass 5 on it is reported.
  if (pass_counter < 5) item_set_u32(item, fan);
  if (unsigned prior = item_get_u32(item); fan != prior) {
    item_set_u32(item, fan);
    // A first reading of OK is no news, but 0 to 3 is reported.
    if (!(prior == 0 && fan == 2))
      send_box_trap(c, {16, 0, 1, 14, 12, 15, 2, 17},
                    "The Status of a Quarlent Fan has CHANGED\n\tht=cha slot=%d ha=%d\n\tPrior "
                    "status %s\n\tNew status %s\n",
                    box_fan_text(prior), box_fan_text(fan), TRAP_BOX_FAN);
  }

  item = attr(ss, BOX_TEMP_STATUS);
  if (unsigned prior = item_get_u32(item); temperature != prior) {
    item_set_u32(item, temperature);
    // A return to OK is reported only from a known status: 4 to 2 sends a trap, 0 to 2 does not.
    // Degraded and failed are reported from any other value, while 1 and 5 only update the row.
    if ((temperature == 2 && prior != 0) || temperature == 3 || temperature == 4)
      send_box_trap(c, {16, 0, 1, 14, 12, 15, 4, 17},
                    "The Temperature Status of a Quarlent has CHANGED\n\tht=cha slot=%d "
                    "ha=%d\n\tPrior Status %s\n\tNew Status %s\n",
                    box_temperature_text(prior), box_temperature_text(temperature),
                    TRAP_BOX_TEMPERATURE);
  }

  item = attr(ss, BOX_SIDE_PANEL_STATUS);
  if (unsigned prior = item_get_u32(item); panel != prior) {
    item_set_u32(item, panel);
    // The trap number depends on the direction, and 0 means no trap. A removed panel is reported
    // even on the first reading, a panel in place only after a known earlier status.
    int number = panel == 2 && prior != 0 ? TRAP_BOX_PANEL_IN_PLACE
                 : panel == 3             ? TRAP_BOX_PANEL_REMOVED
                                          : 0;
    if (number != 0)
      send_box_trap(c, {BOX_SIDE_PANEL_STATUS},
                    "The Side Door Panel Status of a Quarlent has CHANGED\n\tht=cha slot=%d "
                    "ha=%d\n\tPrior Status %s\n\tNew Status %s\n",
                    box_panel_text(prior), box_panel_text(panel), number);
  }

  item = attr(ss, BOX_PWR_SUPPLY_STATUS);
  if (unsigned prior = item_get_u32(item); power != prior) {
    item_set_u32(item, power);
    if (power == 3)
      send_box_trap(c, {16, 0, 1, 14, 12, 15, 6, 17},
                    "The Power Supply Status of a Quarlent has CHANGED\n\tht=cha slot=%d "
                    "ha=%d\n\tPrior Status %s\n\tNew Status %s\n",
                    box_power_text(prior), box_power_text(power), TRAP_BOX_POWER);
  }

  // Uses the adjusted values, so a fan or temperature reported as 0 counts as OK here too.
  c->box->condition = box_condition(static_cast<int>(fan), static_cast<int>(temperature),
                                    static_cast<int>(panel), static_cast<int>(power));
  item_set_u32(attr(ss, BOX_CONDITION), static_cast<std::uint32_t>(c->box->condition));
}
