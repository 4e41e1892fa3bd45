// The tape transport against simulated host adapters and tape nodes: SCSI commands through
// the VXIS and SAS pass-through and through a tape node's SDI request, the tape inventory's
// array commands in each family, and the start-up probe of the tape nodes.
#include "agents/array/tape_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dev/dev.h"
#include "tests/agents/array/array_fixture.h"
#include "tests/support/test_root.h"

namespace array_test {
namespace {

class tape_transport : public array_fixture {
 protected:
  void TearDown() override {
    close_sdi_passthrough();
    if (fd_ >= 0) tvk::dev_close(fd_);
    tape_drives_present = tape_counters_present = tape_last_block_zero = false;
    array_fixture::TearDown();
  }
  // The controller at driver index 1 with these replies (and on QRA one at 0 that answers
  // the bus parameters of bus 2), then the extra sections.
  int open_adapter(array_family family, const std::string& extra,
                   std::map<uint8_t, std::string> replies = {}) {
    std::vector<controller_spec> controllers{controller_spec{.index = 1, .replies = replies}};
    if (family == array_family::qra)
      controllers.insert(controllers.begin(),
                         controller_spec{.index = 0, .replies = {{0x65, "parameter.2 = 51\n"}}});
    write_adapter(0, adapter(family, controllers) + extra);
    fd_ = tvk::dev_open("/dev/hba/hba0", O_RDWR);
    return fd_;
  }
  void tape_node(const std::string& name, const std::string& text) {
    ASSERT_TRUE(tvk::test::write_file(root_ / ("/dev/rmt/" + name), text));
  }
  int fd_ = -1;
};

constexpr const char* targets =
    "[scsi 1:1:3]\n"
    "inquiry = 01 80 \"TAPE\"\n"
    "log.0x30 = 30 00 00 04 00 01 01 07\n"
    "[scsi 1:1:63]\n"  // never reached: target 63 takes address 0
    "inquiry = 08\n";

TEST_F(tape_transport, scsi_commands_reach_the_target_the_request_addresses) {
  struct {
    const char* what;
    uint8_t bus, target;
    bool log;  // LOG SENSE of page 0x30, else INQUIRY
    int result;
    uint8_t first;
  } cases[] = {
      {"inquiry", 1, 3, false, 0, 0x01},
      {"log page", 1, 3, true, 0, 0x30},
      {"no such target", 1, 4, false, -1, 0xEE},
      {"target 63 wraps to no target", 1, 63, false, -1, 0xEE},
  };
  for (array_family family : {array_family::vxis, array_family::sas}) {
    int fd = open_adapter(family, targets);
    ASSERT_GE(fd, 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(family_driver_name(family)) + ": " + c.what);
      scsi_request r{.target = c.target, .bus = c.bus};
      if (c.log)
        scsi_log_sense_request(r, 0x30, 64);
      else
        ASSERT_EQ(scsi_inquiry_request(r, -1, 96), 0);
      uint8_t data[96];
      data[0] = 0xEE;
      tape_handle h{.fd = fd, .driver_index = 1, .reserved = 0, .family = family};
      EXPECT_EQ(tape_scsi_command(h, r, c.log ? 64 : 96, data), c.result);
      EXPECT_EQ(data[0], c.first);
      if (c.result == 0 && !c.log) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 2, 4), "TAPE");
      }
    }
    tvk::dev_close(fd_);
    fd_ = -1;
  }
}

TEST_F(tape_transport, sdi_requests_go_to_the_kept_tape_node) {
  tape_node("c0b1t3l0",
            "[target]\ninquiry = 01 \"DRIVE\"\nlog.0x02 = 00 11*511\nlog.0x03 = 03 22*511\n");
  tape_handle h{.fd = -1, .driver_index = 0, .reserved = 0, .family = array_family::qra};
  scsi_request r{.target = 3, .bus = 1};
  uint8_t data[512] = {};
  // Without a kept node the command fails and the agent goes on.
  ASSERT_EQ(scsi_inquiry_request(r, -1, 96), 0);
  EXPECT_EQ(tape_scsi_command(h, r, 96, data), -1);

  int fd = tvk::dev_open("/dev/rmt/c0b1t3l0", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(open_sdi_passthrough(fd), 0);
  ASSERT_EQ(tape_scsi_command(h, r, 96, data), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 1, 5), "DRIVE");

  // A 512-byte reply sets the last-block flag by its first byte.
  struct {
    uint8_t page;
    bool zero;
  } pages[] = {{0x02, true}, {0x03, false}, {0x02, true}};
  for (const auto& p : pages) {
    scsi_log_sense_request(r, p.page, 512);
    ASSERT_EQ(tape_scsi_command(h, r, 512, data), 0);
    EXPECT_EQ(tape_last_block_zero, p.zero) << int(p.page);
  }
  // A page the target lacks is a failed command that leaves the flag alone.
  scsi_log_sense_request(r, 0x37, 512);
  EXPECT_EQ(tape_scsi_command(h, r, 512, data), -1);
  EXPECT_TRUE(tape_last_block_zero);
}

