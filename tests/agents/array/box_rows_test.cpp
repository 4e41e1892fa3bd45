// The storage-box class: box codes and identification, sensor and alarm bits with their
// statuses and conditions, the box traps on the first and on later refreshes, and the boxes
// of SAS controllers with and without a box on the connector.
#include "agents/array/box_rows.h"

#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/storage/box_row.h"
#include "agents/array/array.h"
#include "agents/array/controller.h"
#include "platform/dev/le.h"
#include "platform/dev/state.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;

// A box record (the bus parameters of a bus, or a SAS box's).
struct box {
  // Seven characters that fill offsets 25 to 31, right up to the revision at 32. The positions
  // matter: first the backplane digit, third the bay count, fourth the placement, and the last two
  // the duplex option.
  const char* code = "3 8I D ";
  uint8_t attached = 1;
  // 0x0F marks the four parts as monitored; clearing bit 1, as 0x0D does, leaves out the
  // temperature.
  uint8_t sensors = 0x0F, alarms = 0, temperature = 0, fan_degraded = 0;
  int8_t speed = 2, board_revision = 5;
  const char* connector = "";
  uint8_t on_connector = 0, bays = 0;
  const char* serial = "E4400BX0123";

  std::string hex() const {
    // The record starts as zeros, so a text shorter than its field is zero-padded without a
    // terminator being written. The helper does no length check; a text must end before the next
    // field.
    bytes b(512);
    auto text = [&b](std::size_t at, std::string_view t) {
      for (std::size_t k = 0; k < t.size(); ++k) b[at + k] = static_cast<uint8_t>(t[k]);
    };
    text(8, "TORVEK");
    text(16, "DRIVEBOX");
    text(25, code);
    text(32, "1.20");
    b[36] = attached;
    b[105] = on_connector;
    b[107] = alarms;
    b[108] = temperature;
    b[109] = sensors;
    b[131] = fan_degraded;
    b[132] = static_cast<uint8_t>(speed);
    b[133] = static_cast<uint8_t>(board_revision);
    text(214, connector);
    b[266] = bays;
    text(268, serial);
    return tvk::state_format_bytes(b);
  }
};

// A controller in slot 3 with a box record on each bus (SAS: box) given.
controller_spec with_boxes(const std::vector<box>& boxes, bool sas = false) {
  auto count = static_cast<uint8_t>(boxes.size());
  controller_spec c{.slot = 3, .buses = count};
  // Four records give sas_boxes 2, which covers boxes 0 to 3; a SAS list needs at least two
  // records, since a smaller count would wrap around in the byte.
  if (sas) c.sas_boxes = static_cast<uint8_t>(count - 2);  // boxes 0 to this + 1
  c.replies[0x65] = "data = 00\n";
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    // SAS controllers name the box in the parameter's top byte.
    auto parameter = static_cast<unsigned>(sas ? b << 24 : b);
    // Bus 1 gives parameter.0x1 and SAS box 1 gives parameter.0x1000000.
    char key[40];
    std::snprintf(key, sizeof key, "parameter.0x%x", parameter);
    c.replies[0x65] += std::string(key) + " = " + boxes[b].hex() + "\n";
  }
  return c;
}

class boxes : public array_fixture {
 protected:
  // The queue is opened before the agent's first cycle, so traps of the first refresh are caught
  // too.
  void SetUp() override {
    array_fixture::SetUp();
    capture_traps();
  }
  // Rewrites the adapter and runs cycles on whatever the agent already holds. A first call uses
  // the default four, which include the discovery pass; a later call in the same test with one
  // cycle shows the agent a changed box, not a new one.
  void start(const controller_spec& c, int cycle_count = 4, array_family f = array_family::qra) {
    write_adapter(0, adapter(f, {c}));
    cycles(cycle_count);
  }
  // Slot 3 is fixed by with_boxes; bus numbers in row names count from 1, while the records count
  // from 0.
  static std::string name(int bus) { return "stsys/ss.3." + std::to_string(bus); }
  int64_t value(int bus, const char* attribute) { return value_int(row(name(bus)), attribute); }
};

