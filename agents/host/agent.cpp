// tvghostd: the host operating-system agent. Its options, the registry directory, and the
// order in which the groups are created and polled.
#include "agents/host/agent.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/options.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/log.h"
#include "agentlib/os_common.h"
#include "agentlib/registry.h"
#include "agents/host/cpu.h"
#include "agents/host/filesys.h"
#include "agents/host/host.h"
#include "agents/host/info.h"
#include "agents/host/memory.h"
#include "agents/host/misc.h"
#include "agents/host/swver.h"

// Drives the host groups through three hooks. Start-up reads the options, takes the instance lock,
// removes old file-system rows and runs the groups, which share object_list. A poll samples the
// groups again and re-arms the alarm. Clean-up deletes the objects, resets the groups and gives up
// the lock last.
list_node* object_list = nullptr;
unsigned host_start_delay = 5;

namespace {

// "hp:s:t:i", the common options only; -p is cut to a minute.
constexpr agent_options host_options = {.letters = "hp:s:t:i",
                                        .messages = option_messages::coded,
                                        .max_poll_interval = 60,
                                        .option = nullptr,
                                        .usage = nullptr};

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
  if (read_agent_options(argc, argv, host_options) != 0) return -1;
  // The lock comes before any change to the directory, so a second instance stops here without
  // deleting the running one's rows.
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }

  const char* dir = host_directory();
  make_dirs(dir, 1);
  // Row numbers start again from 0, so files of an earlier run could otherwise stay behind as rows
  // of unmounted file systems.
  std::string leftovers = std::string(dir) + "/filesys.*";
  remove_agent_tree(leftovers.c_str());

  if (do_filesys() != 0) return -1;
  if (do_memory() != 0) return -1;
  if (do_info(1) != 0) return -1;
  if (do_misc() != 0) return -1;
  if (do_swver() != 0) return -1;
  if (do_common(&object_list, dir, os_common_host) != 0) return -1;
  return do_cpu(1);
}

int agent_poll() {
  // No alarm can go off during the pass; the new one is set at its end, after a failure too.
  alarm(0);
  int result = 0;
  if (do_cpu(0) != 0 || do_filesys() != 0 || do_memory() != 0 || do_info(0) != 0 ||
      do_misc() != 0)
    result = -1;
  alarm(static_cast<unsigned>(poll_interval));
  return result;
}

int agent_cleanup() {
  alarm(0);
  // The file-system nodes hold pointers to their objects, so they go before the object list is
  // deleted.
  delete_filesys(nullptr);
  delete_object(&object_list, nullptr, 0);
  const char* dir = host_directory();
  if (dir_is_empty(dir)) remove_agent_tree(dir);
  cpu_reset();
  memory_reset();
  misc_reset();
  swver_reset();
  release_instance_lock();
  return 0;
}
