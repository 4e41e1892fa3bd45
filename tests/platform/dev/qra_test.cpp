// The drive-array host adapter simulator: the driver's name, the controllers by driver
// index, the replies of array commands in the QRA, VXIS and SAS request forms, the most
// specific reply key, failures, the commands that send data, malformed requests, and the
// SCSI request of the QRA pass-through that a target's section answers.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/dev/qra.h"
#include "platform/dev/state.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using namespace qra;

using bytes = std::vector<std::uint8_t>;

// The qra form has its own ioctl. The other two share VXIS_PASS_THRU and differ in the size of the
// request and the place of some fields.
enum class form { qra, vxis, sas };

// The defaults let a case name just the fields it is about. Not every form can carry them all:
// unit is cut to one byte outside the SAS form, and drive is sent in the SAS form alone.
struct command {
  std::uint32_t index = 0;
  std::uint8_t code = 0;
  std::uint16_t unit = 0;
  std::uint32_t parameter = 0;
  std::uint16_t drive = 0;
  bool sends = false;
};

struct result {
  int rc;
  int error;
};

// The ioctl is the argument, so it has finished by the time errno is read and no other call can
// come between. On success errno is ignored and the error is 0.
result outcome(int rc) { return {rc, rc < 0 ? errno : 0}; }

// One array command in the request form; data is the buffer the request names.
result send(int fd, form f, const command& c, bytes& data) {
  std::uint8_t arg[ARG_SIZE] = {};
  le_put32(arg + ARG_INDEX, c.index);
  // Cleared so that a call failing without setting errno shows up as 0, not as the error of an
  // earlier call.
  errno = 0;
  if (f == form::qra) {
    std::uint8_t block[BLOCK_SIZE] = {};
    block[BLOCK_CODE] = c.code;
    block[BLOCK_UNIT] = static_cast<std::uint8_t>(c.unit);
    le_put32(block + BLOCK_PARAMETER, c.parameter);
    block[BLOCK_DIRECTION] = c.sends ? DIRECTION_OUT : 0;
    le_put32(block + BLOCK_LENGTH, static_cast<std::uint32_t>(data.size()));
    le_put32(arg + ARG_LENGTH, BLOCK_SIZE);
    // No address is written into arg or block. The simulator finds the block and the data through
    // this list, by the key that stands for the pointer field of each.
    const dev_buffer buffers[] = {{.slot = ARG_KEY, .data = block, .size = sizeof block},
                                  {.slot = BLOCK_DATA_KEY, .data = data.data(), .size = data.size()}};
    return outcome(dev_ioctl(fd, QRA_PASS_THRU, arg, sizeof arg, buffers));
  }
  bool sas = f == form::sas;
  // One array serves both forms. For VXIS just the first VXIS_REQUEST_SIZE bytes are handed over,
  // and that size, stated in arg as well, marks the form.
  std::uint8_t request[SAS_REQUEST_SIZE] = {};
  std::size_t size = sas ? SAS_REQUEST_SIZE : VXIS_REQUEST_SIZE;
  request[REQ_DIRECTION] = c.sends ? DIRECTION_OUT : 0;
  // The length has 16 bits here against 32 in the qra block, so data beyond 65535 bytes could not
  // be stated.
  le_put16(request + REQ_LENGTH, static_cast<std::uint32_t>(data.size()));
  std::uint8_t block[COMMAND_BLOCK_SIZE] = {};
  block[CMD_CODE] = c.code;
  // The SAS form has a 16-bit unit and a drive number, which sits in the request and not in the
  // command block. The parameter also has a different offset in the two forms.
  if (sas) {
    le_put16(block + CMD_UNIT, c.unit);
    le_put32(block + SAS_CMD_PARAMETER, c.parameter);
    le_put16(request + SAS_REQ_DRIVE, c.drive);
  } else {
    block[CMD_UNIT] = static_cast<std::uint8_t>(c.unit);
    le_put32(block + VXIS_CMD_PARAMETER, c.parameter);
  }
  le_put32(arg + ARG_LENGTH, static_cast<std::uint32_t>(size));
  const dev_buffer buffers[] = {{.slot = ARG_KEY, .data = request, .size = size},
                                {.slot = REQ_COMMAND_KEY, .data = block, .size = sizeof block},
                                {.slot = REQ_DATA_KEY, .data = data.data(), .size = data.size()}};
  return outcome(dev_ioctl(fd, VXIS_PASS_THRU, arg, sizeof arg, buffers));
}

