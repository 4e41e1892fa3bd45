// Server options: the flag table, the option values, their defaults and the option text.
#include "web/config/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/debug/debug.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"

extern "C" {

// Applies named options to the working set and remembers them as text. TvkKrnoConfigureUserOptions
// looks a name up in option_table, whose setters handle values, and then in this table of on/off
// flags, where a sense of 1 means "on" sets the bit and 0 means "on" clears it. Accepted options
// go into ws_option_text as "name=value" entries joined by ';', the form in which they can be
// saved and loaded again. SetOptionDefaults returns both the values and that text to their
// starting state. Working-set fields change under section 2, which the setters and record_option
// take themselves.
const option_flag_row TvkKrnoDefaultUserOptionFlags[13] = {
    {.name = "IpSecurity", .sense = 0, .bit = OPTION_IP_SECURITY},
    {.name = "UrlSynchronization", .sense = 0, .bit = OPTION_URL_SYNCHRONIZATION},
    {.name = "RequestLogging", .sense = 1, .bit = OPTION_REQUEST_LOGGING},
    {.name = "ActiveDiscovery", .sense = 0, .bit = OPTION_ACTIVE_DISCOVERY},
    {.name = "AutoDeleteUsers", .sense = 0, .bit = OPTION_AUTO_DELETE_USERS},
    {.name = "DiscoveryMaster", .sense = 0, .bit = OPTION_DISCOVERY_MASTER},
    {.name = "FullDiscovery", .sense = 1, .bit = OPTION_FULL_DISCOVERY},
    {.name = "AnonymousAccess", .sense = 0, .bit = OPTION_ANONYMOUS_ACCESS},
    {.name = "AutoDisableServer", .sense = 1, .bit = OPTION_AUTO_DISABLE_SERVER},
    {.name = "SleepModeCheck", .sense = 1, .bit = OPTION_SLEEP_MODE_CHECK},
    {.name = "LocalSecurityAccess", .sense = 1, .bit = OPTION_LOCAL_SECURITY_ACCESS},
    {.name = "Scheduler", .sense = 0, .bit = OPTION_SCHEDULER},
    {.name = "TargetFileDelete", .sense = 0, .bit = OPTION_TARGET_FILE_DELETE},
};

// Atomic because the setters store them without taking a section. SetOptionDefaults repeats these
// starting numbers, so a changed default must be changed in both places.
std::atomic<uint32_t> TvkKrnoUserExpirationDays{30};
// The option accepts 1 to 1440 only, so once set, the 0 comes back through a reset to the defaults
// and not through an entry.
std::atomic<uint32_t> TvkKrnoUserExpirationMinutes{0};
std::atomic<uint32_t> TvkKrnoReleaseFreeMemoryMinutes{30};
std::atomic<uint32_t> TvkKrnoForceBadPostFailure{0};

}  // extern "C"

