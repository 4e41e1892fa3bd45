// The agent's hooks in-process: options and host controller paths, the prerequisite
// package, the single copy, the first collection, failed cycles, objects of components
// that went, trap-file ageing and the clean-up.
#include "agents/fca/agent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/queue.h"
#include "agents/fca/fcauwlow.h"
#include "agents/fca/objects.h"
#include "platform/fs.h"
#include "tests/agents/fca/fca_fixture.h"
#include "tests/support/fc_state.h"
#include "tests/support/mailpeer/mail_peer.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;
namespace mail = tvk::test::mail;
using namespace std::chrono_literals;
using fca_test::count_of;
using tvk::test::state_text;

// The same string names the state file written below the test root and the target a host
// controller's node leads to, so a test changes the storage system by rewriting this one file and
// polling again.
constexpr const char* system_a = "/dev/hba/systems/a";

// Sections count logical drives from 0 while the agent's objects count from 1, so section logical
// 1 becomes log.1.2; drives keep their ids, so drive 7 is phy.1.7 and spare.1.7. With second false
// only the logical drive section goes: drives 2 and 7 stay in the system, which is why their phy
// and threshold objects outlive log.1.2 and spare.1.7.
state_text two_logical_drives(bool second = true, const char* fail = nullptr) {
  state_text s;
  s.section("system").text("serial", "CH-A").text("name", "Lab");
  s.section("controller", 0).text("serial", "C0");
  // This has to come before the next section is opened, because a value belongs to the section
  // opened last and the failure is meant for the controller.
  if (fail != nullptr) s.set("fail", fail);
  s.section("logical", 0).number("stamp", 1).list("drives", {0, 1});
  if (second) s.section("logical", 1).number("stamp", 2).list("drives", {2}).list("spares", {7});
  for (int id : {0, 1, 2, 7}) s.section("drive", id).text("serial", "D" + std::to_string(id));
  return s;
}

// A vasa host controller whose node 0 reaches system a.
state_text host_state() {
  state_text h = tvk::test::vasa_host(3, 0x1D7A0C03, 1, {0x20, 0, 0, 0xE0, 0x8B, 0, 0, 1});
  tvk::test::vasa_node(h, 0, system_a);
  return h;
}

// The agent keeps its state in globals that live as long as the test process, so the fixture puts
// the switches and the interval back and cleans up around each test. A test starts with one host
// controller, fc0, that reaches system a, and changes the files from there.
class fca_agent_hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Left at its default action, SIGALRM would end the whole test process as soon as an interval
    // ran out.
    signal(SIGALRM, SIG_IGN);  // the poll arms the alarm
    prog_name = "tvgfcad";
    poll_interval = 30;
    sets_disabled = traps_disabled = 0;
    ASSERT_TRUE(host_state().write(root, "/dev/hba/fc0"));
    ASSERT_TRUE(two_logical_drives().write(root, system_a));
  }
  void TearDown() override {
    // A pending alarm belongs to the process, not to the test, and would carry over into the next
    // one.
    alarm(0);
    // Several tests have already cleaned up when they get here, so agent_cleanup must bear being
    // called again with nothing left to remove.
    agent_cleanup();
    poll_interval = 30;
  }

  // Runs agent_init as the runtime's command line would. The program name goes in before any
  // pointer is taken, since an insertion can move the strings. The copies in args give writable
  // characters that last until agent_init returns, and argc leaves out the closing null pointer.
  int init(std::vector<std::string> args) {
    args.insert(args.begin(), "tvgfcad");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return agent_init(static_cast<int>(args.size()), argv.data());
  }
  std::string file(const std::string& name) const { return root / (std::string(fca_directory()) + "/" + name); }
  bool exists(const std::string& name) const { return fs::exists(file(name)); }
  // The two pointers are a range over the first host_cntrl_device_count entries, so a count of 0
  // gives an empty list and entries past the count are not looked at.
  std::vector<std::string> devices() const {
    return {host_cntrl_devices, host_cntrl_devices + host_cntrl_device_count};
  }
  // A poll after a configuration change (a controller becoming ready, an event).
  int changed_poll() {
    // The flag makes the next poll build the model anew instead of only refreshing it, and
    // building is the step that a failing identify controller breaks.
    fca_agent.model.config_changed = 1;
    return agent_poll();
  }

  tvk::test::test_root root;
};

