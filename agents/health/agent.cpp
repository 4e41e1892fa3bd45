// tvghealthd: the server health agent. Prerequisites, options, the single-instance lock,
// a fresh registry directory, the devices and driver values, the wait for the standard
// equipment agent's segment, the objects made at start, the first cycle; and the clean-up.
#include "agents/health/agent.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/options.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"
#include "agentlib/files.h"
#include "agentlib/hw/rom.h"
#include "agentlib/log.h"
#include "agentlib/package_check.h"
#include "agentlib/usage.h"
#include "agents/health/asr.h"
#include "agents/health/classify.h"
#include "agents/health/common.h"
#include "agents/health/corr_log.h"
#include "agents/health/event_log.h"
#include "agents/health/crit_log.h"
#include "agents/health/cycle.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"
#include "agents/health/irc.h"
#include "agents/health/postmsg.h"
#include "agents/health/report.h"
#include "agents/health/redundant_fan.h"
#include "agents/health/res_mem.h"
#include "agents/health/temperature.h"
#include "agents/health/thermal.h"
#include "agents/health/segment_wait.h"

list_node* object_list = nullptr;
int debug_level = 0;

namespace {

int health_option(int letter, const char* argument) {
  if (letter != 'x') return OPTION_DECLINED;
  debug_level = std::atoi(argument);
  return OPTION_TAKEN;
}

constexpr agent_options health_options = {.letters = "hp:s:t:ix:",
                                          .messages = option_messages::coded,
                                          .max_poll_interval = 0,
                                          .option = health_option,
                                          .usage = nullptr};

// The driver packages, when installed, must be 7.74 or later; both are checked, so that
// both messages show.
bool prerequisites_met() {
  int drivers = check_package_version("ptftvkw", "7", "74", 0);
  int rom = check_package_version("ptfvrom", "7", "74", 0);
  return drivers != 0 && rom != 0;
}

// The objects made once at start, in their order.
int create_start_objects() {
  if (create_common_objects() != 0) return -1;
  if (create_health_object() != 0) return -1;
  if (create_health_rev() != 0) return -1;
  if (create_post_messages() != 0) return -1;
  return create_irc();
}

}  // namespace

int agent_init(int argc, char** argv) {
  if (!prerequisites_met()) return -1;
  if (argc < 2) {
    write_log(stderr, "%s: Insufficient parameters  (SMUX3001)\n", prog_name);
    print_usage(prog_name);
    return -1;
  }
  debug_level = 0;
  if (read_agent_options(argc, argv, health_options) != 0) return -1;
  // One copy per installation; a second one leaves the running copy's files alone.
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }
  health_format_dir();
  remove_agent_tree(registry_dir);
  make_dirs(registry_dir, 1);
  if (open_health_devices() != 0) return -1;
  get_driver_variables();
  if (wait_for_stdeq() != 0) return -1;
  if (create_start_objects() != 0) return -1;
  return agent_poll();
}

int agent_poll() {
  alarm(0);
  // A failed cycle leaves the alarm off: the runtime retries the cycle itself.
  if (run_cycle() != 0) return -1;
  alarm(alarm_period());
  return 0;
}

int agent_cleanup() {
  // The last cycle only after a complete start: a start that failed part-way may lack the
  // devices and objects a cycle uses.
  if (agent_started()) agent_poll();
  alarm(0);
  close_health_devices();
  close_rom_device();
  delete_object(&object_list, nullptr, 0);
  if (registry_dir[0] != '\0') {
    remove_agent_tree(registry_dir);
    if (dir_is_empty(tvk::build.registry_root)) remove_agent_tree(tvk::build.registry_root);
  }
  registry_dir[0] = '\0';
  forget_asr();
  forget_corr_log();
  forget_event_log();
  forget_crit_log();
  forget_post_messages();
  forget_res_mem();
  forget_temperatures();
  forget_redundant_fans();
  forget_thermal();
  forget_conditions();
  forget_classification();
  release_instance_lock();
  return 0;
}
