// The simulated vasa and VXIS host adapter drivers: their answers, the requests they keep,
// and the malformed requests that fail the ioctl itself.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/dev.h"
#include "platform/dev/fcdrv.h"
#include "platform/dev/le.h"
#include "platform/dev/qra.h"
#include "platform/dev/state.h"
#include "tests/support/fc_state.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

// Drives two simulated adapter nodes through dev_open and dev_ioctl, with state files under a
// temporary root standing for the hardware. The fixture writes those files first and then opens
// both nodes, and the tests share the two descriptors. A request is an argument block plus
// separate buffers, each keyed by the place in the block where its pointer would stand. Answers
// are checked in the caller's buffers and in errno. What a driver records is checked by parsing
// its state file again after the requests.
constexpr const char* vasa_path = "/dev/hba/fc0";
constexpr const char* vxis_path = "/dev/hba/fcx0";
constexpr const char* box = "/dev/hba/systems/box";

class fc_hba : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host tests read these arguments back: slot 9, PCI id 0x1D7A0C04, a node count of 3, and
    // the eight bytes found at offset 28 of the host record.
    test::state_text v = test::vasa_host(9, 0x1D7A0C04, 3, {0x20, 0, 0, 0xE0, 0x8B, 1, 2, 3});
    test::vasa_node(v, 1, box, 0);
    // Node 2 fails with the number given here. Nodes 0 and 3 get no section, and both answer
    // ENXIO, although the host reports three nodes.
    v.section("node", 2).set("errno", "16");
    ASSERT_TRUE(v.write(root, vasa_path));
    // Instance 2 in slot 7. Requests to this node must carry 2 as their number where the instance
    // matters; 1 and 3 are refused with ENXIO.
    test::state_text x = test::vxis_host(2, 7, 0x1D7A0B40, {}, {});
    test::vxis_lun(x, 1, 4, box, 0);
    // The pairs 1, 4 and 1, 5 come back in the LUN report as addresses 04 00 00 C1 and 05 00 00
    // C1. Only the second LUN leaves the failed byte at 0 when a command fails.
    test::vxis_lun(x, 1, 5, box, 1).set("mark-failures", "no");
    // The instance's own array controller.
    x.section("command", "2:0x11").set("data", "02 00*4 \"3.10\"").set("unit.1", "07");
    // Array commands are keyed by instance and code. This one has data and still fails, so the
    // test can tell a forced failure from a command with no section.
    x.section("command", "2:0x12").set("data", "00").set("fail", "yes");
    // An empty section is enough for a command to succeed; the commands sent with it are recorded
    // in the state file.
    x.section("command", "2:0x16");
    ASSERT_TRUE(x.write(root, vxis_path));
    ASSERT_TRUE(test::storage_system("CH", {}, "C0").write(root, box));
    // The state must be on disk before this point, because opening a node that has no file fails.
    vasa = dev_open(vasa_path, O_RDONLY);
    vxis = dev_open(vxis_path, O_RDONLY);
    ASSERT_GE(vasa, 0);
    ASSERT_GE(vxis, 0);
  }
  void TearDown() override {
    dev_close(vasa);
    dev_close(vxis);
  }
  // Constructed before SetUp and destroyed after TearDown, so the state files outlast the open
  // descriptors.
  test::test_root root;
  int vasa = -1, vxis = -1;
};

// The error is errno when rc is negative and 0 otherwise, so a table row can state success and
// failure in one number.
struct result {
  int rc, error;
};

// The block is taken by value, so anything a driver writes into it is lost on return. Replies
// reach the caller through the buffers, which point at the caller's own memory and must outlive
// the call. Clearing errno first keeps an older error from being taken for this request's.
result call(int fd, unsigned long code, std::vector<std::uint8_t> block, std::vector<dev_buffer> buffers) {
  errno = 0;
  int rc = dev_ioctl(fd, code, block.data(), block.size(), buffers);
  return {rc, rc < 0 ? errno : 0};
}

