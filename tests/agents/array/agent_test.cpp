// The agent's start-up: the driver package, the options and their refusals, the single
// instance, the set-up script, the release, the first collection and the common rows; the
// clean-up.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agents/array/array.h"
#include "agents/array/controller.h"
#include "agents/array/cycle.h"
#include "platform/fs.h"
#include "platform/root.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;
namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class array_agent : public array_fixture {
 protected:
  // The base set-up comes first because the adapter is written under the test root. Every test
  // then starts with one default controller, which sits in slot 3.
  void SetUp() override {
    array_fixture::SetUp();
    write_adapter(0, adapter(array_family::qra, {controller_spec{}}));
  }
};

// Each row is a complete start in the same process, so the loop has to undo what init() leaves
// behind. An interval of 0 is raised to 1 and 900 is taken as given, while -1 is refused.
TEST_F(array_agent, options_and_refusals) {
  struct {
    std::vector<std::string> args;
    int result;
    int interval;
    const char* message;  // expected on standard error, "" for none
  } cases[] = {
      {{}, -1, 30, "tvgarrayd: insufficient arguments\n"},
      {{"-p", "0"}, 0, 1, ""},
      {{"-p", "45"}, 0, 45, ""},
      {{"-p", "900"}, 0, 900, ""},
      {{"-p", "-1"}, -1, 30, "tvgarrayd: Bad poll time argument\n"},
      {{"-s", "maybe"}, -1, 30, "tvgarrayd: Bad set argument: maybe\n"},
      {{"-t", "ok"}, -1, 30, "tvgarrayd: Bad trap argument: ok\n"},
      {{"-x"}, -1, 30, "tvgarrayd: Unknown command line option: x\n"},
      {{"-h"}, -1, 30, "USAGE tvgarrayd: \n"},
      {{"-s", "NOT_OK", "-t", "NOT_OK", "-i"}, 0, 30, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A refused start must leave this at 30, so the value set by an accepted row before it is put
    // back first.
    poll_interval = 30;
    CaptureStderr();
    EXPECT_EQ(init(c.args), c.result);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(poll_interval, c.interval);
    if (*c.message != '\0') {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    if (c.result == 0) {
      EXPECT_TRUE(fs::exists(registry_file("misc")));
    }
    // Lets go of the instance lock as well; without this the next row's init() would be refused as
    // a second copy.
    agent_cleanup();
  }
  // These are the values left by the last row, the one that passes NOT_OK twice and -i; the checks
  // come after the loop because the settings outlive agent_cleanup().
  EXPECT_EQ(sets_disabled, -1);
  EXPECT_EQ(traps_disabled, -1);
  EXPECT_EQ(ignore_stop, 1);
}

// The version is compared as numbers, major part first: 6.99 is refused although 99 is above 74,
// and 10.0 is accepted although as text it sorts before 7.74. A package that is not installed does
// not stop the start.
TEST_F(array_agent, driver_package_below_774_refuses_the_start) {
  struct {
    const char* version;  // "" not installed
    int result;
  } cases[] = {{"7.73", -1}, {"6.99", -1}, {"7.74", 0}, {"7.80", 0}, {"10.0", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    package("qra", c.version);
    CaptureStderr();
    EXPECT_EQ(init({"-p", "30"}), c.result);
    // The refusal's text is dropped here; ending the capture is still needed before the next row
    // can begin one.
    GetCapturedStderr();
    EXPECT_EQ(fs::exists(registry_file("misc")), c.result == 0);
    agent_cleanup();
  }
}

TEST_F(array_agent, a_second_copy_is_refused_and_leaves_the_files_alone) {
  ASSERT_EQ(init({"-p", "30"}), 0);
  // Another process holds the lock now: this process's copy starts after it.
  agent_cleanup();
  std::string lock = instance_lock_path("tvgarrayd");
  make_dirs(lock.c_str(), 0);
  // An flock belongs to the open file description, so a separate open of the lock file conflicts
  // with the agent's own even inside one process. That lets the test stand in for the other
  // process without forking.
  int other = tvk::fs_open(lock.c_str(), O_RDWR | O_CREAT, 0640);
  ASSERT_GE(other, 0);
  // Asked for without waiting, so this fails at once if the agent_cleanup() above had kept the
  // lock.
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(tvk::test::write_file(registry_file("misc"), "the running copy's"));
  CaptureStderr();
  EXPECT_EQ(init({"-p", "30"}), -1);
  EXPECT_NE(GetCapturedStderr().find("tvgarrayd: Already Running\n"), std::string::npos);
  // Cleaning up after a refused start must not remove files, since they belong to the copy that
  // holds the lock. The text written into misc shows that the file was neither deleted nor
  // rewritten.
  agent_cleanup();
  EXPECT_EQ(tvk::test::read_file(registry_file("misc")), "the running copy's");
  close(other);
}

TEST_F(array_agent, no_array_device_ends_the_start) {
  // This is the node of the one adapter the set-up wrote, so init() has no device left to open.
  fs::remove(root_ / "/dev/hba/hba0");
  CaptureStderr();
  EXPECT_EQ(init({"-p", "30"}), -1);
  EXPECT_NE(GetCapturedStderr().find("Terminating: Can't open any qra device(s) in this system.\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(registry_file("misc")));
}

TEST_F(array_agent, the_wait_before_failing_is_a_test_setting) {
  unsetenv("TVK_ARRAY_NO_DEVICE_WAIT_MS");
  EXPECT_EQ(no_device_wait_ms(), 30000);
  // The second answer differs within the same process, so the setting is read at each call and not
  // remembered from the first.
  setenv("TVK_ARRAY_NO_DEVICE_WAIT_MS", "250", 1);
  EXPECT_EQ(no_device_wait_ms(), 250);
}

TEST_F(array_agent, release_from_uname_x) {
  ASSERT_EQ(init({"-p", "30"}), 0);
  // While the test root has no release file, the agent's value must be the one uname() gives for
  // the running system.
  struct utsname names{};
  uname(&names);
  EXPECT_STREQ(os_release, names.release);
  agent_cleanup();

  // The file takes precedence over uname() once it exists, and its line end is not part of the
  // release.
  ASSERT_TRUE(tvk::test::write_file(root_ / "/etc/uname.release", "3.2v4.1\n"));
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_STREQ(os_release, "3.2v4.1");
}

TEST_F(array_agent, set_up_script_runs_from_its_installed_place_when_there) {
  std::string script = root_ / "/opt/torvek/storage/etc/create_qra";
  std::string marker = root_ / "/tmp/create_qra.ran";
  // The script leaves a marker file, so the test can tell that it really ran and not just that the
  // start succeeded.
  ASSERT_TRUE(tvk::test::write_file(script, "#!/bin/sh\necho ran > '" + marker + "'\n"));
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_TRUE(fs::exists(marker));
  agent_cleanup();
  // Absent, nothing is run: the start goes on.
  fs::remove(script);
  // The marker of the first run has to go, or the last check would find it although nothing was
  // run.
  fs::remove(marker);
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(array_agent, first_collection_discovers_and_creates_no_class_object) {
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_EQ(discovery_pass, 2);
  EXPECT_EQ(current.slot, 3);
  for (const char* name : {"qra/misc", "qra/common.0", "qra/common.1"})
    EXPECT_NE(row(name), nullptr) << name;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(tvk::rooted(array_directory())))
    files.push_back(e.path().filename());
  // The count matches the three rows above, so a class object written during init() would show up
  // as a fourth file. Class rows come from the later cycles.
  EXPECT_EQ(files.size(), 3u) << testing::PrintToString(files);
  EXPECT_TRUE(fs::is_directory(tvk::rooted(stsys_directory())));
}

// Only the slots a controller was selected in get tables (a controller on its own has no
// partner whose drives it sets up); one first used after every slot's tables were set
// starts with what they were set to. Controller 0 has no performance monitoring,
// which gives every slot's first 14 drives a record that does not support it.
TEST_F(array_agent, tables_exist_for_found_controllers_and_a_late_slot_starts_as_set) {
  write_adapter(0, adapter(array_family::qra, {controller_spec{.device = 0x0001, .flags = 0,
                                                               .small_presence = 0x3},
                                               controller_spec{.index = 1, .slot = 5}}));
  ASSERT_EQ(init({"-p", "30"}), 0);
  cycles(2);
  // This loop must come before slot_at(7) below: slot_if_used() only looks and gives null for an
  // unused slot, while slot_at() hands out tables for a slot that had none.
  for (int slot = 0; slot < ARRAY_SLOTS; ++slot)
    EXPECT_EQ(slot_if_used(slot) != nullptr, slot == 3 || slot == 5) << slot;

  // Slot 7 has no controller. Its tables must still hold the starting values given to all slots
  // earlier, or a controller first seen there would be compared with zeros. Its drive records must
  // also be separate objects from slot 3's, so that a change to one slot's record does not reach
  // the other's.
  const slot_tables& late = slot_at(7);
  struct {
    const char* what;
    bool set;
  } cases[] = {
      {"percent rebuild -1", std::ranges::all_of(late.percent_rebuild, [](int32_t p) { return p == -1; })},
      {"previous box states 2",
       std::ranges::all_of(late.box_previous, [](const auto& kind) {
         return std::ranges::all_of(kind, [](uint8_t v) { return v == 2; });
       })},
      {"previous logical-drive status 2",
       std::ranges::all_of(late.log_previous_status, [](uint8_t v) { return v == 2; })},
      {"previous accelerator status enabled", late.previous_accel_status == 3},
      {"previous bad data and battery 2", late.previous_bad_data == 2 && late.previous_battery == 2},
      {"records of the first 14 drives without monitoring",
       std::all_of(late.record.begin(), late.record.begin() + 14,
                   [](const auto& r) { return r && r->prefail == PREFAIL_UNSUPPORTED; })},
      {"a record of its own", late.record[0].get() != slot_view(3).record[0].get()},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.set) << c.what;
}

// The array directory is removed whole, including a trap file the agent did not write in this run.
// The stsys directory is shared with the SCSI agents and goes only when nothing of theirs is left
// in it.
TEST_F(array_agent, cleanup_removes_its_files_and_leaves_the_scsi_agents) {
  ASSERT_EQ(init({"-p", "30"}), 0);
  std::string scsi_box = tvk::rooted(std::string(stsys_directory()) + "/ss.9.1");
  ASSERT_TRUE(tvk::test::write_file(scsi_box, "the SCSI agent's"));
  ASSERT_TRUE(tvk::test::write_file(registry_file("trap3033.0"), "a trap file"));
  agent_cleanup();
  EXPECT_FALSE(fs::exists(tvk::rooted(array_directory())));
  EXPECT_TRUE(fs::exists(scsi_box));
  // With the other agent's file gone, a second start and clean-up leaves the shared directory
  // empty, and this time it is removed; the registry directory above it stays.
  fs::remove(scsi_box);
  ASSERT_EQ(init({"-p", "30"}), 0);
  agent_cleanup();
  EXPECT_FALSE(fs::exists(tvk::rooted(stsys_directory())));
  EXPECT_TRUE(fs::exists(root_ / "/var/spool/torvek/storage/registry"));
}

}  // namespace
