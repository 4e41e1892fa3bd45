// Blinking drive trays: the buffer sent (blink time, drive flags by family), the family and
// driver index from the controller map, the check phase that sends nothing, and refusals.
#include "agents/array/blink.h"

#include <cstring>
#include <string>

#include "agents/array/array.h"
#include "agents/array/command.h"
#include "agents/array/discovery.h"
#include "agents/array/templates.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Two nodes serve the tests: a QRA adapter whose controller has driver index 0 and a SAS adapter
// whose controller has index 2. As the indices differ, a blink sent to the wrong one is not found
// where a test looks.
class blink : public array_fixture {
 protected:
  void SetUp() override {
    array_fixture::SetUp();
    write_adapter(0, adapter(array_family::qra, {controller_spec{.index = 0}}));
    write_adapter(1, adapter(array_family::sas, {controller_spec{.index = 2}}));
    ASSERT_EQ(discover_qra_controllers(), 0);
    ASSERT_EQ(discover_sas_controllers(), 0);
    controller_map[3] = 0;                        // QRA, driver index 0
    controller_map[4] = CONTROLLER_MAP_SAS + 2;   // SAS, driver index 2
    controller_map[5] = 7;                        // QRA, no controller at 7
  }
  // The object's BlinkTime item set with the operation; the handler's result.
  int set(OBJECT_T* object, const char* attribute, uint32_t value, int operation = SET_SET) {
    // The attribute has to name an item of this object, since the index goes straight into the
    // item table.
    int i = lookup_item(object, attribute);
    EXPECT_GE(i, 0);
    ITEM_T* item = &object_items(object)[i];
    return blink_set_handler(operation, object, item, &value);
  }
  // Item 0 holds the controller number in controller, logical drive and physical drive objects
  // alike, and the map turns that number into family and driver index.
  void controller_index(OBJECT_T* object, uint32_t index) {
    item_set_u32(&object_items(object)[0], index);
  }
  // The last blink buffer the node's controller received.
  bytes sent(int node, int index) { return sent_data(node, index, BLINK_DRIVE_TRAY); }
};

// Reads the first four bytes low byte first: 25 arrives as 19 00 00 00. A missing or short buffer
// gives 0, a value no case expects, so it cannot pass for a sent one.
uint32_t blink_time(const bytes& b) { return b.size() >= 4 ? b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24 : 0; }

TEST_F(blink, blink_time_of_the_buffer_and_the_value_stored) {
  OBJECT_T* ctlr = make_ctlr_object(3);
  ASSERT_NE(ctlr, nullptr);
  controller_index(ctlr, 3);
  struct {
    uint32_t value;
    uint32_t sent;
  } cases[] = {{0, 1}, {0xFFFFFFFF, 1}, {25, 25}, {1, 1}};
  // Zero and 0xFFFFFFFF both go out as 1, yet the row and its file keep the value as given, so the
  // change applies to the buffer alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(set(ctlr, "tvkDaCntlrBlinkTime", c.value), 0);
    bytes b = sent(0, 0);
    ASSERT_EQ(b.size(), 512u);
    EXPECT_EQ(blink_time(b), c.sent);
    EXPECT_EQ(static_cast<uint32_t>(value_int(ctlr, "tvkDaCntlrBlinkTime")), c.value);
    EXPECT_EQ(static_cast<uint32_t>(value_int(file_row("ctlr.3"), "tvkDaCntlrBlinkTime")), c.value);
  }
  EXPECT_EQ(sent_count(0, 0, BLINK_DRIVE_TRAY), 4);
}

