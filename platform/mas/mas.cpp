// Metric access over /proc/stat: a resumable parser of its processor lines and the
// descriptors that serve one reading of them at a time.
#include "platform/mas/mas.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

// Counter fields of a processor line, in the kernel's order.
enum stat_field { f_user, f_nice, f_system, f_idle, f_iowait, f_irq, f_softirq, f_steal,
                  // Sizes the counter array and bounds the columns kept; later columns of the line
                  // are counted but not stored.
                  f_count };

// One character moves the parser by at most one state, and the state outlives a call of feed, so a
// line may be split anywhere between two buffers. With "cpu1" ending one buffer and "2 " starting
// the next, the processor is still 12.
enum class stat_state { line_start, prefix, number, fields, skip, done };

struct stat_parser {
  stat_state state = stat_state::line_start;
  int prefix_pos = 0;
  unsigned cpu = 0;
  // Tells "cpu0 " from the total line "cpu  ": both leave cpu at 0, but only the first has a
  // digit.
  int digits = 0;
  int field = 0;
  bool in_value = false;
  uint64_t value = 0;
  std::array<uint64_t, f_count> f{};
  bool seen_cpu_line = false;
};

// Does nothing unless a digit came since the last value, so a run of blanks does not advance the
// field index.
void end_value(stat_parser& p) {
  if (!p.in_value) return;
  if (p.field < f_count) p.f[p.field] = p.value;
  ++p.field;
  p.in_value = false;
  p.value = 0;
}

void commit_line(stat_parser& p, mas_reading* out) {
  p.seen_cpu_line = true;
  // A processor beyond the caller's array is dropped, yet its line has already counted as seen, so
  // the parse still succeeds.
  if (p.cpu >= MAS_MAX_CPUS || p.cpu >= out->capacity) return;
  mas_cpu_counters& c = out->cpu[p.cpu];
  c.present = true;
  // The 64-bit counters keep their low 32 bits and so wrap; a difference of two readings must be
  // taken in unsigned 32-bit arithmetic.
  c.idle = static_cast<uint32_t>(p.f[f_idle]);
  c.wait = static_cast<uint32_t>(p.f[f_iowait]);
  c.user = static_cast<uint32_t>(p.f[f_user] + p.f[f_nice]);
  c.system =
      static_cast<uint32_t>(p.f[f_system] + p.f[f_irq] + p.f[f_softirq] + p.f[f_steal]);
  // The highest number plus one, not a count of lines: cpu0 and cpu2 give 3, with entry 1 left not
  // present.
  out->ncpu = static_cast<uint16_t>(std::max<unsigned>(out->ncpu, p.cpu + 1));
}

// Resets what belongs to one line; seen_cpu_line must survive, as it decides when the parse may
// end.
void start_line(stat_parser& p) {
  p.state = stat_state::line_start;
  p.prefix_pos = 0;
  p.cpu = 0;
  p.digits = 0;
  p.field = 0;
  p.in_value = false;
  p.value = 0;
  p.f.fill(0);
}

// Feeds n bytes; the processor lines come first in the file, so the first other line after
// them ends the parse (the long interrupt lines are never read).
void feed(stat_parser& p, const char* s, std::size_t n, mas_reading* out) {
  static constexpr char prefix[] = "cpu";
  for (std::size_t i = 0; i < n && p.state != stat_state::done; ++i) {
    char c = s[i];
    switch (p.state) {
      case stat_state::line_start:
        start_line(p);
        if (c == 'c') {
          p.state = stat_state::prefix;
          p.prefix_pos = 1;
        } else if (p.seen_cpu_line) {
          p.state = stat_state::done;
        } else if (c != '\n') {
          p.state = stat_state::skip;
        }
        break;
      case stat_state::prefix:
        if (c == prefix[p.prefix_pos]) {
          if (++p.prefix_pos == 3) p.state = stat_state::number;
        } else {
          p.state = c == '\n' ? stat_state::line_start : stat_state::skip;
        }
        break;
      case stat_state::number:
        if (c >= '0' && c <= '9') {
          // Stops growing once past the limit, so a long number cannot overflow back into range;
          // commit_line then drops it.
          if (p.cpu <= MAS_MAX_CPUS) p.cpu = p.cpu * 10 + static_cast<unsigned>(c - '0');
          ++p.digits;
        } else if (c == ' ' && p.digits > 0) {
          p.state = stat_state::fields;
        } else {
          // The all-processor line "cpu  ..." or something else: not a processor.
          p.state = c == '\n' ? stat_state::line_start : stat_state::skip;
        }
        break;
      case stat_state::fields:
        if (c >= '0' && c <= '9') {
          p.value = p.value * 10 + static_cast<uint64_t>(c - '0');
          p.in_value = true;
        } else if (c == ' ') {
          end_value(p);
        } else if (c == '\n') {
          end_value(p);
          commit_line(p, out);
          p.state = stat_state::line_start;
        } else {
          // An unexpected character discards the whole line, including the values already
          // gathered.
          p.state = stat_state::skip;
        }
        break;
      case stat_state::skip:
        if (c == '\n') p.state = stat_state::line_start;
        break;
      case stat_state::done:
        break;
    }
  }
}

