// The object families: data sizes, unaligned offsets, names and instances, the writable
// blink attributes, the spare constructor, and the rewrite of a file only on change.
#include "agents/array/templates.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agents/array/array.h"
#include "agents/array/blink.h"
#include "agents/array/controller.h"
#include "agents/array/pairs.h"
#include "platform/root.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character past the last match, so overlapping matches count too.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class templates : public array_fixture {};

TEST_F(templates, constructors_sizes_names_and_writable_attributes) {
  // Must come before the table, whose initialisers already run the constructors: those that take
  // just a drive or bus number get the 6 in their names from here.
  current.slot = 6;
  struct {
    OBJECT_T* object;
    const char* name;
    // The size includes four address bytes after the last attribute; items counts the attributes
    // alone.
    int data_size, items;
    int blink;  // the writable attribute, -1 none
  } cases[] = {
      {make_ctlr_object(6), "qra/ctlr.6", 1116, 26, 21},
      {make_ctlrpf_object(6), "qra/ctlrpf.6.1", 32, 7, -1},
      {make_accel_object(6), "qra/accel.6", 312, 14, -1},
      {make_log_object(2), "qra/log.6.2", 1080, 17, 14},
      {make_logpf_object(2), "qra/logpf.6.2.1", 56, 13, -1},
      {make_spare_object(4), "qra/spare.6.4", 304, 12, -1},
      {make_phys_err_object(3, 65535), "qra/phys_err.6.3.65535", 316, 15, -1},
      {make_phys_object(3), "qra/phys.6.3", 1054, 64, 55},
      {make_threshold_object(3), "qra/threshold.6.3", 148, 36, -1},
      {make_ss_object(1), "stsys/ss.6.1", 658, 22, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.object, nullptr);
    EXPECT_STREQ(c.object->name, c.name);
    EXPECT_EQ(c.object->data_size, c.data_size);
    EXPECT_EQ(c.object->item_count, c.items);
    // Looking the name up gives the same pointer, so the constructor has also entered the object
    // in the list and not merely built it.
    EXPECT_EQ(row(c.name), c.object);
    const ITEM_T* items = object_items(c.object);
    for (int i = 0; i < c.items; ++i) {
      EXPECT_EQ(items[i].access, i == c.blink ? RD_WR : RD) << i;
      EXPECT_EQ(items[i].status, ENABLED) << i;
      // The set handler has to sit on the same attribute as the write access: a writable attribute
      // without it would accept a value and blink nothing.
      EXPECT_EQ(item_set_handler(&items[i]), i == c.blink ? blink_set_handler : nullptr) << i;
    }
    // The copy's address bytes are the last four, and hold 0.
    const char* data = object_data(c.object);
    const ITEM_T& last = items[c.items - 1];
    // The end of the last value must meet the start of the address bytes. For the controller row
    // that is 1116 - 4 = 1112.
    EXPECT_EQ(item_value(&last) + last.size - data, c.data_size - 4);
    EXPECT_EQ(std::memcmp(data + c.data_size - 4, "\0\0\0\0", 4), 0);
  }
  EXPECT_EQ(std::string(row("stsys/ss.6.1")->path),
            std::string(stsys_directory()) + "/ss.6.1");
  // The error row has three index parts: slot 6, drive 3 and the error number. 65535, the largest
  // 16-bit number, must come back unchanged.
  EXPECT_EQ(row("qra/phys_err.6.3.65535")->index_len, 3);
  EXPECT_EQ(row("qra/phys_err.6.3.65535")->TableIndex[2], 65535);
}

