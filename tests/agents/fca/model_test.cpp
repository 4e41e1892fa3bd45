// The configuration model: identities, families and attachment indices, and its build and
// rebuild against the simulated host controllers and storage systems.
#include "agents/fca/model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/fca/family.h"
#include "tests/agents/fca/model_fixture.h"

namespace {

using tvk::test::state_text;
using tvk::test::vasa_host;
using tvk::test::vasa_node;

// snprintf cuts a text that is longer than its field and still terminates it; the zeroed start
// leaves anything else in the identity empty.
FcaBoxIdentity identity(const char* serial, const char* board, const char* wwn) {
  FcaBoxIdentity id{};
  std::snprintf(id.serial, sizeof id.serial, "%s", serial);
  std::snprintf(id.scsi_board_serial, sizeof id.scsi_board_serial, "%s", board);
  std::snprintf(id.wwn, sizeof id.wwn, "%s", wwn);
  return id;
}

TEST(box_identity, equal_by_serial_then_board_serial_then_world_wide_name) {
  // A field decides as soon as either side has it: "CH1" against an empty serial is already a
  // mismatch, and different boards are not rescued by equal names. Two identities with nothing in
  // them do not match either, or all unnamed systems would fold into one.
  struct {
    FcaBoxIdentity a, b;
    bool same;
  } cases[] = {
      {identity("CH1", "B1", "W1"), identity("CH1", "B2", "W2"), true},   // the serial decides
      {identity("CH1", "B1", "W1"), identity("CH2", "B1", "W1"), false},
      {identity("CH1", "", ""), identity("", "", ""), false},              // one serial empty
      {identity("", "B1", "W1"), identity("", "B1", "W2"), true},          // then the board
      {identity("", "B1", "W1"), identity("", "B2", "W1"), false},
      {identity("", "", "W1"), identity("", "", "W1"), true},              // then the name
      {identity("", "", "W1"), identity("", "", "W2"), false},
      {identity("", "", ""), identity("", "", ""), false},                 // nothing to tell by
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a.serial) + "/" + c.a.scsi_board_serial + "/" + c.a.wwn + " vs " + c.b.serial +
                 "/" + c.b.scsi_board_serial + "/" + c.b.wwn);
    EXPECT_EQ(fca_same_box(c.a, c.b), c.same);
    EXPECT_EQ(fca_same_box(c.b, c.a), c.same);
  }
}

