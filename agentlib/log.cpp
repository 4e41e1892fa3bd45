// The log line and the fatal exit.
#include "agentlib/log.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Writes timestamped lines that identify the process, and ends the process after a fatal one.
// write_log and fatal_exit both pass their arguments to vwrite_log, which puts log_prefix before
// the message. The prefix stays empty until set_log_prefix runs, and it holds the process id of
// that moment, so a forked child shows its parent's until it sets its own.
char log_prefix[100];

namespace {
[[noreturn]] void exit_with(int status) { std::exit(status); }
}  // namespace

void (*fatal_exit_action)(int status) = exit_with;

void set_log_prefix(const char* program_path) {
  struct utsname node{};
  if (uname(&node) != 0) std::strcpy(node.nodename, "unknown");
  const char* base = std::strrchr(program_path, '/');
  base = base ? base + 1 : program_path;
  std::snprintf(log_prefix, sizeof log_prefix, "%s %s[%d]: ", node.nodename, base,
                static_cast<int>(getpid()));
}

namespace {

int vwrite_log(std::FILE* stream, const char* format, va_list args) {
  char when[32];
  std::time_t now = std::time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  // strftime leaves the buffer's contents undefined when it returns 0, so it is emptied before
  // printing.
  if (std::strftime(when, sizeof when, "%b %d %H:%M:%S", &local) == 0) when[0] = '\0';
  int head = std::fprintf(stream, "%s %s", when, log_prefix);
  int body = std::vfprintf(stream, format, args);
  if (head < 0 || body < 0 || std::fflush(stream) != 0) return -1;
  return head + body;
}

}  // namespace

int write_log(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vwrite_log(stream, format, args);
  va_end(args);
  return n;
}

void fatal_exit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwrite_log(stderr, format, args);
  va_end(args);
  // vwrite_log adds no newline, so fatal messages are passed without one.
  std::fputc('\n', stderr);
  std::fflush(stderr);
  fatal_exit_action(1);
  std::abort();  // the action must not return
}
