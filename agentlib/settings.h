// Settings read from the environment (time limits that tests shorten).
#pragma once

// The whole number of milliseconds in the environment variable, or fallback when it is
// unset, not a number, negative or above an hour.
int env_milliseconds(const char* name, int fallback);
