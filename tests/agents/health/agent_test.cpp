// The agent's hooks: its command line, the prerequisites, the devices and driver values,
// the wait for the segment, the ways a start fails and what the clean-up leaves.
#include "agents/health/agent.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/server/segment.h"
#include "agents/health/classify.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"
#include "agents/health/segment_wait.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/support/healthpeer/health_peer.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using health_test::file_row;
using health_test::value_int;
using tvk::test::health_peer;

// Runs the agent's start inside the test process. The agent keeps its state in globals, which
// therefore carry over from one start to the next within a test unless something resets them.
class health_agent : public health_test::health_fixture {
 protected:
  std::string captured_init(std::vector<std::string> args, int* result) {
    testing::internal::CaptureStderr();
    *result = init(std::move(args));
    // Fetching the text also ends the capture, so each call returns the messages of its own start.
    return testing::internal::GetCapturedStderr();
  }
};

// Shows how each option changes the globals and that a refused one leaves them as they were. A
// polling rate of 0 is raised to 1, while a negative rate is refused and the interval stays at 30.
// NOT_OK stores -1, not 1, in the disabled flags.
TEST_F(health_agent, options) {
  struct row {
    std::vector<std::string> args;
    int result;
    int interval;
    int sets, traps, ignore, debug;
    const char* message;  // expected on standard error, "" for none
  } rows[] = {
      {{"-p", "45"}, 0, 45, 0, 0, 0, 0, ""},
      {{"-p", "0"}, 0, 1, 0, 0, 0, 0, ""},
      {{"-p", "-5"}, -1, 30, 0, 0, 0, 0, "tvghealthd: Invalid polling rate  (SMUX3002)\n"},
      {{"-s", "NOT_OK"}, 0, 30, -1, 0, 0, 0, ""},
      {{"-s", "maybe"}, -1, 30, 0, 0, 0, 0, "tvghealthd: Bad set argument: maybe  (SMUX3005)\n"},
      {{"-t", "NOT_OK"}, 0, 30, 0, -1, 0, 0, ""},
      {{"-t", "maybe"}, -1, 30, 0, 0, 0, 0, "tvghealthd: Bad trap argument: maybe  (SMUX3005)\n"},
      {{"-i"}, 0, 30, 0, 0, 1, 0, ""},
      {{"-x", "9"}, 0, 30, 0, 0, 0, 9, ""},
      {{"-q"}, -1, 30, 0, 0, 0, 0, "tvghealthd: Unknown command line option: q  (SMUX3022)\n"},
      {{"-p"}, -1, 30, 0, 0, 0, 0, "tvghealthd: Unknown command line option: p  (SMUX3022)\n"},
      {{}, -1, 30, 0, 0, 0, 0, "tvghealthd: Insufficient parameters  (SMUX3001)\n"},
      {{"-h"}, -1, 30, 0, 0, 0, 0, "USAGE tvghealthd: \n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args.empty() ? "(none)" : r.args[0]);
    // These three are put back by hand before each start. ignore_stop and debug_level are not,
    // although the rows after -i and -x expect 0, so they have to return to 0 between two starts.
    poll_interval = 30;
    sets_disabled = traps_disabled = 0;
    int result = 0;
    std::string err = captured_init(r.args, &result);
    EXPECT_EQ(result, r.result) << err;
    EXPECT_EQ(poll_interval, r.interval);
    EXPECT_EQ(sets_disabled, r.sets);
    EXPECT_EQ(traps_disabled, r.traps);
    EXPECT_EQ(ignore_stop, r.ignore);
    EXPECT_EQ(debug_level, r.debug);
    // A start that succeeds may still print device warnings, so the check looks for the program's
    // message prefix and not for an empty text.
    if (*r.message == '\0')
      EXPECT_EQ(err.find("tvghealthd:"), std::string::npos) << err;
    else
      EXPECT_NE(err.find(r.message), std::string::npos) << err;
    // The clean-up also follows refused starts, so it has to cope with a start that stopped at any
    // point.
    agent_cleanup();
  }
}

TEST_F(health_agent, usage_text) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, std::vector<std::string>{}}) {
    int result = 0;
    std::string err = captured_init(args, &result);
    EXPECT_EQ(result, -1);
    const char* lines[] = {"USAGE tvghealthd: \n", "  -p arg : Poll frequency (in seconds)\n",
                           "  -i     : Ignore SMUX Peer stop message\n",
                           "             NOT_OK - disable traps\n"};
    // Each search begins just after the previous match, so the lines must appear in this order and
    // not merely somewhere in the text.
    std::size_t at = 0;
    for (const char* line : lines) {
      std::size_t found = err.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << err;
      at = found + 1;
    }
    // With no arguments the usage follows another message, and it must still be printed once.
    EXPECT_EQ(tvk::test::count_of(err, "USAGE"), 1);
    agent_cleanup();
  }
}

