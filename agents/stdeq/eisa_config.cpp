// The EISA configuration reader: the slot map, the slot and function walk and the names.
#include "agents/stdeq/eisa_config.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "agentlib/hw/physmem.h"
#include "agentlib/hw/sit.h"
#include "agents/stdeq/boardid.h"
#include "agents/stdeq/boardrev.h"
#include "agents/stdeq/cpu.h"
#include "agents/stdeq/cpu_sources.h"
#include "agents/stdeq/eisa_resources.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/stdeq.h"
#include "agents/stdeq/tables.h"
#include "platform/dev/dev.h"

// Turns the EISA configuration held in the ROM into registry rows. The slot map comes first,
// because later slot reads translate logical slots through it; then each slot gets a row, and the
// raw record kept in that row drives the walk over its functions. Function records lead on to
// resource rows, processor rows and board revisions. The product name comes last, since it needs
// the finished slot rows and the slot of processor unit 0. Counters, revision text and the virtual
// board's ROM slot live in file-level state, which forget_eisa_config clears.
char eisa_system_board_text[EISA_ID_TEXT_SIZE] = "";

namespace {

constexpr const char* rom_device = "/dev/vrom";
// The text eisa_id_text gives for the bytes 00 00 FE 00: a letter field of zero comes out as '@'.
constexpr const char* virtual_board = "@@@FE00";
constexpr int first_virtual_rom_slot = 16;
constexpr int last_rom_slot = 255;
constexpr int map_key_size = 15;
constexpr int virtual_name_size = 79;
constexpr int sit_product_name = 16;
constexpr int sit_product_name_size = 256;
// Mask of the type bits in a slot map byte. 0xE5 has all three set and is skipped; 0x25 has one
// and is used.
constexpr std::uint8_t unmapped = 0xE0;
constexpr int sit_processor_record = 13;
constexpr int sit_processor_capacity = 104;  // eight processor records

// The processors and coprocessors of the type strings, numbered in walk order.
int processor_index = 0;
// Counts within the current processor: add_eisa_processor sets it back to 0 at each "CPU" type
// string, while processor_index runs on through all slots.
int coprocessor_index = 0;
OBJECT_T* last_processor = nullptr;

// The configuration utility revision text: it carries over from one slot to the next.
char revision_text[8] = "";
// The virtual board's ROM slot, looked for once.
bool virtual_searched = false;
// -1 means no virtual board. Together with virtual_searched it keeps "not looked for yet" apart
// from "looked for and not found".
int virtual_rom_slot = -1;

// The field may fill all 80 bytes without a terminator, hence strnlen. The view points into the
// record and is not terminated, so code that needs a C string copies it into a zeroed buffer one
// byte longer.
std::string_view type_string(const eisa_function_record& record) {
  const char* text = reinterpret_cast<const char*>(record + EISA_TYPE_STRING);
  return {text, strnlen(text, EISA_TYPE_STRING_SIZE)};
}

bool type_begins(const eisa_function_record& record, std::string_view prefix) {
  return type_string(record).starts_with(prefix);
}

// Bits 5-4 of the flags byte: 0x25 gives 2, a virtual device.
int slot_flags_kind(const std::uint8_t (&slot)[EISA_SLOT_RECORD_SIZE]) {
  return (slot[1] >> 4) & 0x3;
}

void set_revision_text(const std::uint8_t (&slot)[EISA_SLOT_RECORD_SIZE]) {
  unsigned minor = slot[2], major = slot[3];
  unsigned revision = major << 8 | minor;
  // Any other major number leaves the text of an earlier slot in place, and fill_board then stores
  // that text in this slot's row.
  if (major != 1) return;
  // From 0x120 on the number is read as decimal after taking off 0x58: 0x121 is 289, less 88 is
  // 201, giving "2.01". Below that the two bytes are printed in hexadecimal, so 0x10A gives
  // "1.0a".
  if (revision >= 0x120)
    std::snprintf(revision_text, sizeof revision_text, "%u.%02u", (revision - 0x58) / 100,
                  (revision - 0x58) % 100);
  else
    std::snprintf(revision_text, sizeof revision_text, "%x.%02x", major, minor);
}

// The slot row of a board: its id, revision and name.
void fill_board(OBJECT_T* row, int slot, const std::uint8_t (&record)[EISA_SLOT_RECORD_SIZE]) {
  char id[EISA_ID_TEXT_SIZE];
  eisa_id_text(record + 8, id);
  row_set_text(row, SLOT_BOARD_ID, id);
  set_revision_text(record);
  row_set_text(row, SLOT_CF_REV, revision_text);
  // Only expansion slots and embedded devices get a board name here. The name from board_name is
  // stored first and is replaced only when the database had no entry and the virtual board has a
  // name for this slot.
  int kind = slot_flags_kind(record);
  if (kind == EISA_EXPANSION_SLOT || kind == EISA_EMBEDDED_DEVICE) {
    int found = 0;
    const char* name = board_name("BOARD", id, &found);
    row_set_text(row, SLOT_BOARD_NAME, name);
    char virtual_name[80];
    if (found == 0 && get_virtual_slot_name(slot, virtual_name) == 0)
      row_set_text(row, SLOT_BOARD_NAME, virtual_name);
  }
  if (slot == 0) std::memcpy(eisa_system_board_text, id, sizeof id);
}

void fill_empty(OBJECT_T* row, int slot) {
  ITEM_T* raw = row_attribute(row, SLOT_RAW);
  // Zeroing the raw bytes also clears byte 6, the function count, so read_eisa_functions makes no
  // function rows for an empty slot.
  std::memset(item_value(raw), 0, SLOT_RAW_SIZE);
  item_value(raw)[0] = static_cast<char>(0xFE);
  row_set_text(row, SLOT_BOARD_ID, "");
  row_set_text(row, SLOT_BOARD_NAME, "(Empty)");
  row_set_text(row, SLOT_CF_REV, "0.00");
  if (slot == 0) eisa_system_board_text[0] = '\0';
}

// Looks for the virtual board among ROM slots 16 and up; a failed call or any status ends
// the search.
void find_virtual_board() {
  // Set before the device is opened, so a failed open also counts as the one search and is not
  // repeated for each slot.
  virtual_searched = true;
  int fd = -1;
  if (open_file(rom_device, O_RDWR, &fd) != 0) return;
  for (int rom_slot = first_virtual_rom_slot; rom_slot <= last_rom_slot; ++rom_slot) {
    rom_request request;
    clear_rom_request(&request);
    if (eisa_read_slot_rom(fd, rom_slot, &request) != 0) break;
    if ((rom_slot_value(&request, tvk::ROM_EAX) >> 8 & 0xFF) != 0) break;
    std::uint32_t si = rom_slot_value(&request, tvk::ROM_ESI);
    std::uint32_t di = rom_slot_value(&request, tvk::ROM_EDI);
    // The identifier comes back in SI and DI, low byte first, the same order as bytes 8-11 of a
    // slot record. The ROM is called directly because ReadSlotInfo refuses slot numbers of 16 and
    // more.
    const std::uint8_t raw[4] = {static_cast<std::uint8_t>(si), static_cast<std::uint8_t>(si >> 8),
                                 static_cast<std::uint8_t>(di), static_cast<std::uint8_t>(di >> 8)};
    char id[EISA_ID_TEXT_SIZE];
    eisa_id_text(raw, id);
    if (std::strcmp(id, virtual_board) == 0) {
      virtual_rom_slot = rom_slot;
      break;
    }
  }
  tvk::dev_close(fd);
}

// A "CPU" type string makes the next processor row, an "NPX" one a coprocessor row of the
// processor made last.
void add_eisa_processor(const char* type, int slot) {
  // Relies on the walk meeting a processor before its coprocessor: an "NPX" string seen before any
  // "CPU" string is ignored. The types "CPU", "NPX", "CPU" give processor 0 with coprocessor 0,
  // then processor 1.
  if (std::strncmp(type, "CPU", 3) == 0) {
    last_processor = eisa_cpu_object(1, type, slot, processor_index++);
    coprocessor_index = 0;
  } else if (std::strncmp(type, "NPX", 3) == 0 && last_processor != nullptr) {
    eisa_fpu_object(1, type, last_processor, slot, coprocessor_index++);
  }
}

// The function's rows: the function itself and its resources.
int function_rows(int slot, int function, const eisa_function_record& record, OBJECT_T** current,
                  OBJECT_T** previous) {
  OBJECT_T* row = func_object(ROW_CREATE, slot, function);
  if (row == nullptr) return -1;
  std::uint8_t info = record[EISA_INFO_BYTE];
  row_set_words(row, {static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(function),
                      (info & EISA_FUNCTION_DISABLED) != 0 ? 2u : 3u});
  char revision[16];
  std::snprintf(revision, sizeof revision, "%02d.%02d", record[7], record[6]);
  row_set_text(row, FUNC_CFG_REV, revision);
  // Bytes 8-33 of the record, ending just before the information byte at 34.
  std::memcpy(item_value(row_attribute(row, FUNC_SELS)), record + 8, 26);
  item_set_u32(row_attribute(row, FUNC_INFO), info);
  row_set_text(row, FUNC_TYPE, "");
  if ((info & EISA_HAS_TYPE) != 0) {
    char type[EISA_TYPE_STRING_SIZE + 1] = {};
    std::string_view text = type_string(record);
    std::memcpy(type, text.data(), text.size());
    row_set_text(row, FUNC_TYPE, type);
    std::uint8_t processors[sit_processor_capacity] = {};
    int length = sit_processor_capacity;
    // Processor records from the system information table take precedence over the type string.
    // The length is limited to the buffer's capacity, in case find_sit_record reports a longer
    // record than fits here.
    if (find_sit_record(sit_processor_record, processors, &length) == 0)
      sit_processors(processors, length < sit_processor_capacity ? length : sit_processor_capacity);
    else
      add_eisa_processor(type, slot);
  }
  // Free-form data starts at byte 115, the same place as the memory list, so a record is decoded
  // either as free-form data or as resource lists. The rows noted here let read_eisa_functions
  // pass the current and previous revision data on together.
  if ((info & EISA_FREE_FORM) != 0) {
    OBJECT_T* free_row = decode_eisa_free_form(slot, function, record);
    if (free_row != nullptr && type_begins(record, "OTH,CURREV")) *current = free_row;
    if (free_row != nullptr && type_begins(record, "OTH,PREREV")) *previous = free_row;
  } else {
    if ((info & EISA_HAS_MEMORY) != 0) decode_eisa_memory(slot, function, record);
    if ((info & EISA_HAS_INTERRUPTS) != 0) decode_eisa_interrupts(slot, function, record);
    if ((info & EISA_HAS_DMA) != 0) decode_eisa_dma(slot, function, record);
    if ((info & EISA_HAS_PORTS) != 0) decode_eisa_ports(slot, function, record);
    if ((info & EISA_HAS_INIT) != 0) decode_eisa_init(slot, function, record);
  }
  write_object(row);
  return 0;
}

// The slot of the processor of unit 0, whose board names the machine with the system board.
int first_processor_slot() {
  OBJECT_T* cpu = eisa_cpu_object(0, "", 0, 0);
  return cpu != nullptr ? static_cast<int>(item_get_u32(row_attribute(cpu, CPU_SLOT))) : -1;
}

}  // namespace