TEST_F(blink, drives_marked_by_object_and_family) {
  OBJECT_T* ctlr = make_ctlr_object(3);
  OBJECT_T* sas_ctlr = make_ctlr_object(4);
  OBJECT_T* log = make_log_object(1);
  OBJECT_T* phys = make_phys_object(3);
  OBJECT_T* sas_phys = make_phys_object(9);
  ASSERT_TRUE(ctlr && sas_ctlr && log && phys && sas_phys);
  controller_index(ctlr, 3);
  controller_index(sas_ctlr, 4);
  controller_index(log, 3);
  controller_index(phys, 3);
  controller_index(sas_phys, 4);
  ITEM_T* items = object_items(log);
  // Position 0 holds member 1 and spare 5, position 1 member 2 and spare byte 0. With bit 7 added
  // these are 0x81, 0x85, 0x82 and 0x80, the four ids expected below.
  std::memcpy(item_value(&items[lookup_item(log, "tvkDaLogDrvPhyDrvIDs")]), "\x01\x02", 2);
  std::memcpy(item_value(&items[lookup_item(log, "tvkDaLogDrvAvailSpares")]), "\x05", 1);
  // Both physical drives have index 3, so the expected ids 0x83 and 3 differ by family alone.
  item_set_u32(&object_items(phys)[lookup_item(phys, "tvkDaPhyDrvIndex")], 3);
  item_set_u32(&object_items(sas_phys)[lookup_item(sas_phys, "tvkDaPhyDrvIndex")], 3);

  // Flag bytes from offset 8, one per drive id; ids carry bit 7 except on SAS.
  auto flagged = [](const bytes& b) {
    std::vector<int> ids;
    // The scan runs to the end of the buffer, so a flag past id 0xFF would show as well; ids come
    // out in rising order, as the cases list them.
    for (std::size_t at = 8; at < b.size(); ++at)
      if (b[at] == 1) ids.push_back(static_cast<int>(at - 8));
    return ids;
  };
  std::vector<int> all_qra, all_sas;
  // An int counter can pass 0xFF and end the loop; QRA gets 128 ids and SAS 256.
  for (int id = 0x80; id <= 0xFF; ++id) all_qra.push_back(id);
  for (int id = 0; id <= 0xFF; ++id) all_sas.push_back(id);
  struct {
    const char* what;
    OBJECT_T* object;
    const char* attribute;
    int node, index;
    std::vector<int> ids;
  } cases[] = {
      {"controller", ctlr, "tvkDaCntlrBlinkTime", 0, 0, all_qra},
      {"SAS controller", sas_ctlr, "tvkDaCntlrBlinkTime", 1, 2, all_sas},
      // Position by position: members 1 and 2, spare 5, and the 0 beside member 2.
      {"logical drive", log, "tvkDaLogDrvBlinkTime", 0, 0, {0x80, 0x81, 0x82, 0x85}},
      {"physical drive", phys, "tvkDaPhyDrvBlinkTime", 0, 0, {0x83}},
      {"SAS physical drive", sas_phys, "tvkDaPhyDrvBlinkTime", 1, 2, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(set(c.object, c.attribute, 10), 0);
    EXPECT_EQ(flagged(sent(c.node, c.index)), c.ids);
  }
}

TEST_F(blink, the_check_phase_sends_nothing) {
  OBJECT_T* ctlr = make_ctlr_object(3);
  controller_index(ctlr, 3);
  EXPECT_EQ(set(ctlr, "tvkDaCntlrBlinkTime", 30, SET_GET), 0);
  EXPECT_EQ(sent_count(0, 0, BLINK_DRIVE_TRAY), 0);
  EXPECT_EQ(value_int(ctlr, "tvkDaCntlrBlinkTime"), 0);
  // A controller the map does not know is refused only when the blink is sent.
  controller_index(ctlr, 9);
  EXPECT_EQ(set(ctlr, "tvkDaCntlrBlinkTime", 30, SET_GET), 0);
}

TEST_F(blink, refusals_store_nothing) {
  OBJECT_T* ctlr = make_ctlr_object(3);
  // Controller 9 has no map entry from SetUp, 84 is outside the map, and 5 leads to driver index
  // 7, where no adapter has a controller, so the command itself fails.
  struct {
    const char* what;
    uint32_t controller;
    const char* message;
  } cases[] = {
      {"unknown controller", 9, ""},
      {"beyond the slots", 84, ""},
      {"failed command", 5, "BLINK_DRIVE_TRAY Failed for controller num 7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    controller_index(ctlr, c.controller);
    CaptureStderr();
    EXPECT_EQ(set(ctlr, "tvkDaCntlrBlinkTime", 30), -1);
    std::string err = GetCapturedStderr();
    // An empty message means the output is not compared, not that none is written.
    if (*c.message != '\0') {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // One object serves the three cases, which works because a refusal leaves the item at 0.
    EXPECT_EQ(value_int(ctlr, "tvkDaCntlrBlinkTime"), 0);
  }
  // Another attribute is not the handler's.
  controller_index(ctlr, 3);
  uint32_t value = 5;
  // Controller 3 is valid here, so the refusal comes from item 20 alone.
  EXPECT_EQ(blink_set_handler(SET_SET, ctlr, &object_items(ctlr)[20], &value), -1);
  EXPECT_EQ(sent_count(0, 0, BLINK_DRIVE_TRAY), 0);
}

}  // namespace
