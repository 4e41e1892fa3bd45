// The board simulator: the board's blocks as its state file describes them, what its
// writes change, what it records, and the failures it makes on demand; malformed requests
// fail the ioctl itself.
#include "platform/dev/vrid.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/dev/state.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using bytes = std::vector<std::uint8_t>;

// Two levels of failure are kept apart here. rc and error tell how the ioctl went, while type and
// status come from the board's own reply, so a refused packet has rc 0 and an error type. The
// accessors read up to byte 11, so the reply must hold at least 12 bytes.
struct board_call {
  int rc;
  int error;
  bytes reply;
  std::uint16_t type() const { return le_get16(reply.data() + 4); }
  std::uint32_t status() const { return le_get32(reply.data() + 8); }
};

// The packet's own length goes into bytes 0 and 1 and the command into bytes 4 and 5; the rest
// stays zero. The length must be at least 6 for both to fit, and the default of 8 makes a packet
// with no body.
bytes header(std::uint16_t command, std::size_t length = 8) {
  bytes p(length, 0);
  le_put16(p.data(), static_cast<std::uint32_t>(length));
  le_put16(p.data() + 4, command);
  return p;
}

// One QMB_SENDPKT: the 16-byte record naming the packet (slot 0) and the reply (slot 8)
// beside it. The reply buffer starts as 0xEE bytes, so what the board left shows.
board_call send_packet(int fd, const bytes& packet, std::size_t reply_size = 12,
                       std::size_t record_size = 16, std::size_t buffer_size = 0) {
  std::uint8_t record[32] = {};
  le_put16(record + 4, static_cast<std::uint32_t>(packet.size()));
  le_put16(record + 12, static_cast<std::uint32_t>(reply_size));
  // A buffer_size other than 0 makes the real buffer differ from the size the record declares,
  // which is how a test offers 99 bytes for a declared 100.
  bytes reply(buffer_size ? buffer_size : reply_size, 0xEE);
  // The packet is copied because it comes in as const, while the buffer descriptor takes the data
  // of a vector that may be written.
  bytes request = packet;
  const dev_buffer buffers[] = {{.slot = 0, .data = request.data(), .size = request.size()},
                                {.slot = 8, .data = reply.data(), .size = reply.size()}};
  errno = 0;
  int rc = dev_ioctl(fd, QMB_SENDPKT, record, record_size, buffers);
  // Values in braces are evaluated from left to right, so errno is read before the reply is
  // copied, which could allocate and change it.
  return {rc, rc < 0 ? errno : 0, reply};
}

// A request with one buffer under a slot (or none) and a 16-byte record.
int request(int fd, unsigned long code, std::uint32_t slot, bytes* buffer) {
  std::uint8_t record[16] = {};
  std::vector<dev_buffer> buffers;
  if (buffer != nullptr) buffers.push_back({.slot = slot, .data = buffer->data(), .size = buffer->size()});
  errno = 0;
  return dev_ioctl(fd, code, record, sizeof record, buffers);
}

// gtest runs TearDown before the members are destroyed, so the descriptor is closed while the test
// root still exists.
class vrid : public ::testing::Test {
 protected:
  // The file is written before the first open, since a board without a file cannot be opened.
  // Later calls replace the file under the same open descriptor, and the next request already
  // answers from the new text. Counts, recorded packets and error sequences in the old file are
  // gone after that.
  void board(const std::string& text) {
    ASSERT_TRUE(test::write_file(root_ / "/dev/vrid", text));
    if (fd_ < 0) fd_ = dev_open("/dev/vrid", O_RDWR);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) dev_close(fd_);
  }
  dev_state state() {
    dev_state s;
    EXPECT_EQ(state_parse(test::read_file(root_ / "/dev/vrid"), &s, nullptr), 0);
    return s;
  }
  // The result is the raw text of the file, so a string keeps its quotes and a number its
  // spelling, such as "0x53". An empty id picks the section that has none. The text is copied into
  // a string while the parsed state is still alive.
  std::string value(const std::string& kind, const std::string& id, const std::string& key) {
    dev_state s = state();
    return std::string(state_get(s, state_section(s, kind, id), key));
  }
  bytes packet_of(const std::string& id) {
    bytes b;
    EXPECT_EQ(state_bytes(value("sent", id, "packet"), &b, nullptr), 0);
    return b;
  }

  test::test_root root_;
  int fd_ = -1;
};

