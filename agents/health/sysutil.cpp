// health/sysutil from "/dev/tcsm" request 50 and the ROM's running time; the PCI rows from
// request 52 and the server segment's bus list.
#include "agents/health/sysutil.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agentlib/log.h"
#include "agentlib/server/segment.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"
#include "platform/dev/csm.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"

namespace {

// Turns the system-management driver's samples into utilisation figures for the EISA bus and for
// each PCI bus row, keeping up to 60 past samples of each in memory. The first EISA poll just
// makes its object and reads the support word; later polls sample, average and write it. The PCI
// poll reads the driver's block, makes the rows once the segment's bus list is ready, and then
// takes one sample per row when 60 seconds have passed. Both collectors keep their state in
// file-level structures between polls, and forgetting that state makes the next poll a first one.
constexpr int ring_size = 60;
constexpr std::uint32_t NOT_YET = 0xFFFFFFFFu;  // a figure not available yet
// A driver size above this is refused before anything is allocated, and PCI polling then stays
// off.
constexpr std::size_t max_pci_block = 10240;
// Marks a history slot without a sample. It cannot clash with a real one, because stored shares
// lie between 0 and 1.
constexpr double EMPTY = -1.0;

constexpr health_attribute sysutil_attributes[] = {
    {.name = "tvkHeSysUtilLifeTime", .type = UNSIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeSysUtilEisaBusMin", .type = UNSIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeSysUtilEisaBusFiveMin", .type = UNSIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeSysUtilEisaBusThirtyMin", .type = UNSIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeSysUtilEisaBusHour", .type = UNSIGNED, .size = 4, .offset = 16},
};
constexpr health_attribute pci_attributes[] = {
    {.name = "tvkHeSysUtilPciIndex", .type = UNSIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeSysUtilPciBus", .type = UNSIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeSysUtilPciDevice", .type = UNSIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeSysUtilPciMin", .type = UNSIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeSysUtilPciFiveMin", .type = UNSIGNED, .size = 4, .offset = 16},
    {.name = "tvkHeSysUtilPciThirtyMin", .type = UNSIGNED, .size = 4, .offset = 20},
    {.name = "tvkHeSysUtilPciHour", .type = UNSIGNED, .size = 4, .offset = 24},
};
// Item indices of the sysutil object, so they must follow the order of sysutil_attributes.
enum eisa_word : int { LIFE = 0, EISA_MIN = 1, EISA_FIVE = 2, EISA_THIRTY = 3, EISA_HOUR = 4 };
// Item indices of a PCI row in the order of pci_attributes; make_pci_rows also loops from the
// device to the hour and needs them consecutive.
enum pci_word : int { PCI_ROW_INDEX, PCI_ROW_BUS, PCI_ROW_DEVICE, PCI_MIN, PCI_FIVE, PCI_THIRTY, PCI_HOUR };

std::time_t system_clock() { return std::time(nullptr); }

struct eisa_state {
  // Cleared after the object is made, so a failed creation is tried again at the next poll.
  bool first = true;
  int ring[ring_size] = {};
  int next = 0;  // where the next sample goes
  // Samples held so far, stopping at 60; it keeps the averages from reading slots that were never
  // filled.
  int fill = 0;
  std::time_t created = 0;
  std::time_t last_average = 0;
  // Sampling runs while this is 0, which is also the value kept when the ROM driver cannot be
  // read.
  std::uint32_t eisa_supported = 0;
};

struct pci_state {
  bool unsupported = false;  // the driver could not size its block: off for good
  // Empty until the driver has given its size, then reused for every read.
  std::vector<std::uint8_t> buffer;
  int rows = -1;  // -1 until the bus list gave the rows
  std::vector<std::array<double, ring_size>> history;
  // The slot shared by all rows' histories; it moves on once per sampling pass, not per row.
  int slot = 0;
  std::time_t last_update = 0;
};

sysutil_clock now = system_clock;
eisa_state eisa;
pci_state pci;

std::uint32_t running_time() {
  std::uint32_t value = 0;
  int length = sizeof value;
  // A variable that cannot be read shows as a running time of 0.
  if (read_rom_variable("TKPHOB", &value, &length) != 0) return 0;
  return value;
}

void set_word(OBJECT_T* object, int index, std::uint32_t value) {
  item_set_u32(&object_items(object)[index], value);
}

// The rounded mean of the newest count samples of the ring; NOT_YET when not enough.
std::uint32_t eisa_average(int count, bool enough) {
  if (!enough) return NOT_YET;
  int sum = 0;
  // next is the slot after the newest sample, so the walk steps back before it reads; from 0 it
  // goes to slot 59.
  int i = eisa.next;
  for (int k = 0; k < count; ++k) {
    i = i == 0 ? ring_size - 1 : i - 1;
    sum += eisa.ring[i];
  }
  // Adding half the count rounds to the nearest: over 5 samples a sum of 7 gives 9 / 5 = 1, and a
  // sum of 8 gives 10 / 5 = 2.
  return static_cast<std::uint32_t>((sum + count / 2) / count);
}

// There is no bounds check here; callers compare the block's size first.
std::uint32_t word(std::span<const std::uint8_t> block, std::size_t index) {
  return tvk::le_get32(block.data() + 4 * index);
}

std::uint32_t percent(double share) {
  // The fraction is cut off, not rounded: a share of 0.379 gives 37.
  return static_cast<std::uint32_t>(std::clamp(share * 100.0, 0.0, 100.0));
}

// The used part of the block: its words ask for it; 0 when they ask for more than held.
std::size_t pci_used(std::span<const std::uint8_t> block) {
  if (block.size() < 4 * (tvk::PCI_COUNTS + 1)) return 0;
  // Four bytes per sample and bus after a fixed part of 28: 60 samples on 4 buses need 60 * 4 * 4
  // + 28 = 988 bytes.
  std::uint64_t n = std::uint64_t{word(block, tvk::PCI_SAMPLES)} * word(block, tvk::PCI_BUSES) * 4u + 28u;
  return n <= block.size() ? static_cast<std::size_t>(n) : 0;
}

// The rows of the segment's buses, as many as the block has buses at most.
int make_pci_rows(std::span<const std::uint8_t> block) {
  int k = 0;
  int bus = -1;
  std::uint32_t buses = word(block, tvk::PCI_BUSES);
  while (static_cast<std::uint32_t>(k) < buses) {
    // Passing the last number back walks the list upwards, so a repeated bus number gets one row.
    bus = next_pci_bus(bus);
    if (bus < 0) break;
    char name[32];
    std::snprintf(name, sizeof name, "sysutilpci.%d", k);
    OBJECT_T* row = health_row(name, 28, pci_attributes);
    if (row == nullptr) return -1;
    set_word(row, PCI_ROW_INDEX, static_cast<std::uint32_t>(k));
    set_word(row, PCI_ROW_BUS, static_cast<std::uint32_t>(bus));
    // The device item keeps this value, since update_pci_row writes just the figures after it.
    for (int i = PCI_ROW_DEVICE; i <= PCI_HOUR; ++i) set_word(row, i, NOT_YET);
    log_data(row);
    ++k;
  }
  // Not ready yet: no rows, the next cycle asks again.
  if (k == 0 && bus == -1 && buses > 0) return 0;
  // Here the number of rows is final, even when it is 0 because the list had no bus (-2) or the
  // block has none. The test above needs buses > 0 because bus still holds its starting -1 when
  // the loop never ran.
  pci.rows = k;
  std::array<double, ring_size> empty;
  empty.fill(EMPTY);
  pci.history.assign(static_cast<std::size_t>(k), empty);
  return 0;
}

int update_pci_row(int k, std::span<const std::uint8_t> block) {
  char name[32];
  std::snprintf(name, sizeof name, "sysutilpci.%d", k);
  OBJECT_T* row = health_find(name);
  if (row == nullptr) return -1;
  double u = pci_bus_utilisation(block, k);
  // The row keeps the figures of its last sample.
  if (u < 0) return 0;  // no sample in this block
  auto& history = pci.history[static_cast<std::size_t>(k)];
  history[static_cast<std::size_t>(pci.slot)] = u;
  set_word(row, PCI_MIN, percent(u));
  double sum = 0;
  int i = pci.slot;
  // Walks back from the newest sample and stops at the first empty slot, so an average appears
  // once its whole span is filled. With 7 samples the 5-minute figure is set at n = 5, and the two
  // longer ones stay NOT_YET.
  for (int n = 1; n <= ring_size; ++n) {
    double v = history[static_cast<std::size_t>(i)];
    if (v == EMPTY) break;
    sum += v;
    if (n == 5) set_word(row, PCI_FIVE, percent(sum / 5));
    if (n == 30) set_word(row, PCI_THIRTY, percent(sum / 30));
    if (n == 60) set_word(row, PCI_HOUR, percent(sum / 60));
    i = i == 0 ? ring_size - 1 : i - 1;
  }
  log_data(row);
  return 0;
}

}  // namespace

