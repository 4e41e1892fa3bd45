// Host adapters and their "scsi/ha" rows.
#include "agents/scsi/controller.h"

#include "agents/scsi/cd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agentlib/log.h"
#include "agents/scsi/cd.h"
#include "agents/scsi/scsi.h"
#include "agents/scsi/tape.h"
#include "platform/dev/le.h"

// Finds the host adapter behind each poll slot, keeps one record and one "scsi/ha" row for it, and
// folds the state of its devices into the adapter's condition. read_slot_table has to run before
// discover_controller, because new records take their bus number from that table.
// read_controller_statistics then fills counters and the target range of a found adapter.
// finish_controller comes last in a poll: it writes out the device rows, compares the status in
// the record with the one in the row, sends a trap on a difference and stores the roll-up. The
// records in controller_slots are shared by all these steps.
std::unique_ptr<controller> controller_slots[SDI_SLOTS];

namespace {

// Fields of the information reply.
constexpr std::size_t info_slot = 0, info_base = 16, info_board = 24, info_error = 28,
                      info_working = 36, info_bus = 44;
// Fields of the statistics reply.
constexpr std::size_t stats_soft_resets = 100, stats_hard_resets = 104, stats_timeouts = 108,
                      stats_width = 112, stats_serial = 116;

// Bus width in bits as the statistics reply gives it; the row stores the codes of the next line
// instead, so 16 bits becomes 3.
constexpr int width_narrow = 8, width_wide = 16;
constexpr int bus_width_other = 1, bus_width_narrow = 2, bus_width_wide = 3;

// Kept out of model_table because the board id alone does not settle its code: model_code has to
// ask the adapter as well.
constexpr std::uint32_t chip_with_board_variant = 0x000F1000;
// The id the management board variant of that chip reports.
constexpr std::uint32_t maker_management_board = 0x544B4D42;

struct model_row {
  // Device 0x000B of vendor 0x1000 gives 0x000B1000, code 11. The EISA bytes 52 CB 40 01 read
  // little-endian give 0x0140CB52, code 2.
  std::uint32_t board;  // PCI device << 16 | vendor, or the four EISA id bytes little-endian
  std::uint8_t code;
};

constexpr model_row model_table[] = {
    {.board = 0x00011000, .code = 4},
    {.board = 0x00031000, .code = 6},
    {.board = 0x000A1000, .code = 11},
    {.board = 0x000B1000, .code = 11},
    {.board = 0x000C1000, .code = 10},
    {.board = 0x00121000, .code = 10},
    {.board = 0x00809005, .code = 12},  // Ultra160
    {.board = 0x00C09005, .code = 12},
    {.board = 0x0140CB52, .code = 2},   // EISA TVK4001
    {.board = 0x0240CB52, .code = 2},   // EISA TVK4002
    {.board = 0x0141CB52, .code = 5},   // EISA TVK4101
    {.board = 0x0241CB52, .code = 5},   // EISA TVK4102
};
constexpr int model_other = 1, model_chip = 8, model_managed = 13;

// The ROM's slot and bus table: 3-byte entries {bus, slot, unused}.
struct slot_entry {
  int bus;
  int slot;
  // Set once an adapter has claimed the entry; the next adapter that matches it is renumbered.
  bool used;
};
constexpr int slot_table_bytes = 256;
// 256 / 3 gives 85 whole entries; the one byte left over is ignored.
slot_entry slot_table[slot_table_bytes / 3];
int slot_entries = 0;

std::int32_t get_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(tvk::le_get32(p)); }

// Sets only the record. The row keeps its old status until finish_controller compares the two, and
// that difference is what triggers the trap. The working flag wins over the error code; without
// it, codes 8 and 32 mean failed and any other code gives "other".
void set_status_from_information(controller* c) {
  if (get_i32(c->information + info_working) == 1) {
    c->status = STATUS_OK;
    c->own_condition = CONDITION_OK;
  } else if (std::int32_t e = get_i32(c->information + info_error); e == 8 || e == 32) {
    c->status = STATUS_FAILED;
    c->own_condition = CONDITION_FAILED;
  } else {
    c->status = STATUS_OTHER;
    c->own_condition = CONDITION_OTHER;
  }
}

// A failed request counts as no management board, so the adapter then gets the plain chip's model
// code.
bool has_management_board(int slot) {
  hba_request request{.slot = static_cast<std::uint8_t>(slot)};
  return hba_ioctl(99, &request) >= 0 && request.board_id == maker_management_board;
}

