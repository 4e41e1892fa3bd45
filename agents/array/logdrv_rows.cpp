// The logical-drive rows, their performance rows and trap 3034.
#include "agents/array/logdrv_rows.h"
#include "agents/array/row_values.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/array/array.h"
#include "agents/array/blink.h"
#include "agents/array/controller.h"
#include "agents/array/drives.h"
#include "agents/array/pairs.h"
#include "agents/array/templates.h"
#include "agents/array/trap_files.h"

namespace {

// Turns the controller's replies about a logical drive into table rows and raises a trap when its
// status changes. update_logical_drives walks the configured drives, reads the replies for each
// and hands them to update_log_drive and, with performance monitoring, to update_logdrv_perf; the
// pass number decides whether tables are reset, a row is made or its values are refreshed. The
// status reply travels through the shared current.log_status, so it must be read for a drive
// before that drive's row is refreshed. State that outlasts a pass, such as the previous status
// and the condition, is kept in current_slot().
constexpr int trap_logical_status = 3034;
constexpr int id_log_drv_size = 512;
constexpr int buses = ARRAY_MAX_BUSES;
constexpr int targets = 16;
constexpr int small_bits = 14;  // drive ids of a small-map controller's maps

// Logical drive status reply fields.
constexpr int ls_code = 0;
constexpr int ls_failed_small = 1;     // u32
// Offsets such as 421 and 987 are odd, so these fields are fetched from the byte buffer with the
// reply_ functions and not through a struct.
constexpr int ls_blocks_left = 421;    // u32
constexpr int ls_rebuilding = 987;     // u8
constexpr int ls_blocks_left_64 = 988; // u64
// SENSE_CONFIG fields.
constexpr int sc_fault_tolerance = 12;  // u16
constexpr int sc_members_small = 46;    // u32
// Bus b's map is at 98 + 2 x b, so bus 3 is read at 104. The single map at 46 is read instead when
// small_maps() holds.
constexpr int sc_members_big = 98;      // u16 per bus
// ID_LOG_DRV fields.
constexpr int il_block_size = 0;        // u16
constexpr int il_blocks_64 = 94;        // u64

struct status_row {
  uint32_t status;
  const char* word;
};
// Indexed by the code byte of the status reply, so the order is fixed: code 0 gives status 2 and
// code 5 gives status 7. The row and the trap carry the status number, not the code.
constexpr status_row statuses[] = {
    {2, "OK."},          {3, "Failed."},       {4, "Unconfigured."},
    {5, "Recovering."},  {6, "Ready for rebuild."}, {7, "Rebuilding."},
    {8, "Wrong drive."}, {9, "Bad connect."},  {10, "Overheating."},
    {11, "Shutdown."},   {12, "Expanding."},   {13, "NotAvailable."},
    {14, "QueuedForExpansion."},
};
constexpr status_row unknown_status = {1, "Unknown status."};

// Shared by all drives and cleared before each ID_LOG_DRV, so its content holds just for the drive
// being visited.
uint8_t identify_reply[id_log_drv_size];


bool small_maps() { return addressing_scheme() == drive_scheme::small_map; }

// The drive id of a map bit: numbered from 1 on the boards that do so.
uint16_t drive_id(int bit) { return static_cast<uint16_t>(bit + drive_number_base()); }

// A RAW list of one byte per drive id.
void put_ids(OBJECT_T* row, int position, const uint16_t* ids, int count) {
  ITEM_T* item = row_item(row, position);
  auto* bytes = reinterpret_cast<uint8_t*>(item_value(item));
  // Clears the whole item first, so that ids of a longer earlier list do not stay behind the new
  // ones.
  std::memset(bytes, 0, static_cast<std::size_t>(item->size));
  // Ids beyond the item's room are dropped, and the length set below is the number really stored,
  // 0 for an empty list.
  if (count > item->size) count = item->size;
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(ids[i]);
  item->len = static_cast<int16_t>(count);
}

// The codes and the row's values do not run in the same order: 2 becomes 3, while 1 becomes 4. A
// code without a case, 0 among them, gives 2, for which available_spares lists no spares.
uint32_t fault_tolerance(uint16_t code) {
  switch (code) {
    case 2:
      return 3;
    case 1:
      return 4;
    case 3:
      return 5;
    case 5:
      return 7;
    default:
      return 2;
  }
}

// Gives 2 for OK, 3 for degraded, 4 for failed and 1 for an unknown status. An OK drive with a bad
// member therefore reports condition 3 while its status stays 2.
int condition_of(uint32_t status, bool degraded_members) {
  switch (status) {
    case 2:
      return degraded_members ? 3 : 2;
    case 3: case 4: case 8: case 9: case 11:
      return 4;
    case 5: case 6: case 7: case 10: case 12: case 13: case 14:
      return 3;
    default:
      return 1;
  }
}

// Step 13: the spares the logical drive can use, kept in its spare-id table too.
void available_spares(OBJECT_T* row, int l, uint32_t tolerance) {
  slot_tables& s = current_slot();
  uint16_t ids[buses * targets];
  int count = 0;
  // With tolerance 2 neither branch runs and the row gets an empty list. A small map offers every
  // spare of the controller; otherwise a spare must also be in this logical drive's own
  // log_spare_map.
  if (tolerance != 2 && small_maps()) {
    for (int i = 0; i < small_bits; ++i)
      if ((s.spare_map[0] >> i & 1u) != 0) s.log_spare_id[l][i] = ids[count++] = drive_id(i);
  } else if (tolerance != 2) {
    // Bit t of bus b is drive 16 x b + t, so bit 3 on bus 1 is 19 before the numbering base is
    // added.
    for (int b = 0; b < buses; ++b) {
      if (s.spare_map[b] == 0) continue;
      for (int t = 0; t < targets; ++t)
        if ((s.spare_map[b] & s.log_spare_map[l][b]) >> t & 1u)
          s.log_spare_id[l][t] = ids[count++] = drive_id(targets * b + t);
    }
  }
  put_ids(row, LOG_AVAIL_SPARES, ids, count);
}

// Step 15: the member drives, their blink time and the member table.
void members(OBJECT_T* row, int l, const uint8_t* blink) {
  slot_tables& s = current_slot();
  const uint8_t* cfg = current.sense_config[l];
  uint16_t ids[buses * targets];
  int count = 0;
  uint16_t* table = s.log_members[l];
  // Element 0 holds the count and the ids follow from element 1. It is zeroed here because the
  // small-map branch does not fill the table, which then reads as empty.
  table[0] = 0;
  if (small_maps()) {
    uint32_t map = reply_u32(cfg, sc_members_small);
    for (int i = 0; i < small_bits; ++i)
      if ((map >> i & 1u) != 0) ids[count++] = drive_id(i);
  } else {
    for (int b = 0; b < buses; ++b) {
      // Spares are masked out of the members: a configured map of 0x000F with a spare map of
      // 0x0008 leaves 0x0007, targets 0 to 2.
      auto map = static_cast<uint16_t>(reply_u16(cfg, sc_members_big + 2 * b) & ~s.spare_map[b]);
      for (int t = 0; t < targets; ++t) {
        if ((map >> t & 1u) == 0) continue;
        uint16_t id = drive_id(targets * b + t);
        ids[count++] = id;
        item_set_u32(row_item(row, LOG_BLINK_TIME), drive_blink_time(blink, id));
        // A full table takes no more ids, but the row's list still gets the drive. The count is
        // raised before the store, so the first id lands in element 1.
        if (table[0] < LOG_MEMBER_IDS) table[++table[0]] = id;
      }
    }
  }
  put_ids(row, LOG_PHY_DRV_IDS, ids, count);
}

// Step 16: an OK logical drive with a failed member, or (small maps) a member past its
// thresholds, is degraded.
bool degraded_members(int l) {
  const uint8_t* cfg = current.sense_config[l];
  if (small_maps()) {
    uint32_t map = reply_u32(cfg, sc_members_small);
    if ((map & current.failed[0]) != 0) return true;
    for (int i = 0; i < small_bits; ++i)
      if ((map >> i & 1u) != 0 && (current.threshold_status[i] & 1) != 0) return true;
    return false;
  }
  for (int b = 0; b < buses; ++b)
    if ((reply_u16(cfg, sc_members_big + 2 * b) & current.failed[b]) != 0) return true;
  return false;
}

// Step 7: trap 3034 with its trap file. False when the trap object cannot be made.
bool status_trap(int n, const status_row& status) {
  // The trap carries the pair's lower slot, as the row does, while the text names the controller's
  // own slot number. refresh stores the new status after this call, so a false return keeps the
  // old one and the change is seen again on the next refresh.
  OBJECT_T* trap =
      make_trap_object(logical_status_trap_group, trap_kind::logical_drive, trap_logical_status);
  if (trap == nullptr) return false;
  trap_set_text(trap, 0, current_slot().location);
  trap_set_int(trap, 1, pair_lower_slot(current.slot));
  trap_set_int(trap, 2, n);
  trap_set_int(trap, 3, static_cast<int32_t>(status.status));
  char text[TRAP_TEXT_SIZE];
  std::snprintf(text, sizeof text,
                "Logical Drive Status Change, device: %s, slot number: %d, drive: %d.\nStatus is "
                "now %s\n",
                current.device, current.slot_number, n, status.word);
  raise_trap_object(trap, text, trap_logical_status);
  return true;
}

// Resets the tables of every slot, not just the selected one, and runs again for each logical
// drive visited on pass 1, ahead of the refreshes that fill them.
void init_tables() {
  for_each_slot([](slot_tables& s) {
    std::memset(s.log_condition, 0, sizeof s.log_condition);
    for (int32_t& p : s.percent_rebuild) p = -1;
  });
}

// Works from replies that the caller has already read and writes the row once, at the end. A
// failed trap returns early, with the first fields set but the row not written.
int refresh(OBJECT_T* row, int l, int n, const uint8_t* blink, const uint8_t* identify) {
  slot_tables& s = current_slot();
  const uint8_t* status_reply = current.log_status;
  const uint8_t* cfg = current.sense_config[l];
  row_put(row, LOG_CNTLR_INDEX, static_cast<uint32_t>(pair_lower_slot(current.slot)));
  row_put(row, LOG_INDEX, static_cast<uint32_t>(n));
  item_set_text(row_item(row, LOG_OS_NAME), "");
  uint32_t tolerance = fault_tolerance(reply_u16(cfg, sc_fault_tolerance));
  row_put(row, LOG_FAULT_TOL, tolerance);

  uint8_t code = status_reply[ls_code];
  // A code of 13 or more takes the unknown entry instead of reading past the table.
  const status_row& status = code < std::size(statuses) ? statuses[code] : unknown_status;
  row_put(row, LOG_STATUS, status.status);
  // Comparing with the stored status makes a drive that stays in one state raise one trap and not
  // one per pass.
  if (status.status != s.log_previous_status[l] && !status_trap(n, status)) return -1;
  s.log_previous_status[l] = static_cast<uint8_t>(status.status);

  bool auto_release = std::strncmp(os_release, "3.2v4.0", 7) == 0 ||
                      std::strncmp(os_release, "3.2v4.1", 7) == 0;
  row_put(row, LOG_AUTO_REL, auto_release ? 0xFFFFFFFFu : 0);
  // These are reply codes, not status numbers: 5 is rebuilding (status 7) and 10 is expanding
  // (status 12). In any other state the two rebuild fields below hold 0xFFFFFFFF.
  bool rebuilding = code == 5 || code == 10;
  uint32_t left = reply_u32(status_reply, ls_blocks_left);
  row_put(row, LOG_REBUILD_BLKS, rebuilding ? left : 0xFFFFFFFFu);
  row_put(row, LOG_REBUILDING_PHY_DRV, rebuilding ? status_reply[ls_rebuilding] : 0xFFFFFFFFu);

  // The division by 2048 used for wide counts turns 512-byte blocks into megabytes, 4194304 blocks
  // into 2048, so it holds for that block size alone.
  bool wide_512 = current.wide_blocks && reply_u16(identify, il_block_size) == 512;
  uint32_t expansion_left = left;
  if (current.wide_blocks) {
    uint64_t wide_left = reply_u64(status_reply, ls_blocks_left_64) / 2048;
    expansion_left = wide_512 ? static_cast<uint32_t>(wide_left) : 0xFFFFFFFFu;
  }
  // A rebuild is measured by the 32-bit count against rebuild_blocks, an expansion by the count
  // chosen above against total_blocks. Any other state gives -1, which the unsigned row field
  // holds as 0xFFFFFFFF.
  int32_t percent = code == 5    ? percent_done(left, s.rebuild_blocks[l])
                    : code == 10 ? percent_done(expansion_left, s.total_blocks[l])
                                 : -1;
  s.percent_rebuild[l] = percent;
  row_put(row, LOG_PERCENT_REBUILD, static_cast<uint32_t>(percent));

  uint32_t low = current.board_id & 0xFF;
  uint32_t has_accel = 2;
  if (low == 2 || current.extended_firmware || current.family == array_family::sas) {
    bool all = current.posted_write[8] != 0;
    // A nonzero byte 8 covers all logical drives; otherwise bit l of the first word decides. With
    // byte 8 zero and a word of 0x5, drives 0 and 2 get 4 and drive 1 gets 3.
    has_accel = all || (reply_u32(current.posted_write, 0) >> l & 1u) != 0 ? 4 : 3;
  }
  row_put(row, LOG_HAS_ACCEL, has_accel);
  available_spares(row, l, tolerance);

  // Stays 0xFFFFFFFF for wide blocks that are not 512 bytes. In the product below the first factor
  // is widened before multiplying, because the largest result, 65535 x 255 x 255 = 4261413375,
  // does not fit a signed int.
  uint64_t size = 0xFFFFFFFFu;
  if (!current.wide_blocks)
    size = static_cast<uint64_t>(reply_u16(cfg, 30)) * cfg[32] * cfg[44] / 2048;
  else if (wide_512)
    size = static_cast<uint32_t>(reply_u64(identify, il_blocks_64) / 2048);
  row_put(row, LOG_SIZE, static_cast<uint32_t>(size));
  members(row, l, blink);

  // The && keeps the member check to status 2, the one case in which condition_of looks at its
  // result.
  int condition = condition_of(status.status, status.status == 2 && degraded_members(l));
  row_put(row, LOG_CONDITION, static_cast<uint32_t>(condition));
  s.log_condition[l] = static_cast<uint8_t>(condition);
  row_put(row, LOG_STRIPE_SIZE, s.stripe[l]);
  write_if_changed(row);
  return 0;
}

}  // namespace

