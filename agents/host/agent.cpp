// tvghostd: the host operating-system agent. Options, the single-instance lock, the
// registry directory, and the order in which the groups are created and polled.
#include "agents/host/agent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agentlib/files.h"
#include "agentlib/log.h"
#include "agentlib/os_common.h"
#include "agentlib/registry.h"
#include "agentlib/usage.h"
#include "agents/host/cpu.h"
#include "agents/host/filesys.h"
#include "agents/host/host.h"
#include "agents/host/info.h"
#include "agents/host/memory.h"
#include "agentlib/agent/runtime.h"
#include "platform/fs.h"

list_node* object_list = nullptr;
unsigned host_start_delay = 5;

namespace {

constexpr int max_poll_interval = 60;
int lock_fd = -1;

// 0 when this process now holds the installation's agent lock; -1 when another copy does.
// A lock file that cannot be made does not keep the agent from starting.
int take_instance_lock() {
  make_dirs(host_lock_path, 0);
  int fd = tvk::fs_open(host_lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int busy = errno == EWOULDBLOCK;
    close(fd);
    return busy ? -1 : 0;
  }
  lock_fd = fd;
  return 0;
}

void release_instance_lock() {
  if (lock_fd >= 0) close(lock_fd);
  lock_fd = -1;
}

int switch_option(const char* word, const char* what, int (*setter)(int)) {
  if (std::strcmp(word, "OK") == 0) return setter(0);
  if (std::strcmp(word, "NOT_OK") == 0) return setter(-1);
  write_log(stderr, "%s: Bad %s argument: %s  (SMUX3005)\n", prog_name, what, word);
  return -1;
}

int read_options(int argc, char** argv) {
  opterr = 0;
  optind = 0;  // a full reset: the options are read again on every start
  int c;
  while ((c = getopt(argc, argv, "hp:s:t:i")) != -1) {
    switch (c) {
      case 'h':
        print_usage(prog_name);
        return -1;
      case 'p': {
        int seconds = std::atoi(optarg);
        if (seconds < 0) {
          write_log(stderr, "%s: Invalid polling rate  (SMUX3002)\n", prog_name);
          return -1;
        }
        set_poll_interval(seconds > max_poll_interval ? max_poll_interval : seconds);
        break;
      }
      case 's':
        if (switch_option(optarg, "set", set_sets_enabled) != 0) return -1;
        break;
      case 't':
        if (switch_option(optarg, "trap", set_traps_enabled) != 0) return -1;
        break;
      case 'i':
        ignore_stop = 1;
        break;
      default:
        write_log(stderr, "%s: Unknown command line option: %c  (SMUX3022)\n", prog_name,
                  optopt);
        print_usage(prog_name);
        return -1;
    }
  }
  return 0;
}

}  // namespace

int agent_init(int argc, char** argv) {
  if (argc < 2) {
    write_log(stderr, "%s: Insufficient parameters  (SMUX3001)\n", prog_name);
    return -1;
  }
  if (host_start_delay != 0) {
    sleep(host_start_delay);
    host_start_delay = 0;
  }
  ignore_stop = 0;
  if (read_options(argc, argv) != 0) return -1;
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }

  const char* dir = host_directory();
  make_dirs(dir, 1);
  std::string leftovers = std::string(dir) + "/filesys.*";
  remove_tree(leftovers.c_str());

  // INCOMPLETE: the misc group ("host/misc", do_misc) and the software version table
  // ("host/swver.N", do_swver) are not built; they join this order, and the poll's, with
  // their own units.
  if (do_filesys() != 0) return -1;
  if (do_memory() != 0) return -1;
  if (do_info(1) != 0) return -1;
  if (do_common(&object_list, dir, os_common_host) != 0) return -1;
  return do_cpu(1);
}

int agent_poll() {
  alarm(0);
  int result = 0;
  if (do_cpu(0) != 0 || do_filesys() != 0 || do_memory() != 0 || do_info(0) != 0)
    result = -1;
  alarm(static_cast<unsigned>(poll_interval));
  return result;
}

int agent_cleanup() {
  alarm(0);
  delete_filesys(nullptr);
  delete_object(&object_list, nullptr, 0);
  const char* dir = host_directory();
  if (dir_is_empty(dir)) remove_tree(dir);
  cpu_reset();
  memory_reset();
  release_instance_lock();
  return 0;
}
