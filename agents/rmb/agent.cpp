// tvgrmbd: the remote management board agent. Options, the registry directory, the board
// device and its interface set-up, the start-up groups, and the poll by board generation.
#include "agents/rmb/agent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/log.h"
#include "agentlib/package_check.h"
#include "agentlib/registry.h"
#include "agentlib/usage.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/common.h"
#include "agents/rmb/ctlr.h"
#include "agents/rmb/misc.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/dev.h"

list_node* object_list = nullptr;
unsigned rmb_open_pause = 30;

namespace {

constexpr int max_poll_interval = 60;
constexpr int refused_switch = 9999;  // what the runtime's setters refuse

int switch_value(const char* word) {
  if (std::strcmp(word, "OK") == 0) return 0;
  if (std::strcmp(word, "NOT_OK") == 0) return -1;
  return refused_switch;
}

int read_options(int argc, char** argv) {
  opterr = 0;
  optind = 0;  // a full reset: the options are read again on every start
  int c;
  while ((c = getopt(argc, argv, "hp:s:t:d:i")) != -1) {
    switch (c) {
      case 'p': {
        int seconds = std::atoi(optarg);
        if (seconds < 0) {
          write_log(stderr, "%s: Invalid polling rate  (SMUX3002)\n", prog_name);
          write_log(stderr, "tvkrmbd : init_agent : poll time %d\n", seconds);
          return -1;
        }
        set_poll_interval(seconds > max_poll_interval ? max_poll_interval : seconds);
        break;
      }
      case 's':
        if (set_sets_enabled(switch_value(optarg)) != 0) {
          write_log(stderr, "%s: Bad %s argument: %s  (SMUX3005)\n", prog_name, "set", optarg);
          return -1;
        }
        break;
      case 't':
        if (set_traps_enabled(switch_value(optarg)) != 0) {
          write_log(stderr, "%s: Bad %s argument: %s  (SMUX3005)\n", prog_name, "trap", optarg);
          return -1;
        }
        break;
      case 'd':
        if (std::strcmp(optarg, "OK") == 0) {
          rmb_debug = 1;
        } else {
          if (std::strcmp(optarg, "NOT_OK") != 0)
            write_log(stderr, "tvkrmbd : Invalid Debug Flag Setting\n");
          rmb_debug = 0;
        }
        break;
      case 'i':
        ignore_stop = 1;
        break;
      case 'h':
        rmb_usage();
        return -1;
      default:
        write_log(stderr, "%s: Unknown command line option: %c  (SMUX3022)\n", prog_name, optopt);
        rmb_usage();
        return -1;
    }
  }
  return 0;
}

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

void rmb_usage() {
  print_usage(prog_name);
  write_log(stderr, "  -d arg : Configure debug:\n");
  write_log(stderr, "             OK     - enable debug\n");
  write_log(stderr, "             NOT_OK - disable debug\n");
}

int agent_init(int argc, char** argv) {
  if (check_package_version("ptfvrid", "7", "74", 0) == 0) return -1;
  if (argc < 2) {
    write_log(stderr, "%s: Insufficient parameters  (SMUX3001)\n", prog_name);
    rmb_usage();
    return -1;
  }
  set_poll_interval(1);
  ignore_stop = 0;
  if (read_options(argc, argv) != 0) return -1;

  const char* dir = rmb_directory();
  delete_object(&object_list, nullptr, 0);
  if (!dir_is_empty(dir)) remove_tree(dir);
  make_dirs(dir, 1);

  if (open_board() != 0) return -1;
  int smif = set_smif(SMIF_START);
  if (smif != QMB_DONE) {
    write_log(stderr, "tvkrmbd : SMIF set SMIF_bit/SNMP_bit failed \n");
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
  // INCOMPLETE (the board NIC groups): a second-generation board's network configuration
  // group (do_niccfg) joins the start here.
  if (agent_poll() != 0) return -1;
  // INCOMPLETE (SNMP pass-through relay): the relay child is forked here.
  return 0;
}

int agent_poll() {
  bool second = qmb_generation == QMB_GEN_SECOND;
  rmb_trace(second ? "tvkrmbd : get_zud_data() called\n" : "tvkrmbd : get_kfq_data() called\n");
  alarm(0);
  // Every group runs in every cycle, whatever the groups before it reported.
  int done = do_ctlr();
  // INCOMPLETE (board communication, event log and NIC groups): the first generation adds
  // do_comm and do_event; the second do_zudcomm (not on model-4 and model-6 boards),
  // do_event, do_nicstat and do_niccfg.
  alarm(static_cast<unsigned>(poll_interval));
  return done == 0 ? -1 : 0;
}

int agent_cleanup() {
  alarm(0);
  rmb_trace("tvkrmbd Agent is brought down \n");
  delete_object(&object_list, nullptr, 0);
  const char* dir = rmb_directory();
  if (dir_is_empty(dir)) remove_tree(dir);
  if (qmb_fd >= 0) {
    qmb_send_packet(qmb_fd, tvk::QMB_SHUTDOWN, nullptr);
    tvk::dev_close(qmb_fd);
    qmb_fd = -1;
  }
  ctlr_reset();
  misc_reset();
  return 0;
}
