// Simulator of the RAM-access driver "/dev/xram": reads of the CMOS configuration memory,
// whose bytes are the "[cmos]" section's data (byte i at index i).
#include <cerrno>
#include <vector>

#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr unsigned long xram_read = 0x4301;
constexpr std::size_t record_size = 2;  // {u8 index, u8 value}

}  // namespace

int xram_ioctl(dev_call& call) {
  if (call.request != xram_read) return ENOTTY;
  if (call.block.size() != record_size) return EINVAL;
  std::vector<std::uint8_t> cmos;
  int section = state_section(call.state, "cmos", "");
  if (section >= 0 && state_bytes(state_get(call.state, section, "data"), &cmos, nullptr) != 0)
    return EIO;
  std::size_t index = call.block[0];
  // Beyond the bytes the state gives, the memory is not there.
  if (index >= cmos.size()) return EINVAL;
  call.block[1] = cmos[index];
  return 0;
}

}  // namespace tvk
