// Processor utilisation: time counters from the metric library, busy shares pushed into
// four rings kept in each row's data area behind the five attributes.
#include "agents/host/cpu.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentlib/registry.h"
#include "agents/host/host.h"
#include "agentlib/agent/runtime.h"
#include "platform/mas/mas.h"

namespace {

// Turns cumulative per-processor time counters into the averages that the row attributes serve.
// do_cpu opens the metrics on first use, reads the counters into the current array, creates the
// rows if asked and then takes a sample. A sample compares current with previous, pushes the busy
// percentage into the first ring and, each time that ring has wrapped, pushes its average into the
// three longer ones. The current reading then becomes the previous one.
constexpr int counters = 4;  // metrics 66 to 69 per processor
constexpr unsigned metric_ids[counters] = {MAS_CPU_IDLE, MAS_CPU_WAIT, MAS_CPU_USER,
                                           MAS_CPU_SYSTEM};
constexpr uint32_t no_value = 0xFFFFFFFF;

// One ring's header as the row stores it; the slots' address word is always 0.
struct cpu_ring {
  uint32_t position;
  uint32_t capacity;
  uint32_t taken;
  uint32_t slots_ref;
};
static_assert(sizeof(cpu_ring) == 16);

struct ring_shape {
  int slots;
  int seconds;  // age below which the ring's average is not served yet
};
// The slot counts equal the lengths of slots1 to slots4 in cpu_data. The first ring's capacity is
// not taken from here but worked out from the poll interval.
constexpr ring_shape rings[] = {
    {.slots = 60, .seconds = 0},
    {.slots = 5, .seconds = 300},
    {.slots = 30, .seconds = 1800},
    {.slots = 60, .seconds = 3600},
};

// The data area of a row.
struct cpu_data {
  uint32_t index;
  uint32_t average[4];  // one minute, five, thirty, sixty
  cpu_ring ring[4];
  uint32_t slots1[60];
  uint32_t slots2[5];
  uint32_t slots3[30];
  uint32_t slots4[60];
};
static_assert(sizeof(cpu_data) == 704);

constexpr host_attribute cpu_attributes[] = {
    {.name = "tvkHoCpuUtilUnitIndex", .size = 4, .type = UNSIGNED, .access = RD,
     .offset = offsetof(cpu_data, index)},
    {.name = "tvkHoCpuUtilMin", .size = 4, .type = UNSIGNED, .access = RD,
     .offset = offsetof(cpu_data, average[0])},
    {.name = "tvkHoCpuUtilFiveMin", .size = 4, .type = UNSIGNED, .access = RD,
     .offset = offsetof(cpu_data, average[1])},
    {.name = "tvkHoCpuUtilThirtyMin", .size = 4, .type = UNSIGNED, .access = RD,
     .offset = offsetof(cpu_data, average[2])},
    {.name = "tvkHoCpuUtilHour", .size = 4, .type = UNSIGNED, .access = RD,
     .offset = offsetof(cpu_data, average[3])},
};

uint32_t* ring_slots(cpu_data* data, int r) {
  switch (r) {
    case 0: return data->slots1;
    case 1: return data->slots2;
    case 2: return data->slots3;
    default: return data->slots4;
  }
}

struct cpu_state {
  bool opened = false;
  int md = -1;
  int ncpu = 0;
  uint32_t* current = nullptr;   // ncpu x counters
  uint32_t* previous = nullptr;
  std::time_t start = 0;
};
cpu_state state;

std::time_t system_clock() { return std::time(nullptr); }
std::time_t (*clock_now)() = system_clock;

// The average of the ring after value is stored at its write position.
uint32_t ring_push(cpu_ring& ring, uint32_t* slots, uint32_t value) {
  slots[ring.position] = value;
  ++ring.taken;
  // Until the ring has filled, only the slots written so far count, so n is at least 1. With
  // capacity 3, pushing 10, 20, 30 and 40 overwrites slot 0: the slots hold 40, 20, 30 and the
  // average is 90 / 3 = 30.
  uint32_t n = ring.taken < ring.capacity ? ring.taken : ring.capacity;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += slots[i];
  ring.position = ring.position >= ring.capacity - 1 ? 0 : ring.position + 1;
  return sum / n;
}

int open_counters() {
  state.md = mas_open("/var/adm/metreg.data", 2);
  if (state.md < 0) return -1;
  const void* count = mas_get_met(state.md, MAS_NCPU, 0);
  uint16_t n = 1;
  if (count != nullptr) std::memcpy(&n, count, sizeof n);
  state.ncpu = n > cpu_max_processors ? 1 : n;
  std::size_t words = static_cast<std::size_t>(state.ncpu) * counters;
  // At least one word is requested, so that NULL means out of memory even with no processors. The
  // zeroed previous array makes the first sample cover the counters' whole totals.
  state.current = static_cast<uint32_t*>(std::calloc(words ? words : 1, sizeof(uint32_t)));
  state.previous = static_cast<uint32_t*>(std::calloc(words ? words : 1, sizeof(uint32_t)));
  if (state.current == nullptr || state.previous == nullptr) return -1;
  state.opened = true;
  return 0;
}

void read_counters() {
  for (int i = 0; i < state.ncpu; ++i)
    for (int k = 0; k < counters; ++k) {
      const void* value = mas_get_met(state.md, metric_ids[k], static_cast<unsigned>(i));
      uint32_t v = 0;
      if (value != nullptr) std::memcpy(&v, value, sizeof v);
      state.current[i * counters + k] = v;
    }
}

int create_rows() {
  state.start = clock_now();
  int interval = poll_interval > 0 ? poll_interval : 1;
  // The first ring holds about a minute of samples: 12 at an interval of 5 seconds, 1 at 60. An
  // interval below 1 counts as 1, which keeps the capacity within the 60 slots.
  uint32_t first_capacity = static_cast<uint32_t>(60 / interval);
  if (first_capacity < 1) first_capacity = 1;
  for (int n = 0; n < state.ncpu; ++n) {
    char file[OBJECT_NAME_SIZE];
    std::snprintf(file, sizeof file, "%s.%d", "cpu", n);
    OBJECT_T* object = host_create_object(file, 1, sizeof(cpu_data), cpu_attributes);
    if (object == nullptr) return -1;
    auto* data = reinterpret_cast<cpu_data*>(object_data(object));
    data->index = static_cast<uint32_t>(n);
    for (int r = 0; r < 4; ++r) {
      data->average[r] = no_value;
      data->ring[r].capacity = r == 0 ? first_capacity : static_cast<uint32_t>(rings[r].slots);
    }
    log_data(object);
  }
  return 0;
}

// Busy share of processor i between the previous and the current reading, in percent.
uint32_t utilisation(int i) {
  const uint32_t* now = &state.current[i * counters];
  const uint32_t* before = &state.previous[i * counters];
  // Unsigned differences stay right when a counter wraps once between readings. From idle 100,
  // wait 20, user 50, system 30 to 140, 30, 70, 40 the total is 80 and busy is 80 - 40 - 10 = 30,
  // so 37.5 percent rounds to 38.
  uint32_t total = (now[0] + now[1] + now[2] + now[3]) -
                   (before[0] + before[1] + before[2] + before[3]);
  if (total == 0) return 0;
  uint32_t busy = total - (now[0] - before[0]) - (now[1] - before[1]);
  return static_cast<uint32_t>(static_cast<double>(busy) * 100 / static_cast<double>(total) +
                               0.5);
}

int sample_rows() {
  std::time_t age = clock_now() - state.start;
  for (int i = 0; i < state.ncpu; ++i) {
    uint32_t value = utilisation(i);
    char name[OBJECT_NAME_SIZE];
    std::snprintf(name, sizeof name, "%s/cpu.%d", "host", i);
    OBJECT_T* object = find_object(&object_list, 0, name);
    if (object == nullptr) return -1;
    auto* data = reinterpret_cast<cpu_data*>(object_data(object));
    // Read before the push moves the position. Zero means the ring has wrapped, or that this is
    // the first sample, so the longer rings get one value per turn of the first ring.
    bool minute_done = data->ring[0].position == 0;
    data->average[0] = ring_push(data->ring[0], data->slots1, value);
    if (minute_done) {
      uint32_t minute = data->average[0];
      for (int r = 1; r < 4; ++r) {
        data->average[r] = ring_push(data->ring[r], ring_slots(data, r), minute);
        // The value still goes into the ring while the average is held back, so the first average
        // served already rests on the earlier minutes.
        if (age < rings[r].seconds) data->average[r] = no_value;
      }
    }
    log_data(object);
  }
  std::memcpy(state.previous, state.current,
              static_cast<std::size_t>(state.ncpu) * counters * sizeof(uint32_t));
  return 0;
}

}  // namespace

void cpu_set_clock(std::time_t (*now)()) { clock_now = now ? now : system_clock; }

void cpu_reset() {
  if (state.md >= 0) mas_close(state.md);
  std::free(state.current);
  std::free(state.previous);
  state = cpu_state{};
}

int do_cpu(int create) {
  if (!state.opened && open_counters() != 0) {
    // Releases whatever was opened or allocated before the failure; opened stays false, so the
    // next call tries again from the start.
    cpu_reset();
    return -1;
  }
  read_counters();
  if (create && create_rows() != 0) return -1;
  return sample_rows();
}
