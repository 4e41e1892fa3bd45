// Platform reads of the standard equipment agent, around the runtime's hardware layer.
#include "agents/stdeq/reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/physmem.h"
#include "agentlib/hw/rom.h"
#include "agentlib/hw/sit.h"
#include "agentlib/log.h"
#include "agents/stdeq/eisa_slot.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/stdeq.h"
#include "platform/dev/dev.h"

// Gives the rest of the agent its access to physical memory, CMOS, ROM calls and ROM variables,
// and answers questions about the machine from them. Memory reads go through read_phys_buffer and
// get_buffer, which open and close the device on every call; get_byte does the same for CMOS. The
// two ROM calls fill a request, run it and read the registers back from that request. Only the
// EISA decision is kept between calls, until forget_eisa_machine resets it.
uid_t (*stdeq_real_uid)() = getuid;
uid_t (*stdeq_effective_uid)() = geteuid;

namespace {

constexpr const char* memory_device = "/dev/mem";
constexpr const char* cmos_device = "/dev/xram";
constexpr const char* rom_device = "/dev/vrom";

constexpr std::uint32_t eisa_signature_address = 0xFFFD9;
constexpr std::uint32_t maker_signature_address = 0xFFFEA;
constexpr std::uint32_t video_byte_address = 0x487;
constexpr int eisa_sit_record = 15;
constexpr int cmos_display = 0x14;

constexpr std::uint16_t serial_function = 0xD8A0;
constexpr std::uint16_t isa_id_function = 0xE800;
// One length byte and up to 16 characters.
constexpr int serial_buffer_size = 17;
constexpr std::uint8_t status_unsupported = 0x86;

// Decision of is_eisa_machine: unknown until its first call.
int eisa_answer = 1;
bool sit_eisa_bit6 = false;
bool sit_eisa_bit4 = false;

// The status is the second lowest byte of EAX: 0x8600 gives 0x86.
std::uint8_t status_of(const rom_request& request) {
  return static_cast<std::uint8_t>(rom_slot_value(&request, tvk::ROM_EAX) >> 8);
}
bool carry_of(const rom_request& request) {
  return (rom_slot_value(&request, tvk::ROM_FLAGS) & tvk::ROM_CARRY) != 0;
}

}  // namespace

int stdeq_open_file(const char* path, int flags, int* fd) {
  if (open_file(path, flags, fd) == 0) return 0;
  write_log(stderr, "open_file: open: can't open %s\n", path);
  return -1;
}

int get_buffer(const char* path, std::uint32_t offset, std::size_t length, void* buffer) {
  int fd = -1;
  if (stdeq_open_file(path, O_RDONLY, &fd) != 0) {
    write_log(stderr, "get_buffer: open_file: can't open %s\n", path);
    return -1;
  }
  int result = read_buf(fd, offset, length, buffer);
  tvk::dev_close(fd);
  return result;
}

int read_phys_buffer(std::uint32_t address, std::size_t length, void* buffer) {
  // Cleared first, so a failed open leaves zeros in the buffer and not stale data.
  std::memset(buffer, 0, length);
  return get_buffer(memory_device, address, length, buffer);
}

int get_byte(int index, std::uint8_t* value) {
  int fd = -1;
  if (stdeq_open_file(cmos_device, O_RDONLY, &fd) != 0) {
    write_log(stderr, "get_byte: open_file: can't open %s\n", cmos_device);
    return -1;
  }
  // The request goes in with the index in byte 0, and the value comes back in byte 1.
  std::uint8_t record[2] = {static_cast<std::uint8_t>(index), 0};
  int result = tvk::dev_ioctl(fd, XRAM_READ, record, sizeof record) < 0 ? -1 : 0;
  tvk::dev_close(fd);
  // On failure the caller's value stays as it was, so callers set it beforehand.
  if (result == 0) *value = record[1];
  return result;
}

// Returns 0 for an EISA machine and -1 for any other; 1 is the internal mark for not yet asked.
// Either the signature in the ROM or the SIT record is enough.
int is_eisa_machine() {
  if (eisa_answer != 1) return eisa_answer;
  // Set before the reads, so a failed read counts as no EISA and is not tried again.
  eisa_answer = -1;
  char signature[4];
  if (read_phys_buffer(eisa_signature_address, sizeof signature, signature) == 0 &&
      std::memcmp(signature, "EISA", 4) == 0)
    eisa_answer = 0;
  std::uint8_t record[32];
  int length = sizeof record;
  // Byte 10 is looked at only when the record reaches that far. Both bits are needed: 0x50 says
  // EISA, 0x40 alone does not.
  if (find_sit_record(eisa_sit_record, record, &length) == 0 && length >= 11) {
    sit_eisa_bit6 = (record[10] & 0x40) != 0;
    sit_eisa_bit4 = (record[10] & 0x10) != 0;
    if (sit_eisa_bit6 && sit_eisa_bit4) eisa_answer = 0;
  }
  return eisa_answer;
}

void forget_eisa_machine() {
  eisa_answer = 1;
  sit_eisa_bit6 = sit_eisa_bit4 = false;
}