namespace {

// State bits that survive a return to the defaults; the option bits do not.
constexpr uint32_t KEPT_FLAGS = WS_LISTENING | WS_REGISTER_PENDING | WS_SELF_CONNECT | WS_STOPPING |
                                WS_SHUT_DOWN | WS_NO_HOST_ENTRY | WS_PORT_DEAD | WS_RECONFIGURING |
                                WS_UNINSTALL | WS_REMOVAL_MODE | WS_UNINSTALL_ALL | WS_RECONFIGURE;
// Read these bits together with the sense of their flag row: IpSecurity has sense 0, so its bit
// set here means the option starts off, while AutoDisableServer has sense 1 and starts on.
// Scheduler, sense 0 and absent here, starts on.
constexpr uint32_t DEFAULT_OPTIONS = OPTION_ACTIVE_DISCOVERY | OPTION_IP_SECURITY |
                                     OPTION_URL_SYNCHRONIZATION | OPTION_DISCOVERY_MASTER |
                                     OPTION_AUTO_DISABLE_SERVER | OPTION_SLEEP_MODE_CHECK;

// These are tried before the off words, which settles the one shared beginning: "o" fits both "on"
// and "off" and counts as on.
constexpr const char* on_words[] = {"enabled", "true", "on", "yes"};
constexpr const char* off_words[] = {"disabled", "false", "off", "no"};

// The value may be a shortened word: "en" matches "enabled" and "of" matches "off", but "enabled1"
// is longer than the word and fails. An empty value matches any word.
bool begins_word(const char* word, const char* value) {
  size_t n = std::strlen(value);
  return n <= std::strlen(word) && strnicmp(word, value, static_cast<uint32_t>(n)) == 0;
}

bool same_name(const char* a, const char* b) { return stricmp(a, b) == 0; }

void set_language(KRNOWorkingSet* ws, const char* value) {
  // A null or empty value selects the system's language; SetOptionDefaults passes null for this.
  // The text is cut to three characters.
  const char* language = value && value[0] ? value : OSGetDefaultLanguage();
  std::snprintf(ws->ws_default_language, sizeof ws->ws_default_language, "%.3s", language);
}

void free_text(char** text) {
  pool_free_if_used(*text);
  *text = nullptr;
}

// Takes the name's entry out of the option text: an entry is the name alone or the name,
// '=' and a value, up to its ';'. Only a whole entry counts: "ClientProxy" never takes
// "ClientProxySet=on" with it.
std::string without_entry(const std::string& text, const char* name) {
  // With the name "Scheduler", the text "IpSecurity=on;Scheduler=off;RequestLogging=on" becomes
  // "IpSecurity=on;RequestLogging=on". Empty entries vanish on the way, so the result has no
  // doubled or trailing ';'.
  std::string kept;
  size_t start = 0;
  bool removed = false;
  size_t n = std::strlen(name);
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    bool match = entry.size() >= n && strnicmp(entry.c_str(), name, static_cast<uint32_t>(n)) == 0 &&
                 (entry.size() == n || entry[n] == '=');
    // Only the first match goes. As record_option removes the old entry before adding the new one,
    // a name it writes appears once.
    if (match && !removed) {
      removed = true;
    } else if (!entry.empty()) {
      if (!kept.empty()) kept += ';';
      kept += entry;
    }
    // After the last entry this steps past the size, which ends the loop; an empty text takes one
    // round and yields an empty result.
    start = end + 1;
  }
  return kept;
}

// Replaces the name's entry and puts the new one at the end. On a later load the entries apply in
// this order, so of "UserExpiration" and "UserExpirationDays", kept as separate entries, the one
// set last wins.
void record_option(KRNOWorkingSet* ws, const char* name, const char* value) {
  std::string text;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    text = without_entry(ws->ws_option_text ? ws->ws_option_text : "", name);
    if (!text.empty()) text += ';';
    text += name;
    // An empty value is recorded as the bare name, without '='; without_entry recognises this form
    // as well.
    if (value[0]) {
      text += '=';
      text += value;
    }
    free_text(&ws->ws_option_text);
    ws->ws_option_text = ws_strdup(ws, text.c_str());
  }
  // The local copy is printed, so the debug output needs no section.
  if (DebugCategory(DEBUG_INFORMATION))
    DebugOutput("%s: %s\n", "TvkKrnoConfigureUserOptions", text.empty() ? "none" : text.c_str());
}

// A number in [low, high]; false for anything else.
bool read_number(const char* value, long low, long high, uint32_t* out) {
  char* end = nullptr;
  long number = std::strtol(value, &end, 10);
  // No digits at all leaves end at the start of the value. Text behind the digits is not looked
  // at, so "30 days" reads as 30, and a number too large for strtol comes back clamped and fails
  // the range check.
  if (end == value || number < low || number > high) return false;
  *out = static_cast<uint32_t>(number);
  return true;
}


// When an option enters the option text.
enum option_record : uint8_t {
  // A refused value leaves an earlier entry of the same name in place.
  RECORD_WHEN_TAKEN,
  RECORD_ALWAYS,  // even a value that was not taken
  RECORD_NEVER,
};

// One value option of "[KRNDConfiguration]" (the on/off options are the flag table). A
// number option's value is read as a decimal number and must lie in [low, high]; the others
// hand their text over as it is. The setter returns whether the value was taken.
struct option_row {
  const char* name;
  const char* alias;  // another name of the option, or null
  bool prefix;        // the name begins the option's names: "DiscoveryGroup<adapter>"
  bool number;
  uint32_t low;
  uint32_t high;
  option_record record;
  bool (*take)(KRNOWorkingSet* ws, const char* name, const char* value, uint32_t number);
};

bool take_expiration_days(KRNOWorkingSet*, const char*, const char*, uint32_t days) {
  TvkKrnoUserExpirationDays = days;
  return true;
}

bool take_expiration_minutes(KRNOWorkingSet*, const char*, const char*, uint32_t minutes) {
  TvkKrnoUserExpirationMinutes = minutes;
  return true;
}

