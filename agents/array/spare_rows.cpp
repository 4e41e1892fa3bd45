// The spare rows and trap 3047.
#include "agents/array/spare_rows.h"
#include "agents/array/row_values.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/array/array.h"
#include "agents/array/controller.h"
#include "agents/array/drives.h"
#include "agents/array/logdrv_rows.h"
#include "agents/array/pairs.h"
#include "agents/array/spares.h"
#include "agents/array/templates.h"
#include "agents/array/trap_files.h"

namespace {

// Keeps the spare rows of the selected controller current and raises a trap when a spare's status
// changes. update_spares loads one logical drive's status reply at a time into current.log_status,
// and visit_spares picks candidates from the slot's maps and hands them to update_spare. The pass
// number decides the work: pass 1 resets the tables, pass 2 makes rows and later passes run
// refresh. The helpers below refresh read that shared reply, so it must belong to the logical
// drive being visited.
constexpr int trap_spare_status = 3047;
constexpr int buses = ARRAY_MAX_BUSES;
constexpr int targets = 16;
constexpr int small_bits = 14;
constexpr uint8_t no_flags = 0xFF;  // the spare status table has no entry

// Logical drive status reply fields.
constexpr int ls_failed_small = 1;        // u32
constexpr int ls_blocks_left = 421;       // u32
constexpr int ls_spare_flags = 498;       // u8
constexpr int ls_replaced = 499;          // u8 per drive id
// Indexed with a bus number from 1, this names the same words as ls_failed_drives indexed from 0:
// bus 1 is 537 + 2 = 539.
constexpr int ls_failed_spares = 537;     // u16 per bus number (from 1)
constexpr int ls_failed_drives = 539;     // u16 per bus index (from 0)
constexpr int ls_active_spares = 825;     // u16 per bus number (from 1)
constexpr int ls_replaced_sas = 843;      // u8 per drive id: the replaced drive's number
constexpr int ls_rebuilding = 987;        // u8
// Spare flags.
constexpr uint8_t flag_present = 0x01;
constexpr uint8_t flag_building = 0x02;
constexpr uint8_t flag_failed = 0x08;
constexpr uint8_t flag_active = 0x10;
constexpr uint8_t flag_inactive = 0x20;
// ID_PDRIVE fields of SAS drives.
constexpr int pd_port = 112;  // 2 characters
constexpr int pd_box = 114;
constexpr int pd_bay = 115;

enum spare_status : int { spare_other = 1, spare_failed = 3, spare_inactive = 4,
                          spare_building = 5, spare_active = 6 };

const char* status_word(int status) {
  switch (status) {
    case spare_failed:
      return "Failed.";
    case spare_inactive:
      return "InActive.";
    case spare_building:
      return "Building.";
    case spare_active:
      return "Active.";
    default:
      return "Other.";
  }
}

// Stores a signed value through the unsigned setter, so -1 lands in the item as 0xFFFFFFFF.
void put_int(OBJECT_T* row, int position, int32_t value) {
  item_set_u32(row_item(row, position), static_cast<uint32_t>(value));
}

bool sas() { return current.family == array_family::sas; }
bool small_maps() { return addressing_scheme() == drive_scheme::small_map; }

// The spare's ID_PDRIVE reply; zeros when the drive has no buffers.
const uint8_t* id_pdrive(int d) {
  // A shared block of zeros lets callers index the reply without a null check when d is out of
  // range or the drive has no buffers.
  static const uint8_t none[sizeof(drive_buffers::id_pdrive)] = {};
  const slot_tables& s = current_slot();
  if (d < 0 || d >= ARRAY_MAX_DRIVES || !s.buffers[static_cast<std::size_t>(d)]) return none;
  return s.buffers[static_cast<std::size_t>(d)]->id_pdrive;
}

struct location {
  int bus;  // from 1
  int bay;
};

location spare_location(int d) {
  // On SAS the raw id is 16 x bus + target, so d = 18 gives bus 2, bay 2.
  if (sas()) return {d / targets + 1, d % targets};
  int per_bus = current.drives_per_bus;
  // Without a bus width the division below would be by zero, so the spare is placed at bus 1, bay
  // 0.
  if (per_bus <= 0) return {1, 0};
  return {d / per_bus + 1, d % per_bus};
}

// A bus-number word of the status reply, 0 beyond its eight buses.
uint16_t bus_word(int base, int bus) {
  // With bus numbers from 1, the last active-spares word is at 825 + 16 = 841 and ends just before
  // ls_replaced_sas at 843.
  return bus >= 0 && bus <= buses ? reply_u16(current.log_status, base + 2 * bus) : 0;
}

bool bay_set(uint16_t word, int bay) {
  // The range test comes first because a negative shift count is undefined. The shift binds
  // tighter than the mask, so this tests bit number bay of the word.
  return bay >= 0 && bay < targets && (word >> bay & 1u) != 0;
}

// Step 6: the spare's status from its flags and the status reply's maps.
int status_of(int d, uint8_t flags, location where, OBJECT_T* row) {
  const uint8_t* ls = current.log_status;
  int status = 0;
  bool building = false;
  uint8_t rebuilding = ls[ls_rebuilding];
  bool rebuilding_this = sas() ? (rebuilding & where.bay) != 0 : (rebuilding & 0x7F) == d;
  // Building is provisional here. It survives only if the active flag and the bay's active bit are
  // set as well, since each other branch below overwrites the status.
  if ((flags & flag_building) != 0 && rebuilding_this) {
    status = spare_building;
    building = true;
    row_put(row, SPARE_REBUILD_BLKS, reply_u32(ls, ls_blocks_left));
  }
  bool active_bit = bay_set(bus_word(ls_active_spares, where.bus), where.bay);
  if ((flags & flag_active) != 0 && active_bit) {
    // A building spare keeps the blocks-left count written above; one that is merely active shows
    // -1 instead.
    if (!building) {
      status = spare_active;
      put_int(row, SPARE_REBUILD_BLKS, -1);
    }
  } else if ((flags & flag_inactive) != 0 && !active_bit) {
    status = spare_inactive;
    put_int(row, SPARE_REBUILD_BLKS, -1);
  } else if ((flags & flag_failed) != 0 &&
             bay_set(bus_word(ls_failed_spares, where.bus), where.bay)) {
    // Neither this branch nor the last one writes SPARE_REBUILD_BLKS, so the column keeps what it
    // held before unless the building step has just filled it.
    status = spare_failed;
  } else {
    status = spare_other;
  }
  return status;
}

// Step 9: the drive a building or active spare stands in for.
void replaced_drive(OBJECT_T* row, int d, int status, location where) {
  const uint8_t* ls = current.log_status;
  // A zero word means no spare is active on this bus. The three columns are then reset unless the
  // status is active, in which case they keep their earlier values.
  if (bus_word(ls_active_spares, where.bus) == 0) {
    if (status != spare_active) {
      put_int(row, SPARE_REPLACED_DRV, -1);
      put_int(row, SPARE_REPLACED_DRV_BUS_NUMBER, -1);
      put_int(row, SPARE_REPLACED_DRV_BAY, -1);
    }
    return;
  }
  if (status != spare_building && status != spare_active) {
    put_int(row, SPARE_REPLACED_DRV, -1);
    return;
  }
  if (drive_number_base() != 0) {
    row_put(row, SPARE_REPLACED_DRV, ls[ls_replaced + d + 1]);
    return;
  }
  // Stops at the first failed drive that matches. When none does, the replaced-drive columns stay
  // as they were.
  for (int u = 0; u < current.drive_count; ++u) {
    if (drive_in_map(u, current.failed) == 0) continue;
    int bus = drive_bus(u);
    bool big_match = !small_maps() && bus >= 0 && bus < buses &&
                     reply_u16(ls, ls_failed_drives + 2 * bus) != 0;
    // The small-map word must equal exactly one drive's bit, so it matches only when a single
    // drive is marked: 0x00000004 matches u = 2, and 0x00000006 matches nothing. The test u < 32
    // keeps the shift defined.
    bool small_match = small_maps() && u < 32 && reply_u32(ls, ls_failed_small) == 1u << u;
    if (!big_match && !small_match) continue;
    put_int(row, SPARE_REPLACED_DRV_BUS_NUMBER, bus + 1);
    put_int(row, SPARE_REPLACED_DRV_BAY, u % targets);
    uint32_t replaced = static_cast<uint32_t>(u);
    // On SAS the reply byte for spare d is itself a drive number, and that drive's identification
    // data supplies the bay. Other big-map controllers show the target, and small maps keep the
    // drive index.
    if (big_match) replaced = sas() ? id_pdrive(ls[ls_replaced_sas + d])[pd_bay] : u % targets;
    row_put(row, SPARE_REPLACED_DRV, replaced);
    return;
  }
}

// Step 10.
int condition_of(int d, int status, location where) {
  // A small map has one failed word indexed by drive id; otherwise there is one word per bus, and
  // the bus number from 1 is turned into an index from 0.
  bool failed = small_maps() ? d < 16 && (current.failed[0] >> d & 1u) != 0
                             : where.bus >= 1 && where.bus <= buses &&
                                   bay_set(current.failed[where.bus - 1], where.bay);
  if (failed || status == spare_failed) return 4;
  const slot_tables& s = current_slot();
  const auto& record = s.record[static_cast<std::size_t>(d)];
  int condition = record ? record->condition : 0;
  // Only 1 and 3 are taken over from the drive's record. Any other value, or no record at all,
  // gives 2.
  return condition == 3 || condition == 1 ? condition : 2;
}

// Step 8: trap 3047 with its trap file. False when the trap object cannot be made.
bool status_trap(OBJECT_T* row, int d, int s, int status) {
  OBJECT_T* trap = make_trap_object(spare_status_trap_group, trap_kind::spare, trap_spare_status);
  if (trap == nullptr) return false;
  trap_set_text(trap, 0, current_slot().location);
  trap_set_int(trap, 1, static_cast<int32_t>(row_get(row, SPARE_CNTLR_INDEX)));
  trap_set_int(trap, 2, s);
  trap_set_int(trap, 3, status);
  // The trap copies the location, bus number and controller index from the row, so refresh must
  // have filled those columns before calling this.
  trap_set_text(trap, 4, item_text(row_item(row, SPARE_LOCATION_STRING)));
  trap_set_int(trap, 5, static_cast<int32_t>(row_get(row, SPARE_BUS_NUMBER)));
  char text[TRAP_TEXT_SIZE];
  if (!sas() && current.extended_firmware) {
    // Falls back to 1 so that the remainder taken for the message never divides by zero.
    int per_bus = current.drives_per_bus > 0 ? current.drives_per_bus : 1;
    std::snprintf(text, sizeof text,
                  "Spare Drive Status Change, device: %s, bus number: %d, drive: %d.\nStatus is "
                  "now %s\n",
                  current.device, drive_bus(d) + 1, d % per_bus, status_word(status));
  } else {
    std::snprintf(text, sizeof text,
                  "Spare Drive Status Change, device: %s, slot number: %d, drive: %d.\nStatus is "
                  "now %s\n",
                  current.device, current.slot_number, s, status_word(status));
  }
  raise_trap_object(trap, text, trap_spare_status);
  return true;
}

// Starting from inactive means that a spare first seen as inactive raises no trap, while one first
// seen in another status does.
void init_tables() {
  for_each_slot([](slot_tables& t) {
    std::memset(t.previous_spare_status, spare_inactive, sizeof t.previous_spare_status);
    t.spare_condition = 0;
  });
}

int refresh(OBJECT_T* row, int d, int s, int l) {
  int slot = current.slot;
  slot_tables& tables = current_slot();
  location where = spare_location(d);
  row_put(row, SPARE_CNTLR_INDEX, static_cast<uint32_t>(slot));
  row_put(row, SPARE_PHY_DRV_INDEX, static_cast<uint32_t>(s));
  put_int(row, SPARE_BUS_NUMBER, where.bus);
  put_int(row, SPARE_BAY, where.bay);

  int recorded = GetSpareStatus(slot, l, d);
  // With no table entry the flags become 0xFF, so every flag test passes and the active map
  // decides alone: a set bit gives active or building, a clear bit gives inactive.
  auto flags = recorded < 0 ? no_flags : static_cast<uint8_t>(recorded);
  current.log_status[ls_spare_flags] = flags;
  int status = status_of(d, flags, where, row);
  put_int(row, SPARE_STATUS, status);

  char text[LOCATION_SIZE];
  if (sas()) {
    const uint8_t* pd = id_pdrive(d);
    // The two port characters carry no terminator in the reply, so they are copied and ended here
    // before being printed with %s.
    char port[3] = {static_cast<char>(pd[pd_port]), static_cast<char>(pd[pd_port + 1]), 0};
    std::snprintf(text, sizeof text, "Port %s Box %u Bay %u", port, pd[pd_box],
                  static_cast<unsigned>(where.bay));
  } else {
    std::snprintf(text, sizeof text, "SCSI Port %u Drive %u", static_cast<unsigned>(where.bus),
                  static_cast<unsigned>(where.bay));
  }
  item_set_text(row_item(row, SPARE_LOCATION_STRING), text);

  if (d < SPARE_DRIVE_IDS && status != tables.previous_spare_status[d]) {
    // The previous status is stored only after the trap has been raised. If the trap object cannot
    // be made, the refresh ends before write_if_changed, and the next refresh still sees a change
    // and tries again.
    if (!status_trap(row, d, s, status)) return -1;
    tables.previous_spare_status[d] = static_cast<uint8_t>(status);
  }
  replaced_drive(row, d, status, where);
  int condition = condition_of(d, status, where);
  put_int(row, SPARE_CONDITION, condition);
  tables.spare_condition = static_cast<uint8_t>(condition);
  // Building and other are the two statuses that ask for a percentage, and even then the result is
  // -1 when no logical drive's spare word matches.
  bool idle = status == spare_failed || status == spare_inactive || status == spare_active;
  put_int(row, SPARE_PERCENT_REBUILD, idle ? -1 : spare_rebuild_percent(slot, d));
  write_if_changed(row);
  return 0;
}

// Step 3 of the visit: a candidate the logical drive's spare-id table names otherwise is not
// this logical drive's; one it names has its flags recorded first. False: skip it.
bool take_candidate(int l, int position, int raw, uint8_t flags) {
  uint16_t known = current_slot().log_spare_id[l][position];
  // A zero entry names no spare, so the candidate passes without its flags being recorded here.
  // refresh then uses whatever the table already holds for it.
  if (known == 0) return true;
  if (known != raw) return false;
  // A full table is logged; the spare is then left out rather than shown without flags.
  return record_spare_status(current.slot, l, raw, flags) == 0;
}

// One logical drive's candidate spares. False after a failed update on a small-map
// controller (the visit ends there).
bool visit_spares(int pass, int l) {
  const slot_tables& s = current_slot();
  // Read once before the loops, because refresh overwrites this byte of the reply with the flags
  // recorded for each spare it handles.
  uint8_t flags = current.log_status[ls_spare_flags];
  auto failed = [] {
    write_log(stderr, "\nCan't get spare drive status, device: %s, slot: %d\n", current.device,
              current.slot_number);
  };
  int base = drive_number_base();
  if (small_maps()) {
    for (int i = 0; i < small_bits; ++i) {
      // On a small map the bit number is both the position in the spare-id table and the raw drive
      // id.
      if ((s.spare_map[0] >> i & 1u) == 0 || !take_candidate(l, i, i, flags)) continue;
      if (update_spare(pass, i, i + base, l) != 0) {
        failed();
        return false;
      }
    }
    return true;
  }
  for (int b = 0; b < buses; ++b) {
    uint16_t word = s.spare_map[b];
    if (word == 0) continue;
    // Passes 1 and 2 consider each spare on the controller's map. Later passes keep only those
    // also on this logical drive's own map.
    if (pass >= 3) word &= s.log_spare_map[l][b];
    for (int t = 0; t < targets; ++t) {
      int raw = targets * b + t;
      // The spare-id table is looked up by target, but the value compared is the full raw id: bus
      // index 1, target 2 looks at position 2 and expects 18.
      if ((word >> t & 1u) == 0 || !take_candidate(l, t, raw, flags)) continue;
      // Here a failed update is logged and the visit goes on, unlike the small-map loop above.
      if (update_spare(pass, raw, raw + base, l) != 0) failed();
    }
  }
  return true;
}

}  // namespace

int update_spare(int pass, int d, int s, int l) {
  if (pass == 1) {
    init_tables();
    return 0;
  }
  // refresh and its helpers index the drive record table by d without a check of their own, so the
  // range is enforced here.
  if (d < 0 || d >= ARRAY_MAX_DRIVES) return -1;
  if (pass == 2) {
    if (make_spare_object(s) != nullptr) return 0;
    write_log(stderr, "\nSpare drive initialization failed, device: %s, inst: %d\n",
              current.device, s);
    return -1;
  }
  OBJECT_T* row = find_row("spare drive", "qra", "spare", {pair_lower_slot(current.slot), s});
  if (row == nullptr) return -1;
  return refresh(row, d, s, l);
}

int update_spares(int pass) {
  int drives[ARRAY_LOGICAL_DRIVES];
  int count = configured_logical_drives(drives);
  for (int i = 0; i < count; ++i) {
    // Must come before the flag test and the visit, as both read the reply it loads. A failure
    // ends the whole update, leaving later logical drives unvisited.
    if (!read_logical_status(drives[i])) return -1;
    if ((current.log_status[ls_spare_flags] & flag_present) == 0) continue;
    if (!visit_spares(pass, drives[i])) return -1;
  }
  return 0;
}
