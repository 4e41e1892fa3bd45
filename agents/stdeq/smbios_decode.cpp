// Decoders of the SMBIOS structures: processors, coprocessors and caches, memory devices,
// slots, the enclosure and the maker's place structures.
#include "agents/stdeq/smbios_decode.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agentlib/hw/smbios.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/tables.h"

namespace {

// Walks the SMBIOS structures by type and index and turns them into the agent's rows. Fields are
// read through u8_at, u16_at, u32_at and string_at, which check the structure's own length, so
// short structures give default values. For processors and memory devices, position numbers come
// from the maker's place structure if there is one, else from words in the locator text, else from
// a running index. The processor decode also refills the list that smbios_processor_list hands
// out. read_enclosure_strings writes into the system information object, which must exist by then.
constexpr int type_enclosure = 3;
constexpr int type_processor = 4;
constexpr int type_cache = 7;
constexpr int type_slot = 9;
constexpr int type_memory_array = 16;
constexpr int type_memory_device = 17;
constexpr int type_slot_extension = 192;
constexpr int type_processor_place = 197;
constexpr int type_memory_place = 202;

constexpr std::uint16_t no_handle = 0xFFFF;
constexpr int text_limit = 255;

std::vector<cpu_record> processors;

// Fields of the formatted area; what lies beyond the structure's length is absent.
std::uint8_t u8_at(const std::uint8_t* s, int offset, std::uint8_t absent = 0) {
  // Byte 1 is the length of the formatted area. Reading past it would pick up the strings that
  // follow the structure as if they were fields.
  return offset < s[1] ? s[offset] : absent;
}
std::uint16_t u16_at(const std::uint8_t* s, int offset, std::uint16_t absent = 0) {
  // Both bytes must lie inside the structure; the low byte comes first.
  return offset + 1 < s[1] ? static_cast<std::uint16_t>(s[offset] | s[offset + 1] << 8) : absent;
}
std::uint32_t u32_at(const std::uint8_t* s, int offset) {
  return offset + 3 < s[1] ? static_cast<std::uint32_t>(u16_at(s, offset)) |
                                 static_cast<std::uint32_t>(u16_at(s, offset + 2)) << 16
                           : 0;
}
const char* string_at(const std::uint8_t* s, int offset) {
  const char* text = get_smbios_string(s, u8_at(s, offset));
  // Callers can format or search the result without a null test.
  return text != nullptr ? text : "";
}

// The first structure of the type whose u16 at offset 4 names the handle.
const std::uint8_t* find_place(int type, std::uint16_t handle) {
  const std::uint8_t* s = nullptr;
  // A place structure too short for the handle reads as 0xFFFF, not as 0, which could be a real
  // handle.
  for (int n = 0; find_smbios_struct(type, n, &s) == 1; ++n)
    if (u16_at(s, 4, no_handle) == handle) return s;
  return nullptr;
}

struct family_name {
  std::uint8_t family;
  const char* name;
};
constexpr family_name family_names[] = {
    {0x01, "Other"},        {0x02, "Unknown"},          {0x03, "8086"},
    {0x04, "80286"},        {0x05, "80386"},            {0x06, "80486"},
    {0x07, "8087"},         {0x08, "80287"},            {0x09, "80387"},
    {0x0A, "80487"},        {0x0B, "Pentium"},          {0x0C, "Pentium Pro"},
    {0x0D, "Pentium II"},   {0x10, "Pentium II Xeon"},  {0x0E, "Pentium MMX"},
    {0x11, "Pentium III"},  {0xB0, "Pentium III Xeon"}, {0xB1, "Pentium III SpeedStep"},
    {0x0F, "Celeron"},      {0x12, "M1"},               {0x19, "K5"},
    {0x30, "Alpha"},        {0x82, "Itanium"},          {0xB2, "Pentium 4"},
    {0xB3, "Intel Xeon"},   {0xB5, "Intel Xeon MP"},
};

// Designer codes by the first text the manufacturer contains.
constexpr const char* designers[] = {"INTEL", "AMD",     "CYRIX",      "TI",  "NEXGEN",
                                     "TORVEK", "SAMSUNG", "MITSUBISHI", "MIPS"};

std::uint8_t designer_of(const char* manufacturer) {
  std::string text(manufacturer, strnlen(manufacturer, 79));
  for (std::size_t i = 0; i < text.size() && i < 5; ++i)
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  // The code is the table index plus 2, so a text with "AMD" gives 3, and 1 means no match. The
  // table's order decides when several names occur.
  for (std::size_t i = 0; i < std::size(designers); ++i)
    if (text.find(designers[i]) != std::string::npos) return static_cast<std::uint8_t>(i + 2);
  return 1;
}

const char* coprocessor_name(int family) {
  if (family == 0x09 || family == 0x0A) return "80387";
  if ((family >= 0x0B && family <= 0x11) || family == 0x82 || family == 0xB0 || family == 0xB1 ||
      family == 0xB2 || family == 0xB3 || family == 0xB5)
    return "FPU";
  return "Unknown";
}

void processor_caches_of(const std::uint8_t* s, std::uint32_t unit) {
  // These two fields hold handles of cache structures, not the cache data itself.
  for (int offset : {0x1C, 0x1E}) {
    std::uint16_t handle = u16_at(s, offset, no_handle);
    const std::uint8_t* cache = nullptr;
    // A handle that is absent, unknown or names another type of structure gives no row, and the
    // other cache is still tried.
    if (handle == no_handle || find_smbios_handle(handle, &cache) != 1 ||
        cache[0] != type_cache)
      continue;
    // Bits 0 to 2 hold the level less one and bits 8 and 9 the write mode: 0x0181 gives level 2
    // and write_policy 2.
    std::uint16_t config = u16_at(cache, 5);
    // With bit 15 set the size counts units of 64 KB, else 1 KB: 0x8010 is 16 * 64 = 1024 KB,
    // 0x0200 is 512 KB.
    std::uint16_t installed = u16_at(cache, 9);
    int policy = config >> 8 & 0x03;
    cache_record record{
        .unit = unit,
        .level = static_cast<std::uint8_t>((config & 0x07) + 1),
        .size = (installed & 0x8000) != 0 ? (installed & 0x7FFFu) * 64u : installed,
        .speed = u8_at(cache, 0x0F),
        .status = 1,
        .write_policy = static_cast<std::uint8_t>(policy == 0 ? 3 : policy == 1 ? 2 : 1),
    };
    smbios_cache_object(record, static_cast<int>(unit), record.level);
  }
}

cpu_record decode_processor(const std::uint8_t* s, std::uint32_t unit, int position) {
  cpu_record record{};
  int family = u8_at(s, 6);
  record.unit = unit;
  std::snprintf(record.name, sizeof record.name, "%s", smbios_family_name(family));
  record.speed = u16_at(s, 0x16);
  record.status = CPU_OK;
  record.ext_speed = u16_at(s, 0x12);
  // Socket and slot start with fallbacks that stay when neither the place structure nor the
  // designation has a number.
  record.socket = unit + 1;
  record.slot = 0;
  // The position also counts empty sockets, so it can run ahead of unit.
  record.mask_bit = static_cast<std::uint8_t>(position);
  record.threshold = static_cast<std::int8_t>(THRESH_NOT_PASSED);
  // The low four bits of the processor id are the stepping: 0x0F29 gives 9.
  record.step = u32_at(s, 8) & 0x0F;
  // Older, shorter structures lack these counts; cores and threads then keep the 0 from the
  // initialisation.
  if (s[1] > 0x23 && u8_at(s, 0x24) != 0) {
    record.cores = u8_at(s, 0x23);
    record.threads = u8_at(s, 0x25);
  }
  if (const std::uint8_t* place = find_place(type_processor_place, u16_at(s, 2)); place != nullptr) {
    // 0xFF, stored or read from a short structure, means no number and keeps the fallback.
    if (std::uint8_t slot = u8_at(place, 8, 0xFF); slot != 0xFF) record.slot = slot;
    if (std::uint8_t socket = u8_at(place, 9, 0xFF); socket != 0xFF) record.socket = socket;
  } else {
    const char* designation = string_at(s, 4);
    // Leaves the fallback alone when the word is missing: "Proc 2" sets socket to 2 and keeps slot
    // at 0.
    find_locator_number(designation, "SLOT", &record.slot);
    find_locator_number(designation, "Proc", &record.socket);
  }
  record.designer = designer_of(string_at(s, 7));
  return record;
}

}  // namespace

