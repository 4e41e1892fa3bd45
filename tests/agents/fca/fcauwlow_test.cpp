// The driver layer over the vasa transport: host controllers, paths, array commands and SCSI
// requests against the simulated driver.
#include "agents/fca/fcauwlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "agents/fca/fcacmd.h"
#include "platform/dev/fcdrv.h"
#include "platform/dev/le.h"
#include "tests/agents/fca/fca_fixture.h"

namespace {

using fca_test::count_of;
using fca_test::first_host;
using fca_test::log_capture;
using tvk::test::state_text;
using tvk::test::storage_system;
using tvk::test::vasa_host;
using tvk::test::vasa_node;

// The three paths tie the pieces together: a node entry names its storage system by path, recorded
// requests are looked up by the host's path, and writing a path again replaces the state behind
// it.
constexpr const char* host_path = "/dev/hba/fc0";
constexpr const char* box_a = "/dev/hba/systems/box-a";
constexpr const char* box_b = "/dev/hba/systems/box-b";

// Nothing is simulated until a test asks for it. A host enters the device table with add_device,
// while storage systems are just written to their paths, as they are reached through a host's
// nodes and not enumerated.
class vasa : public fca_test::fixture {
 protected:
  // A host controller in slot 6 with a loop of `nodes` nodes.
  state_text host(std::uint32_t nodes = 4) {
    return vasa_host(6, 0x1D7A0C03, nodes, {0x20, 0x00, 0x00, 0xE0, 0x8B, 0x0A, 0xBC, 0xDE});
  }
  void add_systems() {
    // An ASSERT in a helper leaves the helper and not the calling test, which would run on with a
    // system missing. Box A has controllers in slots 0 and 1, box B one in slot 0; the two world
    // wide names differ in the last byte.
    ASSERT_TRUE(write(box_a, storage_system("CHASSIS-A", {0x50, 0x06, 0x0B, 0, 0, 0xC2, 0x62, 0},
                                            "CTLR-A0", "CTLR-A1")));
    ASSERT_TRUE(write(box_b, storage_system("CHASSIS-B", {0x50, 0x06, 0x0B, 0, 0, 0xC2, 0x62, 1}, "CTLR-B0")));
  }
};

std::uint32_t u32(const std::vector<std::uint8_t>& v, std::size_t at) { return tvk::le_get32(v.data() + at); }

// The first table entry has no device behind it, so the walk must log it and go on. The index
// handed back is the position in the table, 1 here, not a count of the controllers opened.
TEST_F(vasa, host_controllers_enumerate_past_devices_that_do_not_open) {
  add_path("/dev/hba/missing");
  add_device(host_path, host());
  FcaHandle* h = nullptr;
  std::uint32_t index = 99;
  std::uint8_t slot = 0;
  log_capture log;
  ASSERT_EQ(GetNextFcaHostCntrl(nullptr, &h, &index, &slot), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(slot, 6);
  EXPECT_EQ(h->kind, FCA_VASA_HOST);
  EXPECT_EQ(h->loop, 1u);
  EXPECT_EQ(h->vxis, 0);
  EXPECT_EQ(count_of(log.text(), " Controller Not Found\n"), 1);

  // The driver name asked with a 256-byte buffer, the host information for loop 1, node 0.
  auto names = requests(host_path, tvk::FC_DRIVER_NAME);
  ASSERT_EQ(names.size(), 1u);
  // Bytes 4 to 7 are a little-endian word: 00 01 00 00 is 256, the buffer size.
  EXPECT_EQ(names[0].block, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  auto infos = requests(host_path, tvk::FC_HOST_INFO);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].block, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(infos[0].record.size(), tvk::VASA_HOST_INFO_SIZE);

  FcaHandle* next = nullptr;
  // The end is a success without a handle: result 0 and next still null. h is closed after this
  // call, since the search resumes from its place in the table.
  EXPECT_EQ(GetNextFcaHostCntrl(h, &next, &index, &slot), 0);
  EXPECT_EQ(next, nullptr);
  CloseFcaHandle(h);
}

TEST_F(vasa, a_host_controller_that_answers_enxio_is_not_opened) {
  // The errno value makes requests to this device fail with that number, 6 being ENXIO. Opening
  // hands back the errno itself, where GetFcaHostCntrlInfo reports the same failure as -1.
  add_device(host_path, host().set("errno", "6"));
  FcaHandle* h = nullptr;
  log_capture log;
  EXPECT_EQ(OpenFcaHostCntrlHandle(0, &h), ENXIO);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(count_of(log.text(), "OpenFcaHostCntrlHandle: vasa_ioctl error 6\n"), 1);
}

TEST_F(vasa, host_controller_information_by_board_id) {
  struct row {
    std::uint32_t board;
    std::uint8_t model;
    bool unknown;
  } rows[] = {
      {0x1D7A0C02, 2, false},
      {0x1D7A0C03, 3, false},
      {0x1D7A0C04, 4, false},
      {0x0E11B060, 1, true},
  };
  add_device(host_path, host());
  for (const auto& r : rows) {
    ASSERT_TRUE(write(host_path, vasa_host(6, r.board, 4, {0x20, 0x00, 0x00, 0xe0, 0x8b, 0x0a, 0xbc, 0xde})));
    FcaHandle* h = first_host();
    ASSERT_NE(h, nullptr);
    FcaHostCntrlInfo info = {};
    log_capture log;
    ASSERT_EQ(GetFcaHostCntrlInfo(h, &info, 1), 0);
    EXPECT_EQ(info.model, r.model) << std::hex << r.board;
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(info.vxis, 0);
    EXPECT_STREQ(info.wwn, "200000E08B0ABCDE");
    EXPECT_STREQ(info.location, "");
    char unknown[64];
    std::snprintf(unknown, sizeof unknown, "Unknown controller 0x%x\n", r.board);
    EXPECT_EQ(count_of(log.text(), unknown), r.unknown ? 1 : 0);

    // Without the first-time flag only the request is made.
    FcaHostCntrlInfo untouched = {};
    untouched.model = 77;
    EXPECT_EQ(GetFcaHostCntrlInfo(h, &untouched, 0), 0);
    EXPECT_EQ(untouched.model, 77);
    CloseFcaHandle(h);
  }

  FcaHandle* h = first_host();
  // The handle has to be opened before the error is set, since a host that answers ENXIO is
  // refused at opening.
  ASSERT_TRUE(write(host_path, host().set("errno", "6")));
  FcaHostCntrlInfo info = {};
  log_capture log;
  EXPECT_EQ(GetFcaHostCntrlInfo(h, &info, 1), -1);
  EXPECT_EQ(count_of(log.text(), "errno = 6 lc = 0\n"), 1);
  EXPECT_EQ(GetFcaHostCntrlInfo(nullptr, &info, 1), -1);
  CloseFcaHandle(h);
}

// Nodes: 0 silent, 1 box A slot 0, 2 present but not alive, 3 box A slot 1 whose controller
// fails subsystem information, 4 box B; 5 silent.
state_text loop_of_nodes(state_text h) {
  // A node without an entry here is silent: 0, and 5 when the host was made with six nodes. Node 3
  // answers normally unless a test writes box A with 0x66 among its failing commands, so other
  // tests can use it as a second path.
  vasa_node(h, 1, box_a, 0);
  // The last argument is the node state; 4 is one of the two states that the liveness test expects
  // to count as dead.
  vasa_node(h, 2, box_a, 0, 4);
  vasa_node(h, 3, box_a, 1);
  vasa_node(h, 4, box_b, 0);
  return h;
}

// Each call resumes after the node of the path passed in. From null it passes silent node 0 and
// gives 1; from 1 it passes dead 2 and failing 3 and gives 4; from 4 nothing is left.
TEST_F(vasa, path_enumeration_skips_silent_dead_and_failing_nodes) {
  add_systems();
  // box A's slot-1 controller fails subsystem information; its slot 0 is fine.
  ASSERT_TRUE(write(box_a, storage_system("CHASSIS-A", {0x50, 6, 0x0B, 0, 0, 0xC2, 0x62, 0}, "CTLR-A0", "CTLR-A1")
                               .list("fail", {0x66})));
  add_device(host_path, loop_of_nodes(host(6)));
  FcaHandle* h = first_host();
  ASSERT_NE(h, nullptr);

  // 0xEE and the odd starting values below make an output that was not written stand out from a
  // real zero.
  std::vector<std::uint8_t> info(FCA_SUBSYSTEM_INFO_SIZE, 0xEE);
  FcaHandle* path = nullptr;
  std::uint32_t key = 99;
  std::uint8_t not_ready = 7;
  log_capture log;
  ASSERT_EQ(GetNextFcaBoxHandle(h, nullptr, &path, &key, info.data(), &not_ready), 0);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(key, 1u);
  EXPECT_EQ(path->node, 1u);
  EXPECT_EQ(path->kind, FCA_VASA_PATH);
  EXPECT_EQ(path->loop, 0u);
  EXPECT_EQ(not_ready, 0);
  EXPECT_EQ(info[0], 0);  // the answering controller's slot
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[4])), "CHASSIS-A");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[44])), "CTLR-A0");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[116])), "CTLR-A1");

  FcaHandle* second = nullptr;
  ASSERT_EQ(GetNextFcaBoxHandle(h, path, &second, &key, info.data(), &not_ready), 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(key, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[4])), "CHASSIS-B");

  // Past the last path the enumeration ends without one, with the result of the last node
  // tried: node 5 does not answer.
  FcaHandle* third = nullptr;
  EXPECT_EQ(GetNextFcaBoxHandle(h, second, &third, &key, info.data(), &not_ready), -1);
  EXPECT_EQ(third, nullptr);
  EXPECT_EQ(key, 0u);

  // After a rescan the enumeration starts again at node 0, whatever the previous path.
  SetFcaRescan();
  FcaHandle* again = nullptr;
  ASSERT_EQ(GetNextFcaBoxHandle(h, second, &again, &key, info.data(), &not_ready), 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(key, 1u);
  FcaHandle* after = nullptr;
  // One call uses up the rescan mark. This one goes on from node 1; were the mark still set, it
  // would find node 1 once more.
  ASSERT_EQ(GetNextFcaBoxHandle(h, again, &after, &key, info.data(), &not_ready), 0);
  EXPECT_EQ(key, 4u);
  EXPECT_GE(count_of(log.text(), "The value of ulPort in fcauwlow.c is 0\n"), 3);

  // Subsystem information went to nodes 1, 3 and 4 only: node 2 is not alive.
  std::vector<std::uint32_t> asked;
  for (const auto& r : requests(host_path, tvk::VASA_PASS_THRU))
    if (r.record[tvk::FC_CDB_OPCODE] == FCA_SUBSYSTEM_INFO) asked.push_back(u32(r.block, tvk::VASA_ARG_NODE));
  // Two passes over the loop, each asking 1, then 3 and 4. Nodes 0 and 5 are absent too, because a
  // silent node is dropped before the command is sent.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{1, 3, 4, 1, 3, 4}));

  for (FcaHandle* p : {path, second, again, after, h}) CloseFcaHandle(p);
}

