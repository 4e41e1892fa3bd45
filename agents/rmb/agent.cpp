// tvgrmbd: the remote management board agent. Options, the registry directory, the board
// device and its interface set-up, the start-up groups, and the poll by board generation.
#include "agents/rmb/agent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/options.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/log.h"
#include "agentlib/package_check.h"
#include "agentlib/registry.h"
#include "agentlib/usage.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/comm.h"
#include "agents/rmb/common.h"
#include "agents/rmb/ctlr.h"
#include "agents/rmb/event.h"
#include "agents/rmb/misc.h"
#include "agents/rmb/nic.h"
#include "agents/rmb/relay.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/dev.h"

// Starts, polls and stops the remote management board agent. agent_init goes through the options,
// the instance lock, the registry directory, the board device and its interface set-up to the
// first groups, then runs one full agent_poll before it starts the relay. Each poll arms the alarm
// for the next one, and agent_cleanup takes the whole down again. The steps share the board's
// descriptor qmb_fd, the object list and qmb_generation, which selects the groups to run. The
// group functions report failure as 0, the agent functions here as -1.
list_node* object_list = nullptr;
// Seconds that open_board sleeps after a failed open before it returns -1.
unsigned rmb_open_pause = 30;

namespace {

// The board agent's own letter (-d) and its extra line for a negative -p; the rest is the
// common options' (-p is cut to a minute).
int rmb_option(int letter, const char* argument) {
  if (argument == nullptr) return OPTION_DECLINED;
  // Only a negative number is refused here; a text without digits reads as 0 and is left to the
  // common options by OPTION_DECLINED.
  if (letter == 'p' && std::atoi(argument) < 0) {
    write_log(stderr, "%s: Invalid polling rate  (SMUX3002)\n", prog_name);
    write_log(stderr, "tvkrmbd : init_agent : poll time %d\n", std::atoi(argument));
    return OPTION_REFUSED;
  }
  if (letter != 'd') return OPTION_DECLINED;
  if (std::strcmp(argument, "OK") == 0) {
    rmb_debug = 1;
    return OPTION_TAKEN;
  }
  // A wrong word is reported but not refused: the option counts as taken, with debugging off.
  if (std::strcmp(argument, "NOT_OK") != 0) write_log(stderr, "tvkrmbd : Invalid Debug Flag Setting\n");
  rmb_debug = 0;
  return OPTION_TAKEN;
}

constexpr agent_options rmb_options = {.letters = "hp:s:t:d:i",
                                       .messages = option_messages::coded,
                                       .max_poll_interval = 60,
                                       .option = rmb_option,
                                       .usage = rmb_usage};

// "/dev/vrid" read-write into qmb_fd; -1 after the message its errno calls for and a pause.
int open_board() {
  qmb_fd = tvk::dev_open("/dev/vrid", O_RDWR);
  if (qmb_fd >= 0) return 0;
  switch (errno) {
    case EPERM:
      write_log(stderr, "tvkrmbd : Permission denied. Agent execution should be done from root.\n");
      break;
    case ENOENT:
    case ENODEV:
      break;
    case EIO:
      write_log(stderr,
                "tvkrmbd : Open failed as initialisation of theVistrel Board failed. Please check "
                "Vistrel Board configuration. \n");
      break;
    default:
      write_log(stderr,
                "tvkrmbd : Unable to open Vistrel Board.Please check the Vistrel Board "
                "configuration \n");
      break;
  }
  sleep(rmb_open_pause);
  return -1;
}

}  // namespace

void rmb_usage(const char* program) {
  print_usage(program);
  write_log(stderr, "  -d arg : Configure debug:\n");
  write_log(stderr, "             OK     - enable debug\n");
  write_log(stderr, "             NOT_OK - disable debug\n");
}