int read_eisa_config() {
  revision_text[0] = '\0';
  // Must precede the slot walk, which would otherwise translate slots through an older map. A
  // failure is tolerated because the defaults are then in place.
  build_eisa_slot_map();
  read_eisa_slots(0);
  set_product_name();
  return 0;
}

int build_eisa_slot_map() {
  // Reset before the first read, since ReadSlotInfo and ReadFunctionInfo themselves go through
  // this map to find slot 0.
  eisa_slot_map = default_eisa_slot_map();
  std::uint8_t slot[EISA_SLOT_RECORD_SIZE];
  std::uint8_t type = 0;
  if (ReadSlotInfo(0, slot, &type) != EISA_SLOT_READ) return -1;
  eisa_function_record record;
  bool found = false;
  // Runs from the last function down and stops at the first match, which leaves the matching
  // record in place for the loop below.
  for (int f = slot[6] - 1; f >= 0 && !found; --f) {
    if (ReadFunctionInfo(0, f, record) != EISA_SLOT_READ) return -1;
    char value[map_key_size];
    char type_text[EISA_TYPE_STRING_SIZE + 1] = {};
    std::memcpy(type_text, type_string(record).data(), type_string(record).size());
    found = (record[EISA_INFO_BYTE] & EISA_FREE_FORM) != 0 &&
            find_type_key(type_text, "ISA", 1, value, sizeof value) == 0 &&
            std::strcmp(value, "MAP") == 0;
  }
  if (!found) return -1;
  for (int j = 1; j < EISA_SLOTS; ++j) {
    std::uint8_t byte = record[EISA_FREE_FORM_AREA + j];
    if ((byte & unmapped) == unmapped) continue;
    // With j = 4, byte 0x25 puts ROM slot 4 at logical slot 5 with type 1 + 2 = 3; byte 0x20 has
    // no slot number and puts it at logical slot 4. If two bytes name the same logical slot, the
    // higher j wins.
    int logical = (byte & 0x1F) != 0 ? byte & 0x1F : j;
    // Five bits reach 31; the map has 16 entries.
    if (logical >= EISA_SLOTS) continue;
    eisa_slot_map[static_cast<std::size_t>(logical)] = {
        .rom_slot = static_cast<std::uint32_t>(j),
        .type = static_cast<std::uint32_t>((byte >> 5) + 2)};
  }
  return 0;
}

