// Storage boxes: the model decoding, the box condition, and the box row with its status
// traps against the simulated enclosure.
#include "agents/scsi/box.h"

#include <string>

#include "agentlib/storage/box_row.h"
#include "agents/scsi/agent_objects.h"
#include "agents/scsi/poll.h"
#include "agents/scsi/scsi.h"
#include "tests/agents/scsi/scsi_fixture.h"

namespace {

using scsi_test::adapter_entry;
using scsi_test::box_entry;
using scsi_test::edt_entry;
using scsi_test::stderr_capture;
using scsi_test::value_text;
using scsi_test::value_u32;

TEST(box_models, model_texts_decode_to_the_layout) {
  struct row {
    const char* model;
    bool decoded;
    int backplane, bays, placement, placement_attr, duplex;
  } rows[] = {
      {"QUARLENT 4UAI   ", true, 5, 10, PLACEMENT_INTERNAL, 2, 2},
      {"QUARLENT 3U8E DT", true, 4, 8, PLACEMENT_EXTERNAL, 3, 3},
      {"QUARLENT 5UfE DB", true, 6, 15, PLACEMENT_EXTERNAL, 3, 4},
      {"QUARLENT 1U4X  X", true, 2, 4, PLACEMENT_NONE, 1, 1},
      {"QUARLENT 0U?I D ", true, 1, -1, PLACEMENT_INTERNAL, 2, 2},
      {"QUARLENT 4UAI", false, 1, -1, PLACEMENT_NONE, 1, 1},   // too short
      {"QUARLENT4UAI    ", false, 1, -1, PLACEMENT_NONE, 1, 1},
      {"quarlent 4UAI   ", false, 1, -1, PLACEMENT_NONE, 1, 1},
      {"", false, 1, -1, PLACEMENT_NONE, 1, 1},
  };
  for (const auto& r : rows) {
    box_model m = decode_box_model(r.model);
    EXPECT_EQ(m.decoded, r.decoded) << r.model;
    EXPECT_EQ(m.backplane_version, r.backplane) << r.model;
    EXPECT_EQ(m.total_bays, r.bays) << r.model;
    EXPECT_EQ(m.placement, r.placement) << r.model;
    EXPECT_EQ(m.placement_attr, r.placement_attr) << r.model;
    EXPECT_EQ(m.duplex, r.duplex) << r.model;
  }
}

TEST(box_models, condition_puts_a_failure_first) {
  struct row {
    int fan, temperature, panel, power, condition;
  } rows[] = {
      {2, 2, 2, 2, 2}, {4, 5, 4, 5, 2},           // no sensors, not fault tolerant: ok
      {5, 2, 2, 2, 3}, {2, 3, 2, 2, 3}, {2, 2, 3, 2, 3}, {2, 2, 2, 3, 3},
      {3, 2, 2, 2, 4}, {2, 4, 2, 2, 4}, {2, 2, 2, 4, 4},
      {5, 4, 2, 2, 4},                            // degraded fan, failed temperature
      {3, 2, 3, 2, 4}, {3, 1, 2, 2, 4},
      {1, 2, 2, 2, 1}, {2, 2, 1, 3, 1},
  };
  for (const auto& r : rows)
    EXPECT_EQ(box_condition(r.fan, r.temperature, r.panel, r.power), r.condition)
        << r.fan << r.temperature << r.panel << r.power;
}

// A wide tvksc adapter in slot 1 with the box's enclosure at target 6.
class boxes : public scsi_test::scsi_fixture {
 protected:
  void SetUp() override {
    scsi_fixture::SetUp();
    ASSERT_EQ(create_scsi_mib(), 0);
  }
  void start(const std::string& adapter_units = "", const std::string& extra_edt = "") {
    std::vector<std::string> edt = {box_entry(0, 6), adapter_entry("tvksc", 0)};
    if (!extra_edt.empty()) edt.push_back(extra_edt);
    start_subsystem(edt);
    write_adapter(0, working(1) + "[statistics]\nwidth = 16\n" + adapter_units);
  }
  void write_status(const std::string& model, const std::string& values,
                    const std::string& firmware = "1.40") {
    write_file("/dev/vled/c0b0t6", "[enclosure]\ndriver = tvksc\n[status]\nboard-revision = 3\n"
                                   "flags = 2\nvendor = \"TORVEK\"\nmodel = \"" + model +
                                       "\"\nfirmware = \"" + firmware + "\"\n" + values);
  }
  OBJECT_T* ss() { return registry_file("stsys/ss.1.0"); }
};

TEST_F(boxes, the_row_carries_identification_and_layout) {
  start();
  write_status("QUARLENT 4UAI   ", "fan = 0\ntemperature = 0\nside-panel = 2\npower = 2\n");
  polls(3);
  OBJECT_T* file = ss();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->data_size, box_data_size(box_writer::scsi));
  EXPECT_EQ(value_u32(file, BOX_CNTLR_INDEX), 1u);
  EXPECT_EQ(value_u32(file, BOX_BUS_INDEX), 0u);
  EXPECT_EQ(value_text(file, BOX_VENDOR), "TORVEK");
  EXPECT_EQ(value_text(file, BOX_MODEL), "QUARLENT 4UAI   ");
  EXPECT_EQ(value_text(file, BOX_FW_REV), "1.40");
  EXPECT_EQ(value_u32(file, BOX_BOARD_REVISION), 3u);
  EXPECT_EQ(value_u32(file, BOX_BACKPLANE_VERSION), 5u);
  EXPECT_EQ(value_u32(file, BOX_TOTAL_BAYS), 10u);
  EXPECT_EQ(value_u32(file, BOX_PLACEMENT), 2u);
  EXPECT_EQ(value_u32(file, BOX_DUPLEX_OPTION), 2u);
  EXPECT_EQ(value_u32(file, BOX_FAN_STATUS), 2u);  // 0 reads as ok
  EXPECT_EQ(value_u32(file, BOX_TEMP_STATUS), 2u);
  EXPECT_EQ(value_u32(file, BOX_CONDITION), 2u);
  EXPECT_EQ(value_text(file, BOX_CNTLR_HW_LOCATION), "Slot 1");
  EXPECT_EQ(value_text(file, BOX_LOCATION_STRING), "Slot 0");
  EXPECT_EQ(value_u32(file, BOX_CONNECTION_TYPE), 2u);
  EXPECT_EQ(value_text(file, BOX_SERIAL_NUMBER), "");  // internal: none read
  EXPECT_EQ(mailed(), "");
}

