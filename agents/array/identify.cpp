// Identification of the selected controller and the per-drive data it collects.
#include "agents/array/identify.h"

#include <cstdio>
#include <cstring>

#include "agentlib/log.h"
#include "agents/array/boards.h"
#include "agents/array/controller.h"
#include "agents/array/cycle.h"
#include "agents/array/discovery.h"
#include "agents/array/drives.h"
#include "agents/array/pairs.h"
#include "platform/dev/qra.h"

namespace {

constexpr int families = 3;
constexpr int ctlr_params_size = 512;
constexpr int red_params_size = 512;
constexpr int id_log_drv_size = 512;
constexpr int logical_status_absent = 2;

// Kept per controller (family and driver index).
drive_map unconf_maps[families][ARRAY_DRIVER_INDEXES];
// The slot stored at a controller's latest identification, or -1. Static storage starts at 0,
// which is a valid slot, so slots_known tells whether reset_identification has put in the -1
// values yet.
int last_slot[families][ARRAY_DRIVER_INDEXES];
bool slots_known = false;

int family_number(array_family f) { return static_cast<int>(f); }

// Sends a read request to the selected controller, taking descriptor and driver index from
// current. A negative result is a failure, which the caller has to log.
int send(uint8_t code, void* data, int length, uint16_t unit = 0, uint32_t parameter = 0,
         uint16_t drive = 0) {
  return qra_command(current.fd, current.driver_index, code, data, length, unit, parameter,
                     DIRECTION_IN, drive, nullptr);
}

bool low_byte_is(uint32_t value) { return (current.board_id & 0xFF) == value; }

// A slot index from the device must fit the per-slot tables.
bool slot_fits(long slot) {
  if (slot >= 0 && slot < ARRAY_SLOTS) return true;
  write_log(stderr, "\nController slot index %ld out of range, device: %s, lc = %d\n", slot,
            current.device, current.driver_index);
  return false;
}

// Step 2: the slot number by the family's controller-information request.
int read_slot_number(int driver_index, long* slot_number) {
  uint8_t reply[tvk::qra::QRA_INFO_SIZE] = {};
  bool qra = current.family == array_family::qra;
  std::size_t length = qra ? tvk::qra::QRA_INFO_SIZE : tvk::qra::VXIS_INFO_SIZE;
  if (controller_information(current.family, current.fd, driver_index, reply, length) < 0) {
    const char* format =
        current.family == array_family::vxis
            ? "\n Can't return dorrin controller information, device: %s, lc = %d  slot: %d\n"
        : current.family == array_family::sas
            ? "\n Can't return sas controller information, device: %s, lc = %d  slot: %d\n"
            : "\n Can't return controller information, device: %s, lc = %d  slot: %d\n";
    write_log(stderr, format, current.device, driver_index, current.slot_number);
    return -1;
  }
  *slot_number = qra ? static_cast<long>(reply_u32(reply, tvk::qra::QRA_INFO_SLOT))
                     : reply_u16(reply, tvk::qra::VXIS_INFO_SLOT);
  return 0;
}

// Step 6: the redundant pair, which may name this controller by the other slot.
int identify_pair() {
  const uint8_t* idc = current.id_ctlr;
  if ((idc[IDC_REDUNDANCY_MODES] & 3) == 0) {
    current.redundancy_type = 0;
    current.redundancy_error = -1;
    return 0;
  }
  current.redundancy_type = idc[IDC_REDUNDANCY_TYPE];
  current.redundancy_error = idc[IDC_REDUNDANCY_ERROR];
  uint8_t red[red_params_size] = {};
  if (send(SENSE_RED_CNTL_PARM, red, sizeof red) < 0) {
    write_log(stderr, "SENSE_RED_CNTL_PARM failed \n");
    // A failed request does not stop the identification; clearing the buffer makes record_pair get
    // zeros from bytes 120 and 121 instead of a partial reply.
    std::memset(red, 0, sizeof red);
  }
  int slot = record_pair(current.slot, red[120], red[121], (idc[IDC_REDUNDANCY_STATUS] & 4) != 0);
  // A negative result keeps the controller's own slot. Otherwise current.slot changes, and later
  // current_slot() calls work on that slot's tables, while slot_number keeps the number the device
  // gave.
  if (slot < 0) return 0;
  if (!slot_fits(slot)) return -1;
  current.slot = slot;
  return 0;
}

// Step 10: the pre-failure monitoring state of the drive records.
void set_prefail_states() {
  if (!current.performance) {
    constexpr int small_drives = 14;
    for_each_slot([](slot_tables& s) {
      for (int d = 0; d < small_drives; ++d) {
        if (!s.record[d]) s.record[d] = std::make_unique<drive_record>();
        s.record[d]->prefail = PREFAIL_UNSUPPORTED;
      }
    });
    return;
  }
  slot_tables& s = current_slot();
  for (int n = 0; n < current.drive_count; ++n) {
    if (!drive_present(n)) continue;
    if (!s.record[n]) s.record[n] = std::make_unique<drive_record>();
    // Byte 0x68 belongs to the ID_PDRIVE data, so collect_drive_data has to run before this. A
    // drive without buffers counts as supported but not enabled.
    bool enabled = s.buffers[n] && (s.buffers[n]->id_pdrive[0x68] & 4) != 0;
    s.record[n]->prefail = enabled ? PREFAIL_ENABLED : PREFAIL_SUPPORTED;
  }
}

// Step 12 d: logical drive l's drive, failed-drive and spare maps into the controller's.
void merge_logical_maps(int l) {
  // Bits are or-ed into the configured and failed maps over the logical drives;
  // identify_controller empties both beforehand. The status and configuration of drive l must
  // already be in current.
  const uint8_t* cfg = current.sense_config[l];
  slot_tables& s = current_slot();
  if (addressing_scheme() == drive_scheme::small_map) {
    uint32_t members = reply_u32(cfg, 46);
    // On these boards the 32 bits at offset 52 count as members too. The spares read below come
    // from the same offset, so spares end up in the configured map, as they do in the big-map
    // branch.
    if (low_byte_is(0x10) || current.extended_firmware) members |= reply_u32(cfg, 52);
    uint32_t failed = reply_u32(current.log_status, 1);
    // Flat form, bit n of word 0, as drive_configured reads it. n stops at 15 because a map word
    // has 16 bits.
    for (int n = 0; n < current.drive_count && n < 16; ++n) {
      if ((members >> n & 1u) != 0) current.configured[0] |= static_cast<uint16_t>(1u << n);
      if ((failed >> n & 1u) != 0) current.failed[0] |= static_cast<uint16_t>(1u << n);
    }
    uint16_t spares = reply_u16(cfg, 52);
    s.spare_map[0] |= spares;
    s.spare_word[l] = spares;
    return;
  }
  for (int n = 0; n < current.drive_count; ++n) {
    int w = 0, b = 0;
    // Drive 35 of a SAS controller is word 2, bit 3: its member word is at offset 102, its spare
    // word at 118, its failed word at 543, and 0x0008 is tested in each.
    if (!drive_word_bit(n, &w, &b)) continue;
    uint16_t members = reply_u16(cfg, 98 + 2 * w);
    uint16_t spares = reply_u16(cfg, 114 + 2 * w);
    uint16_t bit = static_cast<uint16_t>(1u << b);
    if (((members | spares) & bit) != 0) current.configured[w] |= bit;
    if ((reply_u16(current.log_status, 539 + 2 * w) & bit) != 0) current.failed[w] |= bit;
    if ((spares & bit) != 0) {
      s.spare_map[w] |= spares;
      s.spare_word[l] = spares;
      s.log_spare_map[l][w] = spares;
    }
  }
}

// Step 12: the logical drives.
int scan_logical_drives() {
  slot_tables& s = current_slot();
  // Collected locally and stored after the loop, so a scan that fails part-way leaves the previous
  // logical_mask in place.
  uint32_t mask = 0;
  int count = 0;
  for (int l = 0; l < ARRAY_LOGICAL_DRIVES; ++l) {
    if (send(SENSE_LOG_DRV_STATUS, current.log_status, LOG_STATUS_SIZE, static_cast<uint16_t>(l)) <
        0) {
      write_log(stderr, "\nCan't identify logical drive status, device: %s, slot: %d\n",
                current.device, current.slot_number);
      return -1;
    }
    if (current.log_status[0] != logical_status_absent) {
      mask |= 1u << l;
      if (++count > current.id_ctlr[IDC_LOGICAL_DRIVES]) break;
    }
    if (send(SENSE_CONFIG, current.sense_config[l], SENSE_CONFIG_SIZE, static_cast<uint16_t>(l)) <
        0) {
      write_log(stderr, "\nSense configuration cmd failed, device: %s, slot: %d\n", current.device,
                current.slot_number);
      return -1;
    }
    merge_logical_maps(l);
    uint8_t id_log[id_log_drv_size] = {};
    // Not fatal: the values below are then worked out from what id_log holds, zeros to begin with.
    if (send(ID_LOG_DRV, id_log, sizeof id_log, static_cast<uint16_t>(l)) < 0) {
      write_log(stderr, "\n Identify Logical Drive firmware cmd failed, device:");
      write_log(stderr, "%s, slot num: %d", current.device, current.slot_number);
      write_log(stderr, " log drive %d \n", l);
    }
    const uint8_t* cfg = current.sense_config[l];
    // 128 in the configuration and 512 in the identification give 128 * 512 / 1024 = 64.
    s.stripe[l] = reply_u16(cfg, 50) * reply_u16(id_log, 0) / 1024u;
    s.total_blocks[l] = reply_u32(id_log, 2);
    s.rebuild_blocks[l] = reply_u32(cfg, 78);
  }
  s.logical_mask = mask;
  return 0;
}

// Step 13: drives present but not configured (first full cycle), later the missing ones.
void mark_unconfigured_and_missing(int first_full) {
  // Needs the finished configured map, so it runs after scan_logical_drives. A drive that was
  // present and unconfigured in the first full cycle and is gone later is set in both maps.
  for (int n = 0; n < current.drive_count; ++n) {
    bool present = drive_present(n) != 0, configured = drive_configured(n) != 0;
    if (first_full != 0) {
      // drive_map_set puts small-map drive 9 at word 1, bit 2, so unconf and missing must be read
      // with drive_in_map, whereas the configured map needs the flat test.
      if (present && !configured) drive_map_set(*current.unconf, n);
    } else if (!present && !configured) {
      drive_map_set(current.missing, n);
    }
  }
}

// Step 15: the bus (SAS: box) parameters, at most ARRAY_MAX_BUSES of them.
void sense_bus_parameters() {
  bool sas = current.family == array_family::sas;
  if (!sas && !current.extended_firmware) return;
  int count = sas ? current.id_ctlr[IDC_SAS_BOXES] + 2 : current.id_ctlr[IDC_BUSES];
  if (count > ARRAY_MAX_BUSES) {
    write_log(stderr, "\nController reports %d %s, device: %s, slot: %d; %d are watched\n", count,
              sas ? "boxes" : "buses", current.device, current.slot_number, ARRAY_MAX_BUSES);
    count = ARRAY_MAX_BUSES;
  }
  for (int b = 0; b < count; ++b) {
    // SAS takes the box number in the top byte, box 2 as 0x02000000; a bus number is sent as it
    // is.
    uint32_t parameter = sas ? static_cast<uint32_t>(b) << 24 : static_cast<uint32_t>(b);
    if (send(SENSE_BUS_PARAMS, current.bus_params[b], BUS_PARAMS_SIZE, 0, parameter) >= 0)
      continue;
    write_log(stderr,
              sas ? "\nCan't sense bus parameter for device: %s, slot: %d, box: %d\n"
                  : "\nCan't sense bus parameter for device: %s, slot: %d, bus number: %d\n",
              current.device, current.slot_number, b);
  }
}

}  // namespace