TEST(box_identity, read_from_subsystem_information) {
  std::uint8_t info[1024] = {};
  // Copies 37 characters without a terminator; the reader takes 32 from offset 4 and ends the
  // string itself, so "extra" must not show up.
  std::memcpy(info + 4, "0123456789ABCDEF0123456789ABCDEFextra", 37);  // 32 characters at most
  std::memcpy(info + 244, "BOARD", 5);
  const std::uint8_t wwn[8] = {0x50, 0x06, 0x0B, 0, 0, 0xC2, 0x62, 0x0A};
  std::memcpy(info + 420, wwn, 8);
  FcaBoxIdentity id = fca_box_identity(info);
  EXPECT_STREQ(id.serial, "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_STREQ(id.scsi_board_serial, "BOARD");
  EXPECT_STREQ(id.wwn, "50060B0000C2620A");
  std::memset(info + 420, 0, 8);
  EXPECT_STREQ(fca_box_identity(info).wwn, "");  // all zeros: no name
}

TEST(box_family, board_ids_select_the_families) {
  struct {
    std::uint32_t board;
    std::uint8_t model, connection, slot0_type, slot1_type, supplies, fans, temperatures, family8;
  } cases[] = {
      {0x1D7A0D02, 2, 2, 2, 4, 2, 1, 3, 0},  // controller in slot 1
      {0x1D7A0D04, 4, 3, 2, 5, 0, 0, 0, 0},
      {0x1D7A0D07, 7, 3, 2, 5, 0, 0, 0, 0},
      {0x1D7A0D08, 8, 3, 6, 6, 0, 0, 0, 1},  // both slots
      {0x12345678, 1, 1, 2, 2, 0, 0, 0, 0},  // no family: the connection type stays
  };
  for (const auto& c : cases) {
    FcaBox box{};
    // Starting values that tell changed from untouched: board 0x1D7A0D02 found through slot 1
    // changes that slot's type to 4 and leaves slot 0 at 2, 0x1D7A0D08 sets both, and the unknown
    // board leaves connection 1 and both types as they were.
    box.connection_type = 1;
    box.io_slots[0].controller_type = box.io_slots[1].controller_type = 2;
    fca_apply_family(&box, c.board, 1);
    SCOPED_TRACE(testing::Message() << std::hex << c.board);
    EXPECT_EQ(box.model, c.model);
    EXPECT_EQ(box.connection_type, c.connection);
    EXPECT_EQ(box.io_slots[0].controller_type, c.slot0_type);
    EXPECT_EQ(box.io_slots[1].controller_type, c.slot1_type);
    EXPECT_EQ(box.supply_count, c.supplies);
    EXPECT_EQ(box.fan_count, c.fans);
    EXPECT_EQ(box.temperature_count, c.temperatures);
    EXPECT_EQ(box.family8, c.family8);
  }
}

TEST(attachment_index, packs_its_fields) {
  // The host is in bits 24 to 31, the host port less 1 from bit 20, the type less 2 from bit 18,
  // the box from bit 2 and the device port less 1 at the bottom. The second row comes to
  // 0x03140015. Box 0xFFFF fills bits 2 to 17 and does not run into the type. Masking makes host
  // port 5 share the index of port 1.
  struct {
    std::uint32_t host;
    std::uint8_t host_port, type;
    std::uint16_t box;
    std::uint8_t device_port;
    std::uint32_t want;
  } fibre[] = {
      {0, 1, 2, 1, 1, 0x00000004},
      {3, 2, 3, 5, 2, 0x03000000 | 1 << 20 | 1 << 18 | 5 << 2 | 1},
      {0x1FF, 1, 2, 1, 2, 0xFF000005},            // host index kept to 8 bits
      {1, 5, 2, 0xFFFF, 4, 0x01000000 | 0x3FFFC | 3 | 0 << 20},  // port 5: (5 - 1) & 3 = 0
  };
  for (const auto& c : fibre)
    EXPECT_EQ(fca_fibre_index(c.host, c.host_port, c.type, c.box, c.device_port), c.want) << std::hex << c.want;
  // The SCSI attachment index is the packed value itself, also for slot 0.
  EXPECT_EQ(fca_scsi_index(0, 0, 0, 0), 0u);
  // One byte per argument, the first on top, and nothing is lessened by 1 as in the fibre index:
  // 0, 2, 5, 0 gives 00 02 05 00.
  EXPECT_EQ(fca_scsi_index(0, 2, 5, 0), 0x00020500u);
  EXPECT_EQ(fca_scsi_index(5, 1, 2, 3), 0x05010203u);
}

// A host controller and the storage systems behind its nodes.
class model : public fca_test::model_fixture {
 protected:
  // A storage system with one controller (failing the commands of fail), a logical drive
  // over drives 0 and 1 with spare 7.
  static state_text box(const std::string& serial, std::uint32_t stamp = 1, const std::string& drive0 = "D0",
                        const std::string& fail = "") {
    state_text s;
    s.section("system").text("serial", serial).number("buses", 2).number("bays", 7);
    s.section("controller", 0).text("serial", serial + "-C0");
    // A value goes to the section opened last, so this has to stand between the controller and the
    // logical drive for the failures to be the controller's.
    if (!fail.empty()) s.set("fail", fail);
    s.section("logical", 0).number("stamp", stamp).list("drives", {0, 1}).list("spares", {7}).number("block-size", 512);
    s.section("drive", 0).text("serial", drive0).number("bay", 0);
    s.section("drive", 1).text("serial", "D1").number("bay", 1);
    s.section("drive", 7).text("serial", "D7").number("bay", 3);
    return s;
  }

  // Gives the numbers in list order, so the expected vectors check the order of the boxes as well
  // as their numbering.
  std::vector<std::uint16_t> numbers() const {
    std::vector<std::uint16_t> out;
    for (const FcaBox* b = list.boxes; b != nullptr; b = b->next) out.push_back(b->number);
    return out;
  }
};

TEST_F(model, one_storage_system_through_two_host_controllers) {
  ASSERT_TRUE(write("/dev/hba/systems/a", box("CH-A")));
  ASSERT_TRUE(write("/dev/hba/systems/b", box("CH-B")));
  host("/dev/hba/fc0", {"/dev/hba/systems/a"});
  host("/dev/hba/fc1", {"/dev/hba/systems/a"}, 4);
  ASSERT_EQ(build_fca_list(&list), 0);
  ASSERT_EQ(numbers(), (std::vector<std::uint16_t>{1}));
  FcaBox* a = list.boxes;
  // References count paths: the same serial behind both host controllers gives one box held twice,
  // and its controller is counted the same way.
  EXPECT_EQ(a->refs, 2);
  ASSERT_NE(list.hosts, nullptr);
  ASSERT_NE(list.hosts->next, nullptr);
  EXPECT_EQ(list.hosts->paths->box, a);
  EXPECT_EQ(list.hosts->next->paths->box, a);
  EXPECT_STREQ(list.hosts->location, "Slot 3");
  EXPECT_STREQ(list.hosts->next->location, "Slot 4");
  EXPECT_EQ(a->controllers[0]->refs, 2);

  // The second host controller's node stops answering: its path is dead but stays, so that
  // the failure stays visible, and the storage system keeps both references.
  host("/dev/hba/fc1", {""}, 4);
  ASSERT_EQ(rebuild(), 0);
  ASSERT_NE(list.hosts->next->paths, nullptr);
  EXPECT_EQ(a->refs, 2);
  EXPECT_EQ(numbers(), (std::vector<std::uint16_t>{1}));

  // The node answers again, now with another storage system: the path lets the first go.
  host("/dev/hba/fc1", {"/dev/hba/systems/b"}, 4);
  ASSERT_EQ(rebuild(), 0);
  // The path was counted on CH-A until now. Moving it to CH-B takes one reference off the old box
  // and its controller, leaving 1 each for the first host's path, and CH-B gets the next number.
  EXPECT_EQ(box_of("CH-A")->refs, 1);
  EXPECT_EQ(box_of("CH-A")->controllers[0]->refs, 1);
  ASSERT_NE(box_of("CH-B"), nullptr);
  EXPECT_EQ(box_of("CH-B")->refs, 1);
  EXPECT_EQ(numbers(), (std::vector<std::uint16_t>{1, 2}));
}

TEST_F(model, an_alive_path_not_found_again_is_released) {
  ASSERT_TRUE(write("/dev/hba/systems/a", box("CH-A")));
  host("/dev/hba/fc0", {"/dev/hba/systems/a"});
  ASSERT_EQ(build_fca_list(&list), 0);
  ASSERT_EQ(numbers(), (std::vector<std::uint16_t>{1}));
  // The controller answers its node but no longer its subsystem information: the node is
  // skipped, and its old path, alive, goes with the storage system.
  ASSERT_TRUE(write("/dev/hba/systems/a", box("CH-A", 1, "D0", "0x66")));
  // Here the node is alive but yields no path, unlike the silent node in the test above, whose
  // dead path is kept. Releasing the path drops the last reference, and the box leaves the list
  // with it.
  ASSERT_EQ(rebuild(), 0);
  EXPECT_EQ(list.hosts->paths, nullptr);
  EXPECT_EQ(list.boxes, nullptr);
}

TEST_F(model, storage_systems_without_serial_numbers_are_told_by_their_board) {
  // Leaves out the chassis serial, so that the comparison falls through to the board serial.
  auto unnamed = [](const char* board) {
    state_text s;
    s.section("system").text("scsi-board-serial", board);
    s.section("controller", 0).text("serial", std::string("C-") + board);
    return s;
  };
  ASSERT_TRUE(write("/dev/hba/systems/a", unnamed("SB1")));
  ASSERT_TRUE(write("/dev/hba/systems/b", unnamed("SB1")));
  ASSERT_TRUE(write("/dev/hba/systems/c", unnamed("SB2")));
  ASSERT_TRUE(write("/dev/hba/systems/d", state_text().section("system").section("controller", 0)));
  ASSERT_TRUE(write("/dev/hba/systems/e", state_text().section("system").section("controller", 0)));
  host("/dev/hba/fc0", {"/dev/hba/systems/a", "/dev/hba/systems/b", "/dev/hba/systems/c",
                        "/dev/hba/systems/d", "/dev/hba/systems/e"});
  ASSERT_EQ(build_fca_list(&list), 0);
  // a and b are one, c another; d and e, with nothing to tell them by, one each.
  ASSERT_EQ(numbers(), (std::vector<std::uint16_t>{1, 2, 3, 4}));
  // Both references come from one host controller, through nodes 0 and 1: a box is counted per
  // path, not per host.
  EXPECT_EQ(list.boxes->refs, 2);
  EXPECT_STREQ(list.boxes->scsi_board_serial, "SB1");
}

TEST_F(model, rebuild_takes_over_logical_drives_by_stamp_and_count) {
  // A logical drive is taken over when both its stamp and its number of data drives are as before;
  // the row with stamp 1 but three drives instead of two shows that an equal stamp is not enough.
  struct {
    const char* change;
    std::uint32_t stamp;
    std::vector<std::int64_t> drives;
    bool kept;
  } cases[] = {
      {"nothing", 1, {0, 1}, true},
      {"the stamp", 2, {0, 1}, false},
      {"the data-drive count", 1, {0, 1, 2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case starts from an empty list; otherwise the build would meet the drives left by the
    // case before, and the marker could survive from there.
    free_fca_list(&list);
    ASSERT_TRUE(write("/dev/hba/systems/a", box("CH-A")));
    host("/dev/hba/fc0", {"/dev/hba/systems/a"});
    ASSERT_EQ(build_fca_list(&list), 0);
    ASSERT_NE(list.boxes->logicals, nullptr);
    list.boxes->logicals->previous_status = 7;  // what the traps remember
    state_text s;
    s.section("system").text("serial", "CH-A");
    s.section("controller", 0).text("serial", "CH-A-C0");
    s.section("logical", 0).number("stamp", c.stamp).set("drives", [&] {
      std::string out;
      for (auto d : c.drives) out += std::to_string(d) + " ";
      return out;
    }());
    ASSERT_TRUE(write("/dev/hba/systems/a", s));
    ASSERT_EQ(rebuild(), 0);
    ASSERT_NE(list.boxes->logicals, nullptr);
    // The marker 7 set after the first build tells a record that was kept from a new one, which
    // starts at 0.
    EXPECT_EQ(list.boxes->logicals->previous_status, c.kept ? 7 : 0);
    // Element 0 holds the number of data drives, so the last case gives 3.
    EXPECT_EQ(list.boxes->logicals->data_ids[0], c.drives.size());
    EXPECT_EQ(list.boxes->logicals->stamp, c.stamp);
  }
}

TEST_F(model, a_drive_is_replaced_when_its_serial_number_changes) {
  // The empty serial is the odd case: a pulled drive does not replace the record, which keeps both
  // its remembered status and "D0". A different serial that is not empty makes a new record with
  // status 0.
  struct {
    const char* serial;  // drive 0 at the rebuild; "" for an empty bay
    bool kept;
  } cases[] = {{"D0", true}, {"D0-NEW", false}, {"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    free_fca_list(&list);
    ASSERT_TRUE(write("/dev/hba/systems/a", box("CH-A")));
    host("/dev/hba/fc0", {"/dev/hba/systems/a"});
    ASSERT_EQ(build_fca_list(&list), 0);
    FcaPhysical* d0 = list.boxes->physicals;
    ASSERT_NE(d0, nullptr);
    ASSERT_EQ(d0->id, 0);
    d0->previous_status = 3;
    ASSERT_TRUE(write("/dev/hba/systems/a", box("CH-A", 1, c.serial)));
    ASSERT_EQ(rebuild(), 0);
    ASSERT_NE(list.boxes->physicals, nullptr);
    EXPECT_EQ(list.boxes->physicals->id, 0);
    EXPECT_EQ(list.boxes->physicals->previous_status, c.kept ? 3 : 0);
    EXPECT_STREQ(list.boxes->physicals->serial, c.kept ? "D0" : c.serial);
  }
}

TEST_F(model, drives_and_spares_of_a_storage_system) {
  state_text t;
  t.section("system").text("serial", "CH-A").set("present", "0 1 2 3 7").set("external", "2");
  t.section("controller", 0).text("serial", "CH-A-C0");
  t.section("logical", 0).number("stamp", 1).list("drives", {0, 1}).list("spares", {7});
  for (int id : {0, 1}) t.section("drive", id).text("serial", "D" + std::to_string(id));
  t.section("drive", 2).text("serial", "D2").text("model", "DISK 36G").number("bay", 2).number("blocks", 71132960)
      .number("block-size", 512).number("rpm", 15000).number("monitoring", 1).number("drive-type", 0)
      .number("transfer", 0x0D).number("speed-flags", 0x01).number("smart", 0x04)
      .number("spin-up-threshold", 3000).number("function-1-threshold", 90).number("function-2-threshold", 0xFFFF)
      .number("reallocation-threshold", 500);
  // 0xA2 fails for drive 3 alone, as the failure is set in its section; drive 2 still gets its
  // thresholds.
  t.section("drive", 3).text("serial", "D3").set("fail", "0xA2");
  t.section("drive", 7).text("serial", "D7").number("bay", 3);
  ASSERT_TRUE(write("/dev/hba/systems/a", t));
  host("/dev/hba/fc0", {"/dev/hba/systems/a"});
  ASSERT_EQ(build_fca_list(&list), 0);
  FcaBox* b = list.boxes;
  std::vector<int> ids;
  for (const FcaPhysical* d = b->physicals; d != nullptr; d = d->next) ids.push_back(d->id);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 7}));  // present and configured, ascending

  const FcaPhysical* d2 = b->physicals->next->next;
  EXPECT_STREQ(d2->model, "DISK 36G");
  // A MiB is 2048 such blocks: 71132960 / 2048 = 34732.9, with the fraction dropped.
  EXPECT_EQ(d2->size, 34732u);  // 71132960 blocks of 512 bytes
  EXPECT_EQ(d2->bus, 1);
  EXPECT_EQ(d2->bay, 2);
  EXPECT_EQ(d2->placement, 3);  // external
  EXPECT_EQ(d2->type, 2);
  EXPECT_EQ(d2->width, 3);
  EXPECT_EQ(d2->speed, 6);
  EXPECT_EQ(d2->rotation, 4);
  EXPECT_EQ(d2->has_monitoring, 2);
  EXPECT_EQ(d2->pre_failure, 3);
  EXPECT_EQ(d2->smart_status, 2);
  EXPECT_EQ(d2->threshold_spin_up, 3000);
  EXPECT_EQ(d2->threshold_reallocations, 500);
  EXPECT_EQ(d2->threshold_function_tests[0], 80);
  EXPECT_EQ(d2->threshold_function_tests[1], 255);  // no threshold
  const FcaPhysical* d3 = d2->next;
  // A failed thresholds read does not cost the drive its place in the list. Each field falls back
  // to its own value for none: -1 for reallocations, 0xFFFF for spin-up, 255 for the function
  // tests, the same 255 that drive 2 gets for a threshold of 0xFFFF.
  EXPECT_EQ(d3->threshold_reallocations, -1);  // the thresholds command failed
  EXPECT_EQ(d3->threshold_spin_up, 0xFFFF);
  EXPECT_EQ(d3->threshold_function_tests[0], 255);
  EXPECT_EQ(d3->placement, 2);

  ASSERT_NE(b->spares, nullptr);
  const FcaSpare* spare = b->spares;
  EXPECT_EQ(spare->id, 7);
  EXPECT_EQ(spare->status, 2);  // a new spare is inactive
  // 255 means no value in this field and the two after it, as a new spare replaces nothing yet.
  EXPECT_EQ(spare->percent_rebuild, 255);
  EXPECT_EQ(spare->replaced_bus, 255);
  EXPECT_EQ(spare->replaced_bay, 255);
  EXPECT_EQ(spare->bus, 2);  // from the physical drive 7: bus 1 + 1
  EXPECT_EQ(spare->bay, 3);
  EXPECT_EQ(spare->next, nullptr);
}

TEST_F(model, numbering_after_a_restart_takes_the_lowest_unused_number) {
  // All four systems exist from the start, but the model sees one only while a node of the host
  // leads to it.
  for (const char* s : {"X", "Y", "Z", "W"}) ASSERT_TRUE(write(std::string("/dev/hba/systems/") + s, box(s)));
  // The loop has three nodes; the third answers later.
  host("/dev/hba/fc0", {"/dev/hba/systems/X", "/dev/hba/systems/Y", ""});
  ASSERT_EQ(build_fca_list(&list), 0);
  ASSERT_EQ(numbers(), (std::vector<std::uint16_t>{1, 2}));
  // A third storage system after the restart: 1 and 2 are held, it takes 3.
  host("/dev/hba/fc0", {"/dev/hba/systems/X", "/dev/hba/systems/Y", "/dev/hba/systems/Z"});
  ASSERT_EQ(rebuild(), 0);
  EXPECT_EQ(box_of("Z")->number, 3);
  EXPECT_EQ(box_of("X")->number, 1);
  // X goes and W comes: W takes X's number, the lowest unused; the others keep theirs.
  host("/dev/hba/fc0", {"/dev/hba/systems/W", "/dev/hba/systems/Y", "/dev/hba/systems/Z"});
  ASSERT_EQ(rebuild(), 0);
  EXPECT_EQ(box_of("X"), nullptr);
  // Y and Z hold 2 and 3, so 1 must already count as free when W is numbered; if X still held it,
  // W would be 4.
  EXPECT_EQ(box_of("W")->number, 1);
  EXPECT_EQ(box_of("Y")->number, 2);
  EXPECT_EQ(box_of("Z")->number, 3);
}

TEST_F(model, an_unreached_redundant_partner_is_a_placeholder) {
  // The host reaches slot 0 only, yet the system reports a redundant partner in slot 1. What is
  // known of that partner comes through the controller that answers.
  state_text s;
  s.section("system").text("serial", "CH-A").number("redundancy", 1);
  s.section("controller", 0).text("serial", "C0").text("firmware", "2.50").text("product-revision", "B");
  s.section("controller", 1).text("serial", "C1").bytes("wwn", {0x50, 6, 0x0B, 0, 0, 0xC2, 0x62, 2})
      .text("accel-serial", "AC1");
  ASSERT_TRUE(write("/dev/hba/systems/a", s));
  host("/dev/hba/fc0", {"/dev/hba/systems/a"});
  ASSERT_EQ(build_fca_list(&list), 0);
  const FcaController* p = list.boxes->controllers[1];
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->placeholder, FCA_PLACEHOLDER);
  EXPECT_EQ(p->io_slot, 2);
  EXPECT_STREQ(p->serial, "C1");
  EXPECT_STREQ(p->wwn, "50060B0000C26202");
  EXPECT_STREQ(p->accel.serial, "AC1");
  // The state gives controller 1 no firmware; 2.50 is that of the reached partner.
  EXPECT_STREQ(p->firmware, "2.50");
  // No path leads to a placeholder, so its count is 0; that is what lets it be dropped when
  // redundancy ends below.
  EXPECT_EQ(p->refs, 0);
  EXPECT_EQ(list.boxes->controllers[0]->placeholder, FCA_REAL);
  EXPECT_EQ(list.boxes->redundant, 1);

  // No redundancy any more, and no path uses the placeholder: it goes.
  state_text t;
  t.section("system").text("serial", "CH-A");
  t.section("controller", 0).text("serial", "C0");
  ASSERT_TRUE(write("/dev/hba/systems/a", t));
  ASSERT_EQ(rebuild(), 0);
  EXPECT_EQ(list.boxes->controllers[1], nullptr);
  EXPECT_EQ(list.boxes->redundant, 0);
}