int check_maker_signature() {
  char signature[6];
  if (read_phys_buffer(maker_signature_address, sizeof signature, signature) != 0) return -1;
  // The six bytes have no terminator, hence memcmp and not a string compare.
  return std::memcmp(signature, "TORVEK", sizeof signature) == 0 ? 0 : -1;
}

int get_system_serial_number(char* text) {
  int fd = -1;
  if (open_file(rom_device, O_RDWR, &fd) != 0) {
    write_log(stderr, "System Identification Number - cannot open device %s\n", rom_device);
    return -1;
  }
  std::uint8_t buffer[serial_buffer_size] = {};
  rom_request request;
  clear_rom_request(&request);
  rom_set_slot(&request, tvk::ROM_EAX, serial_function);
  rom_set_slot(&request, tvk::ROM_EDI, 0, 1, serial_buffer_size);
  void* buffers[tvk::ROM_SLOTS] = {};
  // Ties the local buffer to the EDI slot set above; the size given there has to match the
  // buffer's.
  buffers[tvk::ROM_EDI] = buffer;
  int called = rom_call(fd, tvk::VROM_CALL, &request, buffers);
  tvk::dev_close(fd);
  if (called != 0) {
    write_log(stderr, "System Identification Number - INT 15 command failed\n");
    return -1;
  }
  // The call can go through and the BIOS still refuse it, which shows as status 0x86 together with
  // the carry flag.
  if (status_of(request) == status_unsupported && carry_of(request)) {
    write_log(stderr, "Read Serial Number - INT 15 command not supported on this machine\n");
    return -1;
  }
  // The first byte is the length, held to 16 so that the copy stays inside the buffer: a length of
  // 20 copies 16 characters. The caller's text needs room for 17 bytes with the terminator.
  std::size_t n = buffer[0] < serial_buffer_size - 1 ? buffer[0] : serial_buffer_size - 1;
  std::memcpy(text, buffer + 1, n);
  text[n] = '\0';
  return 0;
}

int get_system_board_id(std::uint8_t (&id)[5]) {
  std::uint8_t record[EISA_SLOT_RECORD_SIZE];
  std::uint8_t type = 0;
  if (ReadSlotInfo(0, record, &type) != EISA_SLOT_READ) return -1;
  eisa_decode_id(record + 8, id);  // the compressed identifier
  return 0;
}

int get_isa_system_id(std::uint16_t* a, std::uint16_t* b) {
  // Goes on only when eisa_unavailable is non-zero, so that flag has to be settled before this
  // call.
  if (eisa_unavailable == 0) return -1;
  int fd = -1;
  if (open_file(rom_device, O_RDWR, &fd) != 0) {
    write_log(stderr, "ISA System ID - cannot open device %s\n", rom_device);
    return -1;
  }
  rom_request request;
  clear_rom_request(&request);
  rom_set_slot(&request, tvk::ROM_EAX, isa_id_function);
  void* const buffers[tvk::ROM_SLOTS] = {};
  int called = rom_call(fd, tvk::VROM_CALL, &request, buffers);
  tvk::dev_close(fd);
  if (called != 0) return -1;
  *a = static_cast<std::uint16_t>(rom_slot_value(&request, tvk::ROM_EBX));
  *b = static_cast<std::uint16_t>(rom_slot_value(&request, tvk::ROM_ECX));
  return 0;
}

int get_failed_cpu_map(void* buffer, int* length) {
  return read_rom_variable("TKHCPF", buffer, length);
}

int read_tkhcsm(void* buffer, int* length) { return read_rom_variable("TKHCSM", buffer, length); }

// Bit 0 of the first byte is set for form factor 7 and cleared for others. The variable is read
// first so that its other bits and its second byte are written back unchanged; if that read fails,
// nothing is written.
int set_form_factor_flag(int form_factor) {
  std::uint8_t value[2] = {};
  int length = sizeof value;
  if (read_rom_variable("TKHCIM", value, &length) != 0) return -1;
  if (form_factor == 7)
    value[0] |= 0x01;
  else
    value[0] &= static_cast<std::uint8_t>(~0x01);
  return write_rom_variable("TKHCIM", value, sizeof value);
}

int get_display_adapter() {
  if (stdeq_effective_uid() != 0) {
    write_log(stderr, "You must be root to run this utility\n");
    exit_handler();
  }
  std::uint8_t cmos = 0;
  // The result is not checked: cmos stays 0 on failure, and the choice then falls to the video
  // byte.
  get_byte(cmos_display, &cmos);
  const char* kind = "MDA";
  // Bits 4 and 5 choose the adapter: 0x2D gives 2, so CGA, and 0x30 gives 3, which keeps MDA.
  switch ((cmos >> 4) & 0x3) {
    case 0: {
      std::uint8_t video = 0;
      if (read_phys_buffer(video_byte_address, 1, &video) != 0) {
        write_log(stderr, "get_system_memory KEYBOARD_BIOS_ADDR failed.\n");
        return -1;
      }
      // Both bits have to be set for VGA; 0x20 or 0x40 alone means EGA.
      kind = (video & 0x60) == 0x60 ? "VGA" : "EGA";
      break;
    }
    case 1:
    case 2:
      kind = "CGA";
      break;
    default:
      break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3s-compatible Adapter", kind);
  return set_video_desc(text);
}
