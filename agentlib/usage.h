// The usage text that the agents share for -h and for an option they do not take.
#pragma once

// Writes the usage lines through write_log to the standard error stream.
void print_usage(const char* program);
