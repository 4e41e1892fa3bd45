// The event driver's simulator: the log's state, reading by position and by number, the
// answer for a room too small, and the changes MODIFY and CLEAR make in the state file.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dev/csm.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using test::read_file;
using test::write_file;

// Entry 9 stands before entry 4 so that the tests can tell order by number from order in the file:
// position 0 must give 4. Entry 9 has four data bytes after its 28 fixed bytes, so its full size
// is 32.
constexpr const char* log_text =
    "[tevt]\npresent = 1\ncounter = 7\n"
    "[event 9]\nseverity = 15\nclass = 11\ncode = 2\ncount = 3\n"
    "initial = 14 1a 0c 1b 09 1e\ndata = 01 00 00 02\n"
    "[event 4]\nseverity = 2\nclass = 33\ncode = 1\ndata = \"admin\" 00\n";

struct reply {
  int result;
  int error;
  std::vector<std::uint8_t> block;
};

// Each call opens and closes the device, so only the state file carries anything from one call to
// the next. The caller's room goes into the first two bytes of the entry area, the same place
// where an answer of "too small" puts the size needed. A result of -2 means the open failed and
// keeps that apart from the ioctl's -1.
reply pass(std::uint32_t function, std::uint32_t selector, std::size_t room,
           std::uint8_t severity = 0) {
  std::vector<std::uint8_t> block(EVT_HEADER_SIZE + room, 0);
  le_put32(block.data() + EVT_TOTAL, static_cast<std::uint32_t>(block.size()));
  le_put32(block.data() + EVT_FUNCTION, function);
  le_put32(block.data() + EVT_SELECTOR, selector);
  le_put16(block.data() + EVT_HEADER_SIZE, static_cast<std::uint32_t>(room));
  block[EVT_HEADER_SIZE + EVT_E_SEVERITY] = severity;
  int fd = dev_open("/dev/tevt", O_RDONLY);
  if (fd < 0) return {-2, errno, {}};
  int r = dev_ioctl(fd, EVT_PASSTHROUGH, block.data(), block.size());
  // errno is saved before dev_close, which may change it.
  int error = r < 0 ? errno : 0;
  dev_close(fd);
  return {r, error, block};
}

// The number follows the entry's 16-bit size, hence the offset of 2.
std::uint32_t number_of(const reply& r) { return le_get32(r.block.data() + EVT_HEADER_SIZE + 2); }

TEST(tevt, log_state_names_the_newest_entry_and_the_counter) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tevt", log_text));
  int fd = dev_open("/dev/tevt", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint8_t state[EVT_STATE_SIZE];
  ASSERT_EQ(dev_ioctl(fd, EVT_JALOG, state, sizeof state), 0);
  EXPECT_EQ(le_get32(state), 9u);
  EXPECT_EQ(le_get32(state + 5), 7u);
  // A block of 4 bytes instead of EVT_STATE_SIZE is refused outright, not filled in part.
  EXPECT_EQ(dev_ioctl(fd, EVT_JALOG, state, 4), -1);
  EXPECT_EQ(errno, EINVAL);
  dev_close(fd);
}

