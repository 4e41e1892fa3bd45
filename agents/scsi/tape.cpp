// Tape drives, tape libraries and their rows.
#include "agents/scsi/tape.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agentlib/storage/tape_libraries.h"
#include "agents/scsi/box.h"
#include "agents/scsi/command.h"
#include "agents/scsi/log_page.h"
#include "agents/scsi/scsi.h"
#include "agents/scsi/target.h"
#include "platform/dev/le.h"

namespace {

// Turns the tape drives and media changers found on a controller into registry objects, keeps
// their status current and sends traps on changes. take_tape_inventory has to run first: it
// creates the records in c->tapes, which update_tape_status then refreshes through drive_status
// and GetLibraryType. Both note the prior values, fill in new ones from SCSI replies and compare
// at the end. Drives and changers share c->tapes by target number; a drive's record carries the
// phy and counter rows, a changer's the library row. The flag for unsupported drives is shared by
// all controllers until tape_reset.
enum byte41_test : std::uint8_t { ANY, LOW_C, SUBTYPE_10_OR_1C };

// A row matches when vendor and product begin with its texts and byte 41 passes its test. The
// upper flags fold only the device's text, so the table text of such a row has to be in capitals.
// Each length has to stay within its text.
struct model_row {
  const char* vendor;
  std::uint8_t vendor_length;
  bool vendor_upper;
  const char* product;
  std::uint8_t product_length;
  bool product_upper;
  byte41_test test;
  int code;
};

// Other firms' drives, then the maker's and its subsidiary's (products by prefix).
constexpr model_row model_table[] = {
    {"ARCHIVE", 7, false, "4586XX 28887-XXX", 16, false, ANY, 3},
    {"ARCHIVE", 7, false, "4326XX 27871-XXX", 16, false, ANY, 2},
    {"ARCHIVE", 7, false, "Python 27871-XXX", 16, false, ANY, 4},
    {"QUANTUM", 7, true, "DLT4000", 7, true, LOW_C, 6},
    {"QUANTUM", 7, false, "DLT7000", 7, false, LOW_C, 8},
    {"TANDBERG", 8, true, " SLR5 4/8GB", 11, true, ANY, 10},
    {"TANDBERG", 8, true, "MLR1", 4, true, ANY, 13},
    {"TORVEK", 6, false, "TDLT4000", 8, false, ANY, 5},
    {"TORVEK", 6, false, "TDLT7000", 8, false, ANY, 7},
    {"TORVEK", 6, false, "TSLR5", 5, false, ANY, 9},
    {"TORVEK", 6, true, "TMLR1", 5, true, ANY, 11},
    {"TORVEK", 6, true, "TSDLT", 5, true, ANY, 12},
    {"TORVEK", 6, true, "TLTO", 4, true, SUBTYPE_10_OR_1C, 15},
    {"MAXTRON", 7, false, "MX-DLT", 6, false, ANY, 16},
    {"MAXTRON", 7, true, "MX-LTO", 6, true, ANY, 17},
    {"MAXTRON", 7, true, "MX-AIT", 6, true, ANY, 20},
};

// Bytes 36 to 55 of the inquiry are kept for later, so kept[0] is byte 36 and kept[7] is byte 43.
// Buffers given to the model and library tests need at least 42 bytes.
constexpr std::size_t inquiry_byte41 = 41, kept_from = 36, kept_to = 56;
// list_size equals the 64 bytes of tvkTapeLibraryDriveList in the attribute table. A larger value
// here would let the list overwrite the attribute behind it.
constexpr std::size_t log_reply = 255, element_reply = 2000, list_size = 64;
constexpr int max_elements = 16, matched_elements = 5;

// Keeps the message about an unsupported drive to one per run until tape_reset; drive_status also
// consults it before asking for the cleaning log page.
bool not_supported_seen = false;

// Compares just the first length bytes, so what follows in the field does not matter: a product
// field starting with TLTO matches that row whatever comes next. The byte is held as unsigned char
// because toupper is undefined for negative values.
bool field_matches(const std::uint8_t* field, const char* text, std::size_t length, bool upper) {
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = field[i];
    if (upper) c = static_cast<unsigned char>(std::toupper(c));
    if (c != static_cast<unsigned char>(text[i])) return false;
  }
  return true;
}

// LOW_C looks at the low four bits alone, so 0x0C, 0x1C and 0x2C pass; the other test compares the
// whole byte.
bool byte41_passes(byte41_test test, std::uint8_t b) {
  switch (test) {
    case LOW_C: return (b & 0x0F) == 0x0C;
    case SUBTYPE_10_OR_1C: return b == 0x10 || b == 0x1C;
    default: return true;
  }
}

// The three tape families all begin with controller, bus, target and unit in this order, which is
// why fixed positions serve them all. The unit is 0, like the last number of the path built in
// make_row.
void set_indices(OBJECT_T* o, controller* c, int t) {
  item_set_u32(attr(o, 0), static_cast<std::uint32_t>(c->slot_number));
  item_set_u32(attr(o, 1), static_cast<std::uint32_t>(c->bus_number));
  item_set_u32(attr(o, 2), static_cast<std::uint32_t>(t));
  item_set_u32(attr(o, 3), 0);
}