// The caller selects the device first: family, fd and device in current are used from the first
// request on. Later steps build on what earlier ones put into current, and a return of -1 can
// leave it partly filled.
int identify_controller(int driver_index, int first_full) {
  if (!slots_known) reset_identification();
  if (driver_index < 0 || driver_index >= ARRAY_DRIVER_INDEXES) return -1;
  int family = family_number(current.family);
  current.driver_index = driver_index;
  // The merge and marking steps only set bits, so these maps start empty on each call. unconf
  // lives in unconf_maps instead and is emptied just while first_full is set, which carries it
  // over to later cycles.
  current.configured = {};
  current.failed = {};
  current.missing = {};
  drive_map& unconf = unconf_maps[family][driver_index];
  if (first_full != 0) unconf = {};
  current.unconf = &unconf;

  long slot_number = 0;
  if (read_slot_number(driver_index, &slot_number) != 0 || !slot_fits(slot_number)) return -1;
  bool watched_pair = slot_number == 10 || slot_number == 11;
  if (send(ID_CTLR, current.id_ctlr, ID_CTLR_SIZE) < 0) {
    write_log(stderr, "\nCan't identify controller, device: %s, lc = %d slot: %d\n",
              current.device, driver_index, current.slot);
    // The slot has to be set before current_slot() is used, or the flag would land in the tables
    // of the controller handled before.
    current.slot_number = static_cast<int>(slot_number);
    current.slot = current.slot_number;
    if (watched_pair) current_slot().identify_failed = true;
    return -1;
  }
  current.slot_number = static_cast<int>(slot_number);
  current.slot = current.slot_number;
  if (watched_pair) current_slot().identified = true;

  // Vendor goes in the upper half, device in the lower: 0x1234 and 0x5610 give 0x12345610, and
  // low_byte_is then compares 0x10.
  current.board_id = static_cast<uint32_t>(reply_u16(current.id_ctlr, IDC_BOARD_VENDOR)) << 16 |
                     reply_u16(current.id_ctlr, IDC_BOARD_DEVICE);
  if (board_supported(current.board_id) != 0) {
    write_log(stderr, "Controller not supported on slot %d\n", current.slot_number);
    return -1;
  }
  uint8_t features = board_features(current.board_id);
  // Slot 3 becomes 0x43 = 67 in current.slot, which picks the tables, while slot_number stays 3.
  // The new value is range-checked before it is stored.
  if (current.family != array_family::qra && (features & BOARD_SLOT_OFFSET) != 0) {
    if (!slot_fits(current.slot | 0x40)) return -1;
    current.slot |= 0x40;
  }
  // Can still change current.slot, so last_slot is stored after it and the drive data further down
  // goes to the final slot's tables.
  if (identify_pair() != 0) return -1;
  last_slot[family][driver_index] = current.slot;

  uint8_t params[ctlr_params_size] = {};
  if (send(SENSE_CTLR_PARAMS, params, sizeof params) < 0) {
    write_log(stderr, "\nCan't sense controller param details for device: %s, lc = %d slot: %d\n",
              current.device, driver_index, current.slot);
    return -1;
  }
  current.rebuild_priority = params[14];
  current.expand_priority = params[15];
  // The discovery pass ends here with slot, pair and priorities known; drive and logical drive
  // data are first read on the second call.
  if (discovery_pass == 1) return 0;

  current.extended_firmware = (features & BOARD_EXTENDED_FW) != 0;
  current.performance = (features & BOARD_PERFORMANCE) != 0;
  slot_tables& s = current_slot();
  // Cleared per full cycle, so a failed posted-write request is tried again next time.
  // threshold_off is not cleared in this function, so one failure below also suppresses the
  // threshold request in later cycles.
  s.accel_off = 0;
  // The order matters: the reset works out drive_count, which the allocation loops over, and
  // collecting skips drives that have no buffers.
  reset_drive_buffers();
  alloc_drive_buffers();
  if (!is_standby(current.slot)) collect_drive_data();
  set_prefail_states();
  current.wide_blocks = (current.id_ctlr[IDC_OPTIONS] & 0x80) != 0;
  if (scan_logical_drives() != 0) return -1;
  mark_unconfigured_and_missing(first_full);

  if (low_byte_is(0x02) || current.extended_firmware || current.family == array_family::sas) {
    if (send(RET_POSTED_WRITE, current.posted_write, POSTED_WRITE_SIZE) < 0) {
      write_log(stderr,
                "\nCan't return posted write status for device: %s, slot: %d\nThe Accel "
                "attributes for this device will not be monitored.\n",
                current.device, current.slot_number);
      s.accel_off = 0xFFFF;
    }
  }
  sense_bus_parameters();

  // current is shared by the controllers, so the old status is wiped even when the request is
  // skipped; otherwise another controller's violations would stay in it.
  std::memset(current.threshold_status, 0, sizeof current.threshold_status);
  if (!s.threshold_off && !is_standby(current.slot) &&
      send(RET_THRESHOLD_STATUS, current.threshold_status, THRESHOLD_STATUS_SIZE) < 0) {
    write_log(stderr,
              "\nCan't return threshold violation status, device: %s, slot: %d\nRun TORVEK "
              "Diagnostic Utility to stamp the drives.\n",
              current.device, current.slot_number);
    s.threshold_off = true;
  }
  return 0;
}

