// The host agent's start-up, poll and clean-up hooks and their settings.
#pragma once

// Seconds the agent waits once before it reads its options (5; tests set 0).
extern unsigned host_start_delay;

// The lock that keeps a second copy of the agent from starting in one installation.
inline constexpr const char* host_lock_path = "/var/run/tvghostd.lock";