int find_type_key(const char* type, const char* key, int semicolon, char* out, int size) {
  // Finds the first occurrence anywhere in the string, even inside a longer word. In "ISA;MAP,X"
  // the key "ISA" with semicolon 1 gives "MAP"; with semicolon 0 the call returns -1 and out is
  // untouched.
  const char* at = std::strstr(type, key);
  if (at == nullptr || size <= 0) return -1;
  at += std::strlen(key);
  if (*at == ';' && semicolon != 1) return -1;
  if (*at == ',' || *at == '=' || *at == ';') ++at;
  int n = 0;
  while (n < size && at[n] != '\0' && at[n] != ',' && at[n] != ';') {
    out[n] = at[n];
    ++n;
  }
  // The loop may fill the whole buffer; the last character then gives way to the terminator. With
  // size 4, "ABCDEF" becomes "ABC".
  out[n < size ? n : size - 1] = '\0';
  return 0;
}

int get_virtual_slot_name(int slot, char (&name)[80]) {
  if (!virtual_searched) find_virtual_board();
  if (virtual_rom_slot < 0 || slot < 0 || slot >= EISA_SLOTS) return -1;
  eisa_function_record record;
  // On the virtual board the function number is the ROM slot being described. virtual_rom_slot is
  // 16 or more, so ReadFunctionInfo takes it as a ROM slot without using the map.
  int function = static_cast<int>(eisa_slot_map[static_cast<std::size_t>(slot)].rom_slot);
  if (ReadFunctionInfo(virtual_rom_slot, function, record) != EISA_SLOT_READ) return -1;
  char type[virtual_name_size + 1] = {};
  std::string_view text = type_string(record).substr(0, virtual_name_size);
  std::memcpy(type, text.data(), text.size());
  const char* arrow = std::strstr(type, "->");
  if (arrow == nullptr) return -1;
  std::snprintf(name, sizeof name, "%s", arrow + 2);
  return 0;
}

