// The storage-box row of both writers: the same attributes in the same order, each writer's
// serial number size, offsets and data area, and a row made and written whole.
#include "agentlib/storage/box_row.h"

#include <gtest/gtest.h>

#include <string>

#include "agentlib/registry.h"
#include "tests/support/test_root.h"

namespace {

// The two writers' columns are compared index by index, so an attribute added or moved for one
// writer alone fails here with its index in the message.
TEST(box_row, both_writers_share_names_and_order) {
  for (int i = 0; i < BOX_ATTRIBUTES; ++i) {
    box_column a = box_column_of(box_writer::array, i), s = box_column_of(box_writer::scsi, i);
    EXPECT_STREQ(a.name, s.name) << i;
    EXPECT_EQ(a.type, s.type) << i;
    // The serial number is the one column whose size may differ: 40 bytes for the array writer and
    // 25 for the SCSI writer, as the next test pins down.
    if (i != BOX_SERIAL_NUMBER) {
      EXPECT_EQ(a.size, s.size) << a.name;
    }
  }
  EXPECT_STREQ(box_column_of(box_writer::array, BOX_CNTLR_INDEX).name, "tvkSsBoxCntlrIndex");
  EXPECT_STREQ(box_column_of(box_writer::array, BOX_LOCATION_STRING).name, "tvkSsBoxLocationString");
}

// The serial number starts at 85 for both writers, so its size shifts what follows: 85 + 40 = 125
// against 85 + 25 = 110, and the last column keeps the same 15 byte gap (398 and 383). The data
// areas differ by only 7, so the total cannot be derived from that shift and is checked by itself.
TEST(box_row, layouts_of_each_writer) {
  struct {
    box_writer writer;
    int serial, location_at, last_at, data;
  } cases[] = {{box_writer::array, 40, 125, 398, 658}, {box_writer::scsi, 25, 110, 383, 651}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(box_column_of(c.writer, BOX_SERIAL_NUMBER).size, c.serial);
    EXPECT_EQ(box_value_offset(c.writer, BOX_SERIAL_NUMBER), 85);
    EXPECT_EQ(box_value_offset(c.writer, BOX_CNTLR_HW_LOCATION), c.location_at);
    EXPECT_EQ(box_value_offset(c.writer, BOX_LOCATION_STRING), c.last_at);
    EXPECT_EQ(box_data_size(c.writer), c.data);
  }
}

TEST(box_row, a_row_is_made_with_its_instance_and_read_back) {
  tvk::test::test_root root;
  list_node* list = nullptr;
  const char* path = "/var/spool/torvek/storage/registry/stsys/ss.3.1";
  OBJECT_T* row = create_box_row(&list, 7, path, box_writer::scsi);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "stsys/ss.3.1");
  EXPECT_EQ(row->index_len, 2);
  EXPECT_EQ(row->TableIndex[0], 3);
  EXPECT_EQ(row->TableIndex[1], 1);
  EXPECT_EQ(row->item_count, BOX_ATTRIBUTES);
  // The sum is 2663 bytes; its last term is the SCSI writer's data area from the layout test.
  EXPECT_EQ(row->nbytes, 252 + 22 * 80 + 651);
  // The second argument differs from the first call's, so it is the name taken from the path that
  // causes the refusal.
  EXPECT_EQ(create_box_row(&list, 8, path, box_writer::scsi), nullptr);  // one row a name
  ITEM_T* items = object_items(row);
  for (int i = 0; i < BOX_ATTRIBUTES; ++i) {
    EXPECT_EQ(items[i].access, RD) << i;
    EXPECT_EQ(items[i].status, ENABLED) << i;
    EXPECT_EQ(item_set_handler(&items[i]), nullptr) << i;
    EXPECT_EQ(item_value(&items[i]) - object_data(row), box_value_offset(box_writer::scsi, i));
  }
  item_set_text(&items[BOX_SERIAL_NUMBER], "E4400BX0123");
  item_set_u32(&items[BOX_CONDITION], 3);
  // The row is written out and read again from its path, so the two values below have passed
  // through the file and are not the ones still in memory.
  ASSERT_EQ(log_data(row), 0);
  OBJECT_T* back = read_object(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(item_text(&object_items(back)[BOX_SERIAL_NUMBER]), "E4400BX0123");
  EXPECT_EQ(item_get_u32(&object_items(back)[BOX_CONDITION]), 3u);
  delete_object(&list, nullptr, 0);
}

}  // namespace