// Each row is a complete start and clean-up. A refused command line must leave the interval at 30
// and no paths, which the rows with -1 check as well as the message.
TEST_F(fca_agent_hooks, options_and_host_controller_paths) {
  const std::string long_path = "/dev/hba/a-name-of-thirty-chars";  // 31 characters
  // Despite its name the list holds twelve paths, fc0 to fc11. The row that uses it expects fc0 to
  // fc9, so the last two are dropped without failing the start.
  std::vector<std::string> eleven_on;
  for (int i = 0; i < 12; ++i) eleven_on.push_back("/dev/hba/fc" + std::to_string(i));
  std::vector<std::string> twelve = {"-c"};
  twelve.insert(twelve.end(), eleven_on.begin(), eleven_on.end());
  struct {
    std::vector<std::string> args;
    int result;
    int interval;
    std::vector<std::string> devices;
    const char* message;  // expected on standard error, "" for none of the option messages
  } cases[] = {
      {{"-p", "10", "-c", "/dev/hba/fc0", "/dev/hba/fc1"}, 0, 10, {"/dev/hba/fc0", "/dev/hba/fc1"}, ""},
      // -c ends the options: -p after it is a word of the list, not an option.
      {{"-c", "/dev/hba/fc0", "-p", "10"}, 0, 30, {"/dev/hba/fc0"}, ""},
      // Words without "dev/hba/" are no paths; a path is known by the words, not by place.
      {{"-i", "-c", "fc0", "/dev/hba/fc0", "../dev/hba/fc1"}, 0, 30, {"/dev/hba/fc0", "../dev/hba/fc1"}, ""},
      {twelve, 0, 30, {eleven_on.begin(), eleven_on.begin() + 10}, ""},  // ten at most
      {{"-c", long_path, "/dev/hba/fc0"}, 0, 30, {"/dev/hba/fc0"}, "longer than 29 characters ignored: "},
      {{"-p", "5"}, 0, 5, {}, ""},  // no -c: no paths
      {{"-p", "-1"}, -1, 30, {}, "tvgfcad: Bad poll time argument\n"},
      {{"-s", "maybe"}, -1, 30, {}, "tvgfcad: Bad set argument: maybe\n"},
      {{"-t", "ok"}, -1, 30, {}, "tvgfcad: Bad trap argument: ok\n"},
      {{"-x"}, -1, 30, {}, "tvgfcad: Unknown command line option: x\n"},
      {{"-c"}, -1, 30, {}, "tvgfcad: Unknown command line option: c\n"},
      {{"-h"}, -1, 30, {}, "USAGE tvgfcad: \n"},
      {{}, -1, 30, {}, "tvgfcad: insufficient arguments\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    // The row before may have left its own interval, as the first one leaves 10, and a row without
    // -p expects the 30 set here.
    poll_interval = 30;
    fca_test::log_capture log;
    EXPECT_EQ(init(c.args), c.result);
    EXPECT_EQ(poll_interval, c.interval);
    EXPECT_EQ(devices(), c.devices);
    std::string text = log.text();
    // An empty message means no check of the text, not that the log has to be empty: a successful
    // start may write other lines.
    if (*c.message != '\0') {
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    // The clean-up sets the path count back to 0, without which the paths of one row would still
    // be there in the next.
    agent_cleanup();
  }
}

// Only NOT_OK turns sets or traps off, and off is stored as -1, not 1. Other words, such as the
// \"maybe\" and \"ok\" of the rows above, refuse the start.
TEST_F(fca_agent_hooks, switches) {
  ASSERT_EQ(init({"-s", "NOT_OK", "-t", "NOT_OK", "-i", "-c", "/dev/hba/fc0"}), 0);
  EXPECT_EQ(sets_disabled, -1);
  EXPECT_EQ(traps_disabled, -1);
  EXPECT_EQ(ignore_stop, 1);
}

// The rows stand on both sides of the limit: 7.70 is refused, 7.74 itself is enough, and a package
// that is not installed does not stop the start.
TEST_F(fca_agent_hooks, an_older_driver_package_refuses_the_start) {
  struct {
    const char* version;  // of ptfvasa; nullptr: not installed
    int result;
  } cases[] = {{"7.70", -1}, {"7.74", 0}, {"8.01", 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "missing");
    // Removed for each row, so that the last one really finds no package instead of the 8.01 of
    // the row before.
    fs::remove_all(root / "/var/sadm/pkg/ptfvasa");
    if (c.version != nullptr) {
      ASSERT_TRUE(tvk::test::write_file(root / "/var/sadm/pkg/ptfvasa/pkginfo",
                                        std::string("PKG=ptfvasa\nNAME=driver\nVERSION=") + c.version + "\n"));
    }
    fca_test::log_capture log;
    EXPECT_EQ(init({"-c", "/dev/hba/fc0"}), c.result);
    if (c.result != 0) {
      EXPECT_NE(log.text().find("Incompatible package found: \"ptfvasa\" version 7.70. Expecting version 7.74.\n"),
                std::string::npos);
    }
    // The chassis object shows whether the first collection ran: a refused start must not have
    // written any of it.
    EXPECT_EQ(exists("chassis.1"), c.result == 0);
    agent_cleanup();
  }
}

// One storage system gives the leading 1 in names such as log.1.2. Drive 7 appears twice, as
// threshold.1.7 because it is a drive and as spare.1.7 because logical drive 2 lists it as a
// spare.
TEST_F(fca_agent_hooks, the_first_collection_writes_every_object) {
  ASSERT_EQ(init({"-p", "30", "-c", "/dev/hba/fc0"}), 0);
  for (const char* name : {"misc", "common.0", "common.1", "host.0", "array.1.1", "accel.1.1", "log.1.1", "log.1.2",
                           "phy.1.0", "threshold.1.7", "spare.1.7", "chassis.1", "ioslot.1.2", "pwrbay.1.2",
                           "fan.1.2", "temp.1.4", "backplane.1.8"})
    EXPECT_TRUE(exists(name)) << name;
  EXPECT_TRUE(fs::is_directory(root / stsys_directory()));
}

TEST_F(fca_agent_hooks, a_failed_first_collection_fails_the_start) {
  // The host controller's information cannot be read.
  state_text dead = tvk::test::vasa_host(3, 0x1D7A0C03, 1, {1});
  ASSERT_TRUE(dead.set("errno", "5").write(root, "/dev/hba/fc0"));
  fca_test::log_capture log;
  // A host controller whose information fails is not opened at all: no host, no failure.
  EXPECT_EQ(init({"-c", "/dev/hba/fc0"}), 0);
  agent_cleanup();
  // The host controller is made good again first, so that the second start can only fail on the
  // storage system behind it.
  ASSERT_TRUE(host_state().write(root, "/dev/hba/fc0"));
  ASSERT_TRUE(two_logical_drives(true, "0x11").write(root, system_a));  // identify controller fails
  EXPECT_EQ(init({"-c", "/dev/hba/fc0"}), -1);
  EXPECT_NE(log.text().find("\n Cannot create global FcaList \n"), std::string::npos);
}

// The count in a row and the count over the agent's life are told apart by 4 failures, a success,
// then 5 failures. The success clears the first count, so the end comes at the fifth failure after
// it and not at the fifth of all.
TEST_F(fca_agent_hooks, five_failed_cycles_in_a_row_end_the_agent) {
  ASSERT_EQ(init({"-p", "7", "-c", "/dev/hba/fc0"}), 0);
  // The capture begins after the start, so the message counts below cover only the polls of this
  // test.
  fca_test::log_capture log;
  ASSERT_TRUE(two_logical_drives(true, "0x11").write(root, system_a));
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(changed_poll(), 0) << n;
    // alarm(0) returns the seconds that were left and cancels the alarm, so each round shows that
    // its own poll armed it with the interval of 7.
    EXPECT_EQ(alarm(0), 7u);  // armed again
  }
  ASSERT_TRUE(two_logical_drives().write(root, system_a));
  EXPECT_EQ(changed_poll(), 0);  // a success: the count in a row starts again
  EXPECT_EQ(fca_consecutive_failures, 0);
  ASSERT_TRUE(two_logical_drives(true, "0x11").write(root, system_a));
  // Here the alarm is not cancelled between the polls, so the fourth one leaves it running. The 0
  // expected after the fifth therefore also shows that the failing poll cancelled what was
  // pending.
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(changed_poll(), 0) << n;
  EXPECT_EQ(changed_poll(), -1);
  EXPECT_EQ(alarm(0), 0u);  // not armed again: the runtime ends the agent
  std::string text = log.text();
  // The failed polls number 4 before the success and 5 after it. The event message further down
  // counts 10, because the successful poll had its change flag set too.
  EXPECT_EQ(count_of(text, "tvgfcad: do_fca() failed\n"), 9);
  EXPECT_EQ(count_of(text, "Error in CreateFcaLists.\n"), 9);
  EXPECT_NE(text.find("fail count = 9\n"), std::string::npos);  // over the agent's life
  EXPECT_EQ(count_of(text, "Received event change data\n"), 10);
}

TEST_F(fca_agent_hooks, objects_of_components_that_went_go_only_after_a_change) {
  ASSERT_EQ(init({"-c", "/dev/hba/fc0"}), 0);
  ASSERT_TRUE(exists("log.1.2"));
  ASSERT_TRUE(exists("spare.1.7"));
  // Three plain polls show that the removal of old objects is tied to a change and not to the
  // number of cycles.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(agent_poll(), 0);
  EXPECT_TRUE(exists("log.1.2"));  // no change: nothing removed
  ASSERT_TRUE(two_logical_drives(false).write(root, system_a));
  EXPECT_EQ(agent_poll(), 0);
  // The refresh sees logical drive 2 and its spare go; the next cycle rebuilds the model.
  EXPECT_TRUE(exists("log.1.2"));
  EXPECT_TRUE(exists("spare.1.7"));
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_FALSE(exists("log.1.2"));
  EXPECT_FALSE(exists("spare.1.7"));
  // The object has to leave the agent's list as well as the disk, or the list would go on offering
  // a file that is gone.
  EXPECT_EQ(find_object(&object_list, 0, "fca/log.1.2"), nullptr);
  for (const char* name : {"log.1.1", "phy.1.2", "threshold.1.7", "common.0", "misc", "chassis.1", "backplane.1.8"})
    EXPECT_TRUE(exists(name)) << name;  // still there, touched
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_TRUE(exists("common.1"));
}

// A stand-in SMUX daemon for the traps of the cycles between its start and its end.
class trap_receiver {
 public:
  // Giving the queue's id to peer_queue is what directs the agent's traps here. Tests create the
  // receiver after init, so traps of the first collection do not mix with those they count.
  trap_receiver() {
    EXPECT_TRUE(peer_.create());
    peer_queue = peer_.id();
  }
  ~trap_receiver() {
    // The id is withdrawn before the queue is removed, so the global never names a queue that no
    // longer exists.
    peer_queue = -1;
    peer_.remove();
  }
  // The numbers and texts of the traps that came since the last call.
  std::vector<std::pair<int, std::string>> traps() {
    std::vector<std::pair<int, std::string>> out;
    // A wait of 50 ms without a message ends the loop, and messages other than traps are read and
    // dropped. The text stands behind the trap's values of 4 bytes each: with two values it begins
    // 8 past at_data.
    while (auto m = peer_.receive(50ms))
      if (m->opcode() == mail::trap) out.emplace_back(m->i32(mail::at_id), m->str(mail::at_data + 4 * m->i32(mail::at_count)));
    return out;
  }
  // This empties the queue just as traps() does, so a test can ask only one of the two about the
  // same poll.
  std::vector<int> numbers() {
    std::vector<int> out;
    for (const auto& t : traps()) out.push_back(t.first);
    return out;
  }

 private:
  tvk::test::mail_peer peer_{"storage"};
};

// The counterpart of the test before: there the refresh finds the loss and the removal waits for
// the next poll, while here a waiting event announces the change, so the same poll rebuilds the
// model and removes the objects.
TEST_F(fca_agent_hooks, a_logical_drive_deleted_with_an_event_goes_in_that_cycle) {
  ASSERT_EQ(init({"-c", "/dev/hba/fc0"}), 0);
  ASSERT_TRUE(exists("log.1.2"));
  state_text s = two_logical_drives(false);
  s.section("event").number("class", 1).number("subclass", 2);
  ASSERT_TRUE(s.write(root, system_a));
  fca_test::log_capture log;
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_FALSE(exists("log.1.2"));
  EXPECT_FALSE(exists("spare.1.7"));
  EXPECT_TRUE(exists("log.1.1"));
  EXPECT_EQ(count_of(log.text(), "Received event change data\n"), 1);
  EXPECT_EQ(agent_poll(), 0);  // the event was read: nothing more
  EXPECT_TRUE(exists("log.1.1"));
}

TEST_F(fca_agent_hooks, pulled_paths_are_a_lost_connection_and_an_offline_controller) {
  // Two host controllers reach the storage system's controller.
  ASSERT_TRUE(host_state().write(root, "/dev/hba/fc1"));
  ASSERT_EQ(init({"-c", "/dev/hba/fc0", "/dev/hba/fc1"}), 0);
  trap_receiver daemon;
  // Only the last argument of the node differs between a pulled and a working path; the host
  // controller itself stays readable. An ASSERT inside a lambda leaves just the lambda, so a
  // failed write is reported but the test runs on.
  auto pulled = [&](const char* path, bool pull) {
    state_text h = tvk::test::vasa_host(3, 0x1D7A0C03, 1, {0x20, 0, 0, 0xE0, 0x8B, 0, 0, 1});
    tvk::test::vasa_node(h, 0, system_a, 0, pull ? 0 : 1);
    ASSERT_TRUE(h.write(root, path));
  };
  fca_test::log_capture log;
  pulled("/dev/hba/fc1", true);
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_EQ(fca_agent.model.boxes->controllers[0]->status, 5);  // one path of two
  auto got = daemon.traps();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 16020);
  pulled("/dev/hba/fc0", true);
  // Six polls are one more than the five failed cycles that end the agent, so an offline
  // controller must not count as a failed cycle. The single trap collected afterwards shows that
  // only the change of status is sent, not each poll that finds it.
  for (int n = 0; n < 6; ++n) EXPECT_EQ(agent_poll(), 0) << n;  // the agent lives on
  got = daemon.traps();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 16020);
  EXPECT_NE(got[0].second.find("Array Controller Status Change. Status is now: Offline\n"), std::string::npos);
  EXPECT_TRUE(exists("array.1.1"));
  pulled("/dev/hba/fc0", false);
  pulled("/dev/hba/fc1", false);
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_NE(daemon.traps().at(0).second.find("Status is now: Ok\n"), std::string::npos);
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "Connection to FCA Storage Box Lost\n"), 1);
  EXPECT_EQ(count_of(text, "Connection to FCA Storage Box Restored\n"), 1);
  EXPECT_EQ(count_of(text, "do_fca() failed"), 0);
}

