// The SCSI host adapter simulator: the controller-driver requests answered from their
// sections, and the pass-through answered per unit and command with its outcome.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/dev/sdi.h"
#include "platform/dev/state.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using bytes = std::vector<std::uint8_t>;

// The error is errno for a negative rc and 0 otherwise. The reply starts as 0xEE bytes, so a zero
// found in it was put there by the simulator.
struct driver_reply {
  int rc;
  int error;
  bytes reply;
};

// Builds the request block with the unit, the target and a 16-bit length, and puts a reply buffer
// of that same length beside it. The length must fit 16 bits, or the block would state less than
// the buffer holds. A length of 0 gives an empty buffer, which the refusal test uses to get
// EFAULT.
driver_reply driver_request(int fd, unsigned long request, int unit, int target,
                            std::size_t length) {
  std::uint8_t block[HBA_REQUEST_SIZE] = {};
  block[HBA_REQUEST_UNIT] = static_cast<std::uint8_t>(unit);
  block[HBA_REQUEST_TARGET] = static_cast<std::uint8_t>(target);
  le_put16(block + HBA_REQUEST_LENGTH, static_cast<std::uint32_t>(length));
  driver_reply r{0, 0, bytes(length, 0xEE)};
  const dev_buffer buffers[] = {{.slot = HBA_REPLY_SLOT, .data = r.reply.data(), .size = length}};
  errno = 0;
  r.rc = dev_ioctl(fd, request, block, sizeof block, buffers);
  r.error = r.rc < 0 ? errno : 0;
  return r;
}

// The completion, status and residual are read back from the SCB after the call, whether it
// succeeded or failed, so a failed ioctl shows what it left untouched there.
struct passthru_reply {
  int rc;
  int error;
  std::uint32_t completion;
  int status;
  std::uint32_t residual;
  bytes data;
};

// One pass-through of the CDB to the unit (controller, target, LUN, bus).
passthru_reply passthru(int fd, sdi_address unit, bytes cdb, std::size_t length) {
  std::uint8_t arg[PASSTHRU_ARG_SIZE] = {};
  // The first argument is the device number as the driver reports it, with major 50 above bit 18;
  // the packing turns that into the pass-through's own major, 49, and adds the unit's address to
  // the minor.
  le_put32(arg + PASSTHRU_DEVICE,
           sdi_passthru_device(50u << 18, unit.controller, unit.target, unit.lun, unit.bus));
  std::uint8_t scb[SCB_SIZE] = {};
  le_put32(scb + SCB_TYPE, SCB_COMMAND);
  le_put16(scb + SCB_CDB_LENGTH, static_cast<std::uint32_t>(cdb.size()));
  scb[SCB_MODE] = SCB_READ;
  le_put32(scb + SCB_DATA_LENGTH, static_cast<std::uint32_t>(length));
  // A marker that no expected completion equals. Rows whose ioctl fails expect to find it again,
  // which proves that the SCB's completion was not written.
  le_put32(scb + SCB_COMPLETION, 0xDEADBEEF);
  // Unlike the reply in driver_request, the data starts as zeros, so rows for commands that bring
  // no data expect a first byte of 0.
  passthru_reply r{0, 0, 0, 0, 0, bytes(length, 0)};
  const dev_buffer buffers[] = {
      {.slot = PASSTHRU_SCB_SLOT, .data = scb, .size = sizeof scb},
      {.slot = SCB_CDB_SLOT, .data = cdb.data(), .size = cdb.size()},
      {.slot = SCB_DATA_SLOT, .data = r.data.data(), .size = length}};
  errno = 0;
  r.rc = dev_ioctl(fd, SDI_IOC_PASSTHRU, arg, sizeof arg, buffers);
  r.error = r.rc < 0 ? errno : 0;
  r.completion = le_get32(scb + SCB_COMPLETION);
  r.status = scb[SCB_STATUS];
  r.residual = le_get32(scb + SCB_RESIDUAL);
  return r;
}

