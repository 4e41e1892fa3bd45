// Running a shell command and collecting its output; finding a program on PATH.
#pragma once

#include <cstddef>

// Runs "(command) 2>&1" through /bin/sh and collects at most size - 1 bytes of its output
// into buffer, NUL-terminated (empty when it prints nothing). The wait for the command's
// end is bounded by a 5-second alarm; the previous alarm is put back afterwards. Returns 0,
// or -1 when the shell cannot be started. The command's exit status is not reported.
int run_command(const char* command, char* buffer, int size);

// A name beginning with '/' (resolved through the platform root) when it exists; otherwise
// the first PATH directory + "/" + name that exists. Static buffer; NULL when none.
const char* find_in_path(const char* name);
