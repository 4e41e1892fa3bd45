// The SDI access layer against the simulated SCSI subsystem: the EDT walk, the controller
// lists, SCSI commands through the pass-through with their outcomes, the adapter drivers'
// requests, the enclosures, and the errors that end the agent.
#include "agents/scsi/sdi.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agents/scsi/agent_objects.h"
#include "agents/scsi/command.h"
#include "platform/dev/sdi.h"
#include "platform/dev/state.h"
#include "tests/agents/scsi/scsi_fixture.h"
#include "tests/support/process.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using scsi_test::adapter_entry;
using scsi_test::box_entry;
using scsi_test::edt_entry;
using scsi_test::stderr_capture;

// Runs fn in a forked child with its standard error in a file; the child's exit status
// (-1 when it did not exit) and what it wrote.
struct child_result {
  int status;
  std::string log;
};
child_result in_child(const std::function<void()>& fn) {
  char name[] = "/tmp/tvk-child-XXXXXX";
  int fd = mkstemp(name);
  // Flushed before the fork, or text still buffered here could be written a second time if fn
  // leaves through exit().
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, STDERR_FILENO);
    fn();
    // Reached only when fn returns, so status 100 means that the call did not end the process.
    // _exit keeps the child from running the rest of the test program.
    _exit(100);
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // Read only after waitpid, when the child has written everything.
  child_result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, tvk::test::read_file(name)};
  unlink(name);
  return r;
}

// Takes the place of the agent's exit routine: 7 differs from the 100 of a call that returned, and
// _exit skips any clean-up.
[[noreturn]] void exit_seven() { _exit(7); }

class sdi_layer : public scsi_test::scsi_fixture {
 protected:
  // Two tvksc adapters (controllers 0 and 1), an adst70 adapter (2), a disk at target 0 of
  // controller 0 and a changer at target 3, LUN 1, a box enclosure on controller 0.
  void SetUp() override {
    scsi_fixture::SetUp();
    write_edt({box_entry(0, 6), adapter_entry("tvksc", 0), edt_entry(0, 0, 0, "disk"),
               edt_entry(8, 0, 3, "changer", 1), adapter_entry("tvksc", 1),
               adapter_entry("adst70", 2), edt_entry(0, 2, 0, "disk")});
    // Each outcome line makes one command of unit 0.0 end its own way: the serial page in a check
    // condition, the capacity busy five times, the log page busy three times, the defect header
    // with an odd completion. INQUIRY has no outcome line and succeeds.
    write_adapter(0, "[device]\ndriver = tvksc\n" + working(3) +
                         "[unit 0.0]\n"
                         "inquiry = 00 00 02 02 5B 00 00 32 \"TORVEK  \"\n"
                         "vpd.80 = 00 80 00 04 \"AB12\"\n"
                         "vpd.80.outcome = check\n"
                         "sense = 70 00 06 00 00 00 00 0A\n"
                         "capacity = 00 00 FF FF 00 00 02 00\n"
                         "capacity.outcome = busy 5\n"
                         "log.2f = 2F 00 00 06\n"
                         "log.2f.outcome = busy 3\n"
                         "defects.outcome = completion 0xE0000007\n"
                         "[unit 3.1]\n"
                         "inquiry = 08 80\n");
    // Here the sense request fails as well, so a check condition on this adapter cannot be
    // cleared.
    write_adapter(2, "[device]\ndriver = adst70\n" + working(5) +
                         "[statistics]\nsoft-resets = 3\n"
                         "[unit 0.0]\nvpd.80.outcome = check\nsense.outcome = error 5\n");
    // Must follow write_edt, as the lists come from the table. Slots 0 and 1 of tvksc become
    // controllers 0 and 1, and slot 0 of adst70 becomes controller 2.
    build_controller_lists();
    current_driver_kind = DRIVER_TVKSC;
  }

  // Reads the file back because the simulator records in it what requests have done, such as the
  // number of busy replies.
  std::string adapter_state(int controller) {
    return tvk::test::read_file(root_ / ("/dev/hba/c" + std::to_string(controller) + "b0t7"));
  }
};

