// Start-up, signals, the main loop of the build and the orderly end of an agent.
// Signal handlers only record: the alarm sets alarm_flag, SIGINT and SIGTERM set
// stop_signal. No action restarts interrupted calls, so a signal ends the loop's waits
// (queue receive, pause, the retry sleep) and the loop acts on the flags in normal context.
// The stop and alarm actions are in place before agent_init, so a stop asked during a long
// start ends it through the exit path rather than by the signal's default action.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"
#include "agentlib/log.h"
#include "agentlib/settings.h"

const char* prog_name = "";
volatile std::sig_atomic_t alarm_flag = 0;
volatile std::sig_atomic_t stop_signal = 0;
int debug_flag = 0;
int poll_interval = 30;
unsigned char ignore_stop = 0;
int sets_disabled = 0;
int traps_disabled = 0;

namespace {

bool started = false;  // agent_init returned 0

constexpr int default_retry_sleep_ms = 30000;


void alarm_handler(int) {
  int saved = errno;
  alarm_flag = 1;
  alarm(alarm_period());
  errno = saved;
}

// A wait entered just after the signal (between the loop's test and its receive) is ended
// by the short alarm, so the stop is never held up for a whole poll period.
void stop_handler(int signal_number) {
  int saved = errno;
  stop_signal = signal_number;
  alarm(1);
  errno = saved;
}

struct signal_row {
  int signal_number;
  void (*handler)(int);
  int flags;
  bool before_init;  // in place while agent_init runs
};

// SIGCHLD is ignored only once the start is done: agent_init may still wait for the
// commands it runs.
const signal_row signal_table[] = {
    {.signal_number = SIGALRM, .handler = alarm_handler, .flags = 0, .before_init = true},
    {.signal_number = SIGINT, .handler = stop_handler, .flags = 0, .before_init = true},
    {.signal_number = SIGTERM, .handler = stop_handler, .flags = 0, .before_init = true},
    {.signal_number = SIGCHLD, .handler = SIG_IGN, .flags = SA_NOCLDSTOP, .before_init = false},
};

int install_signals(bool before_init) {
  for (const auto& row : signal_table) {
    if (row.before_init != before_init) continue;
    struct sigaction action {};
    action.sa_handler = row.handler;
    action.sa_flags = row.flags;
    sigemptyset(&action.sa_mask);
    if (sigaction(row.signal_number, &action, nullptr) != 0) {
      write_log(stderr, "%s: Error on sigaction call, error %d  (SMUX3000)\n", prog_name, errno);
      return -1;
    }
  }
  return 0;
}

int attach_traced() {
  if constexpr (tvk::build.attach_trace) write_log(stderr, "before smux connect\n");
  int result = attach_peer();
  if constexpr (tvk::build.attach_trace) write_log(stderr, "after smux connect\n");
  return result;
}

// pause(), with the stop test and the wait made atomic.
void wait_for_signal() {
  sigset_t stops, previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  if (stop_signal == 0) sigsuspend(&previous);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool retry_pause() { return agent_pause(poll_retry_sleep_ms()) == 0; }

// The server build retries a failed poll: once at once, then after each further failure a
// pause and another call, up to poll_retries calls; the pause also follows the last
// failure. True when one of the calls succeeded.
bool retry_poll() {
  for (int call = 1; call <= tvk::build.poll_retries; ++call) {
    if (call > 1 && !retry_pause()) return false;
    if (agent_poll() == 0) return true;
  }
  if (tvk::build.poll_retries > 0) retry_pause();
  return false;
}

void main_loop() {
  while (stop_signal == 0) {
    if (!registered && peer_queue < 0 && attach_traced() == ATTACH_LOST) return;
    if (stop_signal != 0) return;
    if (alarm_flag) {
      alarm_flag = 0;
      if (agent_poll() != 0 && !retry_poll()) return;
      if (stop_signal != 0) return;
    }
    if (!registered && !connect_pending) {
      wait_for_signal();
    } else if (read_mail() != 0) {
      return;
    }
  }
}

}  // namespace

unsigned alarm_period() { return poll_interval > 0 ? static_cast<unsigned>(poll_interval) : 30; }

int stop_requested() { return stop_signal != 0 ? 1 : 0; }

int agent_pause(int milliseconds) {
  using clock = std::chrono::steady_clock;
  auto end = clock::now() + std::chrono::milliseconds(milliseconds);
  while (stop_signal == 0) {
    auto now = clock::now();
    if (now >= end) return 0;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now).count();
    struct timespec pause {
      .tv_sec = static_cast<std::time_t>(left / 1000000000),
      .tv_nsec = static_cast<long>(left % 1000000000)
    };
    nanosleep(&pause, nullptr);
  }
  return -1;
}

int poll_retry_sleep_ms() {
  return env_milliseconds("TVK_POLL_RETRY_SLEEP_MS", default_retry_sleep_ms);
}

int set_poll_interval(int seconds) {
  poll_interval = seconds == 0 ? 1 : seconds;
  return 0;
}

int set_sets_enabled(int value) {
  if (value != 0 && value != -1) return -1;
  sets_disabled = value;
  return 0;
}

int set_traps_enabled(int value) {
  if (value != 0 && value != -1) return -1;
  traps_disabled = value;
  return 0;
}

void exit_handler() {
  static bool ending = false;
  if (ending) std::exit(0);  // a clean-up hook that ends the agent itself
  ending = true;
  alarm_flag = 0;
  alarm(0);
  agent_cleanup();
  if (peer_queue >= 0) send_program_name(MAIL_DISCONNECT);
  std::exit(0);
}

int init_agent_runtime(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  set_log_prefix(program);
  const char* slash = std::strrchr(program, '/');
  prog_name = slash != nullptr ? slash + 1 : program;
  umask(027);
  own_mbox = static_cast<int>(getpid());
  set_owner_mbox(own_mbox);

  if (install_signals(true) != 0) return -1;
  if (agent_init(argc, argv) != 0) return -1;
  started = true;
  if (install_signals(false) != 0) return -1;
  alarm(alarm_period());
  return attach_traced() == ATTACH_LOST ? -1 : 0;
}

int agent_started() { return started ? 1 : 0; }

void agent_main(int argc, char** argv) {
  if (init_agent_runtime(argc, argv) == 0) main_loop();
  exit_handler();
}