TEST_F(vasa, a_path_opens_at_the_first_node_that_answers) {
  add_systems();
  add_device(host_path, loop_of_nodes(host(6)));
  FcaHandle* h = first_host();
  FcaHandle* path = nullptr;
  // The second argument is where the search starts, not the node that must be used: asking for 0
  // gives node 1.
  ASSERT_EQ(OpenFcaBoxHandle(h, 0, &path), 0);
  EXPECT_EQ(path->node, 1u);
  CloseFcaHandle(path);
  EXPECT_EQ(OpenFcaBoxHandle(h, 5, &path), -1);  // no node from 5 on answers
  EXPECT_EQ(OpenFcaBoxHandle(h, 6, &path), -1);  // the node count itself
  EXPECT_EQ(OpenFcaBoxHandle(nullptr, 1, &path), -1);
  EXPECT_EQ(IsFcaBoxAlive(nullptr), -1);
  CloseFcaHandle(h);
}

TEST_F(vasa, liveness_follows_the_node_state) {
  add_systems();
  add_device(host_path, loop_of_nodes(host(6)));
  FcaHandle* h = first_host();
  FcaHandle* path = nullptr;
  // One open path serves all the rows. The state is rewritten beneath it, so each answer must come
  // from a fresh request and not from what was seen when the path was opened.
  ASSERT_EQ(OpenFcaBoxHandle(h, 1, &path), 0);
  struct row {
    const char* state;
    int alive;
  } rows[] = {{"1", 1}, {"2", 1}, {"3", 1}, {"0", 0}, {"4", 0}};
  for (const auto& r : rows) {
    state_text s = host(6);
    vasa_node(s, 1, box_a, 0, std::atoi(r.state));
    ASSERT_TRUE(write(host_path, s));
    EXPECT_EQ(IsFcaBoxAlive(path), r.alive) << r.state;
  }
  state_text silent = host(6);
  // A node request that fails counts as not alive and gives 0; -1 is the answer for a null handle.
  silent.section("node", 1).set("errno", "5");
  ASSERT_TRUE(write(host_path, silent));
  EXPECT_EQ(IsFcaBoxAlive(path), 0);
  CloseFcaHandle(path);
  CloseFcaHandle(h);
}

