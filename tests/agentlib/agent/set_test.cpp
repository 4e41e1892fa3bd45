// What a set handler learns of the value it was given: set_value_length() during its call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "tests/support/test_root.h"

namespace {

// -2 is neither a length nor the -1 given outside a call, so a handler that did not run shows up
// in the comparison.
int seen_length = -2;

int record_length(int, OBJECT_T*, ITEM_T*, void*) {
  seen_length = set_value_length();
  return 1;  // accepted, nothing written
}

class set_value : public ::testing::Test {
 protected:
  void SetUp() override {
    sets_disabled = 0;
    // 68 bytes of data: 64 for note, then 4 for count, which is why count's value starts at offset
    // 64.
    object = create_object(&object_list, next_object_id(), "/var/spool/test/set/note", 0, 68, 2);
    ASSERT_NE(object, nullptr);
    define_item(0, object_items(object), "note", 64, RAW, RD_WR, ENABLED, object_data(object),
                record_length);
    define_item(1, object_items(object) + 1, "count", 4, UNSIGNED, RD_WR, ENABLED,
                object_data(object) + 64, record_length);
  }
  void TearDown() override { delete_object(&object_list, nullptr, 0); }

  // The MAIL_SET as the agent receives it: the packet's text and the queue's padding, with
  // its total size field changed by stated_extra.
  int set(int index, const std::string& value, int stated_extra = 0) {
    // The vector is zero-filled, so the PACKET_PAD bytes behind the text are NULs.
    std::vector<unsigned char> packet(set_packet_size(static_cast<int>(value.size())) + PACKET_PAD);
    int size = make_set_packet(packet.data(), packet.size(), 1, "set/note", SET_SET, index,
                               value.data(), static_cast<int>(value.size()));
    // Only the field inside the packet changes. process_set is still told the real size, so a
    // nonzero stated_extra makes the two disagree.
    packet_put_i32(packet.data(), PKT_OBJ_NBYTES, size + stated_extra);
    seen_length = -2;
    return process_set(packet.data(), PKT_MBOX + size);
  }

  tvk::test::test_root root;
  OBJECT_T* object = nullptr;
};

TEST_F(set_value, TheHandlerLearnsTheLengthTheDaemonSent) {
  // The first five cases state the true size, and the handler sees just the bytes sent. The last
  // three lie. Forty extra bytes on a 2-byte value give 10 rather than 42, 400 extra on count give
  // 4, the attribute's size, and a field 300 too small gives 0, not a negative length. The text
  // with a NUL is built with an explicit length, since a plain literal would end before it.
  struct {
    const char* what;
    int index;
    std::string value;
    int stated_extra;
    int length;
  } cases[] = {
      {"an integer", 1, std::string(4, '\7'), 0, 4},
      {"a text with its NUL", 0, std::string("abc\0", 4), 0, 4},
      {"raw bytes", 0, "\1\2\3", 0, 3},
      {"an empty value", 0, "", 0, 0},
      {"a value as long as the attribute", 0, std::string(64, 'x'), 0, 64},
      {"a size field beyond what arrived", 0, "ab", 40, 10},
      {"a size field beyond the handler's buffer", 1, "abcd", 400, 4},
      {"a size field short of the header", 0, "ab", -300, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(set(c.index, c.value, c.stated_extra), 0);
    EXPECT_EQ(seen_length, c.length);
  }
  // The length holds only while a handler runs. The calls above have all returned, so nothing of
  // the last one may remain.
  EXPECT_EQ(set_value_length(), -1) << "outside a handler's call";
}

}  // namespace