const char* smbios_family_name(int family) {
  for (const auto& row : family_names)
    if (row.family == family) return row.name;
  return "Other";
}

int find_locator_number(const char* text, const char* key, std::uint32_t* number) {
  // strtok writes into its input, so it works on a copy; the words point into this buffer.
  char copy[text_limit + 1];
  std::snprintf(copy, sizeof copy, "%s", text);
  std::vector<const char*> words;
  for (char* word = std::strtok(copy, " \t"); word != nullptr; word = std::strtok(nullptr, " \t"))
    words.push_back(word);
  // Stops one short of the end, as a key that is the last word has no number after it.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    // The whole word must match, so "DIMM2" is not found by the key "DIMM".
    if (strcasecmp(words[i], key) != 0) continue;
    const char* digits = words[i + 1];
    while (*digits != '\0' && std::isdigit(static_cast<unsigned char>(*digits)) == 0) ++digits;
    // The first match decides: without a digit in the next word the search ends and *number stays
    // untouched.
    if (*digits == '\0') return 0;
    std::uint32_t value = 0;
    // Stops at the first character that is no digit: "SLOT J12B" gives 12.
    for (; std::isdigit(static_cast<unsigned char>(*digits)) != 0; ++digits)
      value = value * 10 + static_cast<std::uint32_t>(*digits - '0');
    *number = value;
    return 1;
  }
  return 0;
}