TEST_F(boxes, box_codes_and_identification) {
  struct {
    const char* code;
    int8_t speed;
    int64_t backplane, bays, placement, duplex, speed_value;
  } cases[] = {
      {"3 CI DT", 2, 4, 12, 2, 3, 2},
      {"0 8E DB", 3, 1, 8, 3, 4, 3},
      {"1 fX A ", 7, 2, 15, 1, 2, 1},
      {"2 9? XY", -1, 3, 9, 1, 1, 1},
  };
  std::vector<box> records;
  for (const auto& c : cases)
    records.push_back({.code = c.code, .speed = c.speed, .board_revision = -1,
                       .serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"});
  start(with_boxes(records));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.code);
    int bus = static_cast<int>(i) + 1;
    OBJECT_T* r = row(name(bus));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data_size, 658);
    EXPECT_EQ(value(bus, "tvkSsBoxCntlrIndex"), 3);
    EXPECT_EQ(value(bus, "tvkSsBoxBusIndex"), bus);
    EXPECT_EQ(value(bus, "tvkSsBoxBackPlaneVersion"), c.backplane);
    EXPECT_EQ(value(bus, "tvkSsBoxTotalBays"), c.bays);
    EXPECT_EQ(value(bus, "tvkSsBoxPlacement"), c.placement);
    EXPECT_EQ(value(bus, "tvkSsBoxDuplexOption"), c.duplex);
    EXPECT_EQ(value(bus, "tvkSsBoxBackplaneSpeed"), c.speed_value);
    EXPECT_EQ(value(bus, "tvkSsBoxBoardRevision"), 4294967295);  // -1, sign-extended
    EXPECT_EQ(value(bus, "tvkSsBoxConnectionType"), 2);
    EXPECT_EQ(value_text(r, "tvkSsBoxVendor"), "TORVEK");
    EXPECT_EQ(value_text(r, "tvkSsBoxFWRev"), "1.20");
    EXPECT_EQ(value_text(r, "tvkSsBoxModel"), "DRIVEBOX");
    EXPECT_EQ(value_text(r, "tvkSsBoxSerialNumber"), "ABCDEFGHIJKLMNOPQRSTUVWXY");  // 25 bytes
    EXPECT_EQ(value_text(r, "tvkSsBoxCntlrHwLocation"), "Slot 3");
    EXPECT_EQ(value_text(r, "tvkSsBoxLocationString"), "Port " + std::to_string(bus));
  }
  EXPECT_STREQ(box_code, "2 9? XY");  // the box refreshed last
  EXPECT_TRUE(traps().empty());
}