// The trap follows the step from no failed battery to some. With the values 0, 1, 1, 3, 0, 2 it
// comes at the first 1 and at the 2: a second battery failing while one already has (3) is no
// news, and neither is the recovery (0).
TEST_F(fca_agent_hooks, a_failing_battery_raises_its_trap_once) {
  auto batteries = [&](int failed) {
    state_text s = two_logical_drives();
    std::string text = s.str();
    // The 17 characters replaced are the section's header line with its newline, so the battery
    // values land inside the controller's section, ahead of its serial.
    text.replace(text.find("[controller 0x0]\n"), 17,
                 "[controller 0x0]\naccel-flags = 1\nbatteries = 2\nbatteries-charged = 3\nbatteries-failed = " +
                     std::to_string(failed) + "\n");
    ASSERT_TRUE(tvk::test::write_file(root / system_a, text));
  };
  batteries(0);
  ASSERT_EQ(init({"-c", "/dev/hba/fc0"}), 0);
  trap_receiver daemon;
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_TRUE(daemon.numbers().empty());  // enabled with its batteries: no news
  struct {
    int failed;
    std::vector<int> traps;
  } steps[] = {{1, {16019}}, {1, {}}, {3, {}}, {0, {}}, {2, {16019}}};
  for (const auto& step : steps) {
    batteries(step.failed);
    EXPECT_EQ(agent_poll(), 0);
    EXPECT_EQ(daemon.numbers(), step.traps) << step.failed;
  }
}

