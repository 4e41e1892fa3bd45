// The correctable memory error log: its status object, its rows and their set handler.
#include "agents/health/corr_log.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/health/classify.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"
#include "agents/health/mem_decode.h"
#include "agents/health/report.h"
#include "agents/health/rom_log.h"
#include "platform/dev/csm.h"
#include "platform/dev/dev.h"

namespace {

// Polls the log of correctable memory errors and publishes it as one status object and a row per
// used entry, all sharing the state in corr. A cycle first settles status, condition and traps,
// then rebuilds the rows if event_log_present is 0. The row pass leaves corr.replace behind for
// the next cycle's condition, so a module due for replacement degrades the condition one cycle
// after its row first says so. The set handler clears an entry's count in the driver, the cached
// log and the row.
constexpr int status_size = 12;
constexpr int row_size = 96;
constexpr int desc_size = 80;
constexpr int unknown = 0;  // the previous correction state before the first cycle

enum corr_status : int { CORR_OTHER = 1, CORR_NOT_SUPPORTED = 2, CORR_DISABLED = 3, CORR_ENABLED = 4 };
// Positions in row_attributes, not offsets: the DDR comes before the syndrome in the table but
// after it in the data, at 13 against 11.
enum row_attribute : int { ROW_INDEX, ROW_COUNT, ROW_TIME, ROW_DDR, ROW_SYNDROME, ROW_DESC };

constexpr health_attribute status_attributes[] = {
    {.name = "tvkHeCorrMemLogStatus", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeCorrMemLogCondition", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeCorrMemErrorCntThresh", .type = SIGNED, .size = 4, .offset = 8},
};
constexpr health_attribute row_attributes[] = {
    {.name = "tvkHeCorrMemErrIndex", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeCorrMemErrCount", .type = SIGNED, .size = 4, .offset = 4, .access = RD_WR,
     .handler = set_corr_count},
    {.name = "tvkHeCorrMemErrTime", .type = RAW, .size = 3, .offset = 8},
    {.name = "tvkHeCorrMemErrDdr", .type = RAW, .size = 2, .offset = 13},
    {.name = "tvkHeCorrMemErrSyndrome", .type = RAW, .size = 2, .offset = 11},
    {.name = "tvkHeCorrMemErrDesc", .type = STRING, .size = desc_size, .offset = 15},
};
static_assert(15 + desc_size <= row_size);

constexpr const char* disabled_text =
    "The frequency of correctable memory errors is so high that correctable \n"
    "error detection/correction has been disabled.\n";
constexpr const char* replacement_text =
    "Correctable memory errors require a replacement of the memory module";

struct corr_state {
  bool first = true;
  // The driver's answer from the first poll: -1 when it could not be asked, 0 for no log; the log
  // is read only for 1.
  int support = -1;
  rom_log log;
  bool replace = false;       // the last row pass saw an entry at the threshold
  bool trap_sent = false;     // trap 6056 of this episode
  // Stays set until forget_corr_log resets the whole state.
  bool suppressed = false;
  int previous = unknown;     // the correction state of the last cycle
  condition_filter filter;
  written_copy status_written;
  std::vector<written_copy> rows_written;  // one per position of the walk
};

corr_state corr;

int count_of(const std::uint8_t* e) { return e[0]; }
std::uint16_t syndrome_of(const std::uint8_t* e) { return static_cast<std::uint16_t>(e[4] | e[5] << 8); }
std::uint16_t ddr_of(const std::uint8_t* e) { return static_cast<std::uint16_t>(e[6] | e[7] << 8); }

// Empty: no time, no syndrome, no DDR (and, unless left out, no count).
bool is_empty(const std::uint8_t* e, bool with_count = true) {
  // The mask drops the low byte and the top three bits of the first word; the count is tested
  // separately below.
  if ((entry_word0(e) & 0x1FFFFF00u) != 0 || syndrome_of(e) != 0 || ddr_of(e) != 0) return false;
  return !with_count || count_of(e) == 0;
}

// On failure the caller's value stays untouched, so the result has to be checked first.
int driver_word(unsigned long request, std::int32_t* value) {
  std::int32_t word = 0;
  if (ecc_fd < 0 || tvk::dev_ioctl(ecc_fd, request, &word, sizeof word) != 0) return -1;
  *value = word;
  return 0;
}

int correction_status() {
  std::int32_t enabled = 0;
  if (driver_word(tvk::ECC_CORRECTION, &enabled) != 0) return CORR_OTHER;
  return enabled != 0 ? CORR_ENABLED : CORR_DISABLED;
}

// Leaves the count out of the emptiness test, so an entry holding nothing but a count cannot reach
// the threshold.
bool some_entry_at_threshold() {
  for (int i = 0; i < corr.log.entries; ++i) {
    const std::uint8_t* e = corr.log.entry(i);
    if (!is_empty(e, false) && count_of(e) >= corr_threshold) return true;
  }
  return false;
}

OBJECT_T* status_object() {
  if (!corr.first) return health_find("corr_log_status");
  std::int32_t support = 0;
  corr.support = driver_word(tvk::ECC_LOG_SUPPORT, &support) == 0 ? support : -1;
  OBJECT_T* status = health_create("corr_log_status", 0, status_size, status_attributes);
  if (status == nullptr) return nullptr;
  // Cleared only once the object exists; after a failed creation the next poll repeats the whole
  // setup.
  corr.first = false;
  item_set_i32(&object_items(status)[2], corr_threshold);
  corr.log.selector = tvk::ROM_LOG_CORRECTABLE;
  if (corr.support == 1 && rom_log_size(&corr.log) == 0) {
    corr.rows_written.assign(static_cast<std::size_t>(corr.log.entries), written_copy{});
    rom_log_read(&corr.log);
  }
  return status;
}

// Sets state and condition separately: with event_log_present nonzero the state is still read from
// the driver, but the condition stays CONDITION_OTHER.
int update_status(OBJECT_T* status) {
  int state = CORR_OTHER;
  int condition = CONDITION_OTHER;
  if (corr.support == -1) {
    state = CORR_OTHER;
  } else if (corr.support == 0 || corr.log.buffer.empty()) {
    state = CORR_NOT_SUPPORTED;
  } else {
    state = correction_status();
    if (event_log_present == 0) {
      bool read = rom_log_read(&corr.log) == 0;
      if (state == CORR_DISABLED)
        condition = CONDITION_DEGRADED;
      else if (!read)
        condition = CONDITION_FAILED;
      else
        condition = corr.replace && some_entry_at_threshold() ? CONDITION_DEGRADED : CONDITION_OK;
    }
  }
  ITEM_T* items = object_items(status);
  item_set_i32(&items[0], state);
  item_set_i32(&items[1], condition);
  report_filtered(&corr.filter, condition, SLOT_CORR_LOG);
  // Disabled correction degrades the condition too, so it also sends this trap. Only a return to
  // OK rearms it; passing through CONDITION_OTHER or CONDITION_FAILED does not.
  if (condition == CONDITION_DEGRADED && !corr.trap_sent) {
    corr.trap_sent = true;
    corr_replacement_trap();
  } else if (condition == CONDITION_OK) {
    corr.trap_sent = false;
  }
  // A failed write returns before corr.previous is updated, so a change from enabled to disabled
  // is still seen, and its trap sent, in a later cycle.
  if (corr.status_written.write_if_changed(status) != 0) return -1;
  if (corr.previous == CORR_ENABLED && state == CORR_DISABLED) {
    const int index = 0;
    send_trap(status, &index, 1, disabled_text, CORR_DISABLED_TRAP);
  }
  corr.previous = state;
  return 0;
}

// The log holds the low byte first and the row the high byte first: entry bytes 34 12 read as
// 0x1234 and are stored as 12 34.
void put_raw16(ITEM_T* item, std::uint16_t value) {
  char* v = item_value(item);
  v[0] = static_cast<char>(value >> 8);  // high byte first
  v[1] = static_cast<char>(value & 0xFF);
  item->len = 2;
}

int update_rows() {
  // When the log cannot be read, the rows and corr.replace keep their last values, and the cycle
  // still succeeds.
  if (corr.support == 0 || corr.log.buffer.empty() || rom_log_read(&corr.log) != 0) return 0;
  corr.replace = false;
  for (int n = 0; n < corr.log.entries; ++n) {
    // The position n names the row and its written copy; index is the entry's place in the log,
    // which set_corr_count needs to find it again.
    int index = rom_log_walk(corr.log, n);
    const std::uint8_t* e = corr.log.entry(index);
    if (is_empty(e)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "corr_log.%d", n);
    OBJECT_T* row = health_find(name);
    if (row == nullptr) row = health_create(name, 0, row_size, row_attributes);
    if (row == nullptr) return -1;
    ITEM_T* items = object_items(row);
    item_set_i32(&items[ROW_INDEX], index);
    item_set_i32(&items[ROW_COUNT], count_of(e));
    std::memcpy(item_value(&items[ROW_TIME]), e + 1, 3);
    items[ROW_TIME].len = 3;
    put_raw16(&items[ROW_DDR], ddr_of(e));
    put_raw16(&items[ROW_SYNDROME], syndrome_of(e));
    bool replace = false;
    item_set_text(&items[ROW_DESC], corr_description(e, &replace));
    if (replace) corr.replace = true;
    if (corr.rows_written[static_cast<std::size_t>(n)].write_if_changed(row) != 0) return -1;
  }
  return 0;
}

// Noon needs its own branch, since hour - 12 would print 0; 13 gives " 1pm".
std::string time_text(int hour) {
  char text[16];
  if (hour < 12)
    std::snprintf(text, sizeof text, "%2dam", hour);
  else if (hour == 12)
    std::snprintf(text, sizeof text, "12pm");
  else
    std::snprintf(text, sizeof text, "%2dpm", hour - 12);
  return text;
}

}  // namespace

