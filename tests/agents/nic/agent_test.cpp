// The network interface agent's hooks: options and their messages, the SNMP session, one
// copy per installation, its directories, the change stamp of the network driver
// configuration and the rebuild it starts.
#include "agents/nic/agent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agents/nic/nic.h"
#include "platform/fs.h"
#include "tests/agents/nic/nic_fixture.h"
#include "tests/support/process.h"
#include "tests/support/registry_values.h"
#include "tests/support/stderr_capture.h"

namespace {

using nic_test::row;
using tvk::test::stderr_capture;

class nic_agent : public nic_test::nic_fixture {};

const char* team = "[adapter net0]\nifindex = 11\ndriver = e1008g0\n[adapter net1]\nifindex = 12\ndriver = e1008g1\n";

// A failing case expects the interval to be still 30, the value set before init, while "-p 0" is
// accepted and raised to 1.
TEST_F(nic_agent, options) {
  struct {
    std::vector<std::string> args;
    int result;
    int interval;
    const char* message;  // expected on standard error, "" for none
  } cases[] = {
      {{"-p", "300"}, 0, 300, ""},  // no upper limit
      {{"-p", "0"}, 0, 1, ""},
      {{"-p", "-1"}, -1, 30, "tvgnicd: Bad poll time argument\n"},
      {{"-s", "maybe"}, -1, 30, "tvgnicd: Bad set argument: maybe\n"},
      {{"-t", "ok"}, -1, 30, "tvgnicd: Bad trap argument: ok\n"},
      {{"-x"}, -1, 30, "tvgnicd: Unknown command line option: x\n"},
      {{"-p"}, -1, 30, "tvgnicd: Unknown command line option: p\n"},
      {{"-h"}, -1, 30, "USAGE tvgnicd: \n"},
      {{}, -1, 30, "tvgnicd: Insufficient arguments\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // init writes this global, so it is put back for each case; otherwise the 300 of the first
    // case would still be there when a later one expects 30.
    poll_interval = 30;
    stderr_capture err;
    EXPECT_EQ(init(c.args), c.result);
    EXPECT_EQ(poll_interval, c.interval);
    std::string text = err.text();
    // An empty message demands complete silence. Other messages are searched for, because the log
    // prefix and further lines may surround them.
    if (*c.message == '\0')
      EXPECT_EQ(text, "");
    else
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // Runs after failed starts too, so that the next case does not begin with what this one left
    // behind.
    agent_cleanup();
  }
  // The table holds one message per case. Starting without arguments gives two, the complaint
  // checked above and the usage text checked here.
  stderr_capture err;
  EXPECT_EQ(init({}), -1);
  EXPECT_NE(err.text().find("USAGE tvgnicd: \n"), std::string::npos) << "usage after too few arguments";
}

TEST_F(nic_agent, switches) {
  ASSERT_EQ(init({"-s", "NOT_OK", "-t", "NOT_OK", "-i"}), 0);
  // The two NOT_OK switches are kept as -1, whereas -i is kept as 1, so code that compares with 1
  // would miss a disabled set or trap.
  EXPECT_EQ(sets_disabled, -1);
  EXPECT_EQ(traps_disabled, -1);
  EXPECT_EQ(ignore_stop, 1);
}

TEST_F(nic_agent, no_snmp_session_no_start) {
  setenv("TVK_SNMP_ADDR", "127.0.0.1:port", 1);  // an address that does not parse
  stderr_capture err;
  EXPECT_EQ(init({"-p", "30"}), -1);
  EXPECT_NE(err.text().find("tvgnicd: Cannot open SNMP API connection to localhost  (SMUX4027)\n"),
            std::string::npos)
      << err.text();
  // A start that fails for want of a session must not leave the agent's directory behind.
  EXPECT_FALSE(std::filesystem::exists(root_ / nic_directory()));
  // The environment belongs to the whole test process, so later tests would inherit the bad
  // address and fail to start.
  unsetenv("TVK_SNMP_ADDR");
}

TEST_F(nic_agent, start_makes_the_directories_and_groups) {
  adapters(team);
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / transmission_directory()));
  EXPECT_TRUE(std::filesystem::is_empty(root_ / transmission_directory()));
  // These two are read back from their files; the row checks that follow look at the objects by
  // name instead.
  for (const char* file : {"misc", "common.1"}) EXPECT_NE(read_object((std::string(nic_directory()) + "/" + file).c_str()), nullptr) << file;
  ASSERT_NE(row("nic/misc"), nullptr);
  ASSERT_NE(row("nic/common.1"), nullptr);
  // The order of the ids matters as well as their presence: misc has to get a lower one than
  // common.1.
  EXPECT_LT(row("nic/misc")->id, row("nic/common.1")->id);
  EXPECT_EQ(tvk::test::value_text(row("nic/common.1"), "tvkNicOsCommonModuleName"), "Torvek UNIXWARE NIC Os MIB");
  EXPECT_EQ(tvk::test::value_text(row("nic/common.1"), "tvkNicOsCommonModuleVersion"), "1.0");
  // The platform wrote its network configuration for the adapters.
  EXPECT_EQ(tvk::test::read_file(root_ / "/etc/inst/nd/dlpimdi"), "net0:e1008g0\nnet1:e1008g1\n");
}

