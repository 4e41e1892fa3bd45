// The table row families of the agent, one row of family_table each, and their entries.
#include "agents/stdeq/tables.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "agentlib/agent/runtime.h"
#include "agents/stdeq/names.h"
#include "agents/stdeq/stdeq.h"

namespace {

constexpr stdeq_column S4{.size = 4, .type = SIGNED};
constexpr stdeq_column U4{.size = 4, .type = UNSIGNED};
constexpr stdeq_column text(int size) { return {.size = size, .type = STRING}; }
constexpr stdeq_column raw(int size) { return {.size = size, .type = RAW}; }

// The order here must follow enum slot_attribute, because row_attribute indexes by position alone:
// SLOT_BOARD_ID is 2 and so has to be the third entry, text(8). The same holds for the other
// families that have an enum in tables.h.
constexpr auto slot_attributes = stdeq_named(
    NAMES_SLOT, {U4, raw(SLOT_RAW_SIZE), text(8), text(256), text(6), U4});
constexpr auto func_attributes = stdeq_named(
    NAMES_FUNC, {S4, S4, S4, text(FUNC_TYPE_SIZE), text(6), raw(FUNC_SELS_SIZE), U4});
// All eleven attributes are 4 bytes wide, which is what lets row_set_words fill such a row from
// position 0 on; a text or raw column put in between would receive an integer.
constexpr auto mem_attributes =
    stdeq_named(NAMES_MEM, {S4, S4, S4, U4, U4, S4, S4, S4, S4, S4, S4});
constexpr auto irq_attributes = stdeq_named(NAMES_IRQ, {S4, S4, S4, S4, S4, S4});
constexpr auto dma_attributes = stdeq_named(NAMES_DMA, {S4, S4, S4, S4, S4, S4, S4, S4});
constexpr auto port_attributes = stdeq_named(NAMES_PORT, {S4, S4, S4, S4, S4, S4});
constexpr auto free_attributes = stdeq_named(NAMES_FREE, {S4, S4, raw(FREE_VALUE_SIZE)});
constexpr auto init_attributes = stdeq_named(NAMES_INIT, {S4, S4, S4, U4, U4, U4, U4, U4});
constexpr auto usb_attributes = stdeq_named(NAMES_USB, {S4, S4});
constexpr auto serial_attributes = stdeq_named(NAMES_SERIAL, {S4, U4, text(256)});
constexpr auto parallel_attributes = stdeq_named(NAMES_PARALLEL, {S4, U4, text(256)});
constexpr auto floppy_attributes = stdeq_named(NAMES_FLOPPY, {S4, S4});
constexpr auto fixed_attributes = stdeq_named(NAMES_FIXED, {S4, S4, S4, S4, S4, S4});
// Eight integers, four texts of 256 and the 8 raw bytes make 32 + 1024 + 8 = 1064 bytes of value
// area per row.
constexpr auto memodule_attributes = stdeq_named(
    NAMES_MEMODULE, {S4, S4, S4, S4, S4, S4, text(256), text(256), raw(8), text(256), S4,
                     text(256), S4});
constexpr auto boardrev_attributes = stdeq_named(
    NAMES_BOARDREV,
    {S4, S4, text(BOARDREV_ID_SIZE), text(BOARDREV_TEXT_SIZE), text(BOARDREV_TEXT_SIZE)});
constexpr auto micropatch_attributes = stdeq_named(NAMES_MICROPATCH, {S4, S4, raw(7), raw(3)});
// Values are packed without padding, so PCISLOT_WIDTH starts at 3 * 4 + 7 + 256 = 275, an odd
// offset; it must not be read by casting its address to an int pointer.
constexpr auto pcislot_attributes = stdeq_named(
    NAMES_PCISLOT, {U4, U4, U4, raw(PCISLOT_ID_SIZE), text(PCISLOT_NAME_SIZE), S4, S4, S4, S4, S4,
                    S4, S4, S4});
constexpr auto pcifunc_attributes = stdeq_named(
    NAMES_PCIFUNC, {S4, S4, S4, raw(PCIFUNC_CLASS_SIZE), text(PCIFUNC_TEXT_SIZE), S4, S4, S4, U4, S4});
constexpr auto pcimem_attributes = stdeq_named(NAMES_PCIMEM, {S4, S4, S4, S4, S4, S4, S4});

// The attribute has room for 8 bytes, and its current length is set to 7, which leaves out the
// terminating NUL. row_set_text preserves this length when the text is stored later.
void init_slot(OBJECT_T* row) { row_attribute(row, SLOT_BOARD_ID)->len = 7; }
// A new row reports no bytes in use, while the attribute keeps its full capacity of
// FREE_VALUE_SIZE.
void init_free(OBJECT_T* row) { row_attribute(row, FREE_VALUE)->len = 0; }
// These values stand only until they are replaced; smbios_memodule_object overwrites both from its
// record.
void init_memodule(OBJECT_T* row) {
  item_set_i32(row_attribute(row, MEMODULE_TYPE), 1);
  item_set_i32(row_attribute(row, MEMODULE_TECHNOLOGY), 1);
}
void init_boardrev(OBJECT_T* row) {
  for (int p : {BOARDREV_ID, BOARDREV_CUR, BOARDREV_PREV}) row_set_text(row, p, "N/A");
}

struct row_family {
  const char* word;  // the file name's first part; the instance numbers follow
  int numbers;
  std::span<const stdeq_attribute> attributes;
  // When false, row_entry does not write the row on creation, so whoever fills it has to write it
  // afterwards.
  bool written_at_create;
  void (*initialize)(OBJECT_T* row);  // values other than zeros, or nullptr
};

// The order must match the rows of family_table, since row_entry uses the value as an index.
// FAMILIES has to stay last because it sizes that array; an enumerator added without its row still
// compiles and leaves a zeroed row with a null word at the end.
enum family_id : int {
  FAMILY_SLOT,
  FAMILY_FUNC,
  FAMILY_MEM,
  FAMILY_IRQ,
  FAMILY_DMA,
  FAMILY_PORT,
  FAMILY_FREE,
  FAMILY_INIT,
  FAMILY_USB,
  FAMILY_SERIAL,
  FAMILY_PARALLEL,
  FAMILY_FLOPPY,
  FAMILY_FIXED,
  FAMILY_MEMODULE,
  FAMILY_BOARDREV,
  FAMILY_MICROPATCH,
  FAMILY_PCISLOT,
  FAMILY_PCIFUNC,
  FAMILY_PCIMEM,
  FAMILIES
};

// Indexed by family_id.
constexpr std::array<row_family, FAMILIES> family_table{{
    {.word = "slot", .numbers = 1, .attributes = slot_attributes, .written_at_create = false,
     .initialize = init_slot},
    {.word = "func", .numbers = 2, .attributes = func_attributes, .written_at_create = true,
     .initialize = nullptr},
    {.word = "mem", .numbers = 3, .attributes = mem_attributes, .written_at_create = true,
     .initialize = nullptr},
    {.word = "irq", .numbers = 3, .attributes = irq_attributes, .written_at_create = true,
     .initialize = nullptr},
    {.word = "dma", .numbers = 3, .attributes = dma_attributes, .written_at_create = true,
     .initialize = nullptr},
    {.word = "port", .numbers = 3, .attributes = port_attributes, .written_at_create = true,
     .initialize = nullptr},
    {.word = "free", .numbers = 2, .attributes = free_attributes, .written_at_create = true,
     .initialize = init_free},
    {.word = "init", .numbers = 3, .attributes = init_attributes, .written_at_create = true,
     .initialize = nullptr},
    {.word = "usb", .numbers = 1, .attributes = usb_attributes, .written_at_create = true,
     .initialize = nullptr},
    {.word = "serial", .numbers = 1, .attributes = serial_attributes, .written_at_create = true,
     .initialize = nullptr},
    {.word = "parallel", .numbers = 1, .attributes = parallel_attributes,
     .written_at_create = true, .initialize = nullptr},
    {.word = "floppyDisk", .numbers = 1, .attributes = floppy_attributes,
     .written_at_create = true, .initialize = nullptr},
    {.word = "fixedDisk", .numbers = 1, .attributes = fixed_attributes,
     .written_at_create = true, .initialize = nullptr},
    {.word = "memodule", .numbers = 2, .attributes = memodule_attributes,
     .written_at_create = true, .initialize = init_memodule},
    {.word = "boardrev", .numbers = 2, .attributes = boardrev_attributes,
     .written_at_create = true, .initialize = init_boardrev},
    {.word = "cpumicropatch", .numbers = 1, .attributes = micropatch_attributes,
     .written_at_create = false, .initialize = nullptr},
    {.word = "pcislot", .numbers = 2, .attributes = pcislot_attributes, .written_at_create = false,
     .initialize = nullptr},
    {.word = "pcifunc", .numbers = 3, .attributes = pcifunc_attributes, .written_at_create = false,
     .initialize = nullptr},
    {.word = "pcimem", .numbers = 4, .attributes = pcimem_attributes, .written_at_create = false,
     .initialize = nullptr},
}};

// Builds the file name from the family's word and the numbers, then either creates the row from
// family_table or looks it up and rewrites it. NULL means that the name did not fit, that creation
// failed or, when writing, that no such row exists.
OBJECT_T* row_entry(family_id id, int flag, std::initializer_list<int> numbers) {
  const row_family& family = family_table[static_cast<std::size_t>(id)];
  char file[OBJECT_NAME_SIZE];
  int n = std::snprintf(file, sizeof file, "%s", family.word);
  // For FAMILY_FUNC with {3, 1} the name grows from "func" (n = 4) to "func.3" (6) and "func.3.1"
  // (8). The bounds test keeps the remaining size from wrapping round once n has passed the end of
  // the buffer.
  for (int number : numbers)
    if (n >= 0 && n < static_cast<int>(sizeof file))
      n += std::snprintf(file + n, sizeof file - static_cast<std::size_t>(n), ".%d", number);
  // A cut name could be that of another row, for example when the last digit of an instance number
  // is lost, so it is refused for both flags.
  if (n < 0 || n >= static_cast<int>(sizeof file)) return nullptr;

  if (flag != ROW_CREATE) {
    // "stdeq/" adds 6 characters to a file name that fits OBJECT_NAME_SIZE with its NUL, so the 8
    // extra bytes are enough and the name is not cut.
    char name[OBJECT_NAME_SIZE + 8];
    std::snprintf(name, sizeof name, "stdeq/%s", file);
    OBJECT_T* row = find_object(&object_list, 0, name);
    // The result of the write is not passed on; a non-null return says only that the row was
    // found.
    if (row != nullptr) write_object(row);
    return row;
  }
  OBJECT_T* row = stdeq_create_object(file, 1, family.attributes);
  if (row == nullptr) return nullptr;
  // Runs before the write below, so that the first file already holds the family's initial values.
  if (family.initialize != nullptr) family.initialize(row);
  if (family.written_at_create) write_object(row);
  return row;
}

}  // namespace