// The short argument form: a little-endian number at offset 0, the buffer's length at offset 4 and
// zeros after that. The number is the instance for the vxis requests that check it.
std::vector<std::uint8_t> short_arg(std::uint32_t number, std::uint32_t length) {
  std::vector<std::uint8_t> a(FC_ARG_SIZE, 0);
  le_put32(a.data(), number);
  le_put32(a.data() + 4, length);
  return a;
}

// The vasa form carries a node and no length, so a record that is too small shows up as EFAULT
// from the buffer and not as a bad length.
std::vector<std::uint8_t> vasa_arg(std::uint32_t node) {
  std::vector<std::uint8_t> a(VASA_ARG_SIZE, 0);
  le_put32(a.data() + VASA_ARG_NODE, node);
  return a;
}

TEST_F(fc_hba, each_driver_names_itself) {
  for (auto [fd, name] : {std::pair{vasa, "vasa"}, std::pair{vxis, "vxis"}}) {
    char buffer[FC_DRIVER_NAME_SIZE];
    // The fill makes the check of byte 255 meaningful: it can be 0 only if the driver wrote as far
    // as the end of the name field, well past the short name.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(call(fd, FC_DRIVER_NAME, short_arg(0, 256), {{FC_ARG_KEY, buffer, sizeof buffer}}).rc, 0);
    EXPECT_STREQ(buffer, name);
    EXPECT_EQ(buffer[255], 0);
  }
}

TEST_F(fc_hba, the_vasa_host_and_its_nodes) {
  std::uint8_t record[VASA_HOST_INFO_SIZE];
  // Nonzero filler, so the zero expected in byte 0 must come from the driver.
  std::memset(record, 0xEE, sizeof record);
  ASSERT_EQ(call(vasa, FC_HOST_INFO, vasa_arg(0), {{VASA_ARG_KEY, record, sizeof record}}).rc, 0);
  EXPECT_EQ(le_get32(record + VASA_HOST_SLOT), 9u);
  EXPECT_EQ(std::vector<std::uint8_t>(record + 28, record + 36), (std::vector<std::uint8_t>{0x20, 0, 0, 0xE0, 0x8B, 1, 2, 3}));
  // The PCI id lies here with its high byte first, 1D 7A 0C 04, while the slot and node count
  // beside it are little-endian. The vxis slot record holds its PCI id little-endian.
  EXPECT_EQ(std::vector<std::uint8_t>(record + 36, record + 40), (std::vector<std::uint8_t>{0x1D, 0x7A, 0x0C, 0x04}));
  EXPECT_EQ(le_get32(record + VASA_HOST_NODES), 3u);
  EXPECT_EQ(record[0], 0);

  struct row {
    std::uint32_t node;
    int error;
    std::uint8_t state;
  } rows[] = {{0, ENXIO, 0}, {1, 0, 1}, {2, 16, 0}, {3, ENXIO, 0}};
  for (const auto& r : rows) {
    // Cleared for each row, so a failed request must leave the state byte at 0.
    std::uint8_t node[VASA_NODE_INFO_SIZE] = {};
    result got = call(vasa, VASA_NODE_INFO, vasa_arg(r.node), {{VASA_ARG_KEY, node, sizeof node}});
    EXPECT_EQ(got.error, r.error) << r.node;
    EXPECT_EQ(node[0], r.state) << r.node;
  }
}