TEST_F(templates, values_are_packed_without_alignment) {
  OBJECT_T* phys = make_phys_object(0);
  ASSERT_NE(phys, nullptr);
  struct {
    const char* attribute;
    // Each value starts where the one before it ends, with no padding: the serial number takes 41
    // bytes from 704, so the next value lies at the odd offset 745. Likewise 781 + 5 = 786.
    int offset, size, type;
  } cases[] = {
      {"tvkDaPhyDrvCntlrIndex", 0, 4, UNSIGNED},
      {"tvkDaPhyDrvModel", 8, 256, STRING},
      {"tvkDaPhyDrvSerialNum", 704, 41, STRING},
      {"tvkDaPhyDrvPreFailMonitoring", 745, 4, UNSIGNED},
      {"tvkDaPhyDrvHostConnector", 781, 5, STRING},
      {"tvkDaPhyDrvBoxOnConnector", 786, 4, UNSIGNED},
      {"tvkDaPhyDrvNegotiatedLinkRate", 1046, 4, UNSIGNED},
  };
  const char* data = object_data(phys);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    int i = lookup_item(phys, c.attribute);
    ASSERT_GE(i, 0);
    const ITEM_T* item = &object_items(phys)[i];
    EXPECT_EQ(item_value(item) - data, c.offset);
    EXPECT_EQ(item->size, c.size);
    EXPECT_EQ(item->type, c.type);
    // The offset worked out from the template must agree with where the constructor really put the
    // value; otherwise code using group_offset would touch a neighbouring attribute.
    EXPECT_EQ(group_offset(phys_group, i), c.offset);
  }
  // An unaligned value reads and writes whole.
  ITEM_T* prefail = &object_items(phys)[lookup_item(phys, "tvkDaPhyDrvPreFailMonitoring")];
  // Offset 745 is not a multiple of four, so the accessors must not rely on an aligned 32-bit
  // access. The byte comparison below expects the low byte first, the host's little-endian order.
  item_set_u32(prefail, 0x01020304);
  EXPECT_EQ(item_get_u32(prefail), 0x01020304u);
  EXPECT_EQ(std::memcmp(data + 745, "\x04\x03\x02\x01", 4), 0);

  struct {
    std::span<const attr_template> group;
    // The number of attributes each trap carries; adding one to a group means changing its count
    // here too.
    std::size_t items;
  } traps[] = {{controller_status_trap_group, 7}, {logical_status_trap_group, 4},
               {spare_status_trap_group, 6},      {physical_status_trap_group, 11},
               {drive_threshold_trap_group, 8},   {accel_status_trap_group, 7},
               {accel_bad_data_trap_group, 5},    {accel_battery_trap_group, 5}};
  for (const auto& t : traps) {
    EXPECT_EQ(t.group.size(), t.items);
    EXPECT_STREQ(t.group[0].name, "tvkDaCntlrHwLocation");
  }
}

TEST_F(templates, rows_of_a_pair_take_the_lower_slot) {
  pair_table[0] = {.active = 11, .active_status = 0, .active_condition = 0, .standby = 10,
                   .standby_status = 0, .standby_condition = 0, .reported_a = 10, .reported_b = 11};
  pair_count = 1;
  // The current controller is the higher slot of the pair, so a row that moves to the lower slot
  // can be told from one that stays.
  current.slot = 11;
  EXPECT_NE(make_ctlr_object(11), nullptr);
  EXPECT_NE(make_phys_object(2), nullptr);
  // The controller row keeps its own slot 11, while the physical drive row is filed under the
  // lower of 11 and 10.
  EXPECT_NE(row("qra/ctlr.11"), nullptr);
  EXPECT_NE(row("qra/phys.10.2"), nullptr);
  // A pair one of whose slots is 0 keeps each member's own index.
  pair_table[0].standby = 0;
  // Taking the plain minimum would give slot 0 here. The drive row is made under 11 instead, a new
  // name beside the phys.10.2 made above.
  EXPECT_NE(make_phys_object(2), nullptr);
  EXPECT_NE(row("qra/phys.11.2"), nullptr);
}

TEST_F(templates, a_spare_is_made_once_and_other_names_once) {
  current.slot = 2;
  OBJECT_T* spare = make_spare_object(5);
  ASSERT_NE(spare, nullptr);
  // A spare can serve several logical drives and so be visited more than once in a pass; the
  // second call hands back the existing row, where a repeated controller row gives null.
  EXPECT_EQ(make_spare_object(5), spare);
  EXPECT_NE(make_ctlr_object(2), nullptr);
  EXPECT_EQ(make_ctlr_object(2), nullptr);
}

