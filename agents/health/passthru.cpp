// Management-processor commands through /dev/vdt (request 69) or /dev/vmqn0 (0x721E0).
#include "agents/health/passthru.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "agents/health/devices.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"

namespace {

// A command is packed into the request block of whichever device the descriptor belongs to, and
// the reply ends up in the caller's buffer. One device gets that buffer attached to the request,
// while the other returns the reply inside the block, from where it is copied. vdt_request and
// vdt_count are narrower entries that use the first device alone.
int through_vdt(int fd, int command, void* reply, int reply_length, int param1, int param2) {
  std::uint8_t block[tvk::VDT_BLOCK_SIZE] = {};
  auto length = static_cast<std::uint16_t>(reply_length);
  tvk::le_put32(block + tvk::VDT_LENGTH, length);
  tvk::le_put16(block + tvk::VDT_CMD, static_cast<std::uint16_t>(command));
  // Parameters count from 1 for callers but from 0 in this block; the other device takes them
  // unchanged.
  block[tvk::VDT_PARAM1] = static_cast<std::uint8_t>(param1 - 1);
  block[tvk::VDT_PARAM2] = static_cast<std::uint8_t>(param2 - 1);
  const tvk::dev_buffer buffer{.slot = tvk::VDT_REPLY, .data = reply, .size = length};
  return tvk::dev_ioctl(fd, tvk::VDT_COMMAND, block, sizeof block, {&buffer, 1});
}

int through_vmqn(int fd, int command, void* reply, int reply_length, int param1, int param2) {
  std::uint8_t block[tvk::VMQN_BLOCK_SIZE] = {};
  auto wanted = static_cast<std::uint16_t>(reply_length);
  tvk::le_put16(block + tvk::VMQN_CMD, static_cast<std::uint16_t>(command));
  tvk::le_put16(block + tvk::VMQN_WANTED, wanted);
  block[tvk::VMQN_PARAM1] = static_cast<std::uint8_t>(param1);
  block[tvk::VMQN_PARAM2] = static_cast<std::uint8_t>(param2);
  int result = tvk::dev_ioctl(fd, tvk::VMQN_COMMAND, block, sizeof block);
  // On failure the caller's buffer is left untouched.
  if (result != 0) return result;
  // The driver's length word is not trusted beyond the block.
  std::size_t n = std::min<std::size_t>({wanted, tvk::le_get16(block + tvk::VMQN_REPLY_LENGTH),
                                         tvk::VMQN_REPLY_MAX});
  // A reply shorter than wanted fills only the start of the buffer; the rest keeps what the caller
  // had there.
  std::memcpy(reply, block + tvk::VMQN_REPLY, n);
  return 0;
}

}  // namespace

int mp_pass_through(int fd, int command, void* reply, int reply_length, int param1, int param2) {
  // Tested before the comparison with vdt_fd, so a negative descriptor never selects a device.
  if (fd < 0) return -1;
  if (fd == vdt_fd) return through_vdt(fd, command, reply, reply_length, param1, param2);
  return through_vmqn(fd, command, reply, reply_length, param1, param2);
}

int vdt_request(int command, void* reply, int reply_length, int selector) {
  // Clearing first gives callers zeros, not stale bytes, wherever the device writes nothing.
  if (reply_length > 0) std::memset(reply, 0, static_cast<std::size_t>(reply_length));
  // The added 1 cancels the subtraction in through_vdt, so selector 0 arrives as 0. Only a
  // negative result counts as failure.
  return mp_pass_through(vdt_fd, command, reply, reply_length, selector + 1, 1) < 0 ? -1 : 0;
}

int mp_locale(unsigned location) {
  unsigned code = location & 0x1Fu;
  // Only the low five bits count: 0x25 gives code 5 and locale 8, while 31 is the exception and
  // gives 1.
  return code == 31 ? 1 : static_cast<int>(code) + 3;
}

int vdt_count(int command, int reply_length) {
  std::uint8_t reply[8];
  // At least two bytes are needed because both reply[0] and reply[1] are read; the upper limit is
  // the local buffer.
  if (reply_length < 2 || reply_length > static_cast<int>(sizeof reply)) return -1;
  // A zero second byte makes the count invalid, which keeps a real count of 0 apart from -1.
  if (vdt_request(command, reply, reply_length, 0) != 0 || reply[1] == 0) return -1;
  return reply[0];
}
