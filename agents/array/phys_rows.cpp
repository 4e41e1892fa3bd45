// The physical-drive rows, the capacity check and traps 3046 and 3037.
#include "agents/array/phys_rows.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/array/array.h"
#include "agents/array/controller.h"
#include "agents/array/drives.h"
#include "agents/array/pairs.h"
#include "agents/array/row_values.h"
#include "agents/array/templates.h"
#include "agents/array/trap_files.h"

namespace {

// Turns the replies already read for the controller in current into one SNMP row per physical
// drive and raises a trap when a drive's status or threshold state changes. update_physical_drives
// walks the drives bus by bus: pass 2 creates state and objects, pass 3 and later refresh them,
// earlier passes do nothing. For each drive it may first probe the capacity, then
// update_physical_drive derives the status, compares it with the remembered state, fills the row
// and writes it last. The helpers read back attributes put earlier in the same refresh, so their
// order matters. Both members of a redundant pair address the same rows through the lower slot.
constexpr int trap_drive_status = 3046;
constexpr int trap_drive_threshold = 3037;
constexpr uint32_t none = 0xFFFFFFFF;  // -1 in an unsigned column
constexpr uint16_t not_available = 0xFFFF;

constexpr int status_ok = 2, status_failed = 3, status_threshold = 4;
constexpr int condition_ok = 2, condition_degraded = 3, condition_failed = 4;
constexpr int threshold_clear = 1, threshold_passed = 2;

// ID_CTLR: bit n of the u32 here marks drive n as external.
constexpr int idc_external_map = 22;
// Bus parameter record: 1 = the bus's drives are hot-pluggable.
constexpr int bp_hot_plug = 36;

// ID_PDRIVE fields.
constexpr int pd_block_length = 2;  // u16
constexpr int pd_block_count = 4;   // u32
constexpr int pd_model = 12;        // 40 characters
constexpr int pd_serial = 0x34;     // 40 characters
constexpr int pd_fw_rev = 0x5C;     // 8 characters
constexpr int pd_failure_code = 0x66;
constexpr int pd_transfer = 0x67;
constexpr int pd_flags = 0x68;
constexpr int pd_transfer_new = 0x6A;
constexpr int pd_connector = 0x70;  // 2 characters
constexpr int pd_box = 0x72;
constexpr int pd_bay = 0x73;
constexpr int pd_rpm = 0x74;        // u32
constexpr int pd_type = 0x78;
constexpr int pd_sas_bus = 0x4C4;
constexpr int pd_link_rate = 0x4C8;

// RET_PHYS_STAT fields.
constexpr int pa_serial = 0;        // page A, 20 characters
constexpr int pa_ref_minutes = 0x44;
constexpr int pb_fw_rev = 20;       // page B, 4 characters
constexpr int pb_spinup = 0x84;
constexpr int funct_values[3] = {0x88, 0x8A, 0x8C};   // both pages
constexpr int funct_controls[3] = {0x20, 0x22, 0x24};  // M & P controls
// A functional test is evaluated only when this bit is set in its control word; otherwise its
// percentage is reported as -1.
constexpr uint16_t control_monitored = 0x2000;

// Page A counters: attribute, offset, u16 (0xFFFF: not available) or u32.
struct counter {
  int position;
  int offset;
  bool word;
};
// set_counters copies each entry straight into the row, so a further plain counter needs only a
// line here. Values that are converted or come from page B, such as the reference hours and the
// spin-up time, are handled there separately.
constexpr counter page_a_counters[] = {
    {PHYS_FACT_REALLOCS, 0x8E, false},   {PHYS_USED_REALLOCS, 0x92, false},
    {PHYS_HREADS, 0x4C, false},          {PHYS_READS, 0x48, false},
    {PHYS_HWRITES, 0x64, false},         {PHYS_WRITES, 0x60, false},
    {PHYS_HSEEKS, 0x74, false},          {PHYS_SEEKS, 0x70, false},
    {PHYS_HARD_READ_ERRS, 0x50, false},  {PHYS_RECV_READ_ERRS, 0x54, false},
    {PHYS_HARD_WRITE_ERRS, 0x68, false}, {PHYS_RECV_WRITE_ERRS, 0x6C, false},
    {PHYS_HSEEK_ERRS, 0x7C, false},      {PHYS_SEEK_ERRS, 0x78, false},
    {PHYS_DRQ_TIMEOUTS, 0x96, true},     {PHYS_OTHER_TIMEOUTS, 0x98, true},
    {PHYS_SPINUP_RETRIES, 0x9C, true},   {PHYS_BAD_RECV_READS, 0x9E, true},
    {PHYS_BAD_RECV_WRITES, 0xA0, true},  {PHYS_FORMAT_ERRS, 0xA2, true},
    {PHYS_POST_ERRS, 0xA4, true},        {PHYS_NOT_READY_ERRS, 0xA6, false},
    {PHYS_REALLOC_ABORTS, 0xAA, false},  {PHYS_HOT_PLUGS, 0xB6, false},
    {PHYS_MEDIA_ERRS, 0xC6, true},       {PHYS_HARDWARE_ERRS, 0xC8, true},
    {PHYS_ABORTED_CMDS, 0xCA, true},     {PHYS_SPIN_UP_ERRS, 0xCC, true},
    {PHYS_BAD_TARGET_ERRS, 0xCE, true},  {PHYS_BUS_FAULTS, 0xB2, false},
    {PHYS_IRQ_DEGLITCHES, 0xAE, false},
};

bool sas() { return current.family == array_family::sas; }
uint32_t board_low() { return current.board_id & 0xFF; }

// Widens the 16-bit "not available" mark to the 32-bit one: 0xFFFF becomes 0xFFFFFFFF, where a
// plain widening would show 65535 as a real count.
uint32_t word_or_none(const uint8_t* reply, int offset) {
  uint16_t v = reply_u16(reply, offset);
  return v == not_available ? none : v;
}

// The drive's ID_PDRIVE reply when the identification read one, else NULL.
const uint8_t* id_pdrive_of(int n) {
  const slot_tables& s = current_slot();
  // Buffers can exist without an ID_PDRIVE reply in them, so the family or the performance flag
  // must also hold. On NULL, callers fall back to the capacity probe or to positions computed from
  // the drive number.
  if (!s.buffers[static_cast<std::size_t>(n)] || !(sas() || current.performance)) return nullptr;
  return s.buffers[static_cast<std::size_t>(n)]->id_pdrive;
}

int drives_per_map_bus() {
  return addressing_scheme() == drive_scheme::small_map ? 7 : current.drives_per_bus;
}

// READ CAPACITY through the controller's SCSI pass-through.
bool read_capacity(int n, drive_probe& probe) {
  // The split of the drive number must use the same drives per bus as the maps do: with 7 per bus,
  // drive 9 becomes 2 in byte 0 and 1 in byte 1. The guard keeps a zero count from reaching the
  // divisions.
  int per_bus = drives_per_map_bus();
  if (per_bus <= 0) return false;
  uint8_t request[40] = {};
  request[0] = static_cast<uint8_t>(n % per_bus);
  request[1] = static_cast<uint8_t>(n / per_bus);
  request[13] = 10;
  // 0x25 is the SCSI operation code of READ CAPACITY(10).
  request[30] = 0x25;
  uint8_t reply[8] = {};
  if (qra_command(current.fd, current.driver_index, SCSI_PASS_THRU, reply, sizeof reply, 0, 0,
                  DIRECTION_IN, 0, request) < 0)
    return false;
  probe.capacity_read = true;
  // SCSI returns both numbers with the high byte first, so they are assembled by hand. The first
  // is the address of the last block, not a count; size_of adds the 1.
  probe.last_block = static_cast<uint32_t>(reply[0]) << 24 | static_cast<uint32_t>(reply[1]) << 16 |
                     static_cast<uint32_t>(reply[2]) << 8 | reply[3];
  probe.block_length = static_cast<uint32_t>(reply[4]) << 24 |
                       static_cast<uint32_t>(reply[5]) << 16 |
                       static_cast<uint32_t>(reply[6]) << 8 | reply[7];
  return true;
}

// The capacity check of a drive without identification data: a failure is logged once a
// driver run and counts the drive failed for this refresh.
void check_capacity(int n, int bus, drive_probe& probe) {
  // The record's flag holds back a repeated message until check_buffers clears it at the start of
  // the next run or a read succeeds. Without a record nothing can be remembered, and every failure
  // is logged.
  slot_tables& s = current_slot();
  drive_record* record = s.record[static_cast<std::size_t>(n)].get();
  if (read_capacity(n, probe)) {
    if (record != nullptr) record->capacity_error_reported = 0;
    return;
  }
  if (record == nullptr || record->capacity_error_reported == 0) {
    int per_bus = drives_per_map_bus();
    write_log(stderr,
              "\n  Read drive capacity cmd failed. (QRA3016)\n  Device: %s, Slot: %d \n  Bus: "
              "%d  Drive: %d\n",
              current.device, current.slot_number, bus + 1, per_bus > 0 ? n % per_bus : 0);
    if (record != nullptr) record->capacity_error_reported = 1;
  }
  // update_physical_drive reads this map for the status of a configured drive, so the check has to
  // run before it in the same refresh.
  drive_map_set(current.failed, n);
}

// Steps 1 and 2 of the driver: the reported bytes and the monitor-buffer flags.
void check_buffers() {
  // Clears the flag in the records of every slot, not just the current one, so each run may log a
  // capacity failure again.
  for_each_slot([](slot_tables& t) {
    for (auto& r : t.record)
      if (r) r->capacity_error_reported = 0;
  });
  slot_tables& s = current_slot();
  for (int n = 0; n < current.drive_count; ++n) {
    if (!drive_present(n) || s.buffers[static_cast<std::size_t>(n)]) continue;
    // One present drive without buffers is enough to switch off counters and threshold handling
    // for the whole controller in this refresh; the rows then report PHYS_HAS_MON_INFO as 1.
    s.threshold_off = true;
    s.mp_missing = true;
    return;
  }
  s.threshold_off = s.mp_missing = false;
}

const char* status_text(int status) { return status == status_failed ? "Failed." : "OK."; }

// Trap 3046 with the row's values before this refresh and the new status.
bool raise_status_trap(OBJECT_T* row, int n, int status) {
  OBJECT_T* trap = make_trap_object(physical_status_trap_group, trap_kind::physical_drive,
                                    trap_drive_status);
  // False makes update_physical_drive give up before it stores the new status, so the change is
  // still pending at the next refresh and the trap is tried again.
  if (trap == nullptr) return false;
  trap_set_text(trap, 0, current_slot().location);
  // The values come from the row because it still describes the drive as last reported; a drive
  // that has just failed may no longer deliver its model or serial number. Only the status at
  // position 9 is new.
  trap_set_int(trap, 1, static_cast<int32_t>(row_get(row, PHYS_CNTLR_INDEX)));
  trap_set_int(trap, 2, static_cast<int32_t>(row_get(row, PHYS_INDEX)));
  trap_set_text(trap, 3, row_text(row, PHYS_LOCATION_STRING));
  trap_set_int(trap, 4, static_cast<int32_t>(row_get(row, PHYS_TYPE)));
  trap_set_text(trap, 5, row_text(row, PHYS_MODEL));
  trap_set_text(trap, 6, row_text(row, PHYS_FWREV));
  trap_set_text(trap, 7, row_text(row, PHYS_SERIAL_NUM));
  trap_set_int(trap, 8, static_cast<int32_t>(row_get(row, PHYS_FAILURE_CODE)));
  trap_set_int(trap, 9, status);
  trap_set_int(trap, 10, static_cast<int32_t>(row_get(row, PHYS_BUS_NUMBER)));
  char text[TRAP_TEXT_SIZE];
  int instance = n + drive_number_base();
  // Drives of SAS controllers and of controllers without extended firmware are named by slot and
  // instance number, the others by bus and position on the bus.
  if (!current.extended_firmware || sas())
    std::snprintf(text, sizeof text,
                  "Physical Drive Status Change, device: %s, slot number: %d, drive: %d.\nStatus "
                  "is now %s\n",
                  current.device, current.slot_number, instance, status_text(status));
  else
    std::snprintf(text, sizeof text,
                  "Physical Drive Status Change, device: %s, bus number: %d, drive: %d.\nStatus "
                  "is now %s\n",
                  current.device, drive_bus(n) + 1,
                  current.drives_per_bus > 0 ? n % current.drives_per_bus : n,
                  status_text(status));
  raise_trap_object(trap, text, trap_drive_status);
  return true;
}

bool raise_threshold_trap(OBJECT_T* row, int n, bool passed) {
  OBJECT_T* trap = make_trap_object(drive_threshold_trap_group, trap_kind::physical_drive,
                                    trap_drive_threshold);
  // As with the status trap, false leaves the remembered threshold state unchanged, so the trap is
  // tried again at the next refresh.
  if (trap == nullptr) return false;
  trap_set_text(trap, 0, current_slot().location);
  trap_set_int(trap, 1, static_cast<int32_t>(row_get(row, PHYS_CNTLR_INDEX)));
  trap_set_int(trap, 2, static_cast<int32_t>(row_get(row, PHYS_INDEX)));
  trap_set_int(trap, 3, static_cast<int32_t>(row_get(row, PHYS_BUS_NUMBER)));
  trap_set_int(trap, 4, static_cast<int32_t>(row_get(row, PHYS_BAY)));
  trap_set_text(trap, 5, row_text(row, PHYS_MODEL));
  trap_set_text(trap, 6, row_text(row, PHYS_FWREV));
  trap_set_text(trap, 7, row_text(row, PHYS_SERIAL_NUM));
  const char* word = passed ? "passed" : "reset";
  char text[TRAP_TEXT_SIZE];
  if (current.extended_firmware)
    std::snprintf(text, sizeof text,
                  "Physical Drive Threshold %s for device: %s, \nslot number: %d, bus number : "
                  "%d, drive: %d\n",
                  word, current.device, current.slot_number, n < 7 ? 1 : 2,
                  (n + drive_number_base()) % 7);
  else
    std::snprintf(text, sizeof text,
                  "Physical Drive Threshold %s for device: %s, \nslot number: %d, drive: %d\n",
                  word, current.device, current.slot_number, n);
  raise_trap_object(trap, text, trap_drive_threshold);
  return true;
}

// Must run before the bay and blink time are set, because update_physical_drive reads
// PHYS_HOT_PLUG back from the row to choose them.
void set_placement(OBJECT_T* row, int n) {
  uint32_t low = board_low();
  auto place = [row](uint32_t location, uint32_t placement, uint32_t hot_plug) {
    row_put(row, PHYS_LOCATION, location);
    row_put(row, PHYS_PLACEMENT, placement);
    row_put(row, PHYS_HOT_PLUG, hot_plug);
  };
  if (low == 0x01 || low == 0x02) {
    place(2, 2, 3);
  } else if (!current.extended_firmware) {
    if (low == 0x10)
      place(3, 3, 3);
    else
      row_put(row, PHYS_HOT_PLUG, 1);
  } else {
    // The map has one bit per drive and 32 bits in all; the test on n comes first because shifting
    // a 32-bit value by 32 or more is undefined. Drive 5, for example, is external when bit 0x20
    // is set.
    if (n < 32 && (reply_u32(current.id_ctlr, idc_external_map) >> n & 1u) != 0) {
      place(3, 3, 3);
    } else {
      // No port name is recorded for the drive's box: the location is unknown.
      row_put(row, PHYS_LOCATION, 1);
      row_put(row, PHYS_PLACEMENT, 1);
    }
    // The bus parameters come last so that a hot-pluggable bus replaces the 3 just stored for an
    // external drive. The range test protects the index into bus_params.
    int bus = drive_bus(n);
    if (bus >= 0 && bus < ARRAY_MAX_BUSES && current.bus_params[bus][bp_hot_plug] == 1)
      row_put(row, PHYS_HOT_PLUG, 2);
  }
}

void set_counters(OBJECT_T* row, int n, int status) {
  // The caller must have checked that the drive has buffers; the reference is taken without a
  // test.
  const drive_buffers& b = *current_slot().buffers[static_cast<std::size_t>(n)];
  const uint8_t* a = b.phys_stat_a;
  // A failed drive keeps the serial number and firmware revision last put in the row, so it can
  // still be identified for replacement.
  if (status != status_failed) {
    row_put_text(row, PHYS_SERIAL_NUM, reply_text(a, pa_serial, 20));
    row_put_text(row, PHYS_FWREV, reply_text(b.phys_stat_b, pb_fw_rev, 4));
  }
  for (const counter& c : page_a_counters)
    row_put(row, c.position, c.word ? word_or_none(a, c.offset) : reply_u32(a, c.offset));
  // The drive counts minutes and the row shows whole hours: 150 minutes give 2.
  row_put(row, PHYS_REF_HOURS, reply_u32(a, pa_ref_minutes) / 60);
  row_put(row, PHYS_SPINUP_TIME, word_or_none(b.phys_stat_b, pb_spinup));
  drive_record* record = current_slot().record[static_cast<std::size_t>(n)].get();
  // The three results go to consecutive attributes from PHYS_FUNCT_TEST1 on, so those positions
  // must stay adjacent. Page A supplies the reference and page B the current value; the record
  // keeps a copy of the percentage.
  for (int k = 0; k < 3; ++k) {
    int32_t p = -1;
    if ((reply_u16(b.controls, funct_controls[k]) & control_monitored) != 0)
      p = funct_test_percent(reply_u16(a, funct_values[k]),
                             reply_u16(b.phys_stat_b, funct_values[k]));
    row_put_int(row, PHYS_FUNCT_TEST1 + k, p);
    if (record != nullptr) record->funct_test[k] = p;
  }
  // A default that set_identity replaces with the record's setting when the drive reports a usable
  // size.
  row_put(row, PHYS_PRE_FAIL_MONITORING, 2);
}

// The ID_PDRIVE attributes of a controller with performance monitoring; the status and
// condition they change.
void set_identity(OBJECT_T* row, int n, int& status, int& condition) {
  // Runs after set_counters, so the longer serial number and firmware revision read here replace
  // the ones from the monitor pages. Status and condition are passed by reference because the
  // drive's flags can still change them before the caller writes the row.
  const uint8_t* pd = current_slot().buffers[static_cast<std::size_t>(n)]->id_pdrive;
  drive_record* record = current_slot().record[static_cast<std::size_t>(n)].get();
  row_put_text(row, PHYS_SERIAL_NUM, reply_text(pd, pd_serial, 40));
  row_put_text(row, PHYS_FWREV, reply_text(pd, pd_fw_rev, 8));
  // Every attribute starts at 1 and is replaced only when the drive is present and its value is
  // recognised, so nothing from an earlier refresh survives for an absent drive.
  for (int position : {PHYS_CURRENT_WIDTH, PHYS_CURRENT_SPEED, PHYS_ROTATIONAL_SPEED,
                       PHYS_CONFIGURATION_STATUS, PHYS_TYPE, PHYS_BOX_ON_CONNECTOR,
                       PHYS_NEGOTIATED_LINK_RATE})
    row_put(row, position, 1);
  uint8_t transfer = pd[pd_transfer], transfer_new = pd[pd_transfer_new];
  if (drive_present(n)) {
    row_put(row, PHYS_CURRENT_WIDTH, (transfer & 0x04) != 0 ? 3 : 2);
    // The first match wins, and the newer flags are asked before the older ones. With transfer
    // 0x88 the result is 5 when transfer_new is 0, but 6 when its bit 0x01 is set and 7 when its
    // bit 0x08 is set. Without bit 0x08 in transfer the other bits are ignored and the result is
    // 2.
    uint32_t speed = (transfer & 0x08) == 0       ? 2
                     : (transfer_new & 0x08) != 0 ? 7
                     : (transfer_new & 0x01) != 0 ? 6
                     : (transfer & 0x80) != 0     ? 5
                     : (transfer & 0x40) != 0     ? 4
                                                  : 3;
    row_put(row, PHYS_CURRENT_SPEED, speed);
    uint32_t rpm = reply_u32(pd, pd_rpm);
    // Each band reaches 99 either side of a nominal speed of 7200, 10000 or 15000, so 7202 gives 2
    // and 10025 gives 3. A speed outside the bands leaves the 1 stored above.
    if (rpm >= 7101 && rpm <= 7299) row_put(row, PHYS_ROTATIONAL_SPEED, 2);
    if (rpm >= 9901 && rpm <= 10099) row_put(row, PHYS_ROTATIONAL_SPEED, 3);
    if (rpm >= 14901 && rpm <= 15099) row_put(row, PHYS_ROTATIONAL_SPEED, 4);
    uint8_t type = pd[pd_type];
    // Types 0, 1 and 2 become 2, 3 and 4, because 1 is taken by the unrecognised ones.
    row_put(row, PHYS_TYPE, type <= 2 ? type + 2u : 1u);
    // The two characters arrive without a terminator; the third byte makes them a string for the
    // row and the location text.
    char connector[3] = {static_cast<char>(pd[pd_connector]),
                         static_cast<char>(pd[pd_connector + 1]), 0};
    row_put_text(row, PHYS_HOST_CONNECTOR, connector);
    row_put(row, PHYS_BOX_ON_CONNECTOR, pd[pd_box]);
    char location[LOCATION_SIZE];
    // The bay is the one the caller put in the row before this call. Connector "1I", box 1 and bay
    // 3 give "Port 1I Box 1 Bay 3".
    std::snprintf(location, sizeof location, "Port %s Box %u Bay %u", connector, pd[pd_box],
                  row_get(row, PHYS_BAY));
    row_put_text(row, PHYS_LOCATION_STRING, location);
    // The connector's second character decides the location, replacing what set_placement stored;
    // E gives the same 3 that an external drive gets there.
    if (connector[1] == 'E') {
      row_put(row, PHYS_LOCATION, 3);
      row_put(row, PHYS_PLACEMENT, 3);
    } else if (connector[1] == 'I') {
      row_put(row, PHYS_LOCATION, 2);
      row_put(row, PHYS_PLACEMENT, 2);
    } else {
      row_put(row, PHYS_LOCATION, 1);
      row_put(row, PHYS_PLACEMENT, 2);
    }
    if (pd[pd_link_rate] == 8) row_put(row, PHYS_NEGOTIATED_LINK_RATE, 2);
    if (pd[pd_link_rate] == 9) row_put(row, PHYS_NEGOTIATED_LINK_RATE, 3);
  }
  row_put(row, PHYS_FAILURE_CODE, pd[pd_failure_code]);
  uint32_t prefail = PREFAIL_SUPPORTED;
  // A block count or length of 0 means the reply describes no usable drive; the model then stays
  // as it was and the pre-fail setting keeps the default from set_counters.
  if (reply_u32(pd, pd_block_count) != 0 && reply_u16(pd, pd_block_length) != 0) {
    row_put_text(row, PHYS_MODEL, reply_text(pd, pd_model, 40));
    prefail = record != nullptr ? static_cast<uint32_t>(record->prefail) : PREFAIL_SUPPORTED;
    row_put(row, PHYS_PRE_FAIL_MONITORING, prefail);
    if ((pd[pd_flags] & 0x02) != 0 && status != status_failed && prefail == PREFAIL_ENABLED) {
      status = status_threshold;
      condition = condition_degraded;
      if (record != nullptr) record->condition = condition_degraded;
    } else if (record != nullptr) {
      record->condition = status == status_failed ? condition_failed : condition_ok;
    }
  }
  // Read back from the row because the block above may or may not have replaced the default.
  prefail = row_get(row, PHYS_PRE_FAIL_MONITORING);
  if (prefail == PREFAIL_ENABLED) {
    bool alert = (pd[pd_flags] & 0x0A) != 0;
    row_put(row, PHYS_SMART_STATUS, alert ? 3 : 2);
    if (alert) status = status_threshold;
  } else {
    row_put(row, PHYS_SMART_STATUS, 1);
  }
  // The caller has just derived the condition from the threshold bit alone; this makes a threshold
  // status found earlier or here count as degraded too.
  if (status == status_threshold) condition = condition_degraded;
}

uint32_t size_of(int n, const drive_probe& probe) {
  // The size is published only for board 0x10 and for extended firmware, the same boards for which
  // update_physical_drives probes the capacity.
  if (board_low() != 0x10 && !current.extended_firmware) return none;
  // Identification data is preferred; the probe's result serves when there is none, and a drive
  // with neither shows -1.
  if (const uint8_t* pd = id_pdrive_of(n))
    return drive_megabytes(reply_u32(pd, pd_block_count), reply_u16(pd, pd_block_length));
  if (probe.capacity_read)
    return drive_megabytes(static_cast<uint64_t>(probe.last_block) + 1, probe.block_length);
  return none;
}

int create(int n, int instance) {
  slot_tables& s = current_slot();
  if (drive_present(n)) {
    auto k = static_cast<std::size_t>(n);
    // partner_slot answers 0 for a controller on its own: only a pair member has a partner.
    int partner = pair_index(current.slot) >= 0 ? partner_slot(current.slot) : -1;
    // State is prepared under both members' slots, so the partner has its own to compare with when
    // it refreshes the shared rows. A controller without a partner, or a partner index outside the
    // table, gets only its own.
    for (slot_tables* t : {&s, partner >= 0 && partner < ARRAY_SLOTS ? &slot_at(partner)
                                                                      : nullptr}) {
      if (t == nullptr) continue;
      if (!t->state[k]) t->state[k] = std::make_unique<drive_state>();
      if (!t->record[k]) t->record[k] = std::make_unique<drive_record>();
      *t->state[k] = {.threshold_state = threshold_clear, .status = status_ok};
      // The state now says OK and clear, so a drive already failed or past its threshold differs
      // at the first refresh and raises its trap then.
      t->record[k]->condition = 0;
    }
  }
  if (make_phys_object(instance) != nullptr) return 0;
  write_log(stderr, "\nPhysical drive initialization failed, device: %s, slot: %d, phys_inst: %d\n",
            current.device, current.slot_number, instance);
  return -1;
}

}  // namespace