TEST_F(nic_agent, cleanup_removes_the_files_and_empty_directories) {
  ASSERT_EQ(init({"-i"}), 0);
  EXPECT_EQ(agent_cleanup(), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / nic_directory()));
  EXPECT_FALSE(std::filesystem::exists(root_ / transmission_directory()));
  // Deleting the files is not enough. The list must be empty too, or the next init would start
  // with the objects of the previous run.
  EXPECT_EQ(object_list, nullptr);
  EXPECT_EQ(init({"-i"}), 0);  // and a new start works
  // A trap object is not the list's: its file stays, and so does the directory.
  ASSERT_TRUE(tvk::test::write_file(nic_file("18006.0"), "trap"));
  agent_cleanup();
  EXPECT_TRUE(nic_file_exists("18006.0"));
  EXPECT_FALSE(nic_file_exists("misc"));
  // The trap file holds back only the directory it lies in; the transmission directory is removed
  // all the same.
  EXPECT_FALSE(std::filesystem::exists(root_ / transmission_directory()));
}

TEST_F(nic_agent, second_copy_refuses_to_start) {
  std::string lock = instance_lock_path("tvgnicd");
  // O_CREAT makes the file but not the directories above it, so these have to exist first.
  make_dirs(lock.c_str(), 0);
  int fd = tvk::fs_open(lock.c_str(), O_RDWR | O_CREAT, 0640);
  ASSERT_GE(fd, 0);
  // flock ties the lock to this open of the file, not to the process. The agent opens the file
  // again in init and is therefore refused, although both run in the same process.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  {
    stderr_capture err;
    EXPECT_EQ(init({"-i"}), -1);
    EXPECT_NE(err.text().find("tvgnicd: Already Running\n"), std::string::npos);
  }
  // The refusal has to come before rows or directories are made, since these would be shared with
  // the copy already running.
  EXPECT_EQ(row("nic/misc"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(root_ / nic_directory()));
  agent_cleanup();
  // Closing the descriptor gives up the lock, so the init that follows can take it. It also shows
  // that the refused start left nothing that blocks a later one.
  close(fd);
  EXPECT_EQ(init({"-i"}), 0);
}