// Nearly every field has a value of its own, so a field put at the wrong offset shows up. The
// thirty bytes of 7E fill the block from byte 70 to byte 99.
constexpr const char* healthy_board =
    "[board]\n"
    "generation = 2\n"
    "[status]\n"
    "flags = 0x0013\n"
    "word14 = 0x1234\n"
    "rom-revision = 2.05\n"
    "rom-date = 2005-12-31 23:59:58\n"
    "self-test = 0x11223344\n"
    "hardware = 0x00020003\n"
    "serial = \"VQ0042\"\n"
    "battery = 0x8064\n"
    "word56 = 0xA5A5A5A5\n"
    "word60 = 0x0BADF00D\n"
    "mask = 0x1FF\n"
    "model = 01 00\n"
    "bytes70 = 7E*30\n"
    "[server]\n"
    "id = \"0123456789\"\n";

TEST_F(vrid, status_block_by_generation) {
  struct {
    const char* generation;
    std::size_t length;
    bool second_fields;
  } cases[] = {{"2", 100, true}, {"1", 60, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generation);
    std::string text = healthy_board;
    // The 14 characters replaced are exactly "generation = 2", so the rest of the board stays the
    // same in both cases.
    text.replace(text.find("generation = 2"), 14, std::string("generation = ") + c.generation);
    board(text);
    // The caller offers 120 bytes, more than the 100 or 60 of the block, so that the bytes behind
    // it can be checked too.
    board_call r = send_packet(fd_, header(QMB_CMD_STATUS), 120);
    ASSERT_EQ(r.rc, 0);
    const std::uint8_t* b = r.reply.data();
    EXPECT_EQ(le_get16(b), c.length);
    // A normal reply has the type of its command with the top bit set: command 2 answers 0x8002,
    // and command 14 answers 0x800E.
    EXPECT_EQ(r.type(), 0x8002);
    EXPECT_EQ(r.status(), 0u);
    EXPECT_EQ(le_get16(b + 12), 0x0013);
    EXPECT_EQ(le_get16(b + 14), 0x1234);
    // The part before the dot goes into the high byte and the part after it into the low byte, so
    // 2.05 becomes 0x0205.
    EXPECT_EQ(le_get16(b + 16), 0x0205);
    // The packed year is counted from 1990 here: 2005 gives 15.
    EXPECT_EQ(le_get32(b + 18), qmb_pack_time({15, 12, 31, 23, 59, 58}));
    EXPECT_EQ(le_get32(b + 22), 0x11223344u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 34), 7), std::string("VQ0042\0", 7));
    EXPECT_EQ(le_get16(b + 54), 0x8064);
    EXPECT_EQ(le_get32(b + 56), 0xA5A5A5A5u);
    if (c.second_fields) {
      EXPECT_EQ(le_get32(b + 30), 0x00020003u);
      EXPECT_EQ(le_get32(b + 60), 0x0BADF00Du);
      EXPECT_EQ(le_get32(b + 64), 0x1FFu);
      EXPECT_EQ(b[68], 1);
      EXPECT_EQ(b[69], 0);
      EXPECT_EQ(b[70], 0x7E);
      EXPECT_EQ(b[99], 0x7E);
    } else {
      // A block of the first generation ends at byte 60. The state file still has word60 and a
      // model, but they must not show up behind that end.
      EXPECT_EQ(le_get32(b + 60), 0u);
      EXPECT_EQ(b[68], 0);
    }
    // The rest of the buffer is the board's zeros, not what the caller had in it.
    EXPECT_EQ(b[110], 0);
  }
}

TEST_F(vrid, dates_count_from_the_boards_year_base) {
  // A model-6 board counts from 2000, every other board from 1990; a word stays a word.
  struct {
    const char* model;
    const char* date;
    std::uint32_t word;
  } cases[] = {
      {"01 00", "2005-12-31 23:59:58", qmb_pack_time({15, 12, 31, 23, 59, 58})},
      {"02 00", "2005-12-31", qmb_pack_time({5, 12, 31, 0, 0, 0})},
      {"01 00", "0x12345678", 0x12345678u},
  };
  // The year 2005 packs as 15 with model 01 00 and as 5 with model 02 00. A date without a time
  // counts as midnight, and a hexadecimal word goes into the reply unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    board(std::string("[status]\nmodel = ") + c.model + "\nrom-date = " + c.date + "\n");
    board_call r = send_packet(fd_, header(QMB_CMD_STATUS), 100);
    EXPECT_EQ(le_get32(r.reply.data() + 18), c.word);
  }
}