void set_sysutil_clock(sysutil_clock clock) { now = clock != nullptr ? clock : system_clock; }

int eisa_percentage(std::span<const std::uint32_t> w) {
  if (w.size() < tvk::CSM_EISA_WORDS) return -1;
  float total = 0, busy_counts = 0;
  // Words 4 to 63 are the 60 sample totals, words 64 to 123 the 60 counts that belong to them.
  for (std::size_t i = 4; i < 64; ++i) total += static_cast<float>(w[i]);
  for (std::size_t i = 64; i < 124; ++i) busy_counts += static_cast<float>(w[i]);
  // No time sampled: no sample, rather than a division by zero.
  if (total == 0) return -1;
  // Counts are scaled by words 0 and 1 to the unit of the totals. With counts of 2500, word 0 at
  // 10000000 and word 1 at 1, busy is 25; against a total of 100 the result is 75.
  float busy = busy_counts * static_cast<float>(w[0]);
  busy = busy / 1e9f * static_cast<float>(w[1]);
  float share = (total - busy) / total;
  // The clamp covers scaled counts above the total, which would make the share negative.
  return static_cast<int>(std::clamp(share * 100.0f + 0.5f, 0.0f, 100.0f));
}

int poll_sysutil() {
  if (eisa.first) {
    OBJECT_T* object = health_create("sysutil", 1, 20, sysutil_attributes);
    if (object == nullptr) return -1;
    eisa.first = false;
    eisa.created = eisa.last_average = now();
    set_word(object, LIFE, running_time());
    for (int i = EISA_MIN; i <= EISA_HOUR; ++i) set_word(object, i, NOT_YET);
    log_data(object);
    std::uint32_t supported = 0;
    // A failed read is logged but does not fail the poll, because the object already exists.
    if (rom_fd < 0 || read_word(rom_fd, tvk::VROM_EISA_SUPPORTED, &supported) != 0) {
      write_log(stderr, "Get EISA_SUPPORTED flag from vrom failed!\n");
      supported = 0;
    }
    eisa.eisa_supported = supported;
    return 0;
  }
  OBJECT_T* object = health_find("sysutil");
  if (object == nullptr) return -1;
  if ((csm_status & 1u) != 0 && eisa.eisa_supported == 0) {
    std::time_t t = now();
    bool due = t - eisa.last_average >= 60;
    // Moved on even when this poll gets no sample; the averages then wait for the next minute.
    if (due) eisa.last_average = t;
    std::uint32_t block[tvk::CSM_EISA_WORDS] = {};
    int sample = -1;
    // A block is used when its own sample count matches the fixed layout eisa_percentage reads;
    // otherwise sample stays -1 and the ring is left alone.
    if (dev_csm >= 0 && tvk::dev_ioctl(dev_csm, tvk::CSM_EISA_UTIL, block, sizeof block) == 0 &&
        block[2] == tvk::CSM_EISA_SAMPLES)
      sample = eisa_percentage(block);
    if (sample >= 0) {
      eisa.ring[eisa.next] = sample;
      eisa.next = (eisa.next + 1) % ring_size;
      eisa.fill = std::min(eisa.fill + 1, ring_size);
      set_word(object, EISA_MIN, static_cast<std::uint32_t>(sample));
      if (due) {
        std::time_t age = t - eisa.created;
        // Both the number of samples and the age must suffice. With 6 samples at an age of 310
        // seconds the 5-minute average is set, while the others show NOT_YET.
        set_word(object, EISA_FIVE, eisa_average(5, eisa.fill > 5 && age >= 300));
        set_word(object, EISA_THIRTY, eisa_average(30, eisa.fill > 30 && age >= 1800));
        set_word(object, EISA_HOUR, eisa_average(60, eisa.fill >= 60 && age >= 3600));
      }
    }
  }
  // The running time is refreshed and the object written even when no bus sample was taken.
  set_word(object, LIFE, running_time());
  log_data(object);
  return 0;
}

