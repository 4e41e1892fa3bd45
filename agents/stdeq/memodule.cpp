// The memory module collection: the SMBIOS devices, the "!SIT" memory records and the
// readers of the maker's EISA board families.
#include "agents/stdeq/memodule.h"

#include <cstdio>
#include <cstdlib>

#include "agentlib/hw/ioport.h"
#include "agentlib/hw/sit.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/log.h"
#include "agentlib/registry.h"
#include "agents/stdeq/cpu.h"
#include "agents/stdeq/cpu_cache.h"
#include "agents/stdeq/eisa_config.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/sit_cache.h"
#include "agents/stdeq/smbios_decode.h"
#include "agents/stdeq/stdeq.h"
#include "agents/stdeq/tables.h"

namespace {

// Finds the installed memory modules and turns each into a row through record_memory_module.
// read_memory_modules tries SMBIOS, then the two "!SIT" readers, then the family reader that
// family_table gives for the system board's product number. Family readers decode either bytes
// taken in sequence from the scan chain port, which must be requested first, or bit fields of a
// configuration word in the extended BIOS data area. The "!SIT" readers depend on sit_cache being
// loaded and on processor 0's slot being known.
constexpr std::uint16_t chain_data_port = 0xC63;
constexpr std::uint32_t ebda_pointer = 0x40E;
constexpr std::uint32_t config_word_offset = 0x9C;
constexpr std::uint32_t config_word_offset_6 = 0xA4;
constexpr int sit_module_lists = 129;
// Room for the count byte and 24 whole entries of nine bytes (1 + 24 * 9 = 217).
constexpr int sit_module_list_capacity = 224;
constexpr std::size_t sit_list_entry = 9;
constexpr std::size_t sit_table_entry = 4;
constexpr std::uint32_t module_type_board = 2;
constexpr std::uint32_t module_type_single = 3;
constexpr std::uint32_t module_type_double = 4;
constexpr std::uint32_t module_type_family = 5;
constexpr std::uint32_t kb_per_mb = 1024;

// The family reader of each of the maker's EISA system boards, with its argument: the
// board of readers 6 and 7, the ROM slot whose logical slot reader 8 reads.
struct family_row {
  std::uint16_t product;
  int reader;
  int argument;
};
constexpr family_row family_table[] = {
    {.product = 0x0710, .reader = 1, .argument = 0}, {.product = 0x0711, .reader = 1, .argument = 0},
    {.product = 0x0610, .reader = 2, .argument = 0}, {.product = 0x0620, .reader = 3, .argument = 0},
    {.product = 0x0621, .reader = 3, .argument = 0}, {.product = 0x0630, .reader = 4, .argument = 0},
    {.product = 0x0631, .reader = 4, .argument = 0}, {.product = 0x0632, .reader = 4, .argument = 0},
    {.product = 0x0633, .reader = 4, .argument = 0}, {.product = 0x0720, .reader = 5, .argument = 0},
    {.product = 0x0721, .reader = 5, .argument = 0}, {.product = 0x0722, .reader = 5, .argument = 0},
    {.product = 0x0723, .reader = 5, .argument = 0}, {.product = 0x0724, .reader = 5, .argument = 0},
    {.product = 0x0725, .reader = 5, .argument = 0}, {.product = 0x0730, .reader = 6, .argument = 0},
    {.product = 0x0731, .reader = 6, .argument = 0}, {.product = 0x0740, .reader = 7, .argument = 0},
    {.product = 0x0741, .reader = 7, .argument = 0}, {.product = 0x0742, .reader = 7, .argument = 0},
    {.product = 0x0743, .reader = 7, .argument = 0}, {.product = 0x0750, .reader = 8, .argument = 9},
    {.product = 0x0760, .reader = 8, .argument = 13}, {.product = 0x0761, .reader = 8, .argument = 13},
    {.product = 0x0762, .reader = 8, .argument = 13},
};
static_assert(std::size(family_table) == 25);

const family_row* family_of(std::uint16_t product) {
  for (const auto& row : family_table)
    if (row.product == product) return &row;
  return nullptr;
}

// Each read takes the next byte of the chain, so a reader must also fetch the bytes it has no use
// for, or the later ones are decoded out of place.
int read_chain_byte(std::uint8_t* value) { return read_io_port(chain_data_port, value); }

// The memory configuration word at offset of the extended BIOS data area.
int read_config_word(std::uint32_t offset, std::uint32_t* word) {
  std::uint8_t segment[2] = {};
  std::uint8_t bytes[4] = {};
  if (read_phys_buffer(ebda_pointer, sizeof segment, segment) != 0) return -1;
  // The word at 0x40E is a real-mode segment, so it is multiplied by 16: 0x9FC0 gives the address
  // 0x9FC00.
  std::uint32_t base = static_cast<std::uint32_t>(segment[0] | segment[1] << 8) * 16;
  // The four bytes are joined low byte first. The top one is cast to unsigned before its shift by
  // 24, as it could otherwise reach the sign bit of an int.
  if (read_phys_buffer(base + offset, sizeof bytes, bytes) != 0) return -1;
  *word = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
          static_cast<std::uint32_t>(bytes[3]) << 24;
  return 0;
}

int failed_read(const char* reader, const char* item) {
  write_log(stderr, "%s: cannot read the %s\n", reader, item);
  return -1;
}

int record_family_module(int board, int module, std::uint32_t mb, std::uint32_t speed) {
  return record_memory_module(board, module, mb * kb_per_mb, speed, module_type_family, 1);
}

// The product part of a slot row's board id ("TVK0601": 0x0601), 0 without the row.
std::uint32_t slot_board_product(int slot) {
  OBJECT_T* row = slot_object(ROW_WRITE, slot);
  if (row == nullptr) return 0;
  char id[8] = {};
  std::snprintf(id, sizeof id, "%s", item_value(row_attribute(row, SLOT_BOARD_ID)));
  return id[0] != '\0' && id[1] != '\0' && id[2] != '\0'
             ? static_cast<std::uint32_t>(std::strtoul(id + 3, nullptr, 16)) : 0;
}

int reader_1() {
  std::uint8_t byte = 0, types = 0;
  std::uint32_t total = 0;
  if (request_slot_scan_chain(&byte) != 0) return -1;
  if (read_chain_byte(&types) != 0) return failed_read("memory reader 1", "slot types");
  // The identifier is discarded; it is read only to bring the chain to the first module byte.
  if ((types >> 6 & 0x03) == 2 && read_chain_byte(&byte) != 0)
    return failed_read("memory reader 1", "processor identifier");
  // Two-bit fields of the types byte tell which boards have modules on the chain. With 0x14 the
  // fields are 0, 1 and 1, so boards 8, 11 and 15 are read, in chain order.
  if ((types & 0x03) == 0) read_scan_chain_modules(8, 4, &total);
  if ((types >> 2 & 0x03) == 1) read_scan_chain_modules(11, 6, &total);
  if ((types >> 4 & 0x03) == 1) read_scan_chain_modules(15, 6, &total);
  if ((types >> 4 & 0x03) == 2 && read_chain_byte(&byte) != 0)
    return failed_read("memory reader 1", "secondary processor identifier");
  return 0;
}

int reader_2_3(bool identifier) {
  std::uint8_t byte = 0;
  std::uint32_t total = 0;
  if (request_slot_scan_chain(&byte) != 0) return -1;
  // Families 2 and 3 differ only in this extra byte ahead of the modules.
  if (identifier && read_chain_byte(&byte) != 0)
    return failed_read("memory reader 2", "processor identifier");
  return read_scan_chain_modules(9, 6, &total);
}

int reader_5() {
  std::uint32_t w = 0;
  if (read_config_word(config_word_offset, &w) != 0) return -1;
  // Each byte of the word describes one module as two size codes that are added: 0x54 is 8 + 16 =
  // 24 MB. The lowest byte is module 1.
  for (int module = 1; module <= 4; ++module, w >>= 8)
    record_family_module(0, module, mb_of_code(w & 0x0F) + mb_of_code(w >> 4 & 0x0F), 0);
  return 0;
}

int reader_6(int board) {
  std::uint32_t w = 0;
  if (read_config_word(config_word_offset_6, &w) != 0) return -1;
  // A size code of 0x0F records no modules and still counts as success.
  if ((w & 0x0F) == 0x0F) return 0;
  std::uint32_t mb = mb_of_code(w & 0x0F);
  for (int module = 0; module < 4; ++module) {
    // The four modules share one size, but each has its own speed bit from bit 4 up. For 0x25 all
    // are 16 MB, module 1 is 80 ns and the others 60 ns. Empty modules get speed 0.
    std::uint32_t speed = mb == 0 ? 0 : (w >> (4 + module) & 1) != 0 ? 80 : 60;
    record_family_module(board, module, mb, speed);
  }
  return 0;
}

int reader_7(int board, int count, bool reversed) {
  constexpr std::uint32_t half_mb[] = {0, 1, 4, 2};
  std::uint32_t w = 0;
  if (read_config_word(config_word_offset, &w) != 0) return -1;
  std::uint32_t sum = 0;
  int halves = 2 * count;
  // Two neighbouring two-bit fields make one module, so the sum is recorded and cleared after
  // every odd half. In forward order a low nibble of 0xA gives module 0 4 + 4 = 8 MB. The limit of
  // 16 halves keeps the shift within the 32-bit word.
  for (int h = 0; h < halves && h < 16; ++h) {
    // In reversed order the first half comes from the highest field: with 8 modules, h = 0 reads
    // bits 30-31.
    int bit = 2 * (reversed ? halves - 1 - h : h);
    sum += half_mb[w >> bit & 0x03];
    if (h % 2 == 1) {
      record_family_module(board, h / 2, sum, 0);
      sum = 0;
    }
  }
  return 0;
}

int reader_4() {
  // Without a board product in slot 9 there is nothing to record, which is not an error.
  if (slot_board_product(9) == 0) return 0;
  return reader_7(9, 8, true);
}

int reader_8(int slot) {
  int groups = slot_board_product(slot) == FOUR_GROUP_BOARD ? 4 : 2;
  std::uint32_t w = 0;
  std::uint8_t byte = 0, c1 = 0, c2 = 0;
  if (read_config_word(config_word_offset, &w) != 0) return -1;
  if (request_slot_scan_chain(&byte) != 0) return -1;
  if (read_chain_byte(&byte) != 0 || read_chain_byte(&c1) != 0)
    return failed_read("memory reader 8", "memory group flags");
  // With this flag clear, the code in bits 4-7 belongs to the second group. Bits 4-11 move up to
  // bits 8-15 and bits 4-7 become 0, so that each group again fills one byte: 0x0321 becomes
  // 0x3201.
  if ((c1 & 0x02) == 0) w = (w & 0xFFFF000Fu) | (w >> 4 & 0xFFu) << 8;
  c2 = c1;
  for (int i = 0; i < 4; ++i) read_chain_byte(&c2);  // not tested: the last byte read counts
  // The same regrouping for the upper half, moving bits 20-27 to bits 24-31: 0x03210000 becomes
  // 0x32010000. It must come before the loop, which consumes the word a byte at a time.
  if ((slot == 9 && (c2 & 0x02) == 0) || (c2 & 0x05) == 0)
    w = (w & 0x000FFFFFu) | (w >> 20 & 0xFFu) << 24;
  for (int g = 0; g < groups; ++g, w >>= 8) {
    std::uint32_t mb = mb_of_code(w & 0x0F) + mb_of_code(w >> 4 & 0x0F);
    // A group's size is spread evenly over four modules: the byte 0x65 is 16 + 32 = 48 MB, or 12
    // MB each. Groups 0 and 1 become modules 0-7 of board 0, groups 2 and 3 modules 0-7 of the
    // slot's board.
    for (int m = 0; m < 4; ++m) record_family_module(g < 2 ? 0 : slot, (g % 2) * 4 + m, mb / 4, 0);
  }
  return 0;
}

// Processor 0's slot, where the "!SIT" readers put the processor board's memory.
bool processor_zero_slot(std::uint32_t* slot) {
  OBJECT_T* cpu = find_cpu_object(0);
  if (cpu == nullptr) return false;
  *slot = item_get_u32(row_attribute(cpu, CPU_SLOT));
  return true;
}

std::uint32_t processor_board_mb() {
  // A little-endian size in megabytes. Both callers first check that record 6 is in the cache.
  return static_cast<std::uint32_t>(sit_cache.record6.data[6] | sit_cache.record6.data[7] << 8);
}

}  // namespace