TEST_F(vrid, parameter_write_sets_the_flags_and_the_clock) {
  board(healthy_board);
  bytes block = header(QMB_CMD_PARAMETERS, 100);
  // Of 0x0253 only 0x53 is stored: the bit 0x200 is dropped and so never comes back in a status
  // read.
  le_put16(block.data() + 12, 0x0253);  // the clear-log bit is written only
  le_put32(block.data() + 26, 0x3C7F7EBA);
  board_call r = send_packet(fd_, block);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.type(), 0x8003);
  EXPECT_EQ(value("status", "", "flags"), "0x53");
  EXPECT_EQ(value("status", "", "clock"), "0x3C7F7EBA");
  // A flags write carries no time: the clock stays.
  le_put32(block.data() + 26, 0);
  le_put16(block.data() + 12, 0x0013);
  ASSERT_EQ(send_packet(fd_, block).rc, 0);
  EXPECT_EQ(value("status", "", "flags"), "0x13");
  EXPECT_EQ(value("status", "", "clock"), "0x3C7F7EBA");
  board_call read = send_packet(fd_, header(QMB_CMD_STATUS), 100);
  EXPECT_EQ(le_get32(read.reply.data() + 26), 0x3C7F7EBAu);
  // A block of the other generation's length is refused by the board.
  board_call wrong = send_packet(fd_, header(QMB_CMD_PARAMETERS, 60));
  // The refusal comes in the board's reply and not from the ioctl, so rc is 0. The flags below
  // must still be those of the last good write.
  EXPECT_EQ(wrong.rc, 0);
  EXPECT_EQ(wrong.type(), QMB_ERROR_REPLY);
  EXPECT_NE(wrong.status(), 0u);
  EXPECT_EQ(value("status", "", "flags"), "0x13");
}

TEST_F(vrid, server_information_reads_and_writes_the_system_id) {
  board(healthy_board);
  board_call r = send_packet(fd_, header(QMB_CMD_SERVER_INFO), 386);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(le_get16(r.reply.data()), 386);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.reply.data() + 62)), "0123456789");
  struct {
    std::string id;
    const char* stored;
  } cases[] = {{"42", "\"42\""}, {"", "\"\""}, {"123456789012345", "\"123456789012345\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The reply just read serves as the write packet. It already has the right length, so only the
    // command and the id need to change.
    bytes block = r.reply;
    le_put16(block.data() + 4, QMB_CMD_SET_SERVER);
    // All 15 bytes of the id are cleared first, so that "42" does not keep the tail of
    // "0123456789". An id of 15 digits fills the field and leaves no NUL in it, so the board has
    // to stop at the field's end.
    std::memset(block.data() + 62, 0, 15);
    std::memcpy(block.data() + 62, c.id.data(), c.id.size());
    board_call w = send_packet(fd_, block);
    EXPECT_EQ(w.type(), 0x8005);
    EXPECT_EQ(value("server", "", "id"), c.stored);
  }
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_SET_SERVER, 362)).type(), QMB_ERROR_REPLY);
}

// Each packet is kept twice: under [sent] as the latest of all, and under [sent N] as the latest
// of its command, with N in decimal. After the trap and the status read, the first holds the
// status packet and section 14 still holds the trap.
TEST_F(vrid, records_each_packet_overall_and_by_command) {
  board("# board\n");
  bytes trap = header(QMB_CMD_TRAP, 10);
  trap[8] = 0xAB;
  EXPECT_EQ(send_packet(fd_, trap).type(), 0x800E);
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_STATUS), 100).rc, 0);
  EXPECT_EQ(value("sent", "", "count"), "2");
  EXPECT_EQ(packet_of(""), header(QMB_CMD_STATUS));
  EXPECT_EQ(value("sent", "14", "count"), "1");
  EXPECT_EQ(packet_of("14"), trap);
  EXPECT_EQ(value("sent", "2", "count"), "1");
  // A packet shorter than a header is recorded and refused.
  board_call shorter = send_packet(fd_, {0x03, 0x00, 0xAB});
  EXPECT_EQ(shorter.type(), QMB_ERROR_REPLY);
  // The three-byte packet is refused but still counts, so the total goes from 2 to 3.
  EXPECT_EQ(value("sent", "", "count"), "3");
}

