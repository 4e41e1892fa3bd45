// The agent's hooks: options, the start-up order and its objects, the poll's schedule, the
// clean-up that keeps permanent alarm rows, and the single-instance lock.
#include "agents/thresh/agent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agents/thresh/alarm.h"
#include "agents/thresh/misc.h"
#include "platform/fs.h"
#include "tests/agents/thresh/thresh_fixture.h"
#include "tests/support/registry_values.h"

namespace {

using thresh_test::entry_name;
using thresh_test::integer_bytes;
using thresh_test::set_both;
using tvk::test::value_int;
using tvk::test::value_raw;
using tvk::test::value_text;

class thresh_agent : public thresh_test::thresh_fixture {};

TEST_F(thresh_agent, options) {
  struct {
    std::vector<std::string> args;
    int result;
    // The interval after init. Refused options leave the preset 30 untouched, and a rate of 0 is
    // raised to 1, whereas -1 is an error.
    int interval;
    const char* message;  // expected on standard error, "" for none
  } cases[] = {
      {{"-p", "90"}, 0, 90, ""},  // no upper limit
      {{"-p", "3600"}, 0, 3600, ""},
      {{"-p", "0"}, 0, 1, ""},
      {{"-p", "-1"}, -1, 30, "tvgthreshd: Invalid polling rate  (SMUX3002)\n"},
      {{"-s", "maybe"}, -1, 30, "tvgthreshd: Bad set argument: maybe  (SMUX3005)\n"},
      {{"-t", "ok"}, -1, 30, "tvgthreshd: Bad trap argument: ok  (SMUX3005)\n"},
      {{"-x"}, -1, 30, "tvgthreshd: Unknown command line option: x  (SMUX3022)\n"},
      {{"-h"}, -1, 30, "USAGE tvgthreshd: \n"},
      {{}, -1, 30, "tvgthreshd: Insufficient parameters  (SMUX3001)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // The interval is a global that an accepted case changes; without the reset, the 90 of the
    // first case would show up in the refused ones.
    poll_interval = 30;
    thresh_test::stderr_capture err;
    EXPECT_EQ(init(c.args), c.result);
    EXPECT_EQ(poll_interval, c.interval);
    std::string text = err.text();
    // An accepted case must print nothing at all, while for a refused one the message need only
    // occur somewhere in the output.
    if (*c.message == '\0')
      EXPECT_EQ(text, "");
    else
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // Runs after refused starts too, so that each case begins without the objects of the one
    // before.
    agent_cleanup();
  }
}

TEST_F(thresh_agent, start_makes_the_misc_group_the_template_and_the_module_row) {
  ASSERT_EQ(init({"-p", "30", "-t", "NOT_OK"}), 0);
  // The option -t NOT_OK is stored as -1, not as 1.
  EXPECT_EQ(traps_disabled, -1);
  const OBJECT_T* misc = file_row("misc");
  ASSERT_NE(misc, nullptr);
  EXPECT_EQ(misc->item_count, 5);
  // A group without instance numbers, hence the file name "misc" with no suffix.
  EXPECT_EQ(misc->index_len, 0);
  for (const auto& [name, value] : std::vector<std::pair<const char*, int>>{
           {"tvkMeMibRevMajor", 1}, {"tvkMeMibRevMinor", 4}, {"tvkMeMibCondition", 2},
           {"tvkMeOsCommonPollFreq", 30}, {"tvkMeAlarmNextIndex", 1}})
    EXPECT_EQ(value_int(misc, name), value) << name;

  const OBJECT_T* entry = file_row("entry.1");
  ASSERT_NE(entry, nullptr);
  // The template exists from the start but is no alarm yet, which its invalid status tells.
  EXPECT_EQ(value_int(entry, "tvkMeAlarmStatus"), status_invalid);

  const OBJECT_T* common = file_row("common.1");
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(value_text(common, "tvkMeOsCommonModuleName"), "Torvek Alarm Agent for UnixWare 7");
  EXPECT_EQ(value_text(common, "tvkMeOsCommonModulePurpose"),
            "To allow users to set thresholds on SNMP variables.");
  EXPECT_EQ(value_raw(common, "tvkMeOsCommonModuleDate"),
            (std::vector<std::uint8_t>{0x00, 0x5D, 0x01, 0x01, 0x00, 0x00, 0x00}));
  // Creation order: misc, the template row, the module row.
  EXPECT_LT(thresh_test::row_at(1)->object->id, find_object(&object_list, 0, "threshold/common.1")->id);
  // Ids are compared as a measure of age: the lower one was created first.
  EXPECT_LT(find_object(&object_list, 0, "threshold/misc")->id, thresh_test::row_at(1)->object->id);
}

TEST_F(thresh_agent, poll_keeps_the_schedule_the_runtime_armed) {
  ASSERT_EQ(init({"-p", "30"}), 0);
  struct {
    // With 12 seconds pending, 11 or 12 may be left, as a second can tick over during the poll.
    // With 0 no alarm is pending, and the poll is expected to arm one of a single second.
    unsigned pending;  // seconds left on the alarm when the poll begins
    unsigned low, high;
  } cases[] = {{12, 11, 12}, {0, 1, 1}};
  for (const auto& c : cases) {
    alarm(c.pending);
    EXPECT_EQ(agent_poll(), 0);
    // Calling alarm with 0 returns the remaining seconds and cancels the countdown, so nothing
    // carries over to the next case.
    unsigned left = alarm(0);
    EXPECT_GE(left, c.low) << c.pending;
    EXPECT_LE(left, c.high) << c.pending;
  }
}

TEST_F(thresh_agent, cleanup_keeps_only_permanent_alarm_rows) {
  ASSERT_EQ(init({"-i"}), 0);
  // The first alarm takes index 1, the number the template row had after the start, and the next
  // one takes 2.
  int kept = thresh_test::create_alarm({{alarm_permanence, integer_bytes(permanence_kept)}});
  int dropped = thresh_test::create_alarm({});
  ASSERT_EQ(kept, 1);
  ASSERT_EQ(dropped, 2);
  // A permanent row under creation keeps its file too (the next start drops it).
  ASSERT_EQ(set_both(entry_name(3), alarm_status, integer_bytes(status_create_request)), 0);
  ASSERT_EQ(set_both(entry_name(3), alarm_permanence, integer_bytes(permanence_kept)), 0);
  // A file that belongs to no row; the clean-up has to leave it in place.
  ASSERT_TRUE(tvk::test::write_file(threshold_file("notes"), "x"));
  EXPECT_EQ(agent_cleanup(), 0);
  // Keeping a file does not keep its row: the lists in memory must be empty even though entry.1
  // and entry.3 stay on disk.
  EXPECT_EQ(object_list, nullptr);
  EXPECT_TRUE(alarm_rows().empty());
  for (const char* file : {"entry.1", "entry.3", "notes"}) EXPECT_TRUE(threshold_file_exists(file)) << file;
  for (const char* file : {"entry.2", "entry.4", "misc", "common.1"})
    EXPECT_FALSE(threshold_file_exists(file)) << file;
}

TEST_F(thresh_agent, cleanup_removes_the_directory_when_nothing_stays) {
  ASSERT_EQ(init({"-i"}), 0);
  ASSERT_EQ(thresh_test::create_alarm({}), 1);
  agent_cleanup();
  // The empty name stands for the directory itself. It can go because the only alarm was created
  // without permanence and no other file was added.
  EXPECT_FALSE(threshold_file_exists(""));
  EXPECT_EQ(init({"-i"}), 0);  // and a new start works
  EXPECT_TRUE(threshold_file_exists("entry.1"));
}

TEST_F(thresh_agent, second_copy_refuses_to_start_and_leaves_the_files_alone) {
  ASSERT_EQ(init({"-i"}), 0);
  ASSERT_EQ(thresh_test::create_alarm({{alarm_permanence, integer_bytes(permanence_kept)}}), 1);
  agent_cleanup();
  // Another copy of this installation holds the lock.
  std::string lock = instance_lock_path("tvgthreshd");
  // O_CREAT makes the lock file but not the directories above it, so these come first.
  make_dirs(lock.c_str(), 0);
  int fd = tvk::fs_open(lock.c_str(), O_RDWR | O_CREAT, 0640);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file, not to the process, so this separate descriptor
  // conflicts with another open of the same file even inside one process. LOCK_NB makes the call
  // fail at once instead of waiting.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  {
    thresh_test::stderr_capture err;
    EXPECT_EQ(init({"-i"}), -1);
    EXPECT_NE(err.text().find("tvgthreshd: Already Running\n"), std::string::npos);
  }
  // Clean-up after a refused start must not touch files, because they may belong to the copy that
  // holds the lock.
  agent_cleanup();
  EXPECT_TRUE(threshold_file_exists("entry.1"));  // not restored, not removed
  EXPECT_EQ(object_list, nullptr);
  // Closing the only descriptor releases the lock, after which the same start succeeds.
  close(fd);
  EXPECT_EQ(init({"-i"}), 0);
}

}  // namespace