TEST_F(sdi_layer, counts_adapters_walking_the_table_back) {
  struct row {
    const char* what;
    std::vector<std::string> entries;
    const char* text;
    // A match counts when its controller differs from that of the neighbouring match: 0, 0, 1
    // gives 2, but 0, 1, 0 gives 3. A disk whose text looks like an adapter's is passed over for
    // its type.
    int count;
  } rows[] = {
      {"one each", {adapter_entry("tvksc", 0), adapter_entry("adst70", 1)}, "(tvksc,", 1},
      {"devices do not count", {adapter_entry("tvksc", 0), edt_entry(0, 0, 1, "(tvksc,0)")},
       "(tvksc,", 1},
      {"an adapter's second entry counts once",
       {adapter_entry("tvksc", 0), adapter_entry("tvksc", 0), adapter_entry("tvksc", 1)},
       "(tvksc,", 2},
      {"entries between part the same controller",
       {adapter_entry("tvksc", 0), adapter_entry("tvksc", 1), adapter_entry("tvksc", 0)},
       "(tvksc,", 3},
      {"the whole prefix", {adapter_entry("tvk", 0), adapter_entry("tvkscx", 1)}, "(tvksc,", 0},
      {"boxes", {box_entry(0, 6), adapter_entry("tvksc", 0), box_entry(1, 6)},
       "TORVEK  QUARLENT", 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    write_edt(r.entries);
    EXPECT_EQ(count_edt_hbas(r.text), r.count);
  }
  // The per-driver counts give -1 for none, where count_edt_hbas gives 0 for a prefix that is not
  // found.
  write_edt({adapter_entry("adst70", 4)});
  EXPECT_EQ(count_tvksc_hbas(), -1);
  EXPECT_EQ(count_adst70_hbas(), 1);
  EXPECT_EQ(count_box_enclosures(), -1);
}

TEST_F(sdi_layer, lists_controllers_per_driver_in_table_order) {
  std::vector<std::string> entries = {adapter_entry("adss", 9), adapter_entry("tvksc", 4),
                                      adapter_entry("adst70", 5), adapter_entry("tvksc", 2)};
  // With controller 5 this makes eleven adst70 adapters; the list keeps 5 and 10 to 16, and 17 to
  // 19 are dropped.
  for (int c = 10; c < 20; ++c) entries.push_back(adapter_entry("adst70", c));
  write_edt(entries);
  build_controller_lists();
  // The order is that of the table, 4 before 2, and -1 ends the list.
  EXPECT_EQ(std::vector<int>(controller_lists[TAG_TVKSC], controller_lists[TAG_TVKSC] + 3),
            (std::vector<int>{4, 2, -1}));
  // Beyond the eighth adapter of a driver the entries are ignored.
  EXPECT_EQ(std::vector<int>(controller_lists[TAG_ADST70], controller_lists[TAG_ADST70] + 8),
            (std::vector<int>{5, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(controller_lists[TAG_ADSS][0], 9);
  current_driver_kind = DRIVER_ADST70;
  // The same slot number means another controller under each driver: slot 1 is 10 for adst70 and 2
  // for tvksc, whose slot 2 is already the end mark.
  EXPECT_EQ(controller_number(1), 10);
  current_driver_kind = DRIVER_TVKSC;
  EXPECT_EQ(controller_number(1), 2);
  EXPECT_EQ(controller_number(2), -1);
}

TEST_F(sdi_layer, a_good_command_returns_its_data) {
  // The filler makes clearing visible: the state supplies only 16 bytes of INQUIRY data, so a zero
  // at byte 20 must come from the layer itself.
  bytes reply(96, 0xEE);
  EXPECT_EQ(scsi_command(CMD_INQUIRY, 0, 0, reply), 0);
  EXPECT_EQ(bytes(reply.begin(), reply.begin() + 4), (bytes{0, 0, 2, 2}));
  EXPECT_EQ(reply[20], 0);  // cleared before the request
  // The current logical unit addresses the unit.
  current_lun = 1;
  EXPECT_EQ(scsi_command(CMD_INQUIRY, 0, 3, reply), 0);
  EXPECT_EQ(reply[0], 0x08);
  // The unit number is a global that later commands use too, so it goes back to 0 before target 0
  // is addressed again.
  current_lun = 0;
  // A reply too short for the kind is refused before any request.
  bytes small(8);
  EXPECT_EQ(scsi_command(CMD_INQUIRY, 0, 0, small), -1);
  EXPECT_EQ(scsi_command(6, 0, 0, reply), -1);
}

TEST_F(sdi_layer, units_outside_the_table_and_empty_slots_get_no_request) {
  bytes reply(96);
  command_block block;
  build_command(CMD_INQUIRY, 0, &block);
  block.data = reply.data();
  passthru_request request{.block = &block, .slot = 0, .target = 5};
  EXPECT_EQ(unixware_passthru(&request), -1);  // no entry for target 5
  request.target = 7;
  EXPECT_EQ(unixware_passthru(&request), -1);  // the adapter's own entry
  // The tvksc list holds controllers 0 and 1 only, so slot 2 yields -1 and the block is marked
  // NO_CONTROLLER.
  request.slot = 2;
  request.target = 0;
  EXPECT_EQ(unixware_passthru(&request), -1);
  EXPECT_EQ(block.completion, NO_CONTROLLER);
}

TEST_F(sdi_layer, busy_five_times_gives_up_with_a_warning) {
  stderr_capture err;
  bytes reply(8);
  EXPECT_EQ(scsi_command(CMD_READ_CAPACITY, 0, 0, reply), tvk::SDI_BUSY);
  EXPECT_NE(err.text().find("16 SDI_IOC_PASSTHRU failure (TVK1016).\n"), std::string::npos)
      << err.text();
  tvk::dev_state state;
  ASSERT_EQ(tvk::state_parse(adapter_state(0), &state, nullptr), 0);
  // The simulator's own counter proves that five attempts were made, not just that the call gave
  // up.
  EXPECT_EQ(tvk::state_get(state, tvk::state_section(state, "unit", "0.0"), "capacity.busy"), "5");
  // Busy fewer times than the attempts: the command gets through.
  bytes page(10);
  // The log page is busy three times, so the fourth attempt succeeds.
  EXPECT_EQ(scsi_command(CMD_LOG_PRE_FAILURE, 0, 0, page), 0);
  EXPECT_EQ(page[0], 0x2F);
}

TEST_F(sdi_layer, check_condition_is_cleared_with_its_sense) {
  struct row {
    const char* what;
    int slot;
    int kind;
    int result;
  } rows[] = {
      // Both drivers report the target's status; adst70's sense request fails.
      {"tvksc", 0, DRIVER_TVKSC, 2},
      {"adst70", 0, DRIVER_ADST70, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Slot 0 is controller 0 under tvksc but controller 2 under adst70, so one call reaches two
    // different state files.
    current_driver_kind = r.kind;
    bytes reply(68);
    stderr_capture err;
    EXPECT_EQ(scsi_command(CMD_SERIAL_PAGE, r.slot, 0, reply), r.result);
    if (r.result < 0) {
      EXPECT_NE(err.text().find("Error 5 "), std::string::npos) << err.text();
    }
  }
  // The loop ends with adst70 selected, and the sense data checked below belongs to the tvksc
  // adapter.
  current_driver_kind = DRIVER_TVKSC;
  bytes reply(68);
  command_block block;
  build_command(CMD_SERIAL_PAGE, 0, &block);
  block.data = reply.data();
  std::uint8_t sense[SENSE_SIZE];
  // The state gives eight sense bytes; the zero expected in the ninth shows that the filler was
  // overwritten beyond them.
  std::memset(sense, 0xEE, sizeof sense);
  passthru_request request{.block = &block, .sense = sense, .slot = 0, .target = 0};
  // The pass-through returns 0 although the target reported status 2: its result covers the
  // request, and the block carries the target's answer. scsi_command is what turns that status
  // into a result.
  EXPECT_EQ(unixware_passthru(&request), 0);
  EXPECT_EQ(block.completion, 0);
  EXPECT_EQ(block.target_status, 2);
  EXPECT_EQ(bytes(sense, sense + 9), (bytes{0x70, 0, 0x06, 0, 0, 0, 0, 0x0A, 0}));
}

TEST_F(sdi_layer, another_completion_is_a_request_ended_short) {
  bytes reply(4);
  // The state's completion 0xE0000007 arrives as 0x07, without its upper bits.
  EXPECT_EQ(scsi_command(CMD_DEFECT_HEADER, 0, 0, reply), 0x07);
  command_block block;
  build_command(CMD_DEFECT_HEADER, 0, &block);
  block.data = reply.data();
  passthru_request request{.block = &block, .slot = 0, .target = 0};
  EXPECT_EQ(unixware_passthru(&request), 0);
  EXPECT_EQ(block.completion, 0x07);
  // No check or busy status came from the target, so the block carries this marker to tell the
  // case from a good command.
  EXPECT_EQ(block.target_status, ENDED_SHORT);
}

TEST_F(sdi_layer, driver_requests_name_the_adapter_as_each_driver_expects) {
  std::uint8_t info[48] = {};
  hba_request request{.slot = 0, .length = sizeof info, .reply = info};
  EXPECT_EQ(hba_ioctl(9, &request), 0);  // the simulator checks the controller number
  // The 3 is the slot that working(3) put into the adapter's information section.
  EXPECT_EQ(info[0], 3);
  std::uint8_t stats[132];
  std::memset(stats, 0xEE, sizeof stats);
  current_driver_kind = DRIVER_ADST70;
  hba_request adst{.slot = 0, .length = sizeof stats, .reply = stats};
  EXPECT_EQ(hba_ioctl(7, &adst), 0);
  // Byte 100 holds the soft-resets value of the state, and the zero in the last byte shows that
  // the whole 132-byte reply replaced the filler.
  EXPECT_EQ(stats[100], 3);
  EXPECT_EQ(stats[131], 0);
  current_driver_kind = DRIVER_TVKSC;
  // A slot without an adapter cannot be opened.
  hba_request none{.slot = 4, .length = sizeof info, .reply = info};
  EXPECT_LT(hba_ioctl(9, &none), 0);
  // No management board: command 99 fails with its message.
  stderr_capture err;
  hba_request board{.slot = 0};
  EXPECT_LT(hba_ioctl(99, &board), 0);
  EXPECT_NE(err.text().find("TVK_CHA_SMGR_INFO ioctl call failed\n"), std::string::npos);
}

TEST_F(sdi_layer, a_state_file_the_seam_refuses_fails_the_request_with_a_log_line) {
  // The section name lacks its closing bracket, so the file cannot be parsed. write_adapter still
  // puts the tvksc device section in front.
  write_adapter(0, "[information\n");
  stderr_capture err;
  std::uint8_t info[48];
  hba_request request{.slot = 0, .length = sizeof info, .reply = info};
  EXPECT_EQ(hba_ioctl(9, &request), -1);
  bytes reply(96);
  EXPECT_EQ(scsi_command(CMD_INQUIRY, 0, 0, reply), -1);
  // One line comes from the driver request and one from the SCSI command; error 5 is EIO.
  EXPECT_EQ(tvk::test::count_of(err.text(), "Error 5 Input/output error\n"), 2) << err.text();
}

TEST_F(sdi_layer, one_failed_enclosure_open_closes_them_all) {
  std::uint8_t bays[192];
  // The table has a box at target 6 of controller 0, but its device file does not exist yet, so
  // the first open fails.
  enclosure_request box{.driver = "tvksc", .slot = 0, .length = sizeof bays, .reply = bays};
  {
    stderr_capture err;
    EXPECT_EQ(vled_ioctl(1, &box), -1);
    EXPECT_NE(err.text().find("-1 pass-thru open failed on /dev/vled/c0b0t6 (TVK1018)\n"),
              std::string::npos)
        << err.text();
  }
  write_file("/dev/vled/c0b0t6", "[bay 1]\nflags = 0x300\n");
  stderr_capture err;
  // The file is there now, yet the call still fails and logs nothing: the earlier failure is
  // remembered and no new open is tried.
  EXPECT_EQ(vled_ioctl(1, &box), -1);
  EXPECT_EQ(err.text(), "");
  // Forgets the failed open; the controller lists are then built again before a slot is used.
  sdi_reset();
  build_controller_lists();
  EXPECT_EQ(vled_ioctl(1, &box), 0);
  // The flags of bay 1 lie at offset 10 of a record that starts at byte 12. 0x300 is stored low
  // byte first, as 00 and then 03.
  EXPECT_EQ(bays[12 + 10], 0x00);
  EXPECT_EQ(bays[12 + 11], 0x03);
  // A controller without a box has no enclosure device.
  box.slot = 1;
  EXPECT_EQ(vled_ioctl(3, &box), -1);
}

TEST_F(sdi_layer, errors_end_the_agent_with_their_message) {
  struct row {
    const char* what;
    std::function<void()> call;
    // The calls run in this order on one shared root, and what a child writes stays there. The
    // rows that empty, remove or damage the table therefore come last, after those that need its
    // entries. Slot 8 is the first invalid one, as a list holds eight adapters.
    const char* message;
  } rows[] = {
      {"invalid slot", [] { open_hba_device(8); }, "Invalid host adapter number (TVK1028).\n"},
      {"invalid command",
       [] {
         std::uint8_t data[8];
         command_block block;
         // 0x28 is 40 in decimal, the form in which the message names the operation.
         block.cdb[0] = 0x28;
         block.data = data;
         block.length = sizeof data;
         passthru_request request{.block = &block, .slot = 0, .target = 0};
         unixware_passthru(&request);
       },
       "Invalid SCSI command (op=40) (TVK1013).\n"},
      {"invalid ioctl", [] { hba_request r; hba_ioctl(6, &r); }, "invalid ioctl (6)\n"},
      {"invalid enclosure request",
       [this] {
         std::uint8_t reply[4];
         enclosure_request r{.driver = "tvksc", .slot = 0, .length = 4, .reply = reply};
         // An empty file is enough for the enclosure to open, so that the request number 2 is what
         // gets refused.
         write_file("/dev/vled/c0b0t6", "");
         vled_ioctl(2, &r);
       },
       "2 invalid VLED ioctl (TVK1017).\n"},
      {"no table", [this] { write_file("/dev/sdi", "[sdi]\n"); count_tvksc_hbas(); },
       ":383:Unable to determine the number of EDT entries.\n"},
      {"no driver",
       [this] {
         std::filesystem::remove(root_ / "/dev/sdi");
         build_controller_lists();
       },
       ":387:ioctl(SI86SDIDEV) failed.\n"},
      {"damaged table",
       [this] {
         write_file("/dev/sdi", "[device]\nfail = yes\n");
         build_controller_lists();
       },
       ":388:ioctl(B_EDT_CNT) failed\n"},
  };
  // Set before the forks so that every child inherits it.
  sdi_error_exit = exit_seven;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    child_result child = in_child(r.call);
    // 7 shows that the call ended through sdi_error_exit; 100 would mean that it came back.
    EXPECT_EQ(child.status, 7) << child.log;
    EXPECT_NE(child.log.find("ERROR: \n"), std::string::npos) << child.log;
    EXPECT_NE(child.log.find(r.message), std::string::npos) << child.log;
  }
  // The pointer is a global that outlives this test, and the next one relies on the real exit
  // routine.
  sdi_error_exit = exit_handler;
}

TEST_F(sdi_layer, an_empty_table_ends_through_the_clean_up) {
  // Gives the clean-up something to remove; the parent creates it and the child deletes it from
  // the same root.
  ASSERT_EQ(create_stsys_mib(), 0);
  ASSERT_TRUE(registry_exists("stsys/mib"));
  write_edt({});
  // As the installation's copy of the agent, which may remove its directories.
  child_result child = in_child([] {
    take_instance_lock();
    count_tvksc_hbas();
  });
  // Status 0 is the agent's own exit; had count_tvksc_hbas returned, it would be 100.
  EXPECT_EQ(child.status, 0) << child.log;
  EXPECT_NE(child.log.find(":383:Unable to determine the number of EDT entries.\n"),
            std::string::npos)
      << child.log;
  // The clean-up must also finish without logging a failed system call of its own.
  EXPECT_EQ(child.log.find("System Call Error"), std::string::npos) << child.log;
  EXPECT_FALSE(registry_exists("stsys/mib"));
  EXPECT_FALSE(registry_exists("stsys"));
}

}  // namespace