TEST_F(fca_agent_hooks, trap_files_are_aged_by_their_full_names) {
  const std::string dir = root / fca_directory();
  fs::create_directories(dir);
  auto touch = [&](const std::string& name) { ASSERT_TRUE(tvk::test::write_file(dir + "/" + name, "x")); };
  // Full names past 50 characters, as the array trap files have under the registry root.
  touch("trap16001.0");
  touch("trap16004.12");
  touch("phy.1.7");
  ASSERT_GT((std::string(fca_directory()) + "/trap16004.12").size(), 50u);
  // The cycle carries the call count and the list of names from one ageing to the next, so the
  // same one must go into every call.
  fca_cycle cycle;
  for (int n = 0; n < FCA_AGEING_CYCLES; ++n) fca_age_trap_files(&cycle, fca_directory());
  EXPECT_FALSE(fs::exists(dir + "/trap.0"));
  fca_age_trap_files(&cycle, fca_directory());  // the 101st: the first ageing lists them
  EXPECT_TRUE(fs::exists(dir + "/trap.0"));
  // The names are compared in order and without the test root, as the agent itself knows them.
  // phy.1.7 is absent because only trap files are listed.
  EXPECT_EQ(cycle.trap_files, (std::vector<std::string>{std::string(fca_directory()) + "/trap.0",
                                                        std::string(fca_directory()) + "/trap16001.0",
                                                        std::string(fca_directory()) + "/trap16004.12"}));
  touch("trap16002.1");  // written after that ageing: it lives to the one after next
  // With <= this is one call more than FCA_AGEING_CYCLES, enough to reach the second ageing. It
  // removes the names listed by the first, makes trap.0 again and lists it together with
  // trap16002.1, hence the size of 2 below.
  for (int n = 0; n <= FCA_AGEING_CYCLES; ++n) fca_age_trap_files(&cycle, fca_directory());
  EXPECT_FALSE(fs::exists(dir + "/trap16001.0"));
  EXPECT_FALSE(fs::exists(dir + "/trap16004.12"));
  EXPECT_TRUE(fs::exists(dir + "/trap16002.1"));
  EXPECT_TRUE(fs::exists(dir + "/trap.0"));  // made again
  EXPECT_TRUE(fs::exists(dir + "/phy.1.7"));
  EXPECT_EQ(cycle.trap_files.size(), 2u);
  for (int n = 0; n <= FCA_AGEING_CYCLES; ++n) fca_age_trap_files(&cycle, fca_directory());
  EXPECT_FALSE(fs::exists(dir + "/trap16002.1"));
  EXPECT_TRUE(fs::exists(dir + "/phy.1.7"));
}