TEST_F(model, a_failed_identify_ends_the_build_with_what_was_handled) {
  ASSERT_TRUE(write("/dev/hba/systems/a", box("CH-A")));
  ASSERT_TRUE(write("/dev/hba/systems/b", box("CH-B", 1, "D0", "0x11")));
  host("/dev/hba/fc0", {"/dev/hba/systems/a", "/dev/hba/systems/b"});
  host("/dev/hba/fc1", {"/dev/hba/systems/a"});
  EXPECT_NE(build_fca_list(&list), 0);
  // The first host controller, whose second path failed, is in the list; the second was
  // never reached.
  ASSERT_NE(list.hosts, nullptr);
  EXPECT_EQ(list.hosts->next, nullptr);
  // One, not two: the path through fc1 was never made. The box handled before the failure stays in
  // the list and counts just the path that exists.
  EXPECT_EQ(box_of("CH-A")->refs, 1);
}

TEST_F(model, a_failed_configuration_read_keeps_the_drives_it_had) {
  state_text s;
  s.section("system").text("serial", "CH-A");
  s.section("controller", 0).text("serial", "C0");
  s.section("logical", 0).number("stamp", 1).list("drives", {0});
  s.section("logical", 1).number("stamp", 2).list("drives", {1});
  ASSERT_TRUE(write("/dev/hba/systems/a", s));
  host("/dev/hba/fc0", {"/dev/hba/systems/a"});
  ASSERT_EQ(build_fca_list(&list), 0);
  ASSERT_NE(list.boxes->logicals, nullptr);
  ASSERT_NE(list.boxes->logicals->next, nullptr);
  list.boxes->logicals->previous_status = 2;
  list.boxes->logicals->next->previous_status = 2;

  state_text t;
  t.section("system").text("serial", "CH-A");
  t.section("controller", 0).text("serial", "C0");
  t.section("logical", 0).number("stamp", 1).list("drives", {0});
  // The failure is set in the section of logical drive 1, so it does not touch the configuration
  // read of drive 0. The model numbers the two from 1, hence 1 and 2 below.
  t.section("logical", 1).number("stamp", 2).list("drives", {1}).set("fail", "0x50");
  ASSERT_TRUE(write("/dev/hba/systems/a", t));
  // The rebuild reports the error but must not drop what it could not read again: both records,
  // recognised by the marker 2, are still there in their old order.
  EXPECT_NE(rebuild(), 0);
  std::vector<int> kept;
  for (const FcaLogical* d = list.boxes->logicals; d != nullptr; d = d->next)
    if (d->previous_status == 2) kept.push_back(d->number);
  EXPECT_EQ(kept, (std::vector<int>{1, 2}));
}