// A unit section is named by target and LUN, so "unit 3.1" is target 3, LUN 1. A key holds the
// reply's bytes, and the same key with ".outcome" says how the command ends: a check condition,
// busy for a number of calls, an ioctl error or a given completion. The inquiry of unit 0.0 is 8
// header bytes, 8 for the padded vendor and 4 for "DISK", 20 in all; the residual check counts on
// that.
const char* adapter_state =
    "[device]\n"
    "driver = tvksc\n"
    "[information]\n"
    "slot = 3\n"
    "base = 0x6000\n"
    "board = 0x000F1000\n"
    "working = 1\n"
    "bus = -1\n"
    "[statistics]\n"
    "soft-resets = 4\n"
    "width = 16\n"
    "serial = \"SER-0042\"\n"
    "[negotiation 5]\n"
    "read = 0x123456789A\n"
    "speed = 40000000\n"
    "[board]\n"
    "id = 0x0E11A0F0\n"
    "[unit 0.0]\n"
    "inquiry = 00 00 02 02 5B 00 00 32 \"TORVEK  \" \"DISK\"\n"
    "capacity = 00 00 FF FF 00 00 02 00\n"
    "vpd.80 = 00 80 00 04 \"AB12\"\n"
    "vpd.80.outcome = check\n"
    "sense = 70 00 06 00 00 00 00 0A 00 00 00 00 29 00\n"
    "log.2f.outcome = busy 2\n"
    "mode.1c.outcome = error 5\n"
    "defects.outcome = completion 0xE0000007\n"
    "[unit 3.1]\n"
    "inquiry = 08\n";

// Every test gets its own root and state file, because the simulator writes to the file (the busy
// count) and one test replaces it. The descriptor is closed in TearDown, while root_ still exists.
class scsi_hba : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file name carries the adapter's address: the requests below have to name controller 2,
    // and the pass-through accepts bus 0 but not bus 1.
    ASSERT_TRUE(test::write_file(root_ / "/dev/hba/c2b0t7", adapter_state));
    fd_ = dev_open("/dev/hba/c2b0t7", O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { dev_close(fd_); }

  test::test_root root_;
  int fd_ = -1;
};

// Reads the replies at fixed byte offsets, so a field that moves in the simulator's layout fails
// here. The information request names controller 2, while the statistics of the tvksc driver are
// answered for unit 0.
TEST_F(scsi_hba, answers_information_statistics_and_negotiation) {
  driver_reply info = driver_request(fd_, HBA_INFORMATION, 2, 0, HBA_INFORMATION_SIZE);
  ASSERT_EQ(info.rc, 0);
  EXPECT_EQ(le_get32(info.reply.data()), 3u);
  EXPECT_EQ(le_get32(info.reply.data() + 16), 0x6000u);
  EXPECT_EQ(le_get32(info.reply.data() + 24), 0x000F1000u);
  EXPECT_EQ(le_get32(info.reply.data() + 36), 1u);
  // The bus takes a single byte, so -1 is stored as 0xFF and has to be read back as signed.
  EXPECT_EQ(static_cast<std::int8_t>(info.reply[44]), -1);
  EXPECT_EQ(info.reply[47], 0);  // cleared where the state says nothing

  driver_reply stats = driver_request(fd_, HBA_STATISTICS, 0, 0, HBA_STATISTICS_SIZE);
  ASSERT_EQ(stats.rc, 0);
  EXPECT_EQ(le_get32(stats.reply.data() + 100), 4u);
  EXPECT_EQ(le_get32(stats.reply.data() + 112), 16u);
  EXPECT_STREQ(reinterpret_cast<const char*>(stats.reply.data() + 116), "SER-0042");

  driver_reply neg = driver_request(fd_, HBA_NEGOTIATION, 0, 5, HBA_NEGOTIATION_SIZE);
  ASSERT_EQ(neg.rc, 0);
  // A 64-bit counter is stored low half first: 0x123456789A gives 0x3456789A at offset 52 and 0x12
  // at offset 56.
  EXPECT_EQ(le_get32(neg.reply.data() + 52), 0x3456789Au);
  EXPECT_EQ(le_get32(neg.reply.data() + 56), 0x12u);
  EXPECT_EQ(le_get32(neg.reply.data() + 152), 40000000u);
  // A target the state does not describe answers zeros.
  EXPECT_EQ(driver_request(fd_, HBA_NEGOTIATION, 0, 6, HBA_NEGOTIATION_SIZE).reply,
            bytes(HBA_NEGOTIATION_SIZE, 0));
}

