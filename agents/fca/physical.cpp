// Physical drive status.
#include "agents/fca/physical.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>

#include "agents/fca/blink.h"
#include "agents/fca/fcacmd.h"
#include "agents/fca/reply.h"

namespace {

using tvk::le_get16;
using tvk::le_get32;

// Refreshes the drives of a storage system one by one. For each, monitoring reads the counters,
// function tests and exceedance states, an identify command gives the self-monitoring status and
// failure code, and these findings together with the failed and configured maps are reduced to one
// status and condition. One set of buffers serves all drives in turn, so it is preset before each
// drive's commands to keep the previous drive's data out. A failed command does not stop the loop;
// the first failure is returned at the end.
constexpr std::size_t DRIVE_STATUS_SIZE = 256;
constexpr std::size_t CONTROLS_SIZE = 128;
constexpr std::size_t IDENTIFY_SIZE = 1536;
// Real percents are clamped to 0 to 100, so 255 cannot be mistaken for one.
constexpr std::uint8_t UNKNOWN_PERCENT = 255;
// EXCEEDED counts only together with MONITORED: a control word of 0x3000 gives state 2, 0x2000
// gives 1, and 0x1000 gives 3 like any unmonitored word.
constexpr std::uint16_t MONITORED = 1u << 13;
constexpr std::uint16_t EXCEEDED = 1u << 12;
constexpr std::uint8_t HAS_MONITORING = 2;
constexpr std::uint8_t PRE_FAILURE_MONITORED = 3;

constexpr std::uint8_t DRIVE_NOT_CONFIGURED = 2;
constexpr std::uint8_t DRIVE_OK = 3;
constexpr std::uint8_t DRIVE_THRESHOLD_EXCEEDED = 4;
constexpr std::uint8_t DRIVE_PREDICTIVE_FAILURE = 5;
constexpr std::uint8_t DRIVE_FAILED = 6;

// Monitoring control words: used reallocations, spin-up time, function tests 1-3, in the
// order of the exceedance states.
constexpr int control_words[5] = {40, 28, 32, 34, 36};

// The offsets are those of a drive status reply, little-endian and partly unaligned. The spin-up
// time is not set here because monitoring takes it from the other reply.
void counters_from(FcaDriveCounters* c, const std::uint8_t* s) {
  c->reference_minutes = le_get32(s + 68);
  c->reads = le_get32(s + 72);
  c->reads_high = le_get32(s + 76);
  c->hard_read_errors = le_get32(s + 80);
  c->read_retries = le_get32(s + 84);
  c->writes = le_get32(s + 96);
  c->writes_high = le_get32(s + 100);
  c->hard_write_errors = le_get32(s + 104);
  c->write_retries = le_get32(s + 108);
  c->seeks = le_get32(s + 112);
  c->seeks_high = le_get32(s + 116);
  c->seek_errors = le_get32(s + 120);
  c->seek_errors_high = le_get32(s + 124);
  c->reallocations = le_get32(s + 146);
  c->other_timeouts = le_get16(s + 152);
  c->read_failures = le_get16(s + 158);
  c->write_failures = le_get16(s + 160);
  c->format_errors = le_get16(s + 162);
  c->not_ready = le_get32(s + 166);
  c->bus_faults = le_get32(s + 178);
  c->hot_plugs = le_get32(s + 182);
  c->media_errors = le_get16(s + 198);
  c->hardware_errors = le_get16(s + 200);
  c->aborted_commands = le_get16(s + 202);
  c->spin_up_errors = le_get16(s + 204);
  c->bad_target_errors = le_get16(s + 206);
}

// Every counter unknown; the spin-up time is the selector 1 read's.
void counters_unknown(FcaDriveCounters* c) {
  const std::uint16_t spin_up = c->spin_up;
  // Fills the whole struct with 0xFF, so it must stay made of plain integers; a 16-bit counter
  // then reads 65535.
  std::memset(c, 0xFF, sizeof *c);
  c->spin_up = spin_up;
}

// A text of the drive status reply where the drive's own is empty.
template <std::size_t N>
void fill_empty(char (&text)[N], const std::uint8_t* field, std::size_t width) {
  if (text[0] == '\0') fca_reply_text(text, field, width);
}

// Values not listed, DRIVE_OK among them, count as OK, so a new bad status needs its own case
// here.
std::uint8_t drive_condition(std::uint8_t status) {
  switch (status) {
    case DRIVE_FAILED: return FCA_CONDITION_FAILED;
    case DRIVE_THRESHOLD_EXCEEDED:
    case DRIVE_PREDICTIVE_FAILURE: return FCA_CONDITION_DEGRADED;
    case 1:
    case DRIVE_NOT_CONFIGURED: return FCA_CONDITION_OTHER;
    default: return FCA_CONDITION_OK;
  }
}

struct drive_buffers {
  std::uint8_t now[DRIVE_STATUS_SIZE];   // selector 1
  std::uint8_t base[DRIVE_STATUS_SIZE];  // selector 0
  std::uint8_t controls[CONTROLS_SIZE];
  std::uint8_t identify[IDENTIFY_SIZE];
};

// Monitoring counters, function tests and exceedance states of one drive. 0 or the first
// failure of its reads.
int monitoring(FcaHandle* path, FcaPhysical* d, drive_buffers* b) {
  // 0xFF makes a word that was never read come out as 0xFFFF, which fca_threshold_percent takes as
  // an unknown current value.
  for (std::uint8_t* s : {b->base, b->now}) {
    std::memset(s, 0xFF, DRIVE_STATUS_SIZE);
    s[0] = s[20] = s[28] = 0;  // no texts
  }
  std::memset(b->controls, 0, CONTROLS_SIZE);
  d->monitoring_read = 1;
  if (d->has_monitoring != HAS_MONITORING) {
    counters_unknown(&d->counters);
    std::fill(std::begin(d->function_tests), std::end(d->function_tests), UNKNOWN_PERCENT);
    std::fill(std::begin(d->exceeded), std::end(d->exceeded), 3);
    return 0;
  }
  // All three commands are sent even when one fails, and each result guards only what depends on
  // it.
  const int base_rc = fca_drive_status(path, d->id, 0, b->base);
  const int now_rc = fca_drive_status(path, d->id, 1, b->now);
  const int controls_rc = fca_drive_monitoring(path, d->id, b->controls);
  if (base_rc == 0) counters_from(&d->counters, b->base);
  else counters_unknown(&d->counters);
  // When this read fails, the spin-up time of the last refresh stays.
  if (now_rc == 0) d->counters.spin_up = le_get16(b->now + 132);
  fill_empty(d->model, b->base + 28, 40);
  fill_empty(d->serial, b->base, 20);
  fill_empty(d->firmware, b->base + 20, 8);
  for (int k = 0; k < 3; ++k) {
    if (now_rc != 0 || controls_rc != 0) {
      d->function_tests[k] = UNKNOWN_PERCENT;
      continue;
    }
    // For k = 0, 1, 2 the values lie at 136, 138 and 140 and their control words at 32, 34 and 36,
    // the last three entries of control_words.
    const int at = 136 + 2 * k;
    const bool supported = (le_get16(b->controls + 32 + 2 * k) & MONITORED) != 0;
    d->function_tests[k] = fca_threshold_percent(le_get16(b->now + at), le_get16(b->base + at),
                                                 d->threshold_values[k], supported);
  }
  for (int k = 0; k < 5; ++k) {
    const std::uint16_t word = le_get16(b->controls + control_words[k]);
    if (controls_rc == 0 && (word & MONITORED)) d->exceeded[k] = word & EXCEEDED ? 2 : 1;
    else d->exceeded[k] = 3;
  }
  if (base_rc != 0) return base_rc;
  return now_rc != 0 ? now_rc : controls_rc;
}

}  // namespace