// A short request {index, length, buffer}.
result query(int fd, unsigned long request, std::uint32_t index, bytes& buffer) {
  std::uint8_t arg[ARG_SIZE] = {};
  le_put32(arg + ARG_INDEX, index);
  le_put32(arg + ARG_LENGTH, static_cast<std::uint32_t>(buffer.size()));
  // There is no block in between: the buffer that arg names is the one that receives the answer.
  const dev_buffer buffers[] = {{.slot = ARG_KEY, .data = buffer.data(), .size = buffer.size()}};
  errno = 0;
  return outcome(dev_ioctl(fd, request, arg, sizeof arg, buffers));
}

// Sections are keyed by controller index and command code. Command 0x15 has a reply at every level
// of detail, 0x12 has data but fails, 0x50 answers for unit 3 alone, and 0x16 is empty, which is
// enough to accept data. The info value is 21 zero bytes followed by 5 as a little-endian word.
const char* adapter = R"([device]
driver = qnsas
[driver]
name = qnsas
[controller 2]
info = 00*21 u16:5
[command 2:0x15]
data = 11
unit.1 = 22
parameter.0x200 = 33
drive.7 = 44
[command 2:0x11]
data = 01 02 03 04 05
[command 2:0x12]
data = 01
fail = yes
[command 2:0x50]
unit.3 = 01
[command 2:0x16]
)";

// Every test gets its own root and a fresh copy of the adapter file, so a test may rewrite the
// file or send data without affecting the next.
class qra_sim : public ::testing::Test {
 protected:
  // The file has to exist before the open. A failed assertion here keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_TRUE(test::write_file(root_ / "/dev/hba/hba1", adapter));
    fd_ = dev_open("/dev/hba/hba1", O_RDONLY);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { dev_close(fd_); }
  // Reads the file afresh, so it shows what the simulator has stored up to now. It returns a
  // value, which rules out ASSERT_EQ, as that needs a void function; hence the EXPECT_EQ.
  dev_state state() const {
    dev_state s;
    EXPECT_EQ(state_parse(test::read_file(root_ / "/dev/hba/hba1"), &s, nullptr), 0);
    return s;
  }

  test::test_root root_;
  int fd_ = -1;
};

TEST_F(qra_sim, driver_name_and_controllers_by_index) {
  // The 0xEE fill makes untouched bytes visible: "qnsas" takes bytes 0 to 4 and its terminator
  // byte 5, so a zero in byte 6 must come from clearing the rest.
  bytes name(NAME_SIZE, 0xEE);
  ASSERT_EQ(query(fd_, VXIS_GET_NAME, 0, name).rc, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name.data())), "qnsas");
  EXPECT_EQ(name[6], 0);  // the rest is zeroed
  bytes same(NAME_SIZE);
  EXPECT_EQ(query(fd_, QRA_GET_NAME, 0, same).rc, 0);

  bytes info(VXIS_INFO_SIZE, 0xEE);
  ASSERT_EQ(query(fd_, VXIS_CTLR_INFO, 2, info).rc, 0);
  EXPECT_EQ(le_get16(info.data() + VXIS_INFO_SLOT), 5);
  EXPECT_EQ(info[0], 0);
  bytes none(VXIS_INFO_SIZE);
  // The fixture describes controller 2 alone. An index without a section gives ENXIO, where a
  // command without a reply gives EIO.
  EXPECT_EQ(query(fd_, VXIS_CTLR_INFO, 3, none).error, ENXIO);

  // The file is replaced while the descriptor stays open. The next query already misses the name,
  // so the content is looked at per request and not kept from the open.
  ASSERT_TRUE(test::write_file(root_ / "/dev/hba/hba1", "[device]\ndriver = qra\n"));
  EXPECT_EQ(query(fd_, QRA_GET_NAME, 0, name).error, EIO);
}