TEST_F(scsi_hba, refuses_requests_for_another_adapter_and_broken_blocks) {
  struct row {
    unsigned long request;
    int unit;
    std::size_t length;
    int error;
  } rows[] = {
      {HBA_INFORMATION, 0, HBA_INFORMATION_SIZE, EINVAL},  // names slot 0, not controller 2
      {HBA_INFORMATION, 2, 0, EFAULT},
      {0x53444909, 2, HBA_INFORMATION_SIZE, ENOTTY},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.request);
    EXPECT_EQ(driver_request(fd_, r.request, r.unit, 0, r.length).error, r.error);
  }
  // adst70's statistics name the adapter by its controller number too.
  ASSERT_TRUE(test::write_file(root_ / "/dev/hba/c2b0t7",
                               "[device]\ndriver = adst70\n[statistics]\nfail = 6\n"));
  // The descriptor is still the one from SetUp, so these answers show that the rewritten file is
  // used without opening the device again. The unit is checked before the section's "fail" key:
  // unit 0 gives EINVAL, and only the matching unit 2 reaches the 6. The last request succeeds
  // because "fail" concerns its own section and an absent information section is no error.
  EXPECT_EQ(driver_request(fd_, HBA_STATISTICS, 0, 0, HBA_STATISTICS_SIZE).error, EINVAL);
  EXPECT_EQ(driver_request(fd_, HBA_STATISTICS, 2, 0, HBA_STATISTICS_SIZE).error, 6);
  EXPECT_EQ(driver_request(fd_, HBA_INFORMATION, 2, 0, HBA_INFORMATION_SIZE).rc, 0);
}

// The block works in both directions: the caller puts the interface version in, and the board's id
// comes back in the same block.
TEST_F(scsi_hba, reports_the_management_board) {
  std::uint8_t request[BOARD_REQUEST_SIZE] = {};
  std::uint8_t block[BOARD_BLOCK_SIZE] = {};
  le_put32(block, 1);
  le_put32(block + BOARD_BLOCK_VERSION, BOARD_INTERFACE_VERSION);
  const dev_buffer buffers[] = {{.slot = BOARD_BLOCK_SLOT, .data = block, .size = sizeof block}};
  ASSERT_EQ(dev_ioctl(fd_, HBA_BOARD_INFO, request, sizeof request, buffers), 0);
  EXPECT_EQ(le_get32(block + BOARD_BLOCK_ID), 0x0E11A0F0u);
  // The same call with a different version must be refused, so the version is compared and not
  // just carried along.
  le_put32(block + BOARD_BLOCK_VERSION, 0x382E3233);
  EXPECT_EQ(dev_ioctl(fd_, HBA_BOARD_INFO, request, sizeof request, buffers), -1);
  EXPECT_EQ(errno, EINVAL);
}