// Adds to vasa an open host h and a path to node 1, the controller in slot 0 of box A. Tests
// change box A by writing it again, which the open path then sees. Teardown closes the path, then
// the host, before the base fixture takes its own down.
class vasa_path : public vasa {
 protected:
  void SetUp() override {
    add_systems();
    add_device(host_path, loop_of_nodes(host(6)));
    h = first_host();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(OpenFcaBoxHandle(h, 1, &path), 0);
  }
  void TearDown() override {
    CloseFcaHandle(path);
    CloseFcaHandle(h);
    vasa::TearDown();
  }
  FcaHandle* h = nullptr;
  FcaHandle* path = nullptr;
};

TEST_F(vasa_path, an_array_command_carries_its_descriptor_loop_and_node) {
  ASSERT_TRUE(write(box_a, storage_system("CHASSIS-A", {}, "CTLR-A0").section("drive", 0x83).text("serial", "D3")));
  std::vector<std::uint8_t> reply(1536, 0xEE);
  ASSERT_EQ(fca_identify_physical_drive(path, 0x83, reply.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&reply[52])), "D3");
  auto sent = requests(host_path, tvk::VASA_PASS_THRU);
  ASSERT_FALSE(sent.empty());
  const auto& r = sent.back();
  EXPECT_EQ(u32(r.block, 0), 0u);  // loop
  EXPECT_EQ(u32(r.block, 4), 1u);  // node
  std::uint8_t expected[tvk::VASA_REQUEST_SIZE];
  FcaCommandBlock block;
  // The drive number is the last of the four descriptor parameters, so it lands in byte 5. The
  // expected record is built with the driver layer's own functions; their byte layout is checked
  // separately in the vasa_request test.
  fca_command_block(&block, ID_PDRIVE, 0, 0, 0, 0, 0, 0x83, 1536);
  fca_vasa_request(&block, expected);
  EXPECT_EQ(r.record, std::vector<std::uint8_t>(expected, expected + sizeof expected));
  EXPECT_EQ(r.record[5], 0x83);
  EXPECT_EQ(tvk::le_get16(r.record.data() + 18), 0x83);
}

