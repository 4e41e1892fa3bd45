// The processor threshold flags that the health agent posts through the shared segment,
// evaluated against the agent's "stdeq/cpu" rows.
#pragma once

// Evaluates the posted flags: each processor whose state changed gets its tvkSeCpuStatus
// and tvkSeCpuThreshPassed (unless monitoring is not available, 1) and its file written;
// one that newly passed its threshold raises trap 1005. The overall condition goes to the
// misc object. 0; -1 when an entry has no "stdeq/cpu" row (later entries wait for the next
// evaluation). Nothing while the segment is not attached.
int check_cpu_status();

inline constexpr int CPU_THRESHOLD_TRAP = 1005;
