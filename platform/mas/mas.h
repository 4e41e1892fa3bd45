// Metric access: the platform's per-processor time counters and processor count, read
// from the Linux kernel's /proc/stat and served under the metric numbers the agents ask.
#pragma once

#include <cstddef>
#include <cstdint>

// Metric numbers served.
inline constexpr unsigned MAS_NCPU = 4;         // instance 0: processors, 16-bit
inline constexpr unsigned MAS_CPU_IDLE = 66;    // per processor: idle ticks, 32-bit
inline constexpr unsigned MAS_CPU_WAIT = 67;    // I/O wait ticks
inline constexpr unsigned MAS_CPU_USER = 68;    // user + nice ticks
inline constexpr unsigned MAS_CPU_SYSTEM = 69;  // system + irq + softirq + steal ticks

// Processor numbers above this are not served.
inline constexpr unsigned MAS_MAX_CPUS = 4096;

// Opens the metrics; the metric registry path and mode are accepted as the platform's
// callers pass them ("/var/adm/metreg.data", 2), the values come from the counters file.
// A descriptor (>= 0), or -1 when the counters cannot be read.
int mas_open(const char* registry_path, int mode);
int mas_close(int md);

// The value of a metric for an instance, or NULL when the descriptor is not open or the
// metric or instance does not exist. The pointer stays valid until the next call. A
// descriptor keeps one reading of the counters until a value already served from it is
// asked again, so the counters of one pass over the processors come from one reading.
const void* mas_get_met(int md, unsigned id, unsigned instance);

// The counters file, "/proc/stat" unless replaced (tests give a file of their own).
void mas_set_stat_path(const char* path);

// One reading: the processor lines of a /proc/stat text.
struct mas_cpu_counters {
  bool present;
  uint32_t idle, wait, user, system;  // metrics 66 to 69, wrapped to 32 bits
};
struct mas_reading {
  uint16_t ncpu;               // highest processor number + 1 (processors count from 0)
  mas_cpu_counters* cpu;       // ncpu entries, caller's storage
  std::size_t capacity;        // entries available at cpu
};

// Parses the processor lines ("cpuN user nice system idle iowait irq softirq steal ...")
// at the head of a /proc/stat text of n bytes; fields the kernel does not give read 0.
// 0, or -1 when the text has no processor line.
int mas_parse_stat(const char* text, std::size_t n, mas_reading* out);
