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

// open(2) of a system path. A simulated device is opened as its state file; a path with no
// simulator for its name fails with ENXIO; a real memory or port device with EACCES.
int dev_open(const char* path, int flags);

// close(2); forgets a simulated device.
int dev_close(int fd);

// ioctl(2) with the request block (size bytes) and the buffers its slots name. A real
// device receives the block alone.
int dev_ioctl(int fd, unsigned long request, void* block, std::size_t size,
              std::span<const dev_buffer> buffers = {});

// pread(2); for the memory device the offset is the physical address.
ssize_t dev_pread(int fd, void* buffer, std::size_t size, off_t offset);

// sysi86(2) for the I/O privilege request (SI86IOPL, level 3): granted when the simulated
// port file "/dev/port" exists and does not refuse it; other commands fail with EINVAL.
inline constexpr int SI86IOPL = 112;
int sysi86(int command, int argument);
// sysi86(2) for the SDI driver's device number (SI86SDIDEV, platform/dev/sdi.h): the number
// the simulated SDI driver's state file gives; ENODEV without one.
int sysi86(int command, std::uint32_t* device);

// One byte from or to an I/O port of the simulated port file; -1 with EPERM before the
// privilege was granted to this process.
int port_inb(std::uint16_t port, std::uint8_t* value);
int port_outb(std::uint16_t port, std::uint8_t value);

}  // namespace tvk
