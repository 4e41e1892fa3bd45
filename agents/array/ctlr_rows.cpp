// The controller and controller performance rows, the controller condition and the
// controller traps.
#include "agents/array/ctlr_rows.h"
#include "agents/array/row_values.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/array/array.h"
#include "agents/array/blink.h"
#include "agents/array/boards.h"
#include "agents/array/controller.h"
#include "agents/array/cycle.h"
#include "agents/array/drives.h"
#include "agents/array/pairs.h"
#include "agents/array/templates.h"
#include "agents/array/tape_transport.h"
#include "agents/array/trap_files.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"

// Fills the controller row and the performance row of the selected controller from the replies in
// current and the tables of its slot index. update_controller makes or finds the row, works out
// role, redundancy and board values, trades them with a partner through the pair table, rolls up
// the condition, raises the status trap, writes the row and then sends the role trap. That order
// matters, because the traps read what the row already holds. The previous status, role and
// redundancy error stay in the slot's tables between passes. A controller whose row is made is
// also appended to this list.
std::vector<controller_context> controller_contexts;

namespace {

// The board that carries its tape drives on the buses of controller 0's tape nodes: per bus
// with targets in its presence map, the first of them whose node opens serves the SDI
// requests.
void probe_controller_tapes() {
  int buses = std::min<int>(current.id_ctlr[IDC_BUSES], ARRAY_MAX_BUSES);
  for (int b = 0; b < buses; ++b) {
    uint16_t mask = tvk::le_get16(current.id_ctlr + IDC_BIG_PRESENCE + 2 * b);
    // A zero mask ends the bus at once, and 16 is the width of a map word. With mask 0x0005 on the
    // first bus, c0b1t0l0 and then c0b1t2l0 are tried: node names count buses from 1, the map from
    // 0.
    for (int t = 0; t < current.drives_per_bus && t < 16 && mask != 0; ++t) {
      if ((mask & (1u << t)) == 0) continue;
      char path[40];
      std::snprintf(path, sizeof path, "/dev/rmt/c0b%dt%dl0", b + 1, t);
      int fd = tvk::dev_open(path, O_RDONLY | O_CLOEXEC);
      if (fd <= 0) continue;
      open_sdi_passthrough(fd);
      break;
    }
  }
}

constexpr int condition_other = 1;
constexpr int condition_ok = 2;
constexpr int condition_degraded = 3;
constexpr int condition_failed = 4;
constexpr int role_other = 2;
constexpr int role_active = 3;
constexpr int role_standby = 4;
constexpr int subsystem_serial = 33;    // bytes of the subsystem text shown as serial number
constexpr int subsys_info_size = 1024;
constexpr int box_attached = 36;        // bus parameter record: 1 = a box on the bus
constexpr int posted_total_memory = 38; // posted-write status: u16 total memory
constexpr int trap_controller_status = 3033;
constexpr int trap_controller_role = 3016;

// ID_CTLR fields read here.
constexpr int idc_fw_rev = 5;          // 4 characters
constexpr int idc_revision_letter = 40;
constexpr int idc_daughter_code = 113;
constexpr int idc_access_modules = 116;  // and 117
constexpr int port_based = 0x20;         // option bit: ports instead of buses
constexpr int daughter_fitted = 0x01;


const char* status_word(int status) {
  switch (status) {
    case 2:
      return "OK";
    case 3:
      return "having general failure";
    case 4:
      return "having cable problem";
    case 5:
      return "powered off";
    default:
      return "unknown";
  }
}

int priority(uint8_t code) {
  switch (code) {
    case 0:
      return 2;
    case 0x40:
      return 3;
    case 0x76:
    case 0x80:
      return 4;
    default:
      return 1;
  }
}

// Step 3: the role in a pair, or 2 for a controller on its own.
int current_role(int slot) {
  // A redundancy type other than 0 is enough to give the role. Slots 10 and 11 also count as a
  // pair without one, once both have been identified in this pass; do_qra clears those flags at
  // its start.
  int active_or_standby = is_active_or_single(slot) ? role_active : role_standby;
  if (current.redundancy_type != 0) return active_or_standby;
  bool watched = slot == 10 || slot == 11;
  if (watched && slot_view(10).identified && slot_view(11).identified)
    return active_or_standby;
  return role_other;
}

// Steps 6 and 7: redundancy type and error, with their effect on the board's values.
struct board_values {
  int32_t status = 2, partner_status = 2, condition = 2, partner_condition = 2;
};

// held is the value already in the row. Once type 1 has made it 4, a later type 0 or -1 keeps the
// 4 instead of giving 2, while type 2 or an unlisted type replaces it.
int32_t redundancy_type_value(int type, int32_t held) {
  switch (type) {
    case 1:
      return 4;
    case 2:
      return 5;
    case 0:
    case -1:
      return held == 4 ? 4 : 2;
    default:
      return 1;
  }
}

// Code 3 (the partner failed) shows the partner failed while this controller's value is
// still 2; a second refresh with code 3 in a row fails this controller.
int32_t redundancy_error_value(int code, int32_t held, bool code_3_before, board_values* b) {
  // Indexed by the code: 0 gives 2, 4 gives 6, 8 gives 10. The -1 is a filler, because code 3
  // leaves through the branch below.
  static constexpr int32_t direct[] = {2, 3, 4, -1, 6, 7, 8, 9, 10};
  if (code == 3) {
    // From a held 2, the first code 3 returns 2 and marks the partner failed, and the caller notes
    // the code. On the next refresh held is still 2 but code_3_before is true, so this controller
    // gets status 4 and the row 5. A held value other than 2, say 3 from code 1, takes that second
    // outcome at once.
    if (held == 2 && !code_3_before) {
      b->status = 2;
      b->condition = 2;
      b->partner_condition = 4;
      b->partner_status = 3;
      return 2;
    }
    b->status = 4;
    b->condition = 4;
    return 5;
  }
  if (code == 0) b->status = 2;
  if (code >= 0 && code < static_cast<int>(std::size(direct))) return direct[code];
  return 1;
}

// Steps 9 and 10.
int32_t access_module_status(const uint8_t* idc) {
  // Another board, or a zero second byte, gives 2. Otherwise masks 1, 4 and 2 are tested in that
  // order and the first clear one decides: 0x03 gives 4, while 0x07 goes on to the second byte,
  // where 0x40 gives 6 and 0x01 gives 7.
  if (current.board_id != BOARD_ACCESS_MODULES || idc[idc_access_modules + 1] == 0) return 2;
  uint8_t bits = idc[idc_access_modules], more = idc[idc_access_modules + 1];
  if ((bits & 1) == 0) return 3;
  if ((bits & 4) == 0) return 4;
  if ((bits & 2) == 0) return 5;
  return (more & 0x40) == 0 ? 7 : 6;
}

int32_t daughter_board_type(const uint8_t* idc) {
  if (current.board_id == BOARD_DAUGHTER_BOARD)
    return (idc[IDC_OPTIONS] & daughter_fitted) != 0 ? 6 : 3;
  if (current.family != array_family::vxis) return 2;
  switch (idc[idc_daughter_code]) {
    case 0:
      return 3;
    case 1:
      return 4;
    case 2:
      return 5;
    default:
      return 1;
  }
}

// Steps 13 and 14: the standard interrupt from logical drive 0's configuration, and the model.
void model_and_interrupt(OBJECT_T* row) {
  static constexpr int32_t interrupts[] = {2, 3, 4};
  uint16_t code = reply_u16(current.sense_config[0], 4);
  // Codes past the table give 1. This write comes first because the end of the function replaces
  // it with 5, unless the board is unknown or its flags keep the interrupt.
  row_put_int(row, CTLR_STND_INTR, code < std::size(interrupts) ? interrupts[code] : 1);
  const array_board* board = find_board(current.board_id);
  if (board == nullptr) {
    row_put_int(row, CTLR_MODEL, 1);
    return;
  }
  int32_t model = board->model;
  if ((board->model_flags & MODEL_REVISION_C) != 0 && current.id_ctlr[idc_revision_letter] == 0x43)
    model = 11;
  row_put_int(row, CTLR_MODEL, model);
  if ((board->model_flags & MODEL_KEEPS_INTERRUPT) == 0) row_put_int(row, CTLR_STND_INTR, 5);
}

// Step 21: a controller with ports instead of buses.
void port_counts(OBJECT_T* row) {
  // Written before the request, so the bus count is 0 even when the request fails; the port items
  // then keep what they held. The caller has to store the ID_CTLR bus count earlier, or it would
  // overwrite this 0.
  row_put_int(row, CTLR_NUMBER_OF_BUSES, 0);
  uint8_t info[subsys_info_size] = {};
  if (qra_command(current.fd, current.driver_index, SENSE_SUBSYS_INFO, info, sizeof info, 0, 0,
                  DIRECTION_IN, 0, nullptr) < 0) {
    write_log(stderr, "\nCan't get qra sense subsys info, device: %s, slot: %d\n", current.device,
              current.slot_number);
    return;
  }
  row_put_int(row, CTLR_INTERNAL_PORTS, info[492]);
  row_put_int(row, CTLR_EXTERNAL_PORTS, info[493]);
}

// Step 22: the blink time that the last present drive shows.
uint32_t controller_blink_time() {
  // One reply serves every drive index, so it is fetched once. With no drive present the result is
  // 0.
  uint8_t reply[BLINK_REPLY_SIZE];
  sense_blinking_trays(reply, current.driver_index);
  uint32_t time = 0;
  for (int d = 0; d < current.drive_count; ++d)
    if (drive_present(d)) time = drive_blink_time(reply, d);
  return time;
}

// Steps 8 and 24: this member's side of its pair entry, and the partner's side when set.
void exchange_with_partner(int slot, OBJECT_T* row, int own, int partner, bool status) {
  int i = pair_index(slot);
  if (i < 0) return;
  pair_entry& e = pair_table[i];
  bool active = e.active == slot;
  // mine is a reference into the entry, so the assignment below publishes this side for the
  // partner's refresh, while theirs is a copy. A slot that is not the entry's active one is taken
  // as its standby.
  uint8_t& mine = status ? (active ? e.active_status : e.standby_status)
                         : (active ? e.active_condition : e.standby_condition);
  uint8_t theirs = status ? (active ? e.standby_status : e.active_status)
                          : (active ? e.standby_condition : e.active_condition);
  mine = static_cast<uint8_t>(row_get_int(row, own));
  // Zero means nothing is stored for the partner; the value derived from the redundancy error then
  // stays in the row.
  if (theirs != 0) row_put_int(row, partner, theirs);
}

int32_t family_map_offset(array_family family) {
  switch (family) {
    case array_family::vxis:
      return CONTROLLER_MAP_VXIS;
    case array_family::sas:
      return CONTROLLER_MAP_SAS;
    case array_family::qra:
      break;
  }
  return 0;
}

// Step 25: trap 3033 with its trap file. False when the trap object cannot be made.
bool controller_status_trap(OBJECT_T* row, int status) {
  OBJECT_T* trap =
      make_trap_object(controller_status_trap_group, trap_kind::controller, trap_controller_status);
  if (trap == nullptr) return false;
  // The trap is built from the row and the slot's location, so update_controller has to fill the
  // index, model, serial number, firmware and location before it calls this.
  trap_set_text(trap, 0, current_slot().location);
  trap_set_int(trap, 1, row_get_int(row, CTLR_INDEX));
  trap_set_int(trap, 2, status);
  trap_set_int(trap, 3, row_get_int(row, CTLR_MODEL));
  trap_set_text(trap, 4, item_text(row_item(row, CTLR_SERIAL_NUMBER)));
  trap_set_text(trap, 5, item_text(row_item(row, CTLR_FW_REV)));
  trap_set_int(trap, 6, reply_u16(current.posted_write, posted_total_memory));
  char text[TRAP_TEXT_SIZE];
  std::snprintf(text, sizeof text,
                "Controller Status Changes:  slot number: %d.\nStatus is now %s\n",
                current.slot_number, status_word(status));
  raise_trap_object(trap, text, trap_controller_status);
  return true;
}

OBJECT_T* make_or_find_row(int pass, int slot) {
  if (pass != 0) {
    // A new row is compared against status 2, so a controller with another status on its first
    // refresh raises the status trap at once.
    current_slot().previous_board_status = 2;
    OBJECT_T* row = make_ctlr_object(slot);
    if (row == nullptr) {
      write_log(stderr, "\nController initialization failed, device: %s, inst: %d\n",
                current.device, slot);
      return nullptr;
    }
    // The node takes its own copy of the reply, because current is reused for the next controller
    // visited.
    controller_context node{.name = row->name, .id_ctlr = {}, .row = row, .done = false,
                            .fd = current.fd, .driver_index = current.driver_index, .unset = 0,
                            .family = current.family};
    std::memcpy(node.id_ctlr, current.id_ctlr, sizeof node.id_ctlr);
    controller_contexts.push_back(node);
    if (current.board_id == BOARD_TAPE_PROBE) probe_controller_tapes();
    return row;
  }
  return find_row("controller", "qra", "ctlr", {slot});
}

}  // namespace

