// The misc group: its values, the condition it takes from "nic/ifmapall", the poll
// frequency SETs; and the local SNMP session.
#include "agents/nic/macs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/queue.h"
#include "agents/nic/nic.h"
#include "tests/agents/nic/nic_fixture.h"
#include "tests/support/registry_values.h"

namespace {

using nic_test::row;
using tvk::test::value_int;

// The misc group has two inputs, the global poll_interval and the file "ifmapall", and two
// outputs, the row in the agent's list and the file "misc". The helpers write the one file and
// read the other.
class nic_misc : public nic_test::nic_fixture {
 protected:
  // The file is read again at each call, so a check sees what was last written and not the row in
  // memory.
  OBJECT_T* file() { return read_object((std::string(nic_directory()) + "/misc").c_str()); }
  // The overall condition's file as the logical interfaces' code writes it; none: removed.
  void overall(const int32_t* value) {
    std::string path = std::string(nic_directory()) + "/ifmapall";
    if (value == nullptr) {
      // The result is ignored, since the file may already be gone.
      std::remove((root_ / path).c_str());
      return;
    }
    // The object has one item of 4 bytes and never enters the agent's list: it is built, written
    // out by log_data and freed.
    OBJECT_T* o = create_object(nullptr, 900, path.c_str(), 0, 4, 1);
    ASSERT_NE(o, nullptr);
    define_item(0, &object_items(o)[0], "tvkNicIfLogMapOverallCondition", 4, SIGNED, RD, ENABLED, object_data(o),
                nullptr);
    item_set_i32(&object_items(o)[0], *value);
    ASSERT_EQ(log_data(o), 0);
    free_object(o);
  }
};

// Sends one SET the way the runtime receives it, so the access check runs before the group's own
// handler. SET_GET asks whether the value would be accepted, and SET_SET applies it.
int set_misc(int operation, int item_index, int32_t value) {
  std::vector<unsigned char> packet(1024, 0);
  int size = make_set_packet(packet.data(), packet.size(), 1, "nic/misc", operation, item_index, &value, 4);
  return process_set(packet.data(), size);
}

TEST_F(nic_misc, values_and_poll_frequency) {
  poll_interval = 45;
  ASSERT_EQ(do_nic_misc(), 0);
  OBJECT_T* misc = file();
  ASSERT_NE(misc, nullptr);
  EXPECT_EQ(misc->item_count, 4);
  // Four items of 4 bytes each, with nothing in between.
  EXPECT_EQ(misc->data_size, 16);
  EXPECT_EQ(value_int(misc, "tvkNicMibRevMajor"), 1);
  EXPECT_EQ(value_int(misc, "tvkNicMibRevMinor"), 12);
  EXPECT_EQ(value_int(misc, "tvkNicMibCondition"), 1);
  EXPECT_EQ(value_int(misc, "tvkNicOsCommonPollFreq"), 45);
  // The second call must update the group made by the first, not keep the frequency it was created
  // with.
  poll_interval = 9;
  ASSERT_EQ(do_nic_misc(), 0);
  EXPECT_EQ(value_int(file(), "tvkNicOsCommonPollFreq"), 9);
  // Later calls find the group; once it is gone they fail.
  delete_object(&object_list, nullptr, 0);
  EXPECT_EQ(do_nic_misc(), -1);
}

TEST_F(nic_misc, condition_follows_the_overall_condition) {
  ASSERT_EQ(do_nic_misc(), 0);
  struct {
    const char* what;
    bool file;
    int32_t overall;
    int64_t condition;
  } cases[] = {
      {"every interface ok", true, 2, 2},
      {"no file keeps it", false, 0, 2},
      {"a team degraded", true, 3, 3},
      {"a single adapter failed", true, 4, 4},
      {"no file still keeps it", false, 0, 4},
      {"1 or below reads 1", true, 1, 1},
      {"0", true, 0, 1},
      {"the low-order byte only", true, 0x0203, 3},
      {"a negative value's byte", true, -254, 2},
  };
  // The order of the cases matters: a case without a file expects the condition left by the one
  // before it. Only the low byte counts, so 0x0203 gives 3, and -254, which is 0xFFFFFF02, gives
  // 2; a byte of 0 or 1 gives 1.
  for (const auto& c : cases) {
    overall(c.file ? &c.overall : nullptr);
    ASSERT_EQ(do_nic_misc(), 0) << c.what;
    EXPECT_EQ(value_int(row("nic/misc"), "tvkNicMibCondition"), c.condition) << c.what;
    // The row and the file must agree after each call.
    EXPECT_EQ(value_int(file(), "tvkNicMibCondition"), c.condition) << c.what;
  }
}

TEST_F(nic_misc, poll_frequency_sets) {
  poll_interval = 30;
  ASSERT_EQ(do_nic_misc(), 0);
  struct {
    int32_t seconds;
    int result;
  } cases[] = {{1, -1}, {0, -1}, {-1, -1}, {-2147483647 - 1, -1}, {2, 0}, {300, 0}, {86400, 0}};
  for (const auto& c : cases) {
    // Both operations must give the same answer, with 2 seconds as the lowest value accepted.
    EXPECT_EQ(set_misc(SET_GET, 3, c.seconds), c.result) << c.seconds;
    EXPECT_EQ(set_misc(SET_SET, 3, c.seconds), c.result) << c.seconds;
    if (c.result != 0) {
      // A refused value must not reach the global that sets the timer.
      EXPECT_NE(poll_interval, c.seconds);
    }
  }
  EXPECT_EQ(set_misc(SET_SET, 3, 5), 0);
  EXPECT_EQ(poll_interval, 5);
  // alarm(0) returns the seconds left and cancels the timer, so no signal arrives later in the
  // test. Four is allowed because a second may have begun to run since the SET.
  unsigned left = alarm(0);
  EXPECT_GE(left, 4u);
  EXPECT_LE(left, 5u);
  // The SET itself writes the file; no call of do_nic_misc comes in between.
  EXPECT_EQ(value_int(file(), "tvkNicOsCommonPollFreq"), 5);
  // The other attributes are read-only: the runtime refuses before any handler.
  for (int index : {0, 1, 2}) EXPECT_EQ(set_misc(SET_GET, index, 5), -1) << index;
}

TEST_F(nic_misc, snmp_session) {
  int fd = open_snmp_connection("tvgnicd", "localhost");
  EXPECT_GE(fd, 0);
  EXPECT_EQ(nic_community(), nullptr);  // no community file in this root
  close_snmp_connection();
  // F_GETFD fails on a descriptor that is no longer open, which shows that the session's socket
  // was really closed.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed";
  close_snmp_connection();  // twice is harmless
  setenv("TVK_SNMP_ADDR", "127.0.0.1:0", 1);  // no port 0
  EXPECT_EQ(open_snmp_connection("tvgnicd", "localhost"), -1);
  unsetenv("TVK_SNMP_ADDR");
}

}  // namespace
