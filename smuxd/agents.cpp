// The agents' processes as the daemon knows them: those it started (its children, reaped
// here with their exit status) and those that registered by mail, each watched through a
// process handle (pidfd), which becomes readable when the process ends. An agent's end is
// logged, the messages still waiting in its mailbox are removed (nobody will read them, and
// they would fill the queue), and its mailbox is remembered as gone:
// a SET for the records it left behind is refused at once instead of waiting for an answer
// that cannot come.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "agentlib/log.h"
#include "agentlib/queue.h"
#include "smuxd/daemon.h"

namespace {

// How many ended agents' mailboxes are remembered (a crashing agent restarted again and
// again leaves one each time).
constexpr std::size_t gone_max = 64;

// Its process is reached through its pidfd, never by its number, except for a child not
// reaped yet, whose number cannot pass to another process.
struct known_agent {
  pid_t pid;
  int pidfd;         // -1 when the kernel gave none
  bool child;        // started by this daemon: its status is taken here
  bool attached;     // registered by MAIL_CONNECT
  bool signalled;    // sent SIGTERM by the stop
  std::string name;  // the program, then the name it registered with
};

std::vector<known_agent> agents;
std::deque<int> gone;  // mailboxes of ended agents, oldest first

// The C library's declarations of these two calls are not usable from C++ here.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int signal_pidfd(int fd, int signal_number) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, signal_number, nullptr, 0));
}

known_agent* find_agent(pid_t pid) {
  for (known_agent& agent : agents)
    if (agent.pid == pid) return &agent;
  return nullptr;
}

void forget_gone(int mailbox) {
  for (auto it = gone.begin(); it != gone.end();) it = *it == mailbox ? gone.erase(it) : it + 1;
}

void remember_gone(int mailbox) {
  forget_gone(mailbox);
  if (gone.size() == gone_max) gone.pop_front();
  gone.push_back(mailbox);
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Whether the agent has ended; *status gets the wait status of a child (-1 when none).
bool has_ended(const known_agent& agent, int* status) {
  *status = -1;
  if (agent.child) {
    pid_t r = waitpid(agent.pid, status, WNOHANG);
    if (r == agent.pid) return true;
    return r < 0 && errno == ECHILD;  // reaped elsewhere: it has ended all the same
  }
  if (agent.pidfd < 0) return false;
  struct pollfd p{agent.pidfd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

std::string status_text(int status) {
  char text[64] = "";
  if (status < 0) return text;
  if (WIFEXITED(status)) {
    std::snprintf(text, sizeof text, ", exit status %d", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    std::snprintf(text, sizeof text, ", killed by signal %d%s", WTERMSIG(status),
                  WCOREDUMP(status) ? " (core dumped)" : "");
  }
  return text;
}

void agent_ended(const known_agent& agent, int status) {
  write_log(stderr, "%s Agent ended:       %15s  (pid %d%s)\n", daemon_build.tag, agent.name.c_str(),
            static_cast<int>(agent.pid), status_text(status).c_str());
  // Its registration stays until its MAIL_DISCONNECT (which may still wait in the queue) or
  // its next MAIL_CONNECT; being gone, it is sent nothing meanwhile.
  int mailbox = static_cast<int>(agent.pid);
  if (smuxd.queue_id >= 0) queue_discard(smuxd.queue_id, mailbox);
  remember_gone(mailbox);
  if (agent.pidfd >= 0) close(agent.pidfd);
}

}  // namespace

void watch_started_agent(pid_t pid, const char* program) {
  int fd = open_pidfd(pid);  // close-on-exec: later agents do not inherit it
  agents.push_back(known_agent{.pid = pid,
                               .pidfd = fd,
                               .child = true,
                               .attached = false,
                               .signalled = false,
                               .name = base_name(program)});
}

void watch_attached_agent(int mailbox, const char* name) {
  forget_gone(mailbox);
  known_agent* agent = find_agent(mailbox);
  if (agent == nullptr) {
    // An agent started by someone else. (Its mailbox is its process id, as it says.)
    int fd = open_pidfd(mailbox);
    if (fd < 0) return;
    agents.push_back(known_agent{
        .pid = mailbox, .pidfd = fd, .child = false, .attached = false, .signalled = false, .name = ""});
    agent = &agents.back();
  }
  agent->attached = true;
  agent->name = name;
}

void forget_detached_agent(int mailbox) {
  for (auto it = agents.begin(); it != agents.end(); ++it) {
    if (it->pid != mailbox) continue;
    it->attached = false;
    // A child is still reaped when it ends; another process is no longer the daemon's.
    if (!it->child) {
      if (it->pidfd >= 0) close(it->pidfd);
      agents.erase(it);
    }
    return;
  }
}

int stop_unattached_agents() {
  int signalled = 0;
  for (known_agent& agent : agents) {
    if (!agent.child || agent.attached || agent.signalled) continue;
    agent.signalled = true;
    int rc = agent.pidfd >= 0 ? signal_pidfd(agent.pidfd, SIGTERM) : kill(agent.pid, SIGTERM);
    if (rc == 0) ++signalled;
  }
  return signalled;
}

int agent_watch_fds(fd_set* set) {
  int nfds = 0;
  for (const known_agent& agent : agents) {
    if (agent.pidfd < 0 || agent.pidfd >= FD_SETSIZE) continue;
    FD_SET(agent.pidfd, set);
    if (agent.pidfd + 1 > nfds) nfds = agent.pidfd + 1;
  }
  return nfds;
}

int reap_agents() {
  int ended = 0;
  for (auto it = agents.begin(); it != agents.end();) {
    int status = -1;
    if (!has_ended(*it, &status)) {
      ++it;
      continue;
    }
    agent_ended(*it, status);
    it = agents.erase(it);
    ++ended;
  }
  return ended;
}

bool agent_gone(int mailbox) {
  for (int m : gone)
    if (m == mailbox) return true;
  return false;
}
