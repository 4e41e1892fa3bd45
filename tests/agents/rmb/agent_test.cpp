// The agent's hooks on the simulated board: options, prerequisites, the device and its
// interface set-up, the start-up groups, the poll by generation and the clean-up.
#include "agents/rmb/agent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/rmb.h"
#include "platform/fs.h"
#include "platform/root.h"
#include "tests/agents/rmb/rmb_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using rmb_test::model3_board;
using rmb_test::row;
using rmb_test::u32;

// Each test starts the agent through init(), which runs agent_init on a made-up command line and
// keeps its standard error in log_. SetUp installs both packages the start looks up, so a test
// that wants a plain start only has to supply a board.
class rmb_agent : public rmb_test::rmb_fixture {
 protected:
  void SetUp() override {
    rmb_fixture::SetUp();
    opens_board_ = false;  // the start opens it
    rmb_open_pause = 0;
    ignore_stop = 0;
    package("tvgsvr", "1.0");
    package("ptfvrid", "7.74");
  }
  void TearDown() override {
    // The agent is cleaned up before the base fixture takes its surroundings away. Several tests
    // have called agent_cleanup themselves by then, so it has to bear a second call.
    agent_cleanup();
    rmb_fixture::TearDown();
  }
  void package(const char* name, const char* version) {
    ASSERT_TRUE(tvk::test::write_file(root_ / (std::string("/var/sadm/pkg/") + name + "/pkginfo"),
                                      std::string("PKG=") + name + "\nVERSION=" + version + "\n"));
  }
  // Takes the arguments by value because argv points into these strings. The program name goes in
  // before the pointers are collected, as an insertion would move the strings. For {"-p", "5"} the
  // count passed is 3 and argv has a fourth, null entry.
  int init(std::vector<std::string> args) {
    args.insert(args.begin(), "tvgrmbd");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    tvk::test::stderr_capture err;
    int result = agent_init(static_cast<int>(args.size()), argv.data());
    log_ = err.text();
    return result;
  }
  // Finds the text anywhere in the last start's output. An empty string would be found in whatever
  // was logged, so the tables handle "" separately.
  bool logged(const std::string& line) const { return log_.find(line) != std::string::npos; }
  std::string file(const std::string& name) const {
    return tvk::rooted(std::string(rmb_directory()) + "/" + name);
  }
  // True for a directory as well, so exists("") asks whether the agent's directory itself is
  // there.
  bool exists(const std::string& name) const { return access(file(name).c_str(), F_OK) == 0; }

  std::string log_;
};

