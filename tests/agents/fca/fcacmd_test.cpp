// Array controller commands: the block of every wrapper, the result rules under a transport
// that fills sense data, the environment request, hex texts and the sorted list.
#include "agents/fca/fcacmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tests/agents/fca/fca_fixture.h"

namespace {

// A transport that keeps the block it was given and answers with a result and sense data.
struct fake {
  FcaCommandBlock sent = {};
  void* data = nullptr;
  int result = 0;
  bool fill_sense = false;
  std::uint8_t key = 0, asc = 0, ascq = 0;
};
// The transport is a plain function pointer with no context argument, so the fake in use is
// reached through this global. It must be set before any command runs.
fake* current = nullptr;

int fake_transport(FcaHandle*, FcaCommandBlock* block, void* data) {
  // The block is copied before any sense data goes in, so sent shows exactly what the wrapper
  // built.
  current->sent = *block;
  current->data = data;
  if (current->fill_sense) {
    block->sense_valid = 1;
    // Fixed-format sense data: the key is in byte 2, the additional code in byte 12 and its
    // qualifier in byte 13.
    block->sense[0] = 0x70;
    block->sense[2] = current->key;
    block->sense[12] = current->asc;
    block->sense[13] = current->ascq;
  }
  return current->result;
}

class commands : public ::testing::Test {
 protected:
  void SetUp() override {
    current = &f;
    fca_transport = fake_transport;
  }
  void TearDown() override {
    // fca_transport is global. Left on the fake, it would make later tests call it with current
    // already null.
    fca_transport = FcaPassthrough;
    current = nullptr;
  }
  fake f;
  FcaHandle path = {};
  // Sized for the longest transfer among the wrappers, 1536 bytes.
  std::uint8_t buffer[1536] = {};
};

// The columns after the name and the call are the first seven bytes of the block in order,
// followed by the transfer length. A new wrapper needs one more row here.
TEST_F(commands, every_wrapper_builds_its_block) {
  struct row {
    const char* name;
    std::function<int(FcaHandle*, void*)> call;
    std::uint8_t opcode, unit, direction, b3, b4, b5, b6;
    std::uint32_t length;
  } rows[] = {
      {"identify logical", [](FcaHandle* p, void* d) { return fca_identify_logical_drive(p, 4, d); },
       0x10, 4, 0, 0, 0, 0, 0, 512},
      {"ID_CTLR", [](FcaHandle* p, void* d) { return fca_identify_controller(p, d); }, 0x11, 0, 0, 0, 0, 0, 0, 512},
      {"logical status", [](FcaHandle* p, void* d) { return fca_logical_drive_status(p, 5, 1024, d); },
       0x12, 5, 0, 0, 0, 0, 0, 1024},
      {"ID_PDRIVE", [](FcaHandle* p, void* d) { return fca_identify_physical_drive(p, 0x92, d); },
       0x15, 0, 0, 0, 0, 0, 0x92, 1536},
      {"BLINK_DRIVE_TRAY", [](FcaHandle* p, void* d) { return fca_blink_drive_tray(p, d); }, 0x16, 0, 1, 0, 0, 0, 0, 512},
      {"SENSE_BLINKING_DRIVE_TRAY", [](FcaHandle* p, void* d) { return fca_sense_blinking_drive_tray(p, d); },
       0x17, 0, 0, 0, 0, 0, 0, 512},
      {"logical config", [](FcaHandle* p, void* d) { return fca_logical_drive_config(p, 6, d); },
       0x50, 6, 0, 0, 0, 0, 0, 512},
      {"controller parameters", [](FcaHandle* p, void* d) { return fca_controller_parameters(p, d); },
       0x64, 0, 0, 0, 0, 0, 0, 512},
      {"bus parameters", [](FcaHandle* p, void* d) { return fca_bus_parameters(p, 3, d); }, 0x65, 0, 0, 0, 0, 0, 3, 512},
      {"subsystem information", [](FcaHandle* p, void* d) { return fca_subsystem_info(p, d, nullptr); },
       0x66, 0, 0, 0, 0, 0, 0, 1024},
      {"logical parameters", [](FcaHandle* p, void* d) { return fca_logical_drive_parameters(p, 7, d); },
       0x70, 7, 0, 0, 0, 0, 0, 1536},
      {"RET_PHYS_STAT 0", [](FcaHandle* p, void* d) { return fca_drive_status(p, 0x81, 0, d); },
       0xA0, 0, 0, 0x81, 0, 2, 0, 256},
      {"RET_PHYS_STAT 1", [](FcaHandle* p, void* d) { return fca_drive_status(p, 0x81, 1, d); },
       0xA0, 0, 0, 0x81, 1, 2, 0, 256},
      {"thresholds", [](FcaHandle* p, void* d) { return fca_drive_thresholds(p, 0x82, d); },
       0xA2, 0, 0, 0x82, 0, 0, 0, 160},
      {"monitoring", [](FcaHandle* p, void* d) { return fca_drive_monitoring(p, 0x83, d); },
       0xA4, 0, 0, 0x83, 0, 0, 0, 128},
      {"accelerator", [](FcaHandle* p, void* d) { return fca_accelerator_status(p, d); }, 0xC1, 0, 0, 0, 0, 0, 0, 512},
      {"events", [](FcaHandle* p, void* d) { return fca_event_notification(p, d); }, 0xD0, 0, 0, 0, 0, 0, 1, 512},
  };
  for (const auto& r : rows) {
    f = {};
    EXPECT_EQ(r.call(&path, buffer), 0) << r.name;
    // The length follows the seven bytes, low byte first: 1536 is 0x600, so byte 7 is 0x00 and
    // byte 8 is 0x06. The other bytes up to 30 are zero and are compared as well, so a stray value
    // in one of them fails the row.
    std::uint8_t expected[30] = {r.opcode, r.unit, r.direction, r.b3, r.b4, r.b5, r.b6,
                                 static_cast<std::uint8_t>(r.length), static_cast<std::uint8_t>(r.length >> 8)};
    EXPECT_EQ(std::memcmp(&f.sent, expected, sizeof expected), 0) << r.name;
    // The caller's buffer has to reach the transport itself, not a copy of it.
    EXPECT_EQ(f.data, buffer) << r.name;
  }
}

// Four commands turn a failure into 0 when valid sense data reports key 5 with code 0x3A, the
// answer of a bay without a drive. The second form of RET_PHYS_STAT and the commands that address
// no drive keep the error. Each wrapper is run against each sense row, so both halves of the rule
// are checked together.
TEST_F(commands, an_empty_bay_answers_the_drive_commands) {
  using wrapper = int (*)(FcaHandle*, void*);
  struct row {
    const char* name;
    wrapper call;
    bool forgiven;
  } rows[] = {
      {"ID_PDRIVE", [](FcaHandle* p, void* d) { return fca_identify_physical_drive(p, 0x80, d); }, true},
      {"RET_PHYS_STAT 0", [](FcaHandle* p, void* d) { return fca_drive_status(p, 0x80, 0, d); }, true},
      {"RET_PHYS_STAT 1", [](FcaHandle* p, void* d) { return fca_drive_status(p, 0x80, 1, d); }, false},
      {"thresholds", [](FcaHandle* p, void* d) { return fca_drive_thresholds(p, 0x80, d); }, true},
      {"monitoring", [](FcaHandle* p, void* d) { return fca_drive_monitoring(p, 0x80, d); }, true},
      {"ID_CTLR", [](FcaHandle* p, void* d) { return fca_identify_controller(p, d); }, false},
      {"logical status", [](FcaHandle* p, void* d) { return fca_logical_drive_status(p, 0, 1024, d); }, false},
  };
  struct sense {
    bool fill;
    std::uint8_t key, asc;
    bool empty_bay;
  } senses[] = {
      {true, 5, 0x3A, true},    // medium not present
      {true, 0x25, 0x3A, true}, // key in the low 4 bits only
      {true, 5, 0x24, false},   // another illegal request
      {true, 2, 0x3A, false},
      {false, 5, 0x3A, false},  // a transport that fills no sense data
  };
  for (const auto& r : rows)
    for (const auto& s : senses) {
      f = {};
      f.result = -5;
      f.fill_sense = s.fill;
      f.key = s.key;
      f.asc = s.asc;
      // Both conditions must hold. With key 0x25 and code 0x3A, thresholds gives 0, since 0x25 &
      // 0x0F is 5, while ID_CTLR still gives -5. Without sense data the result is -5 for every
      // wrapper.
      int expected = r.forgiven && s.empty_bay ? 0 : -5;
      EXPECT_EQ(r.call(&path, buffer), expected) << r.name << " key " << int(s.key) << " asc " << int(s.asc);
    }
  // A success stays one, whatever the sense.
  f = {};
  f.fill_sense = true;
  f.key = 3;
  EXPECT_EQ(fca_identify_physical_drive(&path, 0x80, buffer), 0);
}

// The flag is 1 for key 2 with code 4 and qualifier 1, and for key 6 with code 0x29 whether the
// command succeeded or failed. Without valid sense data it is 0. The flag never alters the result:
// a controller becoming ready still returns -5.
TEST_F(commands, the_ready_flag_of_subsystem_information) {
  struct row {
    const char* name;
    int result;
    bool fill;
    std::uint8_t key, asc, ascq;
    std::uint8_t ready;
  } rows[] = {
      {"becoming ready", -5, true, 2, 4, 1, 1},
      {"not ready otherwise", -5, true, 2, 4, 2, 0},
      {"becoming ready, no sense", -5, false, 2, 4, 1, 0},
      {"power-on, succeeded", 0, true, 6, 0x29, 0, 1},
      {"power-on, failed", -5, true, 6, 0x29, 2, 1},
      {"ok", 0, false, 0, 0, 0, 0},
      {"failed", -5, false, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    f = {};
    f.result = r.result;
    f.fill_sense = r.fill;
    f.key = r.key;
    f.asc = r.asc;
    f.ascq = r.ascq;
    // The value 9 is neither answer, so a call that left the flag unwritten would fail the rows
    // that expect 0 too.
    std::uint8_t ready = 9;
    EXPECT_EQ(fca_subsystem_info(&path, buffer, &ready), r.result) << r.name;
    EXPECT_EQ(ready, r.ready) << r.name;
  }
  // The flag may be null. The -5 comes from the last row, whose settings are still in f.
  EXPECT_EQ(fca_subsystem_info(&path, buffer, nullptr), -5);
}

TEST(environment, the_request_of_a_page) {
  FcaScsiRequest request;
  // The fill makes bytes that the call leaves alone show up as 0xEE where the expected block has
  // zeros. Only the first 18 bytes are compared.
  std::memset(&request, 0xEE, sizeof request);
  fca_environment_request(&request, 4, FCA_PAGE_BACKPLANE, FCA_PAGE_LENGTH);
  const std::uint8_t expected[18] = {0x08, 0, 0, 0x87, 252, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 4, 7};
  EXPECT_EQ(std::memcmp(&request, expected, sizeof expected), 0);
}

// Each byte becomes two upper-case digits, leading zeros included: {0, 0, 1} gives 000001. The two
// functions differ in the row of eight zero bytes, where the text is sixteen zeros and the
// identifier is empty.
TEST(hex, texts_and_identifiers) {
  struct row {
    std::vector<std::uint8_t> bytes;
    const char* text;
    const char* id;
  } rows[] = {
      {{0x50, 0x06, 0x0b, 0x00, 0x00, 0xc2, 0x62, 0x00}, "50060B0000C26200", "50060B0000C26200"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0000000000000000", ""},
      {{0xab, 0x01, 0xff}, "AB01FF", "AB01FF"},
      {{0, 0, 1}, "000001", "000001"},
      {{}, "", ""},
  };
  for (const auto& r : rows) {
    char text[40], id[40];
    // With no zero byte in the arrays beforehand, the string comparisons also prove that the
    // functions write the terminator, even for an empty input.
    std::memset(text, 'x', sizeof text);
    std::memset(id, 'x', sizeof id);
    int n = static_cast<int>(r.bytes.size());
    // Both functions return their destination, so a call can stand directly where a string is
    // wanted.
    EXPECT_EQ(fca_hex_text(text, r.bytes.data(), n), text);
    EXPECT_STREQ(text, r.text);
    EXPECT_EQ(fca_hex_id(id, r.bytes.data(), n), id);
    EXPECT_STREQ(id, r.id);
  }
}

// Entry 0 holds the count and the sorted values start at entry 1. Equal values are kept, so adding
// 5 to {2, 5, 9} gives {2, 5, 5, 9}. A full list returns -1 and stays as it was, also when the
// capacity is 0.
TEST(sorted_list, inserts_before_the_first_larger_entry) {
  struct row {
    std::vector<std::uint16_t> before;
    int capacity;
    std::uint16_t value;
    int result;
    std::vector<std::uint16_t> after;
  } rows[] = {
      {{2, 5, 9}, 5, 5, 0, {2, 5, 5, 9}},
      {{2, 5, 9}, 5, 1, 0, {1, 2, 5, 9}},
      {{2, 5, 9}, 5, 10, 0, {2, 5, 9, 10}},
      {{}, 3, 7, 0, {7}},
      {{2, 5, 9}, 3, 4, -1, {2, 5, 9}},
      {{}, 0, 4, -1, {}},
  };
  for (const auto& r : rows) {
    // One entry for the count, then the capacity, then a guard. With capacity 3 that makes five
    // entries, and the one at index 4 must still be 0xEEEE afterwards.
    std::vector<std::uint16_t> list(1 + static_cast<std::size_t>(r.capacity) + 1, 0xEEEE);
    list[0] = static_cast<std::uint16_t>(r.before.size());
    std::copy(r.before.begin(), r.before.end(), list.begin() + 1);
    EXPECT_EQ(fca_sorted_insert(list.data(), r.capacity, r.value), r.result);
    // This has to stop the test on a mismatch, because the next line uses the count as the end of
    // a range and a wrong one could run past the vector.
    ASSERT_EQ(list[0], r.after.size());
    EXPECT_EQ(std::vector<std::uint16_t>(list.begin() + 1, list.begin() + 1 + list[0]), r.after);
    EXPECT_EQ(list.back(), 0xEEEE);  // nothing beyond the capacity
  }
}

// The path search hands the not-ready flag of a controller that is becoming ready to its
// caller, and goes on to the next node.
class not_ready : public fca_test::fixture {};

// Stands in for the transport and fails just one command at one node, with the sense values that
// mean becoming ready. The other commands go to the real passthrough, so the search can still find
// node 2.
int becoming_ready_at_node_1(FcaHandle* p, FcaCommandBlock* block, void* data) {
  if (block->opcode == FCA_SUBSYSTEM_INFO && p->node == 1) {
    block->sense_valid = 1;
    block->sense[2] = 2;
    block->sense[12] = 4;
    block->sense[13] = 1;
    return -1;
  }
  return FcaPassthrough(p, block, data);
}

TEST_F(not_ready, the_path_search_reports_a_controller_becoming_ready) {
  ASSERT_TRUE(write("/dev/hba/systems/a", tvk::test::storage_system("A", {}, "C0", "C1")));
  tvk::test::state_text h = tvk::test::vasa_host(1, 0x1D7A0C02, 3, {1, 2, 3, 4, 5, 6, 7, 8});
  // Both nodes lead to the same storage system, one through each of its controllers, so a path
  // remains when node 1 fails.
  tvk::test::vasa_node(h, 1, "/dev/hba/systems/a", 0);
  tvk::test::vasa_node(h, 2, "/dev/hba/systems/a", 1);
  add_device("/dev/hba/fc0", h);
  FcaHandle* host = fca_test::first_host();
  // Set after the host controller is open and put back right after the single search. This
  // fixture's TearDown does not restore the transport, so an assertion that returned early between
  // the two assignments would leave it in place for later tests.
  fca_transport = becoming_ready_at_node_1;
  std::vector<std::uint8_t> info(FCA_SUBSYSTEM_INFO_SIZE);
  FcaHandle* path = nullptr;
  std::uint32_t key = 0;
  std::uint8_t flag = 0;
  EXPECT_EQ(GetNextFcaBoxHandle(host, nullptr, &path, &key, info.data(), &flag), 0);
  fca_transport = FcaPassthrough;
  // The search passes over node 1 and returns 0 with the path at node 2, yet the flag raised at
  // node 1 is still 1. walk_paths expects that flag to be 0, so this test makes the call itself.
  EXPECT_EQ(key, 2u);
  EXPECT_EQ(flag, 1);
  CloseFcaHandle(path);
  CloseFcaHandle(host);
}

}  // namespace
