// The device records of the three families and their discovery.
#include "agents/array/discovery.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "platform/dev/dev.h"
#include "platform/dev/qra.h"

namespace {

// Indexed by the numeric value of the family (see family_device), so the entries must stand in the
// order of the enum's values.
array_device devices[] = {
    {.family = array_family::qra, .path = {}, .fd = -1, .info = {}, .mask = 0},
    {.family = array_family::vxis, .path = {}, .fd = -1, .info = {}, .mask = 0},
    {.family = array_family::sas, .path = {}, .fd = -1, .info = {}, .mask = 0},
};

// Leaves family as it is and does not close fd, so an open descriptor has to be closed by the
// caller first.
void clear(array_device& d) {
  std::memset(d.path, 0, sizeof d.path);
  d.fd = -1;
  for (int32_t& word : d.info) word = -1;
  d.mask = 0;
}

// The whole name, its NUL included.
bool names_family(const char* reply, array_family family) {
  const char* want = family_driver_name(family);
  return std::memcmp(reply, want, std::strlen(want) + 1) == 0;
}

// May be run again: the old descriptor is closed and the record cleared before the search. A
// driver that serves no controller still counts as found, so the result is then 0 with an empty
// mask.
int discover(array_family family) {
  array_device& d = family_device(family);
  if (d.fd >= 0) tvk::dev_close(d.fd);
  clear(d);
  // The first match sets d.fd, which ends the scan.
  for (int n = 0; n < ARRAY_DRIVER_INDEXES && d.fd < 0; ++n) {
    char path[DEVICE_PATH_SIZE];
    std::snprintf(path, sizeof path, "/dev/hba/hba%d", n);
    int fd = tvk::dev_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char name[tvk::qra::NAME_SIZE];
    if (driver_name_request(family, fd, name) >= 0 && names_family(name, family)) {
      d.fd = fd;
      std::memcpy(d.path, path, sizeof path);
    } else {
      tvk::dev_close(fd);
    }
  }
  if (d.fd < 0) return -1;
  for (int i = 0; i < ARRAY_DRIVER_INDEXES; ++i) {
    uint8_t reply[tvk::qra::QRA_INFO_SIZE] = {};
    // An index that does not answer keeps info -1 and a clear mask bit. With indexes 0 and 3
    // answering, the mask ends as 0x9.
    if (controller_information(family, d.fd, i, reply, sizeof reply) < 0) continue;
    d.info[i] = family == array_family::qra
                    ? static_cast<int32_t>(reply_u32(reply, 0))
                    : reply_u16(reply, static_cast<int>(tvk::qra::VXIS_INFO_SLOT));
    d.mask |= 1u << i;
  }
  return 0;
}

}  // namespace

array_device& family_device(array_family family) {
  return devices[static_cast<int>(family)];
}

int discover_qra_controllers() { return discover(array_family::qra); }
int discover_vxis_controllers() { return discover(array_family::vxis); }
int discover_sas_controllers() { return discover(array_family::sas); }

bool device_has_controller(array_family family, int driver_index) {
  const array_device& d = family_device(family);
  // The range is tested before the shift, since shifting the 32-bit mask by a negative amount or
  // by 32 and more is undefined.
  return d.fd >= 0 && driver_index >= 0 && driver_index < ARRAY_DRIVER_INDEXES &&
         (d.mask >> driver_index & 1u) != 0;
}

void close_array_devices() {
  for (array_device& d : devices) {
    if (d.fd >= 0) tvk::dev_close(d.fd);
    clear(d);
  }
}
