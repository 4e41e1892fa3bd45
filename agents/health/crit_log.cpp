// The critical error log: its status object, its rows with their decoded texts, the
// processor marks of the shared segment and the set handler of a row's status.
#include "agents/health/crit_log.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "agentlib/hw/rom.h"
#include "agentlib/server/segment.h"
#include "agents/health/classify.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"
#include "agents/health/mem_decode.h"
#include "agents/health/report.h"
#include "agents/health/rom_log.h"
#include "platform/dev/csm.h"
#include "platform/dev/dev.h"

namespace {

// Turns the critical error log read from ROM into registry objects: a status object with the log's
// condition and a row with readable text for each filled entry. A poll finds or creates the status
// object, reads the log and reports the condition, then, when no management event log is present,
// walks the entries again to write rows and rebuild processor flags in the shared segment. The
// crit state carries the log copy, its size and the last written objects from poll to poll. The
// set handler works on that same copy, through the index stored in a row, so it needs an earlier
// poll.
constexpr int status_size = 264;
constexpr int message_size = 256;
constexpr int row_size = 276;
constexpr int desc_size = 256;
// The widest prefix fits exactly: two characters of status, two of marker, ten of date, a space
// and four of time make 19, and one blank brings it to 20.
constexpr std::size_t decoded_from = 20;  // the decoded text overwrites the date's tail

constexpr int ENTRY_ACTIVE = 1;
constexpr int ENTRY_CLEARED = 2;
constexpr int CPU_THRESHOLD_TYPE = 37;

enum row_attribute : int { ROW_INDEX, ROW_STATUS, ROW_TYPE, ROW_TIME, ROW_INFO, ROW_DESC };

// The offsets lay the items out without gaps: 4 + 4 + 256 gives the 264 bytes of status_size.
// update_status addresses these items by position, so their order matters.
constexpr health_attribute status_attributes[] = {
    {.name = "tvkHeCritLogSupported", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeCritLogCondition", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeLastCritErrorAbendMsg", .type = STRING, .size = message_size, .offset = 8},
};
// The order must match row_attribute, because the enum values index the items. The three-byte time
// puts the info at offset 15 and the text at 19, so the fields after it are not aligned to four
// bytes.
constexpr health_attribute row_attributes[] = {
    {.name = "tvkHeCriticalErrorIndex", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeCriticalErrorStatus", .type = SIGNED, .size = 4, .offset = 4, .access = RD_WR,
     .handler = set_crit_status},
    {.name = "tvkHeCriticalErrorType", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeCriticalErrorTime", .type = RAW, .size = 3, .offset = 12},
    {.name = "tvkHeCriticalErrorInfo", .type = RAW, .size = 4, .offset = 15},
    {.name = "tvkHeCriticalErrorDesc", .type = STRING, .size = desc_size, .offset = 19},
};
static_assert(19 + desc_size <= row_size);

// Kept between polls. The entry count is read when the status object is created, and rows_written
// is sized from it once, with one slot per walk position rather than per log index.
struct crit_state {
  bool first = true;
  rom_log log;
  condition_filter filter;
  written_copy status_written;
  std::vector<written_copy> rows_written;
};

crit_state crit;

// Bit 7 of byte 0 is the cleared mark and the lower seven bits are the type: 0xA5 is type 37,
// already cleared.
int type_of(const std::uint8_t* e) { return e[0] & 0x7F; }
bool is_cleared(const std::uint8_t* e) { return (e[0] & 0x80) != 0; }
// Empty: no type and no time (the cleared bit and word 1 do not count).
bool is_empty(const std::uint8_t* e) { return (entry_word0(e) & 0x1FFFFF7Fu) == 0; }

// Tells whether an entry may carry the "* " marker. Only types 12, 25 and 27 can, each with its
// own bit of word 1: bit 8 for type 12, bit 24 for the other two.
bool is_cause(const std::uint8_t* e) {
  std::uint32_t info = entry_word1(e);
  int type = type_of(e);
  if (type == 12) return (info & 0x100u) != 0;
  if (type == 25 || type == 27) return (info & 0x1000000u) != 0;
  return false;
}

// Cuts the text to 255 characters. The form is not a literal, so the compiler cannot check it
// against the values: each caller must pass arguments of the type and order the form expects.
// Surplus arguments are ignored, which decode_critical_error relies on.
std::string formatted(const char* form, auto... values) {
  char text[desc_size];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  std::snprintf(text, sizeof text, form, values...);
#pragma GCC diagnostic pop
  return text;
}

// Type 1: where the uncorrectable error lies.
std::string memory_error_text(const std::uint8_t* e) {
  // Both halves are stored low byte first: bytes 0x34, 0x12 give 0x1234.
  auto syndrome = static_cast<std::uint16_t>(e[4] | e[5] << 8);
  auto ddr = static_cast<std::uint16_t>(e[6] | e[7] << 8);
  int bank = decode_bank(ddr);
  // The text gets less exact as decoding fails: raw register values without a bank, the bank alone
  // without a location, kind and bank without a slot or module.
  if (bank == -1)
    return formatted("NMI - Uncorrectable memory error (DDR %x, Syndrome %x)", ddr, syndrome);
  // Banks count from zero inside and from one in the text. In family 2 two banks share a number:
  // banks 2 and 3 both show as 2, while elsewhere they show as 3 and 4.
  int shown_bank = mem_family == 2 ? bank / 2 + 1 : bank + 1;
  mem_location where;
  if (decode_location(syndrome, bank, &where) != 0)
    return formatted("NMI - Uncorrectable memory error (Bank %d)", shown_bank);
  if (where.kind == KIND_SYSTEM_BOARD) return "NMI - Uncorrectable memory error (System Memory";
  const char* kind = kind_name(where.kind);
  if (where.module == NO_PLACE || where.slot == NO_PLACE)
    return formatted("NMI - Uncorrectable memory error (%.9s, Bank %d)", kind, shown_bank);
  // Changes only the wording from a single module to a pair; the numbers printed are the same.
  bool pair = mem_decode_class == 7;
  if (where.kind == KIND_MEMORY)
    return formatted(pair ? "NMI - Uncorrectable memory error (%.9s, Slot %d, Memory Module pair %d) "
                          : "NMI - Uncorrectable memory error (%.9s, Slot %d, Memory Module %d) ",
                     kind, where.slot, where.module);
  return formatted(pair ? "NMI - Uncorrectable memory error (%.9s, Memory Module Pair %d)"
                        : "NMI - Uncorrectable memory error (%.9s, SIMM %d)",
                   kind, where.module);
}

// Matches the whole byte. In the listed values bit 0 picks the CPU and the upper bits the failure,
// but a value such as 0x02 is not split up and ends as unknown type.
std::string processor_failure_text(int byte7) {
  switch (byte7) {
    case 0x00: return "Processor failure - CPU 1 failed";
    case 0x01: return "Processor failure - CPU 2 failed";
    case 0x20: return "Processor failure on CPU 1 - cache failure";
    case 0x21: return "Processor failure on CPU 2 - cache failure";
    case 0x90: return "Processor failure on CPU 1 - built in self test failed";
    case 0x91: return "Processor failure on CPU 2 - built in self test failed";
    case 0xC0: return "Processor failure on CPU 1 secondary cache controller - built in self test failed";
    case 0xC1: return "Processor failure on CPU 2 secondary cache controller - built in self test failed";
    default: return "Processor failure - unknown type";
  }
}

// The texts that take no value or only the CPU number, by type.
const char* plain_text(int type) {
  switch (type) {
    case 2: return "NMI - Expansion bus master timeout";
    case 3: return "NMI - Expansion bus slave timeout";
    case 4: return "NMI - Expansion board error";
    case 5: return "NMI - Expansion bus arbitration error";
    case 6: return "NMI - Processor cache parity error (CPU %d)";
    case 7: return "NMI - Processor parity error (CPU %d)";
    case 8: return "NMI - System concurrency error";
    case 14: return "NMI - Processor internal error (CPU %d)";
    case 15: return "NMI - Processor address error 1 (CPU %d)";
    case 16: return "NMI - Processor internal error 2 (CPU %d)";
    case 17: return "NMI - Processor address error 2 (CPU %d)";
    case 18: return "NMI - Processor local error (CPU %d)";
    case 19: return "NMI - Failsafe timer expiration";
    case 20: return "NMI - Software generated interrupt";
    case 21: return "Automatic Server Recovery base memory parity error";
    case 22: return "Automatic Server Recovery extended memory parity error";
    case 23: return "Automatic Server Recovery reset limit reached";
    case 24: return "Automatic Server Recovery parity error";
    case 25: return "Abnormal Program Termination";
    case 26: return "Automatic Server Recovery Test Event";
    case 27: return "NMI - Automatic Server Recovery timer expiration";
    case 30: return "ASR detected by ROM";
    case 31: return "Fault Tolerant Power Supply Failure.";
    case 34:
      return "slow system battery warning. Replace battery within 7 days to prevent loss of "
             "nonvolatile configuration memory.";
    default: return nullptr;
  }
}

// Creates the object on the first successful call and looks it up by name afterwards. If creation
// fails, first stays true and the next poll tries again.
OBJECT_T* status_object() {
  if (!crit.first) return health_find("crit_log_status");
  OBJECT_T* status = health_create("crit_log_status", 0, status_size, status_attributes);
  if (status == nullptr) return nullptr;
  crit.first = false;
  // The selector has to be set before the size is asked for, since the log structure is the only
  // argument that tells which log is meant.
  crit.log.selector = tvk::ROM_LOG_CRITICAL;
  if (rom_log_size(&crit.log) == 0)
    crit.rows_written.assign(static_cast<std::size_t>(crit.log.entries), written_copy{});
  return status;
}

int update_status(OBJECT_T* status) {
  ITEM_T* items = object_items(status);
  // The condition stays at this value when the log has no entries or the management event log is
  // present, as the ROM log is then not read here.
  int condition = CONDITION_OTHER;
  bool has_entries = crit.log.entries > 0;
  if (has_entries && event_log_present == 0) {
    if (rom_log_read(&crit.log) != 0) {
      condition = CONDITION_FAILED;
    } else {
      condition = CONDITION_OK;
      for (int i = 0; i < crit.log.entries; ++i) {
        const std::uint8_t* e = crit.log.entry(i);
        // One filled entry that is not cleared is enough to degrade the condition; later entries
        // cannot raise it back to OK.
        if (!is_empty(e) && !is_cleared(e)) condition = CONDITION_DEGRADED;
      }
    }
  }
  item_set_i32(&items[0], has_entries ? 3 : 2);
  item_set_i32(&items[1], condition);
  report_filtered(&crit.filter, condition, SLOT_CRIT_LOG);
  char* message = item_value(&items[2]);
  // The buffer is wiped first so that no old message survives, neither behind a shorter one nor
  // when the event log is present and nothing is read. A failed read wipes it again, and the last
  // byte is forced to zero to keep the text terminated.
  std::memset(message, 0, message_size);
  if (event_log_present == 0) {
    int length = message_size;
    if (read_rom_variable("ABEND", message, &length) != 0) std::memset(message, 0, message_size);
    message[message_size - 1] = '\0';
  }
  return crit.status_written.write_if_changed(status);
}

// The segment while the standard equipment agent has handed the processor flags over
// (they are then cleared, to be rebuilt from the log); NULL otherwise.
stdeq_shm* take_processor_flags() {
  stdeq_shm* shm = segment_attach_existing();
  if (shm == nullptr) return nullptr;
  if (!segment_consumed(shm)) {
    segment_detach(shm);
    return nullptr;
  }
  // The count comes from shared memory, so it is capped at the size of the arrays before it bounds
  // the loop.
  int cpus = shm->cpu_count < SEGMENT_CPUS ? shm->cpu_count : SEGMENT_CPUS;
  for (int i = 0; i < cpus; ++i) shm->cpu_threshold_passed[i] = 0;
  return shm;
}

// Finds the processor by slot (byte 4) and socket (byte 5) and flags the first match. The bytes
// are compared as signed values, so 0xFF matches a stored -1. Without a match no flag is set.
void mark_processor(stdeq_shm* shm, const std::uint8_t* e) {
  int cpus = shm->cpu_count < SEGMENT_CPUS ? shm->cpu_count : SEGMENT_CPUS;
  for (int i = 0; i < cpus; ++i) {
    if (shm->cpu_slot[i] == static_cast<std::int8_t>(e[4]) &&
        shm->cpu_socket[i] == static_cast<std::int8_t>(e[5])) {
      shm->cpu_threshold_passed[i] = 1;
      return;
    }
  }
}

// Walks the log in the order given by rom_log_walk and refreshes one row per filled entry. A null
// shm means the flags are not ours to set, and only the rows are written. It stops at the first
// row that cannot be made or written, which may leave some processors unmarked; poll_crit_log then
// does not post the flags.
int fill_rows(stdeq_shm* shm) {
  bool marked = false;
  for (int position = 0; position < crit.log.entries; ++position) {
    int index = rom_log_walk(crit.log, position);
    const std::uint8_t* e = crit.log.entry(index);
    // The position is skipped, not closed up: with positions 0 and 2 filled and 1 empty, the rows
    // are crit_log.1 and crit_log.3.
    if (is_empty(e)) continue;
    if (shm != nullptr && type_of(e) == CPU_THRESHOLD_TYPE && !is_cleared(e)) mark_processor(shm, e);
    char name[32];
    std::snprintf(name, sizeof name, "crit_log.%d", position + 1);
    OBJECT_T* row = health_find(name);
    if (row == nullptr) row = health_create(name, 0, row_size, row_attributes);
    if (row == nullptr) return -1;
    ITEM_T* items = object_items(row);
    // This is the index in the log, not the position in the row's name; set_crit_status uses it to
    // find the entry again.
    item_set_i32(&items[ROW_INDEX], index);
    item_set_i32(&items[ROW_STATUS], is_cleared(e) ? ENTRY_CLEARED : ENTRY_ACTIVE);
    // The published type is the log's type plus two, so type 1 appears as 3. The decoding
    // functions use the raw value.
    item_set_i32(&items[ROW_TYPE], type_of(e) + 2);
    std::memcpy(item_value(&items[ROW_TIME]), e + 1, 3);
    // The bytes are copied straight into the item's buffer, so its length has to be set by hand.
    items[ROW_TIME].len = 3;
    std::memcpy(item_value(&items[ROW_INFO]), e + 4, 4);
    items[ROW_INFO].len = 4;
    const char* marker = "";
    // Only the first cause met in the walk gets the star. If the second of three entries is the
    // first cause, the markers are two blanks, "* " and then nothing, and the older entry's date
    // starts two characters further left.
    if (!marked) {
      marked = is_cause(e);
      marker = marked ? "* " : "  ";
    }
    item_set_text(&items[ROW_DESC], crit_description(e, marker));
    if (crit.rows_written[static_cast<std::size_t>(position)].write_if_changed(row) != 0) return -1;
  }
  return 0;
}

}  // namespace

std::string decode_critical_error(const std::uint8_t* e) {
  int type = type_of(e);
  std::uint32_t info = entry_word1(e);
  int cpu = e[7] + 1;
  // The CPU number is passed for each plain text, even those without a %d, where it is ignored. It
  // is byte 7 plus one, so 0 reads as CPU 1.
  if (const char* text = plain_text(type)) return formatted(text, cpu);
  switch (type) {
    case 1: return memory_error_text(e);
    case 9: return processor_failure_text(e[7]);
    case 10:
      return formatted((info & 0x10000u) != 0
                           ? "Caution temperature exceeded (Sensor %d, Auto Shutdown initiated)"
                           : "Caution temperature exceeded (Sensor %d)",
                       e[7]);
    case 11: return formatted("Error detected at boot up (Error %X) ", e[7]);
    // Here the CPU comes from byte 6, as byte 7 holds the exception.
    case 12: return formatted("Processor exception (CPU %d, Exception %X)", e[6] + 1, e[7]);
    case 13: return formatted("Kelvane failure (Error %X)", e[7]);
    case 28:
      return (info & 0x10000u) != 0 ? "Fan failure, Auto Shutdown initiated" : "Fan failure";
    case 29:
      switch (e[7]) {
        case 0: return "UPS - O/S shutdown initiated after A/C line failure";
        case 1: return "UPS - Battery depletion detected during A/C line failure with auto shutdown disabled";
        case 2: return "UPS - User initiated shutdown after A/C line failure";
        default: return "UPS - O/S shutdown initiated or battery almost depleted after \nA/C line failure";
      }
    case 32:
      // The device is in bits 19 to 23 of word 1 and the function in bits 16 to 18: 0x001A0000
      // gives device 3, function 2.
      return formatted("PCI bus parity error detected (bus %d) (device %d) (function %d)", e[7],
                       static_cast<int>((info >> 19) & 0x1F), static_cast<int>((info >> 16) & 7));
    case 33:
      return formatted("An Advanced Diagnostic Error occurred and was logged. (error code %d)",
                       static_cast<int>(info & 0xFFFFF));
    case 35:
      return (info & 1u) != 0
                 ? "A non-recoverable data parity error has occurred externally on the processor bus"
                 : "A non-recoverable address parity error has occurred externally on the processor bus";
    case 36:
      // Byte 5 picks the kind of module: 1 is CPU, 2 is PCI, and any other value is reported as
      // I/O. Only the CPU text names a slot.
      if (e[5] == 1)
        return formatted("A CPU power module has failed  (slot %d, converter socket %d)", e[6], e[7]);
      if (e[5] == 2) return formatted("A PCI power module has failed (converter socket %d)", e[7]);
      return formatted("An I/O power module has failed (converter socket %d)", e[7]);
    case 37:
      return formatted(e[6] == 2 ? "A CPU has passed an internal corrected error threshold - "
                                   "Excessive interal ECC cache errors (slot %d, cpu %d)."
                                 : "A CPU has passed an internal corrected error threshold (slot %d, cpu %d).",
                       e[4], e[5]);
    default: return formatted("Unknown error (Type %d)", type);
  }
}

// Builds the fixed 20-character head and appends the decoded text. Hours are shown on a 12-hour
// clock: 0 is 12am, 12 is 12pm and 15 is 3pm, padded to two places so that the columns line up.
std::string crit_description(const std::uint8_t* e, const char* marker) {
  std::string text = is_cleared(e) ? "  " : "! ";
  text += marker;
  entry_time t = time_of(e);
  char date[48];
  if (t.hour == 0)
    std::snprintf(date, sizeof date, "%02d/%02d/%04d 12am    ", t.month, t.day, t.year);
  else if (t.hour < 12)
    std::snprintf(date, sizeof date, "%02d/%02d/%04d %2dam    ", t.month, t.day, t.year, t.hour);
  else if (t.hour == 12)
    std::snprintf(date, sizeof date, "%02d/%02d/%04d 12pm    ", t.month, t.day, t.year);
  else
    std::snprintf(date, sizeof date, "%02d/%02d/%04d %2dpm    ", t.month, t.day, t.year,
                  t.hour - 12);
  text += date;
  // Cuts or pads to the fixed column. The date's trailing blanks make the head 21 characters
  // without a marker and 23 with one, so here it is cut to 20.
  text.resize(decoded_from, ' ');
  text += decode_critical_error(e);
  // Leaves room for the terminating zero in the 256-byte item.
  if (text.size() > desc_size - 1) text.resize(desc_size - 1);
  return text;
}

// The status object comes first because creating it also sets up the log and rows_written, which
// fill_rows needs.
int poll_crit_log() {
  OBJECT_T* status = status_object();
  if (status == nullptr) return -1;
  if (update_status(status) != 0) return -1;
  if (event_log_present != 0) return 0;
  stdeq_shm* shm = take_processor_flags();
  // Without a log to walk the flags stay cleared and handed over.
  bool walked = crit.log.entries > 0 && rom_log_read(&crit.log) == 0;
  int result = walked ? fill_rows(shm) : 0;
  if (shm != nullptr) {
    // The flags are posted only after a full walk. If a row fails, they are not announced as
    // finished; the segment is detached either way.
    if (walked && result == 0) segment_post_done(shm);
    segment_detach(shm);
  }
  return result;
}

// The checks run for each operation, so a bad request is refused before SET_SET and checked again
// when it is applied. Operations other than SET_SET change nothing.
int set_crit_status(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  if (item->index != ROW_STATUS || value == nullptr) return -1;
  std::int32_t wanted = 0;
  std::memcpy(&wanted, value, sizeof wanted);
  int index = item_get_i32(&object_items(object)[ROW_INDEX]);
  if (wanted != ENTRY_CLEARED || index < 0 || index >= crit.log.entries) return -1;
  std::uint8_t* e = crit.log.entry(index);
  if (is_empty(e)) return -1;
  if (operation != SET_SET) return 0;
  // Clearing an entry twice succeeds without another driver request.
  if (is_cleared(e)) return 0;
  std::uint32_t argument = static_cast<std::uint32_t>(index);
  if (ecc_fd < 0 || tvk::dev_ioctl(ecc_fd, tvk::ECC_MARK_CLEARED, &argument, sizeof argument) != 0)
    return -1;
  // The local copy and the item change only after the driver has accepted the request, so a
  // failure leaves both as they were. The row's description keeps its "! " until a later poll
  // rebuilds it.
  e[0] |= 0x80;
  item_set_i32(item, ENTRY_CLEARED);
  return 0;
}

// Setting first back to true makes the next poll create the status object and ask for the log size
// again.
void forget_crit_log() { crit = crit_state{}; }