// With 250 left of 1000 the result is 75, and with 1 left of 3 it is 66. More left than the total
// goes negative: 3000 of 1000 gives -200.
int32_t percent_done(uint32_t left, uint32_t total) {
  if (total == 0) return -1;
  auto divisor = static_cast<float>(total);
  double percent = 100.0 - static_cast<double>(left) / divisor * 100.0;
  // Beyond the 32-bit range (more left than the total) the value is cut, not undefined.
  constexpr double low = std::numeric_limits<int32_t>::min();
  constexpr double high = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(std::fmin(std::fmax(percent, low), high)));
}

// A refresh depends on pass 2 having made the row: when find_row yields none, the drive is
// reported as failed and no row is made in its place.
int update_log_drive(int pass, int l, int n, const uint8_t* blink, const uint8_t* identify) {
  if (pass == 1) {
    init_tables();
    return 0;
  }
  if (pass == 2) {
    if (make_log_object(n) != nullptr) return 0;
    write_log(stderr, "\nLogical drive initialization failed, device: %s, slot: %d, inst: %d\n",
              current.device, pair_lower_slot(current.slot), n);
    return -1;
  }
  OBJECT_T* row = find_row("logical drive", "qra", "log", {pair_lower_slot(current.slot), n});
  if (row == nullptr) return -1;
  return refresh(row, l, n, blink, identify);
}

