// The board driver simulator: QMB_SENDPKT records the packet and answers the board's reply;
// malformed requests fail the ioctl itself.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/dev.h"
#include "platform/dev/state.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

constexpr unsigned long qmb_sendpkt = 0x5A00;

struct board_call {
  int rc;
  int error;
  std::uint16_t type;
  std::uint32_t status;
};

// One QMB_SENDPKT: the 16-byte record naming the packet (slot 0) and the 12-byte reply
// (slot 8) beside it.
board_call send_packet(int fd, const std::vector<std::uint8_t>& packet, std::size_t record_size = 16,
                       std::size_t reply_size = 12) {
  std::uint8_t record[32] = {};
  record[4] = static_cast<std::uint8_t>(packet.size());
  record[5] = static_cast<std::uint8_t>(packet.size() >> 8);
  record[12] = 12;
  std::uint8_t reply[12] = {};
  std::vector<std::uint8_t> bytes = packet;
  const dev_buffer buffers[] = {{.slot = 0, .data = bytes.data(), .size = bytes.size()},
                                {.slot = 8, .data = reply, .size = reply_size}};
  errno = 0;
  int rc = dev_ioctl(fd, qmb_sendpkt, record, record_size, buffers);
  return {rc, errno, static_cast<std::uint16_t>(reply[4] | reply[5] << 8),
          static_cast<std::uint32_t>(reply[8] | reply[9] << 8 | reply[10] << 16 | reply[11] << 24)};
}

TEST(vrid, records_each_packet_and_answers_the_board_reply) {
  test::test_root root;
  ASSERT_TRUE(test::write_file(root / "/dev/vrid", "# board\n"));
  int fd = dev_open("/dev/vrid", O_RDWR);
  ASSERT_GE(fd, 0);
  board_call ok = send_packet(fd, {0x04, 0x00, 0x00, 0x00});
  EXPECT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.type, 14);
  EXPECT_EQ(ok.status, 0u);
  EXPECT_EQ(send_packet(fd, {0x03, 0x00, 0xAB}).rc, 0);
  dev_state state;
  ASSERT_EQ(state_parse(test::read_file(root / "/dev/vrid"), &state, nullptr), 0);
  int sent = state_section(state, "sent", "");
  ASSERT_GE(sent, 0);
  EXPECT_EQ(state_get(state, sent, "count"), "2");
  std::vector<std::uint8_t> last;
  ASSERT_EQ(state_bytes(state_get(state, sent, "packet"), &last, nullptr), 0);
  EXPECT_EQ(last, (std::vector<std::uint8_t>{0x03, 0x00, 0xAB}));

  ASSERT_TRUE(test::write_file(root / "/dev/vrid", "[reply]\ntype = 0xFFFF\nstatus = 7\n"));
  board_call refused = send_packet(fd, {0x01});
  EXPECT_EQ(refused.rc, 0);
  EXPECT_EQ(refused.type, 0xFFFF);
  EXPECT_EQ(refused.status, 7u);

  EXPECT_EQ(send_packet(fd, {}).error, EFAULT);
  EXPECT_EQ(send_packet(fd, {0x01}, 16, 11).error, EFAULT);
  EXPECT_EQ(send_packet(fd, {0x01}, 15).error, EINVAL);
  std::uint8_t record[16] = {};
  EXPECT_EQ(dev_ioctl(fd, 0x5A01, record, sizeof record), -1);
  EXPECT_EQ(errno, ENOTTY);
  dev_close(fd);
}

TEST(vrid, a_missing_board_cannot_be_opened) {
  test::test_root root;
  errno = 0;
  EXPECT_EQ(dev_open("/dev/vrid", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace tvk