TEST_F(templates, a_file_is_written_first_and_then_only_on_change) {
  current.slot = 1;
  OBJECT_T* accel = make_accel_object(1);
  ASSERT_NE(accel, nullptr);
  std::string file = tvk::rooted(accel->path);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(write_if_changed(accel), 1);  // never written: always
  ASSERT_TRUE(std::filesystem::exists(file));
  // With the file gone but the values unchanged, nothing is written: the comparison is with the
  // copy kept in memory, not with the file on disk.
  std::filesystem::remove(file);
  EXPECT_EQ(write_if_changed(accel), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Attribute 1 is the status. Changing it makes the row differ from its kept copy, so the next
  // call writes the file again, and the call after that finds them equal and returns 0.
  item_set_u32(&object_items(accel)[1], 3);
  EXPECT_EQ(write_if_changed(accel), 1);
  EXPECT_EQ(value_int(file_row("accel.1"), "tvkDaAccelStatus"), 3);
  EXPECT_EQ(write_if_changed(accel), 0);
  // Dropping the kept copy puts the row back in its never-written state, so it is written although
  // no value changed.
  forget_written_copy(accel);
  EXPECT_EQ(write_if_changed(accel), 1);
}

}  // namespace

// A row missing from the list fails its class for the pass with the class's messages; the
// other rows of the controller are refreshed.
TEST_F(templates, a_missing_row_fails_its_class_for_the_pass) {
  struct {
    const char* row;
    // The first message names the missing row, the second reports that its whole class failed for
    // the controller.
    const char* messages[2];
    int count = 2;  // messages of the pass
  } cases[] = {
      {"qra/ctlr.3",
       {"\nCan't find controller obj: qra/ctlr.3 for device: /dev/hba/hba0\n",
        "\nCan't get controller info., device: /dev/hba/hba0, slot: 3\n"}},
      {"qra/ctlrpf.3.1",
       {"\nCan't find controller performance obj: qra/ctlrpf.3.1 for device: /dev/hba/hba0\n",
        "\nCan't get controller performance info., device: /dev/hba/hba0, slot: 3\n"}},
      {"qra/accel.3",
       {"\nCan't find posted write obj: qra/accel.3 for device: /dev/hba/hba0\n",
        "\nCan't get accel status, device: /dev/hba/hba0, slot: 3\n"}},
      {"qra/log.3.1",
       {"\nCan't find logical drive obj: qra/log.3.1 for device: /dev/hba/hba0\n",
        "\nCan't get logical drive info., device: /dev/hba/hba0, slot: 3\n"}},
      {"qra/logpf.3.1.1",
       {"\nCan't find logical drive performance monitoring obj: qra/logpf.3.1.1 for device: "
        "/dev/hba/hba0\n",
        "\nCan't get logical drive performance monitoring info., device: /dev/hba/hba0, slot: "
        "3\n"}},
      {"qra/spare.3.4",
       {"\nCan't find spare drive obj: qra/spare.3.4 for device: /dev/hba/hba0\n",
        "\nCan't get spare drive status, device: /dev/hba/hba0, slot: 3\n"},
       4},  // visited for both logical drives
      {"stsys/ss.3.1",
       {"\nCan't find logical drive obj: stsys/ss.3.1 for device: /dev/hba/hba0\n",
        "Can't get storage subsystem info., device: /dev/hba/hba0, slot: 3, bus number: 1\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // Each case starts from an empty agent; otherwise the row deleted in the case before would
    // still be missing and add its own messages.
    agent_cleanup();
    // The demo's adapter: every family has a row.
    write_adapter(0, tvk::test::read_file(tvk::test::source_dir() + "/sim/demo-server/dev/hba/hba0"));
    // Lets the agent build its rows first, since the row to delete must exist.
    cycles(4);
    OBJECT_T* gone = row(c.row);
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(delete_object(&object_list, gone, 0), 0);
    forget_written_copy(nullptr);
    std::string err = cycles(1);
    for (const char* message : c.messages) EXPECT_NE(err.find(message), std::string::npos) << err;
    // The pass goes on with the other classes, which do not fail.
    EXPECT_EQ(count_of(err, "Can't "), c.count) << err;
  }
}