// Slot 2, bus 1 and target 5 give scsi/tapephy.2.1.5.0, four numbers for a family of depth 4. When
// creation fails the row is left empty and NULL tells the caller to give up on the record.
OBJECT_T* make_row(controller* c, int t, family_id family, scsi_row* row) {
  char path[OBJECT_PATH_SIZE];
  std::snprintf(path, sizeof path, "%s.%d.%d.%d.%d", scsi_families[family].path, c->slot_number,
                c->bus_number, t, 0);
  scsi_row_attach(row, create_family_object(family, path));
  if (row->object != nullptr) set_indices(row->object, c, t);
  return row->object;
}

// Writes the row before the trap, so that its file already has the values the trap reports. The
// trap goes out whatever the write returned. The row must hold an object, and the index list lives
// only until the caller's statement ends.
void send_row_trap(scsi_row* row, std::initializer_list<int> indices, const char* text, int number) {
  rewrite_on_change(row);
  send_trap(row->object, indices.begin(), static_cast<int>(indices.size()), text, number);
}

void send_tape_status_trap(tape_record* tape) {
  char text[96];
  std::snprintf(text, sizeof text, "Tape Drive Status Change. Status is now %u\n",
                item_get_u32(attr(tape->phy.object, PHY_CONDITION)));
  // Positions 0 to 3 are the index attributes filled by set_indices; they tell the receiver which
  // drive is meant.
  send_row_trap(&tape->phy, {0, 1, 2, 3, PHY_NAME, PHY_FW_REV, PHY_SERIAL_NUMBER, PHY_STATUS}, text,
                TRAP_TAPE_STATUS);
}
// Called just when PHY_CLEAN_REQ has turned to FLAG_TRUE. The code that sets this flag sets the
// condition to degraded as well, and that is the value sent along.
void send_clean_required_trap(tape_record* tape) {
  char text[96];
  std::snprintf(text, sizeof text, "Tape Drive Cleaning Required. Status is now %u\n",
                item_get_u32(attr(tape->phy.object, PHY_CLEAN_REQ)));
  send_row_trap(&tape->phy, {PHY_CONDITION}, text, TRAP_TAPE_CLEAN_REQUIRED);
}
void send_clean_tape_trap(tape_record* tape) {
  char text[96];
  std::snprintf(text, sizeof text, "Tape Drive Cleaning Tape Needs Replacing. Status is now  %u\n",
                item_get_u32(attr(tape->phy.object, PHY_CLEAN_TAPE_REPL)));
  send_row_trap(&tape->phy, {PHY_CONDITION}, text, TRAP_TAPE_CLEAN_TAPE);
}
// Other door values, such as DOOR_NOT_REPORTED for libraries of kind 2, send nothing.
void send_door_trap(tape_record* tape, int door) {
  if (door == DOOR_OPEN)
    send_row_trap(&tape->library, {LIB_SERIAL_NUMBER}, "Tape Library Door Opened.\n",
                  TRAP_LIBRARY_DOOR_OPENED);
  else if (door == DOOR_CLOSED)
    send_row_trap(&tape->library, {LIB_SERIAL_NUMBER}, "Tape Library Door Closed.\n",
                  TRAP_LIBRARY_DOOR_CLOSED);
}
void send_library_status_trap(tape_record* tape) {
  char text[96];
  std::snprintf(text, sizeof text, "Tape Library Status Change. Status is now %u\n",
                item_get_u32(attr(tape->library.object, LIB_STATE)));
  send_row_trap(&tape->library, {0, 1, 2, 3, LIB_NAME, LIB_FW_REV, LIB_SERIAL_NUMBER, LIB_STATE},
                text, TRAP_LIBRARY_STATUS);
}

// The serial number page of the target at unit 0; empty when the request fails.
std::string_view read_serial(controller* c, int t, std::uint8_t (&page)[SERIAL_PAGE_SIZE]) {
  // The result owns no text, so the caller has to keep page alive for as long as it uses the view.
  std::memset(page, 0, sizeof page);
  if (scsi_command(CMD_SERIAL_PAGE, c->slot, t, page) != 0) return {};
  return serial_page_text(page, sizeof page);
}

// The maker's identification page: name and firmware; false when the request fails.
bool read_vendor_page(controller* c, int t, ITEM_T* name, ITEM_T* firmware, const char* label,
                      int* result) {
  // On failure both items keep their earlier text, and the caller finds the code in result.
  std::uint8_t page[36] = {};
  *result = scsi_command(CMD_VENDOR_PAGE, c->slot, t, page);
  dump_reply(page, label, *result);
  if (*result != 0) return false;
  // Bytes 8 to 15 and 16 to 31 are joined to one name of 24 characters; the 25th byte stays zero
  // as the end mark. The firmware text is the last four bytes of the page.
  char text[25] = {};
  std::memcpy(text, page + 8, 8);
  std::memcpy(text + 8, page + 16, 16);
  item_set_text(name, reply_text(reinterpret_cast<const std::uint8_t*>(text), 0, 24));
  item_set_text(firmware, reply_text(page, 32, 36));
  return true;
}

