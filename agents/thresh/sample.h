// The sampling pass over the alarm table: each valid row's variable every interval polls,
// compared with its rising and falling thresholds with hysteresis, and the threshold traps.
#pragma once

#include "agents/thresh/alarm.h"

// Trap numbers (enterprise-specific, under 1.3.6.1.4.1.3997711).
inline constexpr int trap_rising = 10005;
inline constexpr int trap_falling = 10006;
inline constexpr int trap_severe_rising = 10007;  // severity 6
inline constexpr int trap_severe_falling = 10008;
inline constexpr int severity_severe = 6;

// One pass: counts it, counts down and removes rows marked for deletion, takes the first
// reading of rows that became valid, and evaluates every row whose interval divides the
// pass count. Always 0.
int sample_alarms();

// Reads the row's variable and compares it; sends the traps the thresholds call for and
// writes the row. 0, or -1 when the row has no variable or the value cannot be read (the
// row's status then becomes 5).
int evaluate_alarm(alarm_row& row);

// The rising or falling trap of the row (none for a type that leaves that kind out).
void send_alarm_trap(alarm_row& row, bool rising);

// Passes made since start.
unsigned alarm_poll_count();
void alarm_poll_count_reset();