// Combines the conditions that the boxes, logical drives, accelerator and spares left in the
// slot's tables. The accelerator and spares can degrade the controller but not fail it. For
// example, one degraded logical drive gives degraded with board status 2, but failed with board
// status 4.
int controller_condition_of(int board_status) {
  const slot_tables& s = current_slot();
  int condition = condition_ok;
  auto bad = [](int c) { return c == condition_degraded || c == condition_failed; };
  if (current.extended_firmware) {
    int buses = current.id_ctlr[IDC_BUSES];
    for (int i = 0; i < buses && i < ARRAY_MAX_BUSES; ++i) {
      if (current.bus_params[i][box_attached] != 1 || !bad(s.box_condition[i])) continue;
      condition = s.box_condition[i];
      break;
    }
  }
  if (condition != condition_failed) {
    int count = current.id_ctlr[IDC_LOGICAL_DRIVES], seen = 0;
    for (int l = 0; l < ARRAY_LOGICAL_DRIVES && seen < count; ++l) {
      // The mask can have gaps, so the loop counts the drives it meets: with count 2 and mask 0x5
      // it looks at drives 0 and 2 and ends. A degraded drive does not end it, as a failed one may
      // follow.
      if ((s.logical_mask >> l & 1u) == 0) continue;
      ++seen;
      if (s.log_condition[l] == condition_failed) {
        condition = condition_failed;
        break;
      }
      if (s.log_condition[l] == condition_degraded) condition = condition_degraded;
    }
  }
  uint32_t low = current.board_id & 0xFF;
  if (condition != condition_failed) {
    if ((low == 2 || current.extended_firmware) && bad(s.accel_condition))
      condition = condition_degraded;
    if (condition == condition_ok && (low == 0x10 || current.extended_firmware) &&
        bad(s.spare_condition))
      condition = condition_degraded;
  }
  // Board status 3 to 5 raises a degraded condition to failed. From ok, status 1 gives other, and
  // a bad accelerator degrades the controller here even on a board that the test above left out.
  if (condition == condition_degraded) {
    if (board_status >= 3 && board_status <= 5) condition = condition_failed;
  } else if (condition != condition_failed) {
    if (board_status == 1)
      condition = condition_other;
    else if (bad(s.accel_condition))
      condition = condition_degraded;
  }
  // Comes last because it overrides every result above. The tape flags are not kept per slot, so
  // they count against slot index 0 alone.
  if (current.slot == 0 && tape_drives_present && tape_last_block_zero)
    condition = condition_failed;
  return condition;
}

