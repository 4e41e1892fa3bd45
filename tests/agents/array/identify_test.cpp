// Identification of a controller: its failures, the slot index, redundant pairs, the
// logical drives and drive maps, the per-drive data, and device counts beyond the tables.
#include "agents/array/identify.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "agents/array/controller.h"
#include "agents/array/cycle.h"
#include "agents/array/discovery.h"
#include "agents/array/drives.h"
#include "agents/array/pairs.h"
#include "platform/root.h"
#include "platform/dev/state.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Tests call identify_controller directly instead of running whole cycles. adapter_of must come
// before run, because it fills the family, file descriptor and device path in current that the
// identification works with; run then turns the result and the standard error into plain values to
// compare.
class identify : public array_fixture {
 protected:
  // The adapter of the family with these controllers, discovered and selected; the
  // identification then runs as on the agent's first full cycle.
  void adapter_of(array_family family, const std::vector<controller_spec>& controllers) {
    // The adapter is number 0, which is why the expected messages name /dev/hba/hba0. It is
    // written first so that the discovery below finds these controllers.
    write_adapter(0, adapter(family, controllers));
    // The table is indexed by the numeric value of array_family, so its order must stay qra, vxis,
    // sas.
    int (*discover[])() = {discover_qra_controllers, discover_vxis_controllers,
                           discover_sas_controllers};
    // ASSERT_EQ returns from the enclosing function without a value, which is why this helper is
    // void.
    ASSERT_EQ(discover[static_cast<int>(family)](), 0);
    const array_device& d = family_device(family);
    current.family = family;
    current.fd = d.fd;
    // The whole array is copied, not just the text, so d.path must be at least as large as
    // current.device.
    std::memcpy(current.device, d.path, sizeof current.device);
    discovery_pass = 2;
  }
  // identify_controller with its standard error.
  int run(int driver_index, std::string* err, int first_full = 1) {
    // Only one capture of standard error can be open at a time, so each one is closed before the
    // result is returned. *err is overwritten by each call; a test that needs the output of
    // several runs has to collect it itself.
    CaptureStderr();
    int result = identify_controller(driver_index, first_full);
    *err = GetCapturedStderr();
    return result;
  }
};

