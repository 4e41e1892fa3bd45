// Port I/O; the privilege flag is process-wide.
#include "agentlib/hw/ioport.h"

#include <cerrno>
#include <cstdio>

#include "agentlib/log.h"
#include "platform/dev/dev.h"

namespace {

// Reads and writes single port bytes once the process holds the I/O privilege. Each access passes
// through ensure_privilege, which calls sysi86 only while this flag is false.
bool io_privilege = false;

int ensure_privilege() { return io_privilege ? 0 : set_IO_privilege(); }

}  // namespace

int set_IO_privilege() {
  if (tvk::sysi86(tvk::SI86IOPL, 3) != 0) {
    // errno is saved first because the logging call may change it.
    int err = errno;
    write_log(stderr, "set_IO_privilege: sysi86 call failed %x\n", static_cast<unsigned>(err));
    return -1;
  }
  io_privilege = true;
  return 0;
}

int read_io_port(std::uint16_t port, std::uint8_t* value) {
  if (ensure_privilege() != 0) return -1;
  return tvk::port_inb(port, value) == 0 ? 0 : -1;
}

int write_io_port(std::uint16_t port, std::uint8_t value) {
  if (ensure_privilege() != 0) return -1;
  return tvk::port_outb(port, value) == 0 ? 0 : -1;
}

int set_port_c64_bit(std::uint8_t* value) {
  std::uint8_t v = 0;
  if (read_io_port(0xC64, &v) != 0) return -1;
  // Only bit 0 changes: 0x40 read is written back as 0x41.
  v = static_cast<std::uint8_t>(v | 0x01);
  if (write_io_port(0xC64, v) != 0) return -1;
  *value = v;
  return 0;
}