TEST_F(boxes, other_models_keep_the_first_layout) {
  start();
  write_status("JBOD 4UAI", "fan = 2\n");
  polls(3);
  ASSERT_NE(ss(), nullptr);
  EXPECT_EQ(value_u32(ss(), BOX_BACKPLANE_VERSION), 1u);
  EXPECT_EQ(value_u32(ss(), BOX_TOTAL_BAYS), 0xFFFFFFFFu);
  EXPECT_EQ(value_u32(ss(), BOX_PLACEMENT), 1u);
  EXPECT_EQ(value_u32(ss(), BOX_DUPLEX_OPTION), 1u);
}

TEST_F(boxes, an_absent_box_has_no_row) {
  start();
  write_file("/dev/vled/c0b0t6", "[enclosure]\ndriver = tvksc\n[status]\nflags = 0\n");
  polls(3);
  EXPECT_FALSE(registry_exists("stsys/ss.1.0"));
}

TEST_F(boxes, an_external_box_reports_its_serial_number) {
  // The enclosure answers READ(6) at the id after the bus's highest target.
  std::string serial = "[unit 16.0]\nread = 00 00 \"QB4110ZX2201 R2\" 00\n";
  start(serial, edt_entry(3, 0, 16, "TORVEK  QUARLENT enclosure"));
  write_status("QUARLENT 4UAE   ", "fan = 2\n");
  polls(3);
  EXPECT_EQ(value_u32(ss(), BOX_PLACEMENT), 3u);
  EXPECT_EQ(value_text(ss(), BOX_SERIAL_NUMBER), "QB4110ZX2201 R2");
}

TEST_F(boxes, duplex_boxes_of_one_firmware_give_no_serial_number) {
  std::string serial = "[unit 16.0]\nread = 00 00 \"QB4110ZX2201\" 00\n";
  start(serial, edt_entry(3, 0, 16, "TORVEK  QUARLENT enclosure"));
  write_status("QUARLENT 4UAE DT", "fan = 2\n", std::string(BOX_FIRMWARE_WITHOUT_SERIAL));
  polls(3);
  EXPECT_EQ(value_u32(ss(), BOX_DUPLEX_OPTION), 3u);
  EXPECT_EQ(value_text(ss(), BOX_SERIAL_NUMBER), "");
}