// Maps the distance between the value and a limit of 80 to a percentage: a value equal to the
// reference gives 100, one that has reached 80 gives 80. With reference 100 and value 90, the
// bracket is 2880 - 3200 = -320, times 0.03125 is -10, so the result is 90. A reference below 80
// works the same way in the other direction. Reference 0 gives -1 for "no result", value 0 gives
// 100, results are held within 80 to 100 and fractions are cut off.
int32_t funct_test_percent(uint16_t reference, uint16_t value) {
  if (reference == 0) return -1;
  if (value == 0) return 100;
  if (reference == 80) return value <= reference ? 100 : 80;  // no scale: the bound it leans to
  float r = reference, v = value;
  float p = ((-640.0f / (80.0f - r)) * v + (640.0f / (80.0f - r)) * r) * 0.03125f + 100.0f;
  if (!(p <= 100.0f)) return 100;
  if (p < 80.0f) return 80;
  return static_cast<int32_t>(p);
}

uint32_t drive_megabytes(uint64_t block_count, uint32_t block_length) {
  constexpr uint64_t largest = 0x7FFFFFFF;
  // Works in units of 128 bytes, of which 8192 make a megabyte; this keeps the product small. For
  // 2097152 blocks of 512 bytes, 4 * 2097152 >> 13 gives 1024. A length that is not a multiple of
  // 128 is rounded down, and one below 128 yields 0.
  uint64_t units = block_length >> 7;
  // Tested by division before multiplying, so the product cannot wrap; a size that large is
  // reported as the largest value a signed 32-bit column can hold.
  if (units != 0 && block_count > (UINT64_MAX >> 1) / units) return static_cast<uint32_t>(largest);
  uint64_t mb = units * block_count >> 13;
  return static_cast<uint32_t>(mb > largest ? largest : mb);
}

