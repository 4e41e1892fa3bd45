// Processor rows from the "!SIT" processor records and the EISA type strings, and the
// machine-check probe of their threshold monitoring.
#include "agents/stdeq/cpu_sources.h"

#include <fcntl.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agentlib/server/segment.h"
#include "agentlib/settings.h"
#include "agents/stdeq/cpu.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/stdeq.h"
#include "agents/stdeq/tables.h"
#include "platform/dev/dev.h"
#include "platform/dev/vmca.h"

namespace {

// Builds processor, coprocessor and cache rows from two inputs. sit_processors walks fixed-size
// binary records and passes each used one to the sit_ functions, while the eisa_ functions parse
// type strings split at commas and semicolons. Both need a successful probe of the ROM driver's
// processor table before they make a processor row. For a running processor both take the status
// from the failed-processor map through mapped_status, then enter the row in the shared segment
// and write it.
constexpr const char* sit_family_names[] = {
    "386",         "486",        "Pentium",          "Pentium Pro",     "Pentium II",
    "Pentium II Xeon", "Pentium II", "Pentium III", "Pentium III Xeon",
};
constexpr int family_count = static_cast<int>(std::size(sit_family_names));

constexpr std::uint16_t speed_absent = 0;
constexpr std::uint16_t speed_not_running = 0xFFFF;
// Room for eleven processors of three bytes each.
constexpr int tkhcpu_size = 33;
constexpr int type_text_limit = 80;
constexpr int machine_check_attempts = 101;

std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Only the low four bits count, so the result is 0-15; family_name turns those past the table into
// "Unknown".
int family_of(const std::uint8_t* record) { return record[5] & 0x0F; }

const char* family_name(int family) {
  return family < family_count ? sit_family_names[family] : "Unknown";
}

void set(OBJECT_T* row, int position, std::uint32_t value) {
  item_set_u32(row_attribute(row, position), value);
}
std::uint32_t get(OBJECT_T* row, int position) { return item_get_u32(row_attribute(row, position)); }

// The processor's status from the ROM's failed-processor map: failed (and the agent's
// condition degraded) when its bit is set, else ok; without a map, ok only for the one
// processor of a single-processor table.
std::uint32_t mapped_status(int bit) {
  std::uint8_t map[4] = {};
  int length = sizeof map;
  if (get_failed_cpu_map(map, &length) == 0 && length > 0) {
    // The length is cut to the four bytes held here. Bit 10 is tested as bit 2 of map[1]; a bit
    // outside the map counts as not failed.
    int bytes = length < 4 ? length : 4;
    if (bit >= 0 && bit < bytes * 8 && (map[bit / 8] >> (bit % 8) & 1) != 0) {
      set_misc_condition(3);
      return CPU_FAILED;
    }
    return CPU_OK;
  }
  return processor_table_count == 1 ? CPU_OK : CPU_OTHER;
}

// The values are read back from the row, so unit, slot, socket and status must be set before this
// call.
void enter(OBJECT_T* cpu) {
  enter_cpu_in_segment(static_cast<int>(get(cpu, CPU_UNIT_INDEX)),
                       static_cast<int>(get(cpu, CPU_SLOT)), static_cast<int>(get(cpu, CPU_SOCKET)),
                       static_cast<int>(get(cpu, CPU_STATUS)));
}

void sleep_ms(int ms) {
  timespec pause{.tv_sec = ms / 1000, .tv_nsec = static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the remaining time in the same variable, so a pause broken by a signal
  // continues where it stopped instead of starting over.
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// The tokens of a type string between ',' and ';', at most 80 bytes of it.
std::vector<std::string> type_tokens(const char* type) {
  // strnlen keeps the read within 80 bytes even when the text has no terminator there.
  std::string text(type, strnlen(type, type_text_limit));
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",;", start);
    if (end == std::string::npos) end = text.size();
    // Empty fields are dropped and do not hold a place: "CPU,,80486" gives the tokens "CPU" and
    // "80486", so a missing field shifts the later ones.
    if (end > start) tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// The decimal number of a token from its n-th character on; false when it is shorter.
bool number_from(const std::string& token, std::size_t from, std::uint32_t* value) {
  // With from = 4, "abcd66" gives 66, while "abcd" gives false and leaves value alone. Text
  // without digits after the offset counts as a number, 0.
  if (token.size() <= from) return false;
  *value = static_cast<std::uint32_t>(std::strtoul(token.c_str() + from, nullptr, 10));
  return true;
}

}  // namespace

bool machine_check_available() {
  int fd = tvk::dev_open("/dev/vmca", O_RDONLY);
  if (fd < 0) return false;
  bool available = false;
  // At the default pause a driver that opens but refuses every request holds the caller for 101 *
  // 3 s, about five minutes, since the pause also follows the last attempt.
  int pause = env_milliseconds("TVK_VMCA_RETRY_MS", 3000);
  for (int attempt = 0; attempt < machine_check_attempts; ++attempt) {
    std::uint8_t word[4] = {};
    if (tvk::dev_ioctl(fd, tvk::VMCA_CAPABILITIES, word, sizeof word) >= 0) {
      std::uint32_t w = static_cast<std::uint32_t>(word[0] | word[1] << 8 | word[2] << 16) |
                        static_cast<std::uint32_t>(word[3]) << 24;
      // Both fields must be nonzero: 0x101 is available, 0x100 and 0x001 are not.
      available = (w & 0xF00) != 0 && (w & 0xF) != 0;
      // The first answer is final, even when it says not available; only failed requests are
      // repeated.
      break;
    }
    sleep_ms(pause);
  }
  tvk::dev_close(fd);
  return available;
}

// unit numbers the row and picks the stepping triple, while position, the index in the record
// table, is the bit for the ROM's masks. The two differ as soon as an empty position was skipped.
void sit_cpu_object(const std::uint8_t* record, int unit, const std::uint8_t* steppings,
                    int triples, int position) {
  int count = 0;
  // Only a failed probe stops here. A table that was read but counts 0 processors lets the row be
  // made.
  if (processor_table_count == 0 && probe_processor_table(&count) == 0) return;
  OBJECT_T* cpu = define_cpu_object(unit);
  if (cpu == nullptr) return;
  // Byte 12 holds two numbers: 0x21 is slot 1, socket 2. A socket of 0 falls back to unit + 1.
  int socket = record[12] >> 4;
  set(cpu, CPU_UNIT_INDEX, static_cast<std::uint32_t>(unit));
  set(cpu, CPU_SLOT, record[12] & 0x0F);
  set(cpu, CPU_SOCKET, static_cast<std::uint32_t>(socket != 0 ? socket : unit + 1));
  *cpu_mask_bit(cpu) = static_cast<std::uint8_t>(position);
  row_set_text(cpu, CPU_NAME, family_name(family_of(record)));
  std::uint16_t speed = u16_at(record);
  // A processor that does not run leaves early, before the machine-check probe and the segment
  // entry; its speed and stepping keep the zeros of the new row.
  if (speed == speed_not_running) {
    set(cpu, CPU_STATUS, CPU_DISABLED);
    set(cpu, CPU_THRESH_PASSED, THRESH_UNAVAILABLE);
    set(cpu, CPU_DESIGNER, 1);
    write_object(cpu);
    return;
  }
  set(cpu, CPU_SPEED, speed);
  set(cpu, CPU_STEP, steppings != nullptr && unit < triples ? steppings[unit * 3 + 1] : 0);
  set(cpu, CPU_THRESH_PASSED, machine_check_available() ? THRESH_NOT_PASSED : THRESH_UNAVAILABLE);
  set(cpu, CPU_DESIGNER, (record[4] & 0x0F) == 0x0F ? 1u : record[4] + 2u);
  set(cpu, CPU_EXT_SPEED, u16_at(record + 2));
  set(cpu, CPU_STATUS, CPU_OTHER);
  set(cpu, CPU_STATUS, mapped_status(position));
  // Comes after the status is final, because the segment receives a copy of it.
  enter(cpu);
  write_object(cpu);
}

int sit_fpu_object(const std::uint8_t* record, int unit) {
  OBJECT_T* fpu = define_fpu_object(unit, 0);
  if (fpu == nullptr) return -1;
  set(fpu, FPU_UNIT_INDEX, static_cast<std::uint32_t>(unit));
  set(fpu, FPU_SLOT, record[12] & 0x0F);
  std::uint16_t speed = u16_at(record);
  int family = family_of(record);
  if (speed == speed_not_running) {
    row_set_text(fpu, FPU_NAME, "Unknown");
    set(fpu, FPU_TYPE, 1);
  } else {
    // Families 0 and 1 name the separate 80387; the later ones up to 8 get the generic "FPU".
    row_set_text(fpu, FPU_NAME, family <= 1 ? "80387" : family <= 8 ? "FPU" : "Unknown");
    set(fpu, FPU_SPEED, speed);
    set(fpu, FPU_TYPE, 2);
  }
  write_object(fpu);
  return 0;
}

void sit_cache_object(const std::uint8_t* record, int unit, int level) {
  OBJECT_T* cache = define_cache_object(unit, level);
  if (cache == nullptr) return;
  // Both levels use the same three-byte layout, at bytes 6-8 and 9-11. A size byte of 8 means 512
  // KB, and the policy is bits 2-4 of the flags plus 2: flags 0x05 give 1 + 2 = 3.
  const std::uint8_t* bytes = level == 2 ? record + 6 : record + 9;  // flags, size, speed
  set(cache, CACHE_UNIT_INDEX, static_cast<std::uint32_t>(unit));
  set(cache, CACHE_LEVEL_INDEX, static_cast<std::uint32_t>(level));
  set(cache, CACHE_SIZE, bytes[1] * 64u);
  set(cache, CACHE_SPEED, bytes[2]);
  set(cache, CACHE_STATUS, 1);
  set(cache, CACHE_WRITE_POLICY, (bytes[0] >> 2 & 0x07) + 2u);
  write_object(cache);
}

int sit_processors(const std::uint8_t* records, int length) {
  std::uint8_t steppings[tkhcpu_size] = {};
  // Passed as the room available and read back as the length; the minimum below keeps the triples
  // inside the array.
  int tkhcpu_length = tkhcpu_size;
  int triples = 0;
  if (read_rom_variable("TKHCPU", steppings, &tkhcpu_length) == 0)
    triples = (tkhcpu_length < tkhcpu_size ? tkhcpu_length : tkhcpu_size) / 3;

  // The last records that described a level-2 or level-3 cache of their own. Later processors
  // flagged as sharing one get their row from that record.
  const std::uint8_t* level2_owner = nullptr;
  const std::uint8_t* level3_owner = nullptr;
  int unit = 0;
  // A trailing partial record is ignored: 30 bytes give 2 records. A negative length gives none.
  int count = length > 0 ? length / static_cast<int>(SIT_CPU_RECORD_SIZE) : 0;
  for (int position = 0; position < count; ++position) {
    const std::uint8_t* record = records + position * SIT_CPU_RECORD_SIZE;
    std::uint16_t speed = u16_at(record);
    // Skips before unit is raised: speeds 0, 500 and 0xFFFF put positions 1 and 2 on units 0 and
    // 1.
    if (speed == speed_absent) continue;
    sit_cpu_object(record, unit, triples > 0 ? steppings : nullptr, triples, position);
    if (family_of(record) <= 8) sit_fpu_object(record, unit);
    if (speed != speed_not_running) {
      if ((record[6] & 0x01) != 0) {
        sit_cache_object(record, unit, 2);
        // Remembered whether or not the row could be made, so sharing still works when the owner's
        // row existed before. The sharing bit 0x20 has no effect until an owner was seen.
        level2_owner = record;
      } else if ((record[6] & 0x20) != 0 && level2_owner != nullptr) {
        sit_cache_object(level2_owner, unit, 2);
      }
      if ((record[9] & 0x02) != 0) {
        sit_cache_object(record, unit, 3);
        level3_owner = record;
      } else if ((record[9] & 0x20) != 0 && level3_owner != nullptr) {
        sit_cache_object(level3_owner, unit, 3);
      }
    }
    // Counts every used position, even when no row was made for it, so a repeated call arrives at
    // the same unit numbers.
    ++unit;
  }
  return 0;
}

OBJECT_T* eisa_cpu_object(int flag, const char* type, int slot, int unit) {
  OBJECT_T* cpu = nullptr;
  if (flag == 1) {
    int count = 0;
    // The kept probe result is used, so repeated calls do not reach the driver again.
    if (probe_processor_table(&count) == 0) return nullptr;
    cpu = define_cpu_object(unit);
    if (cpu == nullptr) return nullptr;
    set(cpu, CPU_UNIT_INDEX, static_cast<std::uint32_t>(unit));
    set(cpu, CPU_SLOT, static_cast<std::uint32_t>(slot));
    set(cpu, CPU_SOCKET, 1);
    set(cpu, CPU_THRESH_PASSED, THRESH_NOT_PASSED);
    set(cpu, CPU_STATUS, CPU_OTHER);
    set(cpu, CPU_DESIGNER, 1);
    set(cpu, CPU_STATUS, mapped_status(unit));
    // Token 0 is the kind, then name, speed and stepping. Each is taken only if present; otherwise
    // the row keeps an empty name or a zero.
    std::vector<std::string> tokens = type_tokens(type);
    std::uint32_t value = 0;
    if (tokens.size() > 1) row_set_text(cpu, CPU_NAME, tokens[1].c_str());
    if (tokens.size() > 2 && number_from(tokens[2], 4, &value)) set(cpu, CPU_SPEED, value);
    if (tokens.size() > 3 && number_from(tokens[3], 5, &value)) set(cpu, CPU_STEP, value);
  } else {
    // No attribute changes on this path; the existing row is entered and written again, and type
    // and slot are not used.
    cpu = find_cpu_object(unit);
    if (cpu == nullptr) return nullptr;
  }
  enter(cpu);
  write_object(cpu);
  return cpu;
}

int eisa_fpu_object(int flag, const char* type, OBJECT_T* cpu, int slot, int chip) {
  // The processor comes first in the test, so with a null cpu the text is not read.
  if (cpu == nullptr || strnlen(type, type_text_limit) <= 4) return -1;
  std::vector<std::string> tokens = type_tokens(type);
  if (tokens.size() < 2 || tokens[1] != "80387") return -1;
  // The unit comes from the processor row, which ties the coprocessor's name and index to it.
  int unit = static_cast<int>(get(cpu, CPU_UNIT_INDEX));
  OBJECT_T* fpu = nullptr;
  if (flag == 1) {
    fpu = define_fpu_object(unit, chip);
  } else {
    char name[OBJECT_NAME_SIZE];
    std::snprintf(name, sizeof name, "stdeq/fpu.%d.%d", unit, chip);
    fpu = find_object(&object_list, 0, name);
  }
  if (fpu == nullptr) return -1;
  std::uint32_t speed = 0;
  if (tokens.size() > 2) number_from(tokens[2], 4, &speed);
  set(fpu, FPU_SLOT, static_cast<std::uint32_t>(slot));
  set(fpu, FPU_UNIT_INDEX, static_cast<std::uint32_t>(unit));
  set(fpu, FPU_CHIP_INDEX, static_cast<std::uint32_t>(chip));
  row_set_text(fpu, FPU_NAME, tokens[1].c_str());
  // Only beside an 80386 does the speed in the type string count, with type 3. Beside another
  // processor the coprocessor gets type 2 and the processor's own speed, so that row's name and
  // speed must be set beforehand.
  if (std::strcmp(item_value(row_attribute(cpu, CPU_NAME)), "80386") == 0) {
    set(fpu, FPU_TYPE, 3);
    set(fpu, FPU_SPEED, speed);
  } else {
    set(fpu, FPU_TYPE, 2);
    set(fpu, FPU_SPEED, get(cpu, CPU_SPEED));
  }
  write_object(fpu);
  return 0;
}
