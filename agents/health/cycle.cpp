// The order of the health agent's collection cycle. Each step is a collector of its own
// unit; a step whose collector is not built yet keeps its place as a marked row.
#include "agents/health/cycle.h"

#include "agents/health/asr.h"
#include "agents/health/corr_log.h"
#include "agents/health/crit_log.h"
#include "agents/health/devices.h"
#include "agents/health/event_log.h"
#include "agents/health/redundant_fan.h"
#include "agents/health/res_mem.h"
#include "agents/health/temperature.h"
#include "agents/health/thermal.h"

namespace {

struct cycle_step {
  const char* what;
  int (*collect)();   // nullptr: the collector is not built yet
  bool (*due)();      // nullptr: every cycle
  bool counts;        // a failure of the step fails the cycle
};

bool event_log_there() { return event_log_present != 0; }
bool temperatures_there() { return temp_probe == 0; }
bool redundant_fans_there() { return rfan_probe == 0; }

// INCOMPLETE (the collectors of the management processor, the fault-tolerant power supply,
// power supplies (with their repeated probe while none are found), bus utilisation and the
// DC-DC converters join their rows with their units.
constexpr cycle_step cycle_steps[] = {
    {.what = "critical error log", .collect = poll_crit_log, .due = nullptr, .counts = true},
    {.what = "correctable memory error log", .collect = poll_corr_log, .due = nullptr, .counts = true},
    {.what = "management processor", .collect = nullptr, .due = nullptr, .counts = true},
    {.what = "management event log", .collect = poll_event_log, .due = event_log_there, .counts = true},
    {.what = "server recovery", .collect = poll_asr, .due = nullptr, .counts = true},
    {.what = "fault-tolerant power supply", .collect = nullptr, .due = nullptr, .counts = true},
    {.what = "thermal condition", .collect = poll_thermal, .due = nullptr, .counts = true},
    {.what = "system fans", .collect = poll_fans, .due = nullptr, .counts = true},
    {.what = "memory protection", .collect = poll_memory_protection, .due = nullptr, .counts = true},
    {.what = "temperature sensors", .collect = poll_temperatures, .due = temperatures_there, .counts = true},
    {.what = "redundant fans", .collect = poll_redundant_fans, .due = redundant_fans_there, .counts = true},
    {.what = "power supplies", .collect = nullptr, .due = nullptr, .counts = true},
    {.what = "bus utilisation", .collect = nullptr, .due = nullptr, .counts = true},
    {.what = "DC-DC converters", .collect = nullptr, .due = nullptr, .counts = false},
};

}  // namespace

int run_cycle() {
  for (const auto& step : cycle_steps) {
    if (step.collect == nullptr || (step.due != nullptr && !step.due())) continue;
    if (step.collect() != 0 && step.counts) return -1;
  }
  return 0;
}
