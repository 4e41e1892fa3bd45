// tvgstdeqd: the standard equipment agent. Options, prerequisites, the system board's
// identification, the shared segment, the registry build, and the two things a poll does:
// a pending reboot and the processor hand-over.
#include "agents/stdeq/agent.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/options.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/command.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/log.h"
#include "agentlib/package_check.h"
#include "agentlib/registry.h"
#include "agentlib/server/segment.h"
#include "agentlib/usage.h"
#include "agents/stdeq/collect.h"
#include "agents/stdeq/cpu.h"
#include "agents/stdeq/cpu_status.h"
#include "agents/stdeq/eisa_config.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/reboot.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/pci_objects.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/smbios_decode.h"
#include "agents/stdeq/stdeq.h"

list_node* object_list = nullptr;
int e_limit = 999;
int o_limit = 999;

namespace {

constexpr int default_limit = 999;
constexpr int eisa_e_threshold = 130;
constexpr int eisa_o_threshold = 322;

constexpr const char* usage_lines[] = {
    "  -a arg : snmp agent flag\n",
    "  -r arg : Configure system reboot\n",
    "             OK     - enable reboot\n",
    "             NOT_OK - disable reboot\n",
};

void usage(const char* program) {
  print_usage(program);
  for (const char* line : usage_lines) write_log(stderr, "%s", line);
}

// The agent's own letters; -s takes any word (other than "OK" it turns SETs off silently),
// so it is read here rather than by the common reader.
int stdeq_option(int letter, const char* argument) {
  switch (letter) {
    case 'a':
      return OPTION_TAKEN;
    case 'e':
      e_limit = std::atoi(argument);
      return OPTION_TAKEN;
    case 'o':
      o_limit = std::atoi(argument);
      return OPTION_TAKEN;
    case 's':
      sets_option = std::strcmp(argument, "OK") == 0 ? 0 : -1;
      set_sets_enabled(sets_option);
      return OPTION_TAKEN;
    case 'r':
      reboot_enabled = std::strcmp(argument, "OK") == 0 ? 0 : -1;
      return OPTION_TAKEN;
    default:
      return OPTION_DECLINED;
  }
}

constexpr agent_options stdeq_options = {.letters = "hae:o:p:s:r:t:i",
                                         .messages = option_messages::coded,
                                         .max_poll_interval = 0,
                                         .option = stdeq_option,
                                         .usage = usage};

// The system board's EISA identification, when the limits let the probe run.
void identify_system_board() {
  eisa_unavailable = -1;
  system_id_status = -1;
  if (o_limit <= eisa_o_threshold && e_limit <= eisa_e_threshold) return;
  if (is_eisa_machine() != 0) return;
  eisa_unavailable = 0;
  system_id_status = get_system_board_id(system_board_id);
}

int setup_segment() {
  segment_ident ident{.eisa_unavailable = eisa_unavailable,
                      .system_id_status = system_id_status,
                      .system_board_id = {}};
  std::memcpy(ident.system_board_id, system_board_id, sizeof ident.system_board_id);
  return segment_setup(ident);
}

}  // namespace

int agent_init(int argc, char** argv) {
  if (check_package_version("ptfvrom", "7", "74", 0) == 0) return -1;
  sets_option = 0;
  reboot_enabled = 0;
  e_limit = default_limit;
  o_limit = default_limit;
  if (read_agent_options(argc, argv, stdeq_options) != 0) return -1;
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }
  find_smbios();
  identify_system_board();
  if (setup_segment() != 0) return -1;
  if (build_registry() != 0) return -1;
  segment_set_ready();
  return 0;
}

int agent_poll() {
  alarm(0);
  // reboot_pending stays set: every tick until the system goes down runs the command again.
  if (reboot_pending != 0) run_reboot_command();
  if (segment_flags_posted()) {
    check_cpu_status();
    segment_mark_consumed();
  }
  alarm(static_cast<unsigned>(poll_interval));
  return 0;
}

int agent_cleanup() {
  // Only what this process made: a copy refused by the lock, or a start that failed
  // before the registry build, holds no segment and leaves the directory alone.
  segment_release();
  delete_object(&object_list, nullptr, 0);
  forget_misc();
  forget_sinfo();
  forget_eisa_config();
  forget_processor_table();
  forget_smbios_processors();
  forget_pci_info();
  if (stdeq_dir[0] != '\0') remove_agent_tree(stdeq_dir);
  stdeq_dir[0] = '\0';
  free_smbios();
  release_instance_lock();
  return 0;
}