OBJECT_T* slot_object(int flag, int slot) { return row_entry(FAMILY_SLOT, flag, {slot}); }
// The arguments become the suffix in the order given, so the order in the braces is part of the
// object's name; creating and writing have to pass the same numbers to reach the same row.
OBJECT_T* func_object(int flag, int slot, int function) {
  return row_entry(FAMILY_FUNC, flag, {slot, function});
}
OBJECT_T* mem_object(int flag, int slot, int function, int entry) {
  return row_entry(FAMILY_MEM, flag, {slot, function, entry});
}
OBJECT_T* irq_object(int flag, int slot, int function, int entry) {
  return row_entry(FAMILY_IRQ, flag, {slot, function, entry});
}
OBJECT_T* dma_object(int flag, int slot, int function, int entry) {
  return row_entry(FAMILY_DMA, flag, {slot, function, entry});
}
OBJECT_T* port_object(int flag, int slot, int function, int entry) {
  return row_entry(FAMILY_PORT, flag, {slot, function, entry});
}
OBJECT_T* free_object(int flag, int slot, int function) {
  return row_entry(FAMILY_FREE, flag, {slot, function});
}
OBJECT_T* init_object(int flag, int slot, int function, int entry) {
  return row_entry(FAMILY_INIT, flag, {slot, function, entry});
}
OBJECT_T* usb_object(int flag, int number) { return row_entry(FAMILY_USB, flag, {number}); }
OBJECT_T* serial_object(int flag, int number) { return row_entry(FAMILY_SERIAL, flag, {number}); }
OBJECT_T* parallel_object(int flag, int number) {
  return row_entry(FAMILY_PARALLEL, flag, {number});
}
OBJECT_T* floppy_object(int flag, int number) { return row_entry(FAMILY_FLOPPY, flag, {number}); }
OBJECT_T* fixed_disk_object(int flag, int number) {
  return row_entry(FAMILY_FIXED, flag, {number});
}
OBJECT_T* memodule_object(int flag, int board, int module) {
  return row_entry(FAMILY_MEMODULE, flag, {board, module});
}
OBJECT_T* boardrev_object(int flag, int slot, int index) {
  return row_entry(FAMILY_BOARDREV, flag, {slot, index});
}
OBJECT_T* cpumicropatch_object(int flag, int number) {
  return row_entry(FAMILY_MICROPATCH, flag, {number});
}