// Both driver packages are checked, whatever the first one found; one that is not
// installed passes.
TEST_F(health_agent, prerequisites) {
  // Rows are grouped around the lowest accepted version: 7.74 passes and 7.73 does not. 8.0 passes
  // as well, so the major number counts before the minor one.
  struct row {
    const char* what;
    const char* drivers;  // versions; nullptr: not installed
    const char* rom;
    int result;
    int messages;
  } rows[] = {
      {"neither installed", nullptr, nullptr, 0, 0},
      {"both current", "7.74", "7.74", 0, 0},
      {"both newer", "8.0", "7.75", 0, 0},
      {"the ROM driver older", "7.74", "7.73", -1, 1},
      {"the drivers older", "7.73", nullptr, -1, 1},
      {"both older", "7.73", "7.70", -1, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Packages from the row before are removed first, otherwise a row with a null version would
    // still find them installed.
    for (const char* name : {"ptftvkw", "ptfvrom"})
      std::filesystem::remove_all(root_ / ("/var/sadm/pkg/" + std::string(name)));
    if (r.drivers) package("ptftvkw", r.drivers);
    if (r.rom) package("ptfvrom", r.rom);
    int result = 0;
    std::string err = captured_init({"-p", "30"}, &result);
    EXPECT_EQ(result, r.result) << err;
    // The count separates one old package from two: a check that stopped at the first would give 1
    // in the last row, where 2 is expected.
    EXPECT_EQ(tvk::test::count_of(err, "Incompatible package found"), r.messages) << err;
    agent_cleanup();
  }
}

// A missing device costs a warning and not the start, except for the ROM device. The management
// processor is reached through /dev/vmqn when that opened and through /dev/vdt otherwise.
TEST_F(health_agent, devices_and_their_warnings) {
  struct row {
    const char* what;
    std::string csm;
    bool csm_file;
    std::vector<const char*> warnings;
    bool mp_is_vmqn;
  } rows[] = {
      {"every device", health_test::plain_csm, true, {}, true},
      {"no management processor queue", "[device vmqn0]\nabsent = yes\n", true, {"/dev/vmqn."}, false},
      {"no event driver and no vdt", "[device tevt]\nabsent = yes\n[device vdt]\nabsent = yes\n", true,
       {"/dev/tevt.", "/dev/vdt."}, true},
      {"a ROM-only server", "", false,
       {"/dev/tcsm.", "/dev/tecc.", "/dev/tasr.", "/dev/tevt.", "/dev/vdt.", "/dev/vmqn."}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.csm_file)
      csm(r.csm);
    else
      remove_device("tcsm");
    int result = 0;
    std::string err = captured_init({"-p", "30"}, &result);
    EXPECT_EQ(result, 0) << err;
    // The total is compared as well as the single texts, so a warning for a device that is present
    // fails the row.
    EXPECT_EQ(tvk::test::count_of(err, "WARNING: Cannot open "), static_cast<int>(r.warnings.size())) << err;
    for (const char* device : r.warnings)
      EXPECT_NE(err.find(std::string("WARNING: Cannot open ") + device + "\n"), std::string::npos) << err;
    EXPECT_GE(rom_fd, 0);
    if (r.mp_is_vmqn) {
      EXPECT_EQ(mp_fd, vmqn_fd);
    } else {
      // In the last row neither device could be opened, and the two descriptors still have to
      // agree.
      EXPECT_EQ(mp_fd, vdt_fd);
    }
    agent_cleanup();
    // Descriptors go back to -1, the mark for not open, so a later start or a second clean-up does
    // not take an old number for an open device.
    EXPECT_EQ(rom_fd, -1);
    EXPECT_EQ(dev_csm, -1);
    EXPECT_EQ(mp_fd, -1);
  }
  // The ROM device alone is required; "/dev/vrom0" stands in for "/dev/vrom".
  std::filesystem::rename(root_ / "/dev/vrom", root_ / "/dev/vrom0");
  int result = 0;
  std::string err = captured_init({"-p", "30"}, &result);
  EXPECT_EQ(result, 0) << err;
  agent_cleanup();
  remove_device("vrom0");
  // With the ROM device gone under both names the start must fail. The start just before it
  // succeeded while the tcsm device was still removed, so the difference is the ROM device alone.
  err = captured_init({"-p", "30"}, &result);
  EXPECT_EQ(result, -1);
  EXPECT_NE(err.find("ERROR: Failed to open /dev/vrom.\n"), std::string::npos) << err;
}

// A driver request that fails does not fail the start; its value is left at 0 and a message is
// printed. In the third row the driver has status 1, but the failing request keeps csm_status at
// 0.
TEST_F(health_agent, driver_values_read_once) {
  struct row {
    const char* what;
    std::string csm;
    std::uint32_t status, extended, event_log;
    int util;
    std::uint8_t required_fans;
    const char* message;
  } rows[] = {
      {"monitoring", "[tcsm]\nstatus = 0x3\nextended = 9\nfan-config = 00 00 00 03\n[tevt]\npresent = 1\n",
       3, 9, 1, 1, 3, ""},
      {"no monitoring", "[tcsm]\nstatus = 0x2\n", 2, 0, 0, 0, 0, ""},
      {"every request failing", "[tcsm]\nstatus = 1\nfail = 49 51 54\n[tevt]\npresent = 1\nfail = 80\n",
       0, 0, 0, 0, 0, "CSM_GET_CSM_STATUS failed. return code = -1, errno = 5\n"},
      {"the event log's failing request", "[tevt]\npresent = 1\nfail = 80\n", 0, 0, 0, 0, 0,
       "ERROR: ioctl dev_tevt EVT_PRESENT failed!\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    csm(r.csm);
    int result = 0;
    std::string err = captured_init({"-p", "30"}, &result);
    EXPECT_EQ(result, 0) << err;
    // The loop does not reset these values, and the second row expects 0 where the first one read
    // 9 and 1. Each start must therefore set them anew, or the clean-up must clear them.
    EXPECT_EQ(csm_status, r.status);
    EXPECT_EQ(csm_extended, r.extended);
    EXPECT_EQ(event_log_present, r.event_log);
    EXPECT_EQ(util_available, r.util);
    // The fourth configuration byte is the number compared here: 00 00 00 03 gives 3.
    EXPECT_EQ(fan_config[3], r.required_fans);
    if (*r.message != '\0') {
      EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
    agent_cleanup();
  }
}

// Starts twice against segments with the same board id but a different id status. With status 0
// the id is copied and its fourth byte 0x06 leads to memory family 3; with status 7 neither is
// set.
TEST_F(health_agent, segment_wait_copies_the_identification) {
  segment(0, 0, {'T', 'V', 'K', 0x06, 0x02});
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(eisa_unavailable, 0);
  EXPECT_EQ(system_id_status, 0);
  EXPECT_EQ(system_board_id[3], 0x06);
  EXPECT_EQ(mem_family, 3);
  health_peer peer;
  ASSERT_TRUE(peer.attach());
  EXPECT_EQ(peer.byte(tvk::test::shm::attach_count), 1) << "the health agent's attaches do not count";
  // The agent detaches once it has copied what it needs, so a start does not stay attached to the
  // segment.
  EXPECT_EQ(health_peer::attached_processes(), 2) << "only the test's two attaches remain";
  peer.detach();
  agent_cleanup();
  // A board id that is not valid is not copied.
  segment(0, 7, {'T', 'V', 'K', 0x06, 0x02});
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(system_id_status, 7);
  // The first start left 0x06 here, so the zero also shows that an earlier identification does not
  // survive into the next start.
  EXPECT_EQ(system_board_id[3], 0);
  EXPECT_EQ(mem_family, MEM_FAMILY_NONE);
}

TEST_F(health_agent, segment_wait_keeps_trying_and_gives_up) {
  // The segment made by the fixture must go first, or the wait would end at once.
  segment_release();
  health_peer::remove();
  // No segment, then one that is there but not valid yet: 60 attempts, then the message.
  for (bool made : {false, true}) {
    SCOPED_TRACE(made ? "not valid" : "no segment");
    // A new System V segment is filled with zeros by the kernel, so this one can be attached but
    // its valid byte is still 0.
    int id = made ? shmget(health_peer::key(), 179, IPC_CREAT | 0600) : -1;
    auto began = std::chrono::steady_clock::now();
    int result = 0;
    setenv("TVK_HEALTH_SEGMENT_PAUSE_MS", "5", 1);
    std::string err = captured_init({"-p", "30"}, &result);
    EXPECT_EQ(result, -1);
    // Sixty attempts have 59 pauses between them: 59 times 5 ms is 295 ms, the least time the
    // start can take before it gives up.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 59 * 5ms) << "59 pauses";
    EXPECT_NE(err.find("ERROR: Failed to communicate with tvgstdeqd. Is tvgstdeqd running?\n"),
              std::string::npos) << err;
    agent_cleanup();
    EXPECT_FALSE(std::filesystem::exists(root_ / "/var/spool/torvek/server/registry/health"));
    // Such a segment outlives the process that made it, so it has to be removed explicitly or it
    // would be found by later tests.
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  // A segment that becomes valid while the agent waits ends the wait.
  int id = shmget(health_peer::key(), 179, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  // With 20 ms pauses the wait can last about 59 times 20 ms, or 1180 ms. The byte is set after
  // 200 ms, well inside that time but only after several attempts have failed.
  setenv("TVK_HEALTH_SEGMENT_PAUSE_MS", "20", 1);
  std::thread standard_equipment([id] {
    std::this_thread::sleep_for(200ms);
    auto* shm = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
    // Byte 165 is what the agent waits for; setting it makes the segment valid.
    shm[165] = 1;
    shmdt(shm);
  });
  int result = 0;
  std::string err = captured_init({"-p", "30"}, &result);
  // The thread is joined before the results are looked at, because destroying a thread that was
  // not joined ends the whole program.
  standard_equipment.join();
  EXPECT_EQ(result, 0) << err;
  shmctl(id, IPC_RMID, nullptr);
}

TEST_F(health_agent, a_stop_ends_the_segment_wait) {
  segment_release();
  health_peer::remove();
  // A single pause of 60 seconds is far longer than the 5 seconds allowed below, so the test
  // passes only if the stop keeps the agent from sleeping it out.
  setenv("TVK_HEALTH_SEGMENT_PAUSE_MS", "60000", 1);
  stop_signal = SIGTERM;
  auto began = std::chrono::steady_clock::now();
  int result = 0;
  std::string err = captured_init({"-p", "30"}, &result);
  EXPECT_EQ(result, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  // A stop is not a missing peer, so the start fails without the message about communication.
  EXPECT_EQ(err.find("Failed to communicate"), std::string::npos) << err;
}

// Each row stops the start at a later step, and the clean-up must undo just what that start had
// done. The lock is the dividing line: without it the directory may belong to a running agent.
TEST_F(health_agent, failed_starts_leave_nothing_behind) {
  struct row {
    const char* what;
    std::function<void()> arrange;
    const char* message;
  } rows[] = {
      {"bad option", [] {}, "Unknown command line option"},
      {"no ROM device", [this] { remove_device("vrom"); }, "ERROR: Failed to open /dev/vrom.\n"},
      {"no segment", [] { segment_release(); }, "Is tvgstdeqd running?"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    r.arrange();
    ASSERT_TRUE(tvk::test::write_file(health_file("crit_log.3"), "left by an earlier run"));
    int result = 0;
    // The row name is compared as a std::string because comparing two char pointers would compare
    // addresses and not text.
    std::string err = captured_init({r.what == std::string("bad option") ? "-q" : "-p", "30"}, &result);
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    agent_cleanup();
    // A start refused before the lock leaves the directory alone; one that held the lock
    // cleans it.
    bool before_the_lock = r.what == std::string("bad option");
    EXPECT_EQ(health_file_exists("crit_log.3"), before_the_lock);
    // The first row leaves the directory in place, so it is removed by hand to give the next row a
    // fresh start. Its parent must survive, being shared with other parts of the server.
    std::filesystem::remove_all(root_ / "/var/spool/torvek/server/registry/health");
    EXPECT_TRUE(std::filesystem::exists(root_ / "/var/spool/torvek/server/registry"));
    EXPECT_EQ(object_list, nullptr);
    EXPECT_EQ(rom_fd, -1);
    // The ROM device and the segment were taken away by some rows and are put back for the next
    // one.
    rom(health_test::asr_rom);
    segment(-1, -1);
  }
}

// A start that completes removes what an earlier run left and makes its start objects.
TEST_F(health_agent, start_makes_a_fresh_directory) {
  ASSERT_TRUE(tvk::test::write_file(health_file("crit_log.3"), "left by an earlier run"));
  ASSERT_EQ(start(), 0);
  EXPECT_FALSE(health_file_exists("crit_log.3"));
  for (const char* file : {"OsCommon", "OsCommonModule.0", "health", "health_rev", "irc", "asr"})
    EXPECT_TRUE(health_file_exists(file)) << file;
  // alarm(0) returns the seconds that were left and cancels the alarm in the same call, so no
  // signal arrives during the rest of the test.
  EXPECT_GT(alarm(0), 0u) << "the first cycle arms the alarm";
  agent_cleanup();
  EXPECT_FALSE(std::filesystem::exists(root_ / "/var/spool/torvek/server/registry/health"));
  EXPECT_EQ(object_list, nullptr);
}

// A second copy of the agent in the installation is refused and leaves the running copy's
// files alone.
TEST_F(health_agent, a_second_copy_leaves_the_running_ones_files) {
  std::string program = root_ / "/opt/torvek/server/bin/tvghealthd";
  // The first copy is the installed program in a process of its own, since both the lock and the
  // globals would be confused by two starts inside the test.
  tvk::test::process running({program, "-p", "30"}, root_ / "/running.log");
  ASSERT_TRUE(running.started());
  // Waits up to 100 times 50 ms, 5 seconds, for the asr file, a sign that the running copy holds
  // the lock and has made its objects.
  for (int i = 0; i < 100 && !health_file_exists("asr"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(health_file_exists("asr")) << running.log();
  int result = 0;
  std::string err = captured_init({"-p", "30"}, &result);
  EXPECT_EQ(result, -1);
  EXPECT_NE(err.find("tvghealthd: Already Running\n"), std::string::npos) << err;
  // The refused copy cleans up after itself here, and the files checked next must survive that
  // because it never held the lock.
  agent_cleanup();
  EXPECT_TRUE(health_file_exists("asr"));
  EXPECT_TRUE(health_file_exists("health"));
  running.signal(SIGTERM);
  auto status = running.wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << running.log();
  EXPECT_EQ(*status, 0);
  // The copy that owns the directory removes it when it is stopped, and ends with status 0.
  EXPECT_FALSE(std::filesystem::exists(root_ / "/var/spool/torvek/server/registry/health"));
}

// A collector that cannot find its object fails the cycle, and leaves the alarm off.
TEST_F(health_agent, a_failing_collector_fails_the_cycle) {
  ASSERT_EQ(start(), 0);
  OBJECT_T* asr = health_test::row("asr");
  ASSERT_NE(asr, nullptr);
  // Taking the object out of the list while the agent is started leaves its collector with nothing
  // to find.
  delete_object(&object_list, asr, 0);
  // Cancels the alarm armed by the start, so that the last check sees just what agent_poll did.
  alarm(0);
  EXPECT_EQ(agent_poll(), -1);
  EXPECT_EQ(alarm(0), 0u);
}

}  // namespace
