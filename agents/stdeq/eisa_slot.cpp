// EISA slot records through the ROM driver, opened for each read.
#include "agents/stdeq/eisa_slot.h"

#include <fcntl.h>

#include <cstdio>

#include "agentlib/hw/physmem.h"
#include "agentlib/log.h"
#include "agents/stdeq/stdeq.h"
#include "platform/dev/dev.h"

// Reads EISA slot and function records from the ROM. A logical slot is first translated through
// the shared map, then the device is opened, a cleared request is filled with register values and
// sent, and the device is closed again. The outcome is judged in two stages: whether the call
// itself went through, then the status the ROM left in the request. The map and the PCI claims are
// shared state, so a change to either affects the next read.
eisa_slot_table eisa_slot_map = default_eisa_slot_map();
int pci_claim_flag = 0;
std::uint8_t pci_claimed_slots[EISA_SLOTS + 1] = {};

namespace {

constexpr const char* rom_device = "/dev/vrom";
constexpr std::uint16_t read_slot_function = 0xD880;
constexpr std::uint16_t read_function_function = 0xD881;

std::uint32_t reg(const rom_request& request, int slot) { return rom_slot_value(&request, slot); }

// The status is the second byte of EAX: 0x00008312 gives 0x83.
std::uint8_t status_of(const rom_request& request) {
  return static_cast<std::uint8_t>(reg(request, tvk::ROM_EAX) >> 8);
}

// The ROM slot of a logical slot and its map type; EISA_SLOT_NONE when the map has no slot
// there or the PCI reader claims it. Numbers of 16 and more are ROM slots already.
int rom_slot_of(int slot, std::uint8_t* type) {
  if (slot >= EISA_SLOTS) return slot;
  if (slot < 0) return EISA_SLOT_NONE;
  const eisa_slot_entry& entry = eisa_slot_map[static_cast<std::size_t>(slot)];
  if (entry.type == EISA_NO_SLOT) return EISA_SLOT_NONE;
  bool claimed = pci_claim_flag != 0 && pci_claimed_slots[slot] == 1;
  // A claim hides only slots of this map type; other types stay readable even when marked as
  // claimed.
  if (entry.type == EISA_SLOT_PROCESSOR_MEMORY && claimed) return EISA_SLOT_NONE;
  *type = static_cast<std::uint8_t>(entry.type);
  return static_cast<int>(entry.rom_slot);
}

}  // namespace

void eisa_decode_id(const std::uint8_t* raw, std::uint8_t (&id)[5]) {
  // Three five-bit letters are packed into two bytes, with 1 standing for 'A'. Bytes 04 43 hold 1,
  // 2 and 3, which is "ABC"; followed by 12 34 they give the text "ABC1234". The middle letter is
  // split across both bytes.
  id[0] = static_cast<std::uint8_t>(((raw[0] >> 2) & 0x1F) + 0x40);
  id[1] = static_cast<std::uint8_t>((((raw[0] << 3) | (raw[1] >> 5)) & 0x1F) + 0x40);
  id[2] = static_cast<std::uint8_t>((raw[1] & 0x1F) + 0x40);
  id[3] = raw[2];
  id[4] = raw[3];
}

void eisa_id_text(const std::uint8_t* raw, char (&text)[EISA_ID_TEXT_SIZE]) {
  std::uint8_t id[5];
  eisa_decode_id(raw, id);
  std::snprintf(text, sizeof text, "%c%c%c%02X%02X", id[0], id[1], id[2], id[3], id[4]);
}

int eisa_read_slot_rom(int fd, int rom_slot, rom_request* request) {
  // 0 from this function means only that the call was carried out; callers still have to look at
  // the status in EAX. They must also clear the request beforehand, as only two registers are set
  // here.
  if (eisa_unavailable != 0) return -1;
  rom_set_slot(request, tvk::ROM_EAX, read_slot_function);
  rom_set_slot(request, tvk::ROM_ECX, static_cast<std::uint32_t>(rom_slot) & 0xFF);
  void* const buffers[tvk::ROM_SLOTS] = {};
  return rom_call(fd, tvk::VROM_CALL, request, buffers) == 0 ? 0 : -1;
}

int ReadSlotInfo(int slot, std::uint8_t (&record)[EISA_SLOT_RECORD_SIZE], std::uint8_t* type) {
  // Keeps ROM slot numbers of 16 and more out, although rom_slot_of would pass them through.
  if (slot < 0 || slot >= EISA_SLOTS) return EISA_SLOT_NONE;
  int rom_slot = rom_slot_of(slot, type);
  if (rom_slot < 0) return EISA_SLOT_NONE;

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
    std::uint8_t status = status_of(request);
    // Empty and absent are ordinary answers and are not failures: the slot walk gives an empty
    // slot a row and skips an absent one.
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
      // The loop below keeps the low byte of each value, so eax stands for AL and bx >> 8 for BH.
      // DX is stored high byte first, unlike the other pairs, which puts the function count in
      // byte 6. Bytes 8-11 are the board identifier. For any other result the record stays
      // untouched, so callers clear it themselves.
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

int eisa_read_function_rom(int fd, int rom_slot, int function, std::uint8_t* record,
                           rom_request* request) {
  if (eisa_unavailable != 0) return -1;
  rom_set_slot(request, tvk::ROM_EAX, read_function_function);
  // Slot in the low byte, function in the next: slot 3, function 2 gives 0x0203.
  rom_set_slot(request, tvk::ROM_ECX,
               (static_cast<std::uint32_t>(rom_slot) & 0xFF) |
                   (static_cast<std::uint32_t>(function) & 0xFF) << 8);
  rom_set_slot(request, tvk::ROM_EDI, 0, 1, EISA_FUNCTION_RECORD_SIZE);
  void* buffers[tvk::ROM_SLOTS] = {};
  // The pointer has to sit at the index of the register whose size was set above; the function
  // record comes back through this buffer, not in registers.
  buffers[tvk::ROM_EDI] = record;
  return rom_call(fd, tvk::VROM_CALL, request, buffers) == 0 ? 0 : -1;
}

// There is no upper limit on the slot, unlike in ReadSlotInfo, which lets get_virtual_slot_name
// read the virtual board by its ROM slot. Any nonzero status is a failure here, with no separate
// result for empty.
int ReadFunctionInfo(int slot, int function, std::uint8_t (&record)[EISA_FUNCTION_RECORD_SIZE]) {
  std::uint8_t type = 0;
  int rom_slot = rom_slot_of(slot, &type);
  if (rom_slot < 0) return EISA_SLOT_NONE;
  int fd = -1;
  if (open_file(rom_device, O_RDWR, &fd) != 0) {
    write_log(stderr, "ReadFunctionInfo: cannot open device %s\n", rom_device);
    return EISA_SLOT_FAILED;
  }
  rom_request request;
  clear_rom_request(&request);
  int result = EISA_SLOT_READ;
  if (eisa_read_function_rom(fd, rom_slot, function, record, &request) != 0) {
    write_log(stderr, "ReadFunctionInfo: get EISA Slot %d, Function %d Config info ROM call failed!\n",
              rom_slot, function);
    result = EISA_SLOT_FAILED;
  } else if (std::uint8_t status = status_of(request); status != 0) {
    write_log(stderr,
              "ReadFunctionInfo: get EISA Slot %d, Function %d Config info failed! Return code: %d\n",
              rom_slot, function, status);
    result = EISA_SLOT_FAILED;
  }
  tvk::dev_close(fd);
  return result;
}