TEST_F(vasa_path, a_failed_identify_physical_drive_is_done_with_the_buffer_as_left) {
  std::vector<std::uint8_t> reply(1536, 0xEE);
  log_capture log;
  // The result is 0 although the drive does not exist, and no ioctl error is logged. The cleared
  // buffer is what a caller has to go by: 0xEE throughout before the call, zero after it.
  EXPECT_EQ(fca_identify_physical_drive(path, 0x85, reply.data()), 0);  // no such drive
  EXPECT_EQ(reply, std::vector<std::uint8_t>(1536, 0));
  EXPECT_EQ(count_of(log.text(), "vasa_ioctl error"), 0);
}

TEST_F(vasa_path, a_failing_command_is_logged_once_per_key) {
  // 0x11 fails twice and 0x64 once, at the same node. A key is the command code with the node, so
  // the repeat is quiet while the other code still gets its own line.
  ASSERT_TRUE(write(box_a, storage_system("CHASSIS-A", {}, "CTLR-A0").list("fail", {0x11, 0x64})));
  std::vector<std::uint8_t> reply(512);
  log_capture log;
  EXPECT_LT(fca_identify_controller(path, reply.data()), 0);
  EXPECT_LT(fca_identify_controller(path, reply.data()), 0);
  EXPECT_LT(fca_controller_parameters(path, reply.data()), 0);
  char line[128];
  std::snprintf(line, sizeof line, "FcaPassthrough: vasa_ioctl error: cmd = x11 fd=%d lc =0 node=1\n", path->descriptor);
  std::string text = log.text();
  EXPECT_EQ(count_of(text, line), 1);
  EXPECT_EQ(count_of(text, "cmd = x64"), 1);
}