int update_controller(int pass) {
  int slot = current.slot;
  slot_tables& s = current_slot();
  OBJECT_T* row = make_or_find_row(pass, slot);
  if (row == nullptr) return -1;
  const uint8_t* idc = current.id_ctlr;

  row_put_int(row, CTLR_PARTNER_SLOT, pair_index(slot) >= 0 ? partner_slot(slot) : -1);
  int role = current_role(slot);
  row_put_int(row, CTLR_CURRENT_ROLE, role);
  row_put_int(row, CTLR_DRIVE_OWNERSHIP, pair_lower_slot(slot) == slot ? 2 : 3);

  if (pass != 0 && (current.redundancy_type == 1 || current.redundancy_type == 2))
    check_multipath_package();
  // The old value is read from the row before the new one replaces it, so the row itself is the
  // memory between passes, here and for the redundancy error.
  row_put_int(row, CTLR_REDUNDANCY_TYPE,
      redundancy_type_value(current.redundancy_type, row_get_int(row, CTLR_REDUNDANCY_TYPE)));
  board_values board;
  row_put_int(row, CTLR_REDUNDANCY_ERROR,
      redundancy_error_value(current.redundancy_error, row_get_int(row, CTLR_REDUNDANCY_ERROR),
                             s.redundancy_error_3, &board));
  // Stored after the call that reads it. Set any earlier, a first code 3 would look like the
  // second and fail this controller at once.
  s.redundancy_error_3 = current.redundancy_error == 3;
  row_put_int(row, CTLR_BOARD_STATUS, board.status);
  row_put_int(row, CTLR_PARTNER_BOARD_STATUS, board.partner_status);
  row_put_int(row, CTLR_BOARD_CONDITION, board.condition);
  row_put_int(row, CTLR_PARTNER_BOARD_CONDITION, board.partner_condition);
  // Follows the writes above because it reads the board status back from the row and may replace
  // the partner status just stored.
  exchange_with_partner(slot, row, CTLR_BOARD_STATUS, CTLR_PARTNER_BOARD_STATUS, true);

  row_put_int(row, CTLR_ACCESS_MODULE_STATUS, access_module_status(idc));
  row_put_int(row, CTLR_DAUGHTER_BOARD_TYPE, daughter_board_type(idc));
  row_put_int(row, CTLR_INDEX, slot);
  // The cycle reads the text on the first full pass; while no read has succeeded, the serial
  // number item is left alone. The extra byte of the buffer keeps the copy terminated.
  if (board_has_serial_number(current.board_id) && s.subsystem_read[0]) {
    char serial[subsystem_serial + 1] = {};
    std::memcpy(serial, s.subsystem_text[0], subsystem_serial);
    item_set_text(row_item(row, CTLR_SERIAL_NUMBER), serial);
  }
  model_and_interrupt(row);
  char text[LOCATION_SIZE] = {};
  std::memcpy(text, idc + idc_fw_rev, 4);
  item_set_text(row_item(row, CTLR_FW_REV), text);
  row_put_int(row, CTLR_SLOT, current.slot_number);
  controller_map[slot] = current.driver_index + family_map_offset(current.family);
  std::snprintf(text, sizeof text, "Slot %u", static_cast<unsigned>(current.slot_number));
  item_set_text(row_item(row, CTLR_HW_LOCATION), text);
  // Has to be set before the status trap, which takes the location from the slot's tables.
  std::snprintf(s.location, sizeof s.location, "%s", text);
  row_put_int(row, CTLR_NUMBER_OF_BUSES, idc[IDC_BUSES]);
  row_put_int(row, CTLR_REBUILD_PRIORITY, priority(current.rebuild_priority));
  row_put_int(row, CTLR_EXPAND_PRIORITY, priority(current.expand_priority));
  row_put_int(row, CTLR_CONDITION, condition_ok);
  char letter[2] = {static_cast<char>(idc[idc_revision_letter]), 0};
  bool alphabetic = std::isalpha(static_cast<unsigned char>(letter[0])) != 0;
  item_set_text(row_item(row, CTLR_PRODUCT_REV), current.performance && alphabetic ? letter : "");
  if ((idc[IDC_OPTIONS] & port_based) != 0) port_counts(row);
  item_set_u32(row_item(row, CTLR_BLINK_TIME), controller_blink_time());

  int condition = controller_condition_of(board.status);
  row_put_int(row, CTLR_CONDITION, condition);
  controller_condition[slot] = static_cast<uint8_t>(condition);
  // Shares the board condition with the partner, not the rolled-up condition stored just above.
  exchange_with_partner(slot, row, CTLR_BOARD_CONDITION, CTLR_PARTNER_BOARD_CONDITION, false);

  // If the trap object cannot be made, previous_board_status keeps its old value, so the next
  // refresh sees the change again and retries. The row is not written and the role is not compared
  // in this pass.
  if (board.status != s.previous_board_status && !controller_status_trap(row, board.status))
    return -1;
  s.previous_board_status = static_cast<uint8_t>(board.status);

  // On the pass that makes the row, the previous role is set to the present one, so a controller
  // that is already active raises no trap. Later a change from 4 to 3 does, and one from 3 to 4
  // does not.
  if (pass != 0) s.previous_role = role;
  bool role_trap = role != s.previous_role && role == role_active;
  s.previous_role = role;
  write_if_changed(row);
  // The row is written first: the trap's varbinds are read from its file.
  if (role_trap) {
    char active[48], text_role[96];
    std::snprintf(active, sizeof active, "Controller in slot %d is now active", slot);
    std::snprintf(text_role, sizeof text_role, "Controller Role Changes : %s\n", active);
    const int indices[] = {CTLR_SLOT, CTLR_PARTNER_SLOT};
    send_trap(row, indices, 2, text_role, trap_controller_role);
  }
  return 0;
}