int update_physical_drive(int pass, int n, int instance, const uint8_t* blink,
                          const drive_probe& probe) {
  if (pass <= 1) return 0;
  if (pass == 2) return create(n, instance);
  slot_tables& s = current_slot();
  auto k = static_cast<std::size_t>(n);
  char name[OBJECT_NAME_SIZE];
  // The lower slot of the pair makes both members find the same object: for slots 1 and 2,
  // instance 5 is "qra/phys.1.5" from either.
  std::snprintf(name, sizeof name, "%s/%s.%d.%d", "qra", "phys", pair_lower_slot(current.slot),
                instance);
  OBJECT_T* row = find_object(&object_list, 0, name);
  // Covers a row that pass 2 did not create or that has gone since; only a second failure is an
  // error.
  if (row == nullptr && (row = make_phys_object(instance)) == nullptr) {
    write_log(stderr,
              "\nPhysical drive initialization failed again, device: %s, slot: %d, phys_inst: "
              "%d\n",
              current.device, current.slot_number, instance);
    return -1;
  }

  bool present = drive_present(n) != 0;
  // A configured drive is judged by the failed map, any other by the missing map.
  const drive_map& map = drive_configured(n) ? current.failed : current.missing;
  int status = drive_in_map(n, map) ? status_failed : status_ok;
  bool violated = false;
  for (bool v : s.violated[k]) violated = violated || v;
  // A violated threshold raises the status only when the drive has not failed, so failure takes
  // precedence.
  if (violated && status != status_failed) status = status_threshold;
  drive_state* state = s.state[k].get();
  // Has to come before the row is filled, since the trap reports the row's old values. The new
  // status is remembered only after the trap was raised, which gives one trap per change.
  if (state != nullptr && state->status != status) {
    if (!raise_status_trap(row, n, status)) return -1;
    state->status = static_cast<uint8_t>(status);
    if (s.record[k]) s.record[k]->condition = static_cast<uint8_t>(row_get(row, PHYS_CONDITION));
  }
  int condition = status == status_failed      ? condition_failed
                  : status == status_threshold ? condition_degraded
                                               : condition_ok;
  row_put(row, PHYS_HAS_MON_INFO, s.mp_missing ? 1 : 2);
  set_placement(row, n);
  row_put(row, PHYS_INDEX, static_cast<uint32_t>(instance));
  row_put(row, PHYS_CNTLR_INDEX, static_cast<uint32_t>(pair_lower_slot(current.slot)));
  bool hot_plug = row_get(row, PHYS_HOT_PLUG) == 2;
  if (present) {
    const uint8_t* pd = id_pdrive_of(n);
    // Only a hot-pluggable SAS drive with identification data reports its own bay; for the others
    // it is the position on the bus, or 0 when the drives per bus are unknown.
    if (sas() && hot_plug && pd != nullptr)
      row_put(row, PHYS_BAY, pd[pd_bay]);
    else
      row_put(row, PHYS_BAY, current.drives_per_bus > 0
                                 ? static_cast<uint32_t>(n % current.drives_per_bus)
                                 : 0);
    row_put(row, PHYS_BLINK_TIME, hot_plug ? drive_blink_time(blink, n) : none);
  }
  // A failed drive keeps its last known size.
  if (status != status_failed) row_put(row, PHYS_SIZE, size_of(n, probe));
  if (present) {
    uint32_t bus = none;
    if (sas()) {
      if (const uint8_t* pd = id_pdrive_of(n)) bus = pd[pd_sas_bus];
    } else if (current.extended_firmware) {
      bus = static_cast<uint32_t>(drive_bus(n) + 1);
    }
    row_put(row, PHYS_BUS_NUMBER, bus);
  }
  if (!s.threshold_off && s.buffers[k]) {
    set_counters(row, n, status);
    int passed = (current.threshold_status[k] & 1) != 0 ? threshold_passed : threshold_clear;
    row_put(row, PHYS_THRESH_PASSED, static_cast<uint32_t>(passed));
    // Compared with the remembered state so that a threshold that stays passed raises one trap,
    // and its reset another. As above, the state moves only after the trap was raised.
    if (state != nullptr && state->threshold_state != passed) {
      if (!raise_threshold_trap(row, n, passed == threshold_passed)) return -1;
      state->threshold_state = static_cast<uint8_t>(passed);
    }
    // Replaces the condition derived above, now that the drive's own threshold bit is known;
    // failure still comes first.
    condition = status == status_failed      ? condition_failed
                : passed == threshold_passed ? condition_degraded
                                             : condition_ok;
    if (current.performance) set_identity(row, n, status, condition);
  }
  // Comes after set_identity so that this text replaces any port, box and bay location. Bus 2 and
  // bay 3 give "SCSI Port 2 Drive 3".
  if (drive_in_map(n, current.failed) && !sas()) {
    unsigned bus = static_cast<unsigned>(drive_bus(n) + 1);
    unsigned bay = current.drives_per_bus > 0 ? static_cast<unsigned>(n % current.drives_per_bus)
                                              : 0;
    row_put(row, PHYS_BUS_NUMBER, bus);
    row_put(row, PHYS_BAY, bay);
    char location[LOCATION_SIZE];
    std::snprintf(location, sizeof location, "SCSI Port %u Drive %u", bus, bay);
    row_put_text(row, PHYS_LOCATION_STRING, location);
  }
  // Stored only now because set_identity may have changed both values.
  row_put(row, PHYS_STATUS, static_cast<uint32_t>(status));
  row_put(row, PHYS_CONDITION, static_cast<uint32_t>(condition));
  if (s.record[k]) s.record[k]->condition = static_cast<uint8_t>(condition);
  write_if_changed(row);
  return 0;
}

