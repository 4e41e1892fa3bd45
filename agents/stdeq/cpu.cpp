// The processor, coprocessor and cache families, the rows of the SMBIOS source and their
// status, and the ROM driver's processor table.
#include "agents/stdeq/cpu.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agents/stdeq/names.h"
#include "agents/stdeq/stdeq.h"
#include "agents/stdeq/tables.h"
#include "platform/dev/dev.h"

// Defines the rows for processors, coprocessors and caches, and fills them from the records of the
// SMBIOS decoder. Each smbios_ function creates a row, copies the record into its attributes and
// writes it; smbios_cpu_status later finds the processor rows again by name and replaces their
// status. Creation goes through define, which yields null for a name already taken, so the first
// source of a row keeps it. Apart from the rows, the file keeps one result of the ROM driver's
// processor table request, shared with other sources through processor_table_count and
// probe_processor_table.
int processor_table_count = 0;

namespace {

constexpr stdeq_column U4{.size = 4, .type = UNSIGNED};
constexpr stdeq_column name_column{.size = CPU_NAME_SIZE, .type = STRING};

// The columns must stay in the order of enum cpu_attribute, because rows are addressed by
// position: the name is third here and CPU_NAME is 2. The static_assert below checks only the
// count, so two swapped columns would still compile.
constexpr auto cpu_attributes = stdeq_named(
    NAMES_CPU, {U4, U4, name_column, U4, U4, U4, U4, U4, U4, U4, U4, U4, U4, U4});
constexpr auto fpu_attributes = stdeq_named(NAMES_FPU, {U4, U4, U4, name_column, U4, U4});
constexpr auto cache_attributes = stdeq_named(NAMES_CACHE, {U4, U4, U4, U4, U4, U4});
static_assert(cpu_attributes.size() == CPU_ATTRIBUTES);

// One byte reserved behind the attributes of each processor row; cpu_mask_bit points at it.
constexpr int cpu_mask_bytes = 1;

// The ROM driver's processor table request: a 64 KB buffer that starts with 0x20, "CPU".
constexpr std::uint32_t table_buffer_size = 65536;
// The reported length is reduced modulo this area, so the count can be at most 319 / 14 = 22.
constexpr std::uint32_t table_record_area = 320;
constexpr std::uint32_t table_record_size = 14;

bool probed = false;
int probe_result = 0;

// One format serves both kinds of name: "cpu.%d" uses only a, and printf ignores the surplus
// argument b.
OBJECT_T* define(const char* format, int a, int b, std::span<const stdeq_attribute> table,
                 int extra) {
  char file[OBJECT_NAME_SIZE];
  std::snprintf(file, sizeof file, format, a, b);
  return stdeq_create_object(file, 1, table, extra);
}

void set(OBJECT_T* row, int position, std::uint32_t value) {
  item_set_u32(row_attribute(row, position), value);
}

// Asks for a single byte and turns a failed read into 0, which means no processor is marked.
std::uint8_t mask_byte(const char* variable) {
  std::uint8_t value = 0;
  int length = 1;
  return read_rom_variable(variable, &value, &length) == 0 ? value : 0;
}

}  // namespace

OBJECT_T* define_cpu_object(int unit) {
  return define("cpu.%d", unit, 0, cpu_attributes, cpu_mask_bytes);
}
OBJECT_T* define_fpu_object(int unit, int chip) {
  return define("fpu.%d.%d", unit, chip, fpu_attributes, 0);
}
OBJECT_T* define_cache_object(int unit, int level) {
  return define("cache.%d.%d", unit, level, cache_attributes, 0);
}

// The lookup name carries the "stdeq/" prefix, while the definers pass the bare "cpu.U".
OBJECT_T* find_cpu_object(int unit) {
  char name[OBJECT_NAME_SIZE];
  std::snprintf(name, sizeof name, "stdeq/cpu.%d", unit);
  return find_object(&object_list, 0, name);
}

// Valid only for rows from define_cpu_object, which asks for the extra byte; other rows have no
// room there.
std::uint8_t* cpu_mask_bit(OBJECT_T* cpu) {
  return reinterpret_cast<std::uint8_t*>(object_data(cpu)) + stdeq_data_size(cpu_attributes);
}

OBJECT_T* cache_object(int flag, int unit, int level) {
  OBJECT_T* row = nullptr;
  if (flag == ROW_CREATE) {
    row = define_cache_object(unit, level);
  } else {
    char name[OBJECT_NAME_SIZE];
    std::snprintf(name, sizeof name, "stdeq/cache.%d.%d", unit, level);
    row = find_object(&object_list, 0, name);
  }
  if (row == nullptr) return nullptr;
  set(row, CACHE_UNIT_INDEX, static_cast<std::uint32_t>(unit));
  set(row, CACHE_LEVEL_INDEX, static_cast<std::uint32_t>(level));
  set(row, CACHE_WRITE_POLICY, 1);
  // On creation this writes the row before its size, speed and status are known, so a caller that
  // sets them must write again.
  write_object(row);
  return row;
}

