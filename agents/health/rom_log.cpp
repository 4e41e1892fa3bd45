// The ROM's error log calls (function 0xD8A2) and the walk through a log.
#include "agents/health/rom_log.h"

#include <cstring>

#include "agentlib/hw/rom.h"
#include "agents/health/devices.h"
#include "platform/dev/le.h"

namespace {

// Asks the ROM for an error log and decodes its entries. rom_log_size must come first, since it
// counts the entries and allocates the buffer that rom_log_read fills. The read also records the
// newest index, from which rom_log_walk steps back.
constexpr int status_at = 1;       // AH
constexpr int newest_at = 27;      // DL
constexpr int entry_size_at = 28;  // DH

rom_request log_request(std::uint8_t selector, std::uint32_t length) {
  rom_request request;
  clear_rom_request(&request);
  rom_set_slot(&request, tvk::ROM_EAX, tvk::ROM_ERROR_LOG);
  rom_set_slot(&request, tvk::ROM_EBX, selector);
  rom_set_slot(&request, tvk::ROM_ECX, length);
  return request;
}

bool carried(const rom_request& request) {
  return (rom_slot_value(&request, tvk::ROM_FLAGS) & tvk::ROM_CARRY) != 0;
}

}  // namespace

int rom_log_size(rom_log* log) {
  // Emptied before the call, so that after a failure rom_log_read returns -1 and rom_log_walk
  // returns 0.
  log->entries = 0;
  log->buffer.clear();
  rom_request request = log_request(log->selector, 0);
  void* const no_buffers[tvk::ROM_SLOTS] = {};
  if (rom_call(rom_fd, tvk::VROM_CALL, &request, no_buffers) != 0 || carried(request) ||
      request.image[status_at] != 0 || request.image[entry_size_at] == 0)
    return -1;
  // Only the low 16 bits count: a total of 160 with entry size 16 gives 10 entries.
  std::uint32_t total = rom_slot_value(&request, tvk::ROM_ECX) & 0xFFFF;
  log->entries = static_cast<int>(total / request.image[entry_size_at]);
  log->buffer.assign(static_cast<std::size_t>(log->entries) * LOG_ENTRY_SIZE, 0);
  return 0;
}

int rom_log_read(rom_log* log) {
  if (log->buffer.empty()) return -1;
  auto size = static_cast<std::uint32_t>(log->buffer.size());
  rom_request request = log_request(log->selector, size);
  rom_set_slot(&request, tvk::ROM_EDI, 0, 1, size);
  void* buffers[tvk::ROM_SLOTS] = {};
  buffers[tvk::ROM_EDI] = log->buffer.data();
  if (rom_call(rom_fd, tvk::VROM_CALL, &request, buffers) != 0 || carried(request)) return -1;
  log->newest = request.image[newest_at];
  return 0;
}

int rom_log_walk(const rom_log& log, int position) {
  if (log.entries <= 0) return 0;
  // A newest index beyond the log (a ROM that says so) starts from the last entry.
  int newest = log.newest < log.entries ? log.newest : log.entries - 1;
  // Adding the entry count lifts a negative remainder: newest 2, position 5 of 10 gives -3, then
  // 7.
  return ((newest - position) % log.entries + log.entries) % log.entries;
}

std::uint32_t entry_word0(const std::uint8_t* entry) { return tvk::le_get32(entry); }
std::uint32_t entry_word1(const std::uint8_t* entry) { return tvk::le_get32(entry + 4); }

entry_time time_of(const std::uint8_t* entry) {
  std::uint32_t w = entry_word0(entry);
  // The century turns at 80: 79 becomes 2079 and 80 becomes 1980.
  int two_digits = static_cast<int>((w >> 22) & 0x7F);
  return {.hour = static_cast<int>((w >> 8) & 0x1F),
          .day = static_cast<int>((w >> 13) & 0x1F),
          .month = static_cast<int>((w >> 18) & 0xF),
          .year = two_digits < 80 ? 2000 + two_digits : 1900 + two_digits};
}
