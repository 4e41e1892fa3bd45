// Restoring permanent alarm rows at start: which saved rows come back and as which rows,
// which files stay, the next index, damaged and foreign files, and the private copy.
#include "agents/thresh/restore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/thresh/misc.h"
#include "tests/agents/thresh/thresh_fixture.h"
#include "tests/support/registry_values.h"

namespace {

using thresh_test::integer_bytes;
using thresh_test::row_at;
using tvk::test::value_int;
using tvk::test::value_text;

struct saved_row {
  int index;
  int status;
  int permanence;
  std::string variable = "1.3.6.1.4.1.3997711.11.1.3.0";
  int interval = 2;
};

class alarm_restore : public thresh_test::thresh_fixture {
 protected:
  // Files of an earlier run: each row made through the table and left behind as a killed
  // agent leaves it, with the status and values given.
  void save(const std::vector<saved_row>& rows) {
    for (const saved_row& s : rows) {
      set_alarm_next_index(s.index);
      alarm_row* row = new_alarm_row(0);
      ASSERT_NE(row, nullptr);
      alarm_set(*row, alarm_status, s.status);
      alarm_set(*row, alarm_permanence, s.permanence);
      alarm_set(*row, alarm_interval, s.interval);
      alarm_set(*row, alarm_rising, 1000 + s.index);  // tells the rows apart
      item_set_text(object_items(row->object) + alarm_variable, s.variable);
      item_set_text(object_items(row->object) + alarm_owner, "owner " + std::to_string(s.index));
      log_data(row->object);
    }
    forget_run();
  }
  // The process ends without its clean-up: objects forgotten, files left.
  void forget_run() {
    while (void* object = list_remove(&object_list, LIST_HEAD)) free_object(static_cast<OBJECT_T*>(object));
    alarm_rows_reset();
    thresh_misc_reset();
  }
  // The names in a directory, sorted.
  static std::vector<std::string> listing(const std::string& path) {
    std::vector<std::string> out;
    DIR* dir = opendir(path.c_str());
    while (struct dirent* e = dir ? readdir(dir) : nullptr)
      if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    if (dir) closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> files() const { return listing(threshold_file("")); }
  std::vector<std::string> tmp_entries() const { return listing(root_ / "/tmp"); }
};

TEST_F(alarm_restore, valid_permanent_rows_come_back_numbered_from_1) {
  // entry.2 valid and kept, entry.5 valid and dropped (left by a crash), entry.7 kept.
  save({{2, status_valid, permanence_kept}, {5, status_valid, permanence_dropped},
        {7, status_valid, permanence_kept}});
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_EQ(files(), (std::vector<std::string>{"common.1", "entry.1", "entry.2", "entry.3", "misc"}));
  struct {
    const char* file;
    int rising;  // the saved row it holds
  } rows[] = {{"entry.1", 1002}, {"entry.2", 1007}};
  for (const auto& r : rows) {
    const OBJECT_T* row = file_row(r.file);
    ASSERT_NE(row, nullptr) << r.file;
    EXPECT_EQ(value_int(row, "tvkMeAlarmRisingThreshold"), r.rising) << r.file;
    EXPECT_EQ(value_int(row, "tvkMeAlarmStatus"), status_unreadable) << r.file;
    EXPECT_EQ(value_int(row, "tvkMeAlarmPermanence"), permanence_kept);
    EXPECT_EQ(value_int(row, "tvkMeAlarmInterval"), 2);
    EXPECT_EQ(value_text(row, "tvkMeAlarmOwner"), "owner " + std::to_string(r.rising - 1000));
    EXPECT_EQ(value_text(row, "tvkMeAlarmVariable"), "1.3.6.1.4.1.3997711.11.1.3.0");
  }
  EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmIndex"), 1);
  EXPECT_EQ(value_int(file_row("entry.2"), "tvkMeAlarmIndex"), 2);
  // The template is row 3, and the misc group says so.
  EXPECT_EQ(value_int(file_row("entry.3"), "tvkMeAlarmStatus"), status_invalid);
  EXPECT_EQ(value_int(file_row("misc"), "tvkMeAlarmNextIndex"), 3);
  // Restored rows start afresh: a first reading, traps may fire again.
  alarm_row* restored = row_at(1);
  ASSERT_NE(restored, nullptr);
  EXPECT_TRUE(restored->first_sample);
  EXPECT_FALSE(restored->baseline);
  EXPECT_FALSE(restored->rising_sent);
}

TEST_F(alarm_restore, which_saved_rows_come_back) {
  struct {
    const char* what;
    saved_row row;
    bool restored;
  } cases[] = {
      {"valid, permanent", {3, status_valid, permanence_kept}, true},
      {"unreadable at the stop, permanent", {3, status_unreadable, permanence_kept}, true},
      {"valid, dropped at stop", {3, status_valid, permanence_dropped}, false},
      {"under creation", {3, status_under_creation, permanence_kept}, false},
      {"invalid", {3, status_invalid, permanence_kept}, false},
      {"a variable a shell would run", {3, status_valid, permanence_kept, "1.3;reboot"}, false},
      {"a variable with blanks", {3, status_valid, permanence_kept, "1.3 .6"}, false},
      {"the template's interval", {3, status_valid, permanence_kept, "1.3.6.1", 1}, true},
      {"an interval of 0", {3, status_valid, permanence_kept, "1.3.6.1", 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    agent_cleanup();
    std::filesystem::remove_all(threshold_file(""));
    save({c.row});
    ASSERT_EQ(init({"-p", "30"}), 0);
    // Restored it is row 1, and the template row 2; else the template is row 1.
    EXPECT_EQ(alarm_next_index(), c.restored ? 2 : 1);
    EXPECT_EQ(alarm_rows().size(), c.restored ? 2u : 1u);
    EXPECT_FALSE(threshold_file_exists("entry.3"));
    if (c.restored) {
      EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmRisingThreshold"), 1003);
    }
    // A clean stop keeps a restored row for the next start.
    agent_cleanup();
    EXPECT_EQ(threshold_file_exists("entry.1"), c.restored);
  }
}

TEST_F(alarm_restore, rows_come_back_in_the_order_of_their_numbers) {
  save({{10, status_valid, permanence_kept}, {9, status_valid, permanence_kept},
        {100, status_valid, permanence_kept}});
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmRisingThreshold"), 1009);
  EXPECT_EQ(value_int(file_row("entry.2"), "tvkMeAlarmRisingThreshold"), 1010);
  EXPECT_EQ(value_int(file_row("entry.3"), "tvkMeAlarmRisingThreshold"), 1100);
  EXPECT_FALSE(threshold_file_exists("entry.9"));
  EXPECT_FALSE(threshold_file_exists("entry.100"));
}

TEST_F(alarm_restore, damaged_and_foreign_files) {
  save({{4, status_valid, permanence_kept}});
  // A file that is no record, one that is another object's, and files that are no rows.
  ASSERT_TRUE(tvk::test::write_file(threshold_file("entry.2"), "not a record"));
  ASSERT_TRUE(tvk::test::write_file(threshold_file("old-entry.6"), std::string(300, '\xff')));
  ASSERT_TRUE(tvk::test::write_file(threshold_file("notes"), "kept"));
  ASSERT_TRUE(tvk::test::write_file(threshold_file("entry.8"),
                                    tvk::test::read_file(root_ / "/opt/torvek/foundation/etc/registry.mib")));
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_EQ(files(), (std::vector<std::string>{"common.1", "entry.1", "entry.2", "misc", "notes"}));
  EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmRisingThreshold"), 1004);
  EXPECT_EQ(value_int(file_row("entry.2"), "tvkMeAlarmStatus"), status_invalid);  // the template
}

TEST_F(alarm_restore, the_copy_is_private_and_gone_afterwards) {
  save({{1, status_valid, permanence_kept}});
  // A directory planted at the fixed name, holding a row that must not be restored.
  ASSERT_TRUE(tvk::test::write_file(root_ / "/tmp/tvkalarm/entry.1", "planted"));
  std::string planted = tvk::test::read_file(threshold_file("entry.1"));
  ASSERT_TRUE(tvk::test::write_file(root_ / "/tmp/tvkalarm/entry.2", planted));
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_EQ(alarm_rows().size(), 2u);  // the saved row and the template
  EXPECT_EQ(tmp_entries(), std::vector<std::string>{"tvkalarm"});
  EXPECT_EQ(tvk::test::read_file(root_ / "/tmp/tvkalarm/entry.1"), "planted");
}

TEST_F(alarm_restore, nothing_saved) {
  ASSERT_EQ(init({"-p", "30"}), 0);
  EXPECT_EQ(files(), (std::vector<std::string>{"common.1", "entry.1", "misc"}));
  EXPECT_EQ(alarm_next_index(), 1);
}

}  // namespace
