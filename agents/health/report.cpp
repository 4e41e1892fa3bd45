// The roll-up of the components' conditions into health/health, and the reporting filter.
#include "agents/health/report.h"

#include "agentlib/registry.h"
#include "agents/health/health.h"

namespace {

// Keeps each component's latest condition by slot and derives one overall value from them.
// report_filtered decides whether a condition reaches report_condition, which stores it and
// rewrites health/health from rolled_up_condition.
int component_condition[HEALTH_SLOTS] = {};

}  // namespace

int rolled_up_condition() {
  int overall = CONDITION_OTHER;
  for (int condition : component_condition) {
    if (condition == CONDITION_FAILED) return CONDITION_FAILED;
    // An ok replaces only CONDITION_OTHER, so the order of the slots does not matter: 2, 3, 2
    // still gives 3.
    if (condition == CONDITION_DEGRADED) overall = CONDITION_DEGRADED;
    if (condition == CONDITION_OK && overall == CONDITION_OTHER) overall = CONDITION_OK;
  }
  return overall;
}

int report_condition(int condition, int slot) {
  if (slot >= 0 && slot < HEALTH_SLOTS) component_condition[slot] = condition;
  OBJECT_T* health = health_find("health");
  if (health == nullptr) return -1;
  item_set_i32(object_items(health), rolled_up_condition());
  log_data(health);
  return 0;
}

int reported_condition(int slot) {
  return slot >= 0 && slot < HEALTH_SLOTS ? component_condition[slot] : 0;
}

void forget_conditions() {
  for (int& condition : component_condition) condition = 0;
}

int report_filtered(condition_filter* filter, int condition, int slot) {
  bool report = true;
  if (condition == CONDITION_OK) {
    report = filter->last == -1;
    filter->last = 0;
  } else if (condition == CONDITION_DEGRADED && filter->rule == filter_rule::degraded_after_ok) {
    // With this rule the cycles 2, 2, 3, 3, 2 are reported, held, reported, held, reported. A held
    // condition leaves the slot as it was.
    report = filter->last == 0;
    filter->last = -1;
  } else {
    filter->last = -1;
  }
  return report ? report_condition(condition, slot) : 0;
}