TEST_F(vasa_path, once_the_key_table_is_full_new_keys_log_every_time) {
  FcaHandle* other = nullptr;
  ASSERT_EQ(OpenFcaBoxHandle(h, 3, &other), 0);
  // Command codes the controller does not know fail; one key per code and node.
  std::vector<std::uint8_t> codes;
  const std::vector<int> known = {0x10, 0x11, 0x12, 0x15, 0x16, 0x17, 0x50, 0x64,
                                   0x65, 0x66, 0x70, 0xA0, 0xA2, 0xA4, 0xC1, 0xD0};
  // Eleven known codes are stepped over, so the 128 codes run from 0x00 to 0x8A. The counts below
  // rest on each one being rejected by the controller.
  for (int c = 0; c < 0x100 && codes.size() < 128; ++c)
    if (std::find(known.begin(), known.end(), c) == known.end()) codes.push_back(static_cast<std::uint8_t>(c));
  ASSERT_EQ(codes.size(), 128u);
  auto fail = [](FcaHandle* p, std::uint8_t code) {
    FcaCommandBlock block;
    fca_command_block(&block, code, 0, 0, 0, 0, 0, 0, 16);
    std::uint8_t data[16];
    return FcaPassthrough(p, &block, data);
  };
  log_capture log;
  for (std::uint8_t c : codes) EXPECT_LT(fail(path, c), 0);
  // Leaves out the last code: 128 keys at node 1 and 127 at node 3 make 255, which fills the
  // table.
  for (std::size_t i = 0; i + 1 < codes.size(); ++i) EXPECT_LT(fail(other, codes[i]), 0);  // 255 keys
  EXPECT_LT(fail(path, codes[0]), 0);                                                      // kept: quiet
  EXPECT_LT(fail(other, codes.back()), 0);  // a 256th key: logged, not kept
  EXPECT_LT(fail(other, codes.back()), 0);  // and logged again
  std::string text = log.text();
  // The 255 first failures are logged and the two beyond the table add 2; the repeat of codes[0]
  // adds none. The sum holds only if the table was empty when the test began.
  EXPECT_EQ(count_of(text, "FcaPassthrough: vasa_ioctl error"), 255 + 2);
  char first[16];
  std::snprintf(first, sizeof first, "cmd = x%x ", codes[0]);
  EXPECT_EQ(count_of(text, first), 2);  // once per node
  CloseFcaHandle(other);
}