int probe_processor_table(int* count) {
  if (!probed) {
    // Set before the open, so a failure is kept as well and the driver is not asked again until
    // forget_processor_table.
    probed = true;
    probe_result = 0;
    processor_table_count = 0;
    int fd = tvk::dev_open("/dev/vrom", O_RDONLY);
    if (fd >= 0) {
      std::vector<std::uint8_t> buffer(table_buffer_size, 0);
      buffer[0] = 0x20;
      std::memcpy(buffer.data() + 4, "CPU", 3);
      std::uint8_t request[8] = {};
      // Bytes 4-7 of the request carry the buffer size in and are read back as the length after
      // the call.
      tvk::rom_put_u32(request + 4, table_buffer_size);
      const tvk::dev_buffer mapped[] = {{.slot = 0, .data = buffer.data(), .size = buffer.size()}};
      if (tvk::dev_ioctl(fd, tvk::VROM_PROCESSOR_TABLE, request, sizeof request, mapped) >= 0) {
        // A length of 348 gives 348 % 320 = 28 and 28 / 14 = 2 processors; an exact multiple of
        // 320 gives 0.
        processor_table_count = static_cast<int>(
            tvk::rom_get_u32(request + 4) % table_record_area / table_record_size);
        // Success is kept apart from the count: the result can be 1 while the count is 0.
        probe_result = 1;
      }
      tvk::dev_close(fd);
    }
  }
  *count = processor_table_count;
  return probe_result;
}

void forget_processor_table() {
  probed = false;
  probe_result = 0;
  processor_table_count = 0;
}

void smbios_cpu_object(const cpu_record& record, int unit) {
  // Null means the row exists already, and the record is then dropped without touching it.
  OBJECT_T* cpu = define_cpu_object(unit);
  if (cpu == nullptr) return;
  set(cpu, CPU_UNIT_INDEX, record.unit);
  set(cpu, CPU_SLOT, record.slot);
  row_set_text(cpu, CPU_NAME, record.name);
  set(cpu, CPU_SPEED, record.speed);
  set(cpu, CPU_STEP, record.step);
  set(cpu, CPU_STATUS, record.status);
  set(cpu, CPU_EXT_SPEED, record.ext_speed);
  set(cpu, CPU_DESIGNER, record.designer);
  set(cpu, CPU_SOCKET, record.socket);
  set(cpu, CPU_THRESH_PASSED, static_cast<std::uint32_t>(record.threshold));
  set(cpu, CPU_CORE, record.cores);
  set(cpu, CPU_MAX_THREADS, record.threads);
  *cpu_mask_bit(cpu) = record.mask_bit;
  write_object(cpu);
}

int smbios_fpu_object(const fpu_record& record, int unit) {
  OBJECT_T* fpu = define_fpu_object(unit, 0);
  if (fpu == nullptr) return -1;
  set(fpu, FPU_UNIT_INDEX, record.unit);
  set(fpu, FPU_CHIP_INDEX, record.chip);
  set(fpu, FPU_SLOT, record.slot);
  row_set_text(fpu, FPU_NAME, record.name);
  set(fpu, FPU_SPEED, record.speed);
  set(fpu, FPU_TYPE, record.type);
  write_object(fpu);
  return 0;
}

void smbios_cache_object(const cache_record& record, int unit, int level) {
  OBJECT_T* cache = define_cache_object(unit, level);
  if (cache == nullptr) return;
  set(cache, CACHE_UNIT_INDEX, record.unit);
  set(cache, CACHE_LEVEL_INDEX, record.level);
  set(cache, CACHE_SIZE, record.size);
  set(cache, CACHE_SPEED, record.speed);
  set(cache, CACHE_STATUS, record.status);
  set(cache, CACHE_WRITE_POLICY, record.write_policy);
  write_object(cache);
}

int smbios_cpu_status(std::span<cpu_record> list) {
  // A lone processor is ok whatever the masks say; they are not even read. An empty list takes the
  // other branch and changes no row.
  if (list.size() == 1) {
    list[0].status = CPU_OK;
  } else {
    std::uint8_t failed = mask_byte("TKHCPF");
    std::uint8_t disabled = mask_byte("TKHCPD");
    for (cpu_record& record : list) {
      // A mask byte has eight bits; a processor beyond them has none set.
      unsigned bit = record.mask_bit < 8 ? 1u << record.mask_bit : 0u;
      // Failed wins over disabled. With mask_bit 2 the bit is 0x04: TKHCPF 0x04 gives 4 even if
      // TKHCPD has the same bit set.
      record.status = (failed & bit) != 0 ? CPU_FAILED : (disabled & bit) != 0 ? CPU_DISABLED : CPU_OK;
    }
  }
  for (std::size_t unit = 0; unit < list.size(); ++unit) {
    // Rows are found by list position, not by record.unit, so the list order must match the unit
    // numbers the rows were defined with.
    OBJECT_T* cpu = find_cpu_object(static_cast<int>(unit));
    if (cpu == nullptr) continue;
    set(cpu, CPU_STATUS, list[unit].status);
    write_object(cpu);
  }
  return 0;
}
