// The ROM's two error logs as the health agent reads them: the information call that sizes
// a log, the read call that fills the agent's copy, the walk from the newest entry back,
// and the packed date of an entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dev/vrom.h"

inline constexpr int LOG_ENTRY_SIZE = 8;

struct rom_log {
  std::uint8_t selector = tvk::ROM_LOG_CORRECTABLE;
  int entries = 0;                   // 0 while the log is not known
  std::vector<std::uint8_t> buffer;  // entries x 8 bytes, the copy of the last read
  int newest = 0;                    // the newest entry's index at the last read

  const std::uint8_t* entry(int index) const { return buffer.data() + index * LOG_ENTRY_SIZE; }
  std::uint8_t* entry(int index) { return buffer.data() + index * LOG_ENTRY_SIZE; }
};

// The information call on rom_fd: 0 with the number of entries set and the buffer made;
// -1 (entries 0, no buffer) when the call fails, the ROM reports an error or an entry size
// of 0.
int rom_log_size(rom_log* log);

// The read call into the buffer; 0 with the newest index, or -1 (the buffer then holds
// what the ROM gave, and the newest index is kept).
int rom_log_read(rom_log* log);

// The index of the entry at this position of the walk (0 the newest, then back, wrapping
// from index 0 to the last entry).
int rom_log_walk(const rom_log& log, int position);

// Word 0 of an entry.
std::uint32_t entry_word0(const std::uint8_t* entry);
std::uint32_t entry_word1(const std::uint8_t* entry);

// The packed time of word 0 (bits 8-28).
struct entry_time {
  int hour;
  int day;
  int month;
  int year;  // four digits: a two-digit value below 80 is 20xx, else 19xx
};
entry_time time_of(const std::uint8_t* entry);