TEST_F(vasa_path, logical_drive_configuration_is_asked_only_of_configured_units) {
  struct row {
    const char* name;
    state_text system;
    int result;
    const char* log;
    bool sent;
  } rows[] = {
      {"configured", storage_system("A", {}, "C").section("logical", 0).number("status", 0).number("stamp", 0x1234),
       0, nullptr, true},
      {"no logical drives", storage_system("A", {}, "C").section("logical", 0).number("status", 2), -1,
       "ioctl: No Logical Drives configured\n", false},
      {"status fails", storage_system("A", {}, "C").list("fail", {0x12}), -1, "ioctl: Can't identify logical status", false},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(write(box_a, r.system));
    ASSERT_TRUE(write(host_path, loop_of_nodes(host(6))));
    std::vector<std::uint8_t> reply(512, 0xEE);
    log_capture log;
    // The unit's status is asked first, and the configuration command follows only when that
    // status is usable. Status 2 and a failed status command both give -1 but log different lines.
    EXPECT_EQ(fca_logical_drive_config(path, 0, reply.data()), r.result) << r.name;
    if (r.log) {
      EXPECT_EQ(count_of(log.text(), r.log), 1) << r.name;
    }
    auto sent = requests(host_path, tvk::VASA_PASS_THRU);
    ASSERT_FALSE(sent.empty());
    // The check: logical drive status of the unit, 1024 bytes, the unit as the target field.
    EXPECT_EQ(sent[0].record[tvk::FC_CDB_OPCODE], FCA_LOGICAL_STATUS) << r.name;
    // Bytes 7 and 8 carry the length big-endian, 0x0400 = 1024; the request's own length field
    // repeats it little-endian.
    EXPECT_EQ(sent[0].record[7], 0x04);
    EXPECT_EQ(sent[0].record[8], 0x00);
    EXPECT_EQ(u32(sent[0].record, tvk::VASA_REQ_LENGTH), 1024u);
    EXPECT_EQ(sent.size(), r.sent ? 2u : 1u) << r.name;
    if (r.sent) {
      EXPECT_EQ(u32(reply, 0), 0x1234u);
    }
  }
}

TEST_F(vasa_path, a_failed_scsi_read_is_a_failure_and_logged_once) {
  ASSERT_TRUE(write(box_a, storage_system("A", {}, "C").section("page", 0x84).number("target", 2).number("supply-1", 0xC2)));
  std::vector<std::uint8_t> page(FCA_PAGE_LENGTH, 0xEE);
  ASSERT_EQ(fca_read_environment(path, 2, FCA_PAGE_SUPPLIES, FCA_PAGE_LENGTH, page.data()), 0);
  EXPECT_EQ(page[0], 0x84);
  EXPECT_EQ(page[2], 0xC2);
  auto sent = requests(host_path, tvk::VASA_PASS_THRU).back();
  std::vector<std::uint8_t> head(sent.record.begin(), sent.record.begin() + 24);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0x08, 0, 0, 0x84, 252, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6,  // descriptor
                                             2, 0, 7, 0, 252, 0, 0, 0}));
  EXPECT_EQ(sent.record[tvk::VASA_REQ_DIRECTION], tvk::FC_TO_HOST);

  log_capture log;
  std::fill(page.begin(), page.end(), 0xEE);
  // Page 0x84 was set up for target 2, so target 1 has nothing to give. Two different pages fail
  // but one line is logged: this log does not go by page. Unlike a failed drive identify the
  // result is negative, though the buffer is cleared here too.
  EXPECT_LT(fca_read_environment(path, 1, FCA_PAGE_SUPPLIES, FCA_PAGE_LENGTH, page.data()), 0);
  EXPECT_LT(fca_read_environment(path, 1, FCA_PAGE_FAN, FCA_PAGE_LENGTH, page.data()), 0);
  EXPECT_EQ(page, std::vector<std::uint8_t>(FCA_PAGE_LENGTH, 0));
  EXPECT_EQ(count_of(log.text(), "FcaScsiPassthrough: vasa_ioctl call error\n"), 1);
}