int good_inquiry(controller* c, int t, int kind, int type, std::uint8_t (&inquiry)[INQUIRY_SIZE]) {
  std::memset(inquiry, 0, sizeof inquiry);
  // The low five bits of the first inquiry byte are the device type, the upper three a qualifier.
  // A target that answers with another type counts as failed: 0x7F gives 0x1F, which is neither
  // tape nor changer.
  return scsi_command(kind, c->slot, t, inquiry) == 0 && (inquiry[0] & 0x1F) == type;
}

// Result 34 is accepted along with success for some log pages. The buffers are cleared before each
// request, so bytes that did not arrive read as zero.
bool short_or_good(int result) { return result == 0 || result == 34; }

void take_drive(controller* c, int t) {
  std::uint8_t inquiry[INQUIRY_SIZE];
  int& presence = c->drive_presence[t];
  if (good_inquiry(c, t, CMD_INQUIRY, DEVICE_TAPE, inquiry)) {
    presence = PRESENCE_ANSWERED;
  } else if (presence == PRESENCE_NEVER) {
    // A target that has never answered is only logged. Control goes on below, so it still gets its
    // rows.
    write_log(stderr, "do_inquiry error\n");
  } else {
    // The trap belongs to the step from answered to lost. On later passes the presence is already
    // PRESENCE_LOST, and the function returns without repeating it.
    if (presence == PRESENCE_ANSWERED && c->tapes[t] != nullptr && c->tapes[t]->phy.object) {
      tape_record* tape = c->tapes[t].get();
      item_set_u32(attr(tape->phy.object, PHY_CONDITION), CONDITION_FAILED);
      item_set_u32(attr(tape->phy.object, PHY_STATUS), TAPE_FAILED);
      send_tape_status_trap(tape);
    }
    presence = PRESENCE_LOST;
    return;
  }
  std::uint8_t page[SERIAL_PAGE_SIZE];
  std::string_view serial = read_serial(c, t, page);
  // A record is made once and kept. When a lost drive answers again, drive_status refreshes the
  // values.
  if (c->tapes[t] != nullptr) return;
  // The record is local until both rows exist and only then moves into c->tapes, so a stored drive
  // record has its phy and its counter object.
  auto tape = std::make_unique<tape_record>();
  tape->target = t;
  if (make_row(c, t, FAMILY_TAPECOUNTER, &tape->counter) == nullptr) return;
  OBJECT_T* phy = make_row(c, t, FAMILY_TAPEPHY, &tape->phy);
  if (phy == nullptr) return;
  item_set_text(attr(phy, PHY_SERIAL_NUMBER), serial);
  // These are the values the first drive_status compares with, so a drive that needs cleaning from
  // the start is reported as a change.
  item_set_u32(attr(phy, PHY_CONDITION), CONDITION_OK);
  item_set_u32(attr(phy, PHY_CLEAN_REQ), FLAG_FALSE);
  item_set_u32(attr(phy, PHY_CLEAN_TAPE_REPL), FLAG_FALSE);
  c->tapes[t] = std::move(tape);
}

// Drive rows of every adapter whose serial number equals the identifier.
void append_matching_drives(std::string_view id, std::uint8_t* list, int* length) {
  for (int s = 0; s < POLL_SLOTS; ++s) {
    controller* other = controller_slots[s].get();
    if (other == nullptr) continue;
    for (int d = 0; d < TARGET_IDS; ++d) {
      tape_record* drive = other->tapes[d].get();
      // Changers are in the same array but have no phy object, and are passed over here.
      if (drive == nullptr || drive->phy.object == nullptr) continue;
      // Both texts may carry blanks after the number.
      std::string_view serial = item_text(attr(drive->phy.object, PHY_SERIAL_NUMBER));
      while (!serial.empty() && serial.back() == ' ') serial.remove_suffix(1);
      if (serial != id) continue;
      // Each drive takes four bytes, so 16 fit into the 64. At length 64 another one would need
      // 68, and the search ends.
      if (*length + 4 > static_cast<int>(list_size)) return;
      list[*length] = static_cast<std::uint8_t>(other->slot_number);
      list[*length + 1] = static_cast<std::uint8_t>(other->bus_number);
      list[*length + 2] = static_cast<std::uint8_t>(d);
      list[*length + 3] = 0;
      *length += 4;
      // Marks the end behind the last entry without counting it in the length; the next entry
      // overwrites it. A full list of 16 has no room for the mark.
      if (*length < static_cast<int>(list_size)) list[*length] = 0xFF;
    }
  }
}

void read_drive_list(controller* c, int t, tape_record* tape) {
  std::vector<std::uint8_t> reply(element_reply);
  int result = scsi_command(CMD_ELEMENT_STATUS, c->slot, t, reply);
  dump_reply(reply, "Get SCSI element for Tape Library.", result);
  if (result != 0) return;
  // Up to 20 characters and the terminating zero, as element_identifiers requires.
  char ids[matched_elements][21];
  int n = element_identifiers(reply, ids, matched_elements);
  ITEM_T* item = attr(tape->library.object, LIB_DRIVE_LIST);
  auto* list = reinterpret_cast<std::uint8_t*>(item_value(item));
  int length = 0;
  for (int k = 0; k < n; ++k) append_matching_drives(ids[k], list, &length);
  // Only the filled part of the RAW value is published. The length kept in the record lets
  // take_library see whether any drive has been found yet.
  item->len = static_cast<std::uint16_t>(length);
  tape->list_length = length;
}

