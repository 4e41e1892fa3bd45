/*
 * Runs programs by fork and exec, either followed through a log file or read through a pipe until
 * they end. A process object leads its own group, so that killing the group also reaches what the
 * program started. running() collects the exit status into reaped_ and status_; wait_exit() and
 * stop() work through it. The log methods reread the whole file at each call.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/test_root.h"

extern char** environ;

namespace tvk::test {

namespace {

using namespace std::chrono_literals;

// argv or envp for exec: pointers into strings that outlive the call.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (const auto& s : strings) p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

// The test's environment with env applied.
std::vector<std::string> environment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    std::string name(*e, eq != nullptr ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
    // Variables that env replaces are left out here, so each of its names appears once in the
    // result.
    if (env.count(name) == 0) all.emplace_back(*e);
  }
  for (const auto& [name, value] : env) all.push_back(name + "=" + value);
  return all;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

process::process(const std::vector<std::string>& argv, const std::string& directory,
                 const std::map<std::string, std::string>& env, const std::string& log_path)
    : log_path_(log_path) {
  // Everything the child needs is made before the fork: tests run threads, and the child
  // may only make async-signal-safe calls until it execs.
  std::vector<std::string> env_strings = environment(env);
  // These arrays point into argv and env_strings, which must stay alive and unchanged until the
  // exec.
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env_strings);
  // What the log shows when the program cannot be started at all.
  std::string no_directory = "process: cannot enter " + directory + "\n";
  std::string no_program = "process: cannot run " + (argv.empty() ? std::string() : argv[0]) + "\n";
  // Taken before the fork so that the child can compare it with getppid().
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ > 0) return;
  // The child: its own group (so that its children stop with it), dead with the test.
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that ends after the prctl() call. A changed parent id
  // means it ended earlier, and no signal would come.
  if (getppid() != parent) _exit(127);
  // Close-on-exec: the program gets the log and /dev/null as 0, 1 and 2 only.
  int fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
  }
  if (null >= 0) dup2(null, STDIN_FILENO);
  // Standard error already leads to the log here, so the message can be read with log(). Exit
  // status 126 means the directory failed, 127 the program.
  if (!directory.empty() && chdir(directory.c_str()) != 0) {
    (void)!write(STDERR_FILENO, no_directory.data(), no_directory.size());
    _exit(126);
  }
  execvpe(args[0], args.data(), envp.data());
  (void)!write(STDERR_FILENO, no_program.data(), no_program.size());
  // _exit() skips the exit handlers and the stdio buffers copied from the test, which would
  // otherwise run or be written twice.
  _exit(127);
}

process::~process() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);  // the group: what the program started and left behind
  if (!reaped_) {
    // Reaches a child that was killed before its setpgid() call, when the group did not exist yet.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool process::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  // With WNOHANG, waitpid() gives 0 while the child runs and its pid once it ended. That result
  // comes only once, so it is stored.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  reaped_ = true;
  status_ = exit_code(status);
  return false;
}

void process::signal(int signal_number) const {
  if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

std::optional<int> process::wait_exit(std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (running()) {
    // Checked after running(), so a zero wait still notices a program that has ended.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return status_;
}

void process::stop(std::chrono::milliseconds grace) {
  if (!running()) {
    // The program is gone, but its group can still hold children it left behind.
    if (pid_ > 0) kill(-pid_, SIGKILL);
    return;
  }
  // SIGTERM goes to the program alone, which may use the grace time to end its children; the rest
  // of the group gets SIGKILL.
  kill(pid_, SIGTERM);
  if (!wait_exit(grace)) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    // Collects the killed child, so that reaped_ is set and no zombie stays.
    wait_exit(5s);
  }
  kill(-pid_, SIGKILL);  // whatever it started and left behind
}

std::string process::log() const { return read_file(log_path_); }

bool process::wait_log(const std::string& text, std::chrono::milliseconds wait, int count) const {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (log_count(text) >= count) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

int process::log_count(const std::string& text) const { return count_of(log(), text); }

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // Steps over the whole match, so overlaps do not count: "aa" occurs once in "aaa". The text
  // sought must not be empty, as the step is its length.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

std::string run_capture(const std::vector<std::string>& argv, int* status) {
  std::vector<char*> args = pointers(argv);
  int fds[2];
  // The copies made by dup2() stay open across the exec while both original ends close.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The read below ends only when no write end is open, so the parent must drop its own.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while (pid > 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int st = 0;
  // Waiting comes after reading: a program that fills the pipe would block and never exit if
  // nobody read it.
  if (pid > 0) waitpid(pid, &st, 0);
  if (status != nullptr) *status = pid > 0 ? exit_code(st) : -1;
  return out;
}

bool as_other_user(const std::function<bool()>& what, uid_t uid, gid_t gid) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The group goes first, because a process that gave up root may no longer change it. Status 2
    // keeps a failed change apart from a false result, though both return false.
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
    // Only the result crosses back, as exit status; what the function changes in memory is lost
    // with the child.
    _exit(what() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tvk::test
