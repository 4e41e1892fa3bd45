// The agent's hooks: its command line, the EISA identification handed to the segment, the
// registry build, the ways a start fails and what the clean-up leaves, the poll's reboot.
#include "agents/stdeq/agent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/server/segment.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"
#include "tests/support/healthpeer/health_peer.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using stdeq_test::file_row;
using stdeq_test::maker_firmware;
using stdeq_test::value_int;
using stdeq_test::value_raw;
using stdeq_test::value_text;
using tvk::test::health_peer;
namespace shm = tvk::test::shm;

// Runs the agent's hooks the way its main loop would: init with a command line, agent_poll for a
// tick and agent_cleanup at the end. Firmware, ROM, packages and the user id are simulated, while
// the shared memory segment, file lock, alarm and child commands are real. health_peer attaches to
// the segment as the other side does and reads what init put there. init and the clean-up work on
// process-wide globals, so tests that start the agent repeatedly clean up after each start,
// including a failed one.
class stdeq_agent : public stdeq_test::stdeq_fixture {};

TEST_F(stdeq_agent, options) {
  // Bad values are treated differently by option. -p 0 is raised to 1 but -p -1 fails and leaves
  // the interval alone; -s with an unknown word disables sets, while -t with the same word fails
  // the start. An option that lacks its argument is reported like an unknown one.
  struct row {
    std::vector<std::string> args;
    int result;
    int interval;
    int sets;      // sets_disabled afterwards
    int traps;     // traps_disabled afterwards
    int ignore;    // ignore_stop afterwards
    int reboot;    // reboot_enabled afterwards
    const char* message;  // expected on standard error, "" for none
  } rows[] = {
      {{}, 0, 30, 0, 0, 0, 0, ""},
      {{"-p", "45"}, 0, 45, 0, 0, 0, 0, ""},
      {{"-p", "0"}, 0, 1, 0, 0, 0, 0, ""},
      {{"-p", "-1"}, -1, 30, 0, 0, 0, 0, "tvgstdeqd: Invalid polling rate  (SMUX3002)\n"},
      {{"-s", "maybe"}, 0, 30, -1, 0, 0, 0, ""},
      {{"-s", "OK"}, 0, 30, 0, 0, 0, 0, ""},
      {{"-t", "NOT_OK"}, 0, 30, 0, -1, 0, 0, ""},
      {{"-t", "maybe"}, -1, 30, 0, 0, 0, 0, "tvgstdeqd: Bad trap argument: maybe  (SMUX3005)\n"},
      {{"-r", "NOT_OK"}, 0, 30, 0, 0, 0, -1, ""},
      {{"-r", "OK"}, 0, 30, 0, 0, 0, 0, ""},
      {{"-a", "x", "-i"}, 0, 30, 0, 0, 1, 0, ""},
      {{"-x"}, -1, 30, 0, 0, 0, 0, "tvgstdeqd: Unknown command line option: x  (SMUX3022)\n"},
      {{"-p"}, -1, 30, 0, 0, 0, 0, "tvgstdeqd: Unknown command line option: p  (SMUX3022)\n"},
      {{"-h"}, -1, 30, 0, 0, 0, 0, "USAGE tvgstdeqd: \n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args.empty() ? "(none)" : r.args[0] + " " + (r.args.size() > 1 ? r.args[1] : ""));
    // These globals keep their values between rows, so they are set back to the defaults.
    // ignore_stop and reboot_enabled are not: the -x row expects 0 right after the -i row left
    // ignore_stop at 1, so a new start or the clean-up has to clear them.
    poll_interval = 30;
    sets_disabled = traps_disabled = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(init(r.args), r.result);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(poll_interval, r.interval);
    EXPECT_EQ(sets_disabled, r.sets);
    EXPECT_EQ(traps_disabled, r.traps);
    EXPECT_EQ(ignore_stop, r.ignore);
    EXPECT_EQ(reboot_enabled, r.reboot);
    // An empty message needs its own test, because a search for "" succeeds in any text and would
    // let stray output pass.
    if (*r.message == '\0')
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(r.message), std::string::npos) << err;
    // Also needed after the rows that fail, so that the next init starts from nothing.
    agent_cleanup();
  }
}