void take_library(controller* c, int t) {
  std::uint8_t inquiry[INQUIRY_SIZE];
  int& presence = c->library_presence[t];
  tape_record* tape = c->tapes[t].get();
  OBJECT_T* lib = tape != nullptr ? tape->library.object : nullptr;
  if (!good_inquiry(c, t, CMD_INQUIRY, DEVICE_CHANGER, inquiry)) {
    if (presence == PRESENCE_NEVER) {
      write_log(stderr, "do_inquiry error\n");
    } else {
      // The failed values are set on each pass without an answer, but the trap is sent only on the
      // first one after the library had answered.
      if (lib != nullptr) {
        item_set_u32(attr(lib, LIB_STATE), LIBRARY_STATE_FAILED);
        item_set_u32(attr(lib, LIB_DOOR_STATUS), DOOR_CLOSED);
        item_set_u32(attr(lib, LIB_CONDITION), CONDITION_FAILED);
        if (presence == PRESENCE_ANSWERED) send_library_status_trap(tape);
      }
      presence = PRESENCE_LOST;
      return;
    }
  } else {
    // Unlike take_drive, the return of a lost library is reported here, before presence is
    // updated; afterwards the change could no longer be seen.
    if (presence == PRESENCE_LOST && lib != nullptr) {
      item_set_u32(attr(lib, LIB_CONDITION), CONDITION_OK);
      item_set_u32(attr(lib, LIB_STATE), 2);
      send_library_status_trap(tape);
    }
    presence = PRESENCE_ANSWERED;
  }
  std::uint8_t page[SERIAL_PAGE_SIZE];
  std::string_view serial = read_serial(c, t, page);
  if (tape == nullptr) {
    auto record = std::make_unique<tape_record>();
    record->target = t;
    lib = make_row(c, t, FAMILY_TAPELIB, &record->library);
    if (lib == nullptr) return;
    item_set_text(attr(lib, LIB_SERIAL_NUMBER), serial);
    for (int a : {LIB_CONDITION, LIB_DOOR_STATUS, LIB_STATE, LIB_TEMPERATURE, LIB_REDUNDANCY})
      item_set_u32(attr(lib, a), 2);
    // Object creation sets the length of RAW values to their full size. No drive has been matched
    // yet, so the list starts out empty.
    attr(lib, LIB_DRIVE_LIST)->len = 0;
    c->tapes[t] = std::move(record);
    // The move has emptied record, so the pointer has to be taken again from the array.
    tape = c->tapes[t].get();
  }
  // Tried again on each inventory while the list is empty, because matching needs drives that
  // already have rows, and a drive with a higher target number is taken after the library. Once
  // one drive has matched, the list stays as it is.
  if (tape->library.object != nullptr && tape->list_length == 0) read_drive_list(c, t, tape);
}

