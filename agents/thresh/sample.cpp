// Sampling, evaluation and threshold traps. All comparisons are signed 32-bit; the delta of
// a counter is taken modulo 2^32.
#include "agents/thresh/sample.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agents/thresh/variable.h"

namespace {

// Drives the passes over the alarm rows: sample_alarms counts the pass, retires marked rows and
// hands due ones to evaluate_alarm, which reads the variable and calls send_alarm_trap on a
// crossing. All rows share this counter, so rows with equal intervals fall due in the same pass.
// The sent flags and delta base live only in alarm_row, while status and value go to the registry
// row.
unsigned poll_count = 0;

// Columns a rising trap carries. The falling list must keep the same length, since send_alarm_trap
// takes the count from this one for both.
constexpr int rising_indices[] = {alarm_variable, alarm_sample_type, alarm_value, alarm_rising,
                                  alarm_owner,    alarm_severity,    alarm_description};
constexpr int falling_indices[] = {alarm_variable, alarm_sample_type, alarm_value, alarm_falling,
                                   alarm_owner,    alarm_severity,    alarm_description};

constexpr const char* trap_format =
    "%s\n  Alarm Variable\t  %s\n  Threshold Value  \t  %d\n  Alarm Value \t\t  %d\n"
    "  Alarm Sample Type\t  %s\n  Alarm Owner\t\t  %s\n  Alarm Severity\t  %d\n"
    "  Alarm Description\t  %s\n";

std::string text_of(const alarm_row& row, int column) {
  return std::string(item_text(alarm_item(row, column)));
}

bool read_variable(const alarm_row& row, int32_t* reading) {
  std::string variable = text_of(row, alarm_variable);
  return !variable.empty() && read_alarm_variable(variable.c_str(), reading) == 0;
}

// Unreadable rows count as valid, so they go on being sampled and a later successful read can
// restore their status.
bool is_valid(int32_t status) { return status == status_valid || status == status_unreadable; }

}  // namespace

void send_alarm_trap(alarm_row& row, bool rising) {
  int32_t type = alarm_get(row, alarm_sample_type);
  // A type that leaves this kind out returns before anything is logged or sent, but evaluate_alarm
  // has already set the sent flag, so the hysteresis runs as usual.
  if (rising ? type == sample_no_rising : type == sample_no_falling) return;
  bool severe = alarm_get(row, alarm_severity) == severity_severe;
  int number = rising ? (severe ? trap_severe_rising : trap_rising)
                      : (severe ? trap_severe_falling : trap_falling);
  std::string variable = text_of(row, alarm_variable);
  char name[256];
  if (alarm_variable_name(variable.c_str(), name, sizeof name) == 0) variable = name;
  char text[1024];
  std::snprintf(text, sizeof text, trap_format,
                rising ? "Rising Threshold Trap" : "Falling Threshold Trap", variable.c_str(),
                alarm_get(row, rising ? alarm_rising : alarm_falling), alarm_get(row, alarm_value),
                type == sample_absolute ? "ABSOLUTE VALUE" : "DELTA VALUE",
                text_of(row, alarm_owner).c_str(), alarm_get(row, alarm_severity),
                text_of(row, alarm_description).c_str());
  // The SMUX daemon reads the varbinds from the file: it must hold what the text says.
  log_data(row.object);
  send_trap(row.object, rising ? rising_indices : falling_indices,
            static_cast<int>(std::size(rising_indices)), text, number);
}

int evaluate_alarm(alarm_row& row) {
  if (text_of(row, alarm_variable).empty()) return -1;
  int32_t reading = 0;
  if (!read_variable(row, &reading)) {
    // Written at once, so that stations see why the row does not fire.
    if (alarm_get(row, alarm_status) != status_unreadable) {
      alarm_set(row, alarm_status, status_unreadable);
      log_data(row.object);
    }
    return -1;
  }
  alarm_set(row, alarm_status, status_valid);
  alarm_set(row, alarm_value, reading);
  int32_t value = reading;
  if (alarm_get(row, alarm_sample_type) == sample_delta) {
    // Unsigned subtraction carries a counter over its wrap: from 4294967290 (held as -6) to 5
    // gives 11, and no signed overflow can occur.
    value = static_cast<int32_t>(static_cast<uint32_t>(reading) -
                                 static_cast<uint32_t>(row.delta_base));
    row.last_difference = value;
    row.delta_base = reading;
  }
  int32_t startup = alarm_get(row, alarm_startup);
  int32_t rising = alarm_get(row, alarm_rising);
  int32_t falling = alarm_get(row, alarm_falling);
  if (startup != startup_falling) {
    // Re-arming takes a fall to the other threshold. With rising 80 and falling 20, a value of 85
    // sends a trap, 50 and then 90 send none, and 15 re-arms the alarm so that the next 90 sends
    // again.
    if (row.rising_sent && value < rising && value <= falling) row.rising_sent = false;
    if (value >= rising && (row.first_sample || !row.rising_sent)) {
      row.rising_sent = true;
      send_alarm_trap(row, true);
    }
  }
  if (startup != startup_rising) {
    if (row.falling_sent && value > falling && value >= rising) row.falling_sent = false;
    if (value <= falling && (row.first_sample || !row.falling_sent)) {
      row.falling_sent = true;
      send_alarm_trap(row, false);
    }
  }
  // Stored after the traps, which therefore show the raw reading; for sample type 2 the row is
  // left holding the difference.
  alarm_set(row, alarm_value, value);
  row.first_sample = false;
  log_data(row.object);
  return 0;
}

int sample_alarms() {
  ++poll_count;
  std::list<alarm_row>& rows = alarm_rows();
  for (auto at = rows.begin(); at != rows.end();) {
    alarm_row& row = *at++;  // the row may be removed below
    if (row.marked) {
      // A countdown of 5 lasts five passes and the sixth frees the row, which is not sampled
      // meanwhile.
      if (row.countdown > 0)
        --row.countdown;
      else
        free_alarm_row(&row);
      continue;
    }
    if (!is_valid(alarm_get(row, alarm_status))) continue;
    int32_t reading = 0;
    // If the read fails, baseline stays false and the next pass tries again. For sample type 2 the
    // base is set before the evaluation, which would otherwise measure from 0 and take the
    // counter's whole value as a change.
    if (!row.baseline && read_variable(row, &reading)) {
      alarm_set(row, alarm_value, reading);
      log_data(row.object);
      if (alarm_get(row, alarm_sample_type) == sample_delta) {
        row.delta_base = reading;
        row.last_difference = 0;
      }
      evaluate_alarm(row);
      row.baseline = true;
    }
    // Compared as unsigned, as the interval was accepted.
    auto interval = static_cast<uint32_t>(alarm_get(row, alarm_interval));
    // The zero test guards the division. An interval of 3 is due on passes 3, 6 and 9.
    if (interval != 0 && poll_count % interval == 0) evaluate_alarm(row);
  }
  return 0;
}

unsigned alarm_poll_count() { return poll_count; }

void alarm_poll_count_reset() { poll_count = 0; }
