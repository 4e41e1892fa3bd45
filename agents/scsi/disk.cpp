// Hard drives and their "scsi/hd" rows, and the spin-up time table.
#include "agents/scsi/disk.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agents/scsi/box.h"
#include "agents/scsi/command.h"
#include "agents/scsi/scsi.h"
#include "agents/scsi/target.h"
#include "platform/dev/le.h"

namespace {

// {u16 adapter base address, u8 target, u8 0 when in use, u16 spin-up time, 3 bytes}.
constexpr int spinup_bytes = 270;
// 270 bytes hold 30 entries of 9 bytes.
constexpr int spinup_entry = 9;

// Only the first spinup_entries entries are valid; bytes beyond them may be left from an earlier
// read.
std::uint8_t spinup_table[spinup_bytes];
int spinup_entries = 0;

constexpr std::size_t info_base = 16;
// Fields of the negotiation reply.
constexpr std::size_t neg_since = 0, neg_read = 52, neg_written = 60, neg_seek = 100,
                      neg_ecc = 104, neg_recovered_reads = 108, neg_recovered_writes = 112,
                      neg_hard_reads = 116, neg_hard_writes = 120, neg_timeouts = 124;

// Text starts after the 4-byte page header. At most 64 bytes of it are looked at and at most 13
// shown.
constexpr std::size_t serial_text = 4, serial_max = 64, serial_shown = 13;
constexpr std::uint8_t informational_exception = 0x5D;

// Joins two little-endian words, the low one first in memory.
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(tvk::le_get32(p + 4)) << 32 | tvk::le_get32(p);
}

// Returns a pointer that c->disks keeps owning, or null when the row cannot be made; nothing is
// stored then, so the next inventory tries again. Values of -1 stand until a later step learns
// better.
disk_record* make_disk(controller* c, int t) {
  auto record = std::make_unique<disk_record>();
  record->target = t;
  char path[OBJECT_PATH_SIZE];
  std::snprintf(path, sizeof path, "%s.%d.%d.%d", scsi_families[FAMILY_HD].path,
                c->slot_number, c->bus_number, t);
  scsi_row_attach(&record->hd, create_family_object(FAMILY_HD, path));
  OBJECT_T* hd = record->hd.object;
  if (hd == nullptr) return nullptr;
  item_set_u32(attr(hd, HD_CNTLR_INDEX), static_cast<std::uint32_t>(c->slot_number));
  item_set_u32(attr(hd, HD_BUS_INDEX), static_cast<std::uint32_t>(c->bus_number));
  item_set_u32(attr(hd, HD_INDEX), static_cast<std::uint32_t>(t));
  item_set_u32(attr(hd, HD_PARENT), static_cast<std::uint32_t>(t + 1));
  item_set_u32(attr(hd, HD_SCSI_ID), static_cast<std::uint32_t>(t));
  item_set_i32(attr(hd, HD_SIZE), -1);
  item_set_u32(attr(hd, HD_SECTOR_SIZE), 512);
  item_set_i32(attr(hd, HD_FUNC_TEST1), -1);
  item_set_i32(attr(hd, HD_FUNC_TEST2), -1);
  item_set_u32(attr(hd, HD_STATS_PRESERVED), 7);
  item_set_i32(attr(hd, HD_POST_ERRS), -1);
  item_set_i32(attr(hd, HD_POST_ERR_CODE), -1);
  item_set_text(attr(hd, HD_OS_NAME), "");
  // Looked up once, at creation, so the spin-up table has to be read before the first inventory.
  item_set_i32(attr(hd, HD_SPINUP_TIME), spinup_time(tvk::le_get32(c->information + info_base), t));
  c->disks[t] = std::move(record);
  return c->disks[t].get();
}

// A direct-access target's record, NULL for other targets.
target_record* disk_target(controller* c, int t) {
  // The type comes from the target's INQUIRY data, so a target that is no longer a disk is skipped
  // even if a disk record for its id remains.
  target_record* target = c->targets[t].get();
  return target != nullptr && device_type(target) == DEVICE_DISK ? target : nullptr;
}

