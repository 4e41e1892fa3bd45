// Running a shell command and collecting its output; finding a program on PATH.
#pragma once

#include <cstddef>

// Runs "(command) 2>&1" through /bin/sh and collects at most size - 1 bytes of its output
// into buffer, NUL-terminated (empty when it prints nothing). The wait for the command's
// end is bounded by a 5-second alarm; the previous alarm is put back afterwards. Returns 0,
// or -1 when the shell cannot be started. The command's exit status is not reported.
int run_command(const char* command, char* buffer, int size);

// The same for a program run without a shell: argv[0] is its path, standard error joins
// the output. 0, or -1 when it cannot be started (a failed exec shows as no output).
int run_program(const char* const argv[], char* buffer, int size);

// A name beginning with '/' (resolved through the platform root) when it exists; otherwise
// the first PATH directory + "/" + name that exists. Static buffer; NULL when none.
const char* find_in_path(const char* name);