void drive_status(controller* c, int t) {
  target_record* target = c->targets[t].get();
  std::uint8_t inquiry[INQUIRY_SIZE];
  if (!good_inquiry(c, t, CMD_INQUIRY, DEVICE_TAPE, inquiry)) {
    // A drive that has answered before is marked failed and left. No trap is sent from here;
    // take_drive sends it when it finds the drive gone.
    if (c->drive_answered[t]) {
      if (tape_record* tape = c->tapes[t].get(); tape != nullptr && tape->phy.object != nullptr) {
        item_set_u32(attr(tape->phy.object, PHY_CONDITION), CONDITION_FAILED);
        item_set_u32(attr(tape->phy.object, PHY_STATUS), TAPE_FAILED);
      }
      return;
    }
    write_log(stderr, "do_inquiry error\n");
  } else {
    c->drive_answered[t] = true;
  }
  tape_record* tape = c->tapes[t].get();
  if (tape == nullptr || tape->phy.object == nullptr) return;
  OBJECT_T* phy = tape->phy.object;
  OBJECT_T* counter = tape->counter.object;
  // The old values have to be read before the defaults below overwrite them, since the traps at
  // the end depend on the difference.
  std::uint32_t prior_status = item_get_u32(attr(phy, PHY_STATUS));
  std::uint32_t prior_clean = item_get_u32(attr(phy, PHY_CLEAN_REQ));
  std::uint32_t prior_tape = item_get_u32(attr(phy, PHY_CLEAN_TAPE_REPL));
  // The defaults hold where no branch below decides: a hot-plug bay with none of the present,
  // failed or removed flags leaves status and condition at 1, and a box neither internal nor
  // external leaves the placement at 1.
  for (int a : {PHY_STATUS, PHY_CONDITION, PHY_HOT_PLUG, PHY_PLACEMENT}) item_set_u32(attr(phy, a), 1);

  // Without a bay the flags are 0, which leads to the branch for drives that are not hot-plug.
  std::uint16_t flags = target->bay != nullptr ? bay_flags(target) : 0;
  int state = target->bay != nullptr ? bay_state(target) : 0;
  auto set_state = [phy](int status, int condition) {
    item_set_u32(attr(phy, PHY_STATUS), static_cast<std::uint32_t>(status));
    item_set_u32(attr(phy, PHY_CONDITION), static_cast<std::uint32_t>(condition));
  };
  // The same number is stored as status and as condition, so TAPE_OK and TAPE_FAILED have to make
  // sense as condition values too.
  int working = state == BAY_STATE_FAILED ? TAPE_FAILED : TAPE_OK;
  if ((flags & BAY_HOT_PLUG) != 0) {
    if ((flags & BAY_PRESENT) != 0) {
      set_state(working, working);
    } else {
      if ((flags & BAY_FAILED_REMOVED) != 0) set_state(TAPE_FAILED_REMOVED, CONDITION_FAILED);
      // With both flags set, removed wins because it is applied last.
      if ((flags & BAY_REMOVED) != 0) set_state(TAPE_REMOVED, CONDITION_FAILED);
    }
    item_set_u32(attr(phy, PHY_HOT_PLUG), 2);
    int placement = c->box != nullptr ? c->box->placement : PLACEMENT_NONE;
    if (placement == PLACEMENT_INTERNAL || placement == PLACEMENT_EXTERNAL)
      item_set_u32(attr(phy, PHY_PLACEMENT), static_cast<std::uint32_t>(placement));
  } else {
    set_state(working, working);
    item_set_u32(attr(phy, PHY_HOT_PLUG), 3);
  }

  std::uint8_t serial_page[SERIAL_PAGE_SIZE] = {};
  if (scsi_command(CMD_SERIAL_PAGE, c->slot, t, serial_page) == 0)
    item_set_text(attr(phy, PHY_SERIAL_NUMBER), serial_page_text(serial_page, sizeof serial_page));

  std::uint8_t identification[INQUIRY_SIZE] = {};
  // Stays zero when the inquiry fails, which makes the subtype and variant taken from it further
  // down zero as well.
  std::uint8_t kept[kept_to - kept_from] = {};
  if (scsi_command(CMD_INQUIRY_ID, c->slot, t, identification) == 0)
    std::memcpy(kept, identification + kept_from, sizeof kept);
  else
    std::printf("Error in scsi TAPE_INQUIRY_SCMD inquiry\n");
  // A failed request that left the buffer zeroed matches no vendor and fails the byte 41 test, so
  // it gives TAPE_TYPE_NOT_SUPPORTED.
  int type = tape_model_code(identification);
  if (type == TAPE_TYPE_NOT_SUPPORTED && !not_supported_seen) {
    write_log(stderr, "Found not supported tape type. \n");
    not_supported_seen = true;
  }
  item_set_u32(attr(phy, PHY_TYPE), static_cast<std::uint32_t>(type));
  item_set_u32(attr(phy, PHY_MAG_SIZE), 1);
  item_set_u32(attr(phy, PHY_CLEAN_REQ), FLAG_OTHER);
  item_set_u32(attr(phy, PHY_CLEAN_TAPE_REPL), FLAG_OTHER);
  item_set_u32(attr(phy, PHY_FW_SUBTYPE), 0);

  // One buffer serves all the log pages and value() reads whichever came last. It is cleared
  // before each request so that a parameter from the page before cannot be taken for a new one.
  std::uint8_t log[log_reply];
  auto value = [&log](std::uint8_t code) { return log_parameter_value(log, code); };
  auto set = [counter](int a, std::int64_t v) {
    item_set_i32(attr(counter, a), static_cast<std::int32_t>(v));
  };
  // The write page comes first because it assigns the totals, and the read page then adds to them.
  // In the other order the read counts would be overwritten.
  std::memset(log, 0, sizeof log);
  int result = scsi_command(CMD_LOG_WRITE_ERRORS, c->slot, t, log);
  dump_reply(log, "log sense 2", result);
  if (counter != nullptr && short_or_good(result)) {
    set(COUNTER_RE_WRITES, value(2));
    set(COUNTER_TOTAL_ERRORS, value(3));
    set(COUNTER_TOTAL_BYTES, value(5));
    set(COUNTER_TOTAL_UNCORRECTABLE, value(6));
  }
  std::memset(log, 0, sizeof log);
  result = scsi_command(CMD_LOG_READ_ERRORS, c->slot, t, log);
  dump_reply(log, "log sense 3.", result);
  if (counter != nullptr && short_or_good(result)) {
    set(COUNTER_RE_READS, value(2));
    // -1 is treated as no value, and a sum is formed only when both sides have one: 7 and 3 give
    // 10, 7 and -1 stay 7, and a stored -1 stays -1.
    auto add = [&](int a, std::uint8_t code) {
      std::int64_t stored = item_get_i32(attr(counter, a)), v = value(code);
      if (stored != -1 && v != -1) set(a, stored + v);
    };
    add(COUNTER_TOTAL_ERRORS, 3);
    add(COUNTER_TOTAL_BYTES, 5);
    add(COUNTER_TOTAL_UNCORRECTABLE, 6);
    // Uncorrectable errors join the total only after both pages are in. With 7 and 3 errors and 1
    // and 1 uncorrectable ones, the sums are 10 and 2 and the stored total is 12.
    std::int64_t errors = item_get_i32(attr(counter, COUNTER_TOTAL_ERRORS));
    std::int64_t uncorrectable = item_get_i32(attr(counter, COUNTER_TOTAL_UNCORRECTABLE));
    if (errors != -1 && uncorrectable != -1) set(COUNTER_TOTAL_ERRORS, errors + uncorrectable);
  }
  if (!not_supported_seen) {
    std::memset(log, 0, sizeof log);
    result = scsi_command(CMD_LOG_CLEANING, c->slot, t, log);
    dump_reply(log, "log sense 3e.", result);
    std::int64_t v = value(1);
    // The test for -1 is needed before the bits are looked at, because -1 has all of them set and
    // would report both conditions.
    if (short_or_good(result) && v != -1) {
      // Bit 0 asks for a new cleaning tape, bits 1 and 2 for cleaning. A value of 5 sets both
      // flags, since 5 & 1 is 1 and 5 & 6 is 4; a value of 2 sets only the second.
      if ((v & 1) != 0) {
        item_set_u32(attr(phy, PHY_CONDITION), CONDITION_DEGRADED);
        item_set_u32(attr(phy, PHY_CLEAN_TAPE_REPL), FLAG_TRUE);
      } else {
        item_set_u32(attr(phy, PHY_CLEAN_TAPE_REPL), FLAG_FALSE);
      }
      if ((v & 6) != 0) {
        item_set_u32(attr(phy, PHY_CONDITION), CONDITION_DEGRADED);
        item_set_u32(attr(phy, PHY_CLEAN_REQ), FLAG_TRUE);
      } else {
        item_set_u32(attr(phy, PHY_CLEAN_REQ), FLAG_FALSE);
      }
    }
  }
  if (!read_vendor_page(c, t, attr(phy, PHY_NAME), attr(phy, PHY_FW_REV),
                        "Get new torvek inquiry page, tapephy.", &result))
    std::printf("Error in get tapeName, return %d\n", result);

  std::uint8_t subtype = kept[7], variant = kept[0];
  if (type == 3) {
    // current_lun is shared state and is meant for the next request alone. It goes back to 0
    // whether or not that request succeeds, so nothing that returns early may be put in between.
    current_lun = 1;
    std::uint8_t mode[24] = {};
    if (scsi_command(CMD_MODE_ELEMENTS, c->slot, t, mode) == 0)
      item_set_u32(attr(phy, PHY_MAG_SIZE), tvk::be_get16(mode + 12));
    current_lun = 0;
    std::uint8_t cleaning[20] = {};
    // A successful answer replaces what the cleaning log page gave for the same flag; a failed one
    // leaves it.
    if (scsi_command(CMD_MODE_CLEANING, c->slot, t, cleaning) == 0) {
      if ((cleaning[7] & 1) != 0) {
        item_set_u32(attr(phy, PHY_CONDITION), CONDITION_DEGRADED);
        item_set_u32(attr(phy, PHY_CLEAN_TAPE_REPL), FLAG_TRUE);
      } else {
        item_set_u32(attr(phy, PHY_CLEAN_TAPE_REPL), FLAG_FALSE);
      }
    }
  }
  if (type == 2 || type == 3 || type == 4) {
    item_set_u32(attr(phy, PHY_FW_SUBTYPE), subtype);
    std::memset(log, 0, sizeof log);
    if (scsi_command(CMD_LOG_DRIVE_CLEANING, c->slot, t, log) == 0) {
      // For these types the drive's own page has the last word on cleaning. A reply without
      // parameter 0x11 gives -1 and counts as no cleaning needed.
      std::int64_t v = value(0x11);
      if (v != -1 && (v & 1) != 0) {
        item_set_u32(attr(phy, PHY_CONDITION), CONDITION_DEGRADED);
        item_set_u32(attr(phy, PHY_CLEAN_REQ), FLAG_TRUE);
      } else {
        item_set_u32(attr(phy, PHY_CLEAN_REQ), FLAG_FALSE);
      }
    }
  } else if (type == 5 || type == 6) {
    // Other variants keep the 0 stored further up.
    if (variant == 1) item_set_u32(attr(phy, PHY_FW_SUBTYPE), 1);
    else if (variant == 97) item_set_u32(attr(phy, PHY_FW_SUBTYPE), 2);
  } else if (type == 7) {
    item_set_u32(attr(phy, PHY_FW_SUBTYPE), 1);
  } else {
    item_set_u32(attr(phy, PHY_FW_SUBTYPE), subtype);
  }

  // The third pass takes the status as found, without a trap.
  if (pass_counter == 2) prior_status = item_get_u32(attr(phy, PHY_STATUS));
  // Any change of status is reported, while the two cleaning flags are reported only when they
  // become true. Without a trap this function does not write the row's file.
  if (item_get_u32(attr(phy, PHY_STATUS)) != prior_status) send_tape_status_trap(tape);
  std::uint32_t clean = item_get_u32(attr(phy, PHY_CLEAN_REQ));
  if (clean != prior_clean && clean == FLAG_TRUE) send_clean_required_trap(tape);
  std::uint32_t worn = item_get_u32(attr(phy, PHY_CLEAN_TAPE_REPL));
  if (worn != prior_tape && worn == FLAG_TRUE) send_clean_tape_trap(tape);
}

}  // namespace