// Each page is asked for on its own, and a failed request does not stop the others. Most fields
// are set to their "unknown" value first and overwritten only by a good reply; size and serial
// number follow rules of their own.
void read_drive_pages(controller* c, int t, disk_record* disk) {
  OBJECT_T* hd = disk->hd.object;
  std::uint8_t capacity[8] = {};
  if (scsi_command(CMD_READ_CAPACITY, c->slot, t, capacity) == 0) {
    // The size is stored only while it is unknown. A failed request sets it back to -1, so the
    // next good reply is taken again, for instance after a drive was exchanged.
    if (item_get_i32(attr(hd, HD_SIZE)) == -1)
      item_set_u32(attr(hd, HD_SIZE), disk_size_mib(tvk::be_get32(capacity), tvk::be_get32(capacity + 4)));
  } else {
    item_set_i32(attr(hd, HD_SIZE), -1);
  }

  std::uint8_t page[SERIAL_PAGE_SIZE] = {};
  if (scsi_command(CMD_SERIAL_PAGE, c->slot, t, page) == 0) {
    item_set_text(attr(hd, HD_SERIAL_NUM), disk_serial(page, sizeof page));
    std::memcpy(disk->serial, page, sizeof page);
  } else if (item_get_u32(attr(hd, HD_STATUS)) == DISK_OK_REMOVED) {
    // Only a drive recorded as removed loses its serial number; after any other failed request the
    // last known one stays in the row.
    item_set_text(attr(hd, HD_SERIAL_NUM), "SERIAL N/A");
  }

  // The low three bits of byte 1 give the format of the defect list. Formats 4 and 5 use 8 bytes a
  // defect, so a list length of 40 means 5 defects. For other formats the count stays -1.
  item_set_i32(attr(hd, HD_USED_REALLOCS), -1);
  std::uint8_t defects[4] = {};
  if (scsi_command(CMD_DEFECT_HEADER, c->slot, t, defects) == 0 &&
      ((defects[1] & 7) == 4 || (defects[1] & 7) == 5))
    item_set_u32(attr(hd, HD_USED_REALLOCS), tvk::be_get16(defects + 2) / 8);

  // A value of 3 makes update_disk_status ask for the pre-failure log. It takes a good reply with
  // bit 3 of byte 2 clear; otherwise 2 stands and the log is not read.
  item_set_u32(attr(hd, HD_PRE_FAIL_MONITORING), 2);
  std::uint8_t exceptions[12] = {};
  if (scsi_command(CMD_MODE_EXCEPTIONS, c->slot, t, exceptions) == 0 && (exceptions[2] & 8) == 0)
    item_set_u32(attr(hd, HD_PRE_FAIL_MONITORING), 3);

  // Code 1 stands for an unknown speed. The rate is at bytes 20-21 of the geometry page, which
  // follows a 4-byte mode header because the command leaves out block descriptors: hence offset
  // 24.
  item_set_u32(attr(hd, HD_ROTATIONAL_SPEED), 1);
  std::uint8_t geometry[26] = {};
  if (scsi_command(CMD_MODE_GEOMETRY, c->slot, t, geometry) == 0)
    item_set_u32(attr(hd, HD_ROTATIONAL_SPEED),
                 static_cast<std::uint32_t>(rotation_code(tvk::be_get16(geometry + 24))));
}

