// The network commands: their answers on a known set of adapters, and, through the
// installed stand-ins and the shell, the command lines of the network interface agent with
// the values its parsers take from them.
#include "platform/net/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/net/simulated.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "tests/platform/net/net_fixture.h"

namespace tvk {
namespace {

// The demo's team and single adapter, shortened.
const char* team_state =
    "[adapter net0]\nifindex = 11\ndriver = e1008g0\nrole = primary\nsibling = net1\nslot = 3\n"
    "io = 0x2000\nmemory = 0xFEA00000\nirq = 10\nmac = 00:50:8B:A0:00:10\nipv4 = 10.20.0.5\n"
    "netmask = 255.255.255.0\nduplex = full\nspeed = 1000\ngood-transmits = 7\ngood-receives = 9\n"
    "in-octets = 187226108\nout-octets = 41983020\n"
    "board = \"Quenro NC7170 Dual Port PCI-X 1000T Gigabit Server Adapter\"\n"
    "[adapter net1]\nifindex = 12\ndriver = e1008g1\nrole = standby\nsibling = net0\nslot = 3\n"
    "io = 0x3000\nirq = -1\nmac = 00:50:8B:A0:00:11\ncondition = 4\n"
    "[adapter net2]\nifindex = 13\ndriver = bcme0\nusing-backup = yes\nsibling = net7\n";

// Parses the description above for the table test, which hands the list to net_tool directly and
// so needs neither files nor a shell. The pipeline test writes the same text to NET_STATE_PATH
// instead and lets the installed commands read it. A key added to the text can therefore change
// the expected output in both tables.
net_adapters team() {
  net_adapters adapters;
  std::string reason;
  EXPECT_EQ(net_apply_state(team_state, &adapters, &reason), 0) << reason;
  return adapters;
}

// Calls net_tool in-process and compares status, output and error text exactly, spacing included,
// because the agent's command lines pick fields by position. ndstat accepts an adapter only by its
// /dev path: plain "net0" is refused although that adapter exists. The module given to resmgr must
// match whole, so "e1008" finds nothing where "e1008g" finds two rows.
TEST(ToolsTest, answers_of_each_command) {
  struct {
    const char* tool;
    std::vector<std::string> args;
    // 0 for an answer, even an empty one; 1 for an unknown device or query; 2 for a command line
    // of the wrong form or an unknown command.
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"netinfo", {"-l", "dev"}, 0, "net0\nnet1\nnet2\n", ""},
      {"netinfo", {}, 2, "", "usage: netinfo -l dev\n"},
      {"nd", {"info", "is_primary", "net0"}, 0, "net0 is_primary Y\n", ""},
      {"nd", {"info", "is_primary", "net1"}, 0, "net1 is_primary N\n", ""},
      {"nd", {"info", "is_primary", "net2"}, 0, "net2 is_primary Y\n", ""},
      {"nd", {"info", "sibling_interface", "net0"}, 0, "net0 sibling_interface net1\n", ""},
      // A stand-alone adapter has no sibling, whatever its section says.
      {"nd", {"info", "sibling_interface", "net2"}, 0, "net2 sibling_interface\n", ""},
      {"nd", {"info", "using_backup", "net0"}, 0, "net0 using_backup N\n", ""},
      {"nd", {"info", "using_backup", "net2"}, 0, "net2 using_backup Y\n", ""},
      {"nd", {"info", "associated_driver", "net1"}, 0, "net1 associated_driver e1008g1\n", ""},
      {"nd", {"info", "is_primary", "net7"}, 1, "", "nd: no such device: net7\n"},
      {"nd", {"info", "speed", "net0"}, 1, "", "nd: unknown query: speed\n"},
      {"nd", {"info", "net0"}, 2, "", "usage: nd info QUERY NAME\n"},
      {"ndstat", {"/dev/net0"}, 0,
       "/dev/net0 (e1008g0) statistics:\n  Frames    sent 7  received 9\n  Errors    sent 0  received 0\n"
       "  Total Octets Out (tx) : 41983020\n  Total Octets In  (rx) : 187226108\n",
       ""},
      {"ndstat", {"-l", "/dev/net1"}, 0,
       "/dev/net1 (e1008g1):\n  link = down\n  speed = unknown\n  duplex = unknown\n", ""},
      {"ndstat", {"-l", "/dev/net0"}, 0, "/dev/net0 (e1008g0):\n  link = up\n  speed = 1000 Mbps\n  duplex = full\n", ""},
      {"ndstat", {"net0"}, 1, "", "ndstat: net0: no such device\n"},
      {"resmgr", {"-m", "e1008g"}, 0,
       "1 e1008g 0 5 4 PCI 10 2000 - fea00000 - 0 - - - - 3 net0\n"
       "2 e1008g 1 5 4 PCI - 3000 - - - 0 - - - - 3 net1\n",
       ""},
      {"resmgr", {"-m", "e1008"}, 0, "", ""},
      {"ifconfig", {"net0"}, 0,
       "net0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
       "        inet 10.20.0.5  netmask 255.255.255.0  broadcast 10.20.0.255\n"
       "        ether 00:50:8b:a0:00:10  txqueuelen 1000  (Ethernet)\n"
       "        RX packets 9  bytes 187226108\n        TX packets 7  bytes 41983020\n\n",
       ""},
      {"ifconfig", {"net1"}, 0,
       "net1: flags=4099<UP,BROADCAST,MULTICAST>  mtu 1500\n"
       "        ether 00:50:8b:a0:00:11  txqueuelen 1000  (Ethernet)\n"
       "        RX packets 0  bytes 0\n        TX packets 0  bytes 0\n\n",
       ""},
      {"ifconfig", {"net7"}, 1, "", "net7: error fetching interface information: Device not found\n"},
      {"route", {}, 2, "", "tvknet: unknown command route\n"},
  };
  net_adapters adapters = team();
  for (const auto& c : cases) {
    std::string out, err;
    // Names the case in a failure message by its command and first argument.
    std::string what = std::string(c.tool) + (c.args.empty() ? "" : " " + c.args[0]);
    EXPECT_EQ(net_tool(c.tool, c.args, adapters, &out, &err), c.status) << what;
    EXPECT_EQ(out, c.out) << what;
    EXPECT_EQ(err, c.err) << what;
  }
}

// The installed stand-ins in a root whose only adapters are the simulated ones.
class ToolsPipelineTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the commands are not tried
  // without their description.
  void SetUp() override { ASSERT_TRUE(test::write_file(root_ / NET_STATE_PATH, team_state)); }

