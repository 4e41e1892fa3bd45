// The alarm table: one registry row "threshold/entry.N" per alarm, made and configured by
// stations through the row-status protocol, and the agent's list of them in index order.
// There is always a template row, whose index the misc group publishes as the next index.
#pragma once

#include <cstdint>
#include <list>

#include "agentlib/registry.h"

// Attribute positions of a row.
enum alarm_column {
  alarm_index = 0,
  alarm_interval = 1,
  alarm_variable = 2,
  alarm_sample_type = 3,
  alarm_value = 4,
  alarm_startup = 5,
  alarm_rising = 6,
  alarm_falling = 7,
  alarm_permanence = 8,
  alarm_owner = 9,
  alarm_status = 10,
  alarm_severity = 11,
  alarm_description = 12,
  alarm_columns = 13,
};

inline constexpr int alarm_data_size = 424;
inline constexpr int alarm_text_size = 128;

// tvkMeAlarmStatus values.
inline constexpr int status_valid = 1;
inline constexpr int status_create_request = 2;  // a SET value only
inline constexpr int status_under_creation = 3;
inline constexpr int status_invalid = 4;
inline constexpr int status_unreadable = 5;  // valid, but the variable cannot be read

// tvkMeAlarmSampleType values.
inline constexpr int sample_absolute = 1;
inline constexpr int sample_delta = 2;
inline constexpr int sample_no_rising = 3;   // absolute, without rising traps
inline constexpr int sample_no_falling = 4;  // absolute, without falling traps

// tvkMeAlarmStartupAlarm values.
inline constexpr int startup_rising = 1;
inline constexpr int startup_falling = 2;

inline constexpr int permanence_dropped = 1;
inline constexpr int permanence_kept = 2;

// Passes a row marked for deletion waits before it is removed.
inline constexpr int deletion_countdown = 5;

struct alarm_row {
  int index;
  OBJECT_T* object;
  bool first_sample = true;  // until the first evaluation
  bool baseline = false;     // the first reading since the row became valid was taken
  int32_t delta_base = 0;    // sample type 2: the last raw reading
  int32_t last_difference = 0;
  bool rising_sent = false;  // a rising trap was sent and the alarm is not re-armed yet
  bool falling_sent = false;
  bool marked = false;       // for deletion, after the countdown
  int countdown = 0;
};

// The rows in ascending index order.
std::list<alarm_row>& alarm_rows();

// A column's value of a row.
int32_t alarm_get(const alarm_row& row, int column);
void alarm_set(alarm_row& row, int column, int32_t value);
const ITEM_T* alarm_item(const alarm_row& row, int column);

// Creates a template row with the defaults and writes it; with renumber the next index
// first becomes the lowest free index. The row, or nullptr when its object cannot be made.
alarm_row* new_alarm_row(int renumber);

// The smallest index from 1 that no row has.
int lowest_free_index();

// Removes the row from the list and deletes its object and file; refuses (-1) the row
// whose index is the next index, the template.
int free_alarm_row(alarm_row* row);

// Set handler of every writable column (SET_GET checks, SET_SET applies): 0 accepts, -1
// refuses. A refused value on a row under creation makes it invalid at once.
int set_alarm(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Whether an alarm variable's text may be stored: empty, dotted decimals ("1.3.6.1",
// ".1.3.6.1"), or a name of letters, digits, '_', '-' and '.' beginning with a letter
// ("sysUpTime.0"), shorter than 128 characters. Nothing else reaches a lookup.
bool alarm_variable_ok(const char* text, int size);

// Whether the column's value may be stored (the accept table of the set handler); texts
// are checked within size bytes.
bool alarm_value_ok(int column, const void* value, int size);

// Forgets the list without touching objects or files (clean-up; tests start afresh).
void alarm_rows_reset();
