// Processor utilisation rows "host/cpu.N": per processor, the busy share of its time
// counters averaged over the last minute, five minutes, thirty minutes and hour.
#pragma once

#include <ctime>

// create 1 at start: opens the metrics, creates the rows and takes the first sample;
// create 0 on each poll: takes a sample. 0, or -1 when the metrics cannot be opened,
// memory runs out or a row is missing.
int do_cpu(int create);

// Forgets the metric descriptor and the samples (clean-up; tests start afresh).
void cpu_reset();

// The clock of the start time and of the averages' waiting times (time() unless set).
void cpu_set_clock(std::time_t (*now)());

// Most processors the table keeps; a larger count is taken as one processor.
inline constexpr int cpu_max_processors = 16;
