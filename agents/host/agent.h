// The host agent's start-up, poll and clean-up hooks and their settings.
#pragma once

// Seconds the agent waits once before it reads its options (5; tests set 0).
extern unsigned host_start_delay;
