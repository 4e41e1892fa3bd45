// The system ROM's date and texts.
#include "agents/stdeq/romdate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentlib/hw/sit.h"
#include "agentlib/hw/smbios.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/sit_cache.h"
#include "agents/stdeq/smbios_fields.h"

namespace {

// Works out the system ROM's date from the "!SIT" table, the bytes at the top of the ROM or the
// ROM variable TKHCSM, and builds the ROM version texts. Dates travel as text of 8 or 10
// characters, and the length alone tells whether the year has two or four digits. collect_rom_date
// stores the date in the system information row before it calls collect_flash_rom, which reads the
// year back from there, so that order must stay.
constexpr int sit_rom_date = 128;
constexpr std::uint32_t rom_top = 0xFFFE4;  // family, number, type letters, signature, date
constexpr std::size_t rom_top_size = 27;
constexpr int rom_top_date = 17;
constexpr std::uint32_t rom_date_address = rom_top + rom_top_date;
constexpr int year_pivot = 92;  // two-digit years above it are of the 1900s

constexpr int type_bios = 0;
constexpr int type_redundant_rom = 193;
constexpr std::uint64_t bios_flash = 1u << 11;

// The zeroed five-byte copy ends the number after the wanted digits, so digits may be at most 4.
// In "12/31/1993", position 6 with 4 digits gives 1993.
int field(const char* text, int at, int digits) {
  char part[5] = {};
  std::memcpy(part, text + at, static_cast<std::size_t>(digits));
  return std::atoi(part);
}

// -1, 0 or 1 as a is below, equal to or above b, field by field.
int compare_dates(int year_a, int month_a, int day_a, int year_b, int month_b, int day_b) {
  if (year_a != year_b) return year_a < year_b ? -1 : 1;
  if (month_a != month_b) return month_a < month_b ? -1 : 1;
  if (day_a != day_b) return day_a < day_b ? -1 : 1;
  return 0;
}

// 93 becomes 1993, while 5 becomes 2005.
int pivot_year(int two_digit) { return two_digit > year_pivot ? 1900 + two_digit : 2000 + two_digit; }

void copy_text(char* out, std::size_t size, const char* text) {
  std::snprintf(out, size, "%s", text);
}

// The year goes in high byte first: 1999 is 0x07CF and is stored as 07 CF. A year of 0 marks an
// unknown date, which collect_flash_rom tests for.
void store_rom_date(int year, int month, int day) {
  auto* date = reinterpret_cast<std::uint8_t*>(item_value(row_attribute(sinfo, SINFO_RADOV_ODIV_ROM_DATE)));
  std::memset(date, 0, 7);
  date[0] = static_cast<std::uint8_t>(year >> 8);
  date[1] = static_cast<std::uint8_t>(year);
  date[2] = static_cast<std::uint8_t>(month);
  date[3] = static_cast<std::uint8_t>(day);
}

int stored_rom_year() {
  const auto* date =
      reinterpret_cast<const std::uint8_t*>(item_value(row_attribute(sinfo, SINFO_RADOV_ODIV_ROM_DATE)));
  return date[0] << 8 | date[1];
}

}  // namespace

int rom_date_text(char* buffer) {
  std::uint8_t record[4] = {};
  int length = sizeof record;
  if (find_sit_record(sit_rom_date, record, &length) == 0) {
    char date[24];
    std::snprintf(date, sizeof date, "%02d/%02d/%4d", record[0], record[1],
                  record[2] | record[3] << 8);
    // Record bytes can print wider than two digits; even 255/255/65535 fits in date, and the cut
    // to 10 characters keeps within the caller's 11 bytes. Bytes 0C 1F CE 07 give 12/31/1998.
    std::snprintf(buffer, 11, "%.10s", date);
    return 0;
  }
  char date[9] = {};
  if (read_phys_buffer(rom_date_address, 8, date) != 0) return -1;
  std::memcpy(buffer, date, sizeof date);
  return 0;
}

int rom_date_before(const char* text, int month, int day, int year) {
  bool long_year = std::strlen(text) == 10;
  int text_year = long_year ? field(text, 6, 4) : field(text, 6, 2);
  // The year argument counts from 1900, so 90 is compared as 1990 with a long text and as 90 with
  // a short one.
  int against = long_year ? 1900 + year : year;
  int order = compare_dates(text_year, field(text, 0, 2), field(text, 3, 2), against, month, day);
  return order < 0 ? -1 : 0;
}