// Gives the last stored slot even when a later identification failed. A failure after the pair
// step has already stored the slot.
int identified_slot(array_family family, int driver_index) {
  if (!slots_known || driver_index < 0 || driver_index >= ARRAY_DRIVER_INDEXES) return -1;
  return last_slot[family_number(family)][driver_index];
}

void reset_drive_buffers() {
  // Comes ahead of the early return because the drive counts belong to the selected controller and
  // are needed on each call.
  set_drive_addressing();
  slot_tables& s = current_slot();
  // Buffers are dropped once per slot, and not at all for slots from 16 up, such as 67 after the
  // 0x40 offset.
  if (current.slot >= 16 || s.drives_reset) return;
  for (auto& b : s.buffers) b.reset();
  for (auto& d : s.state) d.reset();
  for (auto& r : s.record) r.reset();
  s.drives_reset = true;
}

void alloc_drive_buffers() {
  slot_tables& s = current_slot();
  for (int n = 0; n < current.drive_count; ++n) {
    if (!drive_present(n)) continue;
    if (!s.buffers[n]) s.buffers[n] = std::make_unique<drive_buffers>();
    if (s.state[n]) continue;
    s.state[n] = std::make_unique<drive_state>();
    // A drive first seen after the second call starts with threshold_state 1 and status 3 instead
    // of a default drive_state.
    if (discovery_pass > 2) *s.state[n] = {.threshold_state = 1, .status = 3};
    if (!s.record[n]) s.record[n] = std::make_unique<drive_record>();
  }
}

