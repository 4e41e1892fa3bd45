// The fibre-channel array agent's hooks: options with the host controller paths, the
// prerequisite driver package, the registry directories and the collection cycle.
#pragma once

#include "agents/fca/cycle.h"

inline constexpr int FCA_DEVICE_PATH_MAX = 29;  // characters of a host controller path

// The agent's cycle and model.
extern fca_cycle fca_agent;
// Failed cycles over the agent's life, and in a row.
extern int fca_failure_total;
extern int fca_consecutive_failures;
inline constexpr int FCA_FAILURES_TO_END = 5;
