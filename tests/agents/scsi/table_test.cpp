// The object table: families laid out as the registry files are, RAW values whole, and one
// object per name.
#include "agents/scsi/table.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/storage/box_row.h"
#include "tests/agents/scsi/scsi_fixture.h"

namespace {

using scsi_test::row;

// Checks the SCSI agent's object table against the registry files it yields. create_family_object
// builds an object for a registry path from its family's attributes, log_data writes it out, and
// the tests read it back with registry_file or inspect it in memory through object_items, attr and
// item_value. The layout comes first, then agreement with the storage library's box row, RAW
// lengths, refused creations, and last the row wrapper that writes a file only when its data
// changed.
class object_table : public scsi_test::scsi_fixture {};

TEST_F(object_table, families_make_records_of_their_size) {
  // depth is the number of indexes in the name: scsi/cd.3.0.5.1 has four and scsi/mib none. items
  // and data together fix the file size checked below.
  struct family_case {
    family_id family;
    const char* path;
    int items;
    int data;
    int depth;
  } cases[] = {
      {FAMILY_MIB, "scsi/mib", 3, 12, 0},
      {FAMILY_POLL, "scsi/poll", 1, 4, 0},
      {FAMILY_MOD, "scsi/mod.4", 5, 529, 1},
      {FAMILY_HA, "scsi/ha.3.1", 14, 73, 2},
      {FAMILY_CD, "scsi/cd.3.0.5.1", 7, 53, 4},
      {FAMILY_CDLIB, "scsi/cdlib.3.0.5.0", 12, 158, 4},
      {FAMILY_TAPEPHY, "scsi/tapephy.3.0.4.0", 17, 256, 4},
      {FAMILY_TAPECOUNTER, "scsi/tapecounter.3.0.4.0", 9, 36, 4},
      {FAMILY_TAPELIB, "scsi/tapelib.3.0.4.0", 17, 316, 4},
      {FAMILY_HD, "scsi/hd.3.0.2", 38, 439, 3},
      {FAMILY_ID, "scsi/id.3.0.2", 17, 93, 3},
      {FAMILY_SS, "stsys/ss.3.0", 22, 651, 2},
      {FAMILY_STSYS_MIB, "stsys/mib", 2, 8, 0},
  };
  int rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    OBJECT_T* object = create_family_object(c.family, c.path);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(log_data(object), 0);
    // The file holds 252 bytes ahead of the items, 80 for each item and then the values: scsi/mib
    // gives 252 + 80 * 3 + 12 = 504.
    EXPECT_EQ(std::filesystem::file_size(root_ / (registry_ + "/" + c.path)),
              static_cast<std::uintmax_t>(252 + 80 * c.items + c.data));
    OBJECT_T* back = registry_file(c.path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->item_count, c.items);
    EXPECT_EQ(back->data_size, c.data);
    EXPECT_EQ(back->index_len, c.depth);
    // Values follow one another from the data area's start.
    const ITEM_T* items = object_items(back);
    // The data area begins right behind the last item, so its address depends on the item count
    // read back.
    const char* data = reinterpret_cast<const char*>(items + back->item_count);
    int offset = 0;
    for (int k = 0; k < c.items; ++k) {
      // Values are packed without padding, so an offset is the sum of the sizes before it; a gap
      // or an overlap shifts the ones that follow.
      EXPECT_EQ(item_value(&items[k]) - data, offset) << k;
      EXPECT_EQ(items[k].access, RD);
      EXPECT_EQ(items[k].status, ENABLED);
      EXPECT_EQ(items[k].index, k);
      offset += items[k].size;
    }
    rows += c.items;
  }
  // The item counts above add up to 164. The comparison fails when the table gains rows that no
  // case here covers.
  EXPECT_EQ(rows, ATTR_ROWS);
  OBJECT_T* cd = row("scsi/cd.3.0.5.1");
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->TableIndex[0], 3);
  EXPECT_EQ(cd->TableIndex[3], 1);
  EXPECT_EQ(std::string(attr(row("stsys/ss.3.0"), 21)->name), "tvkSsBoxLocationString");
}