// Failures are logged and passed over, so one drive cannot end the collection for the rest. The
// buffers last between cycles, and a request that is not sent leaves its part as it was.
void collect_drive_data() {
  slot_tables& s = current_slot();
  bool sas = current.family == array_family::sas;
  for (int n = 0; n < current.drive_count; ++n) {
    if (!drive_present(n) || !s.buffers[n]) continue;
    drive_buffers& b = *s.buffers[n];
    auto drive = static_cast<uint16_t>(n);
    uint32_t drive_byte = static_cast<uint32_t>(n | (big_maps() ? 0x80 : 0)) << 24;
    int slot = current.slot_number;
    if ((sas || current.performance) &&
        send(ID_PDRIVE, b.id_pdrive, sizeof b.id_pdrive, 0, sas ? 0 : drive_byte, drive) < 0)
      write_log(stderr, "ID_PDRIVE passthru failed: slot %d, drive %d\n", slot, n);
    // This byte of the ID_PDRIVE data decides whether status and thresholds are requested, so
    // ID_PDRIVE has to come first.
    if (b.id_pdrive[0x65] != 0) {
      uint32_t n_sas = static_cast<uint32_t>(n);
      // SAS drive 5 sends 0x20005 here and 0x20105 for phys_stat_b; with small maps drive 5 sends
      // 0x05000200 and 0x05010200.
      if (send(RET_PHYS_STAT, b.phys_stat_a, sizeof b.phys_stat_a, 0,
               sas ? n_sas | 0x20000 : drive_byte | 0x200, drive) < 0) {
        std::printf(" slot %d drive %d RET_PHYS_STAT passthru failed\n", slot, n);
        std::fflush(stdout);
      }
      if (sas) {
        if (send(RET_PHYS_STAT, b.phys_stat_b, sizeof b.phys_stat_b, 0, n_sas | 0x20100, drive) <
            0) {
          std::printf(" slot %d drive %d RET_PHYS_STAT passthru failed\n", slot, n);
          std::fflush(stdout);
        }
      } else {
        if (send(RET_PHYS_STAT, b.phys_stat_b, sizeof b.phys_stat_b, 0, drive_byte | 0x10200,
                 drive) < 0)
          write_log(stderr, " slot %d drive %d RET_PHYS_STAT passthru failed\n", slot, n);
        if (send(RET_MP_THRESHOLDS, b.thresholds, sizeof b.thresholds, 0, drive_byte, drive) < 0)
          write_log(stderr, "\nslot %d drive %d  return M & P thresholds failed!\n", slot, n);
      }
    }
    // Stands outside the test above, so the controls are requested whatever byte 0x65 holds.
    if (send(RET_MP_CONTROLS, b.controls, sizeof b.controls, 0,
             sas ? static_cast<uint32_t>(n) | 0x20100 : drive_byte, drive) < 0)
      write_log(stderr, "\nslot %d drive %d  return M & P controls failed!\n", slot, n);
  }
}

// identify_controller calls this by itself on first use; a later call forgets the unconfigured
// maps and the stored slots of all families.
void reset_identification() {
  for (auto& family : unconf_maps)
    for (drive_map& m : family) m = {};
  for (auto& family : last_slot)
    for (int& slot : family) slot = -1;
  slots_known = true;
}