int agent_init(int argc, char** argv) {
  if (check_package_version("ptfvrid", "7", "74", 0) == 0) return -1;
  if (argc < 2) {
    write_log(stderr, "%s: Insufficient parameters  (SMUX3001)\n", prog_name);
    rmb_usage(prog_name);
    return -1;
  }
  // Set before the options are read, so that 1 second is the default and -p can replace it.
  set_poll_interval(1);
  if (read_agent_options(argc, argv, rmb_options) != 0) return -1;
  // The lock is taken before the directory is cleared; otherwise a second start would delete the
  // running agent's records before finding out that it runs.
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }

  const char* dir = rmb_directory();
  delete_object(&object_list, nullptr, 0);
  if (!dir_is_empty(dir)) remove_agent_tree(dir);
  make_dirs(dir, 1);

  if (open_board() != 0) return -1;
  int smif = set_smif(SMIF_START);
  if (smif != QMB_DONE) {
    write_log(stderr, "tvkrmbd : SMIF set SMIF_bit/SNMP_bit failed \n");
    // Of the failures only QMB_UNSUPPORTED ends the start; after another one, as after a failed
    // time setting, the agent logs and goes on.
    if (smif == QMB_UNSUPPORTED) return -1;
  }
  if (set_smif_time() != QMB_DONE) write_log(stderr, "tvkrmbd : SMIF set time failed \n");
  if (do_misc() == 0) {
    write_log(stderr, "tvkrmbd : do_misc() routine failed \n");
    return -1;
  }
  if (do_common() == 0) {
    write_log(stderr, "tvkrmbd : do_common() routine failed \n");
    return -1;
  }
  if (qmb_generation == QMB_GEN_SECOND && do_niccfg() == 0) {
    write_log(stderr, "tvkrmbd : do_niccfg() routine failed \n");
    return -1;
  }
  if (agent_poll() != 0) return -1;
  start_relay();
  return 0;
}

int agent_poll() {
  bool second = qmb_generation == QMB_GEN_SECOND;
  rmb_trace(second ? "tvkrmbd : get_zud_data() called\n" : "tvkrmbd : get_kfq_data() called\n");
  // Cancels a pending alarm so that it cannot go off while the groups run. The one set at the end
  // counts the interval from the end of the cycle, not from its start.
  alarm(0);
  // Every group runs in every cycle, whatever the groups before it reported.
  bool failed = do_ctlr() == 0;
  if (!second) {
    // The |= evaluates its right side even when failed is already true; a short-circuiting ||
    // would skip the remaining groups after the first failure.
    failed |= do_comm() == 0;
    failed |= do_event() == 0;
  } else {
    if (!ctlr_model4() && !ctlr_model6()) failed |= do_zudcomm() == 0;
    failed |= do_event() == 0;
    failed |= do_nicstat() == 0;
    failed |= do_niccfg() == 0;
  }
  alarm(static_cast<unsigned>(poll_interval));
  return failed ? -1 : 0;
}

int agent_cleanup() {
  alarm(0);
  rmb_trace("tvkrmbd Agent is brought down \n");
  delete_object(&object_list, nullptr, 0);
  const char* dir = rmb_directory();
  if (dir_is_empty(dir)) remove_agent_tree(dir);
  // The shutdown packet needs the open descriptor, so it goes out before the close. Setting -1
  // afterwards makes a repeated cleanup pass over this block, as one after a failed open does.
  if (qmb_fd >= 0) {
    qmb_send_packet(qmb_fd, tvk::QMB_SHUTDOWN, nullptr);
    tvk::dev_close(qmb_fd);
    qmb_fd = -1;
  }
  // The relay ends through its failed wait once the interface is shut; one still there
  // after a moment is stopped.
  stop_relay();
  ctlr_reset();
  misc_reset();
  comm_reset();
  event_reset();
  nic_reset();
  // Released after the other steps, so that another start is kept out while the directory, the
  // board and the relay are still being taken down.
  release_instance_lock();
  return 0;
}