// A command can end at three levels, and the rows keep them apart: rc is the ioctl's own result,
// completion is the adapter's verdict, and status is the target's SCSI status, where 2 is a check
// condition. A unit without a section still gives rc 0, with SDI_NOSELE as completion, while a
// wrong controller or bus fails the ioctl itself.
TEST_F(scsi_hba, passthru_answers_by_unit_and_command) {
  const sdi_address disk{.controller = 2, .target = 0, .lun = 0};
  // The changer's inquiry has 0x20 in CDB byte 1, which is LUN 1 in the top three bits (1 << 5).
  // The vital-page bit, bit 0, stays clear, so the plain inquiry key answers.
  const sdi_address changer{.controller = 2, .target = 3, .lun = 1};
  struct row {
    const char* what;
    sdi_address unit;
    bytes cdb;
    std::size_t length;
    int rc;
    std::uint32_t completion;
    int status;
    bytes data;  // the first bytes of the reply
  } rows[] = {
      {"inquiry", disk, {0x12, 0, 0, 0, 96, 0}, 96, 0, SDI_ASW, 0, {0x00, 0x00, 0x02, 0x02}},
      {"capacity", disk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 0, SDI_ASW, 0,
       {0, 0, 0xFF, 0xFF, 0, 0, 2, 0}},
      {"serial page checks", disk, {0x12, 1, 0x80, 0, 68, 0}, 68, 0, SDI_CKSTAT, 2, {0}},
      {"its sense", disk, {0x03, 0, 0, 0, 0, 0}, 23, 0, SDI_ASW, 0, {0x70, 0, 0x06}},
      {"an ioctl error", disk, {0x1A, 0, 0x1C, 0, 12, 0}, 12, -1, 0xDEADBEEF, 0, {0}},
      {"another completion", disk, {0x37, 0, 0x0D, 0, 0, 0, 0, 0, 4, 0}, 4, 0, 0xE0000007, 0,
       {0}},
      {"an unknown command", disk, {0x00, 0, 0, 0, 0, 0}, 0, 0, SDI_CKSTAT, 2, {}},
      {"a second unit", changer, {0x12, 0x20, 0, 0, 96, 0}, 96, 0, SDI_ASW, 0, {0x08, 0x00}},
      {"default sense", changer, {0x03, 0, 0, 0, 0, 0}, 23, 0, SDI_ASW, 0, {0x70, 0, 0x05}},
      {"no unit there", {.controller = 2, .target = 5}, {0x12, 0, 0, 0, 96, 0}, 96, 0,
       SDI_NOSELE, 0, {0}},
      {"another controller", {.controller = 1}, {0x12, 0, 0, 0, 96, 0}, 96, -1, 0xDEADBEEF, 0,
       {0}},
      {"another bus", {.controller = 2, .bus = 1}, {0x12, 0, 0, 0, 96, 0}, 96, -1, 0xDEADBEEF, 0,
       {0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    passthru_reply p = passthru(fd_, r.unit, r.cdb, r.length);
    EXPECT_EQ(p.rc, r.rc);
    EXPECT_EQ(p.completion, r.completion);
    EXPECT_EQ(p.status, r.status);
    // Stops the row before the comparison below could step past the end of a shorter reply.
    ASSERT_GE(p.data.size(), r.data.size());
    EXPECT_EQ(bytes(p.data.begin(), p.data.begin() + static_cast<long>(r.data.size())), r.data);
  }
  // The rows hold no errno, so the two kinds of failure are told apart here: 5 comes from the
  // "error 5" outcome, ENXIO from an address that is not this adapter's.
  EXPECT_EQ(passthru(fd_, disk, {0x1A, 0, 0x1C, 0, 12, 0}, 12).error, 5);
  EXPECT_EQ(passthru(fd_, {.controller = 1}, {0x12, 0, 0, 0, 96, 0}, 96).error, ENXIO);
  // Residual: what the reply left of the transfer.
  EXPECT_EQ(passthru(fd_, disk, {0x12, 0, 0, 0, 96, 0}, 96).residual, 96u - 20u);
}

// The outcome "busy 2" makes the first two calls return SDI_BUSY as the ioctl's own result, not as
// a completion. The third call gets past it and is answered like any command without a key.
TEST_F(scsi_hba, a_busy_unit_answers_busy_as_often_as_asked) {
  const sdi_address disk{.controller = 2};
  // Byte 2 is 0x6F, and its low six bits are 0x2F, so the key is log.2f.
  const bytes log_page{0x4D, 0x20, 0x6F, 0, 0, 0, 0, 0, 10, 0};
  EXPECT_EQ(passthru(fd_, disk, log_page, 10).rc, SDI_BUSY);
  EXPECT_EQ(passthru(fd_, disk, log_page, 10).rc, SDI_BUSY);
  passthru_reply after = passthru(fd_, disk, log_page, 10);
  EXPECT_EQ(after.rc, 0);
  EXPECT_EQ(after.completion, SDI_CKSTAT);  // no page 0x2F in the state: not known
  dev_state state;
  // The number of busy answers given is kept in the state file as "log.2f.busy", which is how the
  // count lasts from one call to the next.
  ASSERT_EQ(state_parse(test::read_file(root_ / "/dev/hba/c2b0t7"), &state, nullptr), 0);
  EXPECT_EQ(state_get(state, state_section(state, "unit", "0.0"), "log.2f.busy"), "2");
}

}  // namespace
}  // namespace tvk