// The scale gives 100 at the base, 80 at the threshold and 0 at five times that distance. With
// base 0 and threshold 100, a value of 50 gives -320 / 32 + 100 = 90, and 500 gives 0.
std::uint8_t fca_threshold_percent(int a, int b, int c, bool supported) {
  if (!supported || c == 0 || a == 0xFFFF) return UNKNOWN_PERCENT;
  int d = 100;
  if (b != c) {
    // A base above the threshold is replaced by 0, which keeps the divisor positive, as c is not 0
    // here.
    if (b > c) b = 0;
    d = ((b - a) * 640 / (c - b)) / 32 + 100;
  }
  d = std::clamp(d, 0, 100);
  // Integer division can blur the threshold, so the side is forced: with base 0 and threshold
  // 1000, a value of 1001 computes to 80 and is returned as 79.
  if (a == c) return 80;
  if (a > c && d >= 80) return 79;
  if (a < c && d <= 80) return 81;
  return static_cast<std::uint8_t>(d);
}

int fca_refresh_physical_drives(FcaHandle* path, FcaBox* box) {
  auto* b = new (std::nothrow) drive_buffers;
  if (b == nullptr) return -1;
  int result = 0;
  // A storage system without drives keeps this starting value as its condition.
  std::uint8_t worst = FCA_CONDITION_OTHER;
  for (FcaPhysical* d = box->physicals; d != nullptr; d = d->next) {
    if (int rc = monitoring(path, d, b); rc != 0 && result == 0) result = rc;
    const bool failed = fca_map_test(box->failed, d->id);
    // 1 stands unless pre-failure monitoring is on and the identify succeeds. A failed identify
    // thus resets this status but leaves the old failure code.
    d->smart_status = 1;
    std::memset(b->identify, 0, IDENTIFY_SIZE);
    if (int rc = fca_identify_physical_drive(path, d->id, b->identify); rc != 0) {
      if (result == 0) result = rc;
    } else {
      if (d->pre_failure == PRE_FAILURE_MONITORED) d->smart_status = b->identify[104] & 0x0A ? 3 : 2;
      d->failure_code = failed ? b->identify[102] : 0;
    }
    d->blink_time = fca_physical_blink_time(*box, *d);
    // The order sets the precedence: a failed drive stays failed whatever else was found, and an
    // unconfigured drive over a threshold shows the threshold.
    if (failed) d->status = DRIVE_FAILED;
    else if (std::find(std::begin(d->exceeded), std::end(d->exceeded), 2) != std::end(d->exceeded))
      d->status = DRIVE_THRESHOLD_EXCEEDED;
    else if (d->smart_status == 3) d->status = DRIVE_PREDICTIVE_FAILURE;
    else if (!fca_map_test(box->configured, d->id)) d->status = DRIVE_NOT_CONFIGURED;
    else d->status = DRIVE_OK;
    d->condition = drive_condition(d->status);
    worst = fca_worse(worst, d->condition);
  }
  delete b;
  box->physical_condition = worst;
  return result;
}
