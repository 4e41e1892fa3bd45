// The misc group: its values, the condition store and the poll frequency SET.
#include "agents/rmb/misc.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/queue.h"
#include "agents/rmb/rmb.h"
#include "tests/agents/rmb/rmb_fixture.h"

namespace {

using rmb_test::row;
using rmb_test::u32;

class misc : public rmb_test::rmb_fixture {};

// Sends the value as a full SET packet through process_set, as a request would arrive, not by
// calling the handler. The value goes low byte first: 30 becomes 1E 00 00 00.
int set_freq(int operation, std::uint32_t seconds) {
  std::vector<unsigned char> packet(1024, 0);
  unsigned char value[4] = {static_cast<unsigned char>(seconds), static_cast<unsigned char>(seconds >> 8),
                            static_cast<unsigned char>(seconds >> 16), static_cast<unsigned char>(seconds >> 24)};
  int size = make_set_packet(packet.data(), packet.size(), 1, "vqmb/misc", operation, 3, value, 4);
  return process_set(packet.data(), size);
}

TEST_F(misc, values_and_poll_frequency) {
  poll_interval = 5;
  ASSERT_EQ(do_misc(), 1);
  std::string path = std::string(rmb_directory()) + "/misc";
  OBJECT_T* file = read_object(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->item_count, 4);
  // Four items of four bytes each.
  EXPECT_EQ(file->data_size, 16);
  EXPECT_EQ(u32(file, "tvkRmbMibRevMajor"), 1u);
  EXPECT_EQ(u32(file, "tvkRmbMibRevMinor"), 7u);
  EXPECT_EQ(u32(file, "tvkRmbMibCondition"), 2u);
  EXPECT_EQ(u32(file, "tvkRmbOsCommonPollFreq"), 5u);
  // Later calls find the group and store the interval of the time.
  poll_interval = 9;
  ASSERT_EQ(do_misc(), 1);
  EXPECT_EQ(u32(row("vqmb/misc"), "tvkRmbOsCommonPollFreq"), 9u);
  // The group is built once. With object_list cleared under it, a later do_misc returns 0 and does
  // not create it again.
  delete_object(&object_list, nullptr, 0);
  EXPECT_EQ(do_misc(), 0);
}

// Conditions 1 to 4 are accepted. A value outside them returns 0 and leaves the stored one alone,
// while -1 means there is no group to store into. The rejected values follow a 3, so an unwanted
// write would show.
TEST_F(misc, condition_store) {
  EXPECT_EQ(set_misc_condition(3), -1);  // no group yet
  ASSERT_EQ(do_misc(), 1);
  struct {
    int value;
    int result;
    std::uint32_t stored;
  } cases[] = {{3, 1, 3}, {0, 0, 3}, {5, 0, 3}, {-1, 0, 3}, {1, 1, 1}, {4, 1, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(set_misc_condition(c.value), c.result) << c.value;
    EXPECT_EQ(u32(row("vqmb/misc"), "tvkRmbMibCondition"), c.stored) << c.value;
  }
  std::string path = std::string(rmb_directory()) + "/misc";
  // An accepted condition also reaches the file, not just the row in memory.
  EXPECT_EQ(u32(read_object(path.c_str()), "tvkRmbMibCondition"), 4u);
}

// The accepted range is 1 to 60 seconds. 0x10000 + 30 is there because its low 16 bits are 30: a
// value cut to 16 bits would wrongly pass.
TEST_F(misc, poll_frequency_set) {
  poll_interval = 1;
  ASSERT_EQ(do_misc(), 1);
  struct {
    std::uint32_t seconds;
    int result;
  } cases[] = {{0, -1}, {61, -1}, {0x10000 + 30, -1}, {60, 0}, {1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(set_freq(SET_GET, c.seconds), c.result) << c.seconds;
    EXPECT_EQ(poll_interval, 1) << "the check changes nothing";
  }
  EXPECT_EQ(set_freq(SET_SET, 61), -1);
  EXPECT_EQ(poll_interval, 1);
  EXPECT_EQ(set_freq(SET_SET, 30), 0);
  EXPECT_EQ(poll_interval, 30);
  // alarm(0) cancels the pending alarm and returns the seconds left, which shows that the SET
  // armed it with the new interval. 29 allows for a second passing in between.
  unsigned left = alarm(0);
  EXPECT_GE(left, 29u);
  EXPECT_LE(left, 30u);
  std::string path = std::string(rmb_directory()) + "/misc";
  EXPECT_EQ(u32(read_object(path.c_str()), "tvkRmbOsCommonPollFreq"), 30u);
}

}  // namespace