// Zero needs its own case because code - 1 would wrap to a shift far beyond the word. Code 4 gives
// 8 MB.
std::uint32_t mb_of_code(std::uint32_t code) { return code == 0 ? 0 : 1u << (code - 1); }

int record_memory_module(int board, int module, std::uint32_t size_kb, std::uint32_t speed,
                         std::uint32_t type, std::uint32_t technology) {
  OBJECT_T* row = memodule_object(ROW_CREATE, board, module);
  if (row == nullptr) return -1;
  // The values follow the row's attribute order, in which type comes before speed, unlike in the
  // parameter list.
  row_set_words(row, {static_cast<std::uint32_t>(board), static_cast<std::uint32_t>(module),
                      size_kb, type, speed,
                      technology >= 1 && technology <= 5 ? technology : 1u});
  return memodule_object(ROW_WRITE, board, module) != nullptr ? 0 : -1;
}

int request_slot_scan_chain(std::uint8_t* value) {
  if (set_port_c64_bit(value) == 0) return 0;
  write_log(stderr, "request_slot_scan_chain: failed\n");
  return -1;
}

int read_scan_chain_modules(int board, int count, std::uint32_t* total_mb) {
  std::uint8_t c = 0;
  // The step depends on the module's kind, so m is advanced at the end of the body.
  for (int m = 0; m < count;) {
    // A new byte is fetched at even positions only; an odd position uses the high nibble left by
    // the shift below.
    if (m % 2 == 0) {
      std::uint8_t next = 0;
      if (read_chain_byte(&next) == 0) c = next;
    }
    std::uint32_t mb = 0, type = module_type_single;
    switch (c & 0x03) {
      case 0: mb = 2; break;
      case 1: mb = 8; break;
      case 2: type = module_type_double; break;
      default: mb = 0; break;
    }
    std::uint32_t speed = (c >> 2 & 0x03) == 0 ? 100 : (c >> 2 & 0x03) == 1 ? 80 : 0;
    // Brings down the high nibble, which is either the next single module or the size of this
    // double one. 0x51 is 8 MB at 100 ns, then 8 MB at 80 ns; 0x12 is one double module of 32 MB
    // at 100 ns, which takes two positions.
    c = static_cast<std::uint8_t>(c >> 4);
    if (type == module_type_double) {
      constexpr std::uint32_t double_mb[] = {8, 32, 128, 0};
      mb = double_mb[c & 0x03];
    }
    record_memory_module(board, m, mb * kb_per_mb, speed, type, 1);
    *total_mb += mb;
    m += type == module_type_double ? 2 : 1;
  }
  return 0;
}