// Each case breaks one thing and expects -1. The messages show how far the identification came: up
// to a refused ID_CTLR they name slot 0, since the slot index is not set yet, and after it slot 3
// or the index that was out of range.
TEST_F(identify, failures_end_the_identification_with_their_message) {
  // The two last cases check the range of the slot index. The second reports slot 0x20, which is
  // 32, but its board on VXIS adds 64, so the check must come after the offset and the message
  // says 96.
  struct {
    const char* what;
    array_family family;
    controller_spec c;
    const char* message;
  } cases[] = {
      {"no controller information", array_family::qra, {.no_info = true},
       "\n Can't return controller information, device: /dev/hba/hba0, lc = 0  slot: 0\n"},
      {"no VXIS controller information", array_family::vxis, {.no_info = true},
       "\n Can't return dorrin controller information, device: /dev/hba/hba0, lc = 0  slot: 0\n"},
      {"no SAS controller information", array_family::sas, {.no_info = true},
       "\n Can't return sas controller information, device: /dev/hba/hba0, lc = 0  slot: 0\n"},
      {"ID_CTLR", array_family::qra, {.failing = {0x11}},
       "\nCan't identify controller, device: /dev/hba/hba0, lc = 0 slot: 0\n"},
      {"board", array_family::qra, {.device = 0x0099}, "Controller not supported on slot 3\n"},
      {"short ID_CTLR reply", array_family::qra, {.replies = {{0x11, "data = 02\n"}}},
       "Controller not supported on slot 3\n"},
      {"controller parameters", array_family::qra, {.failing = {0x64}},
       "\nCan't sense controller param details for device: /dev/hba/hba0, lc = 0 slot: 3\n"},
      {"logical drive status", array_family::qra, {.failing = {0x12}},
       "\nCan't identify logical drive status, device: /dev/hba/hba0, slot: 3\n"},
      {"SENSE_CONFIG", array_family::qra, {.failing = {0x50}},
       "\nSense configuration cmd failed, device: /dev/hba/hba0, slot: 3\n"},
      {"slot beyond the tables", array_family::qra, {.slot = 84},
       "\nController slot index 84 out of range, device: /dev/hba/hba0, lc = 0\n"},
      {"offset slot beyond the tables", array_family::vxis, {.slot = 0x20, .device = 0x0047},
       "\nController slot index 96 out of range, device: /dev/hba/hba0, lc = 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // What an earlier case left behind must go first, or a message expected to say slot 0 could
    // carry the slot of the case before it.
    reset_controllers();
    adapter_of(c.family, {c.c});
    std::string err;
    EXPECT_EQ(run(0, &err), -1);
    // The message is searched for within the output, so other lines printed on the way don't fail
    // the case.
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// Refused commands that only cost a feature are logged, and the identification still returns 0.
TEST_F(identify, failures_that_let_the_identification_go_on) {
  // The refused commands are the logical drive identification (0x10), the bus parameters (0x65),
  // the threshold status (0xa3) and the posted write status (0xc1).
  adapter_of(array_family::qra, {{.failing = {0x10, 0x65, 0xa3, 0xc1}}});
  std::string err;
  ASSERT_EQ(run(0, &err), 0);
  // The logical drive message is looked for in three pieces, so the text between them is left
  // unchecked; the other messages are compared whole.
  for (const char* message :
       {"\n Identify Logical Drive firmware cmd failed, device:", "/dev/hba/hba0, slot num: 3",
        " log drive 0 \n",
        "\nCan't return posted write status for device: /dev/hba/hba0, slot: 3\nThe Accel "
        "attributes for this device will not be monitored.\n",
        "\nCan't sense bus parameter for device: /dev/hba/hba0, slot: 3, bus number: 1\n",
        "\nCan't return threshold violation status, device: /dev/hba/hba0, slot: 3\nRun TORVEK "
        "Diagnostic Utility to stamp the drives.\n"})
    EXPECT_NE(err.find(message), std::string::npos) << message << "\n" << err;
  // 0xFFFF marks the accelerator of this slot as not monitored, as the logged text announces.
  EXPECT_EQ(current_slot().accel_off, 0xFFFF);
  EXPECT_TRUE(current_slot().threshold_off);
  // The next identification asks no threshold status any more.
  ASSERT_EQ(run(0, &err, 0), 0);
  // The adapter still refuses 0xa3, so silence means that the command was not sent: threshold_off
  // outlasts the run that set it.
  EXPECT_EQ(err.find("threshold violation"), std::string::npos) << err;
}

// Both controllers share one adapter, and only the second refuses ID_CTLR. Controller 0 has to run
// first, because the last check relies on the slot index that its run leaves in current.
TEST_F(identify, slot_numbers_10_and_11_are_flagged) {
  adapter_of(array_family::qra, {{.index = 0, .slot = 10}, {.index = 1, .slot = 11, .failing = {0x11}}});
  std::string err;
  ASSERT_EQ(run(0, &err), 0);
  EXPECT_EQ(run(1, &err), -1);
  // Success and failure are kept for each slot. Slot 11 can be flagged although its ID_CTLR
  // failed, because the slot number is known before that command is sent.
  EXPECT_TRUE(slot_view(10).identified);
  EXPECT_FALSE(slot_view(10).identify_failed);
  EXPECT_TRUE(slot_view(11).identify_failed);
  EXPECT_FALSE(slot_view(11).identified);
  // The failed controller is reported with the slot index it had before.
  EXPECT_NE(err.find("lc = 1 slot: 10\n"), std::string::npos) << err;
}

// The offset needs both the family and the board. Board 0x0047 in slot 5 gets index 5 + 64 = 69
// (0x45) on VXIS and SAS, but stays at 5 on QRA, as does board 0x0046 on VXIS.
TEST_F(identify, slot_offset_of_marked_boards_on_vxis_and_sas) {
  struct {
    array_family family;
    uint16_t device;
    int slot;
  } cases[] = {{array_family::vxis, 0x0047, 0x45}, {array_family::sas, 0x0047, 0x45},
               {array_family::qra, 0x0047, 5},     {array_family::vxis, 0x0046, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    reset_controllers();
    adapter_of(c.family, {{.slot = 5, .device = c.device}});
    std::string err;
    ASSERT_EQ(run(0, &err), 0) << err;
    EXPECT_EQ(current.slot, c.slot);
    // slot_number keeps the number the controller reported, while current.slot and identified_slot
    // give the index with the offset. Table lookups need the index.
    EXPECT_EQ(current.slot_number, 5);
    EXPECT_EQ(identified_slot(c.family, 0), c.slot);
  }
}

// The pair is entered once, although both members are identified, and lookups from either slot
// lead to that one entry.
TEST_F(identify, a_pair_reports_under_its_lower_slot_and_its_standby_gets_no_drive_commands) {
  std::vector<controller_spec> pair = redundant_pair(10, 11);
  // The standby would refuse a threshold request, and the refusal would be logged. The missing
  // message further down therefore proves that it was never asked.
  pair[1].failing = {0xa3};
  adapter_of(array_family::qra, pair);
  // The pair table outlives a single identification, so the count is cleared to make this pair
  // entry 0.
  pair_count = 0;
  std::string err;
  ASSERT_EQ(run(0, &err), 0) << err;
  ASSERT_EQ(run(1, &err), 0) << err;
  EXPECT_EQ(pair_count, 1);
  EXPECT_EQ(pair_table[0].active, 10);
  EXPECT_EQ(pair_table[0].standby, 11);
  EXPECT_TRUE(is_standby(11));
  EXPECT_FALSE(is_standby(10));
  EXPECT_TRUE(is_active_or_single(10));
  EXPECT_EQ(pair_lower_slot(11), 10);
  EXPECT_EQ(pair_lower_slot(10), 10);
  EXPECT_EQ(partner_slot(10), 11);
  EXPECT_EQ(partner_slot(11), 10);
  EXPECT_EQ(pair_index(11), 0);
  // A slot outside every pair has index -1, so callers must check the result before using it on
  // pair_table.
  EXPECT_EQ(pair_index(3), -1);
  EXPECT_EQ(current.redundancy_type, 1);
  // The active member's drives were asked, the standby's not; nor its threshold status.
  ASSERT_TRUE(slot_view(10).buffers[0]);
  // The default drive reply carries a 1 at byte 0x65, so a 1 here shows that ID_PDRIVE was
  // answered.
  EXPECT_EQ(slot_view(10).buffers[0]->id_pdrive[0x65], 1);
  ASSERT_TRUE(slot_view(11).buffers[0]);
  // The standby's drive has buffers all the same; they just stay zero because no drive command
  // filled them.
  EXPECT_EQ(slot_view(11).buffers[0]->id_pdrive[0x65], 0);
  EXPECT_EQ(slot_view(11).buffers[0]->controls[0], 0);
  EXPECT_EQ(err.find("threshold violation"), std::string::npos) << err;
  EXPECT_EQ(current.threshold_status[0], 0);
}

// The first run enters slot 10 as active. The second controller reports slot 12, which is neither
// side, so it is filed under the side still open, 11, and current.slot follows the pair and not
// the report.
TEST_F(identify, a_member_reporting_another_slot_takes_the_pairs_free_side) {
  std::vector<controller_spec> pair = redundant_pair(10, 11);
  pair[1].slot = 12;  // reported as neither of the pair's slots
  adapter_of(array_family::qra, pair);
  pair_count = 0;
  std::string err;
  ASSERT_EQ(run(0, &err), 0);
  ASSERT_EQ(run(1, &err), 0);
  EXPECT_EQ(current.slot, 11);
  EXPECT_EQ(pair_table[0].standby, 11);
}

TEST_F(identify, a_full_pair_table_is_logged_and_left) {
  // Eight pairs, each an active and a standby member; the table holds seven.
  std::vector<controller_spec> controllers;
  for (int i = 0; i < 16; ++i) {
    // Clearing the lowest bit gives both members the same pair slots. For i = 5, a is 24 and b is
    // 25; the controller sits in slot 25 and, being odd, is the standby.
    auto a = static_cast<uint8_t>(20 + (i & ~1)), b = static_cast<uint8_t>(a + 1);
    controllers.push_back({.index = i, .slot = 20 + i, .paired = true, .active = (i & 1) == 0,
                           .pair_a = a, .pair_b = b});
  }
  adapter_of(array_family::qra, controllers);
  pair_count = 0;
  std::string err, all;
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(run(i, &err), 0) << err;
    // The full table is reported in the middle of the loop, and the next run would overwrite that
    // text.
    all += err;
  }
  EXPECT_EQ(pair_count, PAIR_ENTRIES);
  // Entry 6 is the seventh pair, from i = 12 and 13, which gives slots 32 and 33. The eighth pair,
  // 34 and 35, finds no room.
  EXPECT_EQ(pair_table[6].active, 32);
  EXPECT_EQ(pair_table[6].standby, 33);
  EXPECT_NE(all.find("\nRedundant pair table full, slot: 34, pair slots: 34 and 35\n"),
            std::string::npos)
      << all;
  // Without an entry, slot 35 does not count as a standby, yet the controller itself is identified
  // at its own slot.
  EXPECT_FALSE(is_standby(35));
  EXPECT_EQ(current.slot, 35);
}

TEST_F(identify, a_pair_without_the_multipath_package_ends_the_agent_through_its_cleanup) {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/var/sadm/pkg/mpio/pkginfo",
                                    "PKG=mpio\nNAME=Torvek Multipath I/O driver\nVERSION=7.74\n"));
  write_adapter(0, adapter(array_family::qra, {controller_spec{}}));
  // The agent is initialised so that its directory exists; otherwise the last check would hold
  // without any clean-up.
  ASSERT_EQ(init({"-p", "30"}), 0);
  check_multipath_package();  // installed: returns
  std::filesystem::remove(root_ / "/var/sadm/pkg/mpio/pkginfo");
  std::string log = root_ / "/tmp/multipath.log";
  // The check ends the whole process when the package is missing, so it runs in a child, and the
  // test program lives on to look at the exit status.
  pid_t child = fork();
  if (child == 0) {
    // The child writes its standard error to a file the parent can read. Exit status 3 means that
    // the redirection failed and 2 that the check returned, which leaves 0 for the agent's own
    // ending.
    if (std::freopen(log.c_str(), "w", stderr) == nullptr) _exit(3);
    check_multipath_package();
    _exit(2);  // not reached: the agent ends
  }
  int status = -1;
  // The log and the directory are looked at only after the child has ended, when its output is
  // complete.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(tvk::test::read_file(log).find(
                "Multipath I/O package required for redundancy support is not installed. Please "
                "do manual page on qra to see the details.\n"),
            std::string::npos);
  // The clean-up ran: the agent's files are gone.
  EXPECT_FALSE(std::filesystem::exists(tvk::rooted(array_directory())));
}