TEST_F(vrid, interface_flags_generation_reset_and_shutdown) {
  struct {
    const char* generation;
    // A generation other than 1 or 2 still answers the request, with 0 as its word.
    std::uint32_t word;
  } cases[] = {{"1", QMB_SMIF_FIRST}, {"2", QMB_SMIF_SECOND}, {"3", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generation);
    board(std::string("[board]\ngeneration = ") + c.generation + "\nsmif = 0x20\n");
    bytes smif(12, 0xEE);
    ASSERT_EQ(request(fd_, QMB_GETSMIF, 8, &smif), 0);
    EXPECT_EQ(le_get32(smif.data()), 0x20u);
    EXPECT_EQ(le_get32(smif.data() + 4), 0u);
    EXPECT_EQ(le_get32(smif.data() + 8), c.word);
  }
  // Two writes tell the two records apart: smif keeps the last value only, while smif-written
  // lists both in order.
  for (std::uint32_t flags : {0x31u, 0x71u}) {
    bytes word(4);
    le_put32(word.data(), flags);
    ASSERT_EQ(request(fd_, QMB_SETSMIF, 0, &word), 0);
  }
  EXPECT_EQ(value("board", "", "smif"), "0x71");
  EXPECT_EQ(value("board", "", "smif-written"), "0x31 0x71");
  EXPECT_EQ(dev_ioctl(fd_, QMB_RESET, nullptr, 0), 0);
  EXPECT_EQ(dev_ioctl(fd_, QMB_SHUTDOWN, nullptr, 0), 0);
  // The second shutdown is there to show that calls are counted and not just marked as done.
  EXPECT_EQ(dev_ioctl(fd_, QMB_SHUTDOWN, nullptr, 0), 0);
  EXPECT_EQ(value("board", "", "resets"), "1");
  EXPECT_EQ(value("board", "", "shutdowns"), "2");
}

TEST_F(vrid, driver_record) {
  board("[driver]\nname = \"vrid\"\nversion = \"7.74.1X\"\ndate = 1998-01-23\n"
        "purpose = \"Remote board driver\"\n");
  bytes info(316, 0xEE);
  ASSERT_EQ(request(fd_, QMB_DRVINFO, 8, &info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data())), "vrid");
  // The version field has six bytes, from 50 to 55, and the date follows at once. The seven
  // characters of "7.74.1X" are cut to six with no NUL, so the string needs an explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 50), 6), "7.74.1");
  // The date is packed as year << 9, month << 5 and day, with the full year and no base:
  // 1998-01-23 gives 1023031.
  EXPECT_EQ(le_get32(info.data() + 56), 1998u << 9 | 1u << 5 | 23u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 60)), "Remote board driver");
  bytes small(100);
  EXPECT_EQ(request(fd_, QMB_DRVINFO, 8, &small), -1);
  EXPECT_EQ(errno, EFAULT);
}

TEST_F(vrid, errno_sequences_per_request) {
  // A sequence is used up from the left, one item for each request. "EBUSY*2" stands for two
  // failures and "ok" lets one request through; when the list is empty, requests succeed again.
  board("[errors command-2]\nnext = EBUSY*2 ok EIO\n"
        "[errors getsmif]\nnext = ETIME 5\n");
  struct {
    int rc;
    int error;
  } status_reads[] = {{-1, EBUSY}, {-1, EBUSY}, {0, 0}, {-1, EIO}, {0, 0}, {0, 0}};
  for (const auto& c : status_reads) {
    board_call r = send_packet(fd_, header(QMB_CMD_STATUS), 100);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.error, c.error);
  }
  // Failed requests never reached the board; other commands are not touched.
  EXPECT_EQ(value("sent", "2", "count"), "3");
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_SERVER_INFO), 386).rc, 0);
  bytes smif(12);
  EXPECT_EQ(request(fd_, QMB_GETSMIF, 8, &smif), -1);
  EXPECT_EQ(errno, ETIME);
  EXPECT_EQ(request(fd_, QMB_GETSMIF, 8, &smif), -1);
  // An error may be given as a number as well as by name.
  EXPECT_EQ(errno, 5);
  EXPECT_EQ(request(fd_, QMB_GETSMIF, 8, &smif), 0);
  // Every packet request, whatever its command.
  board("[errors sendpkt]\nnext = EIO\n");
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_TRAP)).error, EIO);
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_TRAP)).rc, 0);
  // A sequence that does not read is a broken device.
  board("[errors sendpkt]\nnext = ESOMETHING\n");
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_TRAP)).error, EIO);
}