TEST_F(boxes, sensors_and_alarms_give_statuses_conditions_and_first_traps) {
  // The same number means different things by column: fan 3 is failed and 5 degraded, while
  // temperature 3 is degraded and 4 failed. The condition follows the worst part: 2 when nothing
  // is wrong, 3 degraded, 4 failed. When both temperature bits are set, degraded wins.
  struct {
    const char* name;
    box b;
    int64_t fan, temp, panel, power, condition;
  } cases[] = {
      {"nothing monitored", {.sensors = 0}, 4, 5, 4, 5, 2},
      {"all OK", {}, 2, 2, 2, 2, 2},
      {"fan failed", {.alarms = 0x01}, 3, 2, 2, 2, 4},
      {"fan degraded", {.fan_degraded = 1}, 5, 2, 2, 2, 3},
      {"temperature degraded", {.temperature = 0x01}, 2, 3, 2, 2, 3},
      {"temperature failed", {.temperature = 0x02}, 2, 4, 2, 2, 4},
      {"temperature degraded and failed", {.temperature = 0x03}, 2, 3, 2, 2, 3},
      {"side panel removed, power supply degraded", {.alarms = 0x0C}, 2, 2, 3, 3, 3},
  };
  std::vector<box> records;
  for (const auto& c : cases) records.push_back(c.b);
  start(with_boxes(records));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    int bus = static_cast<int>(i) + 1;
    EXPECT_EQ(value(bus, "tvkSsBoxFanStatus"), c.fan);
    EXPECT_EQ(value(bus, "tvkSsBoxTempStatus"), c.temp);
    EXPECT_EQ(value(bus, "tvkSsBoxSidePanelStatus"), c.panel);
    EXPECT_EQ(value(bus, "tvkSsBoxFltTolPwrSupplyStatus"), c.power);
    EXPECT_EQ(value(bus, "tvkSsBoxCondition"), c.condition);
    EXPECT_EQ(slot_view(3).box_condition[i], c.condition);
  }
  // The first refresh takes the fan and power supply as they are; temperature and side panel
  // start from OK.
  const std::vector<int> status_items = {17, 0, 1, 15, 13, 16, 4};
  // Eight boxes give four traps, in bus order: temperature for buses 5 to 7 and the side panel for
  // bus 8. The fan of buses 3 and 4 and the power supply of bus 8 were already bad when first seen
  // and stay silent.
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (trap{.number = 8030, .object = name(5), .indices = status_items,
                          .text = "Storage System Temperature Degraded, device: /dev/hba/hba0, "
                                  "slot number : 3, bus number: 5.\nTemperature is outside of "
                                  "normal range.\n"}));
  EXPECT_EQ(got[1], (trap{.number = 8030, .object = name(6), .indices = status_items,
                          .text = "Storage System Temperature Failure, device: /dev/hba/hba0, "
                                  "slot number: 3, bus number: 6.\nStorage system will be shut "
                                  "down.\n"}));
  EXPECT_EQ(got[2].object, name(7));
  EXPECT_EQ(got[3], (trap{.number = 8013, .object = name(8), .indices = {5},
                          .text = "Storage System side panel is removed, device: /dev/hba/hba0, "
                                  "slot number: 3, bus number: 8.\n"}));
  // The controller shows its worst box.
  EXPECT_EQ(value_int(row("qra/ctlr.3"), "tvkDaCntlrCondition"), 4);
  cycles(1);
  EXPECT_TRUE(traps().empty());
}

