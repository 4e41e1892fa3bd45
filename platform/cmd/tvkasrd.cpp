// tvkasrd: the stand-in of the maker's server-recovery daemon, installed at
// "/usr/bin/torvek/asr/tvkasrd". The health agent only looks for it in the process list and
// starts it by its path, so all it does is be there: it detaches (the caller's wait ends
// once it runs), keeps one copy per installation (an flock on "/var/run/tvkasrd.pid" under
// the root, which holds its process id) and never outlives its installation: it ends when
// its root directory is gone, or on SIGTERM or SIGINT (tools/demo stops it by the pid file).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "platform/root.h"

namespace {

constexpr const char* pid_path = "/var/run/tvkasrd.pid";
constexpr unsigned check_seconds = 1;

volatile std::sig_atomic_t stop = 0;

void on_stop(int) { stop = 1; }

// The pid file, locked; -1 when another copy holds it (or it cannot be made).
int take_pid_file() {
  std::string dir = tvk::rooted("/var/run");
  mkdir(dir.c_str(), 0755);
  int fd = tvk::fs_open(pid_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

bool installation_there(const std::string& root) {
  struct stat st {};
  return root.empty() || (stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// The daemon's life after it detached; ready is the pipe its starter waits on.
int serve(int ready) {
  setsid();
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  // Nothing of the starter's stays open here but the pipe back to it.
  if (ready > STDERR_FILENO + 1) close_range(STDERR_FILENO + 1, static_cast<unsigned>(ready) - 1, 0);
  close_range(static_cast<unsigned>(ready) + 1, ~0u, 0);
  int lock = take_pid_file();
  char answer = lock >= 0 ? 'y' : 'n';
  if (write(ready, &answer, 1) != 1) return 1;
  close(ready);
  if (lock < 0) return 0;  // another copy serves this installation

  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGHUP, SIG_IGN);
  std::string root = tvk::root();
  while (stop == 0 && installation_there(root)) sleep(check_seconds);
  if (installation_there(root)) tvk::fs_unlink(pid_path);
  return 0;
}

}  // namespace

int main() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(fds[0]);
    _exit(serve(fds[1]));
  }
  close(fds[1]);
  // Back to the starter once the daemon runs (or found another copy running).
  char answer = 'n';
  ssize_t n;
  do {
    n = read(fds[0], &answer, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? 0 : 1;
}
