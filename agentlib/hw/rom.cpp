// ROM calls through the ROM driver; one descriptor for the life of the process.
#include "agentlib/hw/rom.h"

#include <fcntl.h>

#include <cstring>

#include "platform/dev/dev.h"

namespace {

// Reads and writes named ROM variables by building a register image and sending it to the ROM
// driver. variable_call opens the device if needed, fills the slots, and hands the image to
// rom_call, which pairs each mapped slot with its caller buffer for the ioctl. Results come back
// in the same image. The descriptor is shared by all variable calls and stays open until
// close_rom_device.
constexpr const char* ROM_DEVICE = "/dev/vrom";

int rom_device = -1;

std::uint8_t* slot_at(rom_request* request, int slot) {
  return request->image + tvk::rom_slot_offset(slot);
}

// The variable calls: function, length in ECX, data in ESI, the name with its NUL in EDI.
int variable_call(std::uint16_t function, const char* name, void* data, int* length) {
  if (open_rom_device() != 0) return -1;
  rom_request request;
  clear_rom_request(&request);
  auto size = static_cast<std::uint32_t>(*length);
  rom_set_slot(&request, tvk::ROM_EAX, function);
  // Only the low 16 bits of the length go into ECX, and the returned length is masked the same
  // way.
  rom_set_slot(&request, tvk::ROM_ECX, size & 0xFFFF);
  rom_set_slot(&request, tvk::ROM_ESI, 0, 1, size);
  // The length counts the NUL: a name of 4 characters maps 5 bytes.
  rom_set_slot(&request, tvk::ROM_EDI, 0, 1, static_cast<std::uint32_t>(std::strlen(name) + 1));
  void* buffers[tvk::ROM_SLOTS] = {};
  buffers[tvk::ROM_ESI] = data;
  buffers[tvk::ROM_EDI] = const_cast<char*>(name);
  if (rom_call(rom_device, tvk::VROM_CALL, &request, buffers) != 0) return -1;
  // The length is stored before the carry flag is tested, so a caller sees it even when the ROM
  // reports failure.
  if (function == tvk::ROM_READ_VARIABLE)
    *length = static_cast<int>(rom_slot_value(&request, tvk::ROM_ECX) & 0xFFFF);
  return (rom_slot_value(&request, tvk::ROM_FLAGS) & tvk::ROM_CARRY) != 0 ? -1 : 0;
}

}  // namespace

int open_rom_device() {
  if (rom_device >= 0) return 0;
  int fd = tvk::dev_open(ROM_DEVICE, O_RDWR);
  if (fd < 0) return -1;
  // Stored only after a successful open, so a failure leaves -1 and the next call tries again.
  rom_device = fd;
  return 0;
}

void close_rom_device() {
  if (rom_device >= 0) tvk::dev_close(rom_device);
  rom_device = -1;
}

rom_request* clear_rom_request(rom_request* request) {
  std::memset(request->image, 0, sizeof request->image);
  return request;
}

void rom_set_slot(rom_request* request, int slot, std::uint32_t value, std::uint8_t map,
                  std::uint32_t length) {
  std::uint8_t* p = slot_at(request, slot);
  tvk::rom_put_u32(p + tvk::ROM_SLOT_VALUE, value);
  p[tvk::ROM_SLOT_MAP] = map;
  tvk::rom_put_u32(p + tvk::ROM_SLOT_LENGTH, length);
}

std::uint32_t rom_slot_value(const rom_request* request, int slot) {
  return tvk::rom_get_u32(request->image + tvk::rom_slot_offset(slot) + tvk::ROM_SLOT_VALUE);
}

int rom_call(int fd, unsigned long code, rom_request* request,
             void* const (&buffers)[tvk::ROM_SLOTS]) {
  tvk::dev_buffer mapped[tvk::ROM_SLOTS];
  std::size_t count = 0;
  for (int s = 0; s < tvk::ROM_SLOTS; ++s) {
    const std::uint8_t* p = slot_at(request, s);
    // A slot needs both its map flag and a buffer to be passed on; mapped is filled without gaps,
    // and count tells the span how many entries are valid.
    if (p[tvk::ROM_SLOT_MAP] != 1 || buffers[s] == nullptr) continue;
    mapped[count++] = {.slot = static_cast<std::uint32_t>(tvk::rom_slot_offset(s)),
                       .data = buffers[s],
                       .size = tvk::rom_get_u32(p + tvk::ROM_SLOT_LENGTH)};
  }
  return tvk::dev_ioctl(fd, code, request->image, sizeof request->image,
                        std::span<const tvk::dev_buffer>(mapped, count));
}

int read_rom_variable(const char* name, void* buffer, int* length) {
  return variable_call(tvk::ROM_READ_VARIABLE, name, buffer, length);
}

int write_rom_variable(const char* name, const void* data, int length) {
  // length is this function's own copy, so whatever the call does to it never reaches the caller.
  return variable_call(tvk::ROM_WRITE_VARIABLE, name, const_cast<void*>(data), &length);
}