TEST_F(boxes, changes_after_the_first_refresh_raise_their_traps) {
  start(with_boxes({box{}}));
  EXPECT_TRUE(traps().empty());
  // The two lists differ in the last index, the status that changed: 2 for the fan and 4 for the
  // temperature.
  const std::vector<int> fan = {17, 0, 1, 15, 13, 16, 2}, temp = {17, 0, 1, 15, 13, 16, 4};
  // Order matters: a step is compared with the state the step before it left. In the third, 0x0C
  // keeps the power supply bit 0x08 on, so the side panel is the sole change. A list of two traps
  // also fixes the order in which they arrive.
  struct {
    const char* name;
    box b;
    std::vector<trap> traps;
  } steps[] = {
      {"fan failed", {.alarms = 0x01},
       {{8029, name(1), fan,
         "Fan Status Change, device: /dev/hba/hba0, slot number: 3, bus number: 1.\nStorage "
         "system fan status changed to Failed.\n"}}},
      {"fan back, power supply degraded", {.alarms = 0x08},
       {{8029, name(1), fan,
         "Fan Status Change, device: /dev/hba/hba0, slot number: 3, bus number: 1.\nStorage "
         "system fan status changed to OK.\n"},
        {8031, name(1), {17, 0, 1, 15, 13, 16, 6},
         "Storage System power supply condition has been set to degraded,\ndevice: "
         "/dev/hba/hba0, slot number: 3, bus number: 1.\n"}}},
      {"side panel removed", {.alarms = 0x0C},
       {{8013, name(1), {5},
         "Storage System side panel is removed, device: /dev/hba/hba0, slot number: 3, bus "
         "number: 1.\n"}}},
      // The power supply back raises nothing.
      {"side panel in place, power supply back", {},
       {{8012, name(1), {5},
         "Storage System side panel is in place, device: /dev/hba/hba0, slot number : 3, bus "
         "number: 1.\n"}}},
      {"temperature degraded", {.temperature = 0x01},
       {{8030, name(1), temp,
         "Storage System Temperature Degraded, device: /dev/hba/hba0, slot number : 3, bus "
         "number: 1.\nTemperature is outside of normal range.\n"}}},
      {"temperature OK", {},
       {{8030, name(1), temp,
         "Torvek Storage System, device: /dev/hba/hba0, slot number: 3, bus number: 1.\nStorage "
         "system temperature OK.\n"}}},
      {"temperature no longer monitored", {.sensors = 0x0D}, {}},
      {"nothing new", {.sensors = 0x0D}, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    start(with_boxes({s.b}), 1);
    // Reading the traps here also empties the queue, so the next step sees its own alone.
    EXPECT_EQ(traps(), s.traps);
  }
}

TEST_F(boxes, the_row_is_written_before_its_traps_go) {
  start(with_boxes({box{}}));
  start(with_boxes({box{.alarms = 0x04}}), 1);
  // The trap must have come before the file is read; read_object then takes the row from disk,
  // where the removed panel has to show as 3.
  ASSERT_EQ(traps().size(), 1u);
  OBJECT_T* file = read_object((std::string(stsys_directory()) + "/ss.3.1").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(value_int(file, "tvkSsBoxSidePanelStatus"), 3);
}

TEST_F(boxes, sas_boxes_with_and_without_a_box_on_the_connector) {
  // The box keeps a pointer into this string, so it has to outlive the records.
  std::string serial(40, 'S');
  // Rows follow the record position plus 1. The first and last boxes are not attached but have
  // bays, and get rows; the second has neither and gets none. Just the third is attached and
  // reports real statuses.
  std::vector<box> records = {
      {.attached = 0, .connector = "1I", .on_connector = 2, .bays = 12},
      {.attached = 0, .bays = 0},  // no box: no row
      {.alarms = 0x01, .connector = "2E", .on_connector = 1, .bays = 8, .serial = serial.c_str()},
      {.attached = 0, .connector = "3X", .on_connector = 4, .bays = 6},
  };
  start(with_boxes(records, true), 4, array_family::sas);
  struct {
    int box;
    int64_t placement, condition, bays, on_connector;
    const char* location;
  } cases[] = {{1, 2, 2, 12, 2, "Port 1I, Box 2"},
               {3, 3, 4, 8, 1, "Port 2E, Box 1"},
               {4, 1, 1, 6, 4, "Port 3X, Box 4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    OBJECT_T* r = row(name(c.box));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(value(c.box, "tvkSsBoxBusIndex"), c.box);
    EXPECT_EQ(value(c.box, "tvkSsBoxConnectionType"), 3);
    EXPECT_EQ(value(c.box, "tvkSsBoxPlacement"), c.placement);
    EXPECT_EQ(value(c.box, "tvkSsBoxCondition"), c.condition);
    EXPECT_EQ(value(c.box, "tvkSsBoxTotalBays"), c.bays);
    EXPECT_EQ(value(c.box, "tvkSsBoxBoxOnConnector"), c.on_connector);
    EXPECT_EQ(value_text(r, "tvkSsBoxLocationString"), c.location);
    // Skips "Port " and takes two characters: "Port 1I, Box 2" gives 1I.
    EXPECT_EQ(value_text(r, "tvkSsBoxHostConnector"), std::string(c.location + 5, 2));
    if (c.box == 3) continue;
    for (const char* a : {"tvkSsBoxBackplaneSpeed", "tvkSsBoxFanStatus", "tvkSsBoxTempStatus",
                          "tvkSsBoxSidePanelStatus", "tvkSsBoxFltTolPwrSupplyStatus"})
      EXPECT_EQ(value(c.box, a), 1) << a;
  }
  EXPECT_EQ(row(name(2)), nullptr);
  // A box's serial number fills its 40 bytes.
  EXPECT_EQ(value_text(row(name(3)), "tvkSsBoxSerialNumber"), serial);
  // The fan failed from the start: no trap on the first refresh.
  EXPECT_EQ(value(3, "tvkSsBoxFanStatus"), 3);
  EXPECT_TRUE(traps().empty());
}

}  // namespace