// The cases depend on their order, because each look is compared with the one before it. A driver
// that is added counts as a change, and so does one that goes, but a new condition value does not.
TEST_F(nic_agent, change_stamp_follows_the_adapters_and_their_drivers) {
  adapters(team);
  struct {
    const char* what;
    std::string state;  // "" keeps the file as it is
    int changed;
  } cases[] = {
      {"first look", "", 1},
      {"nothing new", "", 0},
      {"a value other than a driver", std::string(team) + "condition = 4\n", 0},
      {"a driver added", std::string(team) + "[adapter net2]\ndriver = bcme0\n", 1},
      {"then unchanged", "", 0},
      {"a driver gone", team, 1},
  };
  for (const auto& c : cases) {
    if (!c.state.empty()) adapters(c.state);
    // Called exactly once per case: a look also stores the new stamp, so a second call would
    // report 0.
    EXPECT_EQ(netdrivers_changed(), c.changed) << c.what;
  }
  // Without the file (its directory cannot be written) every look is a change.
  std::filesystem::remove_all(root_ / "/etc/confnet.d");
  // A plain file in place of the directory makes it impossible to write the configuration below
  // it. Removing the directory alone might not do, as it could be made again.
  ASSERT_TRUE(tvk::test::write_file(root_ / "/etc/confnet.d", "a file where the directory goes"));
  EXPECT_EQ(netdrivers_changed(), 1);
  EXPECT_EQ(netdrivers_changed(), 1);
}

TEST_F(nic_agent, a_changed_configuration_rebuilds_the_adapter_rows) {
  adapters(team);
  ASSERT_EQ(init({"-i"}), 0);
  // Rows of the adapter table's families (their data areas' sizes, no attributes).
  for (const char* path : {"/ifphys.11", "/ifphys.14", "/iflogmap.9", "/iflogmap.11"}) {
    std::string file = std::string(nic_directory()) + path;
    // The size has to suit the family named by the path: 706 bytes for a physical row, 582 for a
    // logical one.
    int size = std::string(path).starts_with("/ifphys") ? 706 : 582;
    OBJECT_T* o = create_object(&object_list, next_object_id(), file.c_str(), 1, size, 0);
    ASSERT_NE(o, nullptr);
    log_data(o);
  }
  // init has already taken the stamp, so the first poll finds the same drivers and must leave the
  // handmade rows alone.
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_NE(row("nic/ifphys.14"), nullptr) << "unchanged: no rebuild";
  // The new driver bcme0 changes the stamp. No interface table is set up in this test, so the
  // rebuild finds no adapter numbers and makes no new rows that could hide the deletion.
  adapters(std::string(team) + "[adapter net2]\ndriver = bcme0\n");
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(row("nic/ifphys.11"), nullptr);
  EXPECT_EQ(row("nic/ifphys.14"), nullptr);
  EXPECT_EQ(row("nic/iflogmap.9"), nullptr);
  EXPECT_FALSE(nic_file_exists("ifphys.11"));
  EXPECT_FALSE(nic_file_exists("iflogmap.9"));
  // Logical rows are polled and deleted 0 to 9 only.
  EXPECT_NE(row("nic/iflogmap.11"), nullptr);
  // The rebuild is limited to the adapter families; the agent's general rows live through it.
  EXPECT_NE(row("nic/misc"), nullptr);
}

TEST_F(nic_agent, a_damaged_adapter_file_is_logged_once_and_polls_go_on) {
  adapters(std::string(team) + "speed = fast\n");
  // Opened before init and kept to the end, so the counts below cover the start and all the polls
  // together.
  stderr_capture err;
  ASSERT_EQ(init({"-i"}), 0);
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_EQ(agent_poll(), 0);
  std::string line = "tvgnicd: /dev/nic: line 7: bad value of 'speed': the simulated adapters are left out\n";
  EXPECT_EQ(tvk::test::count_of(err.text(), line), 1) << err.text();
  // One bad value leaves out all the simulated adapters, not just net1, so the driver list is
  // empty.
  EXPECT_EQ(tvk::test::read_file(root_ / "/etc/inst/nd/dlpimdi"), "");
  adapters(team);
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_EQ(tvk::test::read_file(root_ / "/etc/inst/nd/dlpimdi"), "net0:e1008g0\nnet1:e1008g1\n");
  adapters(std::string(team) + "speed = fast\n");
  EXPECT_EQ(agent_poll(), 0);
  // The capture still holds the first message, so 2 means one new line. The good file in between
  // has to reset whatever keeps the message from being repeated.
  EXPECT_EQ(tvk::test::count_of(err.text(), line), 2) << "once more after it was mended";
}

}  // namespace