// A drive key wins over a parameter key, that over a unit key, and plain data comes last. Unit 1
// alone gets 22, adding parameter 0x200 gets 33, and adding drive 7 gets 44. Parameter 0x201
// matches no key and falls back to 11.
TEST_F(qra_sim, the_most_specific_reply_answers) {
  struct {
    form f;
    command c;
    std::uint8_t reply;
  } cases[] = {
      {form::sas, {.index = 2, .code = 0x15}, 0x11},
      {form::sas, {.index = 2, .code = 0x15, .unit = 1}, 0x22},
      {form::sas, {.index = 2, .code = 0x15, .unit = 1, .parameter = 0x200}, 0x33},
      {form::sas, {.index = 2, .code = 0x15, .unit = 1, .parameter = 0x200, .drive = 7}, 0x44},
      {form::sas, {.index = 2, .code = 0x15, .drive = 7}, 0x44},
      // The other forms carry no drive number.
      {form::qra, {.index = 2, .code = 0x15, .parameter = 0x200, .drive = 7}, 0x33},
      {form::vxis, {.index = 2, .code = 0x15, .unit = 1, .drive = 7}, 0x22},
      {form::vxis, {.index = 2, .code = 0x15, .parameter = 0x201}, 0x11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(c.f) << " unit " << c.c.unit
                                    << " parameter " << c.c.parameter << " drive " << c.c.drive);
    bytes data(4, 0xEE);
    ASSERT_EQ(send(fd_, c.f, c.c, data).rc, 0);
    // The reply is one byte long, and the remaining three must be zeroed, not left at 0xEE.
    EXPECT_EQ(data, (bytes{c.reply, 0, 0, 0}));
  }
}

// The reply has five bytes. A buffer of three takes the first three and the command still
// succeeds; a buffer of eight is filled up with zeros.
TEST_F(qra_sim, replies_are_cut_to_the_buffer) {
  bytes shorter(3);
  ASSERT_EQ(send(fd_, form::qra, {.index = 2, .code = 0x11}, shorter).rc, 0);
  EXPECT_EQ(shorter, (bytes{1, 2, 3}));
  bytes longer(8, 0xEE);
  ASSERT_EQ(send(fd_, form::sas, {.index = 2, .code = 0x11}, longer).rc, 0);
  EXPECT_EQ(longer, (bytes{1, 2, 3, 4, 5, 0, 0, 0}));
}

