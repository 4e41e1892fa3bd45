// The tape nodes' simulator: the SDI request carries a CDB to the node's target, whose keys
// answer it; malformed requests fail the ioctl without touching the buffers.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/dev/tape.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using namespace tape;
using bytes = std::vector<std::uint8_t>;

// The defaults describe a well-formed six-byte CDB with eight bytes of data, so a row of the table
// names just the fields it spoils. The stated lengths go into the request block and the given
// sizes into the buffers beside it; keeping the two apart lets a row make them disagree.
struct request_spec {
  std::uint32_t type = SDI_COMMAND;
  std::uint16_t direction = SDI_FROM_DEVICE;
  std::uint32_t cdb_length = 6;      // as the request states it
  std::uint32_t data_length = 8;     // as the request states it
  std::size_t cdb_given = 6;         // bytes beside it
  std::size_t data_given = 8;
  std::size_t size = SDI_REQUEST_SIZE;
};

TEST(rmt_sim, sdi_requests_reach_the_target_and_malformed_ones_fail) {
  test::test_root root;
  // The target knows an inquiry and log page 0x30 and nothing else, which is why opcode 0x1A ends
  // in EIO although its request is well formed.
  ASSERT_TRUE(test::write_file(root / "/dev/rmt/c0b0t4l0",
                               "[target]\ninquiry = 01 02 03\nlog.0x30 = 30 00 00 04\n"));
  int fd = dev_open("/dev/rmt/c0b0t4l0", O_RDONLY);
  ASSERT_GE(fd, 0);
  struct {
    const char* what;
    std::uint8_t opcode;
    request_spec r;
    int error;  // 0: answered
    std::uint8_t first;
  } cases[] = {
      {"inquiry", 0x12, {}, 0, 0x01},
      {"log page", 0x4D, {.cdb_length = 10, .cdb_given = 10}, 0, 0x30},
      {"a command the target has no key for", 0x1A, {}, EIO, 0xEE},
      {"another request type", 0x12, {.type = 1}, EINVAL, 0xEE},
      {"data to the device", 0x12, {.direction = 0}, EINVAL, 0xEE},
      {"no CDB", 0x12, {.cdb_length = 0, .cdb_given = 0}, EINVAL, 0xEE},
      {"a CDB beyond 12 bytes", 0x12, {.cdb_length = 13, .cdb_given = 13}, EINVAL, 0xEE},
      {"CDB shorter than stated", 0x12, {.cdb_given = 5}, EFAULT, 0xEE},
      {"data shorter than stated", 0x12, {.data_given = 7}, EFAULT, 0xEE},
      {"request of another size", 0x12, {.size = SDI_REQUEST_SIZE - 1}, EINVAL, 0xEE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bytes request(SDI_REQUEST_SIZE);
    le_put32(request.data() + SDI_TYPE, c.r.type);
    le_put16(request.data() + SDI_DIRECTION, c.r.direction);
    le_put32(request.data() + SDI_CDB_LENGTH, c.r.cdb_length);
    le_put32(request.data() + SDI_DATA_LENGTH, c.r.data_length);
    // Sixteen bytes leave real memory behind the row that gives a 13-byte CDB.
    bytes cdb(16);
    cdb[0] = c.opcode;
    // The low six bits of byte 2 hold the page code: 0x70 & 0x3F is 0x30, which selects the key
    // log.0x30.
    cdb[2] = c.opcode == 0x4D ? 0x70 : 0;
    // The 0xEE fill shows what was written: a refused request must leave data[0] at 0xEE, and an
    // answered one must leave the bytes from index 8 on.
    bytes data(16, 0xEE);
    const dev_buffer buffers[] = {{.slot = SDI_CDB, .data = cdb.data(), .size = c.r.cdb_given},
                                  {.slot = SDI_DATA, .data = data.data(), .size = c.r.data_given}};
    // A successful call need not reset errno, and the answered rows compare it with 0.
    errno = 0;
    int rc = dev_ioctl(fd, SDI_SEND, request.data(), c.r.size, buffers);
    EXPECT_EQ(rc, c.error == 0 ? 0 : -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(data[0], c.first);
    EXPECT_EQ(data[8], 0xEE);  // nothing beyond the stated length
  }
  dev_close(fd);
}

}  // namespace
}  // namespace tvk