bool take_release_minutes(KRNOWorkingSet*, const char*, const char*, uint32_t minutes) {
  TvkKrnoReleaseFreeMemoryMinutes = minutes;
  return true;
}

// Only while the debug form is installed.
bool take_bad_post_failure(KRNOWorkingSet*, const char*, const char* value, uint32_t) {
  int on = option_switch(value);
  // The switch word is checked too: a value that is neither on nor off is refused and the flag
  // keeps its state.
  if (!TvkKrnoIsDebugFormAvailable(nullptr, 0) || on < 0) return false;
  TvkKrnoForceBadPostFailure = static_cast<uint32_t>(on);
  return true;
}

bool take_discovery_interval(KRNOWorkingSet* ws, const char*, const char*, uint32_t minutes) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // Reaches the adapters present at this moment; with none the option still counts as taken and is
  // recorded.
  for (uint32_t a = 0; a < ws->ws_adapter_count; ++a) ws->ws_adapters[a].ad_interval = minutes;
  return true;
}

// The adapter's number follows the name; an adapter the server lacks is left alone.
bool take_discovery_group(KRNOWorkingSet* ws, const char* name, const char*, uint32_t group) {
  int adapter = -1;
  // The number is read from the end of the prefix: "DiscoveryGroup2" names adapter 2, which needs
  // an adapter count of at least 3. A name without a number is refused.
  if (std::sscanf(name + std::strlen("DiscoveryGroup"), "%d", &adapter) != 1) return false;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  if (adapter < 0 || static_cast<uint32_t>(adapter) >= ws->ws_adapter_count) return false;
  ws->ws_adapters[adapter].ad_group = group;
  return true;
}

bool take_language(KRNOWorkingSet* ws, const char*, const char* value, uint32_t) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  set_language(ws, value);
  return true;
}

bool take_client_proxy(KRNOWorkingSet* ws, const char*, const char* value, uint32_t) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  free_text(&ws->ws_client_proxy);
  // An empty value therefore removes the proxy.
  if (value[0]) ws->ws_client_proxy = ws_strdup(ws, value);
  return true;
}

// "off" clears the client's proxy; "on" leaves it as it is.
bool take_client_proxy_set(KRNOWorkingSet* ws, const char*, const char* value, uint32_t) {
  int on = option_switch(value);
  if (on == 0) {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    free_text(&ws->ws_client_proxy);
  }
  // Either switch word counts as taken and is recorded; anything else changes nothing.
  return on >= 0;
}

bool take_defaults(KRNOWorkingSet* ws, const char*, const char*, uint32_t) {
  // This also empties the option text, so entries read before "ResetToDefault" are undone and
  // those after it still apply. Its row is RECORD_NEVER, as a recorded entry would repeat the
  // reset on each load.
  SetOptionDefaults(ws);
  return true;
}

// Exact names before the prefix.
constexpr option_row option_table[] = {
    {.name = "UserExpirationDays", .alias = "UserExpiration", .prefix = false, .number = true, .low = 1,
     .high = 365, .record = RECORD_WHEN_TAKEN, .take = take_expiration_days},
    {.name = "UserExpirationMinutes", .alias = nullptr, .prefix = false, .number = true, .low = 1, .high = 1440,
     .record = RECORD_WHEN_TAKEN, .take = take_expiration_minutes},
    {.name = "ForceBadPostFailure", .alias = nullptr, .prefix = false, .number = false, .low = 0, .high = 0,
     .record = RECORD_WHEN_TAKEN, .take = take_bad_post_failure},
    {.name = "DiscoveryInterval", .alias = nullptr, .prefix = false, .number = true, .low = 1, .high = 60,
     .record = RECORD_WHEN_TAKEN, .take = take_discovery_interval},
    {.name = "ReleaseFreeMemoryMinutes", .alias = nullptr, .prefix = false, .number = true, .low = 0, .high = 1440,
     .record = RECORD_WHEN_TAKEN, .take = take_release_minutes},
    {.name = "DefaultLanguage", .alias = nullptr, .prefix = false, .number = false, .low = 0, .high = 0,
     .record = RECORD_WHEN_TAKEN, .take = take_language},
    {.name = "ClientProxy", .alias = nullptr, .prefix = false, .number = false, .low = 0, .high = 0,
     .record = RECORD_WHEN_TAKEN, .take = take_client_proxy},
    {.name = "ClientProxySet", .alias = nullptr, .prefix = false, .number = false, .low = 0, .high = 0,
     .record = RECORD_WHEN_TAKEN, .take = take_client_proxy_set},
    {.name = "ResetToDefault", .alias = nullptr, .prefix = false, .number = false, .low = 0, .high = 0,
     .record = RECORD_NEVER, .take = take_defaults},
    {.name = "DiscoveryGroup", .alias = nullptr, .prefix = true, .number = true, .low = 0, .high = 255,
     .record = RECORD_ALWAYS, .take = take_discovery_group},
};

