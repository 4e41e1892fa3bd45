// The threshold agent's start-up, poll and clean-up hooks and their settings.
#pragma once

// Seconds the agent waits once at the start of its init hook (5; tests set 0).
extern unsigned thresh_start_delay;