int decode_smbios_processors() {
  // Cleared before any return, so a decode that finds nothing leaves no rows of an earlier one in
  // the list.
  processors.clear();
  const std::uint8_t* s = nullptr;
  if (smbios_present() == 0 || find_smbios_struct(type_processor, 0, &s) != 1) return 0;
  int count = 0;
  while (find_smbios_struct(type_processor, count, &s) == 1) ++count;

  int position = 0;
  for (int n = count - 1; n >= 0; --n) {
    if (find_smbios_struct(type_processor, n, &s) != 1 || u8_at(s, 5) != 3) continue;
    // Counted before the populated test below, so an empty socket uses up a position. With three
    // central processors and the middle one empty, units 0 and 1 get mask bits 0 and 2.
    int here = position++;
    // Bit 6 of the status byte says that the socket is populated.
    if ((u8_at(s, 0x18) & 0x40) == 0) continue;
    // The size before push_back, so unit equals the record's index in the list.
    auto unit = static_cast<std::uint32_t>(processors.size());
    cpu_record record = decode_processor(s, unit, here);
    processors.push_back(record);
    smbios_cpu_object(record, static_cast<int>(unit));

    fpu_record fpu{.unit = unit, .chip = 0, .slot = 0, .name = {}, .speed = record.speed, .type = 2};
    std::snprintf(fpu.name, sizeof fpu.name, "%s", coprocessor_name(u8_at(s, 6)));
    smbios_fpu_object(fpu, static_cast<int>(unit));
    processor_caches_of(s, unit);
  }
  return 1;
}

// The span refers to the vector's own storage: changes through it alter the list, and the next
// decode or forget makes it stale.
std::span<cpu_record> smbios_processor_list() { return processors; }

void forget_smbios_processors() { processors.clear(); }

namespace {

std::uint32_t module_type(int form_factor) {
  // Not a plain offset: 12 gives 10 while 13 gives 9.
  switch (form_factor) {
    case 3: return 5;
    case 8: return 7;
    case 9: return 8;
    case 12: return 10;
    case 13: return 9;
    case 14: return 11;
    default: return 1;
  }
}

std::uint32_t module_technology(std::uint16_t detail) {
  // Several bits may be set, and the order of the tests decides: 0x0088 gives 2, not 5.
  if ((detail & 0x0008) != 0) return 2;
  if ((detail & 0x0080) != 0) return 5;
  if ((detail & 0x0200) != 0) return 3;
  return 1;
}

// The device's size in KB: 0xFFFF is unknown, 0x7FFF stands for the extended size in MB
// (offset 0x1C) of the structures that have it.
std::uint32_t device_size_kb(const std::uint8_t* device) {
  std::uint16_t size = u16_at(device, 0x0C);
  if (size == 0xFFFF) return 0;
  // 64 bits wide, because an extended size in MB times 1024 can exceed 32 bits. Bit 15 marks a
  // size already in KB: 0x8200 is 512 KB, 0x0200 is 512 MB or 524288 KB.
  std::uint64_t kb = 0;
  if (size == 0x7FFF)
    kb = static_cast<std::uint64_t>(u32_at(device, 0x1C) & 0x7FFFFFFF) * 1024;
  else if ((size & 0x8000) != 0)
    kb = size & 0x7FFF;
  else
    kb = static_cast<std::uint64_t>(size & 0x7FFF) * 1024;
  // Sizes from 4 TB up do not fit and are held at the largest value.
  return kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(kb);
}

}  // namespace