TEST_F(identify, logical_drives_and_drive_maps_with_big_maps) {
  // Presence 0x003F puts drives 0 to 5 on bus 0. The members are drives 0 and 1 for the first
  // logical drive and 2 and 3 for the second, with drive 4 as a spare.
  controller_spec c{.presence = 0x003F, .logical = 2};
  std::string cfg0 = "00*50 u16:128 00*46 u16:0x0003 00*14 u16:0x0010";
  std::string cfg1 = "00*50 u16:128 00*46 u16:0x000C 00*14 u16:0x0000";
  // Member maps start at byte 98 and spare maps at byte 114, with two bytes for each bus. The
  // stripe is the word at byte 50.
  c.replies[0x50] = "data = 00\nunit.0 = " + cfg0 + "\nunit.1 = " + cfg1 + "\n";
  c.replies[0x12] = "data = 02\nunit.0 = 00\nunit.1 = 00 00*538 u16:0x0004\n";
  adapter_of(array_family::qra, {c});
  std::string err;
  ASSERT_EQ(run(0, &err), 0) << err;
  EXPECT_EQ(current.drive_count, 16);
  EXPECT_EQ(current.drives_per_bus, 8);
  // Members and spares of both logical drives are merged: 0x03 | 0x10 | 0x0C = 0x1F.
  EXPECT_EQ(current.configured[0], 0x1F);
  // The failed map is the word at byte 539 of the status reply; 0x0004 there is drive 2, a member
  // of the second logical drive.
  EXPECT_EQ(current.failed[0], 0x04);
  EXPECT_EQ(current_slot().logical_mask, 0x3u);
  EXPECT_EQ(current_slot().spare_map[0], 0x10);
  EXPECT_EQ(current_slot().spare_word[0], 0x10);
  EXPECT_EQ(current_slot().stripe[0], 64u);  // 128 blocks of 512 bytes
  EXPECT_EQ(current_slot().total_blocks[1], 1000u);
  // First full cycle: present and not configured; later cycles: neither.
  EXPECT_EQ((*current.unconf)[0], 0x20);
  ASSERT_EQ(run(0, &err, 0), 0) << err;
  // Eight drives a bus: drives 6 and 7 on bus 0, 8 to 15 on bus 1.
  EXPECT_EQ(current.missing[0], 0xC0);
  EXPECT_EQ(current.missing[1], 0xFF);
  EXPECT_EQ((*current.unconf)[0], 0x20);  // kept
  EXPECT_EQ(any_configured_drive(), 1);
}