// Stores the new status in the row itself, so the caller must read the prior status before
// calling. In the text, "slot" is the number the adapter reports and "ha" is the poll slot.
void send_status_trap(controller* c, std::uint32_t prior) {
  char text[256];
  std::snprintf(text, sizeof text,
                "The Status of a 32-Bit Fast-SCSI-2 Controller has CHANGED\n\tht=cha slot=%d "
                "ha=%d\n\tPrior status %s\n\tNew status %s\n",
                c->slot_number, c->slot, controller_status_text(prior),
                controller_status_text(static_cast<std::uint32_t>(c->status)));
  item_set_u32(attr(c->ha.object, HA_STATUS), static_cast<std::uint32_t>(c->status));
  // The daemon reads the trap's variables from the file: it must hold the new status.
  rewrite_on_change(&c->ha);
  const int indices[] = {HA_STATUS};
  send_trap(c->ha.object, indices, 1, text, TRAP_CONTROLLER_STATUS);
  note_trap();
}

}  // namespace

// The chip with the board variant is settled before the table is searched, so the extra request
// goes out for that chip alone. A null management_board gives 8, the plain chip; a board id not in
// the table gives 1.
int model_code(std::uint32_t board, bool (*management_board)(int slot), int slot) {
  if (board == chip_with_board_variant)
    return management_board != nullptr && management_board(slot) ? model_managed : model_chip;
  for (const auto& row : model_table)
    if (row.board == board) return row.code;
  return model_other;
}

const char* controller_status_text(std::uint32_t status) {
  switch (status) {
    case STATUS_OTHER: return "OTHER";
    case STATUS_OK: return "OK";
    case STATUS_FAILED: return "FAILED";
    default: return "UNKNOWN";
  }
}

// Clears the used marks along with the entries, so bus numbers are settled afresh for adapters
// created after it. The count is zeroed first, which leaves the table empty when the variable
// cannot be read.
void read_slot_table() {
  slot_entries = 0;
  std::uint8_t bytes[slot_table_bytes] = {};
  int length = slot_table_bytes;
  if (read_rom_variable("TKHSPT", bytes, &length) != 0) return;
  // The length comes back from the ROM call, so it is held to 0..256 before it sets how many
  // entries are read from the buffer.
  if (length < 0 || length > slot_table_bytes) length = length < 0 ? 0 : slot_table_bytes;
  slot_entries = length / 3;
  // Only the low three bits count, so bus and slot both lie in 0..7.
  for (int i = 0; i < slot_entries; ++i)
    slot_table[i] = {.bus = bytes[3 * i] & 7, .slot = bytes[3 * i + 1] & 7, .used = false};
}

// Tells apart two adapters that report the same slot and bus. With an entry for slot 3, bus 0, the
// first adapter reporting 3 and 0 keeps bus 0 and marks the entry; the second gets bus 1. Without
// a matching entry the reported number stands. Each call can use up an entry, so it belongs to the
// creation of a record, not to every poll.
int settle_bus_number(int slot_number, int bus_number) {
  for (int i = 0; i < slot_entries; ++i) {
    slot_entry& e = slot_table[i];
    if (e.slot != slot_number || e.bus != bus_number) continue;
    if (e.used) return e.bus + 1;
    e.used = true;
    return bus_number;
  }
  return bus_number;
}

// Handles four cases: no answer and no record leaves the slot empty; no answer with a record marks
// it lost; an answer from a lost adapter refreshes it; an answer from an unknown one creates it.
// An adapter that keeps answering is left as it is.
void discover_controller(int slot) {
  std::uint8_t reply[sizeof(controller::information)] = {};
  hba_request request{.slot = static_cast<std::uint8_t>(slot), .length = sizeof reply,
                      .reply = reply};
  // The reply goes to a local buffer, so a failed request leaves the record's last good
  // information intact.
  int result = hba_ioctl(9, &request);
  controller* c = controller_slots[slot].get();
  if (result != 0) {
    // The record stays, failed, so that its row and roll-up tell of the loss.
    if (c != nullptr) {
      c->lost = true;
      c->status = STATUS_FAILED;
      c->own_condition = CONDITION_FAILED;
    }
    return;
  }
  if (c != nullptr) {
    // Only the information and status are taken again after a loss. Model, slot and bus number
    // stay, since the row's path was built from them.
    if (c->lost) {
      std::memcpy(c->information, reply, sizeof reply);
      set_status_from_information(c);
      c->lost = false;
    }
    return;
  }
  auto fresh = std::make_unique<controller>();
  fresh->slot = slot;
  std::memcpy(fresh->information, reply, sizeof reply);
  // The record enters controller_slots only once its row exists, so later steps can use ha.object
  // of a stored record. On failure it is dropped and the slot is tried again at the next
  // discovery.
  if (create_controller_object(fresh.get()) != 0) {
    write_log(stderr, "WARNING! The SCSI controller in slot %d need to upgrade its ROM firmware\n",
              get_i32(reply + info_slot));
    return;
  }
  controller_slots[slot] = std::move(fresh);
}