// A polling rate is brought into 1 to 60: 0 becomes 1, 120 becomes 60 and 45 stays. A row holds
// one message, which is why "-5" appears twice. A bad debug argument is only reported, while a bad
// set or trap argument fails the start.
TEST_F(rmb_agent, options) {
  struct {
    std::vector<std::string> args;
    int result;
    int interval;
    int debug;
    const char* message;  // expected on standard error, "" for none
  } cases[] = {
      {{"-p", "0"}, 0, 1, 0, ""},
      {{"-p", "120"}, 0, 60, 0, ""},
      {{"-p", "45"}, 0, 45, 0, ""},
      {{"-i"}, 0, 1, 0, ""},
      {{"-p", "-5"}, -1, 1, 0, "tvgrmbd: Invalid polling rate  (SMUX3002)\n"},
      {{"-p", "-5"}, -1, 1, 0, "tvkrmbd : init_agent : poll time -5\n"},
      {{"-s", "maybe"}, -1, 1, 0, "tvgrmbd: Bad set argument: maybe  (SMUX3005)\n"},
      {{"-t", "ok"}, -1, 1, 0, "tvgrmbd: Bad trap argument: ok  (SMUX3005)\n"},
      {{"-d", "OK"}, 0, 1, 1, "tvkrmbd : get_zud_data() called\n"},
      {{"-d", "maybe"}, 0, 1, 0, "tvkrmbd : Invalid Debug Flag Setting\n"},
      {{"-x"}, -1, 1, 0, "tvgrmbd: Unknown command line option: x  (SMUX3022)\n"},
      {{"-h"}, -1, 1, 0, "  -d arg : Configure debug:\n"},
      {{}, -1, 30, 0, "tvgrmbd: Insufficient parameters  (SMUX3001)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    board(model3_board);
    // Starting from 30 tells a default from an untouched value: a start with some option but no
    // rate ends at 1, while the one without arguments leaves the 30 alone.
    poll_interval = 30;
    rmb_debug = 0;
    EXPECT_EQ(init(c.args), c.result);
    EXPECT_EQ(poll_interval, c.interval);
    EXPECT_EQ(rmb_debug, c.debug);
    if (*c.message == '\0') {
      EXPECT_EQ(log_, "");
    } else {
      EXPECT_TRUE(logged(c.message)) << log_;
    }
    // Removes this row's files and closes its board, so the next row is a first start again.
    agent_cleanup();
  }
}

TEST_F(rmb_agent, usage_text) {
  board(model3_board);
  EXPECT_EQ(init({}), -1);
  const char* lines[] = {"USAGE tvgrmbd: \n", "  -p arg : Poll frequency (in seconds)\n",
                         "  -i     : Ignore SMUX Peer stop message\n",
                         "  -s arg : Configure MIB item 'sets':\n", "             OK     - enable sets\n",
                         "             NOT_OK - disable sets\n", "  -t arg : Configure traps:\n",
                         "             OK     - enable traps\n", "             NOT_OK - disable traps\n",
                         "  -d arg : Configure debug:\n", "             OK     - enable debug\n",
                         "             NOT_OK - disable debug\n"};
  // Each search begins where the previous line was found, so the lines must appear in this order.
  // Stopping at the start of a match is enough because no expected line occurs inside another.
  std::size_t at = 0;
  for (const char* line : lines) {
    std::size_t found = log_.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << log_;
    at = found;
  }
}

TEST_F(rmb_agent, start_sets_up_the_board_and_every_group) {
  ASSERT_TRUE(tvk::test::write_file(file("event.9"), "left by a killed agent"));
  board(model3_board);
  ASSERT_EQ(init({"-p", "5"}), 0) << log_;
  EXPECT_FALSE(exists("event.9"));
  for (const char* name : {"misc", "common.1", "common.2", "ctlr", "comm.1", "entries", "niccfg.2", "nicstat.2"})
    EXPECT_TRUE(exists(name)) << name;
  // The interface bits and the clock were set.
  EXPECT_EQ(value("board", "", "smif-written"), "0x11");
  EXPECT_NE(value("status", "", "clock"), "");
  EXPECT_EQ(qmb_generation, QMB_GEN_SECOND);
  EXPECT_EQ(u32(row("vqmb/misc"), "tvkRmbOsCommonPollFreq"), 5u);
  EXPECT_EQ(u32(row("vqmb/ctlr"), "tvkRmbCntlrModel"), 3u);
  // alarm(0) returns the seconds that were left and cancels the alarm, so this check also keeps
  // the signal from arriving during the tests.
  EXPECT_EQ(alarm(0), 5u);
}

// The same SMIF message comes with both outcomes: unknown firmware ends the start, unreadable
// interface flags do not, so the result has to be checked beside the text. In the last row the
// first getsmif is answered to let the set-up pass; the five failures after it and the failed
// reset then defeat both recoveries.
TEST_F(rmb_agent, start_failures) {
  struct {
    const char* name;
    const char* board;        // nullptr: no device
    const char* ptfvrid;      // driver package version, nullptr: not installed
    const char* tvgsvr;
    int result;
    const char* message;      // "" for none
  } cases[] = {
      {"no board", nullptr, "7.74", "1.0", -1, ""},
      {"no driver package", model3_board, nullptr, "1.0", 0, ""},
      {"older driver package", model3_board, "7.10", "1.0", -1,
       "Incompatible package found: \"ptfvrid\" version 7.10. Expecting version 7.74.\n"},
      {"firmware of neither generation", "[board]\ngeneration = 5\n", "7.74", "1.0", -1,
       "tvkrmbd : SMIF set SMIF_bit/SNMP_bit failed \n"},
      {"interface flags unreadable", "[errors getsmif]\nnext = EIO*5\n", "7.74", "1.0", 0,
       "tvkrmbd : SMIF set SMIF_bit/SNMP_bit failed \n"},
      {"clock not set", "[reply 3]\ntype = 0xFFFF\n", "7.74", "1.0", 0, "tvkrmbd : SMIF set time failed \n"},
      {"no package version", model3_board, "7.74", nullptr, -1, "tvkrmbd : do_common() routine failed \n"},
      {"first poll fails", "[reply 55]\nlength = 100\n[errors command-4]\nnext = EIO\n[errors getsmif]\nnext = ok EIO*5\n[errors reset]\nnext = EIO\n",
       "7.74", "1.0", -1, "tvgrmbd : unable to update tvkRmbCntlrSystemId\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one test body, so the fixture is rebuilt by hand to keep a board or file of one
    // row from reaching the next.
    TearDown();
    SetUp();
    // SetUp has just installed both packages; they must go before a nullptr can mean "not
    // installed".
    std::filesystem::remove_all(root_ / "/var/sadm/pkg");
    if (c.ptfvrid) package("ptfvrid", c.ptfvrid);
    if (c.tvgsvr) package("tvgsvr", c.tvgsvr);
    if (c.board) board(c.board);
    EXPECT_EQ(init({"-p", "5"}), c.result);
    if (*c.message) {
      EXPECT_TRUE(logged(c.message)) << log_;
    } else if (c.result == -1) {
      // Silence is demanded only of a start that fails without a message; a successful row with ""
      // leaves the log unchecked.
      EXPECT_EQ(log_, "");
    }
  }
}

TEST_F(rmb_agent, a_board_that_cannot_be_opened) {
  // A directory in the device's place exists but cannot be opened as a board, and the start must
  // say so. With no device at all, as in the "no board" row above, it fails silently.
  std::filesystem::create_directories(root_ / "/dev/vrid");
  EXPECT_EQ(init({"-p", "5"}), -1);
  EXPECT_TRUE(logged("tvkrmbd : Unable to open Vistrel Board.Please check the Vistrel Board configuration \n"))
      << log_;
  EXPECT_EQ(qmb_fd, -1);
}

TEST_F(rmb_agent, poll_by_generation) {
  for (const char* generation : {"1", "2"}) {
    SCOPED_TRACE(generation);
    TearDown();
    SetUp();
    std::string text = model3_board;
    text.replace(text.find("generation = 2"), 14, std::string("generation = ") + generation);
    board(text);
    // Debugging is switched on because the lines that name the chosen poll routine are logged only
    // then.
    ASSERT_EQ(init({"-p", "7", "-d", "OK"}), 0) << log_;
    EXPECT_TRUE(logged(*generation == '1' ? "tvkrmbd : get_kfq_data() called\n"
                                          : "tvkrmbd : get_zud_data() called\n"))
        << log_;
    EXPECT_TRUE(logged("tvgrmbd : Updating Controller group variables \n")) << log_;
    EXPECT_EQ(agent_poll(), 0);
    // Reading the alarm also cancels it, so the 7 seconds found after the failing poll below can
    // only have been set by that poll.
    EXPECT_EQ(alarm(0), 7u);
    // A group that fails fails the poll, which still re-arms the alarm.
    board(text + "[errors command-2]\nnext = EIO\n[errors getsmif]\nnext = EIO*5\n[errors reset]\nnext = EIO\n");
    tvk::test::stderr_capture err;
    EXPECT_EQ(agent_poll(), -1);
    EXPECT_EQ(alarm(0), 7u);
  }
}

TEST_F(rmb_agent, second_copy_leaves_the_running_copys_files_and_board_alone) {
  board(model3_board);
  // The running copy's files, and its lock.
  for (const char* name : {"misc", "ctlr"}) ASSERT_TRUE(tvk::test::write_file(file(name), "running"));
  std::string lock = instance_lock_path("tvgrmbd");
  make_dirs(lock.c_str(), 0);
  int fd = tvk::fs_open(lock.c_str(), O_RDWR | O_CREAT, 0640);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, not to the process, so holding it here
  // shuts out the agent started in this same process.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(init({"-p", "5"}), -1);
  EXPECT_TRUE(logged("tvgrmbd: Already Running\n")) << log_;
  // Cleaning up after a refused start is the risky step: it must not delete the other copy's files
  // or shut down a board this copy never took over.
  agent_cleanup();
  for (const char* name : {"misc", "ctlr"}) EXPECT_EQ(tvk::test::read_file(file(name)), "running") << name;
  EXPECT_EQ(value("board", "", "shutdowns"), "");
  EXPECT_EQ(value("sent", "", "count"), "");
  // Closing the only descriptor drops the lock, and the same start now succeeds and replaces the
  // old ctlr file.
  close(fd);
  EXPECT_EQ(init({"-p", "5"}), 0);
  EXPECT_NE(tvk::test::read_file(file("ctlr")), "running");
}

TEST_F(rmb_agent, cleanup_removes_the_files_and_shuts_the_board_down) {
  board(model3_board);
  ASSERT_EQ(init({"-i"}), 0);
  EXPECT_EQ(agent_cleanup(), 0);
  EXPECT_FALSE(exists(""));
  EXPECT_EQ(object_list, nullptr);
  EXPECT_EQ(value("board", "", "shutdowns"), "1");
  EXPECT_EQ(qmb_fd, -1);
  // A directory with files of others stays.
  ASSERT_EQ(init({"-i"}), 0);
  ASSERT_TRUE(tvk::test::write_file(file("foreign"), "x"));
  agent_cleanup();
  EXPECT_TRUE(exists("foreign"));
  EXPECT_FALSE(exists("ctlr"));
}

}  // namespace