int update_logdrv_perf(int pass, int l, int n) {
  int owner = pair_lower_slot(current.slot);
  if (pass == 1) return 0;
  if (pass == 2) {
    if (make_logpf_object(n) != nullptr) return 0;
    write_log(stderr,
              "\nLogical drive performance monitoring initialization failed, device: %s, slot: "
              "%d, inst: %d\n",
              current.device, owner, n);
    return -1;
  }
  OBJECT_T* row = find_row("logical drive performance monitoring", "qra", "logpf", {owner, n, 1});
  if (row == nullptr) return -1;
  const uint8_t* perf = current.perf_buffer;
  // The per-drive blocks start at byte 88 and take 64 bytes each, so bit 2 is read from 216. This
  // needs the bit number l, not the row index n.
  const uint8_t* block = perf + 88 + 64 * l;
  uint32_t sample = reply_u32(perf, 0);
  // A count of 600 over a sample of 300 gives 600 x 10 / 300 = 20, with the remainder dropped. A
  // sample of 0 gives 0 and avoids the division.
  auto rate = [sample, block](int offset) {
    return sample == 0 ? 0u : reply_u32(block, offset) * 10u / sample;
  };
  row_put(row, LOGPF_CNTLR_INDEX, static_cast<uint32_t>(current.slot));
  row_put(row, LOGPF_INDEX, static_cast<uint32_t>(n));
  row_put(row, LOGPF_INSTANCE, 1);
  row_put(row, LOGPF_SAMPLE_INTERVAL, static_cast<uint32_t>(poll_interval));
  row_put(row, LOGPF_AVG_QUEUE_DEPTH, reply_u32(block, 8));
  uint32_t reads = rate(4), writes = rate(0);
  row_put(row, LOGPF_READS, reads);
  row_put(row, LOGPF_WRITES, writes);
  row_put(row, LOGPF_TOTAL_IO, reads + writes);
  static constexpr int rates[][2] = {{LOGPF_CACHE_HITS, 12},        {LOGPF_CACHE_MISSES, 16},
                                     {LOGPF_READ_AHEAD_SECTORS, 20}, {LOGPF_SECTORS_READ, 24},
                                     {LOGPF_SECTORS_WRITTEN, 28}};
  for (const auto& r : rates) row_put(row, r[0], rate(r[1]));
  write_if_changed(row);
  return 0;
}