// Builds the row's text and decides whether the module is due. An entry that cannot be located
// gives an empty text, and neither it nor a system board error sets replace, whatever its count.
std::string corr_description(const std::uint8_t* e, bool* replace) {
  *replace = false;
  entry_time t = time_of(e);
  std::string at = time_text(t.hour);
  int count = count_of(e);
  int bank = decode_bank(ddr_of(e));
  mem_location where;
  if (bank == -1 || decode_location(syndrome_of(e), bank, &where) != 0) return {};
  char text[desc_size + 64];
  if (where.kind == KIND_SYSTEM_BOARD) {
    std::snprintf(text, sizeof text, " \t%02d/%02d/%04d  %s\tSystem board (Count = %03d)",
                  t.month, t.day, t.year, at.c_str(), count);
    return std::string(text).substr(0, desc_size - 1);
  }
  if (where.module == NO_PLACE || where.slot == NO_PLACE) return {};
  const char* kind = kind_name(where.kind);
  bool slot = where.kind == KIND_MEMORY;
  bool pair = mem_decode_class == 7;
  const char* form = nullptr;
  // With a threshold of 5, a count of 5 asks for replacement, 3 reports a corrected event, and 0
  // on an entry that still has its time or location says the module was replaced.
  if (count >= corr_threshold) {
    *replace = true;
    if (slot)
      form = pair ? "!\t%02d/%02d/%04d %s\t%.9s board slot %d, Replace Memory Module in Pair %d"
                  : "!\t%02d/%02d/%04d %s\t%.9s board slot %d, Replace Memory Module %d";
    else
      form = pair ? "!\t%02d/%02d/%04d %s\t%.9s board, Replace Memory Module in Pair %d"
                  : "!\t%02d/%02d/%04d %s\t%.9s board, Replace Memory Module %d";
  } else if (count >= 1) {
    std::snprintf(text, sizeof text, " \t%02d/%02d/%04d %s\tCorrected Memory Event", t.month,
                  t.day, t.year, at.c_str());
    return std::string(text).substr(0, desc_size - 1);
  } else if (slot) {
    form = pair ? "\t%02d/%02d/%04d %s\t%.9s board slot %d, Memory Module in Pair %d Replaced"
                : " \t%02d/%02d/%04d %s\t%.9s board slot %d, Memory Module %d Replaced";
  } else {
    form = pair ? "\t%02d/%02d/%04d %s\t%.9s board, Memory Module in Pair %d Replaced"
                : " \t%02d/%02d/%04d %s\t%.9s board, Memory Module %d Replaced";
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The slot forms take one more number than the others, so the arguments must be chosen by the
  // same test that chose the form.
  if (slot)
    std::snprintf(text, sizeof text, form, t.month, t.day, t.year, at.c_str(), kind, where.slot,
                  where.module);
  else
    std::snprintf(text, sizeof text, form, t.month, t.day, t.year, at.c_str(), kind, where.module);
#pragma GCC diagnostic pop
  // Cuts to 79 characters, leaving room for a terminator in the 80-byte field.
  return std::string(text).substr(0, desc_size - 1);
}

int poll_corr_log() {
  OBJECT_T* status = status_object();
  if (status == nullptr) return -1;
  if (update_status(status) != 0) return -1;
  if (event_log_present != 0) return 0;
  return update_rows();
}

// Accepts only 0, and only for a used entry. Both phases run the same tests; the apply phase asks
// the driver first, so a failed request leaves cache and row as they were.
int set_corr_count(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  if (item->index != ROW_COUNT || value == nullptr) return -1;
  std::int32_t wanted = 0;
  std::memcpy(&wanted, value, sizeof wanted);
  int index = item_get_i32(&object_items(object)[ROW_INDEX]);
  if (wanted != 0 || index < 0 || index >= corr.log.entries) return -1;
  std::uint8_t* e = corr.log.entry(index);
  if (is_empty(e)) return -1;
  if (operation != SET_SET) return 0;
  // A count that is already 0 succeeds without a driver request.
  if (count_of(e) == 0) return 0;
  std::uint32_t argument = static_cast<std::uint32_t>(index);
  if (ecc_fd < 0 || tvk::dev_ioctl(ecc_fd, tvk::ECC_RESET_COUNT, &argument, sizeof argument) != 0)
    return -1;
  e[0] = 0;
  item_set_i32(item, 0);
  char* desc = item_value(&object_items(object)[ROW_DESC]);
  // Blanks the leading "!" of a replacement text; the next row pass builds the full text anew.
  if (desc[0] != '\0') desc[0] = ' ';
  return 0;
}

void corr_replacement_trap() {
  if (corr.suppressed) return;
  send_trap(nullptr, nullptr, 0, replacement_text, CORR_REPLACEMENT_TRAP);
}

void suppress_corr_replacement_trap() { corr.suppressed = true; }

// Also lifts the trap suppression and makes the next poll set everything up again.
void forget_corr_log() { corr = corr_state{}; }