int update_ctlr_perf(int pass) {
  int slot = current.slot;
  OBJECT_T* row = nullptr;
  if (pass != 0) {
    row = make_ctlrpf_object(slot);
    if (row == nullptr) {
      write_log(stderr, "\nController Performance initialization failed, device: %s, inst: %d\n",
                current.device, slot);
      return -1;
    }
  } else {
    row = find_row("controller performance", "qra", "ctlrpf", {slot, 1});
    if (row == nullptr) return -1;
  }
  // The cycle's READ_PERF fills this buffer earlier in the same visit; no command is sent here.
  const uint8_t* perf = current.perf_buffer;
  uint32_t sample = reply_u32(perf, 0);
  row_put_int(row, CTLRPF_CNTLR_INDEX, slot);
  row_put_int(row, CTLRPF_INSTANCE, 1);
  row_put_int(row, CTLRPF_SAMPLE_INTERVAL, poll_interval);
  item_set_u32(row_item(row, CTLRPF_VERSION), reply_u32(perf, 4));
  item_set_u32(row_item(row, CTLRPF_CPU_PERCENT_BUSY), reply_u32(perf, 12));
  // Ten times the commands over the sample length: 300 commands and a sample of 20 give 150. A
  // zero sample gives 0 and avoids the division.
  item_set_u32(row_item(row, CTLRPF_COMMAND_COUNT), sample == 0 ? 0 : reply_u32(perf, 16) * 10u / sample);
  item_set_u32(row_item(row, CTLRPF_AVG_LATENCY), reply_u32(perf, 20));
  write_if_changed(row);
  return 0;
}

void reset_controller_rows() {
  controller_contexts.clear();
  tape_last_block_zero = false;
}