int read_eisa_slots(int include_virtual) {
  for (int s = 0; s < EISA_SLOTS; ++s) {
    std::uint8_t record[EISA_SLOT_RECORD_SIZE] = {};
    std::uint8_t type = 0;
    int read = ReadSlotInfo(s, record, &type);
    // Ends the walk, but rows made for earlier slots stay. A slot that is merely absent is skipped
    // and leaves no row.
    if (read == EISA_SLOT_FAILED) return -1;
    if (read == EISA_SLOT_NONE) continue;
    // The flags count only after a successful read; for an empty slot the record is still all
    // zero.
    bool virtual_device = read == EISA_SLOT_READ && slot_flags_kind(record) == EISA_VIRTUAL_DEVICE;
    if (virtual_device && include_virtual == 0) continue;
    OBJECT_T* row = slot_object(ROW_CREATE, s);
    if (row == nullptr) return -1;
    item_set_u32(row_attribute(row, SLOT_INDEX), static_cast<std::uint32_t>(s));
    item_set_u32(row_attribute(row, SLOT_TYPE), type);
    std::memcpy(item_value(row_attribute(row, SLOT_RAW)), record, SLOT_RAW_SIZE);
    if (read == EISA_SLOT_EMPTY)
      fill_empty(row, s);
    else
      fill_board(row, s, record);
    // The slot index and raw record must already be in the row, because the function walk takes
    // both from there. Its result is not used, so the slot row is written even if a function row
    // could not be made.
    read_eisa_functions(row);
    write_object(row);
  }
  return 0;
}