// Needs c->slot and c->information filled in beforehand. HA_STATUS is not set here:
// finish_controller fills it in, silently for a first status of OK.
int create_controller_object(controller* c) {
  c->model = static_cast<std::uint8_t>(
      model_code(tvk::le_get32(c->information + info_board), has_management_board, c->slot));
  c->slot_number = get_i32(c->information + info_slot);
  // Settled before the path is formed, since slot and bus together name the row: two adapters that
  // both report slot 3, bus 0 would otherwise get the same path. The byte is signed, so 0xFF reads
  // as -1.
  c->bus_number =
      settle_bus_number(c->slot_number, static_cast<std::int8_t>(c->information[info_bus]));
  char path[OBJECT_PATH_SIZE];
  std::snprintf(path, sizeof path, "%s.%d.%d", scsi_families[FAMILY_HA].path, c->slot_number,
                c->bus_number);
  scsi_row_attach(&c->ha, create_family_object(FAMILY_HA, path));
  OBJECT_T* ha = c->ha.object;
  if (ha == nullptr) return -1;
  item_set_u32(attr(ha, HA_INDEX), static_cast<std::uint32_t>(c->slot_number));
  item_set_u32(attr(ha, HA_SLOT), static_cast<std::uint32_t>(c->slot_number));
  item_set_u32(attr(ha, HA_BUS_INDEX), static_cast<std::uint32_t>(c->bus_number));
  item_set_u32(attr(ha, HA_MODEL), c->model);
  item_set_u32(attr(ha, HA_BASE_IO), tvk::le_get32(c->information + info_base));
  item_set_text(attr(ha, HA_FW_VERSION), "");
  item_set_text(attr(ha, HA_SW_VERSION), "");
  set_status_from_information(c);
  return 0;
}

// Needs a record whose row exists. Counters are written to the row even after a failed request,
// then from the last good reply.
void read_controller_statistics(controller* c) {
  std::uint8_t reply[sizeof c->statistics];
  hba_request request{.slot = static_cast<std::uint8_t>(c->slot), .length = sizeof reply,
                      .reply = reply};
  if (hba_ioctl(7, &request) == 0) std::memcpy(c->statistics, reply, sizeof reply);
  OBJECT_T* ha = c->ha.object;
  item_set_u32(attr(ha, HA_HARD_RESETS), tvk::le_get32(c->statistics + stats_hard_resets));
  item_set_u32(attr(ha, HA_SOFT_RESETS), tvk::le_get32(c->statistics + stats_soft_resets));
  item_set_u32(attr(ha, HA_TIMEOUTS), tvk::le_get32(c->statistics + stats_timeouts));
  // The serial field runs from byte 116 to the end of the 132-byte reply and may lack a NUL, so
  // the search for one stops after 16 bytes.
  const char* serial = reinterpret_cast<const char*>(c->statistics + stats_serial);
  item_set_text(attr(ha, HA_SERIAL),
                std::string_view(serial, strnlen(serial, sizeof c->statistics - stats_serial)));
  switch (get_i32(c->statistics + stats_width)) {
    case width_narrow:
      item_set_u32(attr(ha, HA_BUS_WIDTH), bus_width_narrow);
      c->targets_per_bus = 7;
      break;
    case width_wide:
      item_set_u32(attr(ha, HA_BUS_WIDTH), bus_width_wide);
      c->targets_per_bus = 16;
      break;
    default:
      // An unknown width leaves targets_per_bus at its earlier value, which is 7 in a new record.
      item_set_u32(attr(ha, HA_BUS_WIDTH), bus_width_other);
      break;
  }
  // A box_count of -1 skips the enclosure request, and the enclosure bytes stay as they were.
  if (box_count == -1) return;
  std::uint8_t bays[sizeof c->enclosure];
  enclosure_request box{.slot = static_cast<std::uint8_t>(c->slot), .length = sizeof bays,
                        .reply = bays};
  std::strncpy(box.driver, current_driver_kind == DRIVER_ADST70 ? "adst70" : "tvksc",
               sizeof box.driver);
  // Cleared so that an error number left by an earlier call is not taken for this request's.
  errno = 0;
  if (vled_ioctl(1, &box) == 0)
    std::memcpy(c->enclosure, bays, sizeof bays);
  else
    log_request_error();
}

