// The common log line of every agent and SMUX daemon:
// "<Mon dd hh:mm:ss> <node> <program>[<pid>]: <message>".
#pragma once

#include <cstdio>

// "%s %s[%d]: " of node name, program base name and process id; filled by set_log_prefix.
extern char log_prefix[100];

// Fills log_prefix from the program path (argv[0]); called first by every main.
void set_log_prefix(const char* program_path);

// One log entry on the stream (time, prefix, then the printf-style message, which carries
// its own "\n"), flushed. Returns the bytes written, or -1 when a write or the flush fails.
int write_log(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// write_log to standard error, a newline, and exit status 1.
[[noreturn]] void fatal_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What fatal_exit does after its message: exit(status) unless replaced (a fuzz target
// replaces it to unwind instead). It must not return.
extern void (*fatal_exit_action)(int status);
