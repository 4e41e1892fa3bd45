// The health agent's devices and the driver values read once at its start.
#include "agents/health/devices.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agentlib/log.h"
#include "agents/health/power_supply.h"
#include "agents/health/redundant_fan.h"
#include "agents/health/temperature.h"
#include "platform/dev/dev.h"

// Holds the health agent's device descriptors and start-up values as globals that the collectors
// share. The devices are opened first, then get_driver_variables queries those that are open and
// runs the feature probes, and closing resets the descriptors to -1. A missing ROM device stops
// the opening, while other missing devices only cause a warning.
int rom_fd = -1;
int dev_csm = -1;
int ecc_fd = -1;
int asr_fd = -1;
int dev_tevt = -1;
int vdt_fd = -1;
int vmqn_fd = -1;
int mp_fd = -1;

std::uint8_t fan_config[tvk::CSM_FAN_CONFIG_SIZE] = {};
std::uint32_t csm_status = 0;
std::uint32_t csm_extended = 0;
int util_available = 0;
std::uint32_t event_log_present = 0;
// The probes start as failed; the cycle runs the temperature and redundant fan collectors only
// when their value is 0.
int temp_probe = -1;
int rfan_probe = -1;
int ps_probe = -1;
int ps_reprobe_count = 0;

namespace {

// The optional devices in the order they are opened, with the name their warning gives.
struct optional_device {
  const char* path;
  const char* warned_as;
  int* fd;
};

const optional_device optional_devices[] = {
    {.path = "/dev/tcsm", .warned_as = "/dev/tcsm", .fd = &dev_csm},
    {.path = "/dev/tecc", .warned_as = "/dev/tecc", .fd = &ecc_fd},
    {.path = "/dev/tasr", .warned_as = "/dev/tasr", .fd = &asr_fd},
    {.path = "/dev/tevt", .warned_as = "/dev/tevt", .fd = &dev_tevt},
    {.path = "/dev/vdt", .warned_as = "/dev/vdt", .fd = &vdt_fd},
    {.path = "/dev/vmqn0", .warned_as = "/dev/vmqn", .fd = &vmqn_fd},
};

// mp_fd is left out because it only repeats vmqn_fd or vdt_fd; listing it would close the same
// descriptor twice.
int* const all_descriptors[] = {&rom_fd, &dev_csm, &ecc_fd, &asr_fd, &dev_tevt, &vdt_fd, &vmqn_fd};

}  // namespace

// Reads into a local word, so that a failed request cannot leave a partial result in the caller's
// variable.
int read_word(int fd, unsigned long request, std::uint32_t* value) {
  std::uint32_t word = 0;
  if (tvk::dev_ioctl(fd, request, &word, sizeof word) < 0) return -1;
  *value = word;
  return 0;
}

int open_health_devices() {
  rom_fd = tvk::dev_open("/dev/vrom", O_RDONLY);
  if (rom_fd < 0) rom_fd = tvk::dev_open("/dev/vrom0", O_RDONLY);
  if (rom_fd < 0) {
    write_log(stderr, "ERROR: Failed to open /dev/vrom.\n");
    return -1;
  }
  for (const auto& d : optional_devices) {
    *d.fd = tvk::dev_open(d.path, O_RDONLY);
    if (*d.fd < 0) write_log(stderr, "WARNING: Cannot open %s.\n", d.warned_as);
  }
  // Chosen after the loop, when both candidates have been tried. With neither open it becomes
  // negative too.
  mp_fd = vmqn_fd >= 0 ? vmqn_fd : vdt_fd;
  return 0;
}

// Resets the driver values first, so a repeated call keeps nothing from an earlier one when a
// device is closed or a request fails.
void get_driver_variables() {
  std::memset(fan_config, 0, sizeof fan_config);
  csm_status = 0;
  csm_extended = 0;
  util_available = 0;
  event_log_present = 0;
  if (dev_csm >= 0) {
    if (tvk::dev_ioctl(dev_csm, tvk::CSM_GET_FAN_CONFIG, fan_config, sizeof fan_config) < 0)
      std::memset(fan_config, 0, sizeof fan_config);
    // Asked directly rather than through read_word, so that the return code can go into the log.
    int result = tvk::dev_ioctl(dev_csm, tvk::CSM_GET_CSM_STATUS, &csm_status, sizeof csm_status);
    if (result < 0) {
      write_log(stderr,
                "##### get_driver_variables: ioctl dev_csm CSM_GET_CSM_STATUS failed. return "
                "code = %d, errno = %d\n",
                result, errno);
      csm_status = 0;
    }
    if (read_word(dev_csm, tvk::CSM_GET_EXTENDED, &csm_extended) != 0) csm_extended = 0;
  }
  // Only bit 0 counts: a status of 3 sets the flag, a status of 2 does not.
  if ((csm_status & 1u) != 0) util_available = 1;
  if (dev_tevt >= 0 && read_word(dev_tevt, tvk::EVT_PRESENT, &event_log_present) != 0) {
    write_log(stderr, "ERROR: ioctl dev_tevt EVT_PRESENT failed!\n");
    event_log_present = 0;
  }
  temp_probe = probe_temperatures();
  rfan_probe = probe_redundant_fans();
  ps_probe = probe_power_supplies();
  ps_reprobe_count = 0;
}

// Safe to repeat, since descriptors already at -1 are skipped.
void close_health_devices() {
  for (int* fd : all_descriptors) {
    if (*fd >= 0) tvk::dev_close(*fd);
    *fd = -1;
  }
  mp_fd = -1;
}
