// tvgscsid: the storage package's agent for SCSI host adapters. Options, the package
// prerequisite, the registry directory, the start-up discovery and the agent's objects;
// the poll runs the collection cycle; the clean-up removes what this process made.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentlib/build.h"
#include "agentlib/files.h"
#include "agentlib/log.h"
#include "agentlib/package_check.h"
#include "agentlib/registry.h"
#include "agentlib/usage.h"
#include "agentlib/agent/runtime.h"
#include "agents/scsi/agent_objects.h"
#include "agents/scsi/disk.h"
#include "agents/scsi/poll.h"
#include "agents/scsi/scsi.h"
#include "agents/scsi/sdi.h"
#include "platform/fs.h"

list_node* object_list = nullptr;

namespace {

// Passed for a -s or -t word other than OK and NOT_OK: the runtime refuses it.
constexpr int bad_switch = 9999;
constexpr const char* no_adapters_mark = "/tmp/.no_scsi_found";

int switch_value(const char* word) {
  if (std::strcmp(word, "OK") == 0) return 0;
  if (std::strcmp(word, "NOT_OK") == 0) return -1;
  return bad_switch;
}

int read_options(int argc, char** argv) {
  opterr = 0;
  optind = 0;  // a full reset: the options are read again on every start
  int c;
  while ((c = getopt(argc, argv, "dhp:s:t:i")) != -1) {
    switch (c) {
      case 'd':
        scsi_debug = true;
        break;
      case 'h':
        print_usage(prog_name);
        return -1;
      case 'p': {
        int seconds = std::atoi(optarg);
        if (seconds < 0) {
          write_log(stderr, "%s: Bad poll time argument\n", prog_name);
          return -1;
        }
        set_poll_interval(seconds);
        break;
      }
      case 's':
        if (set_sets_enabled(switch_value(optarg)) != 0) {
          write_log(stderr, "%s: Bad set argument: %s\n", prog_name, optarg);
          return -1;
        }
        break;
      case 't':
        if (set_traps_enabled(switch_value(optarg)) != 0) {
          write_log(stderr, "%s: Bad trap argument: %s\n", prog_name, optarg);
          return -1;
        }
        break;
      case 'i':
        ignore_stop = 1;
        break;
      default:
        write_log(stderr, "%s: Unknown command line option: %c\n", prog_name, optopt);
        print_usage(prog_name);
        return -1;
    }
  }
  return 0;
}

// The adapters, boxes and the agent's objects. -1 when the machine has no adapter of
// either driver, or an object cannot be made.
int start_discovery() {
  build_controller_lists();
  tvksc_count = count_tvksc_hbas();
  adst70_count = count_adst70_hbas();
  if (tvksc_count < 1 && adst70_count < 1) {
    make_dirs(no_adapters_mark, 0);
    tvk::fs_mkdir(no_adapters_mark, 0777);
    return -1;
  }
  box_count = count_box_enclosures();
  if (create_scsi_mib() != 0 || create_stsys_mib() != 0 || create_module_rows() != 0 ||
      create_poll_object() != 0)
    return -1;
  read_spinup_table();
  return 0;
}

}  // namespace

int agent_init(int argc, char** argv) {
  if (check_package_version("tvksc", "7", "74", 0) == 0) return -1;
  if (argc < 2) {
    write_log(stderr, "%s: insufficient arguments\n", prog_name);
    return -1;
  }
  ignore_stop = 0;
  if (read_options(argc, argv) != 0) return -1;
  // INCOMPLETE (the single-instance lock of the runtime): a second copy is refused here.

  const char* root = tvk::build.registry_root;
  make_dirs(root, 1);
  if (tvk::fs_chdir(root) != 0) return -1;
  if (start_discovery() != 0) return -1;
  alarm(static_cast<unsigned>(poll_interval));
  return 0;
}

int agent_poll() {
  alarm(0);
  collect();
  alarm(static_cast<unsigned>(poll_interval));
  return 0;
}

int agent_cleanup() {
  alarm(0);
  delete_object(&object_list, nullptr, 0);
  // Only what this process made goes: directories stay while they hold other files (the
  // drive-array agent's boxes, a running copy's rows).
  if (dir_is_empty("stsys")) remove_tree("stsys");
  if (dir_is_empty("scsi")) remove_tree("scsi");
  tvk::fs_chdir("/");
  return 0;
}
