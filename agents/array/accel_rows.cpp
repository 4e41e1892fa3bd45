// The accelerator row and its traps.
#include "agents/array/accel_rows.h"
#include "agents/array/row_values.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/array/array.h"
#include "agents/array/boards.h"
#include "agents/array/controller.h"
#include "agents/array/pairs.h"
#include "agents/array/templates.h"
#include "agents/array/trap_files.h"
#include "platform/root.h"

namespace {

// Turns the selected controller's posted-write status into its accelerator row and raises a trap
// when the board status, bad-data flag or battery state differs from the slot's stored value. Pass
// 1 seeds those stored values, pass 2 makes the row, and later passes decode and write it. The
// current selection must already describe the controller, because the slot, device name and status
// bytes all come from it. Traps take items from the row in the middle of a refresh, so the order
// of the steps decides which values they carry.
constexpr int trap_accel_status = 3038;
constexpr int trap_bad_data = 3039;
constexpr int trap_battery = 3040;
constexpr int subsystem_serial = 33;

// Posted-write status fields.
constexpr int pw_read_memory = 4;    // u16
constexpr int pw_memory = 6;         // u16
constexpr int pw_disabled_flag = 8;  // u8: 1 with a status word of 0 means disabled
constexpr int pw_status = 32;        // u32
constexpr int pw_error_code = 36;    // u16
constexpr int pw_total_memory = 38;  // u16
constexpr int pw_batteries = 40;     // u16
constexpr int pw_charged = 42;       // u16, bits 0-3
constexpr int pw_read_errs = 44;     // u16
constexpr int pw_write_errs = 46;    // u16
constexpr int pw_failed_batteries = 208;  // u16, bits 0-3
constexpr int pw_memory_unit = 217;  // u8: 0 KB as given, 10 times 1024
constexpr int pw_big_memory = 222;   // u16, non-zero: total memory in MB with cache percents
constexpr int pw_read_percent = 224;
constexpr int pw_write_percent = 225;

// The one battery state that raises no trap; condition() does not count it as trouble either.
constexpr int battery_not_present = 6;

enum accel_status : int { status_disabled = 2, status_enabled = 3, status_temporary = 4,
                          status_permanent = 5 };


// The number goes into the row and the comparison with the last pass, the word into the trap text.
struct status_value {
  int status;
  const char* word;
};

// The lowest bit is tested first, so enabled wins over both disabled bits: a word of 3 is
// "Enabled." Disabled and unknown share status 2 and differ only in the word.
status_value board_status(uint32_t word, uint8_t disabled_flag) {
  if ((word & 1) != 0) return {status_enabled, "Enabled."};
  if ((word & 2) != 0) return {status_temporary, "Temporarily disabled."};
  if ((word & 4) != 0) return {status_permanent, "Permanently Disabled."};
  if (word == 0 && disabled_flag == 1) return {status_disabled, "Disabled."};
  return {status_disabled, "Unknown Status."};
}

// While neither disabled bit (2 or 4) is set the code is ignored and the result is 2. Otherwise
// the table translates it, and an unlisted code gives 1: code 16 becomes 8, code 6 becomes 1.
uint32_t error_code(uint32_t word, uint16_t code) {
  if ((word & 6) == 0) return 2;
  struct row {
    uint16_t code;
    uint32_t value;
  };
  static constexpr row codes[] = {{0, 3},  {1, 4},  {2, 5},  {3, 6},  {4, 7},  {5, 12},
                                  {10, 18}, {16, 8}, {17, 9}, {18, 10}, {19, 11}};
  for (const row& r : codes)
    if (r.code == code) return r.value;
  return 1;
}

// Compares whole-number percentages of the battery count, failures first. With 4 batteries, 1
// failed and 3 charged give 25 and 75, which pass both limits and end as "Degraded."; 2 failed
// give 50 and "Failed."
status_value battery_status(const uint8_t* pw) {
  int n = reply_u16(pw, pw_batteries);
  // This return also keeps a count of zero away from the divisions below.
  if (n == 0) return {battery_not_present, "NotPresent"};
  int failed = std::popcount(static_cast<unsigned>(reply_u16(pw, pw_failed_batteries) & 0xF));
  int charged = std::popcount(static_cast<unsigned>(reply_u16(pw, pw_charged) & 0xF));
  if (failed * 100 / n > 25) return {4, "Failed."};
  if (charged * 100 / n < 75) return {3, "Recharging."};
  if (failed == 0) return {2, "OK."};
  return {5, "Degraded."};
}

// Raises an accelerator trap with the text: its first five items from the row's values as they
// stand, and for the status trap the new status and the row's error code. False when the
// trap object cannot be made.
bool accel_trap(std::span<const attr_template> group, int number, OBJECT_T* row,
                const char* text, int status = 0) {
  OBJECT_T* trap = make_trap_object(group, trap_kind::accelerator, number);
  if (trap == nullptr) return false;
  const array_board* board = find_board(current.board_id);
  trap_set_text(trap, 0, current_slot().location);
  trap_set_int(trap, 1, board != nullptr ? board->model : 1);
  trap_set_int(trap, 2, static_cast<int32_t>(row_get(row, ACCEL_CNTLR_INDEX)));
  trap_set_text(trap, 3, item_text(row_item(row, ACCEL_SERIAL_NUMBER)));
  trap_set_int(trap, 4, static_cast<int32_t>(row_get(row, ACCEL_TOTAL_MEMORY)));
  // Smaller groups have no places for the status and error code, so their callers can leave status
  // at its default.
  if (group.size() > 5) {
    trap_set_int(trap, 5, status);
    trap_set_int(trap, 6, static_cast<int32_t>(row_get(row, ACCEL_ERR_CODE)));
  }
  raise_trap_object(trap, text, number);
  return true;
}

// Step 7: the memory sizes.
void memory(OBJECT_T* row, const uint8_t* pw) {
  // A non-zero value is the total in MB, so 512 is stored as 524288. The early return leaves
  // ACCEL_MEMORY and ACCEL_READ_MEMORY untouched.
  uint16_t big = reply_u16(pw, pw_big_memory);
  if (big != 0) {
    row_put(row, ACCEL_TOTAL_MEMORY, big * 1024u);
    row_put(row, ACCEL_READ_CACHE_PERCENT, pw[pw_read_percent]);
    row_put(row, ACCEL_WRITE_CACHE_PERCENT, pw[pw_write_percent]);
    return;
  }
  // A unit other than 0 or 10 gives scale 0, which writes all three sizes as 0.
  uint32_t scale = pw[pw_memory_unit] == 0 ? 1 : pw[pw_memory_unit] == 10 ? 1024 : 0;
  row_put(row, ACCEL_MEMORY, reply_u16(pw, pw_memory) * scale);
  row_put(row, ACCEL_READ_MEMORY, reply_u16(pw, pw_read_memory) * scale);
  row_put(row, ACCEL_TOTAL_MEMORY, reply_u16(pw, pw_total_memory) * scale);
}

// The first match wins, so a disabled board gives 1 whatever its battery reports. A failed battery
// or permanent disabling gives 4, lesser trouble 3, and 2 is left for no trouble.
int condition(int status, int battery, int bad_data) {
  if (status == status_disabled) return 1;
  if (battery == 4 || status == status_permanent) return 4;
  if (battery == 3 || battery == 5 || bad_data == 3 || status == status_temporary) return 3;
  return 2;
}

void init_tables() {
  // The controllers' previous board status stays as the controller rows set it: a status
  // other than 2 at creation raises its trap once.
  for_each_slot([](slot_tables& s) {
    // Seeded with the trouble-free values, so a first refresh that finds trouble raises its trap
    // and one that finds none stays silent.
    s.previous_accel_status = status_enabled;
    s.previous_bad_data = 2;
    s.previous_battery = 2;
    s.accel_condition = 0;
  });
}

int refresh(OBJECT_T* row) {
  int slot = current.slot;
  slot_tables& s = current_slot();
  const uint8_t* pw = current.posted_write;
  char text[TRAP_TEXT_SIZE];
  // Both percentages stay at 0xFFFFFFFF unless memory() finds the big-memory field set and
  // overwrites them.
  row_put(row, ACCEL_READ_CACHE_PERCENT, 0xFFFFFFFFu);
  row_put(row, ACCEL_WRITE_CACHE_PERCENT, 0xFFFFFFFFu);
  row_put(row, ACCEL_CNTLR_INDEX, static_cast<uint32_t>(slot));

  uint32_t word = reply_u32(pw, pw_status);
  status_value status = board_status(word, pw[pw_disabled_flag]);
  // Compared before the memory sizes and error code are written, so the trap carries those two as
  // the row held them before this refresh.
  if (status.status != s.previous_accel_status) {
    std::snprintf(text, sizeof text,
                  "Accelerator Board Status Change for device: %s, slot number: %d.\nStatus is "
                  "now %s\n",
                  current.device, current.slot_number, status.word);
    // Returning before the stored status changes keeps the difference, so another refresh would
    // try the trap again.
    if (!accel_trap(accel_status_trap_group, trap_accel_status, row, text, status.status))
      return -1;
    s.previous_accel_status = static_cast<uint8_t>(status.status);
  }
  row_put(row, ACCEL_STATUS, static_cast<uint32_t>(status.status));

  memory(row, pw);
  if ((board_features(current.board_id) & BOARD_SUBSYSTEM_INFO) != 0) {
    // The extra zeroed byte ends the text even when all 33 copied bytes are in use.
    char serial[subsystem_serial + 1] = {};
    std::memcpy(serial, s.subsystem_text[1], subsystem_serial);
    item_set_text(row_item(row, ACCEL_SERIAL_NUMBER), serial);
  }

  int bad_data = (word & 8) != 0 ? 3 : 2;
  row_put(row, ACCEL_BAD_DATA, static_cast<uint32_t>(bad_data));
  if (bad_data != s.previous_bad_data) {
    std::snprintf(text, sizeof text,
                  "Accelerator Board Bad Data, device: %s, slot number : %d.\nAccelerator lost "
                  "battery power. Data Loss possible.\n",
                  current.device, current.slot_number);
    if (!accel_trap(accel_bad_data_trap_group, trap_bad_data, row, text)) return -1;
    s.previous_bad_data = static_cast<uint8_t>(bad_data);
  }

  row_put(row, ACCEL_ERR_CODE, error_code(word, reply_u16(pw, pw_error_code)));
  status_value battery = battery_status(pw);
  row_put(row, ACCEL_BATTERY, static_cast<uint32_t>(battery.status));
  if (battery.status != battery_not_present && battery.status != s.previous_battery) {
    std::snprintf(text, sizeof text,
                  "Accelerator Board Battery Failed, device: %s, slot number: %d.\nBattery "
                  "failed. Status: %s.\n",
                  current.device, current.slot_number, battery.word);
    if (!accel_trap(accel_battery_trap_group, trap_battery, row, text)) return -1;
  }
  // Stored even when no battery is present, so one that appears later counts as a change.
  s.previous_battery = static_cast<uint8_t>(battery.status);

  int c = condition(status.status, battery.status, bad_data);
  row_put(row, ACCEL_CONDITION, static_cast<uint32_t>(c));
  s.accel_condition = static_cast<uint8_t>(c);
  row_put(row, ACCEL_READ_ERRS, reply_u16(pw, pw_read_errs));
  row_put(row, ACCEL_WRITE_ERRS, reply_u16(pw, pw_write_errs));
  log_data(row);  // every refresh, changed or not
  return 0;
}

}  // namespace

int update_accel(int pass) {
  int slot = current.slot;
  bool drives = current.id_ctlr[IDC_LOGICAL_DRIVES] != 0;
  if (pass == 1) {
    init_tables();
    return 0;
  }
  if (pass == 2) {
    if (drives && make_accel_object(slot) == nullptr) {
      write_log(stderr, "\nAccel initialization failed, device: %s, inst: %d\n", current.device,
                slot);
      return -1;
    }
    return 0;
  }
  // Without logical drives pass 2 made no row, so this must come before the lookup, where a
  // missing row is an error.
  if (!drives) return 0;
  OBJECT_T* row = find_row("posted write", "qra", "accel", {slot});
  if (row == nullptr) return -1;
  // A standby controller's file is removed on each such pass, and the error is ignored because it
  // may be gone already. The row object is not deleted here, so refresh can write it again once
  // the controller is no longer standby.
  if (is_standby(slot)) {
    std::error_code ignored;
    std::filesystem::remove(tvk::rooted(row->path), ignored);
    return 0;
  }
  return refresh(row);
}