int rom_date_after(int month, int day, int year) {
  char top[rom_top_size] = {};
  // -2 keeps a failed read apart from -1, which means earlier.
  if (read_phys_buffer(rom_top, rom_top_size, top) != 0) return -2;
  const char* date = top + rom_top_date;
  return compare_dates(field(date, 6, 2), field(date, 0, 2), field(date, 3, 2), year, month, day);
}

int collect_system_rom() {
  char bios_data[257] = {};
  if (read_phys_buffer(0x400, 256, bios_data) != 0) return -1;

  char revision[13] = {};
  char redundant[12] = {};
  bool has_redundant = false;
  const std::uint8_t* s = nullptr;
  if (smbios_present() != 0 && find_smbios_struct(type_bios, 0, &s) == 1) {
    copy_text(revision, sizeof revision, string_at(s, 8));
  } else {
    char date[11] = {};
    if (rom_date_text(date) != 0) return -1;
    copy_text(revision, sizeof revision, date);
  }
  if (smbios_present() != 0 && find_smbios_struct(type_redundant_rom, 0, &s) == 1 &&
      u8_at(s, 4) != 0) {
    copy_text(redundant, sizeof redundant, string_at(s, 5));
    has_redundant = true;
  }

  std::uint8_t top[rom_top_size] = {};
  if (read_phys_buffer(rom_top, rom_top_size, top) != 0) return -1;
  char system_text[MISC_TEXT_SIZE] = {};
  // The first byte prints as a character and the fourth as a decimal number, so 'X' and 12 begin
  // the text with X12.
  std::snprintf(system_text, sizeof system_text, "%c%d, %s,  Type %c%c", top[0], top[3], revision,
                top[4], top[5]);
  char redundant_text[MISC_TEXT_SIZE] = {};
  if (has_redundant)
    std::snprintf(redundant_text, sizeof redundant_text, "%c%d, %s, Type %c%c", top[0], top[3],
                  redundant, top[4], top[5]);
  return set_rom_versions(system_text, redundant_text, bios_data);
}

int collect_rom_date() {
  if (sinfo == nullptr) return -1;
  std::uint8_t csm[256] = {};
  int length = sizeof csm;
  int result = 0;
  if (read_tkhcsm(csm, &length) != 0 || length == 0 ||
      (csm[1] == 0xFF && csm[2] == 0xFF && csm[3] == 0xFF)) {
    store_rom_date(0, 0, 0);
  } else if (csm[1] == 0) {
    // A zero month in TKHCSM sends the search to the ROM date itself. If that fails, the stored
    // date stays as it was and the flash support is still worked out.
    char date[11] = {};
    if (rom_date_text(date) == 0) {
      int year = std::strlen(date) == 10 ? field(date, 6, 4) : pivot_year(field(date, 6, 2));
      store_rom_date(year, field(date, 0, 2), field(date, 3, 2));
    } else {
      result = -1;
    }
  } else {
    // The year byte is taken as signed, so 0xFE is -2 and gives 1998.
    store_rom_date(pivot_year(static_cast<std::int8_t>(csm[3])), csm[1], csm[2]);
  }
  collect_flash_rom();
  return result;
}

int collect_flash_rom() {
  if (sinfo == nullptr) return -1;
  load_sit_cache();
  ITEM_T* item = row_attribute(sinfo, SINFO_FLASH_ROM_SUPPORT);
  const std::uint8_t* s = nullptr;
  if (smbios_present() != 0 && find_smbios_struct(type_bios, 0, &s) == 1) {
    std::uint64_t characteristics = u32_at(s, 0x0A) | std::uint64_t{u32_at(s, 0x0E)} << 32;
    item_set_i32(item, (characteristics & bios_flash) != 0 ? 3 : 2);
  } else if (stored_rom_year() == 0) {
    // Without the SMBIOS structure and without a known date, the support is reported as 2. A known
    // date without the record 7 bit leaves the item unchanged.
    item_set_i32(item, 2);
  } else if (sit_absent == 0 && sit_cache.record7.length > 0 && (sit_cache.record7.data[0] & 0x04) != 0) {
    item_set_i32(item, 3);
  }
  return 0;
}