TEST_F(vasa_path, events_are_read_one_at_a_time_until_the_queue_is_empty) {
  ASSERT_TRUE(write(box_a, storage_system("A", {}, "C")
                               .section("event").number("class", 5).number("subclass", 0).bytes("state", {2, 3})
                               .section("event").number("class", 1).number("detail", 7)));
  std::vector<std::uint8_t> event(FCA_EVENT_SIZE);
  struct row {
    std::uint16_t cls, detail;
    std::uint8_t state0;
  } rows[] = {{5, 0, 2}, {1, 7, 0}, {0, 0, 0}, {0, 0, 0}};
  // Two events are queued and four are read. An empty queue is no error: the call still returns 0,
  // with an event of class 0, and does so again on the next read, so a reader has to stop at class
  // 0.
  for (const auto& r : rows) {
    ASSERT_EQ(ReadFcaBoxEvents(path, event.data()), 0);
    EXPECT_EQ(tvk::le_get16(&event[4]), r.cls);
    EXPECT_EQ(tvk::le_get16(&event[8]), r.detail);
    EXPECT_EQ(event[12], r.state0);
  }
  auto sent = requests(host_path, tvk::VASA_PASS_THRU).back();
  EXPECT_EQ(sent.record[5], 1);  // byte 6 of the block
  EXPECT_EQ(sent.record[tvk::FC_CDB_OPCODE], FCA_EVENT_NOTIFY);
  EXPECT_EQ(ReadFcaBoxEvents(nullptr, event.data()), -1);
  std::uint8_t port, target, lun;
  EXPECT_EQ(GetFcaBoxScsiAddress(path, &port, &target, &lun), -1);
}

TEST_F(vasa_path, blink_data_go_to_the_controller) {
  std::vector<std::uint8_t> data(512, 0);
  tvk::le_put32(data.data(), 30);
  // Drive flags start at byte 8, one byte per drive number, so drive 0x81 is byte 137. The word at
  // 0 and the flag come back through the sense command below, while the neighbour 0x80 stays 0.
  data[8 + 0x81] = 1;
  ASSERT_EQ(fca_blink_drive_tray(path, data.data()), 0);
  auto sent = requests(host_path, tvk::VASA_PASS_THRU).back();
  EXPECT_EQ(sent.record[0], tvk::FC_TO_CONTROLLER);
  EXPECT_EQ(sent.record[tvk::VASA_REQ_DIRECTION], tvk::FC_TO_CONTROLLER);
  EXPECT_EQ(sent.data, data);
  std::vector<std::uint8_t> sense(512);
  ASSERT_EQ(fca_sense_blinking_drive_tray(path, sense.data()), 0);
  EXPECT_EQ(u32(sense, 0), 30u);
  EXPECT_EQ(sense[8 + 0x81], 1);
  EXPECT_EQ(sense[8 + 0x80], 0);
}

