/*
 * Drives the host agent through agent_init, agent_poll and agent_cleanup, on a mount table,
 * processor counters and volume sizes that the tests supply. Most tests start it with init(), then
 * change those inputs and poll, or look at the rows and files the start made. The option values
 * are globals that outlive a start, so SetUp puts them back before every test. Further tests cover
 * the lock that keeps a second copy out, and what a cleanup removes or leaves.
 */
#include "agents/host/agent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agents/host/filesys.h"
#include "platform/fs.h"
#include "tests/agents/host/host_fixture.h"

namespace {

using host_test::row;
using host_test::value_i32;
using host_test::volume;
using host_test::volumes;

// Builds an argv as main would get it, with the program name first and a null at the end. The name
// is inserted before any pointer is taken, since inserting may move the strings. The pointers are
// good only until this returns.
int init(std::vector<std::string> args) {
  args.insert(args.begin(), "tvghostd");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return agent_init(static_cast<int>(args.size()), argv.data());
}

class host_agent : public host_test::host_fixture {
 protected:
  void SetUp() override {
    host_fixture::SetUp();
    sets_disabled = 0;
    traps_disabled = 0;
    ignore_stop = 0;
    volumes["/"] = volume(4096, 2560, 1280);
    write_mounts("/dev/vda / ext4 rw 0 0\nproc /proc proc rw 0 0\n");
    // The counters of cpu0 are 20 busy of 100, hence the 20 percent expected after a start; cpu1
    // is idle.
    write_stat("cpu  0 0 0 0\ncpu0 10 0 10 80 0\ncpu1 0 0 0 100 0\n");
  }
};

// Rates are brought into 1 to 60: 90 becomes 60 and 0 becomes 1. A negative rate is refused. A
// refused command line leaves the interval at the 30 set before it. Having no option at all is an
// error too, which is why the other tests pass at least one.
TEST_F(host_agent, options) {
  struct {
    std::vector<std::string> args;
    int result;
    int interval;
    const char* message;  // expected on standard error, "" for none
  } cases[] = {
      {{"-p", "90"}, 0, 60, ""},
      {{"-p", "60"}, 0, 60, ""},
      {{"-p", "0"}, 0, 1, ""},
      {{"-p", "45"}, 0, 45, ""},
      {{"-p", "-1"}, -1, 30, "tvghostd: Invalid polling rate  (SMUX3002)\n"},
      {{"-s", "maybe"}, -1, 30, "tvghostd: Bad set argument: maybe  (SMUX3005)\n"},
      {{"-t", "ok"}, -1, 30, "tvghostd: Bad trap argument: ok  (SMUX3005)\n"},
      {{"-x"}, -1, 30, "tvghostd: Unknown command line option: x  (SMUX3022)\n"},
      {{"-p"}, -1, 30, "tvghostd: Unknown command line option: p  (SMUX3022)\n"},
      {{"-h"}, -1, 30, "USAGE tvghostd: \n"},
      {{}, -1, 30, "tvghostd: Insufficient parameters  (SMUX3001)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // An accepted case leaves its own rate behind, so each one begins from 30.
    poll_interval = 30;
    host_test::stderr_capture err;
    EXPECT_EQ(init(c.args), c.result);
    EXPECT_EQ(poll_interval, c.interval);
    std::string text = err.text();
    if (*c.message == '\0')
      EXPECT_EQ(text, "");
    else
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    agent_cleanup();
  }
}

TEST_F(host_agent, switches) {
  ASSERT_EQ(init({"-s", "NOT_OK", "-t", "NOT_OK", "-i"}), 0);
  EXPECT_EQ(sets_disabled, -1);
  EXPECT_EQ(traps_disabled, -1);
  EXPECT_EQ(ignore_stop, 1);
  agent_cleanup();
  // Without -i this time, to show that the flag does not survive from the start before.
  ASSERT_EQ(init({"-s", "OK", "-t", "OK"}), 0);
  EXPECT_EQ(sets_disabled, 0);
  EXPECT_EQ(traps_disabled, 0);
  EXPECT_EQ(ignore_stop, 0);  // cleared on every start
}

TEST_F(host_agent, start_creates_every_group) {
  // One leftover has no volume now and must go; the other bears the name of a real row and must be
  // replaced by a readable one.
  ASSERT_TRUE(tvk::test::write_file(host_file("filesys.7"), "left by a killed agent"));
  ASSERT_TRUE(tvk::test::write_file(host_file("filesys.0"), "left by a killed agent"));
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_FALSE(host_file_exists("filesys.7"));
  for (const char* file : {"filesys.0", "memory", "info", "common.1", "cpu.0", "cpu.1"})
    EXPECT_NE(host_test::file_row(file), nullptr) << file;
  EXPECT_EQ(value_i32(row("host/cpu.0"), "tvkHoCpuUtilMin"), 20);
  // Creation order: file systems, memory, information, common module, processors.
  uint32_t order[] = {row("host/filesys.0")->id, row("host/memory")->id, row("host/info")->id,
                      row("host/common.1")->id, row("host/cpu.0")->id, row("host/cpu.1")->id};
  for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LT(order[i - 1], order[i]);
}

TEST_F(host_agent, poll_refreshes_and_rearms) {
  ASSERT_EQ(init({"-p", "7"}), 0);
  // Since the start cpu1 gained 50 busy and 50 idle, so this interval is 50 percent against 0 in
  // the first.
  write_stat("cpu0 20 0 20 160 0\ncpu1 50 0 0 150 0\n");
  write_mounts("/dev/vda / ext4 rw 0 0\n/dev/vdb /data xfs rw 0 0\n");
  volumes["/data"] = volume(4096, 256, 0);
  EXPECT_EQ(agent_poll(), 0);
  // alarm(0) returns the seconds left and cancels the timer, so no signal arrives later in the
  // test run.
  EXPECT_EQ(alarm(0), 7u);
  // Eight slots at 7 seconds: the mean of 0 and 50.
  EXPECT_EQ(value_i32(row("host/cpu.1"), "tvkHoCpuUtilMin"), 25);
  EXPECT_NE(row("host/filesys.1"), nullptr);
}

TEST_F(host_agent, failed_poll_step_fails_the_poll_and_still_rearms) {
  ASSERT_EQ(init({"-p", "5"}), 0);
  // The mount table vanishes after a good start. The alarm must be set all the same, or one failed
  // read would end the polling.
  filesys_set_mount_table((root_.path() + "/gone").c_str());
  host_test::stderr_capture err;
  EXPECT_EQ(agent_poll(), -1);
  EXPECT_EQ(alarm(0), 5u);
}

// Breaks one input at a time: first the mount table, then, with that restored, a statistics file
// without processor lines.
TEST_F(host_agent, failed_group_fails_the_start) {
  filesys_set_mount_table((root_.path() + "/gone").c_str());
  host_test::stderr_capture err;
  EXPECT_EQ(init({"-i"}), -1);
  agent_cleanup();
  filesys_set_mount_table(mounts_path_.c_str());
  write_stat("intr 0\n");
  EXPECT_EQ(init({"-i"}), -1);
}

TEST_F(host_agent, second_copy_refuses_to_start) {
  // Another copy of this installation holds the lock.
  std::string lock = instance_lock_path("tvghostd");
  make_dirs(lock.c_str(), 0);
  // flock belongs to the open file, not to the process, so this descriptor can play the other copy
  // within the same process.
  int fd = tvk::fs_open(lock.c_str(), O_RDWR | O_CREAT, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  {
    host_test::stderr_capture err;
    EXPECT_EQ(init({"-i"}), -1);
    EXPECT_NE(err.text().find("tvghostd: Already Running\n"), std::string::npos);
  }
  // The refused start must not have made any objects.
  EXPECT_EQ(row("host/memory"), nullptr);
  // Closing the only descriptor drops the lock, and the next start succeeds.
  close(fd);
  EXPECT_EQ(init({"-i"}), 0);
}

TEST_F(host_agent, other_processes_of_the_same_name_do_not_count) {
  // This process and another one both named tvghostd, as two installations' agents on one
  // machine are: a count of processes by name would refuse the start.
  char own[16] = {};
  prctl(PR_GET_NAME, own);
  prctl(PR_SET_NAME, "tvghostd");
  // Forked after the renaming, so the child carries the name as well.
  pid_t other = fork();
  if (other == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(other, 0);
  int result = init({"-i"});
  // The child is ended and the old name restored before the result is checked, so a failure leaves
  // nothing behind.
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  prctl(PR_SET_NAME, own);
  EXPECT_EQ(result, 0);
}

TEST_F(host_agent, cleanup_removes_every_file_and_the_directory) {
  ASSERT_EQ(init({"-i"}), 0);
  EXPECT_EQ(agent_cleanup(), 0);
  EXPECT_FALSE(host_file_exists(""));
  EXPECT_EQ(object_list, nullptr);
  EXPECT_EQ(init({"-i"}), 0);  // and a new start works
}

TEST_F(host_agent, cleanup_keeps_a_directory_with_foreign_files) {
  ASSERT_EQ(init({"-i"}), 0);
  // The name is shaped like a row's file, yet it is none of the agent's, so it stays while cpu.0
  // goes.
  ASSERT_TRUE(tvk::test::write_file(host_file("notes.0"), "x"));
  agent_cleanup();
  EXPECT_TRUE(host_file_exists("notes.0"));
  EXPECT_FALSE(host_file_exists("cpu.0"));
}

}  // namespace