int decode_smbios_memory() {
  const std::uint8_t* array = nullptr;
  if (smbios_present() == 0 || find_smbios_struct(type_memory_array, 0, &array) != 1) return 0;
  for (int a = 0; find_smbios_struct(type_memory_array, a, &array) == 1; ++a) {
    // Use 3 is system memory; arrays for other uses get no rows.
    if (u8_at(array, 5) != 3) continue;
    std::uint16_t handle = u16_at(array, 2);
    const std::uint8_t* device = nullptr;
    for (int d = 0; find_smbios_struct(type_memory_device, d, &device) == 1; ++d) {
      // Devices of all arrays come in one sequence, and the array's handle sorts out those that
      // belong here.
      if (u16_at(device, 4, no_handle) != handle) continue;
      memodule_record record{};
      record.board = static_cast<std::uint32_t>(a);
      // The index d runs over the devices of all arrays, so a second array whose first device has
      // index 4 starts at module 5.
      record.module = static_cast<std::uint32_t>(d + 1);
      if (const std::uint8_t* place = find_place(type_memory_place, u16_at(device, 2));
          place != nullptr) {
        record.board = u8_at(place, 6);
        record.module = u8_at(place, 7);
      } else {
        const char* locator = string_at(device, 0x10);
        find_locator_number(locator, "SLOT", &record.board);
        find_locator_number(locator, "DIMM", &record.module);
      }
      // A device of size 0 still gets its row.
      record.size = device_size_kb(device);
      record.frequency = u16_at(device, 0x15);
      record.type = module_type(u8_at(device, 0x0E));
      record.technology = module_technology(u16_at(device, 0x13));
      smbios_memodule_object(record, static_cast<int>(record.board),
                             static_cast<int>(record.module));
    }
  }
  return 1;
}

const std::uint8_t* find_smbios_slot(int slot) {
  const std::uint8_t* s = nullptr;
  for (int n = 0; find_smbios_struct(type_slot, n, &s) == 1; ++n) {
    int kind = u8_at(s, 5);
    // A slot structure too short for the id reads as 0xFFFF and so does not match an ordinary slot
    // number.
    if ((kind == 0x06 || kind == 0x0E || kind == 0x12 || kind == 0xA5) &&
        u16_at(s, 9, 0xFFFF) == slot)
      return s;
  }
  return nullptr;
}

const std::uint8_t* find_slot_extension(int slot) {
  const std::uint8_t* s = nullptr;
  // The length is tested before byte 5 is read. That byte holds the slot, so numbers above 255
  // find nothing.
  for (int n = 0; find_smbios_struct(type_slot_extension, n, &s) == 1; ++n)
    if (s[1] > 5 && s[5] == slot) return s;
  return nullptr;
}

int read_enclosure_strings() {
  if (sinfo == nullptr) return 0;
  // Emptied first, so that no earlier text remains when there is no enclosure.
  row_set_text(sinfo, SINFO_SYS_SERIAL_NUM, "");
  row_set_text(sinfo, SINFO_ASSET_TAG, "");
  const std::uint8_t* s = nullptr;
  if (smbios_present() == 0 || find_smbios_struct(type_enclosure, 0, &s) != 1) return 0;
  row_set_text(sinfo, SINFO_SYS_SERIAL_NUM, string_at(s, 7));
  row_set_text(sinfo, SINFO_ASSET_TAG, string_at(s, 8));
  return 1;
}

int chassis_form_factor(int chassis_type) {
  constexpr int form_factors[] = {1, 1, 4, 4, 4, 6, 5, 2, 3, 3, 3, 1,
                                  4, 3, 4, 4, 1, 1, 1, 1, 1, 1, 7, 1};
  // Types count from 1 and the table from 0: type 23 reads entry 22 and gives 7. With the lock bit
  // left in, 0x97 would be out of range and give 1.
  if (chassis_type < 1 || chassis_type > static_cast<int>(std::size(form_factors))) return 1;
  return form_factors[chassis_type - 1];
}

namespace {

bool search_signature(std::uint32_t address, std::size_t length, std::uint16_t* value) {
  std::vector<std::uint8_t> bytes(length);
  // A failed read counts as not found, so the caller goes on to its second range.
  if (read_phys_buffer(address, length, bytes.data()) != 0) return false;
  // The bound keeps the three signature bytes and the word after them inside the buffer. The word
  // is low byte first: 0x34, 0x12 gives 0x1234.
  for (std::size_t i = 0; i + 5 <= length; ++i)
    if (bytes[i] == '$' && bytes[i + 1] == 0x0B && bytes[i + 2] == 0x7A) {
      *value = static_cast<std::uint16_t>(bytes[i + 3] | bytes[i + 4] << 8);
      return true;
    }
  return false;
}

}  // namespace

void find_vendor_rom_signature(int* found, std::uint16_t* value) {
  *found = search_signature(0xC8000, 0x27FFF, value) || search_signature(0xF0000, 0xFFFF, value)
               ? 1 : 0;
}