int tape_model_code(const std::uint8_t* inquiry) {
  const std::uint8_t* vendor = inquiry + INQUIRY_VENDOR;
  const std::uint8_t* product = inquiry + INQUIRY_PRODUCT;
  bool known_vendor = false;
  for (const auto& r : model_table) {
    if (!field_matches(vendor, r.vendor, r.vendor_length, r.vendor_upper)) continue;
    // Remembered even when the product does not match, as it decides the result after the loop.
    known_vendor = true;
    if (field_matches(product, r.product, r.product_length, r.product_upper) &&
        byte41_passes(r.test, inquiry[inquiry_byte41]))
      return r.code;
  }
  // Only a vendor without any row can become TAPE_TYPE_OTHER_VENDOR. A QUANTUM DLT4000 with 0x0C
  // in byte 41 gives 6; with 0x02 it passes no row and is not supported, because its vendor is
  // known.
  if (!known_vendor && (inquiry[inquiry_byte41] & 0x0F) == 0x0C) return TAPE_TYPE_OTHER_VENDOR;
  return TAPE_TYPE_NOT_SUPPORTED;
}

int library_kind(const std::uint8_t* inquiry) {
  // A product found in the library table decides the kind; byte 41 counts only for products that
  // are not listed.
  const tape_library_id* id = find_tape_library(reply_text(inquiry, INQUIRY_PRODUCT, INQUIRY_REVISION));
  if (id != nullptr) return id->kind;
  return (inquiry[inquiry_byte41] & 0x0F) == 0x0C ? LIBRARY_KIND_OTHER_VENDOR : LIBRARY_KIND_OTHER;
}