TEST_F(fc_hba, the_vxis_instance_its_slot_and_lun_report) {
  std::uint8_t instance[2] = {0xEE, 0xEE};
  // Number 0 is accepted here: this request is how a caller learns the instance, 2, that the later
  // ones must name.
  ASSERT_EQ(call(vxis, FC_HOST_INFO, short_arg(0, 2), {{FC_ARG_KEY, instance, 2}}).rc, 0);
  EXPECT_EQ(le_get16(instance), 2);
  std::uint8_t slot[VXIS_SLOT_INFO_SIZE] = {};
  ASSERT_EQ(call(vxis, FC_SLOT_INFO, short_arg(2, 27), {{FC_ARG_KEY, slot, sizeof slot}}).rc, 0);
  EXPECT_EQ(le_get32(slot + VXIS_SLOT_PCI_ID), 0x1D7A0B40u);
  EXPECT_EQ(le_get16(slot + VXIS_SLOT_NUMBER), 7);
  EXPECT_EQ(call(vxis, FC_SLOT_INFO, short_arg(1, 27), {{FC_ARG_KEY, slot, sizeof slot}}).error, ENXIO);

  std::uint8_t request[VXIS_REQUEST_SIZE] = {};
  request[VXIS_REQ_CDB] = VXIS_REPORT_LUNS;
  // Room for the whole report: an 8-byte header and two 8-byte entries make 24. The header's
  // big-endian length counts the entries alone, 16.
  le_put16(request + VXIS_REQ_LENGTH, 24);
  std::uint8_t report[24];
  ASSERT_EQ(call(vxis, VXIS_PASS_THRU, short_arg(2, VXIS_REQUEST_SIZE),
                 {{FC_ARG_KEY, request, sizeof request}, {VXIS_DATA_KEY, report, sizeof report}}).rc, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(report, report + 24),
            (std::vector<std::uint8_t>{0, 0, 0, 16, 0, 0, 0, 0, 4, 0, 0, 0xC1, 0, 0, 0, 0, 5, 0, 0, 0xC1, 0, 0, 0, 0}));
}

TEST_F(fc_hba, vxis_failures_are_marked_unless_the_lun_says_otherwise) {
  struct row {
    const char* name;
    std::vector<std::uint8_t> address;
    std::uint8_t code;
    int error;
    std::uint8_t marked;
  } rows[] = {
      {"status of a LUN", {4, 0, 0, 0xC1, 0, 0, 0, 0}, VXIS_CONTROLLER_STATUS, 0, 0},
      {"nothing at the address", {6, 0, 0, 0xC1, 0, 0, 0, 0}, VXIS_CONTROLLER_STATUS, EIO, 1},
      {"unknown command", {4, 0, 0, 0xC1, 0, 0, 0, 0}, 0x5A, EIO, 1},
      {"unmarked LUN", {5, 0, 0, 0xC1, 0, 0, 0, 0}, 0x5A, EIO, 0},
      {"no LUN report from a LUN", {4, 0, 0, 0xC1, 0, 0, 0, 0}, VXIS_REPORT_LUNS, EIO, 1},
      {"no status of the host", {0, 0, 0, 0, 0, 0, 0, 0}, VXIS_CONTROLLER_STATUS, EIO, 1},
  };
  for (const auto& r : rows) {
    std::uint8_t request[VXIS_REQUEST_SIZE] = {};
    std::copy(r.address.begin(), r.address.end(), request);
    request[VXIS_REQ_CDB] = r.code;
    // Neither 0 nor 1, so each row proves that the driver set the byte itself. For the unmarked
    // LUN, 7 must become 0 although the ioctl fails with EIO.
    request[VXIS_REQ_FAILED] = 7;
    le_put16(request + VXIS_REQ_LENGTH, 28);
    std::uint8_t data[28];
    result got = call(vxis, VXIS_PASS_THRU, short_arg(2, VXIS_REQUEST_SIZE),
                      {{FC_ARG_KEY, request, sizeof request}, {VXIS_DATA_KEY, data, sizeof data}});
    EXPECT_EQ(got.error, r.error) << r.name;
    EXPECT_EQ(request[VXIS_REQ_FAILED], r.marked) << r.name;
  }
}

