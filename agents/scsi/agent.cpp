// tvgscsid: the storage package's agent for SCSI host adapters. Options, the package
// prerequisite, the registry directory, the start-up discovery and the agent's objects;
// the poll runs the collection cycle; the clean-up removes what this process made.
#include <unistd.h>

#include "agentlib/build.h"
#include "agentlib/files.h"
#include "agentlib/log.h"
#include "agentlib/package_check.h"
#include "agentlib/registry.h"
#include "agentlib/agent/lock.h"
#include "agentlib/agent/options.h"
#include "agentlib/agent/runtime.h"
#include "agents/scsi/agent_objects.h"
#include "agents/scsi/disk.h"
#include "agents/scsi/poll.h"
#include "agents/scsi/scsi.h"
#include "agents/scsi/sdi.h"
#include "platform/fs.h"

list_node* object_list = nullptr;

namespace {

constexpr const char* no_adapters_mark = "/tmp/.no_scsi_found";

// -d, the agent's own letter.
int scsi_option(int letter, const char*) {
  if (letter != 'd') return OPTION_DECLINED;
  scsi_debug = true;
  return OPTION_TAKEN;
}

constexpr agent_options scsi_options = {.letters = "dhp:s:t:i",
                                        .messages = option_messages::plain,
                                        .max_poll_interval = 0,
                                        .option = scsi_option,
                                        .usage = nullptr};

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
  if (read_agent_options(argc, argv, scsi_options) != 0) return -1;
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }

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
  // The shared directory goes when the drive-array agent has no boxes in it; the agent's
  // own goes whole, unless this process is a copy that was refused.
  if (dir_is_empty("stsys")) remove_agent_tree("stsys");
  remove_agent_tree("scsi");
  tvk::fs_chdir("/");
  release_instance_lock();
  return 0;
}
