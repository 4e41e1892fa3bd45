// Helpers of the device tests: a child process for cross-process and fresh-state cases,
// and raw ROM variable requests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/dev/dev.h"
#include "platform/dev/vrom.h"

namespace tvk::test {

// Runs fn in a forked child; its result as the child's exit status, or -1.
inline int in_child(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct rom_reply {
  int ioctl = 0;   // the seam's result
  int error = 0;   // errno when it failed
  std::uint32_t eax = 0, ecx = 0, flags = 0;
};

// One variable call with the name mapped as name_map bytes (its length + 1 when 0).
inline rom_reply rom_variable(int fd, std::uint16_t function, const char* name, void* data,
                              std::uint32_t length, std::uint32_t name_map = 0,
                              std::size_t data_size = SIZE_MAX) {
  std::uint8_t block[ROM_REQUEST_SIZE] = {};
  auto slot = [&](int s) { return block + rom_slot_offset(s); };
  rom_put_u32(slot(ROM_EAX), function);
  rom_put_u32(slot(ROM_ECX), length & 0xFFFF);
  slot(ROM_ESI)[ROM_SLOT_MAP] = 1;
  rom_put_u32(slot(ROM_ESI) + ROM_SLOT_LENGTH, length);
  std::uint32_t map = name_map ? name_map : static_cast<std::uint32_t>(std::strlen(name) + 1);
  slot(ROM_EDI)[ROM_SLOT_MAP] = 1;
  rom_put_u32(slot(ROM_EDI) + ROM_SLOT_LENGTH, map);
  dev_buffer buffers[] = {
      {.slot = static_cast<std::uint32_t>(rom_slot_offset(ROM_ESI)), .data = data,
       .size = data_size == SIZE_MAX ? length : data_size},
      {.slot = static_cast<std::uint32_t>(rom_slot_offset(ROM_EDI)),
       .data = const_cast<char*>(name), .size = map},
  };
  rom_reply r;
  r.ioctl = dev_ioctl(fd, VROM_CALL, block, sizeof block, buffers);
  r.error = r.ioctl < 0 ? errno : 0;
  r.eax = rom_get_u32(slot(ROM_EAX));
  r.ecx = rom_get_u32(slot(ROM_ECX));
  r.flags = rom_get_u32(slot(ROM_FLAGS));
  return r;
}

}  // namespace tvk::test