TEST(tevt, reads_by_position_and_by_number) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tevt", log_text));
  // The room decides how the selector is read. With EVT_BULK_ROOM it is a position, so 1 gives
  // entry 9; with 294 it is the lowest number wanted, so 5 also gives entry 9.
  struct row {
    const char* what;
    std::uint32_t selector;
    std::size_t room;
    int result;
    std::uint32_t number;  // of the entry returned, or the size needed on 3
  } rows[] = {
      {"bulk position 0", 0, EVT_BULK_ROOM, EVT_ENTRY, 4},
      {"bulk position 1", 1, EVT_BULK_ROOM, EVT_ENTRY, 9},
      {"bulk past the end", 2, EVT_BULK_ROOM, EVT_NONE, 0},
      {"lowest not below 0", 0, 294, EVT_ENTRY, 4},
      {"lowest not below 5", 5, 294, EVT_ENTRY, 9},
      {"exact", 9, 294, EVT_ENTRY, 9},
      {"none not below 10", 10, 294, EVT_NONE, 0},
      {"room too small", 9, 30, EVT_TOO_SMALL, 32},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    reply a = pass(EVT_READ, r.selector, r.room);
    ASSERT_EQ(a.result, r.result);
    // With 30 bytes of room for an entry of 32, the reply holds the needed size in its first two
    // bytes, and no entry number to compare.
    std::uint32_t got = r.result == EVT_TOO_SMALL ? le_get16(a.block.data() + EVT_HEADER_SIZE)
                                                  : number_of(a);
    if (r.result != EVT_NONE) {
      EXPECT_EQ(got, r.number);
    }
  }
  reply e = pass(EVT_READ, 9, 294);
  const std::uint8_t* entry = e.block.data() + EVT_HEADER_SIZE;
  EXPECT_EQ(le_get16(entry), 32u);
  EXPECT_EQ(entry[EVT_E_SEVERITY], 15);
  EXPECT_EQ(le_get16(entry + EVT_E_CLASS), 11u);
  EXPECT_EQ(le_get16(entry + EVT_E_CODE), 2u);
  EXPECT_EQ(entry[EVT_E_INITIAL + 1], 0x1a);
  EXPECT_EQ(le_get32(entry + EVT_E_COUNT), 3u);
  // The data starts at byte 28, so this is the last of 01 00 00 02.
  EXPECT_EQ(entry[28 + 3], 2);
}

TEST(tevt, chosen_answers_and_failures) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tevt",
                         "[tevt]\nanswer = 7\n[event 1]\nclass = 2\nsize = 20\n"));
  // A set answer wins over the log, which does hold an entry that could be read.
  EXPECT_EQ(pass(EVT_READ, 0, 294).result, 7);
  ASSERT_TRUE(write_file(root / "/dev/tevt", "[tevt]\nfail = 81 83\nerror = 5\n"));
  EXPECT_EQ(pass(EVT_READ, 0, 294).error, 5);
  ASSERT_TRUE(write_file(root / "/dev/tevt", "[tevt]\nfail = 81\nerror = 22\n"));
  EXPECT_EQ(pass(EVT_CLEAR, 0, 294).error, 22);
  // A damaged entry is handed over with the size the log holds.
  ASSERT_TRUE(write_file(root / "/dev/tevt", "[event 1]\nclass = 2\nsize = 20\n"));
  reply a = pass(EVT_READ, 0, 294);
  ASSERT_EQ(a.result, EVT_ENTRY);
  EXPECT_EQ(le_get16(a.block.data() + EVT_HEADER_SIZE), 20u);
}

TEST(tevt, modify_and_clear_change_the_log) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tevt", log_text));
  // The severity goes from 15 to 6, and the read below uses a new descriptor, so it sees what was
  // stored in the file.
  ASSERT_EQ(pass(EVT_MODIFY, 9, 294, 6).result, 0);
  EXPECT_EQ(pass(EVT_READ, 9, 294).block[EVT_HEADER_SIZE + EVT_E_SEVERITY], 6);
  // MODIFY wants the exact number: a read for 8 would go on to entry 9, but here nothing is found.
  EXPECT_EQ(pass(EVT_MODIFY, 8, 294, 6).result, EVT_NONE);
  ASSERT_EQ(pass(EVT_CLEAR, 0, 294).result, 0);
  EXPECT_EQ(pass(EVT_READ, 0, 294).result, EVT_NONE);
  std::string text = read_file(root / "/dev/tevt");
  // CLEAR takes out the event sections and leaves the driver's own section, with its present flag,
  // in place.
  EXPECT_EQ(text.find("[event"), std::string::npos);
  EXPECT_NE(text.find("counter = 9"), std::string::npos);
  EXPECT_NE(text.find("present = 1"), std::string::npos);
}

}  // namespace
}  // namespace tvk