TEST_F(model, storage_system_values_from_its_controller) {
  state_text s;
  s.section("system").text("serial", "CH-A").text("name", "Rack 4").number("board-id", 0x1D7A0D02)
      .number("clock", 1234).text("supply-1-serial", "PS1").bytes("supply-1-revision", {0x0A, 0x0B, 0x0C})
      .bytes("supply-1-firmware", {2, 5}).text("fan-serial", "FAN").bytes("fan-revision", {1, 2, 3})
      .text("system-board-serial", "SB").bytes("system-board-revision", {0, 1, 0xFF})
      .number("rebuild-priority", 118).number("expand-priority", 64).number("redundancy-error", 3);
  s.section("controller", 0).text("serial", "C0").bytes("wwn", {0, 0, 0, 0, 0, 0, 0, 0}).text("accel-serial", "AC0");
  ASSERT_TRUE(write("/dev/hba/systems/a", s));
  host("/dev/hba/fc0", {"/dev/hba/systems/a"});
  ASSERT_EQ(build_fca_list(&list), 0);
  const FcaBox& b = *list.boxes;
  EXPECT_STREQ(b.name, "Rack 4");
  EXPECT_EQ(b.model, 2);
  EXPECT_EQ(b.connection_type, 2);
  EXPECT_EQ(b.time, 1234u);
  EXPECT_STREQ(b.system_board_revision, "0001FF");
  EXPECT_STREQ(b.supplies[0].serial, "PS1");
  EXPECT_STREQ(b.supplies[0].board_revision, "0A0B0C");
  // Board revisions are written as hex digits, {0, 1, 0xFF} as "0001FF", but firmware as a number
  // and a two-digit fraction: {2, 5} is "2.05". Two zero bytes give an empty text and not "0.00".
  EXPECT_STREQ(b.supplies[0].firmware_revision, "2.05");
  EXPECT_STREQ(b.supplies[1].firmware_revision, "");  // both bytes 0
  EXPECT_STREQ(b.fans[0].serial, "FAN");
  EXPECT_STREQ(b.fans[0].board_revision, "010203");
  // The controller sits in slot 0 here, so slot 0 gets type 4 of board 0x1D7A0D02, the mirror of
  // the first row in the family test.
  EXPECT_EQ(b.io_slots[0].controller_type, 4);
  EXPECT_EQ(b.io_slots[1].controller_type, 2);
  // The number counts from 1, as io_slot does, while the arrays are indexed from 0.
  for (int i = 0; i < FCA_BACKPLANES; ++i) EXPECT_EQ(b.backplanes[i].number, i + 1);
  const FcaController& c = *b.controllers[0];
  EXPECT_EQ(c.io_slot, 1);
  EXPECT_STREQ(c.wwn, "");  // all zeros
  EXPECT_STREQ(c.box_name, "Rack 4");
  EXPECT_EQ(c.rebuild_priority, 4);
  EXPECT_EQ(c.expand_priority, 3);
  EXPECT_EQ(c.redundancy_type, 2);
  EXPECT_EQ(c.redundancy_error, 5);
  EXPECT_EQ(c.role, 3);
  EXPECT_STREQ(c.accel.serial, "AC0");
  EXPECT_EQ(list.hosts->paths->number, 1);

  // Without a name of its own, the storage system is called by its serial number.
  state_text t;
  t.section("system").text("serial", "CH-A");
  t.section("controller", 0).text("serial", "C0");
  ASSERT_TRUE(write("/dev/hba/systems/a", t));
  // The box is recognised by its serial over this rebuild, so the name must be worked out anew and
  // not left at "Rack 4".
  ASSERT_EQ(rebuild(), 0);
  EXPECT_STREQ(list.boxes->name, "CH-A");
}

}  // namespace
