// The model's event check and refresh: event classes, path states and controller status,
// accelerators and batteries, hot-added drives, renames, the host controllers'
// storage-system lists and the attachments, against the simulated host controllers.
#include "agents/fca/refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agents/fca/controller.h"
#include "platform/dev/le.h"
#include "tests/agents/fca/model_fixture.h"

namespace {

using tvk::test::state_text;

// Checks first the rules that turn raw event and reply bytes into published codes and conditions,
// then the model kept from simulated hardware. The rule tests run tables of inputs through one
// function each. The refresh tests write storage systems and host controllers as state files,
// build the list with build_fca_list, run fca_refresh and read the result out of the list. A state
// file written later shows in the model at the next refresh or event check, and what only a
// rebuild can take up is told through list.config_changed.
TEST(event_check, classes_that_change_the_configuration) {
  // For class 5 with subclass and detail 0 the two state bytes decide: 3 with 4 is no change, 2
  // with 4 is one, and so is 9 with 9, so equal states do not silence an event. Detail 1 makes the
  // same class harmless. For the class 0 rows with subclass 1, detail 0 counts and detail 1 does
  // not.
  struct {
    std::uint16_t cls, subclass, detail;
    std::uint8_t state12, state13;
    bool change;
  } rows[] = {
      {5, 0, 0, 3, 4, false},  {5, 0, 0, 2, 4, true},  {5, 0, 0, 3, 2, true},  {5, 0, 0, 3, 12, true},
      {5, 0, 0, 9, 9, true},   {5, 0, 1, 2, 2, false}, {5, 3, 7, 0, 1, true},  {5, 1, 0, 0, 1, false},
      {1, 4, 2, 0, 1, true},   {6, 0, 0, 0, 1, true},  {0, 1, 0, 0, 1, true},  {0, 1, 1, 0, 1, false},
      {0, 2, 0, 0, 1, false},  {2, 0, 0, 2, 2, false}, {3, 0, 0, 0, 0, false},
  };
  for (const auto& r : rows) {
    // Zeroed for each row, so nothing of the row before is left. The three numbers go in as
    // little-endian 16-bit values at 4, 6 and 8, the states as single bytes at 12 and 13.
    std::uint8_t event[FCA_EVENT_SIZE] = {};
    tvk::le_put16(event + 4, r.cls);
    tvk::le_put16(event + 6, r.subclass);
    tvk::le_put16(event + 8, r.detail);
    event[12] = r.state12;
    event[13] = r.state13;
    EXPECT_EQ(fca_event_changes_configuration(event), r.change)
        << r.cls << "/" << r.subclass << "/" << r.detail << " " << int(r.state12) << "," << int(r.state13);
  }
}

TEST(accelerator, battery_counts) {
  // charged and failed are bit masks with one bit a battery, n is their number. In the row 4,
  // 0x07, 0x03 three of four are charged, but two of four failed is 50 %, above 25, and failure
  // wins with 4. In the last row six of eight are charged, enough for 2 by itself, but the one
  // failed battery makes it 5.
  struct {
    std::uint16_t n, charged, failed;
    std::uint8_t status;
  } rows[] = {
      {4, 0x0E, 0x01, 5},  // 25 % failed is not above 25; 3 of 4 charged
      {4, 0x0F, 0x00, 2},  // all charged
      {4, 0x03, 0x00, 3},  // half charged: charging
      {4, 0x07, 0x03, 4},  // half failed
      {0, 0x00, 0x00, 6},  // none
      {2, 0x01, 0x00, 3},
      {3, 0x07, 0x00, 2},
      {8, 0x3F, 0x00, 2},  // 75 % is 6 of 8
      {8, 0x1F, 0x00, 3},
      {8, 0xFC, 0x01, 5},
  };
  for (const auto& r : rows)
    EXPECT_EQ(fca_battery_status(r.n, r.charged, r.failed), r.status) << r.n << " " << r.charged << " " << r.failed;
}

TEST(accelerator, error_codes_status_and_conditions) {
  // Published numbers do not follow the raw ones: 9 gives 16 while 10 gives 1. 23 and 0xFFFF give
  // 1 as well, so a code past the highest one with a number of its own still has a value to
  // publish.
  const std::pair<std::uint16_t, std::uint8_t> codes[] = {{0, 3},  {4, 7},   {5, 12},  {9, 16}, {10, 1}, {16, 8},
                                                          {19, 11}, {20, 17}, {21, 19}, {22, 20}, {23, 1}, {0xFFFF, 1}};
  for (auto [code, published] : codes) EXPECT_EQ(fca_accelerator_error(code), published) << code;

  // An enabled accelerator publishes error 2 even where the reply carries code 7, which a disabled
  // one publishes as 14. The last column is pulled down by bad data and by the battery: with
  // status_condition 2, bad data or a charging battery gives 3 and a failed battery 4. In the
  // battery failed row mask 0x02 is one of two, 50 %, hence battery 4.
  struct {
    const char* name;
    std::uint8_t no_status;
    std::uint32_t flags;
    std::uint16_t error;
    std::uint16_t batteries, charged, failed;
    std::uint8_t status, bad_data, error_code, battery, status_condition, condition;
  } rows[] = {
      {"enabled", 0, 0x01, 7, 2, 0x03, 0, 3, 2, 2, 2, 2, 2},
      {"temporarily disabled, error", 0, 0x02, 7, 2, 0x03, 0, 4, 2, 14, 2, 3, 3},
      {"permanently disabled", 0, 0x04, 0, 2, 0x03, 0, 5, 2, 3, 2, 4, 4},
      {"bad data", 0, 0x11, 0, 2, 0x03, 0, 3, 3, 2, 2, 2, 3},
      {"battery failed", 0, 0x01, 0, 2, 0x01, 0x02, 3, 2, 2, 4, 2, 4},
      {"charging", 0, 0x01, 0, 2, 0x01, 0, 3, 2, 2, 3, 2, 3},
      {"no status", 1, 0x01, 0, 2, 0x03, 0, 2, 2, 2, 2, 1, 1},
      {"other state", 0, 0x03, 5, 0, 0, 0, 1, 2, 12, 6, 1, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::uint8_t reply[512] = {};
    tvk::le_put32(reply, 0xFFFFFFF9u);  // serves logical drives 2 and 3 only... and the rest
    reply[8] = r.no_status;
    tvk::le_put32(reply + 32, r.flags);
    tvk::le_put16(reply + 36, r.error);
    tvk::le_put16(reply + 40, r.batteries);
    tvk::le_put16(reply + 42, r.charged);
    // The failed mask lies far from the battery count at 40 and the charged mask at 42, though the
    // battery status needs all three.
    tvk::le_put16(reply + 208, r.failed);
    tvk::le_put16(reply + 38, 256);
    FcaAccelerator a{};
    // Starts as a value no row expects, so the 0 of the no status row proves that the map is
    // written there too. For the other rows the complement of 0xFFFFFFF9 is 6, bits 1 and 2.
    std::uint32_t map = 0xDEAD;
    fca_accelerator_from(&a, &map, reply);
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(a.bad_data, r.bad_data);
    EXPECT_EQ(a.error_code, r.error_code);
    EXPECT_EQ(a.battery, r.battery);
    EXPECT_EQ(a.status_condition, r.status_condition);
    EXPECT_EQ(a.condition, r.condition);
    EXPECT_EQ(a.total_memory, 256u);
    EXPECT_EQ(map, r.no_status ? 0u : 6u);  // the complement of the drives it does not serve
  }
}

TEST(controller, condition_from_status_and_accelerator) {
  // The accelerator matters only for some controller states. Status 5 gives 3 with accelerator 1
  // or 2 alike, and status 4 stays 4. Status 1 gives 2 beside a good accelerator but 1 beside an
  // accelerator of 1, while status 0 beside the same accelerator gives 2.
  struct {
    std::uint8_t status, accelerator, condition;
  } rows[] = {
      {2, 2, 2}, {2, 4, 3},  // a failed accelerator degrades its controller
      {4, 4, 4}, {4, 2, 4},  // offline
      {5, 2, 3}, {5, 1, 3}, {1, 2, 2}, {1, 1, 1}, {0, 1, 2}, {3, 2, 4},
  };
  for (const auto& r : rows)
    EXPECT_EQ(fca_controller_condition(r.status, r.accelerator), r.condition) << int(r.status) << " " << int(r.accelerator);
}

constexpr const char* system_a = "/dev/hba/systems/a";

// A redundant pair: controller 0 active, controller 1 standby, each with an accelerator.
state_text pair_system(const std::string& name = "Rack 1", std::uint32_t board = 0) {
  // The serial is CH-A whatever name is passed, so writing the state again with another name
  // renames the same storage system instead of bringing a new one.
  state_text s;
  s.section("system").text("serial", "CH-A").text("name", name).number("redundancy", 1).number("clock", 500);
  // A board of 0 leaves the key out altogether rather than writing a zero.
  if (board != 0) s.number("board-id", board);
  for (int slot = 0; slot < 2; ++slot) {
    s.section("controller", slot).text("serial", "C" + std::to_string(slot)).number("accel-flags", 1);
    // The charged value is a mask: 3 is both of the two batteries, so the accelerators start out
    // well.
    s.number("batteries", 2).number("batteries-charged", 3).number("accel-memory", 64);
    if (slot == 1) s.set("standby", "yes");
  }
  // The logical drive is made of drives 0 and 1 only, so a drive that a test adds belongs to none.
  s.section("logical", 0).number("stamp", 1).list("drives", {0, 1});
  for (int id : {0, 1}) s.section("drive", id).text("serial", "D" + std::to_string(id));
  return s;
}

// The environment pages of a family 2 storage system, all well.
state_text& environment(state_text& s) {
  // Changes the caller's state and returns that same object, so the call can stand as the argument
  // of write.
  s.section("page", 0x83).number("fan", 0x40);
  for (int target : {1, 2}) s.section("page", 0x84).number("target", target).number("supply-1", 0x40).number("supply-2", 0x41);
  s.section("page", 0x85).set("sensor-1", "44 1C 3C 37");
  return s;
}

// Adds host controllers with chosen path states to the model fixture. Tests use the pattern of
// writing the storage systems, adding the hosts, building the list and only then refreshing it.
class refresh : public fca_test::model_fixture {
 protected:
  // A vasa host controller whose nodes have the states given (1: present), each reaching
  // the slot of the same number of system a.
  void pair_host(const std::string& path, std::vector<int> states, std::uint32_t slot) {
    // The number of states is the number of nodes: {1, 1} reaches controllers 0 and 1, {1} reaches
    // controller 0 alone, and {0, 1} keeps both nodes with the first one dead.
    state_text h = tvk::test::vasa_host(slot, 0x1D7A0C03, static_cast<std::uint32_t>(states.size()), {0x20, 0, 0, 1});
    for (std::size_t n = 0; n < states.size(); ++n)
      tvk::test::vasa_node(h, static_cast<std::uint32_t>(n), system_a, static_cast<int>(n), states[n]);
    // A path already known only has its file rewritten. The list built on it stays, and the next
    // refresh meets the new node states, which is how a test pulls a cable.
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) add_device(path, h);
    else ASSERT_TRUE(write(path, h));
  }
  // Looks in the first storage system of the list only, so the list must have been built and the
  // system meant must come first.
  FcaController* controller(int slot) const { return list.boxes->controllers[slot]; }
  // Element 0 of boxes is the count and the entries start at 1: a stored 2, 1, 1 comes back as {1,
  // 1}. Pointers cannot become 16-bit elements, so the braces pick the range constructor.
  std::vector<std::uint16_t> boxes_of(const FcaHost* h) const { return {h->boxes + 1, h->boxes + 1 + h->boxes[0]}; }
};

TEST_F(refresh, pulled_paths_make_a_controller_degraded_then_offline) {
  ASSERT_TRUE(write(system_a, pair_system()));
  pair_host("/dev/hba/fc0", {1, 1}, 3);
  // Gives controller 0 a second path. Controller 1 has only the one through fc0, so the two cables
  // pulled below both belong to controller 0.
  pair_host("/dev/hba/fc1", {1}, 4);
  ASSERT_EQ(build_fca_list(&list), 0);
  ASSERT_EQ(fca_refresh(&list), 0);
  EXPECT_EQ(controller(0)->status, 2);
  EXPECT_EQ(controller(1)->status, 2);
  EXPECT_EQ(controller(0)->role, 3);
  EXPECT_EQ(controller(1)->role, 4);
  EXPECT_EQ(controller(0)->time, 500u);
  EXPECT_EQ(controller(0)->accel.status, 3);
  EXPECT_EQ(controller(1)->blink_time, -1);  // a standby controller is not asked
  EXPECT_EQ(list.boxes->controller_condition, 2);
  EXPECT_EQ(boxes_of(list.hosts), (std::vector<std::uint16_t>{1, 1}));  // one entry a path
  EXPECT_EQ(boxes_of(list.hosts->next), (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(fca_event_check(&list), 0);

  // One of controller 0's two cables is pulled: a degraded path, the storage system stays.
  pair_host("/dev/hba/fc1", {0}, 4);
  ASSERT_EQ(fca_refresh(&list), 0);  // a dead path is no failure
  EXPECT_EQ(list.hosts->next->paths->state, 3);
  // One of its two paths still answers, which makes it 5 and not 4. The accelerator is well, so
  // the condition 3 comes from the status alone.
  EXPECT_EQ(controller(0)->status, 5);
  EXPECT_EQ(controller(0)->status_condition, 3);
  EXPECT_EQ(controller(0)->condition, 3);
  EXPECT_EQ(list.boxes->controller_condition, 3);
  EXPECT_EQ(boxes_of(list.hosts->next), (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(fca_event_check(&list), -1);  // a path that does not answer

  // Then the other: offline, its clock unknown, its standby partner taken over.
  pair_host("/dev/hba/fc0", {0, 1}, 3);
  // fc1's node is still dead from the step before, so controller 0 has no path left. Controller 1
  // is still reached through fc0's second node, which keeps the storage system in the list.
  ASSERT_EQ(fca_refresh(&list), 0);
  EXPECT_EQ(controller(0)->status, 4);
  EXPECT_EQ(controller(0)->status_condition, 4);
  EXPECT_EQ(controller(0)->time, 0u);
  EXPECT_EQ(controller(0)->role, 3);  // the opposite of its standby partner's
  EXPECT_EQ(controller(0)->blink_time, -1);
  EXPECT_EQ(list.boxes->controller_condition, 3);  // the partner is fine
  EXPECT_EQ(list.boxes->overall_condition, 3);
  EXPECT_NE(box_of("CH-A"), nullptr);
}

TEST_F(refresh, a_partner_never_reached_is_offline_with_what_its_partner_knows) {
  ASSERT_TRUE(write(system_a, pair_system()));
  pair_host("/dev/hba/fc0", {1}, 3);  // only controller 0 is reached
  ASSERT_EQ(build_fca_list(&list), 0);
  ASSERT_EQ(fca_refresh(&list), 0);
  // The state file describes controller 1, but no node leads to it. Its entry is therefore a
  // placeholder filled through controller 0, and not a null pointer.
  const FcaController* p = controller(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->placeholder, FCA_PLACEHOLDER);
  EXPECT_EQ(p->status, 4);
  EXPECT_EQ(p->role, 4);  // its partner is active
  EXPECT_EQ(p->accel.status, 3);
  EXPECT_EQ(p->accel.total_memory, 64u);
  EXPECT_EQ(p->redundancy_type, 3);
  EXPECT_EQ(p->condition, 4);
  EXPECT_EQ(list.boxes->controller_condition, 3);
}

TEST_F(refresh, a_hot_added_drive_and_a_rename) {
  ASSERT_TRUE(write(system_a, pair_system()));
  pair_host("/dev/hba/fc0", {1}, 3);
  ASSERT_EQ(build_fca_list(&list), 0);
  ASSERT_EQ(fca_refresh(&list), 0);
  ASSERT_EQ(list.config_changed, 0);
  state_text added = pair_system();
  added.section("drive", 4).text("serial", "D4").number("bay", 4);
  ASSERT_TRUE(write(system_a, added));
  ASSERT_EQ(fca_refresh(&list), 0);
  std::vector<int> ids;
  for (const FcaPhysical* d = list.boxes->physicals; d != nullptr; d = d->next) ids.push_back(d->id);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 4}));  // in the same refresh
  EXPECT_STREQ(list.boxes->physicals->next->next->serial, "D4");
  EXPECT_EQ(list.boxes->physicals->next->next->status, 2);  // in no logical drive
  // The refresh takes a new drive into the list by itself, so no rebuild is asked for.
  EXPECT_EQ(list.config_changed, 0);

  ASSERT_TRUE(write(system_a, pair_system("Rack 2")));
  ASSERT_EQ(fca_refresh(&list), 0);
  EXPECT_EQ(list.config_changed, 1);  // the rebuild takes the new name
  // Cleared by hand, so that the 0 after the rebuild shows the flag was not raised again once the
  // model holds the new name.
  list.config_changed = 0;
  ASSERT_EQ(rebuild(), 0);
  EXPECT_STREQ(list.boxes->name, "Rack 2");
  ASSERT_EQ(fca_refresh(&list), 0);
  EXPECT_EQ(list.config_changed, 0);
}

TEST_F(refresh, events_are_drained_and_tell_a_configuration_change) {
  state_text s = pair_system();
  s.section("event").number("class", 5).set("state", "03 04");  // no change
  s.section("event").number("class", 2).number("subclass", 1);
  ASSERT_TRUE(write(system_a, s));
  pair_host("/dev/hba/fc0", {1}, 3);
  ASSERT_EQ(build_fca_list(&list), 0);
  EXPECT_EQ(fca_event_check(&list), 0);
  EXPECT_EQ(list.config_changed, 0);
  // Reading an event marks it in the state file, so two marks mean that one check emptied the
  // queue instead of taking one event a call.
  EXPECT_EQ(fca_test::count_of(tvk::test::read_file(root / system_a), "read = yes"), 2);
  EXPECT_EQ(fca_event_check(&list), 0);  // an empty queue

  // s carries no read marks, so writing it queues the first two events again with the third. Those
  // two raised nothing before, so the flag comes from the states 02 04. The return value stays 0:
  // a change is told by the flag alone.
  s.section("event").number("class", 5).set("state", "02 04");
  ASSERT_TRUE(write(system_a, s));
  EXPECT_EQ(fca_event_check(&list), 0);
  EXPECT_EQ(list.config_changed, 1);
}

TEST_F(refresh, attachments_of_fibre_and_scsi_attached_storage_systems) {
  state_text a = pair_system("Rack 1", 0x1D7A0D02);  // family 2: fibre attached
  ASSERT_TRUE(write(system_a, environment(a)));
  pair_host("/dev/hba/fc0", {1, 1}, 3);
  state_text b;
  b.section("system").text("serial", "CH-B").number("board-id", 0x1D7A0D04);  // SCSI attached
  b.section("controller", 0).text("serial", "CB0");
  ASSERT_TRUE(write("/dev/hba/systems/b", b));
  state_text x = tvk::test::vxis_host(0, 0, 0x1D7A0B00, {}, {});  // in slot 0
  tvk::test::vxis_lun(x, 2, 5, "/dev/hba/systems/b");
  add_device("/dev/hba/fcx0", x);
  ASSERT_EQ(build_fca_list(&list), 0);
  ASSERT_EQ(fca_refresh(&list), 0);

  std::vector<std::uint32_t> fibre;
  for (const FcaFibreAttachment* f = list.fibre_attachments; f != nullptr; f = f->next) {
    fibre.push_back(f->index);
    EXPECT_EQ(f->device_index, 1);
    EXPECT_EQ(f->host_port, 1);
    EXPECT_EQ(f->device_type, 2);
  }
  EXPECT_EQ(fibre, (std::vector<std::uint32_t>{4, 5}));  // device ports 1 and 2
  const FcaScsiAttachment* s = list.scsi_attachments;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->next, nullptr);
  // Port 2 stands from bit 16 up and target 5 from bit 8 up. io_slot counts from 1, so slot 0 is 1
  // there.
  EXPECT_EQ(s->index, 0x00020500u);  // the packed value, for slot 0 too
  EXPECT_EQ(s->port, 2);
  EXPECT_EQ(s->target, 5);
  EXPECT_EQ(s->box, 2);
  EXPECT_EQ(s->io_slot, 1);
  EXPECT_EQ(s->path_status, 2);
  EXPECT_EQ(s->path_condition, 2);
  EXPECT_EQ(boxes_of(list.hosts->next), (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(list.boxes->power_condition, 2);  // from the pages
  EXPECT_EQ(list.overall_condition, 2);

  // A refresh rebuilds the attachments from nothing.
  ASSERT_EQ(fca_refresh(&list), 0);
  // Had the second refresh appended to the old attachments, this would count 4.
  int count = 0;
  for (const FcaFibreAttachment* f = list.fibre_attachments; f != nullptr; f = f->next) ++count;
  EXPECT_EQ(count, 2);
}

TEST_F(refresh, host_controllers_reaching_the_same_storage_systems_back_each_other_up) {
  ASSERT_TRUE(write(system_a, pair_system()));
  pair_host("/dev/hba/fc0", {1, 1}, 3);
  pair_host("/dev/hba/fc1", {1, 1}, 4);
  ASSERT_EQ(build_fca_list(&list), 0);
  struct {
    std::uint8_t status0, status1, overall0, overall1;
  } rows[] = {{2, 2, 2, 2}, {4, 2, 3, 3}, {4, 4, 4, 4}, {5, 2, 3, 3}};  // one failed: the pair carries
  // The statuses are put straight into the model, and the refresh works from them. Every row sets
  // both, because the list is not rebuilt in between. With 4 and 2 each host controller gets 3,
  // the good one too; only 4 and 4 gives 4.
  for (const auto& r : rows) {
    list.hosts->status = r.status0;
    list.hosts->next->status = r.status1;
    ASSERT_EQ(fca_refresh(&list), 0);
    EXPECT_EQ(list.hosts->overall_condition, r.overall0) << int(r.status0) << " " << int(r.status1);
    EXPECT_EQ(list.hosts->next->overall_condition, r.overall1) << int(r.status0) << " " << int(r.status1);
  }
}

}  // namespace