TEST_F(stdeq_agent, usage_lines_in_order) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(init({"-h"}), -1);
  std::string err = testing::internal::GetCapturedStderr();
  const char* lines[] = {"USAGE tvgstdeqd: \n",
                         "  -p arg : Poll frequency (in seconds)\n",
                         "             NOT_OK - disable traps\n",
                         "  -a arg : snmp agent flag\n",
                         "  -r arg : Configure system reboot\n",
                         "             OK     - enable reboot\n",
                         "             NOT_OK - disable reboot\n"};
  std::size_t at = 0;
  // Each search starts just past the previous find, so a line that is present but out of order
  // fails too.
  for (const char* line : lines) {
    std::size_t found = err.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << err;
    at = found + 1;
  }
  EXPECT_EQ(tvk::test::count_of(err, "\n"), 13);  // nine common lines, four of the agent
}

TEST_F(stdeq_agent, eisa_identification_reaches_the_segment) {
  const std::string eisa_firmware = std::string(maker_firmware) +
                                    "[region]\nbase = 0xFFFD9\ndata = \"EISA\"\n";
  // An EISA id packs three letters into 5 bits each, counted from A = 1. 52 CB is 0 10100 10110
  // 01011, that is 20, 22 and 11, or T, V and K. The last two bytes pass through unchanged, which
  // gives the five bytes expected below.
  const std::string slot0 = "[eisa-slot 0]\nid = 52 CB 12 34\n";
  // eisa_unavailable and status differ on purpose: the machine can have EISA while the id in slot
  // 0 cannot be read. For -e and -o one value above its limit is enough, as 131 with 0 shows,
  // whereas 130 with 322 makes EISA unavailable even though the signature and the id are there.
  struct row {
    const char* what;
    std::string firmware;
    std::string rom;
    std::vector<std::string> args;
    int eisa_unavailable;
    int status;
  } rows[] = {
      {"EISA machine with its board id", eisa_firmware, slot0, {}, 0, 0},
      {"EISA machine, slot 0 unreadable", eisa_firmware, "", {}, 0, -1},
      {"probe within the limits", eisa_firmware, slot0, {"-e", "130", "-o", "322"}, -1, -1},
      {"one limit above", eisa_firmware, slot0, {"-e", "131", "-o", "0"}, 0, 0},
      {"no EISA signature", maker_firmware, slot0, {}, -1, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    firmware(r.firmware);
    rom(r.rom);
    // The rows switch between machines with and without EISA inside one process, so what an
    // earlier start found out must be dropped before init.
    forget_eisa_machine();
    ASSERT_EQ(init(r.args), 0);
    health_peer peer;
    ASSERT_TRUE(peer.attach());
    EXPECT_EQ(peer.byte(shm::valid), 1);
    EXPECT_EQ(peer.byte(shm::stdeq_ready), 1);
    EXPECT_EQ(peer.word(shm::eisa_unavailable), r.eisa_unavailable);
    EXPECT_EQ(peer.word(shm::system_id_status), r.status);
    // The board id is compared only when its status says it was read.
    if (r.status == 0) {
      EXPECT_EQ(peer.bytes(shm::board_id, 5), (std::vector<std::uint8_t>{'T', 'V', 'K', 0x12, 0x34}));
    }
    // A segment marked for removal lives on until its last attachment ends, so the peer lets go
    // before the clean-up.
    peer.detach();
    agent_cleanup();
    EXPECT_FALSE(health_peer::exists());
  }
}

TEST_F(stdeq_agent, registry_build_writes_misc_and_common) {
  // A row for a processor this start does not report; init must clear it away, or readers would
  // see stale equipment.
  ASSERT_TRUE(tvk::test::write_file(stdeq_file("cpu.7"), "left by an earlier run"));
  // The interval of 20 has to reappear as the poll frequency in the misc row. The alarm(0) at the
  // end returns the seconds left on the alarm that init set, and cancels it so that no signal
  // arrives later.
  ASSERT_EQ(init({"-p", "20"}), 0);
  EXPECT_FALSE(stdeq_file_exists("cpu.7"));

  OBJECT_T* misc = file_row("misc");
  ASSERT_NE(misc, nullptr);
  EXPECT_EQ(value_int(misc, "tvkSeMibRevMajor"), 1);
  EXPECT_EQ(value_int(misc, "tvkSeMibRevMinor"), 19);
  EXPECT_EQ(value_int(misc, "tvkSeMibCondition"), 2);
  EXPECT_EQ(value_int(misc, "tvkSeOsCommonPollFreq"), 20);
  EXPECT_EQ(value_int(misc, "tvkSeBaseMem"), 640);
  EXPECT_GT(value_int(misc, "tvkSeTotalMem"), 0);
  EXPECT_EQ(value_text(misc, "tvkSeVideoDesc"), "VGA-compatible Adapter");
  EXPECT_EQ(value_text(misc, "tvkSeSmbiosVer"), "2.3");
  EXPECT_EQ(value_text(misc, "tvkSeSysRomVer"), "");
  std::vector<std::uint8_t> cmos_bytes(64, 0);  // plain_cmos: base memory 640 KB
  // Base memory in kilobytes, low byte first: 0x0280 is 640, the value of tvkSeBaseMem above.
  cmos_bytes[0x15] = 0x80;
  cmos_bytes[0x16] = 0x02;
  // The nine bytes from 55 to 63 are expected as 0xFF, whereas the rest keep what the CMOS holds.
  std::fill(cmos_bytes.begin() + 55, cmos_bytes.end(), 0xFF);
  EXPECT_EQ(value_raw(misc, "tvkSeIsaCmosRaw"), cmos_bytes);

  OBJECT_T* common = file_row("common.1");
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(value_int(common, "tvkSeOsCommonModuleIndex"), 1);
  EXPECT_EQ(value_text(common, "tvkSeOsCommonModuleName"), "Standard Equipment Agent for UnixWare 7");
  EXPECT_EQ(value_text(common, "tvkSeOsCommonModuleVersion"), "1.0");  // mibs/pkginfo/tvgsvr
  // With no date to give, the value is still seven bytes long, all zero.
  EXPECT_EQ(value_raw(common, "tvkSeOsCommonModuleDate"), std::vector<std::uint8_t>(7, 0));
  EXPECT_EQ(value_text(common, "tvkSeOsCommonModulePurpose"),
            "To gather Standard Equipment data for UnixWare.");
  // The build re-arms the alarm with the poll interval.
  EXPECT_GT(alarm(0), 0u);
}

TEST_F(stdeq_agent, failed_starts_leave_nothing_behind) {
  // Each row breaks one precondition of init. In the last one a 16-byte segment already sits under
  // the agent's key, and shmget fails when asked for more than an existing segment holds.
  struct row {
    const char* what;
    std::function<void()> arrange;
    const char* message;
  } rows[] = {
      {"not root", [] { stdeq_real_uid = [] { return static_cast<uid_t>(1000); }; },
       "You must be root to run this utility\n"},
      {"no maker's signature", [this] { firmware("[region]\nbase = 0xFFFEA\ndata = \"OTHERS\"\n"); },
       "Cannot run this utility on a non-Torvek machine\n"},
      {"ROM driver too old", [this] { package("ptfvrom", "7.73"); },
       "Incompatible package found: \"ptfvrom\" version 7.73. Expecting version 7.74.\n"},
      {"segment cannot be made", [] { shmget(segment_key(), 16, IPC_CREAT | 0600); },
       "shmget failed, key = "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The arrangement must come before init, which checks these conditions while it starts.
    r.arrange();
    testing::internal::CaptureStderr();
    EXPECT_EQ(init({"-p", "30"}), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    agent_cleanup();
    // Only the agent's own directory goes; the registry above it is shared and must stay.
    EXPECT_FALSE(std::filesystem::exists(root_ / "/var/spool/torvek/server/registry/stdeq"));
    EXPECT_TRUE(std::filesystem::exists(root_ / "/var/spool/torvek/server/registry"));
    EXPECT_EQ(segment_id, -1);
    EXPECT_EQ(object_list, nullptr);
    // Nothing of this start is left in the system's segments.
    int id = shmget(segment_key(), 16, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    EXPECT_FALSE(health_peer::exists());
    // Undo the arrangement.
    stdeq_real_uid = getuid;
    firmware(maker_firmware);
    std::filesystem::remove_all(root_ / "/var/sadm/pkg/ptfvrom");
  }
  package("ptfvrom", "7.74");
  EXPECT_EQ(init({}), 0);
}

TEST_F(stdeq_agent, a_second_copy_leaves_the_running_one_alone) {
  // The running copy holds the installation's lock and has its files and segment.
  std::string lock = root_ / instance_lock_path("tvgstdeqd");
  std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
  // flock locks belong to the open file, not to the process, so a lock held through this
  // descriptor also shuts out the agent's own open in the same process.
  int held = open(lock.c_str(), O_RDWR | O_CREAT, 0640);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(tvk::test::write_file(stdeq_file("misc"), "the running copy's"));
  // The segment is created but not attached, which is why the count of attached processes below
  // must be 0.
  ASSERT_GE(shmget(segment_key(), SEGMENT_SIZE, IPC_CREAT | 0600), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(init({"-p", "30"}), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tvgstdeqd: Already Running\n"), std::string::npos) << err;
  // The clean-up runs after a refused start too. It must tell that the files and the segment are
  // not this copy's, or it would pull them from under the running agent.
  agent_cleanup();
  EXPECT_EQ(tvk::test::read_file(stdeq_file("misc")), "the running copy's");
  EXPECT_EQ(health_peer::attached_processes(), 0);
  EXPECT_TRUE(health_peer::exists());
  close(held);
}

// Stand-ins for the reboot's commands: wall keeps the text it is given; shutdown notes its
// arguments and then keeps the output it inherited open for a while, as a real shutdown
// running in the background does.
void install_reboot_commands(const tvk::test::test_root& root) {
  std::string wall = root / "/usr/sbin/wall";
  std::string shutdown = root / "/etc/shutdown";
  // The text arrives on standard input and is appended, so the messages of several polls can be
  // counted.
  ASSERT_TRUE(tvk::test::write_file(wall, "#!/bin/sh\ncat >> \"$TVK_ROOT/wall.txt\"\n"));
  ASSERT_TRUE(tvk::test::write_file(
      shutdown, "#!/bin/sh\necho \"$@\" >> \"$TVK_ROOT/shutdown.txt\"\nsleep 3\n"));
  // The agent runs these as commands, so they must be executable.
  chmod(wall.c_str(), 0755);
  chmod(shutdown.c_str(), 0755);
}

TEST_F(stdeq_agent, reboot_command_returns_at_once) {
  install_reboot_commands(root_);
  ASSERT_EQ(init({}), 0);
  // Stands in for a reboot request from outside. It stays set after a poll, so the second tick
  // gives the warning and the shutdown again.
  reboot_pending = 1;
  for (int tick = 1; tick <= 2; ++tick) {
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(agent_poll(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(tvk::test::count_of(tvk::test::read_file(root_ / "/wall.txt"),
                                  "The system is shutting down due to a Vistrel Console reboot "
                                  "command.  Shutdown in progress."),
              tick);
  }
  // The shutdowns run on in the background.
  for (int i = 0; i < 100 && tvk::test::count_of(tvk::test::read_file(root_ / "/shutdown.txt"), "\n") < 2; ++i)
    std::this_thread::sleep_for(20ms);
  // The loop above waits up to 100 times 20 ms for both lines, since the shutdowns are not waited
  // for by the poll. Two identical lines mean one shutdown for each tick.
  EXPECT_EQ(tvk::test::read_file(root_ / "/shutdown.txt"), "-i6 -y -g1\n-i6 -y -g1\n");
}

TEST_F(stdeq_agent, poll_without_postings_changes_nothing) {
  ASSERT_EQ(init({}), 0);
  health_peer peer;
  ASSERT_TRUE(peer.attach());
  // init has just written this file. With it removed, only a rewrite during the poll could bring
  // it back.
  std::filesystem::remove(stdeq_file("misc"));
  EXPECT_EQ(agent_poll(), 0);
  // The poll marks the segment as consumed even though nothing was posted.
  EXPECT_EQ(peer.byte(shm::consumed), 1);
  EXPECT_FALSE(stdeq_file_exists("misc"));
  EXPECT_GT(alarm(0), 0u);
}

}  // namespace