TEST_F(boxes, a_failing_serial_read_leaves_it_empty) {
  start();  // nothing at id 16
  write_status("QUARLENT 4UAE   ", "fan = 2\n");
  testing::internal::CaptureStdout();
  polls(3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unixware_passthru error\n");
  ASSERT_NE(ss(), nullptr);
  EXPECT_EQ(value_text(ss(), BOX_SERIAL_NUMBER), "");
}

TEST_F(boxes, fan_changes_are_silent_for_five_passes) {
  start();
  write_status("QUARLENT 4UAI   ", "fan = 2\n");
  polls(3);
  write_status("QUARLENT 4UAI   ", "fan = 3\n");
  polls(2);  // passes 3 and 4
  EXPECT_EQ(value_u32(ss(), BOX_FAN_STATUS), 3u);
  EXPECT_EQ(value_u32(ss(), BOX_CONDITION), 4u);
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_CONDITION), 4u);
  EXPECT_EQ(mailed(), "");
  write_status("QUARLENT 4UAI   ", "fan = 2\n");
  polls(1);
  EXPECT_NE(mailed().find("Trap-ID=8029\n\nThe Status of a Quarlent Fan has CHANGED\n\tht=cha "
                          "slot=1 ha=0\n\tPrior status FAILED\n\tNew status OK\n"),
            std::string::npos)
      << mailed();
  EXPECT_EQ(tick_counter, 0);
  write_status("QUARLENT 4UAI   ", "fan = 3\n");
  polls(1);
  EXPECT_NE(mailed().find("Prior status OK\n\tNew status FAILED\n"), std::string::npos) << mailed();
  EXPECT_EQ(value_u32(ss(), BOX_FAN_STATUS), 3u);
}

TEST_F(boxes, temperature_panel_and_power_supply_traps) {
  start();
  std::string model = "QUARLENT 4UAI   ";
  write_status(model, "temperature = 2\nside-panel = 2\npower = 2\n");
  polls(6);
  EXPECT_EQ(mailed(), "");
  struct step {
    std::string values;
    int trap;  // 0: none
    std::string text;
    unsigned condition;
  } steps[] = {
      {"temperature = 3\nside-panel = 2\npower = 2\n", 8030,
       "The Temperature Status of a Quarlent has CHANGED\n\tht=cha slot=1 ha=0\n\tPrior Status "
       "OK\n\tNew Status DEGRADED\n", 3},
      {"temperature = 4\nside-panel = 2\npower = 2\n", 8030, "Prior Status DEGRADED\n\tNew Status FAILED\n", 4},
      {"temperature = 2\nside-panel = 2\npower = 2\n", 8030, "Prior Status FAILED\n\tNew Status OK\n", 2},
      {"temperature = 2\nside-panel = 3\npower = 2\n", 8013,
       "The Side Door Panel Status of a Quarlent has CHANGED\n\tht=cha slot=1 ha=0\n\tPrior "
       "Status IN PLACE\n\tNew Status REMOVED\n", 3},
      {"temperature = 2\nside-panel = 2\npower = 2\n", 8012, "Prior Status REMOVED\n\tNew Status IN PLACE\n", 2},
      {"temperature = 2\nside-panel = 2\npower = 3\n", 8031,
       "The Power Supply Status of a Quarlent has CHANGED\n\tht=cha slot=1 ha=0\n\tPrior Status "
       "OK\n\tNew Status DEGRADED\n", 3},
      {"temperature = 2\nside-panel = 2\npower = 2\n", 0, "", 2},
      {"temperature = 2\nside-panel = 2\npower = 4\n", 0, "", 4},
      {"temperature = 2\nside-panel = 4\npower = 2\n", 0, "", 2},
  };
  for (const auto& s : steps) {
    std::string before = mailed();
    write_status(model, s.values);
    polls(1);
    std::string fresh = mailed().substr(before.size());
    if (s.trap == 0) {
      EXPECT_EQ(fresh, "") << s.values;
    } else {
      EXPECT_NE(fresh.find("Trap-ID=" + std::to_string(s.trap) + "\n\n"), std::string::npos)
          << s.values << fresh;
      EXPECT_NE(fresh.find(s.text), std::string::npos) << s.values << fresh;
    }
    EXPECT_EQ(value_u32(ss(), BOX_CONDITION), s.condition) << s.values;
  }
}

TEST_F(boxes, failing_status_requests_keep_the_last_status) {
  start();
  write_status("QUARLENT 4UAI   ", "fan = 5\n");
  polls(3);
  write_file("/dev/vled/c0b0t6", "[enclosure]\ndriver = tvksc\n[status]\nfail = yes\n");
  stderr_capture log;
  polls(2);
  EXPECT_NE(log.text().find("Error 5 Input/output error\n"), std::string::npos) << log.text();
  EXPECT_EQ(value_u32(ss(), BOX_FAN_STATUS), 5u);
  EXPECT_EQ(value_u32(ss(), BOX_CONDITION), 3u);
}

}  // namespace
