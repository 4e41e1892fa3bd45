#include "tests/agents/nic/nic_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "agentlib/agent/runtime.h"
#include "agentlib/community.h"
#include "agents/nic/nic.h"

namespace nic_test {

void nic_fixture::SetUp() {
  setenv("TVK_NET_MACHINE", (root_.path() + "/no-machine").c_str(), 1);
  unsetenv("TVK_SNMP_ADDR");
  prog_name = "tvgnicd";
  poll_interval = 30;
  sets_disabled = 0;
  traps_disabled = 0;
  ignore_stop = 0;
}

void nic_fixture::TearDown() {
  agent_cleanup();
  alarm(0);
  reset_community_search();
  unsetenv("TVK_NET_MACHINE");
}

int nic_fixture::init(std::vector<std::string> args) {
  args.insert(args.begin(), "tvgnicd");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return agent_init(static_cast<int>(args.size()), argv.data());
}

std::string nic_fixture::nic_file(const std::string& name) const {
  return root_ / (std::string(nic_directory()) + "/" + name);
}

bool nic_fixture::nic_file_exists(const std::string& name) const {
  return std::filesystem::exists(nic_file(name));
}

void nic_fixture::adapters(const std::string& state) const {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/nic", state));
}

OBJECT_T* row(const std::string& name) { return find_object(&object_list, 0, name.c_str()); }

}  // namespace nic_test
