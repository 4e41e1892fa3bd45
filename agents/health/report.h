// The overall health condition: each component of the agent reports its condition into a
// slot, and health/health carries the worst of them. The reporting filter keeps an ok
// component from reporting on every cycle.
#pragma once

// Condition codes of every object of the agent.
inline constexpr int CONDITION_OTHER = 1;  // not known or not supported
inline constexpr int CONDITION_OK = 2;
inline constexpr int CONDITION_DEGRADED = 3;
inline constexpr int CONDITION_FAILED = 4;

// The components of the overall condition, by slot.
enum health_slot : int {
  SLOT_CRIT_LOG = 0,   // critical error log
  SLOT_CORR_LOG = 1,   // correctable memory error log
  SLOT_ASR = 2,        // server recovery
  SLOT_THERMAL = 3,    // thermal condition
  SLOT_FTPS = 4,       // fault-tolerant power supply
  SLOT_POST = 5,       // POST messages
  SLOT_EVENT_LOG = 6,  // management event log
  HEALTH_SLOTS = 7,
};

// Stores the component's condition and rewrites health/health (tvkHeMibCondition) with the
// roll-up, on every call. 0, or -1 when health/health is not in object_list (the condition
// is stored all the same).
int report_condition(int condition, int slot);

// The roll-up of the stored conditions: the worst of 2, 3 and 4; 1 while no component has
// reported one of them (0 and 1 count for nothing).
int rolled_up_condition();

// The condition the slot holds now, 0 while its component has reported none.
int reported_condition(int slot);

// Forgets every component's condition (0: none reported yet).
void forget_conditions();

// How a component's reports pass the filter.
enum class filter_rule {
  // 1, 3 and 4 are reported on every cycle; 2 only once after each change into it.
  common,
  // As common, but 3 only right after an ok report (the fault-tolerant power supply's).
  degraded_after_ok,
};

// A component's filter: its last-reported word, -1 until it reported ok.
struct condition_filter {
  filter_rule rule = filter_rule::common;
  int last = -1;
};

// Reports the condition into the slot when the filter lets it pass, and moves the filter's
// word on. report_condition's result when reported, 0 when held back.
int report_filtered(condition_filter* filter, int condition, int slot);
