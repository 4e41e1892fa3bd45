// The tape inventory and its rows on a simulated SAS controller whose buses carry tape
// drives and libraries: identity, magazine, transfer values, log pages and counters,
// cleaning, hot-plug removal and rediscovery, library element lists, and a tape that
// appears after the rows were made.
#include "agents/array/tape_inventory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agents/array/ctlr_rows.h"
#include "agents/array/row_values.h"
#include "agents/array/templates.h"
#include "platform/dev/state.h"
#include "tests/agents/array/array_fixture.h"
#include "tests/support/test_root.h"

namespace array_test {
namespace {

constexpr int64_t none = 4294967295;  // -1 as an unsigned value

std::string hex(const bytes& b) { return tvk::state_format_bytes(b); }

void put_text(bytes& b, std::size_t at, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}

// Standard INQUIRY data (or the maker's page 0xCC) of a device.
bytes inquiry(uint8_t type, const std::string& vendor, const std::string& product,
              const std::string& revision = "0100", uint8_t byte41 = 0, uint8_t byte43 = 0) {
  bytes b(96, 0);
  b[0] = type;
  put_text(b, 8, (vendor + std::string(8, ' ')).substr(0, 8));
  put_text(b, 16, (product + std::string(16, ' ')).substr(0, 16));
  put_text(b, 32, revision);
  b[41] = byte41;
  b[43] = byte43;
  return b;
}

bytes serial_page(const std::string& serial, uint8_t length) {
  bytes b(4 + std::max<std::size_t>(serial.size(), length), ' ');
  b[0] = b[1] = b[2] = 0;
  b[1] = 0x80;
  b[3] = length;
  put_text(b, 4, serial);
  return b;
}

struct parameter {
  uint16_t code;
  bytes value;
};
bytes log_page(uint8_t code, const std::vector<parameter>& params) {
  bytes b(4, 0);
  b[0] = code;
  for (const parameter& p : params) {
    b.push_back(static_cast<uint8_t>(p.code >> 8));
    b.push_back(static_cast<uint8_t>(p.code));
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(p.value.size()));
    b.insert(b.end(), p.value.begin(), p.value.end());
  }
  std::size_t length = b.size() - 4;
  b[2] = static_cast<uint8_t>(length >> 8);
  b[3] = static_cast<uint8_t>(length);
  return b;
}
bytes be(uint64_t v, int n = 4) {
  bytes b;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

// One SCSI target's section on bus 0 of the controller at driver index 0.
struct target {
  int id;
  std::map<std::string, bytes> keys;
};
std::string sections(const std::vector<target>& targets, int bus = 0) {
  std::string text;
  for (const target& t : targets) {
    text += "[scsi 0:" + std::to_string(bus) + ":" + std::to_string(t.id) + "]\n";
    for (const auto& [key, reply] : t.keys) text += key + " = " + hex(reply) + "\n";
  }
  return text;
}

// A tape drive of the maker: it answers the identity page, so its pages are read.
target maker_drive(int id, const std::string& product, const std::string& serial) {
  bytes standard = inquiry(1, "OTHER", "X", "0100", 0x0C, 7);
  return {id,
          {{"inquiry", standard},
           {"inquiry.0xcc", inquiry(1, "TORVEK", product, "2.10")},
           {"inquiry.0x80", serial_page(serial, static_cast<uint8_t>(serial.size()))},
           {"log.0x02", log_page(0x02, {})}}};
}

class tape_inventory : public array_fixture {
 protected:
  void SetUp() override {
    array_fixture::SetUp();
    ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/rmt/c0b0t0l0", "[target]\n"));
  }
  // A SAS controller in slot 3 with the tape targets of its non-disk map on bus 0.
  void write(uint16_t non_disk, const std::string& targets,
             std::map<uint8_t, std::string> replies = {}) {
    spec_ = controller_spec{.index = 0, .id_bytes = {{86, non_disk & 0xFF}, {87, non_disk >> 8}},
                            .replies = replies};
    write_adapter(0, adapter(array_family::sas, {spec_}) + targets);
  }
  OBJECT_T* drive(int t) { return row("qra/tapedrv.3.0." + std::to_string(t) + ".0"); }
  OBJECT_T* counters(int t) { return row("qra/tapecnt.3.0." + std::to_string(t) + ".0"); }
  int64_t value(int t, const char* attribute) { return value_int(drive(t), attribute); }
  controller_spec spec_;
};

TEST_F(tape_inventory, drives_show_their_identity) {
  target plain{1,
               {{"inquiry", inquiry(1, "ACME", "STREAMER 9000 LONG", "A1B2")},
                {"inquiry.0x80", serial_page("SER-PLAIN", 9)}}};
  target wrong_maker{2,
                     {{"inquiry", inquiry(1, "OTHER", "X", "0100", 0x0C, 5)},
                      {"inquiry.0xcc", inquiry(1, "SOMEONE", "Y")}}};
  target modelled = maker_drive(3, "TDT-8000", "SER-3");
  target magazine = maker_drive(4, "TU-400 AUTO", "SER-4");
  bytes mode(36, 0);
  mode[12] = 0x01;
  mode[13] = 0x2C;
  magazine.keys["mode.0x1d"] = mode;
  target long_serial{5,
                     {{"inquiry", inquiry(1, "ACME", "T")},
                      {"inquiry.0x80", serial_page(std::string(70, 'S'), 200)}}};
  target library{6, {{"inquiry", inquiry(8, "TORVEK", "TL1800")}}};
  target no_mode_page = maker_drive(7, "TAIT-100 AUTO", "SER-7");
  target no_answer{0, {{"log.0x02", log_page(0x02, {})}}};  // INQUIRY fails: no device
  write(0xFF, sections({plain, wrong_maker, modelled, magazine, long_serial, library,
                         no_mode_page, no_answer}));
  cycles(5);

  struct {
    int target;
    std::string name, serial, firmware;
    int64_t type, subtype, magazine, status;
  } cases[] = {
      // vendor + blank + product is 23 characters: the first 18 show
      {1, "ACME STREAMER 9000", "SER-PLAIN", "A1B2", 1, 0, none, 1},
      {2, "OTHER X", "", "0100", 1, 5, none, 1},
      {3, "TORVEK TDT-8000", "SER-3", "2.10", 3, 7, none, 2},
      {4, "TORVEK TU-400 AUTO", "SER-4", "2.10", 12, 7, 300, 2},
      {5, "ACME T", std::string(64, 'S'), "0100", 1, 0, none, 1},
      {7, "TORVEK TAIT-100 AU", "SER-7", "2.10", 18, 7, none, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    OBJECT_T* r = drive(c.target);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(value_text(r, "tvkDaTapeDrvName"), c.name);
    EXPECT_EQ(value_text(r, "tvkDaTapeDrvSerialNumber"), c.serial);
    EXPECT_EQ(value_text(r, "tvkDaTapeDrvFwRev"), c.firmware);
    EXPECT_EQ(value_int(r, "tvkDaTapeDrvType"), c.type);
    EXPECT_EQ(value_int(r, "tvkDaTapeDrvFwSubtype"), c.subtype);
    EXPECT_EQ(value_int(r, "tvkDaTapeDrvMagSize"), c.magazine);
    EXPECT_EQ(value_int(r, "tvkDaTapeDrvStatus"), c.status);
    EXPECT_EQ(value_int(r, "tvkDaTapeDrvCntlrIndex"), 3);
    EXPECT_EQ(value_int(r, "tvkDaTapeDrvScsiIdIndex"), c.target);
    EXPECT_EQ(value_int(r, "tvkDaTapeDrvLibraryDrive"), 3);
  }
  // A library gets no row; the maker's library is read for statistics.
  EXPECT_EQ(drive(6), nullptr);
  EXPECT_EQ(drive(0), nullptr);
  ASSERT_EQ(tape_nodes.size(), 1u);
  ASSERT_EQ(tape_nodes[0].libraries.size(), 1u);
  EXPECT_TRUE(tape_nodes[0].libraries[0].statistics);
  EXPECT_EQ(tape_nodes[0].libraries[0].bus, 1);
}

TEST_F(tape_inventory, transfer_values_from_the_drive_identification) {
  // ID_PDRIVE flags (0x67), speed bit (0x6A), protocol (0x78), link rate (0x4C8).
  auto pdrive = [](uint8_t flags, uint8_t speed, uint8_t protocol, uint8_t rate) {
    bytes b(0x4C9, 0);
    b[0x67] = flags;
    b[0x6A] = speed;
    b[0x78] = protocol;
    b[0x4C8] = rate;
    return "drive." + std::to_string(0x80 | 1) + " = " + hex(b) + "\n";
  };
  struct {
    const char* name;
    std::string reply;  // empty: no reply for the drive
    int64_t protocol, width, speed, link;
  } cases[] = {
      {"no reply", "", 1, 1, 1, 1},
      {"no transfer data", pdrive(0x00, 0, 0, 0), 1, 1, 1, 1},
      {"parallel, narrow, slow", pdrive(0x02, 0, 0, 0), 2, 2, 2, 1},
      {"parallel, wide, fastest", pdrive(0x0E, 1, 0, 0), 2, 3, 6, 1},
      {"parallel, bit 7", pdrive(0x8A, 0, 0, 0), 2, 2, 5, 1},
      {"parallel, bit 6", pdrive(0x4A, 0, 0, 0), 2, 2, 4, 1},
      {"parallel, plain", pdrive(0x0A, 0, 0, 0), 2, 2, 3, 1},
      {"serial, rate 8", pdrive(0x02, 0, 1, 8), 3, 1, 1, 2},
      {"serial attached, rate 9", pdrive(0x02, 0, 2, 9), 4, 1, 1, 3},
      {"serial, other rate", pdrive(0x02, 0, 2, 7), 4, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::map<uint8_t, std::string> replies;
    bytes plain(0x70, 0);
    plain[0x65] = 1;
    plain[0x68] = 4;
    replies[0x15] = "data = " + hex(plain) + "\n" + c.reply;
    write(0x02, sections({{1, {{"inquiry", inquiry(1, "ACME", "T")}}}}), replies);
    cycles(5);
    EXPECT_EQ(value(1, "tvkDaTapeDrvProtocol"), c.protocol);
    EXPECT_EQ(value(1, "tvkDaTapeDrvCurrentWidth"), c.width);
    EXPECT_EQ(value(1, "tvkDaTapeDrvCurrentSpeed"), c.speed);
    EXPECT_EQ(value(1, "tvkDaTapeDrvNegotiatedLinkRate"), c.link);
  }
}

TEST_F(tape_inventory, counters_and_cleaning_from_the_log_pages) {
  struct {
    const char* name;
    std::vector<parameter> writes, reads, cleaning;
    bool write_page = true;
    int64_t rewrites, rereads, errors, uncorrectable, total_bytes;
    int64_t status, condition, clean_required, replace, count;
  } cases[] = {
      {"all counters",
       {{2, be(4)}, {3, be(10)}, {5, be(1000)}, {6, be(1)}},
       {{2, be(7)}, {3, be(20)}, {5, be(2000)}, {6, be(2)}},
       {{1, be(0)}, {3, be(12)}},
       true, 4, 7, 33, 3, 3000, 2, 2, 3, 3, 12},
      {"only the read page's errors",
       {},
       {{3, be(5)}, {6, be(6)}},
       {},
       true, none, none, 11, 6, none, 2, 2, 3, 3, none},
      {"no uncorrectable count anywhere: no total",
       {{3, be(5)}},
       {{3, be(5)}},
       {},
       true, none, none, none, 0, none, 2, 2, 3, 3, none},
      {"sizes: 1, 2 and 3 bytes are read, 8 bytes give the last 4, 5 bytes are missing",
       {{2, be(9, 1)}, {3, be(0x0102, 2)}, {5, be(0x030405, 3)},
        {6, bytes{0, 0, 0, 1, 0, 0, 0, 2}}},
       {{2, be(1, 5)}},
       {},
       true, 9, none, 0x0102 + 2, 2, 0x030405, 2, 2, 3, 3, none},
      {"cleaning required and tape to replace",
       {},
       {},
       {{1, be(0x05000000)}},
       true, none, none, none, 0, none, 2, 3, 2, 2, none},
      {"cleaning required by bit 25",
       {},
       {},
       {{1, be(0x02000000)}},
       true, none, none, none, 0, none, 2, 3, 2, 3, none},
      {"a short cleaning parameter",
       {},
       {},
       {{1, be(0x07, 1)}},
       true, none, none, none, 0, none, 2, 2, 3, 3, none},
      {"no write page: the drive failed",
       {},
       {{2, be(7)}},
       {{1, be(0x05000000)}},
       false, none, none, none, none, none, 5, 4, 1, 1, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    target t = maker_drive(1, "TDT-40", "S1");
    if (c.write_page)
      t.keys["log.0x02"] = log_page(0x02, c.writes);
    else
      t.keys.erase("log.0x02");
    t.keys["log.0x03"] = log_page(0x03, c.reads);
    t.keys["log.0x3e"] = log_page(0x3E, c.cleaning);
    write(0x02, sections({t}));
    cycles(5);
    OBJECT_T* n = counters(1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(value_int(n, "tvkDaTapeCountersBusIndex"), 1);
    EXPECT_EQ(value_int(n, "tvkDaTapeCountersReWrites"), c.rewrites);
    EXPECT_EQ(value_int(n, "tvkDaTapeCountersReReads"), c.rereads);
    EXPECT_EQ(value_int(n, "tvkDaTapeCountersTotalErrors"), c.errors);
    EXPECT_EQ(value_int(n, "tvkDaTapeCountersTotalUncorrectable"), c.uncorrectable);
    EXPECT_EQ(value_int(n, "tvkDaTapeCountersTotalBytes"), c.total_bytes);
    EXPECT_EQ(value(1, "tvkDaTapeDrvStatus"), c.status);
    EXPECT_EQ(value(1, "tvkDaTapeDrvCondition"), c.condition);
    EXPECT_EQ(value(1, "tvkDaTapeDrvCleanReq"), c.clean_required);
    EXPECT_EQ(value(1, "tvkDaTapeDrvCleanTapeRepl"), c.replace);
    EXPECT_EQ(value(1, "tvkDaTapeDrvCleanTapeCount"), c.count);
  }
}

TEST_F(tape_inventory, log_pages_beyond_their_reply_give_no_values) {
  struct {
    const char* name;
    bytes page;
  } cases[] = {
      // the page length says more than the 1024 bytes asked for
      {"page length beyond the reply", bytes{0x02, 0, 0xFF, 0xFF, 0, 2, 0, 4, 0, 0, 0, 9}},
      // a parameter whose length runs past the page
      {"parameter past the page", bytes{0x02, 0, 0, 8, 0, 2, 0, 0xF0, 0, 0, 0, 9}},
      {"another page", bytes{0x03, 0, 0, 8, 0, 2, 0, 4, 0, 0, 0, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    target t = maker_drive(1, "TDT-40", "S1");
    t.keys["log.0x02"] = c.page;
    write(0x02, sections({t}));
    cycles(5);
    EXPECT_EQ(value_int(counters(1), "tvkDaTapeCountersReWrites"), none);
    EXPECT_EQ(value(1, "tvkDaTapeDrvStatus"), 2);
  }
}

// Bus parameters: a box attached (36), placement (28), bay ids (41 + 2 x target), the
// hot-plug map of bus 0 (216).
std::string bus_parameters(uint16_t bay, char placement = 'E', uint16_t hot_plug = 0x0002) {
  bytes b(512, 0);
  b[36] = 1;
  b[28] = static_cast<uint8_t>(placement);
  b[41 + 2] = static_cast<uint8_t>(bay);
  b[42 + 2] = static_cast<uint8_t>(bay >> 8);
  b[216] = static_cast<uint8_t>(hot_plug);
  b[217] = static_cast<uint8_t>(hot_plug >> 8);
  return "data = " + hex(b) + "\n";
}

TEST_F(tape_inventory, placement_and_hot_plug_from_the_bus_parameters) {
  struct {
    const char* name;
    std::string params;
    int64_t placement, hot_plug;
  } cases[] = {
      {"no bus parameters", "data = 00\n", 1, 1},
      {"external, hot pluggable", bus_parameters(0x11, 'E'), 3, 2},
      {"internal, fixed", bus_parameters(0x11, 'I', 0), 2, 3},
      {"other placement", bus_parameters(0x11, 'X'), 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    write(0x02, sections({maker_drive(1, "TDT-40", "S1")}), {{0x65, c.params}});
    cycles(5);
    EXPECT_EQ(value(1, "tvkDaTapeDrvPlacement"), c.placement);
    EXPECT_EQ(value(1, "tvkDaTapeDrvHotPlug"), c.hot_plug);
  }
}

TEST_F(tape_inventory, a_drive_whose_bay_changes_is_removed_and_found_again) {
  write(0x02, sections({maker_drive(1, "TDT-40", "OLD")}), {{0x65, bus_parameters(0x11)}});
  cycles(5);
  EXPECT_EQ(value_text(drive(1), "tvkDaTapeDrvSerialNumber"), "OLD");
  // Another drive in the bay: the update that sees the new bay id takes the old one out.
  write(0x02, sections({maker_drive(1, "TDT-20", "NEW")}), {{0x65, bus_parameters(0x22)}});
  cycles(1);
  ASSERT_EQ(tape_nodes.size(), 1u);
  EXPECT_TRUE(tape_nodes[0].drives.empty());
  EXPECT_EQ(tape_nodes[0].non_disk[0], 0);
  // The next one finds it again, with its new identity, in the same row.
  cycles(1);
  ASSERT_EQ(tape_nodes[0].drives.size(), 1u);
  EXPECT_EQ(value_text(drive(1), "tvkDaTapeDrvSerialNumber"), "NEW");
  EXPECT_EQ(value_text(drive(1), "tvkDaTapeDrvName"), "TORVEK TDT-20");
  EXPECT_EQ(value(1, "tvkDaTapeDrvType"), 4);
}

TEST_F(tape_inventory, a_tape_found_later_gets_its_rows) {
  write(0x02, sections({maker_drive(1, "TDT-40", "S1"), maker_drive(2, "TDT-40", "S2")}));
  cycles(5);
  EXPECT_EQ(drive(2), nullptr);
  write(0x06, sections({maker_drive(1, "TDT-40", "S1"), maker_drive(2, "TDT-40", "S2"),
                        maker_drive(3, "TDT-40", "S3")}));
  std::string log = cycles(1);
  EXPECT_EQ(log.find("Can't find tape"), std::string::npos) << log;
  ASSERT_NE(drive(2), nullptr);
  ASSERT_NE(counters(2), nullptr);
  EXPECT_EQ(value_text(drive(2), "tvkDaTapeDrvSerialNumber"), "S2");
  EXPECT_EQ(value(1, "tvkDaTapeDrvStatus"), 2);
}

// A READ ELEMENT STATUS reply: elements available (2), descriptor length (10), volume tags
// (9 bit 7), descriptors from 16 with the device identifier at 16 (52 with volume tags).
bytes element_status(uint16_t count, uint16_t length, bool tags,
                     const std::vector<std::string>& ids) {
  bytes b(16, 0);
  b[2] = static_cast<uint8_t>(count >> 8);
  b[3] = static_cast<uint8_t>(count);
  b[9] = tags ? 0x80 : 0;
  b[10] = static_cast<uint8_t>(length >> 8);
  b[11] = static_cast<uint8_t>(length);
  std::size_t at = tags ? 52 : 16;
  for (const std::string& id : ids) {
    bytes d(length, 0);
    std::size_t room = std::min<std::size_t>(20, length - at);
    std::string text = (id + std::string(20, ' ')).substr(0, room);
    put_text(d, at, text);
    b.insert(b.end(), d.begin(), d.end());
  }
  return b;
}

TEST_F(tape_inventory, a_library_lists_the_drives_it_holds) {
  struct {
    const char* name;
    bytes reply;
    std::vector<int64_t> library_drive;  // of drives 1 and 2
    bool pending;
  } cases[] = {
      {"two drives", element_status(2, 40, false, {"S1", "S2"}), {2, 2}, false},
      {"volume tags", element_status(1, 80, true, {"S2"}), {3, 2}, false},
      {"ten-byte identifiers", element_status(1, 26, false, {"S1"}), {2, 3}, false},
      {"an unknown serial", element_status(1, 40, false, {"S9"}), {3, 3}, false},
      {"ten elements", element_status(10, 40, false, {"S1", "S2"}), {3, 3}, true},
      // a descriptor length beyond the reply reads nothing past it
      {"descriptors longer than the reply", element_status(2, 0xFFF0, false, {}), {3, 3}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    target library{5,
                   {{"inquiry", inquiry(8, "OTHER", "X", "0100", 0x0C)},
                    {"inquiry.0xcc", inquiry(8, "QUENRO", "TL4800")},
                    {"element-status", c.reply},
                    {"log.0x3e", log_page(0x3E, {{1, be(0x00020000)}})}}};
    write(0x26, sections({maker_drive(1, "TDT-40", "S1"), maker_drive(2, "TDT-40", "S2"),
                          library}));
    std::string log = cycles(6);
    EXPECT_EQ(value(1, "tvkDaTapeDrvLibraryDrive"), c.library_drive[0]);
    EXPECT_EQ(value(2, "tvkDaTapeDrvLibraryDrive"), c.library_drive[1]);
    ASSERT_EQ(tape_nodes.size(), 1u);
    ASSERT_EQ(tape_nodes[0].libraries.size(), 1u);
    const tape_library& l = tape_nodes[0].libraries[0];
    EXPECT_EQ(l.elements_pending, c.pending);
    EXPECT_EQ(log.find("DatpUpdateArrayTape error") != std::string::npos, c.pending) << log;
    EXPECT_EQ(l.status, 3);
    EXPECT_EQ(l.condition, 3);
  }
}

TEST_F(tape_inventory, one_node_a_controller_index_and_none_for_other_boards) {
  struct {
    int slot;
    uint32_t index;  // tvkDaCntlrIndex
    uint16_t device;
    bool node;
  } cases[] = {
      {3, 3, 0x0024, true},
      {4, 3, 0x0026, false},  // the redundant partner: its index is listed already
      {5, 5, 0x0010, false},  // a board without tapes
      {6, 1, 0x0084, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    OBJECT_T* r = make_ctlr_object(c.slot);
    ASSERT_NE(r, nullptr);
    row_put(r, CTLR_INDEX, c.index);
    row_put_text(r, CTLR_HW_LOCATION, "Slot " + std::to_string(c.slot));
    controller_context context{.name = r->name, .id_ctlr = {}, .row = r, .done = false, .fd = -1,
                               .driver_index = 0, .unset = 0,
                               .family = array_family::sas};
    bytes ctlr = id_ctlr(controller_spec{.device = c.device});
    std::copy(ctlr.begin(), ctlr.end(), context.id_ctlr);
    EXPECT_EQ(build_tape_node(context), c.node);
    EXPECT_TRUE(context.done);
  }
  ASSERT_EQ(tape_nodes.size(), 2u);
  EXPECT_EQ(tape_nodes[0].controller, 1u);
  EXPECT_EQ(tape_nodes[1].controller, 3u);
  EXPECT_EQ(tape_nodes[1].location, "Slot 3");
  EXPECT_EQ(tape_nodes[1].words, 2);
  EXPECT_EQ(tape_nodes[1].per_word, 8);
  EXPECT_TRUE(tape_nodes[1].bus_parameters);
}

TEST(tape_models, types_and_boards) {
  EXPECT_EQ(tape_model_type("TORVEK TDT-4000"), 2);
  EXPECT_EQ(tape_model_type("TORVEK TAIT-100 AUTO"), 18);
  EXPECT_EQ(tape_model_type("TORVEK TDT-4000 "), 1);
  EXPECT_TRUE(tape_model_has_magazine(12));
  EXPECT_TRUE(tape_model_has_magazine(18));
  EXPECT_FALSE(tape_model_has_magazine(13));
  EXPECT_TRUE(tape_capable_board(0x7E510026));
  EXPECT_FALSE(tape_capable_board(0x7E510010));
}

}  // namespace
}  // namespace array_test