TEST_F(identify, small_maps_and_an_early_end_of_the_logical_scan) {
  // Two logical drives answer, ID_CTLR counts one: the second's configuration is not read.
  controller_spec c{.device = 0x0010, .flags = 0, .small_presence = 0x7, .logical = 1};
  // Both units answer the status command, so both bits of logical_mask are set, although the
  // controller counts one logical drive.
  c.replies[0x12] = "data = 02\nunit.0 = 00\nunit.1 = 00\n";
  // On small maps the members are at byte 46 and the spares at byte 52: 0x3 and 0x4 join to the
  // configured map 0x7.
  c.replies[0x50] = "unit.0 = 00*46 u32:0x3 00*2 u32:0x4\n";
  adapter_of(array_family::qra, {c});
  std::string err;
  ASSERT_EQ(run(0, &err), 0) << err;
  EXPECT_EQ(current.drive_count, 14);
  EXPECT_EQ(current_slot().logical_mask, 0x3u);
  // Board low byte 0x10: the spare map joins the configured map.
  EXPECT_EQ(current.configured[0], 0x7);
  EXPECT_EQ(current_slot().spare_map[0], 0x4);
  // The replies above hold no configuration for unit 1, and the missing failure message supports
  // that none was requested.
  EXPECT_EQ(err.find("Sense configuration"), std::string::npos) << err;
}