int family_reader_of(std::uint16_t product) {
  const family_row* row = family_of(product);
  return row != nullptr ? row->reader : 0;
}

int read_family_modules(std::uint16_t product) {
  const family_row* row = family_of(product);
  if (row == nullptr) return 1;
  switch (row->reader) {
    case 1: return reader_1();
    case 2: return reader_2_3(true);
    case 3: return reader_2_3(false);
    case 4: return reader_4();
    case 5: return reader_5();
    case 6: return reader_6(0);
    case 7: return reader_7(0, 4, false);
    // Family 8 is the only one left here. Its table argument is a ROM slot and has to be mapped to
    // the logical slot that the rows use.
    default: return reader_8(logical_eisa_slot(row->argument));
  }
}

int read_sit_module_lists() {
  std::uint32_t slot = 0;
  if (sit_absent != 0 || sit_cache.record6.length == 0 || !processor_zero_slot(&slot)) return -1;
  // The next free module number on processor 0's board. It advances only on an entry that carries
  // exactly this number, so modules 0, 1 and 2 in ascending order leave 3 for the board's own
  // memory.
  std::uint32_t counter = 0;
  int found = 0;
  for (int n = 1;; ++n) {
    std::uint8_t payload[sit_module_list_capacity] = {};
    int length = sit_module_list_capacity;
    if (find_sit_record_nth(sit_module_lists, n, payload, &length) != 0) break;
    ++found;
    // The record may be longer than the copy, so the length is cut to what the buffer holds.
    std::size_t have = static_cast<std::size_t>(
        length < sit_module_list_capacity ? length : sit_module_list_capacity);
    std::size_t entries = have > 0 ? payload[0] : 0;
    // Both the declared count and the bytes at hand limit the loop; an entry cut off at the end is
    // ignored.
    for (std::size_t i = 0; i < entries && 1 + (i + 1) * sit_list_entry <= have; ++i) {
      const std::uint8_t* e = payload + 1 + i * sit_list_entry;
      std::uint32_t mb = static_cast<std::uint32_t>(e[2] | e[3] << 8);
      // The technology nibble is stored plus 2, so values above 3 exceed the accepted range and
      // are recorded as 1.
      record_memory_module(e[1], e[0], mb * kb_per_mb, e[4], (e[5] & 0x0F) + 5u, (e[6] & 0x0F) + 2u);
      if (e[1] == slot && e[0] == counter) ++counter;
    }
    if (std::uint32_t mb = processor_board_mb(); mb != 0)
      record_memory_module(static_cast<int>(slot), static_cast<int>(counter), mb * kb_per_mb, 0,
                           module_type_board, 1);
  }
  return found > 0 ? 0 : -1;
}

