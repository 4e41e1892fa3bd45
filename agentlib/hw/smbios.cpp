// SMBIOS reader. The table comes from firmware: every step is bounded by the copy's end.
#include "agentlib/hw/smbios.h"

#include <cstring>
#include <memory>
#include <new>

#include "agentlib/hw/physmem.h"

namespace {

// find_smbios copies the firmware's entry point and structure table into file-level state, and the
// other functions then work on that copy. struct_end is the shared bounds check:
// next_smbios_struct steps by it, both searches walk through next_smbios_struct, and
// get_smbios_string limits its scan with it. The pointers handed out lead into the copy, so they
// dangle after free_smbios or another find_smbios.
constexpr std::uint32_t SMBIOS_SEGMENT = 0xF0000;
constexpr std::size_t SMBIOS_SEGMENT_SIZE = 0x10000;

bool present = false;
std::uint8_t entry[SMBIOS_ENTRY_SIZE];
std::unique_ptr<std::uint8_t[]> table;
std::size_t table_size = 0;

// One past the structure's string set; nullptr when it is not a whole structure inside
// the table.
const std::uint8_t* struct_end(const std::uint8_t* s) {
  const std::uint8_t* begin = table.get();
  const std::uint8_t* end = begin + table_size;
  // The order matters: s must lie inside the copy with four bytes left before s[1] is read. A
  // length below 4 could not cover the type, length and handle that callers read.
  if (!present || s < begin || s >= end || end - s < 4 || s[1] < 4 || s[1] > end - s)
    return nullptr;
  // The scan starts behind the formatted part. A structure of length 4 followed at once by two
  // zero bytes has no strings and ends at s + 6.
  for (const std::uint8_t* p = s + s[1]; p + 1 < end; ++p)
    if (p[0] == 0 && p[1] == 0) return p + 2;
  return nullptr;
}

}  // namespace

int find_smbios() {
  // Dropping the old table first means a failed reload leaves no table rather than a stale one.
  free_smbios();
  std::unique_ptr<std::uint8_t[]> segment(new (std::nothrow) std::uint8_t[SMBIOS_SEGMENT_SIZE]);
  if (!segment) return 0;
  if (ReadPhysMem(SMBIOS_SEGMENT, SMBIOS_SEGMENT_SIZE, segment.get()) != 1) {
    hw_message("ReadPhysMem failed\n");
    return 0;
  }
  const std::uint8_t* found = nullptr;
  for (std::size_t at = 0; at + SMBIOS_ENTRY_SIZE <= SMBIOS_SEGMENT_SIZE && !found; at += 16) {
    const std::uint8_t* p = segment.get() + at;
    // p[5] is the entry point's own length; it must fit in the segment before byte_checksum reads
    // that many bytes.
    if (std::memcmp(p, "_SM_", 4) != 0 || at + p[5] > SMBIOS_SEGMENT_SIZE) continue;
    // Major and minor combine into one number: 2.1 gives 0x201 and passes, 2.0 gives 0x200 and is
    // skipped.
    if (byte_checksum(p, p[5]) != 0 || p[6] * 256 + p[7] < 0x201) continue;
    found = p;
  }
  if (!found) return 0;
  std::memcpy(entry, found, SMBIOS_ENTRY_SIZE);
  // found points into the segment, so the entry had to be copied before this release.
  segment.reset();
  std::size_t size = entry[22] | entry[23] << 8;
  // Little-endian; the top byte is widened first because shifting a value of 0x80 or more by 24
  // would overflow int.
  std::uint32_t address = static_cast<std::uint32_t>(entry[24]) | entry[25] << 8 |
                          entry[26] << 16 | static_cast<std::uint32_t>(entry[27]) << 24;
  std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[size > 0 ? size : 1]);
  if (!copy || (size > 0 && ReadPhysMem(address, size, copy.get()) != 1)) return 0;
  // Published only after the read succeeded, so present is never set over a partial table.
  table = std::move(copy);
  table_size = size;
  present = true;
  return 1;
}

int smbios_present() { return present ? 1 : 0; }

void free_smbios() {
  present = false;
  table.reset();
  table_size = 0;
}

const std::uint8_t* smbios_entry_point() { return present ? entry : nullptr; }

std::uint8_t byte_checksum(const void* bytes, std::uint16_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint8_t sum = 0;
  for (std::uint16_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
  return sum;
}

int next_smbios_struct(const std::uint8_t** cursor) {
  if (!present) return 0;
  const std::uint8_t* next = table.get();
  if (*cursor != nullptr) {
    next = struct_end(*cursor);
    if (next == nullptr) return 0;
  }
  // The candidate must itself be whole before the cursor moves; on 0 the caller's cursor is
  // unchanged.
  if (struct_end(next) == nullptr) return 0;
  *cursor = next;
  return 1;
}

int find_smbios_struct(int type, int n, const std::uint8_t** structure) {
  if (n < 0) return 0;
  for (const std::uint8_t* s = nullptr; next_smbios_struct(&s);) {
    if (s[0] != type) continue;
    // n drops only on a matching type, so n = 1 passes over one match and returns the second.
    if (n-- == 0) {
      *structure = s;
      return 1;
    }
  }
  return 0;
}

int find_smbios_handle(std::uint16_t handle, const std::uint8_t** structure) {
  for (const std::uint8_t* s = nullptr; next_smbios_struct(&s);) {
    if ((s[2] | s[3] << 8) == handle) {
      *structure = s;
      return 1;
    }
  }
  return 0;
}

const char* get_smbios_string(const std::uint8_t* structure, int n) {
  const std::uint8_t* end = struct_end(structure);
  if (end == nullptr || n < 1) return nullptr;
  // The set's strings each end with a NUL; the set ends with an empty string.
  for (const std::uint8_t* p = structure + structure[1]; p < end && *p != 0; --n) {
    if (n == 1) return reinterpret_cast<const char*>(p);
    while (*p != 0) ++p;
    ++p;
  }
  return nullptr;
}