// Device rows are written before the adapter's, whose condition is drawn from them. Run it after
// the devices were polled, or the roll-up uses their previous conditions.
void finish_controller(int slot) {
  controller* c = controller_slots[slot].get();
  if (c == nullptr || c->ha.object == nullptr) return;
  OBJECT_T* ha = c->ha.object;
  for (auto& target : c->cds)
    for (auto& cd : target)
      if (cd != nullptr) rewrite_on_change(&cd->row);
  for (auto& tape : c->tapes)
    if (tape != nullptr) rewrite_on_change(&tape->phy);
  for (auto& tape : c->tapes)
    if (tape != nullptr) rewrite_on_change(&tape->library);
  for (auto& tape : c->tapes)
    if (tape != nullptr) rewrite_on_change(&tape->counter);
  for (int t = 0; t < c->targets_per_bus; ++t)
    if (c->disks[t] != nullptr) rewrite_on_change(&c->disks[t]->hd);
  if (item_get_u32(attr(ha, HA_BUS_WIDTH)) == bus_width_narrow) c->targets_per_bus = 7;
  for (int t = 0; t < c->targets_per_bus; ++t)
    if (c->targets[t] != nullptr) rewrite_on_change(&c->targets[t]->id);
  if (box_count != -1 && c->box != nullptr) rewrite_on_change(&c->box->ss);

  // The row still holds the status of the previous poll. A stored 0 followed by OK is an adapter's
  // normal first status and sends no trap; a first status of failed does send one.
  std::uint32_t prior = item_get_u32(attr(ha, HA_STATUS));
  if (static_cast<std::uint32_t>(c->status) != prior) {
    if (prior == 0 && c->status == STATUS_OK)
      item_set_u32(attr(ha, HA_STATUS), STATUS_OK);
    else
      send_status_trap(c, prior);
  }

  // The adapter's own state counts in its roll-up: a failed adapter is not ok.
  int condition = fold_condition(CONDITION_OK, c->own_condition);
  if (c->box != nullptr) condition = fold_condition(condition, c->box->condition);
  for (int t = 0; t < c->targets_per_bus; ++t)
    if (c->disks[t] != nullptr) condition = fold_condition(condition, c->disks[t]->condition);
  for (int t = 0; t < c->targets_per_bus; ++t)
    if (c->tapes[t] != nullptr && c->tapes[t]->phy.object != nullptr)
      condition = fold_condition(
          condition, static_cast<int>(item_get_u32(attr(c->tapes[t]->phy.object, PHY_CONDITION))));
  for (int t = 0; t < c->targets_per_bus; ++t)
    if (c->tapes[t] != nullptr && c->tapes[t]->library.object != nullptr)
      condition = fold_condition(condition, static_cast<int>(item_get_u32(
                                                attr(c->tapes[t]->library.object, LIB_CONDITION))));
  // The cds array has 8 target ids while a wide bus scans 16, so the smaller bound keeps the index
  // inside it. Only logical unit 0, the library, counts; its drives do not.
  for (int t = 0; t < std::min(c->targets_per_bus, CD_TARGET_IDS); ++t) {
    if (c->cds[t][0] == nullptr) continue;
    OBJECT_T* library = c->cds[t][0]->row.object;
    int v = static_cast<int>(item_get_u32(attr(library, CDLIB_CONDITION)));
    // That firmware reports condition 1 for a working library.
    if (v == CONDITION_OTHER && item_text(attr(library, CDLIB_FW_REV)) == CD_FIRMWARE_WITHOUT_STATUS)
      continue;
    condition = fold_condition(condition, v);
  }
  c->condition = condition;
  // Set after the trap has already written the row once, so the row is written again below to
  // carry the new condition.
  item_set_u32(attr(ha, HA_CONDITION), static_cast<std::uint32_t>(condition));
  rewrite_on_change(&c->ha);
}

// With the slot table emptied too, settle_bus_number returns the reported numbers until the table
// is read again.
void controller_reset() {
  for (auto& c : controller_slots) c.reset();
  slot_entries = 0;
}