// The drive-array agent's form: a request to the instance itself with an array command block.
result array_command(int fd, std::uint8_t code, std::uint8_t unit, bool sends,
                     std::vector<std::uint8_t>& data, std::uint8_t* failed = nullptr) {
  std::uint8_t request[VXIS_REQUEST_SIZE] = {};
  // The address bytes stay zero, which addresses the instance itself. The direction is 1 when data
  // goes to the controller and 0 when the vector is to receive the reply.
  request[VXIS_REQ_DIRECTION] = sends ? 1 : 0;
  le_put16(request + VXIS_REQ_LENGTH, static_cast<std::uint32_t>(data.size()));
  std::uint8_t block[qra::COMMAND_BLOCK_SIZE] = {code, unit};
  result r = call(fd, VXIS_PASS_THRU, short_arg(2, VXIS_REQUEST_SIZE),
                  {{FC_ARG_KEY, request, sizeof request},
                   {qra::REQ_COMMAND_KEY, block, sizeof block},
                   {VXIS_DATA_KEY, data.data(), data.size()}});
  // Read after the call, since the driver reports the failure inside the request buffer.
  if (failed != nullptr) *failed = request[VXIS_REQ_FAILED];
  return r;
}

TEST_F(fc_hba, the_vxis_instance_answers_for_its_array_controller) {
  std::vector<std::uint8_t> reply(8, 0xEE);
  ASSERT_EQ(array_command(vxis, 0x11, 0, false, reply).rc, 0);
  // The section's data is nine bytes, 02, four zeros and "3.10", but the request asks for eight,
  // so the final '0' is cut off.
  EXPECT_EQ(reply, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, '3', '.', '1'}));
  ASSERT_EQ(array_command(vxis, 0x11, 1, false, reply).rc, 0);
  // Unit 1 has data of its own in the unit.1 key, which replaces the command's general data.
  EXPECT_EQ(reply[0], 7);
  std::uint8_t failed = 0;
  EXPECT_EQ(array_command(vxis, 0x12, 0, false, reply, &failed).error, EIO);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(array_command(vxis, 0x10, 0, false, reply).error, EIO);  // no section

  std::vector<std::uint8_t> sent = {1, 2, 3};
  ASSERT_EQ(array_command(vxis, 0x16, 0, true, sent).rc, 0);
  // Data that is sent must come back untouched, not overwritten by a reply.
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{1, 2, 3}));
  dev_state state;
  // Parsed only after the command, because the driver adds its record of sent data to the same
  // file the fixture wrote.
  ASSERT_EQ(state_parse(test::read_file(root / vxis_path), &state, nullptr), 0);
  int kept = state_section(state, "sent", "2:0x16");
  EXPECT_EQ(state_get(state, kept, "count"), "1");
  EXPECT_EQ(state_get(state, kept, "data"), "01 02 03");
}

