// tvgnicd: the network interface agent. Its options, the local SNMP session, the registry
// directories, the change test of the network driver configuration, and the poll: the
// adapter tables rebuilt when that configuration changed, every team member's driver data
// and connectivity, the logical interfaces' conditions and the overall one.
#include "agents/nic/agent.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "agentlib/usage.h"
#include "agents/nic/connectivity.h"
#include "agents/nic/driverdata.h"
#include "agents/nic/drivernic.h"
#include "agents/nic/iflogmap.h"
#include "agents/nic/ifphys.h"
#include "agents/nic/macs.h"
#include "agents/nic/nic.h"
#include "platform/fs.h"
#include "platform/net/netcfg.h"

list_node* object_list = nullptr;

namespace {

// "hp:s:t:i", the common options with the plain messages; -p has no upper limit.
constexpr agent_options nic_options = {.letters = "hp:s:t:i",
                                       .messages = option_messages::plain,
                                       .max_poll_interval = 0,
                                       .option = nullptr,
                                       .usage = nullptr};

constexpr int logical_rows = NIC_LOGICAL;  // iflogmap.0 .. 9
constexpr int physical_rows = NIC_SLOTS;   // ifphys.0 .. 14

// What the platform last said of its simulated adapters ("" while they read).
std::string last_damage;

// The configuration as last seen. Beside the time, the file itself: the platform replaces it
// whole, and two rewrites within one tick of the file system's clock share a time.
struct stamp {
  struct timespec mtime;
  ino_t inode;
  off_t size;
};
stamp netdrivers_stamp = {};

// The platform brings its network configuration files up to date with the adapters before
// the agent looks at them; a damaged description of the simulated adapters is logged once.
void refresh_network_config() {
  std::string damage;
  tvk::net_refresh_config(&damage);
  if (!damage.empty() && damage != last_damage)
    write_log(stderr, "%s: %s: the simulated adapters are left out\n", prog_name, damage.c_str());
  last_damage = damage;
}

// Leaves the controlling terminal; standard input reads nothing from now on (the descriptor
// stays taken, so no file the agent opens later becomes its standard input).
void detach() {
  setsid();
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) {
    close(STDIN_FILENO);
    return;
  }
  if (null != STDIN_FILENO) {
    dup2(null, STDIN_FILENO);
    close(null);
  }
}

// Deletes the rows "nic/<family>.0" to "<count - 1>" of the list, their files unlinked.
void delete_rows(const char* family, int count) {
  for (int n = 0; n < count; ++n) {
    std::string name = std::string("nic/") + family + "." + std::to_string(n);
    if (OBJECT_T* row = find_object(&object_list, 0, name.c_str()); row != nullptr)
      delete_object(&object_list, row, 0);
  }
}

// The members of the logical row, each refreshed (but in the first poll) and evaluated
// against its values of just before; then the row's own condition.
void poll_logical(int l, OBJECT_T* logical) {
  const uint8_t* members = logical_members(logical);
  for (int position = 0; position < NIC_MEMBERS; ++position) {
    int a = members[position];
    OBJECT_T* adapter = a != 0 ? phys_row(a) : nullptr;
    if (adapter == nullptr) continue;
    member_record& before = nic_table.member[static_cast<std::size_t>(position)];
    before = {.condition = data_get(adapter, phys::CONDITION), .state = data_get(adapter, phys::STATE),
              .status = data_get(adapter, phys::STATUS)};
    std::string name = a < NIC_SLOTS ? nic_table.adapter_name[static_cast<std::size_t>(a)] : std::string();
    std::string device = name;
    if (nic_init_flag == 0) refresh_driver_data(name, adapter, &device);
    evaluate_adapter(logical, adapter, before.condition, device);
  }
  evaluate_logical(l);
}

}  // namespace

int netdrivers_changed() {
  refresh_network_config();
  struct stat st{};
  if (tvk::fs_stat(tvk::NET_NETDRIVERS_PATH, &st) != 0) return 1;
  stamp now = {.mtime = st.st_mtim, .inode = st.st_ino, .size = st.st_size};
  if (now.mtime.tv_sec == netdrivers_stamp.mtime.tv_sec &&
      now.mtime.tv_nsec == netdrivers_stamp.mtime.tv_nsec && now.inode == netdrivers_stamp.inode &&
      now.size == netdrivers_stamp.size)
    return 0;
  netdrivers_stamp = now;
  return 1;
}

int agent_init(int argc, char** argv) {
  if (argc < 2) {
    write_log(stderr, "%s: Insufficient arguments\n", prog_name);
    print_usage(prog_name);
    return -1;
  }
  if (open_snmp_connection(prog_name, "localhost") < 0) {
    write_log(stderr, "%s: Cannot open SNMP API connection to localhost  (SMUX4027)\n", prog_name);
    return -1;
  }
  if (read_agent_options(argc, argv, nic_options) != 0) return -1;
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }
  detach();
  make_dirs(nic_directory(), 1);
  make_dirs(transmission_directory(), 1);

  if (netdrivers_changed() == 0) return -1;  // the stamp was stored already: a second start
  if (do_nic_misc() != 0) return -1;
  if (do_common(&object_list, nic_directory(), os_common_nic) != 0) return -1;
  build_adapter_tables();

  nic_init_flag = 1;
  int polled = agent_poll();
  nic_init_flag = 0;
  if (polled != 0) {
    write_log(stderr, "%s: Updating Current Condtion failed \n", prog_name);
    return -1;
  }
  return 0;
}

int agent_poll() {
  if (nic_init_flag == 0 && netdrivers_changed()) {
    delete_rows("iflogmap", logical_rows);
    delete_rows("ifphys", physical_rows);
    build_adapter_tables();
  }
  for (int l = 0; l < logical_rows; ++l)
    if (OBJECT_T* logical = logical_row(l); logical != nullptr) poll_logical(l, logical);
  evaluate_overall();
  if (nic_init_flag == 0 && do_nic_misc() != 0) return -1;
  return 0;
}

int agent_cleanup() {
  delete_object(&object_list, nullptr, 0);
  for (const char* dir : {nic_directory(), transmission_directory()})
    if (dir_is_empty(dir)) remove_agent_tree(dir);
  close_snmp_connection();
  misc_reset();
  trap_sequence_reset();
  netdrivers_stamp = {};
  last_damage.clear();
  release_instance_lock();
  return 0;
}