OBJECT_T* pcislot_object(int flag, int bus, int device) {
  return row_entry(FAMILY_PCISLOT, flag, {bus, device});
}
OBJECT_T* pcifunc_object(int flag, int bus, int device, int function) {
  return row_entry(FAMILY_PCIFUNC, flag, {bus, device, function});
}
// The longest suffix of the families: bus 0, device 31, function 2 and index 1 give
// "pcimem.0.31.2.1".
OBJECT_T* pcimem_object(int flag, int bus, int device, int function, int index) {
  return row_entry(FAMILY_PCIMEM, flag, {bus, device, function, index});
}

// The arguments board and module only name the row, while its index attributes come from the
// record, so the two may differ. The record's speed is not stored.
OBJECT_T* smbios_memodule_object(const memodule_record& record, int board, int module) {
  OBJECT_T* row = memodule_object(ROW_CREATE, board, module);
  if (row == nullptr) return nullptr;
  auto set = [row](int position, std::uint32_t value) {
    item_set_u32(row_attribute(row, position), value);
  };
  set(MEMODULE_BOARD_INDEX, record.board == 0xFF ? 0 : record.board);
  set(MEMODULE_INDEX, record.module);
  set(MEMODULE_SIZE, record.size);
  set(MEMODULE_TYPE, record.type);
  set(MEMODULE_TECHNOLOGY, record.technology);
  set(MEMODULE_FREQUENCY, record.frequency);
  // memodule_object has already written the row with its initial values; this second write brings
  // the record's values into the file.
  write_object(row);
  return row;
}

// The caller must keep position within 0 and item_count - 1; row_set_words does this with its own
// test.
ITEM_T* row_attribute(OBJECT_T* row, int position) { return &object_items(row)[position]; }

void row_set_words(OBJECT_T* row, std::initializer_list<std::uint32_t> values) {
  int position = 0;
  for (std::uint32_t value : values) {
    // Surplus values are dropped: a seventh value for an irq row, which has six attributes, is
    // ignored. With fewer values than attributes the remaining ones stay as they are.
    if (position >= row->item_count) break;
    item_set_u32(row_attribute(row, position++), value);
  }
}

void row_set_text(OBJECT_T* row, int position, const char* text) {
  ITEM_T* item = row_attribute(row, position);
  // Saved and put back around item_set_text, so that whatever the call does to len, the length set
  // at definition stays; SLOT_BOARD_ID keeps its 7 however short the text is.
  std::int16_t len = item->len;
  item_set_text(item, text);
  item->len = len;
}
