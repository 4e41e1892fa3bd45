// EISA slot records through the ROM driver, opened for each read.
#include "agents/stdeq/eisa_slot.h"

#include <fcntl.h>

#include <cstdio>

#include "agentlib/hw/physmem.h"
#include "agentlib/log.h"
#include "agents/stdeq/stdeq.h"
#include "platform/dev/dev.h"

eisa_slot_table eisa_slot_map = default_eisa_slot_map();
int pci_claim_flag = 0;
std::uint8_t pci_claimed_slots[EISA_SLOTS + 1] = {};

namespace {

constexpr const char* rom_device = "/dev/vrom";
constexpr std::uint16_t read_slot_function = 0xD880;

std::uint32_t reg(const rom_request& request, int slot) { return rom_slot_value(&request, slot); }

}  // namespace

int eisa_read_slot_rom(int fd, int rom_slot, rom_request* request) {
  if (eisa_unavailable != 0) return -1;
  rom_set_slot(request, tvk::ROM_EAX, read_slot_function);
  rom_set_slot(request, tvk::ROM_ECX, static_cast<std::uint32_t>(rom_slot) & 0xFF);
  void* const buffers[tvk::ROM_SLOTS] = {};
  return rom_call(fd, tvk::VROM_CALL, request, buffers) == 0 ? 0 : -1;
}

int ReadSlotInfo(int slot, std::uint8_t (&record)[EISA_SLOT_RECORD_SIZE], std::uint8_t* type) {
  if (slot < 0 || slot >= EISA_SLOTS) return EISA_SLOT_NONE;
  const eisa_slot_entry& entry = eisa_slot_map[static_cast<std::size_t>(slot)];
  if (entry.type == EISA_NO_SLOT) return EISA_SLOT_NONE;
  if (entry.type == EISA_SLOT_PROCESSOR_MEMORY && pci_claim_flag != 0 && pci_claimed_slots[slot] == 1)
    return EISA_SLOT_NONE;
  *type = static_cast<std::uint8_t>(entry.type);
  int rom_slot = static_cast<int>(entry.rom_slot);

  int fd = -1;
  if (open_file(rom_device, O_RDWR, &fd) != 0) {
    write_log(stderr, "ReadSlotInfo: cannot open device %s\n", rom_device);
    return EISA_SLOT_FAILED;
  }
  rom_request request;
  clear_rom_request(&request);
  int result = EISA_SLOT_READ;
  if (eisa_read_slot_rom(fd, rom_slot, &request) != 0) {
    write_log(stderr, "ReadSlotInfo: get EISA Slot %d config info ROM call failed!\n", rom_slot);
    result = EISA_SLOT_FAILED;
  } else {
    std::uint32_t eax = reg(request, tvk::ROM_EAX);
    std::uint8_t status = static_cast<std::uint8_t>(eax >> 8);
    if (status == EISA_STATUS_EMPTY) {
      result = EISA_SLOT_EMPTY;
    } else if (status == EISA_STATUS_ABSENT) {
      result = EISA_SLOT_NONE;
    } else if (status != 0) {
      result = EISA_SLOT_FAILED;
    } else {
      std::uint32_t bx = reg(request, tvk::ROM_EBX), cx = reg(request, tvk::ROM_ECX);
      std::uint32_t dx = reg(request, tvk::ROM_EDX);
      std::uint32_t si = reg(request, tvk::ROM_ESI), di = reg(request, tvk::ROM_EDI);
      const std::uint32_t fields[EISA_SLOT_RECORD_SIZE] = {
          status, eax,     bx,      bx >> 8, cx, cx >> 8,
          dx >> 8, dx,     si,      si >> 8, di, di >> 8};
      for (int i = 0; i < EISA_SLOT_RECORD_SIZE; ++i)
        record[i] = static_cast<std::uint8_t>(fields[i]);
    }
  }
  tvk::dev_close(fd);
  return result;
}
