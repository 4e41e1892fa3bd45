// Commands through the shell. popen's close retries its wait when interrupted, so the
// pipe and the child are handled here to let the 5-second alarm end the wait.
#include "agentlib/command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "agentlib/alarm.h"
#include "platform/root.h"

namespace {

constexpr unsigned close_wait_seconds = 5;

void wake_only(int) {}

// Starts the program with its standard output (and, with join_error, its standard error)
// on a pipe; the read end or -1.
int start_child(const char* const argv[], bool join_error, pid_t* child) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    // The shell must see ordinary dispositions: an ignored SIGCHLD breaks its waits.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGALRM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(fds[1], STDOUT_FILENO);
    if (join_error) dup2(fds[1], STDERR_FILENO);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(fds[1]);
  *child = pid;
  return fds[0];
}

// Waits for the child under a 5-second alarm, then puts the caller's alarm back.
void wait_bounded(pid_t child) {
  struct sigaction current{};
  sigaction(SIGALRM, nullptr, &current);
  bool borrowed = current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN;
  struct sigaction saved{};
  if (borrowed) {
    // Without a handler of the process the alarm would kill it; wake the wait instead.
    struct sigaction wake{};
    wake.sa_handler = wake_only;
    sigemptyset(&wake.sa_mask);
    sigaction(SIGALRM, &wake, &saved);
  }
  alarm_suspended caller;  // put back once the wait is over
  std::time_t began = std::time(nullptr);
  alarm(close_wait_seconds);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    if (std::time(nullptr) - began >= static_cast<std::time_t>(close_wait_seconds)) break;
    // Another signal woke us early: wait on for what remains of the 5 seconds.
    if (alarm(0) == 0) break;
    alarm(close_wait_seconds - static_cast<unsigned>(std::time(nullptr) - began));
  }
  alarm(0);
  if (borrowed) sigaction(SIGALRM, &saved, nullptr);
}

// Reads at most size - 1 bytes of the child's output, then ends the wait for it.
void collect(int fd, pid_t child, char* buffer, int size) {
  int filled = 0;
  int room = (buffer != nullptr && size > 0) ? size - 1 : 0;
  while (filled < room) {
    ssize_t n = read(fd, buffer + filled, static_cast<size_t>(room - filled));
    if (n > 0) {
      filled += static_cast<int>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (room > 0) buffer[filled] = '\0';
  close(fd);  // output beyond size - 1 bytes is dropped
  wait_bounded(child);
}

}  // namespace

int run_command(const char* command, char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  std::string text = "(";
  text += command;
  text += ") 2>&1";
  const char* argv[] = {"/bin/sh", "-c", text.c_str(), nullptr};
  pid_t child = -1;
  int fd = start_child(argv, false, &child);
  if (fd < 0) return -1;
  collect(fd, child, buffer, size);
  return 0;
}

int run_program(const char* const argv[], char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  pid_t child = -1;
  int fd = start_child(argv, true, &child);
  if (fd < 0) return -1;
  collect(fd, child, buffer, size);
  return 0;
}

const char* find_in_path(const char* name) {
  static std::string found;
  struct stat st{};
  if (name[0] == '/') {
    found = tvk::rooted(name);
    return stat(found.c_str(), &st) == 0 ? found.c_str() : nullptr;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return nullptr;
  std::string dirs(path);
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    found = dirs.substr(start, end - start) + "/" + name;
    if (stat(found.c_str(), &st) == 0) return found.c_str();
    start = end + 1;
  }
  return nullptr;
}
