// Server recovery: the watchdog's status and condition, its settings in the ROM variables
// TKH*, the object health/asr and its set handler.
#include "agents/health/asr.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agents/health/asr_daemon.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"
#include "agents/health/report.h"
#include "platform/dev/dev.h"

namespace {

// The last attribute starts at 188 and takes 4 bytes, which makes 192; the static_assert below the
// table holds the two together.
constexpr int asr_data_size = 192;
constexpr int text_size = 60;     // pager and dial-out numbers
// The terminating zero counts in both text sizes: set_text refuses a text that fills its
// attribute, so the longest pager message is 7 characters and the longest number 59.
constexpr int message_size = 8;   // pager message
constexpr const char* message_characters = "1234567890#*";
// How often asr_enable looks for the daemon before it gives up.
constexpr int looks_for_daemon = 3;

// Enumerated settings: 1 other (not readable), 2 disabled or off, 3 enabled or on.
constexpr int SETTING_OTHER = 1;
constexpr int SETTING_OFF = 2;
constexpr int SETTING_ON = 3;

// The order must follow the ASR_ indexes, because put and set_asr reach an attribute by its
// position. Offsets run on without gaps: the pager number at 40 takes 60 bytes, so the port is at
// 100. An attribute made writable here also needs a case in set_asr, whose default refuses it.
constexpr health_attribute asr_attributes[ASR_ATTRIBUTES] = {
    {.name = "tvkHeAsrStatus", .type = SIGNED, .size = 4, .offset = 0, .access = RD_WR,
     .handler = set_asr},
    {.name = "tvkHeAsrMajorVersion", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeAsrMinorVersion", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeAsrTimeout", .type = SIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeAsrBaseIo", .type = SIGNED, .size = 4, .offset = 16},
    {.name = "tvkHeAsrReset", .type = SIGNED, .size = 4, .offset = 20, .access = RD_WR,
     .handler = set_asr},
    {.name = "tvkHeAsrReboot", .type = SIGNED, .size = 4, .offset = 24, .access = RD_WR,
     .handler = set_asr},
    {.name = "tvkHeAsrRebootLimit", .type = SIGNED, .size = 4, .offset = 28},
    {.name = "tvkHeAsrRebootCount", .type = SIGNED, .size = 4, .offset = 32, .access = RD_WR,
     .handler = set_asr},
    {.name = "tvkHeAsrPagerStatus", .type = SIGNED, .size = 4, .offset = 36, .access = RD_WR,
     .handler = set_asr},
    {.name = "tvkHeAsrPagerNumber", .type = STRING, .size = text_size, .offset = 40,
     .access = RD_WR, .handler = set_asr},
    {.name = "tvkHeAsrCommPort", .type = SIGNED, .size = 4, .offset = 100, .access = RD_WR,
     .handler = set_asr},
    {.name = "tvkHeAsrBaudRate", .type = SIGNED, .size = 4, .offset = 104},
    {.name = "tvkHeAsrPagerMessage", .type = STRING, .size = message_size, .offset = 108,
     .access = RD_WR, .handler = set_asr},
    {.name = "tvkHeAsrCondition", .type = SIGNED, .size = 4, .offset = 116},
    {.name = "tvkHeAsrDialInStatus", .type = SIGNED, .size = 4, .offset = 120, .access = RD_WR,
     .handler = set_asr},
    {.name = "tvkHeAsrDialOutStatus", .type = SIGNED, .size = 4, .offset = 124, .access = RD_WR,
     .handler = set_asr},
    {.name = "tvkHeAsrDialOutNumber", .type = STRING, .size = text_size, .offset = 128,
     .access = RD_WR, .handler = set_asr},
    {.name = "tvkHeAsrNetworkAccessStatus", .type = SIGNED, .size = 4, .offset = 188,
     .access = RD_WR, .handler = set_asr},
};
static_assert(asr_attributes[ASR_NETWORK_ACCESS].offset + 4 == asr_data_size);

// The settings read once at the first call and afterwards changed only by SETs.
struct asr_settings {
  // Unlike the other fields, the status is read again in each poll. SETTING_OTHER in a choice
  // below means that it could not be read, and the set functions then refuse to change it.
  int status = ASR_NOT_AVAILABLE;
  int reset = SETTING_OTHER;
  int reboot = SETTING_OTHER;
  int limit = 0;
  int count = 0;
  int port = 0;
  int baud = 0;
  int pager = SETTING_OTHER;
  int dial_in = SETTING_OTHER;
  int dial_out = SETTING_OTHER;
  int network = SETTING_OTHER;
  // The driver's raw answer; it stays all zeros when there is no device to ask.
  std::uint8_t info[tvk::ASR_INFO_SIZE] = {};
};

asr_settings cache;
// Cleared once the object exists, so a failed creation is tried again in the next poll.
bool first_call = true;
condition_filter asr_filter;
written_copy asr_written;

constexpr const char* recovered_text =
    "An 'ASR Recover Complete' trap signifies that the system has\n"
    "been shutdown by the ASR feature and has just become operational\n"
    "again.\n";
constexpr int recovered_trap = 6025;

// --- ROM variables ------------------------------------------------------------------

// A one-character variable; 0 when it cannot be read.
char read_character(const char* name) {
  // The 0 returned on failure matches none of the digits the callers test for, so an unreadable
  // variable falls into their default cases.
  char c = 0;
  int length = 1;
  return read_rom_variable(name, &c, &length) == 0 ? c : 0;
}

// A decimal number variable: its value when its text starts with a digit, else (or when
// it cannot be read) -1.
int read_number(const char* name) {
  constexpr int room = 512;
  char text[room + 1] = {};
  int length = room;
  if (read_rom_variable(name, text, &length) != 0) return -1;
  // The length comes back from the read and is not relied on: anything outside the buffer's range
  // puts the terminator at the very end, in the spare byte.
  text[length >= 0 && length < room ? length : room] = '\0';
  // Only the first character is checked, so "12ab" gives 12, while "-5" and an empty text give -1.
  return std::isdigit(static_cast<unsigned char>(text[0])) ? std::atoi(text) : -1;
}

// A text variable of up to size bytes; empty when it cannot be read.
std::string read_text(const char* name, int size) {
  // The buffer is fixed at text_size + 1 bytes, so size must not exceed text_size; the callers
  // pass 60 and 8.
  char text[text_size + 1] = {};
  int length = size;
  if (read_rom_variable(name, text, &length) != 0) return {};
  text[length >= 0 && length < size ? length : size] = '\0';
  return text;
}

// Writes the single character without a terminating zero, matching the one-byte read in
// read_character.
int write_character(const char* name, char c) { return write_rom_variable(name, &c, 1); }

// '0' 2, '1' 3, anything else (or unreadable) 1.
int two_way(char c) {
  if (c == '0') return SETTING_OFF;
  if (c == '1') return SETTING_ON;
  return SETTING_OTHER;
}

// 0 gives 2, 1 gives 3, anything else 1.
int two_way_number(int n) {
  if (n == 0) return SETTING_OFF;
  if (n == 1) return SETTING_ON;
  return SETTING_OTHER;
}

// A number's low byte as a signed byte, 0 when negative.
int low_byte(int n) {
  // The -1 of an unreadable variable has the low byte 0xFF, again -1, and so becomes 0. A value of
  // 200 turns into -56 and gives 0 too, while 300 keeps its low byte, 44.
  auto b = static_cast<std::int8_t>(n & 0xFF);
  return b < 0 ? 0 : b;
}

// Both '0' and '4' lead to an OK condition in asr_condition, and '1' to a degraded or failed one;
// set_reset can move the value from 3 to 4 only.
int read_reset() {
  switch (read_character("TKHRST")) {
    case '0': return 2;
    case '1': return 3;
    case '4': return 4;
    default: return 1;
  }
}

// An unknown or unreadable character gives 0, which no real rate uses.
int read_baud_rate() {
  switch (read_character("TKHBPS")) {
    case '0': return 300;
    case '1': return 1200;
    case '2': return 2400;
    case '3': return 4800;
    case '4': return 9600;
    default: return 0;
  }
}

// The port counted from 1; 0 when it cannot be read.
int read_comm_port() {
  // The text "0" gives port 1 and "1" gives port 2. An unreadable variable arrives as -1, stays
  // negative as a signed byte and gives 0, which set_comm_port takes as "cannot be changed".
  auto port = static_cast<std::int8_t>(read_number("TKHCOM") & 0xFF);
  return port < 0 ? 0 : port + 1;
}

// The settings of the first call, in their order; the reboot count raises trap 6025.
void read_settings() {
  cache.status = asr_status();
  cache.reset = read_reset();
  cache.reboot = two_way(read_character("TKHBOS"));
  cache.count = low_byte(read_number("TKHRCN"));
  // Sent once per start, as this function runs only when the object is first made. Reading does
  // not clear the count, so the trap comes again at the next start unless the count has been set
  // to 0.
  if (cache.count > 0) send_trap(nullptr, nullptr, 0, recovered_text, recovered_trap);
  cache.limit = low_byte(read_number("TKHRLM"));
  cache.port = read_comm_port();
  cache.baud = read_baud_rate();
  cache.pager = two_way(read_character("TKHPGN"));
  cache.dial_in = two_way_number(read_number("TKHDIS"));
  cache.dial_out = two_way_number(read_number("TKHDOS"));
  cache.network = two_way_number(read_number("TKHNET"));
  // Cleared first, so that without a device the versions, timeout and base address show as 0.
  std::memset(cache.info, 0, sizeof cache.info);
  if (asr_fd >= 0) tvk::dev_ioctl(asr_fd, tvk::ASR_GET_INFO, cache.info, sizeof cache.info);
}

// --- The object ----------------------------------------------------------------------

void put(OBJECT_T* asr, int index, int value) { item_set_i32(&object_items(asr)[index], value); }
void put_text(OBJECT_T* asr, int index, std::string_view text) {
  item_set_text(&object_items(asr)[index], text);
}

// Fills each attribute except the status, which poll_asr has already written. Numbers become 0,
// choices and the condition 1, and texts empty, so no values of an earlier cycle stay visible once
// the watchdog is unavailable.
void fill_defaults(OBJECT_T* asr) {
  for (int index : {ASR_MAJOR_VERSION, ASR_MINOR_VERSION, ASR_TIMEOUT, ASR_BASE_IO,
                    ASR_REBOOT_LIMIT, ASR_REBOOT_COUNT, ASR_COMM_PORT, ASR_BAUD_RATE})
    put(asr, index, 0);
  for (int index : {ASR_RESET, ASR_REBOOT, ASR_PAGER_STATUS, ASR_CONDITION, ASR_DIAL_IN,
                    ASR_DIAL_OUT, ASR_NETWORK_ACCESS})
    put(asr, index, SETTING_OTHER);
  for (int index : {ASR_PAGER_NUMBER, ASR_PAGER_MESSAGE, ASR_DIAL_OUT_NUMBER}) put_text(asr, index, "");
}

// Numbers and choices come from the cache, but the three texts are read from the ROM variables in
// each cycle. A SET must therefore update the cache as well, or the next cycle would put the old
// value back.
void fill_settings(OBJECT_T* asr) {
  put(asr, ASR_MAJOR_VERSION, cache.info[tvk::ASR_INFO_MAJOR]);
  put(asr, ASR_MINOR_VERSION, cache.info[tvk::ASR_INFO_MINOR]);
  put(asr, ASR_TIMEOUT, cache.info[tvk::ASR_INFO_TIMEOUT]);
  // Two bytes, low one first: 0x80 followed by 0x03 gives 0x0380.
  put(asr, ASR_BASE_IO, cache.info[tvk::ASR_INFO_BASE_IO] | cache.info[tvk::ASR_INFO_BASE_IO + 1] << 8);
  put(asr, ASR_RESET, cache.reset);
  put(asr, ASR_REBOOT, cache.reboot);
  put(asr, ASR_REBOOT_LIMIT, cache.limit);
  put(asr, ASR_REBOOT_COUNT, cache.count);
  put(asr, ASR_PAGER_STATUS, cache.pager);
  put_text(asr, ASR_PAGER_NUMBER, read_text("TKHPNM", text_size));
  put(asr, ASR_COMM_PORT, cache.port);
  put(asr, ASR_BAUD_RATE, cache.baud);
  put_text(asr, ASR_PAGER_MESSAGE, read_text("TKHMSG", message_size));
  // Worked out afresh each cycle, since asr_condition also asks the driver for its state.
  put(asr, ASR_CONDITION, asr_condition(cache.reset, cache.count, cache.limit));
  put(asr, ASR_DIAL_IN, cache.dial_in);
  put(asr, ASR_DIAL_OUT, cache.dial_out);
  put_text(asr, ASR_DIAL_OUT_NUMBER, read_text("TKHDON", text_size));
  put(asr, ASR_NETWORK_ACCESS, cache.network);
}

// The watchdog's state word (request 6); false when the driver cannot tell it.
bool watchdog_state(std::int32_t* state) {
  if (asr_fd < 0) return false;
  return tvk::dev_ioctl(asr_fd, tvk::ASR_GET_STATE, state, sizeof *state) >= 0;
}

// --- SETs ------------------------------------------------------------------------------

// A value stored by an applied SET: in the cache and in the object's data.
void store(OBJECT_T* asr, int index, int* cached, int value) {
  *cached = value;
  // The object is updated now rather than at the next poll, so a read straight after the SET sees
  // the new value.
  put(asr, index, value);
}

// SETTING_OTHER can be reported but never set.
bool is_choice(int value) { return value == SETTING_OFF || value == SETTING_ON; }
char choice_character(int value) { return value == SETTING_OFF ? '0' : '1'; }

// ASR switched on by a setting that needs it (the pager, a dial direction). 0 or -1.
int switch_on(OBJECT_T* asr) {
  // The status is stored only once the driver has accepted the change; on failure the cache keeps
  // what was last known.
  if (asr_enable(ASR_ENABLED) != 0) return -1;
  store(asr, ASR_STATUS, &cache.status, ASR_ENABLED);
  return 0;
}

int set_status(bool apply, OBJECT_T* asr, int value) {
  // These two states mean that the driver gave no usable answer, so there is nothing to switch.
  if (cache.status == ASR_OTHER || cache.status == ASR_NOT_AVAILABLE) return -1;
  if (value != ASR_DISABLED && value != ASR_ENABLED) return -1;
  // Checks come before this line and changes after it, so a SET that is only being tried gets the
  // same verdict without touching the ROM variables or the driver.
  if (!apply || value == cache.status) return 0;
  if (asr_enable(value) != 0) return -1;
  store(asr, ASR_STATUS, &cache.status, value);
  if (value != ASR_DISABLED) return 0;
  // ASR off takes the pager and both dial directions with it, each write on its own.
  struct follower {
    // Pairs each variable with the attribute and cache field that must change along with it.
    const char* variable;
    int index;
    int* cached;
  } followers[] = {{"TKHPGN", ASR_PAGER_STATUS, &cache.pager},
                   {"TKHDIS", ASR_DIAL_IN, &cache.dial_in},
                   {"TKHDOS", ASR_DIAL_OUT, &cache.dial_out}};
  int result = 0;
  // One failed write does not stop the others. If TKHDIS fails, the pager and dial-out are still
  // switched off, dial-in keeps its cached value and the result is -1, although ASR itself is
  // already off.
  for (const auto& f : followers) {
    if (write_character(f.variable, '0') == 0)
      store(asr, f.index, f.cached, SETTING_OFF);
    else
      result = -1;
  }
  return result;
}

// A choice of 2 or 3 for a setting whose cached value is readable.
int set_choice(bool apply, OBJECT_T* asr, int index, const char* variable, int* cached,
               int value) {
  if (*cached == SETTING_OTHER || !is_choice(value)) return -1;
  if (!apply) return 0;
  // The variable is written before the cache and object, so a failed write leaves both as they
  // were. 2 is written as '0' and 3 as '1', the reverse of two_way.
  if (write_character(variable, choice_character(value)) != 0) return -1;
  store(asr, index, cached, value);
  return 0;
}

int set_pager(bool apply, OBJECT_T* asr, int value) {
  // The check is made here as well as in set_choice because the shortcut below would otherwise
  // accept a value equal to an unreadable 1.
  if (cache.pager == SETTING_OTHER || !is_choice(value)) return -1;
  if (!apply || value == cache.pager) return 0;
  if (set_choice(apply, asr, ASR_PAGER_STATUS, "TKHPGN", &cache.pager, value) != 0) return -1;
  // Switching the pager off leaves ASR alone. If switching ASR on fails, the result is -1 but the
  // pager setting just stored remains.
  return value == SETTING_ON ? switch_on(asr) : 0;
}

int set_dial_in(bool apply, OBJECT_T* asr, int value) {
  if (set_choice(apply, asr, ASR_DIAL_IN, "TKHDIS", &cache.dial_in, value) != 0) return -1;
  // Unlike set_pager there is no shortcut for an unchanged value, so setting dial-in on again also
  // switches ASR on again.
  return apply && value == SETTING_ON ? switch_on(asr) : 0;
}

// Dialling out also needs dial-in.
int set_dial_out(bool apply, OBJECT_T* asr, int value) {
  if (set_choice(apply, asr, ASR_DIAL_OUT, "TKHDOS", &cache.dial_out, value) != 0) return -1;
  if (!apply || value != SETTING_ON) return 0;
  // Written directly and not through set_choice, so dial-in is switched on even if its own value
  // could not be read before.
  if (write_character("TKHDIS", '1') != 0) return -1;
  store(asr, ASR_DIAL_IN, &cache.dial_in, SETTING_ON);
  return switch_on(asr);
}

int set_reset(bool apply, OBJECT_T* asr, int value) {
  // The only accepted change is from 3 to 4, after which asr_condition reports OK; with any other
  // current value the SET is refused.
  if (cache.reset != 3 || value != 4) return -1;
  if (!apply) return 0;
  if (write_character("TKHRST", '4') != 0) return -1;
  store(asr, ASR_RESET, &cache.reset, 4);
  return 0;
}

int set_reboot_count(bool apply, OBJECT_T* asr, int value) {
  // The count can only be cleared. If it is already 0, nothing is written.
  if (value != 0) return -1;
  if (!apply || cache.count == 0) return 0;
  // Both the digit and its terminating zero are written, two bytes, where write_character would
  // send the digit alone.
  const char zero[2] = {'0', '\0'};
  if (write_rom_variable("TKHRCN", zero, sizeof zero) != 0) return -1;
  store(asr, ASR_REBOOT_COUNT, &cache.count, 0);
  return 0;
}

int set_comm_port(bool apply, OBJECT_T* asr, int value) {
  if (cache.port == 0 || (value != 1 && value != 2)) return -1;
  if (!apply) return 0;
  // The variable counts from 0, so port 2 is written as '1', which read_comm_port turns back into
  // 2.
  if (write_character("TKHCOM", static_cast<char>('0' + value - 1)) != 0) return -1;
  store(asr, ASR_COMM_PORT, &cache.port, value);
  return 0;
}

// A text setting: shorter than its attribute, and for the pager message of its characters.
int set_text(bool apply, ITEM_T* item, const char* variable, const char* value, int limit,
             const char* allowed) {
  // The scan stops one byte past the attribute's size, so a value without a terminator is not
  // followed further and comes out too long for the check below.
  std::string_view text(value, strnlen(value, static_cast<std::size_t>(item->size) + 1));
  if (text.size() >= static_cast<std::size_t>(limit)) return -1;
  // An empty text passes this test, which allows a message to be cleared; "12#" passes and "12 3"
  // does not.
  if (allowed != nullptr && text.find_first_not_of(allowed) != std::string_view::npos) return -1;
  if (!apply) return 0;
  if (write_rom_variable(variable, text.data(), static_cast<int>(text.size())) != 0) return -1;
  // There is no cached copy to update, as fill_settings reads the texts from the ROM variables.
  item_set_text(item, text);
  return 0;
}

}  // namespace

// Turns the driver's state into a status: no answer is not available, -1 other, 0 disabled. Any
// other state is enabled at once when csm_extended is set; otherwise the driver must also report
// the watchdog as serviced, so one that is armed but not serviced shows as disabled.
int asr_status() {
  std::int32_t state = 0;
  if (!watchdog_state(&state)) return ASR_NOT_AVAILABLE;
  if (state == -1) return ASR_OTHER;
  if (state == 0) return ASR_DISABLED;
  if (csm_extended != 0) return ASR_ENABLED;
  std::int32_t serviced = 0;
  if (tvk::dev_ioctl(asr_fd, tvk::ASR_SERVICED, &serviced, sizeof serviced) < 0)
    return ASR_NOT_AVAILABLE;
  return serviced == 1 ? ASR_ENABLED : ASR_DISABLED;
}

// With reset at 3 the count decides: 1 of a limit of 3 is degraded, 3 of 3 is failed. A limit that
// could not be read is 0, so even a count of 0 is failed then. The default covers values that
// read_reset does not produce.
int asr_condition(int reset, int count, int limit) {
  std::int32_t state = 0;
  if (!watchdog_state(&state) || state == -1) return CONDITION_OTHER;
  switch (reset) {
    case 1: return CONDITION_OTHER;
    case 2:
    case 4: return CONDITION_OK;
    case 3: return count < limit ? CONDITION_DEGRADED : CONDITION_FAILED;
    default: return CONDITION_FAILED;
  }
}

// Makes the change but leaves the cache and object to the caller, which stores the new status only
// after a 0. Values other than the two states are refused before anything is written.
int asr_enable(int state) {
  if (asr_fd < 0) return -1;
  char character;
  unsigned long request;
  if (state == ASR_DISABLED) {
    character = '0';
    request = tvk::ASR_DISABLE;
  } else if (state == ASR_ENABLED) {
    // Unless the driver services the watchdog itself, the daemon must run.
    if (csm_extended == 0) {
      bool found = false;
      // Each look that finds nothing starts the daemon, and only a later look that finds it counts
      // as success; a start alone does not. Without the daemon, neither the variable nor the
      // driver is touched.
      for (int look = 0; look < looks_for_daemon && !found; ++look) {
        found = asr_daemon_running();
        if (!found) start_asr_daemon();
      }
      if (!found) return -1;
    }
    character = '1';
    request = tvk::ASR_ENABLE;
  } else {
    return -1;
  }
  // The variable goes first, so a failed write leaves the driver's state unchanged. If the driver
  // then refuses, the variable already holds the new setting and the result is -1.
  if (write_character("TKHSTS", character) != 0) return -1;
  return tvk::dev_ioctl(asr_fd, request, nullptr, 0) < 0 ? -1 : 0;
}

// The order within a cycle matters: the status decides how the object is filled, the condition is
// then taken from the filled object, and the object is written last.
int poll_asr() {
  OBJECT_T* asr = nullptr;
  if (first_call) {
    asr = health_create("asr", 0, asr_data_size, asr_attributes);
    if (asr == nullptr) return -1;
    first_call = false;
    read_settings();
  } else {
    // The object made by the first call is looked up by name, and the poll fails if it is gone.
    asr = health_find("asr");
    if (asr == nullptr) return -1;
  }
  cache.status = asr_status();
  put(asr, ASR_STATUS, cache.status);
  if (cache.status == ASR_NOT_AVAILABLE)
    fill_defaults(asr);
  else
    fill_settings(asr);
  // Read back from the object so that the value reported is the one shown, whether it came from
  // the defaults or the settings.
  report_filtered(&asr_filter, item_get_i32(&object_items(asr)[ASR_CONDITION]), SLOT_ASR);
  asr_written.write_if_changed(asr);
  return 0;
}

int set_asr(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  // Any other operation only asks whether the value would be accepted, and the functions below
  // then return their verdict without writing.
  bool apply = operation == SET_SET;
  std::int32_t number;
  // Copied bytewise because value has no known alignment. This happens for text attributes too,
  // where the number goes unused, so value must always have four readable bytes.
  std::memcpy(&number, value, sizeof number);
  const auto* text = static_cast<const char*>(value);
  switch (item->index) {
    case ASR_STATUS: return set_status(apply, object, number);
    case ASR_RESET: return set_reset(apply, object, number);
    case ASR_REBOOT: return set_choice(apply, object, ASR_REBOOT, "TKHBOS", &cache.reboot, number);
    case ASR_REBOOT_COUNT: return set_reboot_count(apply, object, number);
    case ASR_PAGER_STATUS: return set_pager(apply, object, number);
    case ASR_PAGER_NUMBER: return set_text(apply, item, "TKHPNM", text, text_size, nullptr);
    case ASR_COMM_PORT: return set_comm_port(apply, object, number);
    case ASR_PAGER_MESSAGE:
      return set_text(apply, item, "TKHMSG", text, message_size, message_characters);
    case ASR_DIAL_IN: return set_dial_in(apply, object, number);
    case ASR_DIAL_OUT: return set_dial_out(apply, object, number);
    case ASR_DIAL_OUT_NUMBER: return set_text(apply, item, "TKHDON", text, text_size, nullptr);
    case ASR_NETWORK_ACCESS:
      return set_choice(apply, object, ASR_NETWORK_ACCESS, "TKHNET", &cache.network, number);
    default: return -1;
  }
}

// Returns to the state before the first poll, so a new start creates the object and reads the
// settings again. The object itself is not deleted here; agent_cleanup has already removed it with
// the whole list.
void forget_asr() {
  cache = asr_settings{};
  first_call = true;
  asr_filter = condition_filter{};
  asr_written.forget();
}