int element_identifiers(std::span<const std::uint8_t> reply, char (*ids)[21], int max) {
  // The fields read below reach up to byte 11.
  if (reply.size() < 12) return 0;
  unsigned count = tvk::be_get16(reply.data() + 2);
  if (count >= max_elements) return 0;
  std::size_t descriptor = tvk::be_get16(reply.data() + 10);
  bool tags = (reply[9] & 0x80) != 0;
  // The first descriptor follows 16 header bytes, and its identifier part begins 12 bytes into it,
  // at 28. A volume tag of 36 bytes in front moves that to 64.
  std::size_t at = tags ? 64 : 28;
  // The descriptor length tells how long the identifiers are. Without tags 12 + 4 + 10 = 26 lies
  // in 16 to 35 and means 10 characters, while 36 means 20; with tags both limits are 36 higher.
  std::size_t length = (tags ? descriptor >= 52 && descriptor <= 71 : descriptor >= 16 && descriptor <= 35) ? 10 : 20;
  int n = 0;
  // Each step moves to the same place in the next descriptor. With a length of 26 and no tags, the
  // texts are at bytes 32 to 41, then 58 to 67.
  for (unsigned k = 0; k < count && n < max; ++k, at += descriptor) {
    if (at + 4 + length > reply.size()) break;  // the rest lies outside the reply
    std::size_t size = reply_text(reply.data(), at + 4, at + 4 + length).size();
    while (size > 0 && reply[at + 4 + size - 1] == ' ') --size;
    std::memcpy(ids[n], reply.data() + at + 4, size);
    ids[n][size] = '\0';
    ++n;
    // With a length of 0 each round would read the same entry again, so it is taken once.
    if (descriptor == 0) break;
  }
  return n;
}

void take_tape_inventory(controller* c) {
  for (int t = 0; t < TARGET_IDS; ++t) {
    target_record* target = c->targets[t].get();
    if (target == nullptr) continue;
    if (device_type(target) == DEVICE_TAPE) take_drive(c, t);
    else if (device_type(target) == DEVICE_CHANGER) take_library(c, t);
  }
}

void update_tape_status(controller* c) {
  for (int t = 0; t < TARGET_IDS; ++t) {
    target_record* target = c->targets[t].get();
    if (target == nullptr) continue;
    // Drives are asked on each pass, changers only while they answer. A lost changer keeps its
    // failed values until take_library hears from it again.
    if (device_type(target) == DEVICE_TAPE) drive_status(c, t);
    else if (device_type(target) == DEVICE_CHANGER && c->library_presence[t] == PRESENCE_ANSWERED)
      GetLibraryType(c, t);
  }
}