// The first matching row wins. A prefix row matches whatever follows its name and leaves the check
// of the rest to its setter, so an exact name with the same beginning must stand before it.
const option_row* find_option(const char* name) {
  for (const auto& row : option_table) {
    bool match = row.prefix ? strnicmp(name, row.name, static_cast<uint32_t>(std::strlen(row.name))) == 0
                            : same_name(name, row.name) || (row.alias != nullptr && same_name(name, row.alias));
    if (match) return &row;
  }
  return nullptr;
}

}  // namespace

// 1 for on, 0 for off, -1 for null or an unknown word. Digits are not words: "1" gives -1.
int option_switch(const char* value) {
  if (value == nullptr) return -1;
  for (const char* word : on_words)
    if (begins_word(word, value)) return 1;
  for (const char* word : off_words)
    if (begins_word(word, value)) return 0;
  return -1;
}

extern "C" {

void SetOptionDefaults(KRNOWorkingSet* ws) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  TvkKrnoUserExpirationDays = 30;
  TvkKrnoUserExpirationMinutes = 0;
  TvkKrnoReleaseFreeMemoryMinutes = 30;
  uint32_t flags = std::atomic_ref<uint32_t>(ws->ws_flags).load();
  // A state bit missing from KEPT_FLAGS is cleared here, so a new bit that must outlive a reset
  // has to be added to that mask.
  std::atomic_ref<uint32_t>(ws->ws_flags).store((flags & KEPT_FLAGS) | DEFAULT_OPTIONS);
  set_language(ws, nullptr);
  free_text(&ws->ws_client_proxy);
  for (uint32_t a = 0; a < ws->ws_adapter_count && ws->ws_adapters; ++a) {
    krno_adapter& adapter = ws->ws_adapters[a];
    adapter.ad_interval = DISCOVERY_INTERVAL;
    adapter.ad_group = 0;
    // Just the limit of each slot is reset; its other values stay.
    for (auto& slot : adapter.ad_slots) slot[DISCOVERY_SLOT_LIMIT] = 5;
  }
  // With the values back at their defaults the recorded entries no longer describe them; a save
  // after this writes no option section until an option is recorded again.
  free_text(&ws->ws_option_text);
}

void TvkKrnoConfigureUserOptions(KRNOWorkingSet* ws, const char* name, const char* value) {
  if (ws == nullptr || name == nullptr || value == nullptr) return;
  if (const option_row* row = find_option(name)) {
    uint32_t number = 0;
    // Rows that are not numbers pass unchecked and their setter gets 0 as the number. A number out
    // of range does not reach the setter.
    bool valid = !row->number || read_number(value, row->low, row->high, &number);
    bool taken = valid && row->take(ws, name, value, number);
    // RECORD_ALWAYS keeps a "DiscoveryGroup3" entry although the server has no such adapter now,
    // so it survives the next save and can apply on a later load.
    if (row->record == RECORD_ALWAYS || (row->record == RECORD_WHEN_TAKEN && taken)) record_option(ws, name, value);
    return;
  }
  // Reached only by names that option_table lacks. A name found in neither table is dropped
  // without a record or a message.
  for (const auto& row : TvkKrnoDefaultUserOptionFlags) {
    if (!same_name(name, row.name)) continue;
    int on = option_switch(value);
    if (on >= 0) {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      // Sets the bit when the word and the sense agree. "IpSecurity=off" has on 0 and sense 0,
      // both sides are false, and the bit is set; "IpSecurity=on" clears it.
      if ((on == 1) == (row.sense == 1))
        ws_set(ws, row.bit);
      else
        ws_clear(ws, row.bit);
    }
    if (DebugCategory(DEBUG_INFORMATION | DEBUG_BASIC))
      DebugOutput("%s: %s '%s'%s\n", "TvkKrnoConfigureUserOptions", row.name, value,
                  on >= 0 ? "" : " unknown flag set string, ignored");
    // Outside the guarded block, as record_option takes section 2 itself. An unknown switch word
    // is not recorded, so the earlier entry remains.
    if (on >= 0) record_option(ws, name, value);
    return;
  }
}

}  // extern "C"
