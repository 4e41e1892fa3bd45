// The processor, coprocessor and cache rows ("stdeq/cpu.U", "stdeq/fpu.U.C",
// "stdeq/cache.U.L"), the records the SMBIOS decoder hands over for them, the processors'
// status from the ROM's masks and the ROM driver's processor table.
#pragma once

#include <cstdint>
#include <span>

#include "agentlib/registry.h"

enum cpu_attribute : int {
  CPU_UNIT_INDEX,
  CPU_SLOT,
  CPU_NAME,
  CPU_SPEED,
  CPU_STEP,
  CPU_STATUS,
  CPU_EXT_SPEED,
  CPU_DESIGNER,
  CPU_SOCKET,
  CPU_THRESH_PASSED,
  CPU_CORE,
  CPU_CORE_INDEX,
  CPU_CORE_THREAD_INDEX,
  CPU_MAX_THREADS,
  CPU_ATTRIBUTES
};
enum fpu_attribute : int { FPU_UNIT_INDEX, FPU_CHIP_INDEX, FPU_SLOT, FPU_NAME, FPU_SPEED, FPU_TYPE };
enum cache_attribute : int {
  CACHE_UNIT_INDEX,
  CACHE_LEVEL_INDEX,
  CACHE_SIZE,
  CACHE_SPEED,
  CACHE_STATUS,
  CACHE_WRITE_POLICY
};

inline constexpr int CPU_NAME_SIZE = 256;

// tvkSeCpuStatus.
inline constexpr std::uint32_t CPU_OTHER = 1;
inline constexpr std::uint32_t CPU_OK = 2;
inline constexpr std::uint32_t CPU_FAILED = 4;
inline constexpr std::uint32_t CPU_DISABLED = 5;
// tvkSeCpuThreshPassed.
inline constexpr std::uint32_t THRESH_UNAVAILABLE = 1;
inline constexpr std::uint32_t THRESH_NOT_PASSED = 2;

// A processor as the SMBIOS decoder finds it.
struct cpu_record {
  std::uint32_t unit;
  std::uint32_t slot;
  char name[CPU_NAME_SIZE];
  std::uint32_t speed;  // MHz
  std::uint32_t step;
  std::uint8_t status;
  std::uint8_t designer;
  std::uint32_t ext_speed;  // MHz
  std::uint32_t socket;
  std::uint8_t mask_bit;  // its bit in the ROM's failed- and disabled-processor masks
  std::int8_t threshold;
  std::uint8_t cores;
  std::uint8_t threads;
};

struct fpu_record {
  std::uint32_t unit;
  std::uint32_t chip;
  std::uint32_t slot;
  char name[CPU_NAME_SIZE];
  std::uint32_t speed;
  std::uint8_t type;
};

struct cache_record {
  std::uint32_t unit;
  std::uint8_t level;
  std::uint32_t size;  // KB
  std::uint32_t speed;
  std::uint8_t status;
  std::uint8_t write_policy;
};

// The definers: the row under stdeq_dir with every attribute zero (the name empty), NULL
// when the name is taken already (the row belongs to the source that made it first).
OBJECT_T* define_cpu_object(int unit);
OBJECT_T* define_fpu_object(int unit, int chip);
OBJECT_T* define_cache_object(int unit, int level);

// The processor row of the unit in object_list, NULL when none.
OBJECT_T* find_cpu_object(int unit);
// The byte after a processor row's attributes: its bit number in the ROM's masks.
std::uint8_t* cpu_mask_bit(OBJECT_T* cpu);

// Flag 1 defines the cache row (unit, level), flag 0 finds it; both then set unit, level
// and write policy 1 and write the file. NULL when it cannot be defined or is not there.
OBJECT_T* cache_object(int flag, int unit, int level);

// Number of processor records the ROM driver reports; 0 while unknown or not available.
extern int processor_table_count;

// Asks the ROM driver (ioctl 0x4501) once for its processor table; later calls answer the
// kept result. 1 with *count = (length word mod 320) / 14, or 0 with *count 0 when the
// driver cannot be opened or refuses.
int probe_processor_table(int* count);

// Rows from the SMBIOS decoder's records; these processors stay out of the shared segment.
void smbios_cpu_object(const cpu_record& record, int unit);
int smbios_fpu_object(const fpu_record& record, int unit);
void smbios_cache_object(const cache_record& record, int unit, int level);

// The status of the decoded processors (unit = position in the list): a single one is ok;
// else bit mask_bit of TKHCPF failed (4), of TKHCPD disabled (5), otherwise ok (2). An
// unreadable variable counts as 0. Each row's file is rewritten. Returns 0.
int smbios_cpu_status(std::span<cpu_record> list);

// Forgets the kept probe and count (a new run in tests).
void forget_processor_table();
