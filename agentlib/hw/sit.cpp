// "!SIT" record lookup.
#include "agentlib/hw/sit.h"

#include <cstdint>
#include <cstring>

#include "agentlib/hw/physmem.h"

namespace {

// Looks up a record by type in the "!SIT" table in physical memory. A 16-bit pointer read at a
// fixed address gives the table's offset in the segment; after the signature check the records are
// walked one by one, at most 16 of them.
constexpr std::uint32_t SIT_POINTER = 0xF8026;
constexpr std::uint32_t SIT_SEGMENT = 0xF0000;
constexpr int SIT_MAX_RECORDS = 16;

}  // namespace

int find_sit_record_nth(int type, int occurrence, void* buffer, int* length, bool* table_found) {
  if (table_found != nullptr) *table_found = false;
  int room = *length > 0 ? *length : 0;
  if (room > 0) std::memset(buffer, 0, static_cast<std::size_t>(room));
  std::uint8_t pointer[2];
  if (read_mem_range(SIT_POINTER, sizeof pointer, pointer) != 0) return -1;
  // The low byte comes first: bytes 0x34 0x12 give 0xF1234.
  std::uint32_t cursor = SIT_SEGMENT + (pointer[0] | pointer[1] << 8);
  char signature[4];
  if (read_mem_range(cursor, sizeof signature, signature) != 0 ||
      std::memcmp(signature, "!SIT", 4) != 0)
    return -1;
  if (table_found != nullptr) *table_found = true;
  cursor += 4;
  // Each record's header, then exactly the data wanted: a fixed 255-byte read could not
  // hold a record of more than 253 data bytes.
  for (int i = 0; i < SIT_MAX_RECORDS; ++i) {
    std::uint8_t head[2];
    if (read_mem_range(cursor, sizeof head, head) != 0 || head[0] == 0) return -1;
    // The occurrence drops only on a type match, so 2 skips the first match; 1 or less takes the
    // first.
    if (head[0] == type && --occurrence <= 0) {
      // With room 4 and a record of 10 bytes, 4 are copied while *length reports 10.
      int n = head[1] < room ? head[1] : room;
      if (n > 0 && read_mem_range(cursor + 2, static_cast<std::size_t>(n), buffer) != 0) {
        std::memset(buffer, 0, static_cast<std::size_t>(room));
        return -1;
      }
      *length = head[1];
      return 0;
    }
    // The length byte excludes the two header bytes, so 10 data bytes advance the cursor by 12.
    cursor += head[1] + 2u;
  }
  return -1;
}

int find_sit_record(int type, void* buffer, int* length) {
  return find_sit_record_nth(type, 1, buffer, length);
}
