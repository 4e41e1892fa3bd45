// The storage-system contents: threshold percents, rebuild progress, spare ranks, the
// backplanes' model texts and statuses, the environment pages, and, against the simulated
// storage systems, logical drives rebuilding onto spares, drive monitoring and blinking.
#include "agents/fca/contents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/fca/backplane.h"
#include "agents/fca/blink.h"
#include "agents/fca/environment.h"
#include "agents/fca/physical.h"
#include "agents/fca/refresh.h"
#include "tests/agents/fca/model_fixture.h"

namespace {

using tvk::test::state_text;

// The percent falls by 20 for each full distance from base b to threshold c. With base 20 and
// threshold 120, a value of 40 is a fifth of the way, so 4 points go and 96 remain; 220 is twice
// the way and gives 60. The exact 80.2 at 99 and 79.8 at 101 become 81 and 79, so of these three
// only the threshold itself shows 80. Far above it the result stops at 0, and 255 means no percent
// can be given.
TEST(threshold_percent, on_both_sides_of_the_threshold) {
  struct {
    int a, b, c;
    bool supported;
    int want;
  } rows[] = {
      {0, 0, 100, true, 100},    {50, 0, 100, true, 90},   {99, 0, 100, true, 81},  {100, 0, 100, true, 80},
      {101, 0, 100, true, 79},   {150, 0, 100, true, 70},  {300, 0, 100, true, 40}, {1000, 0, 100, true, 0},
      {50, 200, 100, true, 90},  // a base above the threshold counts as 0
      {50, 100, 100, true, 100},  // base at the threshold
      {40, 20, 120, true, 96},   {220, 20, 120, true, 60},
      {50, 0, 100, false, 255},  // not monitored
      {50, 0, 0, true, 255},     // no threshold
      {0xFFFF, 0, 100, true, 255},
  };
  for (const auto& r : rows)
    EXPECT_EQ(fca_threshold_percent(r.a, r.b, r.c, r.supported), r.want) << r.a << " " << r.b << " " << r.c;
}

// The result is the finished share with its fraction dropped: 1 of 3 left is 66, not 67. A total
// of 0, or more left than there is in total, gives 255. The large rows guard the arithmetic:
// 26661240 finished blocks times 100 no longer fit a signed 32-bit value, and 15 finished of
// 4294967295 must come out as 0.
TEST(rebuild_percent, of_the_blocks_left) {
  struct {
    std::uint32_t remaining, total;
    int want;
  } rows[] = {{1, 3, 66}, {0, 3, 100}, {3, 3, 0}, {2, 3, 33}, {0, 0, 255}, {4, 3, 255}, {8887080, 35548320, 75},
              {0xFFFFFFF0u, 0xFFFFFFFFu, 0}};
  for (const auto& r : rows) EXPECT_EQ(fca_rebuild_percent(r.remaining, r.total), r.want) << r.remaining << "/" << r.total;
}

// The status numbers are not in order of importance: 3 ranks above 4 and 4 above 5, yet 2 ranks
// above 1. Logical drives that share a spare can see it differently, so the views have to be
// compared by rank; comparing the plain numbers would let 5 hide 3.
TEST(spare_rank, failed_over_rebuilding_over_active_over_inactive) {
  EXPECT_GT(fca_spare_rank(3), fca_spare_rank(4));
  EXPECT_GT(fca_spare_rank(4), fca_spare_rank(5));
  EXPECT_GT(fca_spare_rank(5), fca_spare_rank(2));
  EXPECT_GT(fca_spare_rank(2), fca_spare_rank(1));
  EXPECT_EQ(fca_spare_rank(1), 0);
}

TEST(backplane, model_text_decoding) {
  struct {
    const char* model;
    bool reads;
    std::uint8_t version, bays, placement, duplex;
  } rows[] = {
      {"TVK-U320-5-EE-DT", true, 5, 14, 3, 3},
      {"TVK-U320-4-7I-SB", true, 4, 7, 2, 2},  // not duplex: position 15 is not looked at
      {"TVK-U320-8-FE-DB", true, 8, 15, 3, 4},
      {"TVK-U160-7-6I", true, 7, 6, 2, 2},     // 13 characters
      {"TVK-U160-7-6", false, 0, 0, 0, 0},     // 12 characters
      {"TVK-U320-0-8E-DT", false, 0, 0, 0, 0}, // version 0
      {"TVK-U320-X-8E-DT", false, 0, 0, 0, 0},
      {"TVK-U320-5-0E-DT", false, 0, 0, 0, 0}, // no bays
      {"TVK-U320-5-GE-DT", false, 0, 0, 0, 0},
      {"TVK-U320-5-8X-DT", false, 0, 0, 0, 0}, // placement neither E nor I
      {"TVK-U320-5-8E-DX", false, 0, 0, 0, 0}, // duplex without T or B
      {"", false, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    // The 99s show whether a refused text wrote anything. In a text such as TVK-U320-5-8X-DT the
    // version and bays are good and only the placement is wrong, and still the version must stay
    // 99: the decoding is all or nothing.
    FcaBackplaneModel m{.version = 99, .drive_bays = 99, .placement = 99, .duplex = 99, .duplex_bit = false};
    EXPECT_EQ(fca_decode_backplane_model(r.model, &m), r.reads) << r.model;
    if (!r.reads) {
      EXPECT_EQ(m.version, 99) << r.model;  // nothing decoded
      continue;
    }
    EXPECT_EQ(m.version, r.version) << r.model;
    EXPECT_EQ(m.drive_bays, r.bays) << r.model;
    EXPECT_EQ(m.placement, r.placement) << r.model;
    EXPECT_EQ(m.duplex, r.duplex) << r.model;
  }
}

// Each status is 2 when not monitored, 3 when well, 4 when degraded and 5 when failed, and the
// condition is one less than the worst of the three. A failed fan wins over the degraded mark that
// is set with it. The second internal backplane ignores the bits altogether and reports 6 with
// condition 2, while a second external one is judged by its own bytes.
TEST(backplane, statuses_and_conditions_from_the_bus_parameters) {
  struct {
    const char* name;
    std::uint8_t number, placement, failed, temperature, monitored, fan_degraded;
    std::uint8_t fan, temp, power, condition;
  } rows[] = {
      {"all well", 1, 3, 0, 0, 0x0B, 0, 3, 3, 3, 2},
      {"nothing monitored", 1, 3, 0, 0, 0x00, 0, 2, 2, 2, 1},
      {"fan degraded", 1, 3, 0, 0, 0x0B, 1, 4, 3, 3, 3},
      {"fan failed", 1, 3, 0x01, 0, 0x0B, 1, 5, 3, 3, 4},
      {"too warm", 1, 3, 0, 0x01, 0x0B, 0, 3, 4, 3, 3},
      {"overheated", 1, 3, 0, 0x02, 0x0B, 0, 3, 5, 3, 4},
      {"one supply lost", 1, 3, 0x08, 0, 0x0B, 0, 3, 3, 4, 3},
      {"the second internal one", 2, 2, 0x09, 0x02, 0x0B, 1, 6, 6, 6, 2},
      {"the second external one", 2, 3, 0x01, 0, 0x0B, 0, 5, 3, 3, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The buffer starts as zeros for each row, so only the four bytes set below can move a status.
    std::uint8_t bus[512] = {};
    bus[107] = r.failed;
    bus[108] = r.temperature;
    bus[109] = r.monitored;
    bus[131] = r.fan_degraded;
    FcaBackplane p{};
    p.number = r.number;
    p.placement = r.placement;
    fca_backplane_status(&p, bus);
    EXPECT_EQ(p.fan_status, r.fan);
    EXPECT_EQ(p.temperature_status, r.temp);
    EXPECT_EQ(p.power_status, r.power);
    EXPECT_EQ(p.condition, r.condition);
  }
}

// In the flags 0x40 stands for an installed sensor and 0x80 for a failed one. A value of 70 is
// past the limit of 60 and still only degraded; it takes 0x80 to make the status 4, and without
// 0x40 the status is 1 whatever the value says.
TEST(environment, temperature_hysteresis) {
  // Limit 60, hysteresis 55: degraded from 55 up, and until the value is 50 (2 * 55 - 60)
  // or below.
  struct {
    std::uint8_t flags, value;
    std::uint8_t status, condition;
  } steps[] = {
      {0x44, 50, 2, 2}, {0x44, 55, 3, 3}, {0x44, 53, 3, 3}, {0x44, 51, 3, 3}, {0x44, 50, 2, 2},
      {0x44, 54, 2, 2}, {0x44, 70, 3, 3}, {0xC4, 70, 4, 4}, {0x04, 70, 1, 1},
  };
  // One box serves all the steps, because between 51 and 54 the result depends on the status
  // before: 53 stays degraded coming from 55, while 54 stays well coming from 50. A new box for
  // each step would lose that memory.
  FcaBox box{};
  for (const auto& s : steps) {
    std::uint8_t page[252] = {};
    page[2] = s.flags;
    page[3] = s.value;
    page[4] = 60;
    page[5] = 55;
    fca_temperatures(&box, page);
    EXPECT_EQ(box.temperatures[0].status, s.status) << int(s.value);
    EXPECT_EQ(box.temperatures[0].condition, s.condition) << int(s.value);
    EXPECT_EQ(box.temperatures[0].location, 1);
    EXPECT_EQ(box.temperatures[1].status, 1);  // not installed
    EXPECT_EQ(box.temperature_condition, s.condition);
  }
  // The low bits of the flags choose the location: 4 and 6 give 1, 7 gives 2, and 0 and 3 fall to
  // 3.
  const std::pair<std::uint8_t, std::uint8_t> locations[] = {{0x40, 3}, {0x44, 1}, {0x46, 1}, {0x47, 2}, {0x43, 3}};
  for (auto [flags, location] : locations) {
    std::uint8_t page[252] = {};
    page[2] = flags;
    fca_temperatures(&box, page);
    EXPECT_EQ(box.temperatures[0].location, location) << int(flags);
  }
}

// Byte 2 of a page describes supply 1 and byte 4 supply 2, with 0x40 for present and 0x80 for
// failed. When both pages were read, a supply counts as failed only if both say so; when there is
// one page, that page decides alone. One failed supply of two gives condition 3, both give 4, and
// a missing one leaves it at 2.
TEST(environment, power_supplies_and_fan) {
  struct {
    const char* name;
    std::vector<std::uint8_t> first, second;  // supplies 1 and 2 of the pages read; empty: not read
    std::uint8_t status1, status2, bay1, condition;
  } rows[] = {
      {"both well", {0x40, 0x41}, {0x40, 0x41}, 3, 3, 2, 2},
      {"one failed on both pages", {0xC0, 0x41}, {0xC0, 0x41}, 4, 3, 2, 3},
      {"failed on one page only", {0xC0, 0x41}, {0x40, 0x41}, 3, 3, 2, 2},
      {"one page", {}, {0xC2, 0xC0}, 4, 4, 1, 4},
      {"one missing", {0x00, 0x42}, {0x00, 0x42}, 2, 3, 2, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FcaBox box{};
    // The serial is filled in beforehand so that the last check can see it erased when the supply
    // turns out to be missing, and kept otherwise.
    std::snprintf(box.supplies[0].serial, sizeof box.supplies[0].serial, "PS1");
    std::uint8_t a[252] = {}, b[252] = {};
    if (!r.first.empty()) a[2] = r.first[0], a[4] = r.first[1];
    if (!r.second.empty()) b[2] = r.second[0], b[4] = r.second[1];
    fca_power_supplies(&box, r.first.empty() ? nullptr : a, r.second.empty() ? nullptr : b);
    EXPECT_EQ(box.supplies[0].status, r.status1);
    EXPECT_EQ(box.supplies[1].status, r.status2);
    EXPECT_EQ(box.supplies[0].bay, r.bay1);
    EXPECT_EQ(box.power_condition, r.condition);
    EXPECT_EQ(box.supplies[0].ups_status, 1);
    EXPECT_EQ(std::string(box.supplies[0].serial).empty(), r.status1 == 2);  // a missing supply has none
  }
  // With a present fan 0x80 gives status 4, and 0x08 added to it gives 5; without 0x40 the status
  // is 2.
  const std::pair<std::uint8_t, std::uint8_t> fans[] = {{0x00, 2}, {0x40, 3}, {0xC0, 4}, {0xC8, 5}};
  for (auto [flags, status] : fans) {
    FcaBox box{};
    std::uint8_t page[252] = {};
    page[4] = flags;
    fca_fan(&box, page);
    EXPECT_EQ(box.fans[0].status, status) << int(flags);
  }
}

constexpr const char* system_a = "/dev/hba/systems/a";

// A test writes the system's state, has the model built and then refreshed, and afterwards edits
// the file and refreshes again. A refresh updates the nodes in place, so pointers and references
// taken after start() can be kept across later refreshes; the tests rely on that.
class contents : public fca_test::model_fixture {
 protected:
  // Builds and refreshes the model of system a behind one vasa host controller.
  // Through a VXIS host controller, whose commands carry the bus a vasa one leaves out.
  void start(const state_text& system, bool vxis = false) {
    // The state has to be on disk before the build, which finds the storage system by way of the
    // host controller.
    ASSERT_TRUE(write(system_a, system));
    if (vxis) {
      state_text x = tvk::test::vxis_host(0, 5, 0x1D7A0B00, {}, {});
      tvk::test::vxis_lun(x, 0, 0, system_a);
      add_device("/dev/hba/fcx0", x);
    } else {
      host("/dev/hba/fc0", {system_a});
    }
    ASSERT_EQ(build_fca_list(&list), 0);
    ASSERT_EQ(fca_refresh(&list), 0);
  }
  // Each test has one storage system, so the head of the list is the one it is about.
  FcaBox* box() const { return list.boxes; }
  // Works for any list whose nodes have id and next, and gives a null pointer when no node has the
  // key.
  template <class T>
  static T* find(T* head, int key) {
    for (T* r = head; r != nullptr; r = r->next)
      if (static_cast<int>(r->id) == key) return r;
    return nullptr;
  }
  // Logical drives are found by their number, which counts from 1: section logical 0 of the state
  // is logical(1) here.
  FcaLogical* logical(int number) const {
    for (FcaLogical* d = box()->logicals; d != nullptr; d = d->next)
      if (d->number == number) return d;
    return nullptr;
  }
  // The simulated storage system writes to its state file as well, so reading it back shows which
  // blink command reached the controller.
  std::string file() const { return tvk::test::read_file(root / system_a); }
};

TEST_F(contents, a_logical_drive_rebuilding_onto_a_spare_it_shares) {
  state_text s;
  s.section("system").text("serial", "CH-A");
  s.section("controller", 0).text("serial", "C0");
  // Logical drive 1 has lost drive 1 and rebuilds onto spare 7, which logical drive 2 lists too.
  // The values that follow go to this same section until the next one is opened.
  s.section("logical", 0).number("stamp", 1).list("drives", {0, 1}).list("spares", {7}).number("rebuild-blocks", 3);
  s.number("status", 5).list("failed", {1}).list("spares-in-use", {7}).number("rebuilding", 7).number("remaining", 1);
  // This ties the spare to the drive it stands in for. The model turns that into the replaced bus
  // and bay, and bay 1 is what drive 1 gets from id % 7 below.
  s.set("replaced.7", "1");
  s.section("logical", 1).number("stamp", 2).list("drives", {2, 3}).list("spares", {7});
  for (int id : {0, 1, 2, 3, 7}) {
    s.section("drive", id).text("serial", "D" + std::to_string(id)).number("bay", id % 7);
    if (id == 1) s.number("failure-code", 9);
  }
  start(s);

  const FcaLogical* l1 = logical(1);
  const FcaLogical* l2 = logical(2);
  ASSERT_NE(l1, nullptr);
  ASSERT_NE(l2, nullptr);
  // The controller's own status 5 appears in the model as 7, since the two number their states
  // differently.
  EXPECT_EQ(l1->status, 7);
  EXPECT_EQ(l1->percent_rebuild, 66);  // 1 block of 3 left
  EXPECT_EQ(l1->rebuilding, 7);
  EXPECT_EQ(l1->condition, 3);
  EXPECT_EQ(l1->replaced_count, 1);
  // Element 0 of available_spares is the count and the drive ids follow it, so the range starts at
  // 1 and the array here begins 1, 7.
  EXPECT_EQ(std::vector<int>(l1->available_spares + 1, l1->available_spares + 1 + l1->available_spares[0]),
            std::vector<int>{7});  // in use by this logical drive: still its spare
  EXPECT_EQ(l2->available_spares[0], 0);  // in use by another: not available
  EXPECT_EQ(l2->status, 2);
  EXPECT_EQ(l2->percent_rebuild, 255);

  const FcaSpare* spare = box()->spares;
  ASSERT_NE(spare, nullptr);
  EXPECT_EQ(spare->status, 4);  // logical drive 2 saw it unused; rebuilding ranks higher
  // The percent comes from the logical drive that is rebuilding, not from logical drive 2, whose
  // own value is 255.
  EXPECT_EQ(spare->percent_rebuild, 66);
  EXPECT_EQ(spare->replaced_bus, 1);
  EXPECT_EQ(spare->replaced_bay, 1);
  EXPECT_EQ(spare->condition, 2);

  const FcaPhysical* failed = find(box()->physicals, 1);
  ASSERT_NE(failed, nullptr);
  // The failed drive has condition 4 even though the spare is taking its place; the spare itself
  // keeps condition 2 while it is being filled.
  EXPECT_EQ(failed->status, 6);
  EXPECT_EQ(failed->condition, 4);
  EXPECT_EQ(failed->failure_code, 9);
  EXPECT_EQ(find(box()->physicals, 0)->status, 3);
  EXPECT_EQ(find(box()->physicals, 0)->failure_code, 0);
  EXPECT_EQ(box()->logical_condition, 3);
  EXPECT_EQ(box()->physical_condition, 4);
  EXPECT_EQ(box()->overall_condition, 3);  // a failed drive degrades, its fault tolerance carries
}

TEST_F(contents, drive_monitoring_thresholds_and_status) {
  state_text s;
  s.section("system").text("serial", "CH-A");
  s.section("controller", 0).text("serial", "C0");
  s.section("logical", 0).number("stamp", 1).list("drives", {0, 1, 2});
  // Drive 0: function test 1 half way to its threshold, reads counted.
  s.section("drive", 0).text("serial", "D0").number("monitoring", 1).number("function-1-threshold", 100);
  // The base is 0 and the value now 50 against a threshold of 100, so half of the 20 points are
  // lost and 90 is expected. In the control word 0x2000 marks the counter as monitored; the 0x3000
  // given to drive 1 adds the bit for a passed threshold.
  s.number("function-1", 0).number("now-function-1", 50).number("control-function-1", 0x2000);
  s.number("reads", 1000).number("reference-time", 120).number("now-spin-up", 3000);
  // Drive 1: its reallocations past their threshold.
  s.section("drive", 1).text("serial", "D1").number("monitoring", 1).number("control-reallocations", 0x3000);
  // Drive 2: reporting a pre-failure.
  s.section("drive", 2).text("serial", "D2").number("smart", 0x0C);
  // Drive 3: in no logical drive, without monitoring.
  s.section("drive", 3).text("serial", "D3");
  start(s);

  const FcaPhysical* d0 = find(box()->physicals, 0);
  ASSERT_NE(d0, nullptr);
  EXPECT_EQ(d0->function_tests[0], 90);
  EXPECT_EQ(d0->function_tests[1], 255);  // not monitored
  EXPECT_EQ(d0->counters.reads, 1000u);
  EXPECT_EQ(d0->counters.reference_minutes, 120u);
  EXPECT_EQ(d0->counters.spin_up, 3000);
  // In exceeded, 1 is monitored and within the threshold, 2 is past it and 3 is not monitored.
  // Index 0 belongs to the reallocations and index 2 to function test 1.
  EXPECT_EQ(d0->exceeded[2], 1);  // test 1 monitored, not exceeded
  EXPECT_EQ(d0->exceeded[0], 3);
  // The drive status sums the findings up: 3 is well, 4 a passed threshold, 5 a reported
  // pre-failure and 2 a drive without monitoring. A status of 4 raises the condition to 3, whereas
  // a missing monitoring gives condition 1 and does not worsen that of the box.
  EXPECT_EQ(d0->status, 3);
  EXPECT_EQ(d0->monitoring_read, 1);

  EXPECT_EQ(find(box()->physicals, 1)->exceeded[0], 2);
  EXPECT_EQ(find(box()->physicals, 1)->status, 4);
  EXPECT_EQ(find(box()->physicals, 1)->condition, 3);
  EXPECT_EQ(find(box()->physicals, 2)->smart_status, 3);
  EXPECT_EQ(find(box()->physicals, 2)->status, 5);
  const FcaPhysical* d3 = find(box()->physicals, 3);
  EXPECT_EQ(d3->status, 2);
  EXPECT_EQ(d3->condition, 1);
  EXPECT_EQ(d3->counters.reads, 0xFFFFFFFFu);  // no monitoring information: unknown
  EXPECT_EQ(d3->function_tests[0], 255);
  EXPECT_EQ(d3->exceeded[4], 3);
  EXPECT_EQ(box()->physical_condition, 3);
}

// A storage system with extended drive maps: logical drive 1 over 0x80 and 0x81 with the
// spare 0x90.
state_text blinking_system(bool standby = false) {
  state_text s;
  s.section("system").text("serial", "CH-A").set("extended", "yes").number("buses", 2).number("bays", 16);
  s.section("controller", 0).text("serial", "C0");
  // Set while the controller's section is still the open one; after the next line it would go to
  // the logical drive.
  if (standby) s.set("standby", "yes");
  s.section("logical", 0).number("stamp", 1).list("drives", {0x80, 0x81}).list("spares", {0x90});
  for (int id : {0x80, 0x81, 0x90}) s.section("drive", id).text("serial", "D" + std::to_string(id));
  return s;
}

// A Set call sends the command and notes the time in the model, and the next refresh replaces that
// with what the controller reports. Each step checks the command in the state file first and the
// model afterwards.
TEST_F(contents, blink_commands_and_the_times_they_leave) {
  start(blinking_system());
  FcaPhysical* drive = find(box()->physicals, 0x81);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->blink_time, 0);
  EXPECT_EQ(logical(1)->blink_time, 0);
  EXPECT_EQ(box()->controllers[0]->blink_time, 0);
  // The second argument is the storage system's number. The last is the drive id for a physical
  // drive, but a number counting from 1 for a logical drive or a controller.
  ASSERT_TRUE(fca_blink_ready(&list, fca_blink_kind::physical, 1, 0x81));
  EXPECT_FALSE(fca_blink_ready(&list, fca_blink_kind::physical, 1, 0x82));  // no such drive
  EXPECT_FALSE(fca_blink_ready(&list, fca_blink_kind::controller, 1, 2));   // no controller there
  EXPECT_FALSE(fca_blink_ready(&list, fca_blink_kind::logical, 2, 1));      // no such storage system

  // One drive: the controller gets its time and the drive; the model records it at once.
  ASSERT_EQ(SetFcaPhyDriveBlinkTime(&list, 1, 0x81, 30), 0);
  EXPECT_NE(file().find("[blink]\ntime = 30\ndrives = 0x81\n"), std::string::npos) << file();
  EXPECT_EQ(drive->blink_time, 30);
  ASSERT_EQ(fca_refresh(&list), 0);
  // A second can pass between the command and the refresh, so 29 is accepted beside 30.
  EXPECT_GE(drive->blink_time, 29);  // the time left, as the controller counts it
  EXPECT_LE(drive->blink_time, 30);
  EXPECT_EQ(find(box()->physicals, 0x80)->blink_time, 0);
  EXPECT_EQ(logical(1)->blink_time, 0);  // not all of its drives

  // A logical drive: its data drives and its available spare.
  ASSERT_EQ(SetFcalogDriveBlinkTime(&list, 1, 1, 45), 0);
  EXPECT_NE(file().find("time = 45\ndrives = 0x80 0x81 0x90\n"), std::string::npos) << file();
  ASSERT_EQ(fca_refresh(&list), 0);
  EXPECT_GE(logical(1)->blink_time, 44);
  EXPECT_GE(box()->controllers[0]->blink_time, 44);  // every drive blinks
  EXPECT_GE(find(box()->physicals, 0x90)->blink_time, 44);

  // 0 (or 1, or -1) stops every blinking of the storage system.
  ASSERT_EQ(SetFcaPhyDriveBlinkTime(&list, 1, 0x80, 0), 0);
  // Only drive 0x80 was named, yet the command goes out with an empty drive list, and the times of
  // the other drives drop to 0 in the model before any refresh.
  EXPECT_NE(file().find("time = 0\ndrives = \n"), std::string::npos) << file();
  for (const FcaPhysical* d = box()->physicals; d != nullptr; d = d->next) EXPECT_EQ(d->blink_time, 0);
  EXPECT_EQ(logical(1)->blink_time, 0);
  ASSERT_EQ(fca_refresh(&list), 0);
  EXPECT_EQ(logical(1)->blink_time, 0);

  // The whole controller.
  ASSERT_EQ(SetFcaCntlrBlinkTime(&list, 1, 1, 60), 0);
  EXPECT_NE(file().find("time = 60\ndrives = 0x80 0x81 0x90\n"), std::string::npos) << file();

  // A blink sense that fails leaves every blink time unknown.
  ASSERT_TRUE(write(system_a, blinking_system()));
  // The state was written afresh just before, so no blink section from the earlier commands
  // remains and the failing command is the only difference.
  std::string text = file();
  text.replace(text.find("[controller 0x0]\n"), 17, "[controller 0x0]\nfail = 0x17\n");
  ASSERT_TRUE(tvk::test::write_file(root / system_a, text));
  // The refresh still succeeds: a failed blink sense costs only the blink times and does not count
  // as a failed cycle.
  ASSERT_EQ(fca_refresh(&list), 0);
  // The value -1 is kept apart from 0, which would claim that the drive is known not to blink.
  // While the time is unknown the drive is not ready for a command either, though the same
  // question was answered with yes at the start of the test.
  EXPECT_EQ(drive->blink_time, -1);
  EXPECT_EQ(logical(1)->blink_time, -1);
  EXPECT_EQ(box()->controllers[0]->blink_time, -1);
  EXPECT_FALSE(fca_blink_ready(&list, fca_blink_kind::physical, 1, 0x81));
}

// A standby controller answers well enough for the model to be built and refreshed, but it is not
// used for a command. The Set call has to refuse before sending, which the state file without a
// blink section shows.
TEST_F(contents, a_storage_system_only_standby_controllers_reach_cannot_blink) {
  start(blinking_system(true));
  EXPECT_FALSE(fca_blink_ready(&list, fca_blink_kind::logical, 1, 1));
  EXPECT_EQ(SetFcalogDriveBlinkTime(&list, 1, 1, 30), -1);
  EXPECT_EQ(file().find("[blink]"), std::string::npos);  // nothing sent
}

TEST_F(contents, backplanes_from_their_bus_parameters) {
  state_text s;
  s.section("system").text("serial", "CH-A").number("board-id", 0x1D7A0D04).set("extended", "yes");
  s.number("buses", 3).number("bays", 16);
  s.section("controller", 0).text("serial", "C0");
  s.section("bus", 0).text("vendor", "TORVEK").text("model", "TVK-U320-5-EE-DT").text("firmware", "2.10");
  s.text("serial", "BP1").number("board-revision", 2).number("monitored", 0x0B);
  s.section("bus", 1).number("backplane", 0);  // none on bus 1
  s.section("bus", 2).text("model", "OTHER-BACKPLANE!").number("speed", 3);
  // The three buses are only told apart through the VXIS host controller, whose commands carry the
  // bus number.
  start(s, true);
  const FcaBackplane& p = box()->backplanes[0];
  EXPECT_EQ(p.absent, 0);
  EXPECT_STREQ(p.vendor, "TORVEK");
  EXPECT_STREQ(p.serial, "BP1");
  // The speed 4 follows from the model text that reads; the backplane on bus 2 has a text that
  // does not, so there the speed 3 from its bus parameters stands.
  EXPECT_EQ(p.speed, 4);  // one of our models
  EXPECT_EQ(p.drive_bays, 14);
  EXPECT_EQ(p.duplex, 3);
  EXPECT_EQ(p.placement, 3);
  EXPECT_EQ(p.version, 5);
  EXPECT_EQ(p.fan_status, 3);
  EXPECT_EQ(p.condition, 2);
  EXPECT_EQ(box()->backplanes[1].absent, 1);
  EXPECT_EQ(box()->backplanes[2].speed, 3);
  EXPECT_EQ(box()->backplanes[2].version, 0);  // its model text does not read
  EXPECT_EQ(box()->backplanes[3].absent, 1);   // beyond the buses
  EXPECT_EQ(box()->io_module_type, 4);         // version 5, duplex
  EXPECT_EQ(box()->backplane_condition, 2);

  // Its fan fails, then the backplane goes.
  std::string text = file();
  // The 15 characters are the whole entry, which only bus 0 has, so the added line falls into the
  // section of the first backplane.
  text.replace(text.find("monitored = 0xB"), 15, "monitored = 0xB\nfailed = 1");
  ASSERT_TRUE(tvk::test::write_file(root / system_a, text));
  ASSERT_EQ(fca_refresh(&list), 0);
  EXPECT_EQ(p.fan_status, 5);
  EXPECT_EQ(box()->backplane_condition, 4);
  // A failed fan alters a status but not the make-up of the system, so it must not ask for a
  // rebuild. A backplane that disappears does, as the check at the end shows.
  EXPECT_EQ(list.config_changed, 0);
  text.replace(text.find("monitored = 0xB"), 15, "monitored = 0xB\nbackplane = 0");
  ASSERT_TRUE(tvk::test::write_file(root / system_a, text));
  ASSERT_EQ(fca_refresh(&list), 0);
  EXPECT_EQ(list.config_changed, 1);
}

TEST_F(contents, family_2_backplanes_and_environment_from_pages) {
  state_text s;
  s.section("system").text("serial", "CH-A").number("board-id", 0x1D7A0D02);
  s.section("controller", 0).text("serial", "C0");
  s.section("bus", 0).text("firmware", "1.20");
  // Only target 1 gets this page, so the second backplane is known to be present but its bays stay
  // 0.
  s.section("page", 0x87).number("target", 1).number("bays", 7).number("duplex", 0x44);
  s.section("page", 0x83).number("fan", 0x47);
  // Both targets carry the supplies page with the same bytes, so the two pages agree and both
  // supplies count as well.
  for (int target : {1, 2}) s.section("page", 0x84).number("target", target).number("supply-1", 0x40).number("supply-2", 0x41);
  // The four bytes are flags 0x44, value 0x38 or 56, limit 0x3C or 60, and hysteresis 0x37 or 55.
  // At 56 the sensor is under its limit but past 55, so it is already degraded.
  s.section("page", 0x85).set("sensor-1", "44 38 3C 37");
  start(s);
  const FcaBackplane& p = box()->backplanes[0];
  EXPECT_EQ(p.absent, 0);
  EXPECT_STREQ(p.firmware, "1.20");
  EXPECT_EQ(p.drive_bays, 7);
  EXPECT_EQ(p.duplex, 3);
  EXPECT_EQ(box()->backplanes[1].drive_bays, 0);  // its page is missing: only present
  EXPECT_EQ(box()->backplanes[1].absent, 0);
  EXPECT_EQ(box()->has_environment, 1);
  EXPECT_EQ(box()->fans[0].status, 3);
  EXPECT_EQ(box()->fans[0].location, 2);
  EXPECT_EQ(box()->temperatures[0].status, 3);  // 56 is past the hysteresis value 55
  EXPECT_EQ(box()->temperature_condition, 3);
  EXPECT_EQ(box()->supplies[1].bay, 3);
  EXPECT_EQ(box()->power_condition, 2);
  // The supplies and the fan are well, so the degraded temperature alone pulls the overall
  // condition to 3.
  EXPECT_EQ(box()->overall_condition, 3);

  // A page that cannot be read fails the refresh, which goes on with the rest.
  std::string text = file();
  text.replace(text.find("[page 0x83]"), 11, "[page 0x83]\nfail = yes");
  ASSERT_TRUE(tvk::test::write_file(root / system_a, text));
  EXPECT_NE(fca_refresh(&list), 0);
  // With its page unreadable the fan keeps the status of the last good refresh instead of turning
  // into a missing one.
  EXPECT_EQ(box()->fans[0].status, 3);  // kept
  EXPECT_EQ(box()->temperatures[0].status, 3);
}

}  // namespace