// The drive-array agent writes the same family: the SCSI agent's rows must carry the shared
// layout's attributes at the shared offsets, or the storage daemon misreads one writer's rows.
TEST_F(object_table, storage_box_rows_are_the_shared_layout) {
  OBJECT_T* own = create_family_object(FAMILY_SS, "stsys/ss.5.1");
  // The shared row goes on a list of its own, so both rows can bear the same name at once.
  list_node* list = nullptr;
  OBJECT_T* shared = create_box_row(&list, 1, "stsys/ss.5.1", box_writer::scsi);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(shared, nullptr);
  // Fatal on a mismatch, because the loop indexes both item arrays by the count of the first.
  ASSERT_EQ(own->item_count, shared->item_count);
  EXPECT_EQ(own->data_size, shared->data_size);
  EXPECT_EQ(own->index_len, shared->index_len);
  for (int k = 0; k < own->item_count; ++k) {
    const ITEM_T& a = object_items(own)[k];
    const ITEM_T& b = object_items(shared)[k];
    EXPECT_STREQ(a.name, b.name) << k;
    EXPECT_EQ(a.size, b.size) << a.name;
    EXPECT_EQ(a.type, b.type) << a.name;
    // The two objects lie at different addresses, so offsets within each one's data area are
    // compared, not pointers.
    EXPECT_EQ(item_value(&a) - object_data(own), item_value(&b) - object_data(shared)) << a.name;
  }
  delete_object(&list, nullptr, 0);
}

TEST_F(object_table, raw_values_are_published_whole) {
  struct raw_case {
    family_id family;
    const char* path;
    int index;
    int size;
  } cases[] = {
      {FAMILY_MOD, "scsi/mod.1", MOD_DATE, 7},
      {FAMILY_CDLIB, "scsi/cdlib.1.0.0.0", 9, 28},
      {FAMILY_TAPELIB, "scsi/tapelib.1.0.0.0", 11, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    OBJECT_T* object = create_family_object(c.family, c.path);
    ASSERT_NE(object, nullptr);
    const ITEM_T* item = attr(object, c.index);
    EXPECT_EQ(item->type, RAW);
    EXPECT_EQ(item->size, c.size);
    // len spans the full size although no value has been stored yet, so zero bytes do not shorten
    // a RAW value.
    EXPECT_EQ(item->len, c.size);
  }
}

TEST_F(object_table, a_second_object_of_a_name_is_refused) {
  ASSERT_NE(create_family_object(FAMILY_HA, "scsi/ha.3.0"), nullptr);
  EXPECT_EQ(create_family_object(FAMILY_HA, "scsi/ha.3.0"), nullptr);
  EXPECT_NE(create_family_object(FAMILY_HA, "scsi/ha.3.1"), nullptr);
  // The name is new, so the refusal comes from the range: two attributes starting at ATTR_ROWS - 1
  // would need one row past the table's end.
  EXPECT_EQ(create_scsi_object(8, 2, 0, "scsi/x", ATTR_ROWS - 1), nullptr);
}

TEST_F(object_table, rows_are_rewritten_only_on_change) {
  scsi_row ha;
  scsi_row_attach(&ha, create_family_object(FAMILY_HA, "scsi/ha.2.0"));
  ASSERT_NE(ha.object, nullptr);
  // A new row's zeros count as written: nothing to write yet.
  EXPECT_EQ(rewrite_on_change(&ha), 0);
  EXPECT_FALSE(registry_exists("scsi/ha.2.0"));
  // One changed value makes the data differ from the zeros that counted as written, so the next
  // call returns 1 and creates the file.
  item_set_u32(attr(ha.object, HA_INDEX), 2);
  EXPECT_EQ(rewrite_on_change(&ha), 1);
  EXPECT_EQ(scsi_test::value_u32(registry_file("scsi/ha.2.0"), HA_INDEX), 2u);
  // A file changed behind the agent's back stays until the data changes.
  std::filesystem::remove(root_ / (registry_ + "/scsi/ha.2.0"));
  EXPECT_EQ(rewrite_on_change(&ha), 0);
  item_set_u32(attr(ha.object, HA_TIMEOUTS), 9);
  EXPECT_EQ(rewrite_on_change(&ha), 1);
  EXPECT_EQ(scsi_test::value_u32(registry_file("scsi/ha.2.0"), HA_TIMEOUTS), 9u);
  // With no object attached there is nothing to compare, and the call must answer 0 without
  // touching one.
  scsi_row empty;
  EXPECT_EQ(rewrite_on_change(&empty), 0);
}

}  // namespace
