// Server options: the on/off flags with their sense and bit, the option values and their
// ranges, the defaults, and the option text written back to "tvkkrnd.ini".
#pragma once

#include <atomic>
#include <cstdint>

#include "web/records/workingset.h"

// Option bits of ws_flags. The sense column of the table says whether enabling an option
// sets (1) or clears (0) its bit.
enum : uint32_t {
  OPTION_ACTIVE_DISCOVERY = 0x4,    // sense 0
  OPTION_ANONYMOUS_ACCESS = 0x10,   // sense 0
  OPTION_IP_SECURITY = 0x20,        // sense 0
  OPTION_URL_SYNCHRONIZATION = 0x80,  // sense 0
  OPTION_REQUEST_LOGGING = 0x100,   // sense 1
  OPTION_AUTO_DELETE_USERS = 0x200,  // sense 0
  OPTION_DISCOVERY_MASTER = 0x400,  // sense 0
  OPTION_FULL_DISCOVERY = 0x800,    // sense 1
  OPTION_AUTO_DISABLE_SERVER = 0x4000,  // sense 1
  OPTION_SLEEP_MODE_CHECK = 0x40000,    // sense 1
  OPTION_LOCAL_SECURITY_ACCESS = 0x80000,  // sense 1
  OPTION_SCHEDULER = 0x200000,         // sense 0
  OPTION_TARGET_FILE_DELETE = 0x2000000,  // sense 0
};

struct option_flag_row {
  const char* name;
  uint32_t sense;
  uint32_t bit;
};

extern "C" {

extern const option_flag_row TvkKrnoDefaultUserOptionFlags[13];

extern std::atomic<uint32_t> TvkKrnoUserExpirationDays;
extern std::atomic<uint32_t> TvkKrnoUserExpirationMinutes;
extern std::atomic<uint32_t> TvkKrnoReleaseFreeMemoryMinutes;
extern std::atomic<uint32_t> TvkKrnoForceBadPostFailure;

// Restores every option and value to its default and clears the option text.
void SetOptionDefaults(KRNOWorkingSet* ws);
// Applies one option, and records it in the option text when it was taken.
void TvkKrnoConfigureUserOptions(KRNOWorkingSet* ws, const char* name, const char* value);

}

// 1 for an on-word ("enabled", "true", "on", "yes" or a beginning of one), 0 for an
// off-word, -1 for neither; matched in that order, any letter case.
int option_switch(const char* value);