int next_pci_bus(int previous) {
  stdeq_shm* shm = segment_attach_existing();
  if (shm == nullptr) return -1;
  std::uint8_t buses[SEGMENT_BUSES];
  // The list is copied to local memory, so the segment can be released before the search.
  int count = segment_pci_buses(shm, buses);
  segment_detach(shm);
  if (count < 0) return -1;
  for (int i = 0; i < count; ++i)
    if (buses[i] > previous) return buses[i];
  return -2;
}

int read_pci_util(std::vector<std::uint8_t>* copy) {
  // The size is asked once. The same request serves both steps: first with a single word that
  // returns the size, then with the full buffer.
  if (pci.buffer.empty()) {
    std::uint32_t size = 0xFFFFFFFFu;
    // A driver without PCI utilisation data switches it off: the server is polled without.
    if (dev_csm < 0 || tvk::dev_ioctl(dev_csm, tvk::CSM_PCI_UTIL, &size, sizeof size) != 0) {
      write_log(stderr, "PCI BUS Util Size ioctl failed! err=%dh\n", errno);
      pci.unsupported = true;
      return PCI_OFF;
    }
    if (size == 0) {
      util_available = 0;
      return PCI_OFF;
    }
    if (size > max_pci_block) {
      write_log(stderr, "Can't get size for PCI BUS Util buffer!\n");
      pci.unsupported = true;
      return PCI_OFF;
    }
    pci.buffer.assign(size, 0);
  }
  // A failure here keeps the buffer, so the next poll goes straight to the data.
  if (tvk::dev_ioctl(dev_csm, tvk::CSM_PCI_UTIL, pci.buffer.data(), pci.buffer.size()) != 0) {
    write_log(stderr, "PCI BUS Util ioctl failed! err=%dh\n", errno);
    return -1;
  }
  std::size_t used = pci_used(pci.buffer);
  if (used == 0) return PCI_REFUSED;
  copy->assign(pci.buffer.begin(), pci.buffer.begin() + static_cast<std::ptrdiff_t>(used));
  return 0;
}