void GetLibraryType(controller* c, int t) {
  tape_record* tape = c->tapes[t].get();
  if (tape == nullptr || tape->library.object == nullptr) {
    std::printf("Error in tape mib pointer in GetLibraryType\n");
    return;
  }
  OBJECT_T* lib = tape->library.object;
  std::uint32_t prior_state = item_get_u32(attr(lib, LIB_STATE));
  std::uint32_t prior_door = item_get_u32(attr(lib, LIB_DOOR_STATUS));
  std::uint8_t inquiry[INQUIRY_SIZE] = {};
  int result = scsi_command(CMD_INQUIRY_LUN0, c->slot, t, inquiry);
  dump_reply(inquiry, "Get library type.", result);
  int kind = result != 0 ? LIBRARY_KIND_UNKNOWN : library_kind(inquiry);
  auto set_state = [lib](int condition, int state) {
    item_set_u32(attr(lib, LIB_CONDITION), static_cast<std::uint32_t>(condition));
    item_set_u32(attr(lib, LIB_STATE), static_cast<std::uint32_t>(state));
  };
  // Both early returns skip the comparison at the end, so no trap is sent from here for these
  // kinds.
  if (kind == LIBRARY_KIND_UNKNOWN) return set_state(CONDITION_FAILED, LIBRARY_STATE_FAILED);
  if (kind == LIBRARY_KIND_OTHER) return set_state(CONDITION_OTHER, 1);

  std::uint8_t page[SERIAL_PAGE_SIZE] = {};
  result = scsi_command(CMD_SERIAL_PAGE, c->slot, t, page);
  dump_reply(page, "Get library serial number.", result);
  if (result == 0) item_set_text(attr(lib, LIB_SERIAL_NUMBER), serial_page_text(page, sizeof page));
  read_vendor_page(c, t, attr(lib, LIB_NAME), attr(lib, LIB_FW_REV),
                   "Torvek inquiry page, tape library.", &result);

  std::uint8_t log[log_reply] = {};
  if (kind == 2) {
    set_state(CONDITION_OTHER, 1);
    item_set_u32(attr(lib, LIB_DOOR_STATUS), DOOR_NOT_REPORTED);
    std::vector<std::uint8_t> list(command_length(CMD_LOG_DRIVE_LIST));
    result = scsi_command(CMD_LOG_DRIVE_LIST, c->slot, t, list);
    dump_reply(list, "Get list of tape drive library.", result);
    if (result == 0) {
      // The page length in bytes 2 and 3 is divided by the 10 bytes of an entry: 30 gives 3
      // drives.
      int n = std::min<int>(static_cast<int>(tvk::be_get16(list.data() + 2) / 10), 15);
      ITEM_T* item = attr(lib, LIB_DRIVE_LIST);
      auto* out = reinterpret_cast<std::uint8_t*>(item_value(item));
      // The value has one leading byte and four per drive, so 15 drives take 61 of the 64 bytes.
      // This layout differs from the one read_drive_list writes.
      n = std::min(n, static_cast<int>((list_size - 1) / 4));
      // Holds the number of bytes that follow: for 3 drives it is 12 and the published length 13.
      out[0] = static_cast<std::uint8_t>(4 * n);
      for (int k = 0; k < n; ++k) {
        const std::uint8_t* entry = list.data() + 4 + 10 * k;
        out[1 + 4 * k] = static_cast<std::uint8_t>(c->slot_number);
        out[2 + 4 * k] = static_cast<std::uint8_t>(c->bus_number);
        out[3 + 4 * k] = entry[8];
        out[4 + 4 * k] = entry[9];
      }
      item->len = static_cast<std::uint16_t>(1 + 4 * n);
    }
  } else if (kind == 3 || kind == 4) {
    result = scsi_command(CMD_LOG_LIBRARY_STATUS, c->slot, t, log);
    dump_reply(log, "Get Torvek device status log page.", result);
    log_parameter p = find_log_parameter(log, 1);
    if (short_or_good(result)) {
      if (p.value != nullptr && p.length >= 2) {
        // The low two bits plus one give 1 to 4, used for condition and state alike: 0x06 leaves 2
        // and becomes 3.
        int v = (p.value[1] & 3) + 1;
        set_state(v, v);
        item_set_u32(attr(lib, LIB_DOOR_STATUS), (p.value[0] & 8) != 0 ? DOOR_OPEN : DOOR_CLOSED);
      }
    } else {
      set_state(CONDITION_FAILED, LIBRARY_STATE_FAILED);
    }
  }
  // For these libraries only the serial number, name and firmware are refreshed; state and door
  // were not touched, so there is nothing to compare.
  if (kind == LIBRARY_KIND_OTHER_VENDOR) return;
  std::uint32_t door = item_get_u32(attr(lib, LIB_DOOR_STATUS));
  if (door != prior_door) send_door_trap(tape, static_cast<int>(door));
  if (item_get_u32(attr(lib, LIB_STATE)) != prior_state) send_library_status_trap(tape);

  // The statistics come after the traps, so a file written by a trap above does not have this
  // pass's figures yet, and their changes send no trap.
  std::memset(log, 0, sizeof log);
  result = scsi_command(CMD_LOG_LIBRARY_STATISTICS, c->slot, t, log);
  dump_reply(log, "Get tape library statistics, odometer.", result);
  if (short_or_good(result)) {
    item_set_u32(attr(lib, LIB_STAT_MOVES), tvk::be_get32(log + 4));
    item_set_u32(attr(lib, LIB_STAT_HOURS), tvk::be_get32(log + 20));
  }
  std::memset(log, 0, sizeof log);
  result = scsi_command(CMD_LOG_LIBRARY_ERROR, c->slot, t, log);
  dump_reply(log, "Get tape library last error condition.", result);
  if (result == 0) item_set_u32(attr(lib, LIB_STATUS), log[7]);
}

void dump_reply(std::span<const std::uint8_t> reply, const char* label, int result) {
  if (!scsi_debug) return;
  std::printf("<%s> (%d)\n", label, result);
  // Prints 256 bytes whatever the reply's size: shorter replies are filled up with zeros instead
  // of being read past their end, longer ones are cut.
  for (std::size_t line = 0; line < 16; ++line) {
    std::printf("%2zx : ", line * 16);
    for (std::size_t k = 0; k < 16; ++k) {
      std::size_t at = line * 16 + k;
      std::printf(" %2x ", at < reply.size() ? reply[at] : 0);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Afterwards an unsupported drive is logged again, and the cleaning page is requested until one is
// met.
void tape_reset() { not_supported_seen = false; }