// Takes the target's last good negotiation reply, so after a failed request the counters keep
// their values while the service hours go on rising.
void copy_counters(OBJECT_T* hd, const std::uint8_t* n) {
  // A start time in seconds, widened to 64 bits before the subtraction. A start 7300 seconds ago
  // gives 2 hours, as the division drops the rest.
  std::int64_t since = static_cast<std::int32_t>(tvk::le_get32(n + neg_since));
  item_set_u32(attr(hd, HD_SERVICE_HOURS),
               static_cast<std::uint32_t>((static_cast<std::int64_t>(std::time(nullptr)) - since) / 3600));
  // Byte counts become 512-byte sectors: 1048576 bytes are 2048 sectors. Each result is split over
  // a high and a low 32-bit item.
  std::uint64_t read = le64(n + neg_read) >> 9, written = le64(n + neg_written) >> 9;
  item_set_u32(attr(hd, HD_HIGH_READ_SECTORS), static_cast<std::uint32_t>(read >> 32));
  item_set_u32(attr(hd, HD_LOW_READ_SECTORS), static_cast<std::uint32_t>(read));
  item_set_u32(attr(hd, HD_HIGH_WRITE_SECTORS), static_cast<std::uint32_t>(written >> 32));
  item_set_u32(attr(hd, HD_LOW_WRITE_SECTORS), static_cast<std::uint32_t>(written));
  item_set_u32(attr(hd, HD_HARD_READ_ERRS), tvk::le_get32(n + neg_hard_reads));
  item_set_u32(attr(hd, HD_HARD_WRITE_ERRS), tvk::le_get32(n + neg_hard_writes));
  item_set_u32(attr(hd, HD_ECC_CORR_READS), tvk::le_get32(n + neg_ecc));
  item_set_u32(attr(hd, HD_RECV_READ_ERRS), tvk::le_get32(n + neg_recovered_reads));
  item_set_u32(attr(hd, HD_RECV_WRITE_ERRS), tvk::le_get32(n + neg_recovered_writes));
  item_set_u32(attr(hd, HD_SEEK_ERRS), tvk::le_get32(n + neg_seek));
  item_set_u32(attr(hd, HD_TIMEOUTS), tvk::le_get32(n + neg_timeouts));
}

// Stores the new status in the row, so prior must have been read before the call. The hot_plug
// text is put straight before "SCSI" and brings its own trailing space, or is empty.
void send_status_trap(controller* c, disk_record* disk, const char* hot_plug,
                      std::uint32_t prior, std::uint32_t status) {
  OBJECT_T* hd = disk->hd.object;
  char text[256];
  std::snprintf(text, sizeof text,
                "The Status of a %sSCSI hard drive has CHANGED\n\tht=cha slot=%d ha=%d id=%d\n"
                "\tPrior status %s\n\tNew status %s\n",
                hot_plug, c->slot_number, c->slot, disk->target, disk_status_text(prior),
                disk_status_text(status));
  item_set_u32(attr(hd, HD_STATUS), status);
  // The daemon reads the trap's variables from the file: it must hold the new status.
  rewrite_on_change(&disk->hd);
  const int indices[] = {HD_STATUS, HD_CNTLR_INDEX, HD_BUS_INDEX, HD_INDEX,
                         HD_VENDOR, HD_MODEL,       HD_FW_REV,    HD_SERIAL_NUM};
  send_trap(hd, indices, static_cast<int>(std::size(indices)), text, TRAP_DISK_STATUS);
  note_trap();
  // Changed after the row was written for the trap, so it reaches the file with the row's next
  // rewrite, such as the one in finish_controller.
  item_set_i32(attr(hd, HD_SPINUP_TIME), -1);
}

}  // namespace

// The count is zeroed first, so after a failed read spinup_time finds nothing and returns -1.
void read_spinup_table() {
  spinup_entries = 0;
  int length = spinup_bytes;
  if (read_rom_variable("SPINUPTIME", spinup_table, &length) != 0) return;
  if (length < 0) length = 0;
  if (length > spinup_bytes) length = spinup_bytes;
  // A partial entry at the end is dropped: 20 bytes give 2 entries.
  spinup_entries = length / spinup_entry;
}

// The first entry in use that matches both adapter and target wins; -1 when there is none.
int spinup_time(std::uint32_t base_address, int target) {
  for (int i = 0; i < spinup_entries; ++i) {
    const std::uint8_t* e = spinup_table + i * spinup_entry;
    // The table holds only 16 bits of the base address, so 0x00016000 matches an entry of 0x6000.
    if (tvk::le_get16(e) == (base_address & 0xFFFF) && e[2] == target && e[3] == 0)
      return tvk::le_get16(e + 4);
  }
  return -1;
}