int read_sit_memory_table() {
  std::uint32_t slot = 0;
  if (sit_absent != 0 || sit_cache.record8.length == 0 || sit_cache.record6.length == 0 ||
      !processor_zero_slot(&slot))
    return -1;
  const std::uint8_t* payload = sit_cache.record8.data;
  std::size_t have = static_cast<std::size_t>(
      sit_cache.record8.length < 144 ? sit_cache.record8.length : 144);
  std::size_t entries = payload[0];
  // The processor board's own memory takes the number after the table's highest module
  // on that board, so that it replaces none of them.
  int highest = 0;
  for (std::size_t i = 0; i < entries && 1 + (i + 1) * sit_table_entry <= have; ++i) {
    const std::uint8_t* e = payload + 1 + i * sit_table_entry;
    // The board is in the high nibble and the module, counted from zero, in the low one: 0x93 is
    // board 9, module 4.
    int board = e[0] >> 4;
    int module = (e[0] & 0x0F) + 1;
    record_memory_module(board, module, e[1] * kb_per_mb, e[2], (e[3] & 0x0F) + 5u,
                         (e[3] >> 5 & 0x07) + 2u);
    if (static_cast<std::uint32_t>(board) == slot && module > highest) highest = module;
  }
  if (std::uint32_t mb = processor_board_mb(); mb != 0)
    record_memory_module(static_cast<int>(slot), highest + 1, mb * kb_per_mb, 0, module_type_board,
                         1);
  return 0;
}

int read_memory_modules() {
  if (smbios_present() != 0 && decode_smbios_memory() == 1) return 0;
  // Must precede the test of sit_absent and both "!SIT" readers, which work on the cached records.
  load_sit_cache();
  if (sit_absent == 0) {
    if (read_sit_module_lists() == 0) return 0;
    if (read_sit_memory_table() == 0) return 0;
  }
  if (eisa_unavailable != 0) return 0;
  // The result is dropped, so a failed read or a board without a reader still ends the collection
  // step with 0.
  read_family_modules(system_board_product());
  return 0;
}

int collect_memory() { return read_memory_modules(); }