TEST_F(identify, per_drive_data_by_family_and_features) {
  // The 7 at byte 0x66 is a marker. The general reply has only the 1 at byte 0x65, so a 7 in a
  // buffer proves that the reply made for drive 2 arrived there.
  bytes special(0x70);
  special[0x65] = 1;
  special[0x66] = 7;
  struct {
    const char* what;
    array_family family;
    controller_spec c;
    std::string pdrive;  // the ID_PDRIVE section's lines
    bool asked;          // drive 2's ID_PDRIVE was answered by its own key
    int32_t prefail;
  } cases[] = {
      {"QRA with performance monitoring", array_family::qra, {},
       "data = 00 00*100 01\nparameter.0x82000000 = " + tvk::state_format_bytes(special) + "\n",
       true, PREFAIL_SUPPORTED},
      {"SAS", array_family::sas, {.flags = 0, .presence = 0x000F},
       "data = 00 00*100 01\ndrive.2 = " + tvk::state_format_bytes(special) + "\n", true,
       PREFAIL_SUPPORTED},
      {"QRA without performance monitoring", array_family::qra,
       {.device = 0x0001, .flags = 0, .small_presence = 0xF},
       "data = " + tvk::state_format_bytes(special) + "\n", false, PREFAIL_UNSUPPORTED},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_controllers();
    // QRA looks drive 2 up by the parameter 0x82000000 and SAS by drive.2. The third case offers
    // the special bytes to every drive and still expects none, because the command is not sent
    // there.
    c.c.replies[0x15] = c.pdrive;
    adapter_of(c.family, {c.c});
    std::string err;
    ASSERT_EQ(run(0, &err), 0) << err;
    const slot_tables& s = current_slot();
    ASSERT_TRUE(s.buffers[2]);
    EXPECT_EQ(s.buffers[2]->id_pdrive[0x66], c.asked ? 7 : 0);
    // Drive 1 gets the general reply or none, so the marker must not show up in its buffer.
    EXPECT_EQ(s.buffers[1]->id_pdrive[0x66], 0);
    // Monitor data follows only an answered ID_PDRIVE; the controls always.
    EXPECT_EQ(s.buffers[2]->phys_stat_a[0], c.asked ? 0x0A : 0);
    EXPECT_EQ(s.buffers[2]->controls[0], 0x0C);
    // The thresholds need an answered ID_PDRIVE as well, and SAS drives have none even then.
    EXPECT_EQ(s.buffers[2]->thresholds[0], c.asked && c.family != array_family::sas ? 0x0B : 0);
    ASSERT_TRUE(s.record[2]);
    EXPECT_EQ(s.record[2]->prefail, c.prefail);
    // Buffers exist for present drives only; the presence map 0x000F, for example, ends at drive
    // 3.
    EXPECT_FALSE(s.buffers[5]) << "absent drive";
  }
}