int update_physical_drives(int pass) {
  if (pass <= 1) return 0;
  // Must precede the loop: it sets the switch that decides whether counters are read and
  // re-enables the capacity message.
  check_buffers();
  slot_tables& s = current_slot();
  uint8_t blink[BLINK_REPLY_SIZE] = {};
  if (sas()) {
    // SAS drives are sensed one by one into the shared buffer, while a single request covers the
    // drives of the other controllers.
    for (int n = 0; n < current.drive_count; ++n)
      if (drive_present(n)) sense_blinking_trays(blink, n, static_cast<uint32_t>(n));
  } else {
    sense_blinking_trays(blink, 0, 0);
  }
  int buses = current.id_ctlr[IDC_BUSES];
  if (buses > ARRAY_MAX_BUSES) buses = ARRAY_MAX_BUSES;  // the identification logged it
  int per_bus = drives_per_map_bus();
  for (int b = 0; b < buses; ++b) {
    for (int t = 0; t < per_bus; ++t) {
      // SAS numbering sets aside 16 numbers per bus however many are walked, so bus 1, position 3
      // is drive 19; with 7 per bus on another controller it is drive 10.
      int n = sas() ? b * 16 + t : b * per_bus + t;
      if (n >= current.drive_count || n >= ARRAY_MAX_DRIVES) continue;
      // Skips empty positions but keeps a drive that has state from an earlier pass or is
      // configured, so one that was pulled out still gets its row refreshed.
      if (!s.state[static_cast<std::size_t>(n)] && !drive_configured(n)) continue;
      int instance = n + drive_number_base();
      drive_probe probe;
      // The probe is sent only where its answer is used: the drive is present, has no
      // identification data and belongs to a board whose size is published. Otherwise the probe
      // stays unread and size_of ignores it.
      if (pass >= 3 && drive_present(n) && id_pdrive_of(n) == nullptr &&
          (board_low() == 0x10 || current.extended_firmware) &&
          current.family == array_family::qra)
        check_capacity(n, b, probe);
      if (update_physical_drive(pass, n, instance, blink, probe) != 0) {
        write_log(stderr,
                  "\nCan't get physical drive Monitor & Performance info., device: %s, slot: "
                  "%d\n",
                  current.device, current.slot_number);
        // The first drive that fails ends the pass; the drives after it are not updated in this
        // run.
        return -1;
      }
    }
  }
  return 0;
}
