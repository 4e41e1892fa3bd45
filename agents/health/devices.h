// The devices the health agent opens at its start and the driver values it reads once.
// Only the ROM device is required; every other one that is missing leaves its descriptor
// at -1, and what depends on it reports "not supported".
#pragma once

#include <cstdint>

#include "platform/dev/csm.h"

extern int rom_fd;    // "/dev/vrom" (or "/dev/vrom0"): the agent's direct ROM calls
extern int dev_csm;   // "/dev/tcsm", the system-management driver
extern int ecc_fd;    // "/dev/tecc", the ECC driver
extern int asr_fd;    // "/dev/tasr", the server-recovery driver
extern int dev_tevt;  // "/dev/tevt", the event driver
extern int vdt_fd;    // "/dev/vdt"
extern int vmqn_fd;   // "/dev/vmqn0"
extern int mp_fd;     // the management pass-through: vmqn_fd when open, else vdt_fd

// Read once at start by get_driver_variables.
extern std::uint8_t fan_config[tvk::CSM_FAN_CONFIG_SIZE];  // request 49; zeros when it failed
extern std::uint32_t csm_status;         // bit 0: health monitoring by the driver
extern std::uint32_t csm_extended;       // request 54; 0 when it failed
extern int util_available;               // 1 when bit 0 of csm_status was set
extern std::uint32_t event_log_present;  // EVT_PRESENT; 0 without /dev/tevt
// The start-up probes of the temperature sensors, redundant fans and power supplies: 0
// when the feature is there and polled.
extern int temp_probe;
extern int rfan_probe;
extern int ps_probe;
extern int ps_reprobe_count;  // repetitions of the power-supply probe by the poll

// Opens the devices read-only, in their order, with a warning for each one that is
// missing. 0, or -1 after "ERROR: Failed to open /dev/vrom." when neither ROM device opens.
int open_health_devices();
// A 32-bit value from the driver; -1 (the value untouched) when the request failed.
int read_word(int fd, unsigned long request, std::uint32_t* value);

// The driver values above, each request made only on a device that is open.
void get_driver_variables();

// Closes every device that is open; the descriptors are -1 again.
void close_health_devices();