TEST_F(vrid, replies_on_demand) {
  struct {
    const char* section;
    std::uint16_t type;
    std::uint32_t status;
    std::size_t filled;  // reply bytes the board wrote (the rest stays cleared)
  } cases[] = {
      {"[reply 2]\ntype = 0xFFFF\n", 0xFFFF, 0, 100},
      {"[reply 2]\nstatus = 9\n", 0x8002, 9, 100},
      {"[reply]\ntype = 0x8034\nstatus = 62\n", 0x8034, 62, 100},
      {"[reply 2]\nlength = 12\n", 0x8002, 0, 12},
      {"[reply 2]\ndata = 0C 00 00 00 34 80 00 00 3E 00 00 00\n", 0x8034, 62, 12},
      {"[reply 4]\ntype = 0xFFFF\n", 0x8002, 0, 100},
  };
  // Each case changes one part of a good reply. With data, the twelve bytes given are the reply:
  // 34 80 at byte 4 reads as 0x8034, and 3E at byte 8 as status 62. A section for command 4 leaves
  // the status command alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    board(std::string(healthy_board) + c.section);
    board_call r = send_packet(fd_, header(QMB_CMD_STATUS), 100);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.type(), c.type);
    EXPECT_EQ(r.status(), c.status);
    // Byte 12 is the low byte of the flags, 0x13, in a full reply. When the reply stops at 12
    // bytes it is 0, so the remainder was cleared and did not keep the 0xEE fill.
    EXPECT_EQ(r.reply[12] != 0, c.filled > 12) << "flags";
  }
  // "skip" lets replies through first; "failed" writes the reply of a failed request too.
  board(std::string(healthy_board) + "[reply 2]\nskip = 1\ntype = 0xFFFF\n");
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_STATUS), 100).type(), 0x8002);
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_STATUS), 100).type(), 0xFFFF);
  // A request that fails is no reply: it does not count down.
  board(std::string(healthy_board) + "[errors sendpkt]\nnext = EIO\n[reply 2]\nskip = 1\ntype = 0xFFFF\n");
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_STATUS), 100).error, EIO);
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_STATUS), 100).type(), 0x8002);
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_STATUS), 100).type(), 0xFFFF);
  board(std::string(healthy_board) +
        "[errors sendpkt]\nnext = EIO EIO\n[reply 2]\ntype = 0x8034\nstatus = 62\nfailed = yes\n");
  board_call failed = send_packet(fd_, header(QMB_CMD_STATUS), 100);
  EXPECT_EQ(failed.error, EIO);
  EXPECT_EQ(failed.type(), 0x8034);
  EXPECT_EQ(failed.status(), 62u);
  board(std::string(healthy_board) + "[errors sendpkt]\nnext = EIO\n");
  // Without "failed", a failed request leaves the caller's buffer as it was, down to the last
  // byte.
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_STATUS), 100).reply, bytes(100, 0xEE));
}

TEST_F(vrid, malformed_requests_fail_the_ioctl) {
  board(healthy_board);
  // Each line breaks one rule: an empty packet, a reply buffer one byte shorter than declared, a
  // reply size below the 12 bytes of a reply's header, and a record one byte short. The first
  // three are EFAULT, the record's size is EINVAL.
  EXPECT_EQ(send_packet(fd_, {}).error, EFAULT);
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_STATUS), 100, 16, 99).error, EFAULT);
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_STATUS), 11).error, EFAULT);
  EXPECT_EQ(send_packet(fd_, header(QMB_CMD_STATUS), 100, 15).error, EINVAL);
  bytes smif(11);
  EXPECT_EQ(request(fd_, QMB_GETSMIF, 8, &smif), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(request(fd_, QMB_SETSMIF, 0, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  std::uint8_t record[16] = {};
  EXPECT_EQ(dev_ioctl(fd_, 0x5A06, record, sizeof record), -1);
  EXPECT_EQ(errno, ENOTTY);
}

// This test does not use the fixture, because it needs a root in which no board file was ever
// written.
TEST(vrid_device, a_missing_board_cannot_be_opened) {
  test::test_root root;
  errno = 0;
  EXPECT_EQ(dev_open("/dev/vrid", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace tvk
