// The board agent's start-up, poll and clean-up hooks and their settings.
#pragma once

// Seconds the start waits after "/dev/vrid" could not be opened, before it fails (30;
// tests set 0).
extern unsigned rmb_open_pause;

// The agent's usage text: the common lines and the debug option's.
void rmb_usage(const char* program);