TEST_F(tape_transport, array_commands_take_each_familys_form) {
  // QRA asks driver index 0 with the bus as parameter, whatever the handle's index; VXIS
  // carries bytes 2-5 as parameter; SAS sends the SAS form by drive number last and takes its
  // result.
  const std::map<uint8_t, std::string> replies = {{0x65, "parameter.2 = 52\n"},
                                                  {0x15, "data = 60\ndrive.4 = 61\n"}};
  struct {
    array_family family;
    uint8_t code, bus, drive;
    int result;
    uint8_t first;
  } cases[] = {
      {array_family::qra, SENSE_BUS_PARAMS, 2, 0, 0, 0x51},
      {array_family::vxis, SENSE_BUS_PARAMS, 2, 0, 0, 0x52},
      {array_family::qra, SENSE_BUS_PARAMS, 1, 0, -1, 0xEE},
      {array_family::vxis, ID_PDRIVE, 0, 4, 0, 0x60},
      {array_family::sas, ID_PDRIVE, 0, 4, 0, 0x61},
      {array_family::sas, RET_ERROR_LOG, 0, 0, -1, 0xEE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(family_driver_name(c.family)) + " " + std::to_string(c.code));
    int fd = open_adapter(c.family, "", replies);
    ASSERT_GE(fd, 0);
    uint8_t request[TAPE_ARRAY_REQUEST_SIZE];
    tape_array_request(request, c.code, c.bus, c.drive, 512);
    uint8_t data[512];
    data[0] = 0xEE;
    tape_handle h{.fd = fd, .driver_index = 1, .reserved = 0, .family = c.family};
    EXPECT_EQ(tape_array_command(h, request, data), c.result);
    EXPECT_EQ(data[0], c.first);
    tvk::dev_close(fd_);
    fd_ = -1;
  }
}

TEST_F(tape_transport, start_up_probe_finds_one_node_per_controller_number) {
  EXPECT_EQ(probe_tape_devices(), 0);
  EXPECT_FALSE(tape_drives_present);
  EXPECT_FALSE(tape_counters_present);

  tape_node("c0b1t3l0", "[target]\n");
  tape_node("c0b2t15l0", "[target]\n");
  tape_node("c31b0t0l0", "[target]\n");
  tape_node("c32b0t0l0", "[target]\n");  // beyond the controller numbers
  tape_node("c1b3t0l0", "[target]\n");   // beyond the buses
  tape_last_block_zero = true;
  EXPECT_EQ(probe_tape_devices(), 2);
  EXPECT_TRUE(tape_drives_present);
  EXPECT_TRUE(tape_counters_present);
  EXPECT_FALSE(tape_last_block_zero);
}

TEST_F(tape_transport, the_tape_probing_board_keeps_a_node_of_its_buses_for_sdi) {
  // Bus 0 holds targets 0-3; of its nodes "c0b1tTl0" only target 2's exists.
  tape_node("c0b1t2l0", "[target]\ninquiry = 01 \"PROBED\"\n");
  struct {
    uint16_t device;
    int result;
  } cases[] = {{0x0026, 0}, {0x0024, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    write_adapter(0, adapter(array_family::qra, {controller_spec{.device = c.device}}));
    cycles(2);
    ASSERT_NE(row("qra/ctlr.3"), nullptr);
    EXPECT_TRUE(tape_drives_present);
    scsi_request r{.target = 2, .bus = 1};
    ASSERT_EQ(scsi_inquiry_request(r, -1, 96), 0);
    uint8_t data[96] = {};
    tape_handle h{.fd = -1, .driver_index = 0, .reserved = 0, .family = array_family::qra};
    EXPECT_EQ(tape_scsi_command(h, r, 96, data), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 1, 6), "PROBED");
    }
    TearDown();
    SetUp();
    tape_node("c0b1t2l0", "[target]\ninquiry = 01 \"PROBED\"\n");
    }
}

}  // namespace
}  // namespace array_test