double pci_bus_utilisation(std::span<const std::uint8_t> block, int b) {
  if (block.size() < 4 * (tvk::PCI_COUNTS)) return -1;
  std::uint32_t interval = word(block, tvk::PCI_INTERVAL);
  if (interval == 0) {
    write_log(stderr, "Invalid PCI utilization information: sampling_interval is zero\n");
    return 0;
  }
  std::uint32_t samples = word(block, tvk::PCI_SAMPLES);
  std::uint32_t index = word(block, tvk::PCI_INDEX);
  // This also catches a block with 0 samples, before the index is used.
  if (index >= samples) {
    write_log(stderr,
              "Invalid PCI utilization information: current index greater than number of samples\n");
    return 0;
  }
  // The number of samples that make up a minute: 12 for an interval of 5 seconds, 0 for one above
  // 60.
  std::uint32_t count = 60 / interval;
  if (count == 0 || b < 0) return -1;
  // Each bus has its samples in one run, so with 60 samples bus 1 starts 60 words after bus 0.
  std::size_t first = tvk::PCI_COUNTS + static_cast<std::size_t>(b) * samples;
  if ((first + samples) * 4 > block.size()) return -1;
  double unit = word(block, tvk::PCI_UNIT) * 1e-9;
  double sum = 0;
  std::uint32_t s = index;
  for (std::uint32_t n = 0; n < count; ++n) {
    // A count times the unit is time in seconds, taken off the interval. With an interval of 5, a
    // unit of 30 and a count of 50000000, that is 1.5 seconds and a share of 0.7.
    sum += (interval - word(block, first + s) * unit) / interval;
    s = s == 0 ? samples - 1 : s - 1;
  }
  return std::clamp(sum / count, 0.0, 1.0);
}

int poll_sysutilpci() {
  if (util_available == 0 || pci.unsupported) return 0;
  std::vector<std::uint8_t> block;
  int read = read_pci_util(&block);
  if (read < 0) return -1;
  if (read != 0) return 0;
  if (pci.rows < 0) {
    // Set before the rows are made, so their first sample comes at least 60 seconds later.
    pci.last_update = now();
    if (make_pci_rows(block) != 0) return -1;
    if (pci.rows < 0) return 0;
  }
  std::time_t t = now();
  if (t - pci.last_update < 60) return 0;
  pci.last_update = t;
  std::uint32_t interval = word(block, tvk::PCI_INTERVAL);
  // The samples must cover a whole minute, or the backward walk in pci_bus_utilisation would count
  // some twice. The zero test comes first to protect the division.
  if (interval == 0 || word(block, tvk::PCI_SAMPLES) < 60 / interval) return 0;
  // The block may now report fewer buses than there are rows; the extra rows are left as they are.
  std::uint32_t rows = std::min(static_cast<std::uint32_t>(pci.rows), word(block, tvk::PCI_BUSES));
  for (int k = 0; static_cast<std::uint32_t>(k) < rows; ++k)
    if (update_pci_row(k, block) != 0) return -1;
  // Moved after the loop so that every row's sample of this pass lands in the same slot.
  pci.slot = (pci.slot + 1) % ring_size;
  return 0;
}

// Also drops the driver's size and the unsupported mark, so the driver is asked again. The clock
// and util_available are not reset.
void forget_sysutil() {
  eisa = eisa_state{};
  pci = pci_state{};
}