// A text without its last line end still gives its last line.
void finish(stat_parser& p, mas_reading* out) {
  // Text that stops within the name or number has no counters yet and adds nothing.
  if (p.state == stat_state::fields) {
    end_value(p);
    commit_line(p, out);
  }
}

std::string& stat_path() {
  static std::string path = "/proc/stat";
  return path;
}

// One open handle with its own copy of the counters. value32 and value16 are the storage that
// mas_get_met returns pointers to.
struct descriptor {
  bool open = false;
  std::vector<mas_cpu_counters> cpu;
  uint16_t ncpu = 0;
  std::vector<uint8_t> served;  // per processor: bit (id - 66) served from this reading
  bool ncpu_served = false;
  uint32_t value32 = 0;
  uint16_t value16 = 0;
};

constexpr int max_descriptors = 8;
// The index in this table is the number mas_open hands out.
std::array<descriptor, max_descriptors> descriptors;

// A new reading replaces the descriptor's only when it succeeds.
int read_counters(descriptor& d) {
  int fd = ::open(stat_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Parsed into a local array, so that a failure below leaves the old counters and served bits
  // intact.
  std::vector<mas_cpu_counters> cpu(MAS_MAX_CPUS);
  mas_reading reading{.ncpu = 0, .cpu = cpu.data(), .capacity = cpu.size()};
  stat_parser parser;
  char buffer[4096];
  ssize_t got;
  while (parser.state != stat_state::done && (got = ::read(fd, buffer, sizeof buffer)) > 0)
    feed(parser, buffer, static_cast<std::size_t>(got), &reading);
  finish(parser, &reading);
  ::close(fd);
  if (!parser.seen_cpu_line) return -1;
  cpu.resize(reading.ncpu);
  d.cpu = std::move(cpu);
  d.ncpu = reading.ncpu;
  // Nothing of the new reading has been handed out yet, so each metric can be served once before
  // the next read.
  d.served.assign(d.ncpu, 0);
  d.ncpu_served = false;
  return 0;
}

descriptor* find_descriptor(int md) {
  if (md < 0 || md >= max_descriptors || !descriptors[md].open) return nullptr;
  return &descriptors[md];
}

}  // namespace

int mas_parse_stat(const char* text, std::size_t n, mas_reading* out) {
  stat_parser parser;
  out->ncpu = 0;
  // Clears all entries first, because commit_line writes only the processors it finds.
  std::fill(out->cpu, out->cpu + out->capacity, mas_cpu_counters{});
  feed(parser, text, n, out);
  finish(parser, out);
  return parser.seen_cpu_line ? 0 : -1;
}

void mas_set_stat_path(const char* path) { stat_path() = path; }

int mas_open(const char* /*registry_path*/, int /*mode*/) {
  for (int md = 0; md < max_descriptors; ++md) {
    descriptor& d = descriptors[md];
    if (d.open) continue;
    // The slot is marked open only after a first reading succeeds, so a failure leaves it free.
    if (read_counters(d) != 0) return -1;
    d.open = true;
    return md;
  }
  return -1;
}

int mas_close(int md) {
  descriptor* d = find_descriptor(md);
  if (d == nullptr) return -1;
  *d = descriptor{};
  return 0;
}

// Asking again for a metric already served triggers a new reading; different metrics share one.
// Idle then wait of processor 0 come from the same reading, a second idle rereads the file, and a
// wait after that comes from the new one.
const void* mas_get_met(int md, unsigned id, unsigned instance) {
  descriptor* d = find_descriptor(md);
  if (d == nullptr) return nullptr;
  if (id == MAS_NCPU) {
    if (instance != 0) return nullptr;
    if (d->ncpu_served && read_counters(*d) != 0) return nullptr;
    d->ncpu_served = true;
    d->value16 = d->ncpu;
    return &d->value16;
  }
  if (id < MAS_CPU_IDLE || id > MAS_CPU_SYSTEM) return nullptr;
  // For example, id 68 gives bit 2, mask 4.
  uint8_t bit = static_cast<uint8_t>(1u << (id - MAS_CPU_IDLE));
  if (instance < d->served.size() && (d->served[instance] & bit) != 0 &&
      read_counters(*d) != 0)
    return nullptr;
  // Tested after the possible reread, which can change the number of processors and which of them
  // are present.
  if (instance >= d->ncpu || !d->cpu[instance].present) return nullptr;
  d->served[instance] |= bit;
  const mas_cpu_counters& c = d->cpu[instance];
  switch (id) {
    case MAS_CPU_IDLE: d->value32 = c.idle; break;
    case MAS_CPU_WAIT: d->value32 = c.wait; break;
    case MAS_CPU_USER: d->value32 = c.user; break;
    default: d->value32 = c.system; break;
  }
  // The next processor metric taken from this descriptor overwrites the value, so the caller must
  // copy it first.
  return &d->value32;
}
