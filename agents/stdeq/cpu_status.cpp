// check_cpu_status: the agent's side of the processor hand-over through the segment.
#include "agents/stdeq/cpu_status.h"

#include <cstdio>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agentlib/server/segment.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/stdeq.h"

namespace {

// tvkSeCpuThreshPassed values.
constexpr std::uint32_t monitoring_unavailable = 1;
// The row holds 2 or 3 while monitoring works. The stored value doubles as the memory of the last
// evaluation, which is how a new crossing is told from an old one.
constexpr std::uint32_t threshold_not_passed = 2;
constexpr std::uint32_t threshold_passed = 3;

// tvkSeCpuSlot, tvkSeCpuSocketNumber, tvkSeCpuSpeed, tvkSeCpuExtSpeed, tvkSeCpuName.
constexpr int trap_attributes[] = {1, 8, 3, 6, 2};
constexpr const char* trap_text = "CPU internal corrected errors have passed a set threshold.";

// Callback that segment_check_cpus gets from check_cpu_status. Both items are looked up before
// either is changed, so a row lacking one of them is left as it was.
int update_processor(const segment_cpu_change& change, void*) {
  char name[OBJECT_NAME_SIZE];
  std::snprintf(name, sizeof name, "stdeq/cpu.%d", change.unit);
  OBJECT_T* cpu = find_object(&object_list, 0, name);
  if (cpu == nullptr) return -1;
  int status = lookup_item(cpu, "tvkSeCpuStatus");
  int passed = lookup_item(cpu, "tvkSeCpuThreshPassed");
  if (status < 0 || passed < 0) return -1;
  ITEM_T* items = object_items(cpu);
  item_set_u32(&items[status], static_cast<std::uint32_t>(change.condition));
  std::uint32_t state = item_get_u32(&items[passed]);
  if (state != monitoring_unavailable) {
    // The trap goes out only on the step from 2 to 3. A failed send is logged, and the row still
    // moves to 3, so the next evaluation does not send it again.
    if (change.threshold_passed && state != threshold_passed &&
        send_trap(cpu, trap_attributes, static_cast<int>(std::size(trap_attributes)), trap_text,
                  CPU_THRESHOLD_TRAP) != 0)
      write_log(stderr, "##### send trap failed\n");
    item_set_u32(&items[passed], change.threshold_passed ? threshold_passed : threshold_not_passed);
  }
  write_object(cpu);
  return 0;
}

}  // namespace

int check_cpu_status() {
  int overall = 0;
  if (segment_check_cpus(update_processor, nullptr, &overall) != 0) return -1;
  // An overall condition of 0 leaves the misc object as it is.
  if (overall != 0) set_misc_condition(overall);
  return 0;
}