// Descriptor and target field of every array command the agent sends.
TEST(vasa_request, descriptors_and_target_fields_per_command) {
  // Byte 1 of cdb is the unit, 2 to 5 are b3 to b6, 6 the command, 7 and 8 the length big-endian.
  // Some inputs are dropped: b6 of 0x65 and the unit of 0x70 end up as 0. The target field is the
  // unit for 0x10, 0x12 and 0x50, b6 for 0x15, b3 for 0xA0, 0xA2 and 0xA4, and 0 in the other
  // rows.
  struct row {
    std::uint8_t op, unit, b3, b4, b5, b6;
    std::uint32_t length;
    std::uint8_t cdb[9];
    std::uint16_t field;
  } rows[] = {
      {0x10, 3, 0, 0, 0, 0, 512, {0x26, 3, 0, 0, 0, 0, 0x10, 0x02, 0x00}, 3},
      {0x11, 0, 0, 0, 0, 0, 512, {0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0x00}, 0},
      {0x12, 5, 0, 0, 0, 0, 1024, {0x26, 5, 0, 0, 0, 0, 0x12, 0x04, 0x00}, 5},
      {0x15, 0, 0, 0, 0, 0x84, 1536, {0x26, 0, 0, 0, 0, 0x84, 0x15, 0x06, 0x00}, 0x84},
      {0x16, 0, 0, 0, 0, 0, 512, {0x27, 0, 0, 0, 0, 0, 0x16, 0x02, 0x00}, 0},
      {0x17, 0, 0, 0, 0, 0, 512, {0x26, 0, 0, 0, 0, 0, 0x17, 0x02, 0x00}, 0},
      {0x50, 2, 0, 0, 0, 0, 512, {0x26, 2, 0, 0, 0, 0, 0x50, 0x02, 0x00}, 2},
      {0x65, 0, 0, 0, 0, 3, 512, {0x26, 0, 0, 0, 0, 0, 0x65, 0x02, 0x00}, 0},
      {0x66, 0, 0, 0, 0, 0, 1024, {0x26, 0, 0, 0, 0, 0, 0x66, 0x04, 0x00}, 0},
      {0x70, 4, 0, 0, 0, 0, 1536, {0x26, 0, 0, 0, 0, 0, 0x70, 0x06, 0x00}, 0},
      {0xA0, 0, 0x81, 1, 2, 0, 256, {0x26, 0, 0x81, 1, 2, 0, 0xA0, 0x01, 0x00}, 0x81},
      {0xA2, 0, 0x82, 0, 0, 0, 160, {0x26, 0, 0x82, 0, 0, 0, 0xA2, 0x00, 0xA0}, 0x82},
      {0xA3, 6, 0x11, 0x22, 0x33, 0x44, 64, {0x26, 6, 0x11, 0x22, 0x33, 0x44, 0xA3, 0x00, 0x40}, 0},
      {0xA4, 0, 0x83, 0x22, 0x33, 0x44, 128, {0x26, 0, 0x83, 0x22, 0x33, 0x44, 0xA4, 0x00, 0x80}, 0x83},
      {0xC1, 0, 0, 0, 0, 0, 512, {0x26, 0, 0, 0, 0, 0, 0xC1, 0x02, 0x00}, 0},
      {0xD0, 0, 0, 0, 0, 1, 512, {0x26, 0, 0, 0, 0, 1, 0xD0, 0x02, 0x00}, 0},
  };
  for (const auto& r : rows) {
    FcaCommandBlock block;
    fca_command_block(&block, r.op, r.unit, r.op == 0x16, r.b3, r.b4, r.b5, r.b6, r.length);
    std::uint8_t request[tvk::VASA_REQUEST_SIZE];
    // Unused bytes are expected to be zero, so the function has to clear the whole request; a byte
    // it skipped would still be 0xEE.
    std::memset(request, 0xEE, sizeof request);
    fca_vasa_request(&block, request);
    std::vector<std::uint8_t> expected(sizeof request, 0);
    std::copy(std::begin(r.cdb), std::end(r.cdb), expected.begin());
    tvk::le_put16(&expected[18], r.field);
    // Unlike the descriptor this word is little-endian: a length of 160 is 00 A0 there and A0 00
    // 00 00 here.
    tvk::le_put32(&expected[20], r.length);
    expected[72] = r.op == 0x16 ? 0x27 : 0x26;
    EXPECT_EQ(std::vector<std::uint8_t>(request, request + sizeof request), expected) << std::hex << int(r.op);
  }
}

}  // namespace
