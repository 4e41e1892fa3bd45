// Start-up, main loop and stop of the SMUX daemon: the operating-system check, the
// manager start-up (configuration, queue, signals, agents), the select loop over the
// SMUX connection, the agents' ends and the one-second mail tick, and the stop sequence.
//
// Signals only set flags: SIGINT, SIGTERM and SIGHUP interrupt whatever wait the daemon is
// in, and the loop runs the stop sequence in normal context (its logging, sleeps and
// queue sends are not safe inside a handler).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agentlib/command.h"
#include "agentlib/list.h"
#include "agentlib/log.h"
#include "agentlib/queue.h"
#include "agentlib/settings.h"
#include "platform/fs.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "smuxd/cfg.h"
#include "smuxd/daemon.h"
#include "smuxd/reg.h"

daemon_state smuxd;

namespace {

constexpr int default_retry_ms = 300 * 1000;
constexpr int default_stop_pause_ms = 5 * 1000;
constexpr int pkginfo_output_size = 1024;

struct patch_rule {
  const char* version;
  const char* patches[3];
};

// Versions that need patches; any other needs none.
constexpr patch_rule patch_rules[] = {
    {.version = "2.1.1", .patches = {"ptf3107", "ptf3123", "ptf3238"}},
    {.version = "2.1.2", .patches = {"ptf3238", nullptr, nullptr}},
};

struct patch_message {
  const char* patch;
  const char* text;
};

constexpr patch_message patch_messages[] = {
    {.patch = "ptf3107", .text = "Did not find patch ptf3107! Exiting ...\n"},
    {.patch = "ptf3123", .text = "Did not find patch ptf3123! Exiting ...\n"},
    {.patch = "ptf3238", .text = "Did not find patch ptf3238 for SNMP! Exiting ...\n"},
};

[[noreturn]] void patch_failure(const char* message, const char* prefix) {
  write_log(stderr, "%s", message);
  std::perror(prefix);
  std::exit(1);
}

void on_stop(int signal_number) { smuxd.stop_signal = signal_number; }

long long now_ms() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Sleeps the whole time even when the alarm or another signal interrupts it.
void pause_ms(int ms) {
  struct timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

int smux_retry_ms() { return env_milliseconds("TVK_SMUX_RETRY_MS", default_retry_ms); }
int smux_stop_pause_ms() { return env_milliseconds("TVK_SMUX_STOP_PAUSE_MS", default_stop_pause_ms); }

const char* const* required_patches(const char* version) {
  static const char* const none[] = {nullptr};
  for (const patch_rule& rule : patch_rules) {
    if (std::strcmp(rule.version, version) == 0) {
      static const char* list[4];
      int n = 0;
      for (const char* p : rule.patches) {
        if (p != nullptr) list[n++] = p;
      }
      list[n] = nullptr;
      return list;
    }
  }
  return none;
}

bool patch_present(const char* output, const char* patch) {
  return std::strstr(output, patch) != nullptr && std::strstr(output, "patch") != nullptr;
}

void check_os_patches() {
  struct utsname name{};
  if (uname(&name) != 0) patch_failure("uname call failed!\n", daemon_build.program);
  for (const char* const* p = required_patches(name.version); *p != nullptr; ++p) {
    std::string command = tvk::shell_quote(tvk::command_path("pkginfo")) + " " + *p;
    char output[pkginfo_output_size];
    if (run_command(command.c_str(), output, sizeof output) != 0)
      patch_failure("pkginfo call failed!\n", daemon_build.program);
    if (patch_present(output, *p)) continue;
    for (const patch_message& m : patch_messages) {
      if (std::strcmp(m.patch, *p) == 0)
        patch_failure(m.text, std::strcmp(*p, "ptf3238") == 0 ? daemon_build.patch_prefix
                                                              : daemon_build.program);
    }
  }
}

int manager_init() {
  const char* program = daemon_build.program;
  umask(0);
  errno = 0;
  if (nice(-20) == -1 && errno != 0) {
    // Not permitted: the daemon runs at the priority it was given.
  }
  if (daemon_build.reads_config && read_config("config") != 0) {
    write_log(stderr, "%s: Can't interpret file: %s  (SMUX4020)\n", program, "config");
    return -1;
  }
  if (read_config("../../mailcfg") != 0) {
    write_log(stderr, "%s: Can't interpret file: %s  (SMUX4020)\n", program, "../../mailcfg");
    if (daemon_build.needs_mailcfg) return -1;
  }
  if (read_registry_mib("registry.mib") != 0) {
    write_log(stderr, "%s: Can't interpret file: %s  (SMUX4020)\n", program, "registry.mib");
    return -1;
  }
  init_ipc();
  int id = create_queue();
  if (id < 0) {
    write_log(stderr, "%s: Can't init Torvek IPC  (SMUX3007)\n", program);
    return -1;
  }
  smuxd.queue_id = id;
  peer_queue = id;
  own_mbox = id;
  if (init_signals() != 0) return -1;
  if (start_agents() != 0) return -1;
  tvk::fs_chdir(mib_registry_dir);
  write_log(stdout, "%s", daemon_build.start_message);
  return 0;
}

int start_agents() {
  while (agent_list != nullptr) {
    auto* entry = static_cast<agent_entry*>(list_remove(&agent_list, LIST_HEAD));
    if (entry == nullptr) break;
    if (find_in_path(entry->program) == nullptr) {
      write_log(stderr, "%s: Can't find executable to fork: %s  (SMUX4023)\n", daemon_build.program,
                entry->program);
      free_agent_entry(entry);
      continue;
    }
    if (fork_agent(entry) < 0) {
      free_agent_entry(entry);
      return -1;
    }
    free_agent_entry(entry);
  }
  return 0;
}

int fork_agent(agent_entry* entry) {
  pid_t pid = fork();
  if (pid < 0) {
    write_log(stderr, "%s: Can't fork agent: %s  (SMUX4025)\n", daemon_build.program, entry->program);
    return -1;
  }
  if (pid > 0) {
    watch_started_agent(pid, entry->program);
    return pid;
  }
  // The agent: its own ordinary child handling, then the program, by the PATH search of
  // exec for a bare name and through the platform root for a path.
  signal(SIGCHLD, SIG_DFL);
  char* argv[AGENT_MAX_ARGS + 2];
  int n = 0;
  argv[n++] = entry->program;
  for (int i = 0; i < AGENT_MAX_ARGS && entry->arguments[i] != nullptr; ++i) argv[n++] = entry->arguments[i];
  argv[n] = nullptr;
  std::string path = entry->program[0] == '/' ? tvk::rooted(entry->program) : entry->program;
  execvp(path.c_str(), argv);
  write_log(stderr, "%s: Can't exec agent: %s  (SMUX4024)\n", daemon_build.program, entry->program);
  _exit(255);
}

int init_signals() {
  struct {
    int number;
    void (*handler)(int);
    int flags;
  } const actions[] = {
      // Ended agents are reaped by the loop, which logs how each ended.
      {SIGCHLD, SIG_DFL, SA_NOCLDSTOP},
      {SIGALRM, on_alarm, 0},
      {SIGINT, on_stop, 0},
      {SIGTERM, on_stop, 0},
      {SIGHUP, on_stop, 0},
  };
  for (const auto& a : actions) {
    struct sigaction sa{};
    sa.sa_handler = a.handler;
    sa.sa_flags = a.flags;
    sigemptyset(&sa.sa_mask);
    if (sigaction(a.number, &sa, nullptr) != 0) {
      write_log(stderr, "%s: Can't init signal: %d  (SMUX3009)\n", daemon_build.program, errno);
      return -1;
    }
    if (a.number == SIGALRM) smuxd.alarm_installed = true;
  }
  return 0;
}

void on_alarm(int) {
  smuxd.mail_poll = 1;
  alarm(static_cast<unsigned>(smuxd.alarm_interval));
}

void manager_loop() {
  long long deadline = -1;  // end of the current wait for a reconnection
  for (;;) {
    if (smuxd.stop_signal != 0) shutdown_manager();
    fd_set rfds;
    fd_set wfds;
    FD_ZERO(&rfds);
    FD_ZERO(&wfds);
    int nfds = 0;
    int timeout = -1;
    switch (smuxd.link) {
      case smux_link::waiting: {
        if (deadline < 0) deadline = now_ms() + smux_retry_ms();
        long long left = deadline - now_ms();
        // Whole seconds, rounded up: the wait never ends before its deadline.
        timeout = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
        break;
      }
      case smux_link::connecting:
        FD_SET(smuxd.fd, &wfds);
        nfds = smuxd.fd + 1;
        break;
      case smux_link::open:
        FD_SET(smuxd.fd, &rfds);
        nfds = smuxd.fd + 1;
        if (smux_pending()) timeout = 0;
        break;
      case smux_link::given_up:
        break;  // only a signal ends the wait
    }
    if (smuxd.mail_poll) {
      smuxd.mail_poll = 0;
      int rc = read_mail(1, 0);
      if (rc == -1 || rc == 1) shutdown_manager();
    }
    // An agent's end wakes the wait as well.
    int agent_nfds = agent_watch_fds(&rfds);
    if (agent_nfds > nfds) nfds = agent_nfds;
    int ready = xselect(nfds, &rfds, &wfds, nullptr, timeout);
    if (smuxd.stop_signal != 0) shutdown_manager();
    reap_agents();
    switch (smuxd.link) {
      case smux_link::waiting:
        if (ready == 0 && now_ms() >= deadline) {
          deadline = -1;
          int fd = smux_init(0);
          if (fd < 0) {
            write_log(stderr, "%s: %s: %s [%s]  (SMUX4000)\n", daemon_build.program, "smux_init",
                      smux_error(smux_errno), smux_info);
            shutdown_manager();
          }
          smuxd.fd = fd;
          smuxd.link = smux_link::connecting;
        }
        break;
      case smux_link::connecting:
        if (ready > 0 && FD_ISSET(smuxd.fd, &wfds)) smux_open_and_register();
        break;
      case smux_link::open:
        if ((ready > 0 && FD_ISSET(smuxd.fd, &rfds)) || smux_pending()) smux_dispatch();
        break;
      case smux_link::given_up:
        break;
    }
  }
}

void shutdown_manager() {
  alarm(0);
  if (!daemon_build.stop_after_unregister) write_log(stdout, "%s", daemon_build.stop_message);
  smux_unregister_all();
  smuxd.fd = -1;
  smuxd.link = smux_link::waiting;
  if (daemon_build.stop_after_unregister) write_log(stdout, "%s", daemon_build.stop_message);
  pause_ms(smux_stop_pause_ms());
  notify_agents(MAIL_TERMINATE);
  // An agent that never registered hears no MAIL_TERMINATE; it would outlive the
  // installation, still waiting for a daemon.
  stop_unattached_agents();
  pause_ms(smux_stop_pause_ms());
  reap_agents();
  if (smuxd.queue_id >= 0) remove_queue(smuxd.queue_id);
  write_log(stdout, "%s", daemon_build.last_message);
  std::exit(1);
}