int read_eisa_functions(OBJECT_T* slot_row) {
  int slot = static_cast<int>(item_get_u32(row_attribute(slot_row, SLOT_INDEX)));
  const auto* raw =
      reinterpret_cast<const std::uint8_t*>(item_value(row_attribute(slot_row, SLOT_RAW)));
  OBJECT_T* current = nullptr;
  OBJECT_T* previous = nullptr;
  for (int f = 0; f < raw[6]; ++f) {
    eisa_function_record record;
    // A function that cannot be read leaves a gap: later functions keep their own numbers.
    if (ReadFunctionInfo(slot, f, record) != EISA_SLOT_READ) continue;
    if (function_rows(slot, f, record, &current, &previous) != 0) return -1;
  }
  // Runs after the loop because the two revision rows may come from different functions. Either
  // pointer is still null when no such function was found.
  decode_board_revisions(current, previous);
  return 0;
}

// The reverse of the map, which is indexed by logical slot, so a ROM slot has to be searched for.
int logical_eisa_slot(int rom_slot) {
  if (rom_slot > 16) return rom_slot;
  // A slot the map gives the ROM slot comes before the unmapped entry that merely keeps the
  // ROM slot's own number: ROM slot 4 mapped to logical slot 5 is 5, not 4.
  int unmapped_at = -1;
  for (int s = 0; s < EISA_SLOTS; ++s) {
    const eisa_slot_entry& entry = eisa_slot_map[static_cast<std::size_t>(s)];
    if (entry.rom_slot != static_cast<std::uint32_t>(rom_slot)) continue;
    if (entry.type != EISA_NO_SLOT) return s;
    if (unmapped_at < 0) unmapped_at = s;
  }
  return unmapped_at >= 0 ? unmapped_at : 0;
}

int set_product_name() {
  if (sinfo == nullptr) return -1;
  char sit_name[sit_product_name_size] = {};
  int length = sit_product_name_size;
  bool from_sit = find_sit_record(sit_product_name, sit_name, &length) == 0;
  if (from_sit) {
    // A record that fills all 256 bytes may carry no terminator, so the last byte is forced to
    // zero.
    sit_name[sit_product_name_size - 1] = '\0';
    item_set_text(row_attribute(sinfo, SINFO_PRODUCT_NAME), sit_name);
  }
  // Needed even when the name came from the table: without the processor's slot and both board
  // rows the function returns before the object is written.
  int processor_slot = first_processor_slot();
  if (processor_slot < 0) return -1;
  OBJECT_T* system_row = slot_object(ROW_WRITE, 0);
  OBJECT_T* processor_row = slot_object(ROW_WRITE, processor_slot);
  if (system_row == nullptr || processor_row == nullptr) return -1;
  if (!from_sit) {
    // The system board and the processor's board together select the name. One that begins with
    // "TVK" is replaced by the general text.
    const char* name = machine_name(item_value(row_attribute(system_row, SLOT_BOARD_ID)),
                                    item_value(row_attribute(processor_row, SLOT_BOARD_ID)));
    item_set_text(row_attribute(sinfo, SINFO_PRODUCT_NAME),
                  std::strncmp(name, "TVK", 3) == 0 ? "Torvek Personal Computer" : name);
  }
  sinfo_object(ROW_WRITE);
  return 0;
}

void forget_eisa_config() {
  // Without this a second walk would number its processors on from the first. eisa_slot_map needs
  // no reset here, as build_eisa_slot_map starts from the defaults.
  processor_index = 0;
  coprocessor_index = 0;
  last_processor = nullptr;
  revision_text[0] = '\0';
  virtual_searched = false;
  virtual_rom_slot = -1;
  eisa_system_board_text[0] = '\0';
}
