// Disks and targets: the spin-up time table.
#include "agents/scsi/disk.h"

#include "agentlib/hw/rom.h"
#include "platform/dev/le.h"

namespace {

// {u16 adapter base address, u8 target, u8 0 when in use, u16 spin-up time, 3 bytes}.
constexpr int spinup_bytes = 270;
constexpr int spinup_entry = 9;

std::uint8_t spinup_table[spinup_bytes];
int spinup_entries = 0;

}  // namespace

void read_spinup_table() {
  spinup_entries = 0;
  int length = spinup_bytes;
  if (read_rom_variable("SPINUPTIME", spinup_table, &length) != 0) return;
  if (length < 0) length = 0;
  if (length > spinup_bytes) length = spinup_bytes;
  spinup_entries = length / spinup_entry;
}

int spinup_time(std::uint32_t base_address, int target) {
  for (int i = 0; i < spinup_entries; ++i) {
    const std::uint8_t* e = spinup_table + i * spinup_entry;
    if (tvk::le_get16(e) == (base_address & 0xFFFF) && e[2] == target && e[3] == 0)
      return tvk::le_get16(e + 4);
  }
  return -1;
}

void disk_reset() { spinup_entries = 0; }
