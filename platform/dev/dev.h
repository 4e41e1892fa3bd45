// The device seam: every agent and daemon opens, reads, ioctl's and closes the maker's
// devices, physical memory and I/O ports through these calls, on the system's own paths
// ("/dev/vrom"). Under the platform root a regular file at the device's path is a simulated
// device, answered by the simulator of its driver (docs/devices.md); a real character
// device is used as is. Physical memory and I/O ports are only ever simulated.
// The calls behave like the system calls of the same names: -1 with errno on failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace tvk {

// A caller buffer that a request block names by a 32-bit address slot. The block keeps 0
// in the slot; the buffer travels beside it. `slot` is the driver's key for the buffer,
// by convention the byte offset of the address slot in the block.
struct dev_buffer {
  std::uint32_t slot = 0;
  void* data = nullptr;
  std::size_t size = 0;
};

// open(2) of a system path. A simulated device is opened as its state file (its own, or
// the one its driver shares); a state file with no simulator for it fails with ENXIO, a
// device its state marks absent with ENOENT, a real memory or port device with EACCES.
int dev_open(const char* path, int flags);

// close(2); forgets a simulated device.
int dev_close(int fd);

// ioctl(2) with the request block (size bytes) and the buffers its slots name. A real
// device receives the block alone.
int dev_ioctl(int fd, unsigned long request, void* block, std::size_t size,
              std::span<const dev_buffer> buffers = {});

// pread(2); for the memory device the offset is the physical address.
ssize_t dev_pread(int fd, void* buffer, std::size_t size, off_t offset);

// sysi86(2): the machine-specific requests the agents make, each answered by a row of the
// table in sysi86.cpp; any other command fails with EINVAL. The argument is a number or an
// address, as the request takes it.
//   SI86IOPL, 3   the I/O privilege: granted when the simulated port file "/dev/port"
//                 exists and does not refuse it (EPERM)
inline constexpr int SI86IOPL = 112;
int sysi86(int command, int argument);
int sysi86(int command, void* argument);

// One byte from or to an I/O port of the simulated port file; -1 with EPERM before the
// privilege was granted to this process.
int port_inb(std::uint16_t port, std::uint8_t* value);
int port_outb(std::uint16_t port, std::uint8_t value);

}  // namespace tvk