// Both the mask and the announced count limit the result: mask 0xD with a count of 2 gives drives
// 0 and 2 and leaves out 3. A mask with fewer bits than the count gives just the bits it has.
int configured_logical_drives(int* drives) {
  int count = current.id_ctlr[IDC_LOGICAL_DRIVES], found = 0;
  uint32_t mask = current_slot().logical_mask;
  for (int l = 0; l < ARRAY_LOGICAL_DRIVES && found < count; ++l)
    if ((mask >> l & 1u) != 0) drives[found++] = l;
  return found;
}

bool read_logical_status(int l) {
  if (qra_command(current.fd, current.driver_index, SENSE_LOG_DRV_STATUS, current.log_status,
                  LOG_STATUS_SIZE, static_cast<uint16_t>(l), 0, DIRECTION_IN, 0, nullptr) >= 0)
    return true;
  write_log(stderr, "\nCan't identify logical drive status, device: %s, slot: %d\n",
            current.device, current.slot_number);
  return false;
}

// A failed command ends the visit and leaves the remaining drives alone, while a failed row is
// logged and the loop goes on. A return of 0 therefore does not mean that every row was updated.
int update_logical_drives(int pass) {
  int drives[ARRAY_LOGICAL_DRIVES];
  int count = configured_logical_drives(drives);
  for (int i = 0; i < count; ++i) {
    int l = drives[i];
    if (!read_logical_status(l)) return -1;
    uint8_t blink[BLINK_REPLY_SIZE];
    sense_blinking_trays(blink, l);
    std::memset(identify_reply, 0, sizeof identify_reply);
    if (qra_command(current.fd, current.driver_index, ID_LOG_DRV, identify_reply,
                    sizeof identify_reply, static_cast<uint16_t>(l), 0, DIRECTION_IN, 0,
                    nullptr) < 0) {
      write_log(stderr, "\nCan't identify logical drive info, device: %s, slot: %d\n",
                current.device, current.slot_number);
      return -1;
    }
    // Bit l addresses the maps and commands and l + 1 is the row's index, so bit 0 is instance 1.
    if (update_log_drive(pass, l, l + 1, blink, identify_reply) != 0)
      write_log(stderr, "\nCan't get logical drive info., device: %s, slot: %d\n", current.device,
                current.slot_number);
    if (current.performance && update_logdrv_perf(pass, l, l + 1) != 0)
      write_log(stderr,
                "\nCan't get logical drive performance monitoring info., device: %s, slot: %d\n",
                current.device, current.slot_number);
  }
  return 0;
}
