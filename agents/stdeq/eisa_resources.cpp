// Decoders of the resource lists of an EISA function record.
#include "agents/stdeq/eisa_resources.h"

#include <algorithm>
#include <cstring>

#include "agents/stdeq/stdeq.h"
#include "agents/stdeq/tables.h"

namespace {

constexpr std::uint8_t more_entries = 0x80;  // first byte of an entry: another follows

// A fixed-size entry list: count entries of size bytes from start.
struct entry_list {
  // Offset from the beginning of the function record; entry a lies at start + a * size.
  int start;
  int size;
  int count;
};
// The lists lie back to back: 115 + 9 * 7 = 178, 178 + 7 * 2 = 192, 192 + 4 * 2 = 200 and 200 + 20
// * 3 = 260, where the initialisation area begins. Changing a size or count would make a list run
// into its neighbour.
constexpr entry_list memory_list{.start = 115, .size = 7, .count = 9};
constexpr entry_list interrupt_list{.start = 178, .size = 2, .count = 7};
constexpr entry_list dma_list{.start = 192, .size = 2, .count = 4};
constexpr entry_list port_list{.start = 200, .size = 3, .count = 20};
constexpr int init_area = 260;

std::uint32_t le16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
// Starts at the highest byte, so the bytes 01 02 03 give 0x030201. n may be at most 4 for the
// result to fit.
std::uint32_t le_bytes(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
// The rows hold 2 for a set flag and 1 for a clear one.
std::uint32_t yes_no(bool set) { return set ? 2 : 1; }

using row_maker = OBJECT_T* (*)(int flag, int slot, int function, int entry);

// Walks a list: make(a) creates row a, fill stores its values from the entry.
template <typename Fill>
int walk_list(const entry_list& list, const eisa_function_record& record, int slot, int function,
              row_maker make, Fill fill) {
  // The count bounds the walk even if the last entry claims a successor. Entry 0 is recorded
  // without a test, so callers check the function's information byte first.
  for (int a = 0; a < list.count; ++a) {
    const std::uint8_t* entry = record + list.start + a * list.size;
    OBJECT_T* row = make(ROW_CREATE, slot, function, a);
    // Rows already written for earlier entries remain.
    if (row == nullptr) return -1;
    fill(row, static_cast<std::uint32_t>(a), entry);
    write_object(row);
    if ((entry[0] & more_entries) == 0) break;
  }
  return 0;
}

}  // namespace

int decode_eisa_memory(int slot, int function, const eisa_function_record& record) {
  auto s = static_cast<std::uint32_t>(slot), f = static_cast<std::uint32_t>(function);
  return walk_list(memory_list, record, slot, function, mem_object,
                   [s, f](OBJECT_T* row, std::uint32_t a, const std::uint8_t* e) {
                     // The start is kept in KB, while the size below is turned into bytes. Bytes
                     // 00 40 00 are 0x4000 units, 16384 * 256 / 1024 = 4096 KB. The largest 24-bit
                     // start times 256 still fits in 32 bits.
                     std::uint32_t start = le_bytes(e + 2, 3) * 256 / 1024;  // from 256-byte units
                     std::uint32_t size = le16(e + 5);                       // KB
                     row_set_words(row, {s, f, a, start, size * 1024, yes_no(e[0] & 0x20),
                                         ((e[0] >> 3) & 0x3u) + 1, yes_no(e[0] & 0x02),
                                         (e[0] & 0x01u) + 1, (e[1] >> 2) & 0x3u, e[1] & 0x3u});
                   });
}

int decode_eisa_interrupts(int slot, int function, const eisa_function_record& record) {
  auto s = static_cast<std::uint32_t>(slot), f = static_cast<std::uint32_t>(function);
  return walk_list(interrupt_list, record, slot, function, irq_object,
                   [s, f](OBJECT_T* row, std::uint32_t a, const std::uint8_t* e) {
                     // The first byte holds all that is stored: 0x4B gives interrupt 11, then 2
                     // for the set bit 6 and 1 for the clear bit 5.
                     row_set_words(row, {s, f, a, e[0] & 0x0Fu, yes_no(e[0] & 0x40),
                                         yes_no(e[0] & 0x20)});
                   });
}

int decode_eisa_dma(int slot, int function, const eisa_function_record& record) {
  auto s = static_cast<std::uint32_t>(slot), f = static_cast<std::uint32_t>(function);
  return walk_list(dma_list, record, slot, function, dma_object,
                   [s, f](OBJECT_T* row, std::uint32_t a, const std::uint8_t* e) {
                     std::uint32_t w = le16(e);
                     // Bytes 05 04 make the word 0x0405: channel 5 and width code 1, stored as 16
                     // bits and as code + 1 = 2. Codes 2 and 3 both give 32 bits, so only the
                     // second value tells them apart.
                     std::uint32_t width = (w >> 10) & 0x3;
                     row_set_words(row, {s, f, a, w & 0x7, yes_no(w & 0x40), ((w >> 12) & 0x3) + 1,
                                         width == 0 ? 8u : width == 1 ? 16u : 32u, width + 1});
                   });
}

int decode_eisa_ports(int slot, int function, const eisa_function_record& record) {
  auto s = static_cast<std::uint32_t>(slot), f = static_cast<std::uint32_t>(function);
  return walk_list(port_list, record, slot, function, port_object,
                   [s, f](OBJECT_T* row, std::uint32_t a, const std::uint8_t* e) {
                     // Bytes 43 78 03 give port 0x0378, 2 for the set bit 6 and 3 from the low
                     // five bits.
                     row_set_words(row, {s, f, a, le16(e + 1), yes_no(e[0] & 0x40), e[0] & 0x1Fu});
                   });
}

// Entries of variable size: b0 (bits 1-0 the width of 1, 2 or 4 bytes, bit 2 a mask
// follows, bit 7 another entry follows), the 16-bit port, the value, the mask.
int decode_eisa_init(int slot, int function, const eisa_function_record& record) {
  auto s = static_cast<std::uint32_t>(slot), f = static_cast<std::uint32_t>(function);
  int at = init_area;
  for (int a = 0; at < EISA_FUNCTION_RECORD_SIZE; ++a) {
    const std::uint8_t* e = record + at;
    int code = e[0] & 0x3;
    bool masked = (e[0] & 0x04) != 0;
    // Codes 0, 1 and 2 mean 1, 2 and 4 bytes. A first byte of 0x05 is code 1 with a mask, so the
    // entry takes 3 + 2 * 2 = 7 bytes.
    int width = code == 3 ? 0 : 1 << code;
    int length = 3 + width * (masked ? 2 : 1);
    // An entry of width code 3 has no value to read; it is recorded and ends the list.
    if (code != 3 && at + length > EISA_FUNCTION_RECORD_SIZE) break;
    OBJECT_T* row = init_object(ROW_CREATE, slot, function, a);
    if (row == nullptr) return -1;
    // Only an entry of code 3 can come here with fewer than three bytes left, as the check above
    // stops the others. Its port is then recorded as 0.
    std::uint32_t port = at + 3 <= EISA_FUNCTION_RECORD_SIZE ? le16(e + 1) : 0;
    std::uint32_t value = code == 3 ? 0 : le_bytes(e + 3, width);
    std::uint32_t mask = code == 3 || !masked ? 0 : le_bytes(e + 3 + width, width);
    row_set_words(row, {s, f, static_cast<std::uint32_t>(a), yes_no(masked),
                        static_cast<std::uint32_t>(code) + 1, port, value, mask});
    write_object(row);
    if (code == 3 || (e[0] & more_entries) == 0) break;
    // Entries vary in length, so the next offset is known only once this one is decoded. Each step
    // is at least 4 bytes, which guarantees that the loop ends.
    at += length;
  }
  return 0;
}

OBJECT_T* decode_eisa_free_form(int slot, int function, const eisa_function_record& record) {
  OBJECT_T* row = free_object(ROW_CREATE, slot, function);
  if (row == nullptr) return nullptr;
  row_set_words(row, {static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(function)});
  // The extra 1 is the length byte itself: a length of 5 copies 6 bytes.
  int n = std::min(record[EISA_FREE_FORM_AREA] + 1,
                   EISA_FUNCTION_RECORD_SIZE - EISA_FREE_FORM_AREA);
  ITEM_T* value = row_attribute(row, FREE_VALUE);
  std::memcpy(item_value(value), record + EISA_FREE_FORM_AREA, static_cast<std::size_t>(n));
  // The data is binary and may contain zeros, so the length is set explicitly instead of being
  // taken from a terminator.
  value->len = static_cast<std::int16_t>(n);
  write_object(row);
  return row;
}