// For instance 2097152 blocks of 512 bytes are 2^30 bytes, which gives 1024 MiB.
std::uint32_t disk_size_mib(std::uint32_t last_block, std::uint32_t block_length) {
  // The product of block address and length overflows 32 bits for large disks.
  std::uint64_t mib = static_cast<std::uint64_t>(last_block) * block_length >> 20;
  // The cap stops one short of 0xFFFFFFFF, which read as a signed value is the -1 that marks an
  // unknown size.
  return mib < 0xFFFFFFFE ? static_cast<std::uint32_t>(mib) : 0xFFFFFFFE;
}

// Shows the run of letters and digits at the end of the text, at most 13 of them: "ABC 12345"
// gives "12345". Text that ends in something else, such as padding spaces, has no such run, and
// its first 13 characters are taken as they are.
std::string disk_serial(const std::uint8_t* page, std::size_t length) {
  if (length <= serial_text) return "";
  // The smallest of the page's own length, 64 and the bytes at hand, so a large page length cannot
  // lead past the buffer.
  std::size_t limit = std::min<std::size_t>({page[3], serial_max, length - serial_text});
  std::string_view text = reply_text(page, serial_text, serial_text + limit);
  std::size_t from = text.size();
  while (from > 0 && text.size() - from < serial_shown &&
         std::isalnum(static_cast<unsigned char>(text[from - 1])))
    --from;
  if (from < text.size()) return std::string(text.substr(from));
  return std::string(text.substr(0, serial_shown));
}

// Bands of 100 either side of 7200, 10000 and 15000, ends excluded: 7200 gives 2, while 7100 gives
// 1, as does any rate outside the bands.
int rotation_code(unsigned rate) {
  if (rate > 7100 && rate < 7300) return 2;
  if (rate > 9900 && rate < 10100) return 3;
  if (rate > 14900 && rate < 15100) return 4;
  return 1;
}

const char* disk_status_text(std::uint32_t status) {
  switch (status) {
    case DISK_OTHER: return "OTHER";
    case DISK_OK: return "OK";
    case DISK_FAILED: return "FAILED";
    case DISK_OK_REMOVED: return "OK REMOVED";
    case DISK_FAILED_REMOVED: return "FAILED REMOVED";
    case DISK_PRE_FAILURE: return "PRE FAILURE";
    default: return "UNKNOWN";
  }
}

// A removed drive counts as failed even if it worked when it was taken out. Only a predicted
// failure is "degraded".
int disk_condition(std::uint32_t status) {
  switch (status) {
    case DISK_OK: return CONDITION_OK;
    case DISK_FAILED:
    case DISK_OK_REMOVED:
    case DISK_FAILED_REMOVED: return CONDITION_FAILED;
    case DISK_PRE_FAILURE: return CONDITION_DEGRADED;
    default: return CONDITION_OTHER;
  }
}

// Turns the bay's flags and state into the row's codes and the trap's wording. A bay that is not
// hot-plug returns at once, so neither its presence flags nor the box's placement matter.
bay_status disk_bay_status(std::uint16_t flags, int state, int box_placement) {
  int working = state == BAY_STATE_FAILED ? DISK_FAILED : DISK_OK;
  if ((flags & BAY_HOT_PLUG) == 0)
    return {.status = working, .location = 1, .hot_plug = 3, .placement = 1, .text = "Non-Hot-Plug "};
  bay_status b{.status = working, .location = 2, .hot_plug = 2, .placement = 1, .text = ""};
  if ((flags & BAY_PRESENT) == 0) {
    // With no drive present, the working state no longer counts. The tests run in order, so the
    // plain removed flag wins when both removal flags are set.
    b.status = DISK_OTHER;
    if ((flags & BAY_FAILED_REMOVED) != 0) b.status = DISK_FAILED_REMOVED;
    if ((flags & BAY_REMOVED) != 0) b.status = DISK_OK_REMOVED;
  }
  if (box_placement == PLACEMENT_INTERNAL) {
    b.placement = 2;
    b.text = "Internal Hot-Plug ";
  } else if (box_placement == PLACEMENT_EXTERNAL) {
    b.placement = 3;
    b.text = "External Hot-Plug ";
  }
  return b;
}

// Makes missing disk records and refreshes the identity and drive pages of every disk target. It
// has to come before update_disk_status, which skips targets without a record and relies on
// HD_PRE_FAIL_MONITORING as set here.
void take_disk_inventory(controller* c) {
  for (int t = 0; t < c->targets_per_bus; ++t) {
    target_record* target = disk_target(c, t);
    if (target == nullptr) continue;
    disk_record* disk = c->disks[t].get();
    // A disk whose row cannot be made is passed over; the remaining targets are still handled.
    if (disk == nullptr && (disk = make_disk(c, t)) == nullptr) continue;
    OBJECT_T* hd = disk->hd.object;
    item_set_text(attr(hd, HD_MODEL), reply_text(target->inquiry, INQUIRY_PRODUCT, INQUIRY_REVISION));
    item_set_text(attr(hd, HD_FW_REV), reply_text(target->inquiry, INQUIRY_REVISION, INQUIRY_TEXT_END));
    item_set_text(attr(hd, HD_VENDOR), reply_text(target->inquiry, INQUIRY_VENDOR, INQUIRY_PRODUCT));
    read_drive_pages(c, t, disk);
  }
}

// Combines the bay's word with the drive's own pre-failure log, then stores the status or reports
// its change. A record whose target is gone keeps its last status and condition.
void update_disk_status(controller* c) {
  for (int t = 0; t < c->targets_per_bus; ++t) {
    target_record* target = disk_target(c, t);
    disk_record* disk = c->disks[t].get();
    if (target == nullptr || disk == nullptr) continue;
    OBJECT_T* hd = disk->hd.object;
    copy_counters(hd, target->negotiation);

    int placement = c->box != nullptr ? c->box->placement : PLACEMENT_NONE;
    bay_status bay = disk_bay_status(bay_flags(target), bay_state(target), placement);
    item_set_u32(attr(hd, HD_LOCATION), static_cast<std::uint32_t>(bay.location));
    item_set_u32(attr(hd, HD_HOT_PLUG), static_cast<std::uint32_t>(bay.hot_plug));
    item_set_u32(attr(hd, HD_PLACEMENT), static_cast<std::uint32_t>(bay.placement));
    auto status = static_cast<std::uint32_t>(bay.status);
    // Read before anything below changes it, since it is the trap's prior status.
    std::uint32_t stored = item_get_u32(attr(hd, HD_STATUS));

    // A cleared exception code leaves the bay's word: a failed drive is never reported
    // ok by its log.
    if (item_get_u32(attr(hd, HD_PRE_FAIL_MONITORING)) == 3) {
      std::uint8_t log[10] = {};
      if (scsi_command(CMD_LOG_PRE_FAILURE, c->slot, t, log) == 0 &&
          log[8] == informational_exception && status != DISK_FAILED)
        status = DISK_PRE_FAILURE;
    }

    // In the first passes the status is stored without a trap, so settling at start-up raises no
    // alarms. From pass 5 on, a difference goes through send_status_trap, which stores the new
    // value itself.
    if (pass_counter < 5) item_set_u32(attr(hd, HD_STATUS), status);
    else if (status != stored) send_status_trap(c, disk, bay.text, stored, status);

    // Taken from the row, which holds the current status whichever branch ran. finish_controller
    // folds this condition into the adapter's.
    disk->condition = disk_condition(item_get_u32(attr(hd, HD_STATUS)));
    item_set_u32(attr(hd, HD_CONDITION), static_cast<std::uint32_t>(disk->condition));
  }
}

// Dropping the count is enough, as lookups never go past it; the disk records belong to the
// controllers and go with them.
void disk_reset() { spinup_entries = 0; }