// Counts that are too large are cut and not refused, so each case still returns 0. 20 buses of 4
// drives become 8 * 4 = 32 drives, 2 buses of 40 become 2 * 16 = 32, and 202 boxes become 8 * 16 =
// 128. With no drives a bus the count is 0.
TEST_F(identify, device_counts_beyond_the_tables_are_cut_with_a_log_line) {
  struct {
    const char* what;
    array_family family;
    controller_spec c;
    int drive_count;
    const char* message;
  } cases[] = {
      {"buses", array_family::qra, {.buses = 20, .per_bus = 4}, 32,
       "Controller reports 20 buses, device: /dev/hba/hba0, slot: 3; 8 are watched\n"},
      {"drives a bus", array_family::qra, {.buses = 2, .per_bus = 40}, 32,
       "Controller reports 40 drives a bus, device: /dev/hba/hba0, slot: 3; 16 are watched\n"},
      {"no drives a bus", array_family::qra, {.buses = 2, .per_bus = 0}, 0,
       "Controller reports no drives a bus, device: /dev/hba/hba0, slot: 3\n"},
      {"SAS boxes", array_family::sas, {.sas_boxes = 200}, 128,
       "Controller reports 202 boxes, device: /dev/hba/hba0, slot: 3; 8 are watched\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_controllers();
    adapter_of(c.family, {c.c});
    std::string err;
    ASSERT_EQ(run(0, &err), 0) << err;
    EXPECT_EQ(current.drive_count, c.drive_count);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace
