// The agent's single-instance lock: an flock on a file of the installation, which the
// kernel releases when the process ends however it ends, so a killed agent leaves no stale
// lock behind. (A count of processes by name would also count other installations' agents
// of the same name.)
#include "agentlib/agent/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "platform/fs.h"

namespace {

int lock_fd = -1;
bool owner = false;

}  // namespace

std::string instance_lock_path(const char* program) {
  return std::string("/var/run/") + program + ".lock";
}

int take_instance_lock() {
  if (lock_fd >= 0) return 0;
  std::string path = instance_lock_path(prog_name);
  make_dirs(path.c_str(), 0);
  int fd = tvk::fs_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    owner = true;
    return 0;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool busy = errno == EWOULDBLOCK;
    close(fd);
    owner = !busy;
    return busy ? -1 : 0;
  }
  lock_fd = fd;
  owner = true;
  return 0;
}

void release_instance_lock() {
  if (lock_fd >= 0) close(lock_fd);
  lock_fd = -1;
}

int owns_registry() { return owner ? 1 : 0; }

int remove_agent_tree(const char* path) { return owner ? remove_tree(path) : 0; }