// The agent's own directory goes with all it holds, even a trap file the agent did not write here,
// whereas the storage system directory is shared and goes only once it is empty.
TEST_F(fca_agent_hooks, the_clean_up_keeps_storage_system_rows_of_other_agents) {
  ASSERT_EQ(init({"-c", "/dev/hba/fc0"}), 0);
  const std::string ss = root / (std::string(stsys_directory()) + "/ss.1");
  ASSERT_TRUE(tvk::test::write_file(ss, "a row of the SCSI agent"));
  ASSERT_TRUE(tvk::test::write_file(file("trap16001.0"), "a trap file"));
  agent_cleanup();
  EXPECT_FALSE(fs::exists(root / fca_directory()));
  EXPECT_TRUE(fs::exists(ss));
  EXPECT_EQ(object_list, nullptr);
  EXPECT_EQ(host_cntrl_device_count, 0);

  // With the other agent's row gone nothing foreign is left, so the next clean-up can remove the
  // directory too.
  fs::remove(ss);
  ASSERT_EQ(init({"-c", "/dev/hba/fc0"}), 0);  // and a new start works
  agent_cleanup();
  EXPECT_FALSE(fs::exists(root / stsys_directory()));  // empty: it goes
  EXPECT_TRUE(fs::exists(root / "/var/spool/torvek/storage/registry"));
}

TEST_F(fca_agent_hooks, a_refused_second_copy_leaves_the_running_copys_files) {
  // The installation's copy holds the lock and has written its files.
  ASSERT_TRUE(tvk::test::write_file(file("chassis.1"), "the running copy's"));
  std::string lock = instance_lock_path("tvgfcad");
  make_dirs(lock.c_str(), 0);
  int fd = tvk::fs_open(lock.c_str(), O_RDWR | O_CREAT, 0640);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so the agent's own open of the same file in this
  // process meets the lock just as a second process would.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  {
    fca_test::log_capture log;
    EXPECT_EQ(init({"-c", "/dev/hba/fc0"}), -1);
    EXPECT_NE(log.text().find("tvgfcad: Already Running\n"), std::string::npos);
  }
  // The clean-up after a refused start is the risk here: without the lock the files belong to the
  // running copy, and removing them would take away its objects.
  agent_cleanup();
  EXPECT_TRUE(exists("chassis.1"));
  EXPECT_EQ(tvk::test::read_file(file("chassis.1")), "the running copy's");
  close(fd);
}

}  // namespace