// Controller 0 is refused although controller 2 knows the same code, and fail = yes wins over the
// data next to it. Code 0x50 has a section, but its one key is for unit 3 and there is no plain
// data to fall back on.
TEST_F(qra_sim, commands_without_a_reply_fail_and_leave_the_buffer) {
  struct {
    const char* what;
    command c;
  } cases[] = {
      {"no section", {.index = 2, .code = 0x99}},
      {"another controller", {.index = 0, .code = 0x11}},
      {"fail = yes", {.index = 2, .code = 0x12}},
      {"no key answers", {.index = 2, .code = 0x50, .unit = 1}},
      {"sending without a section", {.index = 2, .code = 0xA7, .sends = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bytes data(4, 0xEE);
    EXPECT_EQ(send(fd_, form::qra, c.c, data).error, EIO);
    // A failed command must not clear or partly fill the buffer, which separates it from a short
    // reply padded with zeros.
    EXPECT_EQ(data, bytes(4, 0xEE));
  }
  // A refused send must leave no trace in the file either.
  EXPECT_LT(state_section(state(), "sent", "2:0xa7"), 0);
}

// Two sends in different request forms go to the same record, since it is keyed by controller and
// code. The count rises to 2, while data holds the bytes of the latest send.
TEST_F(qra_sim, commands_that_send_data_are_kept) {
  bytes first{1, 2, 3};
  ASSERT_EQ(send(fd_, form::qra, {.index = 2, .code = 0x16, .sends = true}, first).rc, 0);
  EXPECT_EQ(first, (bytes{1, 2, 3}));  // the controller writes nothing back
  bytes second{9, 8};
  ASSERT_EQ(send(fd_, form::sas, {.index = 2, .code = 0x16, .sends = true}, second).rc, 0);
  // Read after both sends; a copy taken earlier would not show them.
  dev_state s = state();
  int sent = state_section(s, "sent", "2:0x16");
  ASSERT_GE(sent, 0);
  EXPECT_EQ(state_get(s, sent, "count"), "2");
  bytes last;
  ASSERT_EQ(state_bytes(state_get(s, sent, "data"), &last, nullptr), 0);
  EXPECT_EQ(last, (bytes{9, 8}));
}

// The QRA SCSI pass-through (0x91) with a SCSI request for target T on bus B; cdb_length
// is the request's.
result scsi_request(int fd, std::uint8_t bus, std::uint8_t target, std::uint8_t cdb_length,
                    bytes& data) {
  // The request is nested three deep: arg names the block, and the block names both the data and
  // the SCSI request. The index stays 0, so the controller is 0.
  std::uint8_t arg[ARG_SIZE] = {};
  le_put32(arg + ARG_LENGTH, BLOCK_SIZE);
  std::uint8_t block[BLOCK_SIZE] = {};
  block[BLOCK_CODE] = 0x91;
  le_put32(block + BLOCK_LENGTH, static_cast<std::uint32_t>(data.size()));
  le_put32(block + BLOCK_SCSI_LENGTH, SCSI_REQUEST_SIZE);
  std::uint8_t request[SCSI_REQUEST_SIZE] = {};
  request[SCSI_TARGET] = target;
  request[SCSI_BUS] = bus;
  // Passed on unchecked so that a caller can state a length the simulator has to refuse.
  request[SCSI_CDB_LENGTH] = cdb_length;
  request[SCSI_CDB] = 0x25;  // READ CAPACITY
  const dev_buffer buffers[] = {{.slot = ARG_KEY, .data = block, .size = sizeof block},
                                {.slot = BLOCK_DATA_KEY, .data = data.data(), .size = data.size()},
                                {.slot = BLOCK_SCSI_KEY, .data = request, .size = sizeof request}};
  errno = 0;
  return outcome(dev_ioctl(fd, QRA_PASS_THRU, arg, sizeof arg, buffers));
}

// The section key is controller, bus and target. A target without a section falls back to the
// reply of command 0x91, but one that has a section without the right key fails with EIO and does
// not fall back. CDB lengths 0 and 11 are refused even for the target that could answer.
TEST(qra_scsi, a_target_section_answers_the_scsi_request) {
  test::test_root root;
  ASSERT_TRUE(test::write_file(root / "/dev/hba/hba0",
                               "[device]\ndriver = qra\n[driver]\nname = qra\n"
                               "[command 0:0x91]\ndata = 0A 0B\n"
                               "[scsi 0:1:2]\nread-capacity = 00 3F FF FF 00 00 02 00\n"
                               "[scsi 0:1:3]\ninquiry = 01\n"));
  int fd = dev_open("/dev/hba/hba0", O_RDONLY);
  ASSERT_GE(fd, 0);
  struct {
    const char* what;
    std::uint8_t bus, target, cdb_length;
    int rc, error;
    std::uint8_t first, second;
  } cases[] = {
      {"the target's key", 1, 2, 10, 0, 0, 0x00, 0x3F},
      {"a target without a section: the command's", 0, 2, 10, 0, 0, 0x0A, 0x0B},
      {"a target without the key", 1, 3, 10, -1, EIO, 0xEE, 0xEE},
      {"a CDB longer than the request holds", 1, 2, 11, -1, EINVAL, 0xEE, 0xEE},
      {"no CDB", 1, 2, 0, -1, EINVAL, 0xEE, 0xEE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 0xEE fill doubles as the expected content of the failing rows, where the buffer must
    // stay as it was.
    bytes data(8, 0xEE);
    result r = scsi_request(fd, c.bus, c.target, c.cdb_length, data);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(data[0], c.first);
    EXPECT_EQ(data[1], c.second);
  }
  dev_close(fd);
}

// Code 0 on controller 0 has no section, so a well-formed request would end in EIO. The rows
// expect EINVAL, EFAULT or ENOTTY instead, which shows that the shape of a request is checked
// before the command is looked up.
TEST_F(qra_sim, malformed_requests_fail_the_ioctl) {
  bytes data(4);
  // This array, block and request have one byte more than the format allows, so that the oversized
  // cases still point at real storage.
  std::uint8_t arg[ARG_SIZE + 1] = {};
  le_put32(arg + ARG_LENGTH, BLOCK_SIZE);
  std::uint8_t block[BLOCK_SIZE + 1] = {};
  // The block states four bytes of data, and that is what makes a missing data buffer an error.
  // The request below states four as well, against the three supplied in the last VXIS row.
  le_put32(block + BLOCK_LENGTH, 4);
  std::uint8_t request[SAS_REQUEST_SIZE + 1] = {};
  le_put16(request + REQ_LENGTH, 4);
  std::uint8_t command_block[COMMAND_BLOCK_SIZE] = {};
  struct {
    const char* what;
    unsigned long request;
    std::size_t arg_size;
    std::uint32_t length;  // the argument's
    std::vector<dev_buffer> buffers;
    int error;
  } cases[] = {
      {"argument too long", QRA_PASS_THRU, ARG_SIZE + 1, BLOCK_SIZE,
       {{.slot = ARG_KEY, .data = block, .size = BLOCK_SIZE}}, EINVAL},
      {"no block beside", QRA_PASS_THRU, ARG_SIZE, BLOCK_SIZE, {}, EFAULT},
      {"block too long", QRA_PASS_THRU, ARG_SIZE, BLOCK_SIZE + 1,
       {{.slot = ARG_KEY, .data = block, .size = BLOCK_SIZE + 1}}, EINVAL},
      {"no data beside", QRA_PASS_THRU, ARG_SIZE, BLOCK_SIZE,
       {{.slot = ARG_KEY, .data = block, .size = BLOCK_SIZE}}, EFAULT},
      {"request of another size", VXIS_PASS_THRU, ARG_SIZE, SAS_REQUEST_SIZE + 1,
       {{.slot = ARG_KEY, .data = request, .size = SAS_REQUEST_SIZE + 1}}, EINVAL},
      {"no command block", VXIS_PASS_THRU, ARG_SIZE, SAS_REQUEST_SIZE,
       {{.slot = ARG_KEY, .data = request, .size = SAS_REQUEST_SIZE},
        {.slot = REQ_DATA_KEY, .data = data.data(), .size = 4}},
       EFAULT},
      {"data shorter than stated", VXIS_PASS_THRU, ARG_SIZE, SAS_REQUEST_SIZE,
       {{.slot = ARG_KEY, .data = request, .size = SAS_REQUEST_SIZE},
        {.slot = REQ_COMMAND_KEY, .data = command_block, .size = COMMAND_BLOCK_SIZE},
        {.slot = REQ_DATA_KEY, .data = data.data(), .size = 3}},
       EFAULT},
      {"unknown request", 0x53444999, ARG_SIZE, BLOCK_SIZE, {}, ENOTTY},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stated length changes with the row and agrees with the buffer passed for it, so an
    // oversized block is refused for its size and not for a mismatch.
    le_put32(arg + ARG_LENGTH, c.length);
    errno = 0;
    EXPECT_EQ(dev_ioctl(fd_, c.request, arg, c.arg_size, c.buffers), -1);
    EXPECT_EQ(errno, c.error);
  }
}

}  // namespace
}  // namespace tvk