  // A command line of the agent, with the system paths of its commands under the root.
  std::string shell(std::string command) {
    // The commands carry absolute system paths, which would run the host's own programs. Each path
    // found is replaced once, at its first occurrence, by its quoted place under the root.
    for (const char* name : {"/etc/nd", "/usr/sbin/netinfo", "/sbin/resmgr", "/usr/sbin/ifconfig"}) {
      std::size_t at = command.find(name);
      if (at != std::string::npos) command.replace(at, std::strlen(name), shell_quote(rooted(name)));
    }
    // The agent calls ndstat without a path, so it is recognized at the start of the line and
    // resolved by command_path.
    if (command.rfind("ndstat", 0) == 0) command.replace(0, 6, shell_quote(command_path("ndstat")));
    // 4 is the length of "cat " and 20 that of "/etc/inst/nd/dlpimdi". Both have to follow if the
    // command in the table changes.
    if (command.rfind("cat ", 0) == 0) command.replace(4, 20, shell_quote(rooted("/etc/inst/nd/dlpimdi")));
    std::string out;
    // The parentheses make the redirection cover every stage of the pipeline, so an error message
    // from any of them lands in the compared output. They also take in the newline that ends some
    // of the commands.
    std::FILE* p = popen(("(" + command + ") 2>&1").c_str(), "r");
    // Only the size of one read; a longer line is put together from several.
    char buffer[512];
    while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    // The exit status is dropped, so a failing command shows by its output alone.
    if (p != nullptr) pclose(p);
    return out;
  }

  test::test_root root_;
  // Declared after root_, so it is set up after the root and undone before the root goes.
  test::no_machine_adapters only_simulated_;
};

TEST_F(ToolsPipelineTest, the_agents_command_lines) {
  // The expected outputs rest on field positions. In a resmgr row, fields 7, 8, 10 and 17 are
  // interrupt, I/O address, memory address and slot, which is why missing values have to appear as
  // "-". A stand-alone adapter's sibling answer has two words only, so awk prints an empty line
  // for the third. In ndstat's octet lines the number is field 6, because "(rx)" and ":" count as
  // words.
  struct {
    const char* command;
    const char* output;
  } cases[] = {
      {"/usr/sbin/netinfo -l dev", "net0\nnet1\nnet2\n"},
      {"/etc/nd info is_primary net0 | awk '{ print $3 }' \n", "Y\n"},
      {"/etc/nd info is_primary net1 | awk '{ print $3 }' \n", "N\n"},
      {"/etc/nd info sibling_interface net1 | awk '{ print $3 }'\n", "net0\n"},
      {"/etc/nd info sibling_interface net2 | awk '{ print $3 }'\n", "\n"},
      {"/etc/nd info using_backup net2 | awk '{ print $3 }'\n", "Y\n"},
      {"/etc/nd info associated_driver net0|awk '{ print $3 }'", "e1008g0\n"},
      {"cat /etc/inst/nd/dlpimdi |sed -n \"s/:/ /gp\"", "net0 e1008g0\nnet1 e1008g1\nnet2 bcme0\n"},
      {"/sbin/resmgr -m e1008g | awk '{ print $7, $8, $10, $17 }'", "10 2000 fea00000 3\n- 3000 - 3\n"},
      {"ndstat /dev/net0 | grep In | awk '/In/ {print $6}'", "187226108\n"},
      {"ndstat /dev/net0 | grep Out | awk '/Out/ {print $6}'", "41983020\n"},
      {"ndstat -l /dev/net0 | grep speed | awk '{print $3}'", "1000\n"},
      {"/usr/sbin/ifconfig net0 | grep -m1 'inet ' | awk '{print $2}'", "10.20.0.5\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell(c.command), c.output) << c.command;
}

}  // namespace
}  // namespace tvk
