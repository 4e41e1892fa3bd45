// Server recovery (ASR): the watchdog behind "/dev/tasr", its settings in ROM variables, and
// the object health/asr that publishes both, with the set handler of its writable
// attributes. Its condition goes into slot 2 of the overall condition; trap 6025 at the
// first cycle tells that ASR has rebooted the server before.
#pragma once

#include "agentlib/registry.h"

// Attribute indices of health/asr.
enum asr_attribute : int {
  ASR_STATUS = 0,
  ASR_MAJOR_VERSION = 1,
  ASR_MINOR_VERSION = 2,
  ASR_TIMEOUT = 3,
  ASR_BASE_IO = 4,
  ASR_RESET = 5,
  ASR_REBOOT = 6,
  ASR_REBOOT_LIMIT = 7,
  ASR_REBOOT_COUNT = 8,
  ASR_PAGER_STATUS = 9,
  ASR_PAGER_NUMBER = 10,
  ASR_COMM_PORT = 11,
  ASR_BAUD_RATE = 12,
  ASR_PAGER_MESSAGE = 13,
  ASR_CONDITION = 14,
  ASR_DIAL_IN = 15,
  ASR_DIAL_OUT = 16,
  ASR_DIAL_OUT_NUMBER = 17,
  ASR_NETWORK_ACCESS = 18,
  ASR_ATTRIBUTES = 19,
};

// Status values: 1 other, 2 not available, 3 disabled, 4 enabled.
inline constexpr int ASR_OTHER = 1;
inline constexpr int ASR_NOT_AVAILABLE = 2;
inline constexpr int ASR_DISABLED = 3;
inline constexpr int ASR_ENABLED = 4;

// The collector of the poll cycle: creates the object and reads the settings on its first
// call, then refreshes the status and the three texts, the condition and the file. 0, or -1
// when the object cannot be made or found.
int poll_asr();

// The watchdog's status from the driver.
int asr_status();

// The ASR condition of the settings: 1 without a usable watchdog or with reset 1; 2 for
// reset 2 or 4; for reset 3, 3 while count < limit, else 4; 4 for any other reset.
int asr_condition(int reset, int count, int limit);

// Switches the watchdog off (3) or on (4), the daemon started first where the driver needs
// it; the status character goes to TKHSTS before the driver request. 0 or -1.
int asr_enable(int state);

// The set handler of every writable attribute of health/asr (agentlib/registry.h contract):
// the check phase refuses or accepts and changes nothing; the apply phase writes the ROM
// variable and, when that succeeded, the cache and the object's data.
int set_asr(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Forgets the object, the cached settings and the filter (a new start reads them again).
void forget_asr();