TEST_F(fc_hba, malformed_requests_fail_the_ioctl) {
  // Sized for the largest record, so the rows that use 27, 44 or 300 bytes of it stay inside the
  // array.
  std::uint8_t record[VXIS_REQUEST_SIZE] = {};
  std::uint8_t small[8] = {};
  std::uint8_t vasa_request[VASA_REQUEST_SIZE] = {FC_TO_HOST, 0, 0, 0, 0, 0, 0x11, 2, 0};
  // The request claims 512 bytes while its row supplies a 100-byte buffer; that mismatch is what
  // must give EFAULT.
  le_put32(vasa_request + VASA_REQ_LENGTH, 512);
  std::uint8_t reply[512];
  std::uint8_t vxis_request[VXIS_REQUEST_SIZE] = {};
  le_put16(vxis_request + VXIS_REQ_LENGTH, 512);
  // The errors separate the causes: ENOTTY for a code the driver does not know, EINVAL for a wrong
  // argument size or length, EFAULT for a missing or short buffer, ENXIO for another instance. The
  // block size depends on the request as well as the driver, since vasa takes the short form for
  // its name but not for its host record.
  struct row {
    const char* name;
    int fd;
    unsigned long code;
    std::vector<std::uint8_t> block;
    std::vector<dev_buffer> buffers;
    int error;
  } rows[] = {
      {"vasa: unknown request", vasa, FC_SLOT_INFO, short_arg(0, 27), {{FC_ARG_KEY, record, 27}}, ENOTTY},
      {"vasa: short argument", vasa, FC_HOST_INFO, short_arg(0, 44), {{VASA_ARG_KEY, record, 44}}, EINVAL},
      {"vasa: no record", vasa, FC_HOST_INFO, vasa_arg(0), {}, EFAULT},
      {"vasa: record too short", vasa, FC_HOST_INFO, vasa_arg(0), {{VASA_ARG_KEY, small, sizeof small}}, EFAULT},
      {"vasa: data shorter than the length", vasa, VASA_PASS_THRU, vasa_arg(1),
       {{VASA_ARG_KEY, vasa_request, sizeof vasa_request}, {VASA_DATA_KEY, reply, 100}}, EFAULT},
      {"vasa: a name without a buffer", vasa, FC_DRIVER_NAME, short_arg(0, 256), {}, EFAULT},
      {"vxis: unknown request", vxis, VASA_NODE_INFO, vasa_arg(0), {}, ENOTTY},
      {"vxis: vasa argument", vxis, FC_HOST_INFO, vasa_arg(0), {{VASA_ARG_KEY, record, 44}}, EINVAL},
      {"vxis: request not 314 bytes", vxis, VXIS_PASS_THRU, short_arg(2, 300), {{FC_ARG_KEY, record, 300}}, EINVAL},
      {"vxis: data shorter than the length", vxis, VXIS_PASS_THRU, short_arg(2, VXIS_REQUEST_SIZE),
       {{FC_ARG_KEY, vxis_request, sizeof vxis_request}, {VXIS_DATA_KEY, reply, 100}}, EFAULT},
      {"vxis: another instance", vxis, VXIS_PASS_THRU, short_arg(3, VXIS_REQUEST_SIZE),
       {{FC_ARG_KEY, vxis_request, sizeof vxis_request}, {VXIS_DATA_KEY, reply, sizeof reply}}, ENXIO},
      {"vxis: slot record too short", vxis, FC_SLOT_INFO, short_arg(2, 8), {{FC_ARG_KEY, small, 8}}, EINVAL},
  };
  for (const auto& r : rows) EXPECT_EQ(call(r.fd, r.code, r.block, r.buffers).error, r.error) << r.name;
}

TEST_F(fc_hba, the_last_requests_are_kept_in_a_ring) {
  for (std::uint32_t i = 0; i < 40; ++i) {
    std::uint8_t node[VASA_NODE_INFO_SIZE];
    // The result is ignored on purpose: most of these nodes do not exist, and failed requests must
    // be counted and kept too.
    call(vasa, VASA_NODE_INFO, vasa_arg(i), {{VASA_ARG_KEY, node, sizeof node}});
  }
  dev_state state;
  ASSERT_EQ(state_parse(test::read_file(root / vasa_path), &state, nullptr), 0);
  EXPECT_EQ(state_get(state, state_section(state, "requests", ""), "count"), "40");
  int kept = 0;
  for (int s = state_next_section(state, "request"); s >= 0; s = state_next_section(state, "request", s)) ++kept;
  // The count goes on to 40 while 32 sections remain, so the eight oldest requests have been
  // overwritten.
  EXPECT_EQ(kept, 32);
  // Request i lands in section i % 32, so the last one, i = 39, is in section 7. Its number is
  // counted from 1 and is therefore 40.
  int last = state_section(state, "request", std::to_string(39 % 32));
  EXPECT_EQ(state_get(state, last, "number"), "40");
  EXPECT_EQ(state_get(state, last, "code"), "0x53444906");
  std::vector<std::uint8_t> block;
  // The block is kept as text and must be decoded to bytes before the node can be read from its
  // offset.
  ASSERT_EQ(state_bytes(state_get(state, last, "block"), &block, nullptr), 0);
  EXPECT_EQ(le_get32(block.data() + VASA_ARG_NODE), 39u);
}

}  // namespace
}  // namespace tvk
