// The driver layer over the VXIS transport: host controllers found by the driver's name,
// paths from the report of physical LUNs, and the commands carried by LUN address.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "agents/fca/fcacmd.h"
#include "agents/fca/fcauwlow.h"
#include "platform/dev/fcdrv.h"
#include "platform/dev/le.h"
#include "platform/dev/sim.h"
#include "tests/agents/fca/fca_fixture.h"

namespace {

using fca_test::count_of;
using fca_test::first_host;
using fca_test::log_capture;
using tvk::test::state_text;
using tvk::test::storage_system;
using tvk::test::vxis_host;
using tvk::test::vxis_lun;

constexpr const char* host_path = "/dev/hba/fcx0";
constexpr const char* box = "/dev/hba/systems/box-v";
// The PCI id whose slot is expected with 0x40 set: the driver's slot 5 comes back as 5 | 0x40,
// which is 69. The default id of host() is one higher and leaves the slot as it is.
constexpr std::uint32_t slot_offset_model = 0x1D7A0B40;

// A host controller with instance 3 and slot 5. Later tests look for these numbers in handles and
// request blocks, and for the two byte lists as hexadecimal name and location, so a change here
// has to be carried into their expected values.
state_text host(std::uint32_t pci_id = 0x1D7A0B41) {
  return vxis_host(3, 5, pci_id, {0x50, 0x01, 0x43, 0x80, 0x00, 0x11, 0x22, 0x33},
                   {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x05});
}

// The storage system is written before a test describes its LUNs, because each LUN names it by its
// path. The number that follows the path in vxis_lun picks the controller: 0 gives CTLR-V0, 1 the
// other one.
class vxis : public fca_test::fixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(write(box, storage_system("CHASSIS-V", {0x50, 0x06, 0x0B, 0, 0, 0xC2, 0x70, 0}, "CTLR-V0", "CTLR-V1")));
  }
  // The paths of the first host controller, by key.
  std::vector<std::uint32_t> keys() {
    // The handle is closed before returning, so a caller gets plain numbers and has nothing to
    // release.
    FcaHandle* h = first_host();
    std::vector<std::uint32_t> out = fca_test::walk_paths(h);
    CloseFcaHandle(h);
    return out;
  }
};

// The key is the first four bytes of the LUN address read as a little-endian word. Port 1 and
// target 2 have the address 02 00 00 C1, hence the key 0xC1000002. The cast to unsigned comes
// before the shift because 0xC0 moved up 24 bits would reach the sign bit of an int.
std::uint32_t key_of(std::uint8_t port, std::uint8_t target) {
  return target | static_cast<std::uint32_t>(0xC0 | port) << 24;
}

// The same device is described twice, with two PCI ids, to show that the id changes nothing but
// the slot. Kind, flag and instance are expected to be equal in both rows.
TEST_F(vxis, a_host_controller_whose_driver_is_vxis_takes_the_vxis_transport) {
  struct row {
    std::uint32_t pci_id;
    std::uint32_t slot;
  } rows[] = {{0x1D7A0B41, 5}, {slot_offset_model, 5 | 0x40}};
  add_device(host_path, host());
  for (const auto& r : rows) {
    // The device stays in place and just its state is replaced, so the next enumeration meets the
    // new PCI id.
    ASSERT_TRUE(write(host_path, host(r.pci_id)));
    FcaHandle* h = nullptr;
    std::uint32_t index = 0;
    std::uint8_t slot = 0;
    // A null previous handle asks for the first host controller. A result of 0 alone does not mean
    // one was found, which is why the handle is checked as well.
    ASSERT_EQ(GetNextFcaHostCntrl(nullptr, &h, &index, &slot), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, FCA_VXIS);
    EXPECT_EQ(h->vxis, 1);
    EXPECT_EQ(h->loop, 3u);  // the instance
    EXPECT_EQ(slot, r.slot);
    CloseFcaHandle(h);
  }
  // Instance: {0, 2, buffer}; slot information: {instance, 27, buffer}.
  auto instance = requests(host_path, tvk::FC_HOST_INFO);
  ASSERT_FALSE(instance.empty());
  // Each request block is three little-endian 32-bit words, and the buffer word shows as zero in
  // the record.
  EXPECT_EQ(instance[0].block, (std::vector<std::uint8_t>{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  auto slot = requests(host_path, tvk::FC_SLOT_INFO);
  ASSERT_FALSE(slot.empty());
  // The first word is the instance 3 learned from the earlier request, so the slot cannot be asked
  // for until the instance is known.
  EXPECT_EQ(slot[0].block, (std::vector<std::uint8_t>{3, 0, 0, 0, 27, 0, 0, 0, 0, 0, 0, 0}));
}

// Covers the texts made from the two identifiers and what is left in the structure after a
// failure. Eight identifier bytes become sixteen hexadecimal digits, while a location of zeros or
// an absent identifier becomes an empty string. Opening the host controller must succeed in the
// failing rows too, since it does not depend on the page.
TEST_F(vxis, host_controller_information_from_page_c0) {
  struct row {
    const char* name;
    state_text state;
    int result;
    const char* wwn;
    const char* location;
  } rows[] = {
      {"both", host(), 0, "5001438000112233", "0000000000000205"},
      {"zero location", vxis_host(3, 5, 0, {0x50, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}), 0, "5001020304050607",
       ""},
      {"no identifiers", vxis_host(3, 5, 0, {}, {}), 0, "", ""},
      {"page too short", host().number("page-length", 20), -1, "", ""},
      {"page refused", host().list("fail", {0x12}), -1, "", ""},
  };
  add_device(host_path, host());
  for (const auto& r : rows) {
    ASSERT_TRUE(write(host_path, r.state));
    FcaHandle* h = first_host();
    ASSERT_NE(h, nullptr) << r.name;
    FcaHostCntrlInfo info;
    // Filling the structure with 'x' proves that the call writes the strings, model and flag
    // itself. The rows with result -1 also expect empty strings, so a failed read must not leave
    // old bytes behind.
    std::memset(&info, 'x', sizeof info);
    EXPECT_EQ(GetFcaHostCntrlInfo(h, &info, 1), r.result) << r.name;
    EXPECT_STREQ(info.wwn, r.wwn) << r.name;
    EXPECT_STREQ(info.location, r.location) << r.name;
    EXPECT_EQ(info.model, 1) << r.name;
    EXPECT_EQ(info.vxis, 1) << r.name;
    CloseFcaHandle(h);
  }
  // INQUIRY page 0xC0 of the host controller itself: address zero, 40 bytes.
  auto sent = requests(host_path, tvk::VXIS_PASS_THRU).back();
  // The first 24 bytes of a request record are the 8-byte LUN address and the 16-byte descriptor.
  // The last row's page was refused, yet its request is recorded like the others.
  std::vector<std::uint8_t> head(sent.record.begin(), sent.record.begin() + 24);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x12, 1, 0xC0, 0, 40, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(tvk::le_get16(&sent.record[tvk::VXIS_REQ_LENGTH]), 40);
  EXPECT_EQ(tvk::le_get32(&sent.record[tvk::VXIS_REQ_CDB_LENGTH]), 6u);
}

// The report is filtered in two steps: the address decides whether an entry is a candidate, then
// the INQUIRY answer decides by device type, vendor and product. Vendor and product are compared
// without regard to case, and the product may go on after the supported name.
TEST_F(vxis, only_supported_array_controllers_in_the_lun_report_become_paths) {
  state_text s = host();
  vxis_lun(s, 1, 2, box, 0);                                 // a path
  vxis_lun(s, 1, 3, box, 1, "TORVEK", "DISK 9");             // not a supported product
  vxis_lun(s, 1, 4, box, 1, "OTHER", "FC ARRAY 4");          // nor vendor
  vxis_lun(s, 2, 5, box, 1, "torvek", "fc array 8").set("type", "0");  // a disk, not an array
  vxis_lun(s, 2, 6, box, 1).set("dead", "yes");              // INQUIRY fails
  vxis_lun(s, 2, 7, box, 1, "Torvek", "Fc Array 2XL");       // case and length differ: supported
  // Entries that are no candidates: byte 3 below 0xC0, or bytes 4-7 not zero.
  s.section("lun", 8).bytes("address", {8, 0, 0, 0x81, 0, 0, 0, 0}).text("vendor", "TORVEK").text("product", "FC ARRAY 4")
      .set("system", box);
  // Byte 3 would do here, 0xC1 being port 1, but the 1 in byte 5 rules the entry out. The entry
  // above has zeros there and fails on byte 3 instead, so each half of the test is tried alone.
  s.section("lun", 9).bytes("address", {9, 0, 0, 0xC1, 0, 1, 0, 0}).text("vendor", "TORVEK").text("product", "FC ARRAY 4")
      .set("system", box);
  add_device(host_path, s);
  EXPECT_EQ(keys(), (std::vector<std::uint32_t>{key_of(1, 2), key_of(2, 7)}));
  // Candidates were asked for INQUIRY; the two that are none were not.
  int asked_8_or_9 = 0;
  // Byte 8 of a record is the first byte of the descriptor, 0x12 for INQUIRY, and byte 0 is the
  // target the request was addressed to.
  for (const auto& r : requests(host_path, tvk::VXIS_PASS_THRU))
    if (r.record[8] == 0x12 && (r.record[0] == 8 || r.record[0] == 9)) ++asked_8_or_9;
  EXPECT_EQ(asked_8_or_9, 0);
}

// The host controller's LUN report is fetched when the previous path is null and kept for the
// calls that follow. Passing the last path continues through the kept report, so one walk sees one
// consistent list even if the LUNs change meanwhile.
TEST_F(vxis, a_fresh_lun_report_only_when_the_enumeration_starts_afresh) {
  state_text s = host();
  vxis_lun(s, 0, 1, box, 0);
  vxis_lun(s, 0, 2, box, 1);
  add_device(host_path, s);
  FcaHandle* h = first_host();
  std::vector<std::uint8_t> info(FCA_SUBSYSTEM_INFO_SIZE);
  FcaHandle* first = nullptr;
  FcaHandle* second = nullptr;
  FcaHandle* end = nullptr;
  std::uint32_t key = 0;
  std::uint8_t not_ready = 0;
  // Counts the requests so far whose descriptor begins with the report command; each true
  // comparison adds 1.
  auto lun_reports = [&] {
    int n = 0;
    for (const auto& r : requests(host_path, tvk::VXIS_PASS_THRU)) n += r.record[8] == tvk::VXIS_REPORT_LUNS;
    return n;
  };
  ASSERT_EQ(GetNextFcaBoxHandle(h, nullptr, &first, &key, info.data(), &not_ready), 0);
  EXPECT_EQ(key, key_of(0, 1));
  EXPECT_EQ(info[0], 0);
  // The controller's name starts at byte 44 of the subsystem information, and byte 0 holds the
  // controller's number.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[44])), "CTLR-V0");
  ASSERT_EQ(GetNextFcaBoxHandle(h, first, &second, &key, info.data(), &not_ready), 0);
  EXPECT_EQ(key, key_of(0, 2));
  EXPECT_EQ(info[0], 1);
  // The end of the list is not an error: the result is 0 and the path is null.
  ASSERT_EQ(GetNextFcaBoxHandle(h, second, &end, &key, info.data(), &not_ready), 0);
  EXPECT_EQ(end, nullptr);
  // Three calls, including the one that found the end, needed a single report.
  EXPECT_EQ(lun_reports(), 1);

  // A path found by the scan carries its address; its first word is the key.
  EXPECT_EQ(first->kind, FCA_VXIS);
  EXPECT_EQ(first->vxis, 1);
  EXPECT_EQ(first->loop, 3u);
  EXPECT_EQ(tvk::le_get32(first->address), key_of(0, 1));
  // The value 9 appears nowhere in the expected address, so an output that was not written would
  // show.
  std::uint8_t port = 9, target = 9, lun = 9;
  ASSERT_EQ(GetFcaBoxScsiAddress(second, &port, &target, &lun), 0);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(target, 2);
  EXPECT_EQ(lun, 0);

  FcaHandle* again = nullptr;
  ASSERT_EQ(GetNextFcaBoxHandle(h, nullptr, &again, &key, info.data(), &not_ready), 0);
  EXPECT_EQ(key, key_of(0, 1));
  EXPECT_EQ(lun_reports(), 2);
  // The report asked: descriptor 0xC3 with the allocation length 8008, most significant
  // first, 12 bytes long, to address zero.
  for (const auto& r : requests(host_path, tvk::VXIS_PASS_THRU)) {
    if (r.record[8] != tvk::VXIS_REPORT_LUNS) continue;
    std::vector<std::uint8_t> head(r.record.begin(), r.record.begin() + 24);
    // 0x1F48 is 8008: a header of 8 bytes and room for 1000 entries of 8 bytes. The descriptor
    // holds this length with the high byte first, whereas the request's own length field, checked
    // below, is little-endian.
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0xC3, 0, 0, 0, 0, 0, 0, 0,
                                               0x1F, 0x48, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(tvk::le_get16(&r.record[tvk::VXIS_REQ_LENGTH]), 8008);
    EXPECT_EQ(tvk::le_get32(&r.record[tvk::VXIS_REQ_CDB_LENGTH]), 12u);
  }
  // Every path returned is a handle of its own for the caller to close, also the second one opened
  // for the same key. The host controller goes last.
  for (FcaHandle* p : {first, second, again, h}) CloseFcaHandle(p);
}

// The device claims a length of 0xFFFFFFF8, which would mean 536870911 entries. The reader has to
// stop at the 1000 its buffer holds, yet must still look at the last of them.
TEST_F(vxis, a_lun_report_longer_than_its_buffer_examines_1000_entries) {
  state_text s = host();
  std::vector<std::uint8_t> entries;
  // Byte 3 is 0x10, below 0xC0, so these 999 entries are no candidates. The target byte wraps
  // after 255, which does no harm because they are skipped.
  for (int i = 0; i < 999; ++i) entries.insert(entries.end(), {static_cast<std::uint8_t>(i), 0, 0, 0x10, 0, 0, 0, 0});
  entries.insert(entries.end(), {0x42, 0, 0, 0xC1, 0, 0, 0, 0});  // entry 999, the last one read
  s.bytes("report", entries).number("report-length", 0xFFFFFFF8);
  // The explicit report above lists the address; this section supplies the INQUIRY answer for port
  // 1 and target 0x42, without which the entry could not become a path.
  vxis_lun(s, 1, 0x42, box, 0);
  add_device(host_path, s);
  EXPECT_EQ(keys(), (std::vector<std::uint32_t>{key_of(1, 0x42)}));
}

// A caller can tell this from an empty list by the result: EIO here, against 0 with a null path at
// a normal end. The log line names command 0 rather than the 0xC3 of the descriptor, and its 5 is
// EIO.
TEST_F(vxis, a_failed_lun_report_ends_the_enumeration_with_its_failure) {
  state_text s = host().list("fail", {0xC3});
  vxis_lun(s, 0, 1, box, 0);
  add_device(host_path, s);
  FcaHandle* h = first_host();
  std::vector<std::uint8_t> info(FCA_SUBSYSTEM_INFO_SIZE);
  FcaHandle* path = nullptr;
  std::uint32_t key = 0;
  std::uint8_t not_ready = 0;
  log_capture log;
  EXPECT_EQ(GetNextFcaBoxHandle(h, nullptr, &path, &key, info.data(), &not_ready), EIO);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(count_of(log.text(), "FcVxisPassthrough: Ioctl error for cmd 0 is 5\n"), 1);
  CloseFcaHandle(h);
}

// Gives each test one open path at port 1, target 2, whose address is 02 00 00 C1. Tests may
// rewrite the host or box state afterwards; the open handles stay in use and meet the new state on
// their next request.
class vxis_path : public vxis {
 protected:
  void SetUp() override {
    vxis::SetUp();
    state_text s = host();
    vxis_lun(s, 1, 2, box, 0);
    add_device(host_path, s);
    h = first_host();
    ASSERT_NE(h, nullptr);
    std::uint8_t not_ready = 0;
    std::uint32_t key = 0;
    std::vector<std::uint8_t> info(FCA_SUBSYSTEM_INFO_SIZE);
    ASSERT_EQ(GetNextFcaBoxHandle(h, nullptr, &path, &key, info.data(), &not_ready), 0);
    ASSERT_NE(path, nullptr);
  }
  void TearDown() override {
    // The path is closed before the host controller it was found through.
    CloseFcaHandle(path);
    CloseFcaHandle(h);
    vxis::TearDown();
  }
  FcaHandle* h = nullptr;
  FcaHandle* path = nullptr;
};

// A path is alive when the controller status command is done and reports 0 or 2; 1 and 3 count as
// not alive. The path stays open over the rows, so every call must ask the controller again
// instead of relying on an earlier answer.
TEST_F(vxis_path, liveness_from_the_controller_status) {
  struct row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> entries;
    int alive;
  } rows[] = {
      {"status 0", {}, 1},
      {"status 2", {{"status", "2"}}, 1},
      {"status 1", {{"status", "1"}}, 0},
      {"status 3", {{"status", "3"}}, 0},
      // A dead path is dead: the failed controller status is not taken as done.
      {"dead", {{"dead", "yes"}}, 0},
      {"status refused", {{"fail", "0xC0"}}, 0},
      // A failure the driver does not mark counts as done.
      {"unmarked failure", {{"fail", "0xC0"}, {"mark-failures", "no"}}, 1},
  };
  for (const auto& r : rows) {
    state_text s = host();
    vxis_lun(s, 1, 2, box, 0);
    for (const auto& [k, v] : r.entries) s.set(k, v);
    ASSERT_TRUE(write(host_path, s));
    EXPECT_EQ(IsFcaBoxAlive(path), r.alive) << r.name;
  }
  auto sent = requests(host_path, tvk::VXIS_PASS_THRU).back();
  std::vector<std::uint8_t> head(sent.record.begin(), sent.record.begin() + 24);
  // Address 02 00 00 C1, then the status descriptor starting with 0xC0, whose byte 11 is 28. It is
  // 13 bytes long, unlike the 12 of the LUN report and the 10 of the array commands.
  EXPECT_EQ(head, (std::vector<std::uint8_t>{2, 0, 0, 0xC1, 0, 0, 0, 0, 0xC0, 1, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 28, 0, 0, 0, 0}));
  EXPECT_EQ(tvk::le_get32(&sent.record[tvk::VXIS_REQ_CDB_LENGTH]), 13u);
}

TEST_F(vxis_path, array_commands_carry_the_lun_address_and_descriptor) {
  ASSERT_TRUE(write(box, storage_system("CHASSIS-V", {}, "CTLR-V0").section("logical", 2).number("status", 3)));
  // The reply is filled with 0xEE so that the status 3 expected in its first byte must have come
  // from the device.
  std::vector<std::uint8_t> reply(1024, 0xEE);
  ASSERT_EQ(fca_logical_drive_status(path, 2, 1024, reply.data()), 0);
  EXPECT_EQ(reply[0], 3);
  auto r = requests(host_path, tvk::VXIS_PASS_THRU).back();
  EXPECT_EQ(r.block, (std::vector<std::uint8_t>{3, 0, 0, 0, 0x3A, 1, 0, 0, 0, 0, 0, 0}));  // instance, 314
  ASSERT_EQ(r.record.size(), tvk::VXIS_REQUEST_SIZE);
  // The whole record is compared, starting from zeros, so a stray byte in a field the command does
  // not use fails the test too.
  std::vector<std::uint8_t> expected(tvk::VXIS_REQUEST_SIZE, 0);
  // The length 1024 occurs twice in different orders: 04 00 in the descriptor, high byte first,
  // and 00 04 in the little-endian length field after it. The first 10 after the descriptor is the
  // descriptor's length.
  const std::uint8_t head[] = {2, 0, 0, 0xC1, 0, 0, 0, 0,                        // address
                               0x26, 2, 0, 0, 0, 0, 0x12, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0,  // descriptor
                               10, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0, 0, 0, 10, 0, 0, 0};
  std::copy(std::begin(head), std::end(head), expected.begin());
  EXPECT_EQ(r.record, expected);

  // Data to the controller: descriptor 0x27 and direction byte 1.
  std::vector<std::uint8_t> blink(512, 0);
  tvk::le_put32(blink.data(), 1);
  ASSERT_EQ(fca_blink_drive_tray(path, blink.data()), 0);
  r = requests(host_path, tvk::VXIS_PASS_THRU).back();
  EXPECT_EQ(r.record[8], 0x27);
  EXPECT_EQ(r.record[tvk::VXIS_REQ_DIRECTION], 1);
  EXPECT_EQ(r.data, blink);
}

// Distinct values show where each field lands: the command 0xA4 moves to byte 6, and the length
// 0x1234 follows it as 12 34. No device is needed, since the function just fills the array.
TEST(vxis_descriptor, every_block_field_in_place) {
  FcaCommandBlock block;
  fca_command_block(&block, 0xA4, 7, 0, 0x83, 0x11, 0x22, 0x33, 0x1234);
  std::uint8_t cdb[16];
  // The 0xEE bytes must be gone afterwards: bytes 9 to 15 are expected to be zero, so the function
  // clears what it does not use.
  std::memset(cdb, 0xEE, sizeof cdb);
  fca_vxis_descriptor(&block, cdb);
  EXPECT_EQ(std::vector<std::uint8_t>(cdb, cdb + 16),
            (std::vector<std::uint8_t>{0x26, 7, 0x83, 0x11, 0x22, 0x33, 0xA4, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0}));
  // The fourth argument is 1 instead of 0, which turns the first byte from 0x26 into 0x27, data to
  // the controller.
  fca_command_block(&block, 0x16, 0, 1, 0, 0, 0, 0, 512);
  fca_vxis_descriptor(&block, cdb);
  EXPECT_EQ(cdb[0], 0x27);
}

// For some drive commands a failure is the normal sign of an empty bay, so they return 0 and log
// nothing. Others return EIO and leave one log line with the command in hexadecimal. A caller of
// the first kind cannot learn from the result that the bay is empty.
TEST_F(vxis_path, only_the_empty_bay_commands_count_as_done_after_a_failure) {
  // No drive 0x81: its commands fail, marked by the driver.
  std::vector<std::uint8_t> reply(1536, 0xEE);
  log_capture log;
  EXPECT_EQ(fca_identify_physical_drive(path, 0x81, reply.data()), 0);
  EXPECT_EQ(fca_drive_thresholds(path, 0x81, reply.data()), 0);
  EXPECT_EQ(fca_drive_monitoring(path, 0x81, reply.data()), EIO);
  EXPECT_EQ(fca_drive_status(path, 0x81, 0, reply.data()), EIO);
  // The box now refuses command 0x11, to show that a controller command that fails is passed on as
  // well.
  ASSERT_TRUE(write(box, storage_system("CHASSIS-V", {}, "CTLR-V0").list("fail", {0x11})));
  EXPECT_EQ(fca_identify_controller(path, reply.data()), EIO);
  std::string text = log.text();
  EXPECT_EQ(count_of(text, "FcVxisPassthrough: Ioctl error for cmd a4 is 5\n"), 1);
  EXPECT_EQ(count_of(text, "FcVxisPassthrough: Ioctl error for cmd a0 is 5\n"), 1);
  EXPECT_EQ(count_of(text, "FcVxisPassthrough: Ioctl error for cmd 11 is 5\n"), 1);
  EXPECT_EQ(count_of(text, "cmd 15"), 0);
  EXPECT_EQ(count_of(text, "cmd a2"), 0);
}

TEST_F(vxis_path, scsi_reads_and_events) {
  ASSERT_TRUE(write(box, storage_system("CHASSIS-V", {}, "CTLR-V0").section("page", 0x83).number("fan", 0x47)
                             .section("event").number("class", 1)));
  std::vector<std::uint8_t> page(FCA_PAGE_LENGTH);
  ASSERT_EQ(fca_read_environment(path, 1, FCA_PAGE_FAN, FCA_PAGE_LENGTH, page.data()), 0);
  EXPECT_EQ(page[4], 0x47);
  auto r = requests(host_path, tvk::VXIS_PASS_THRU).back();
  std::vector<std::uint8_t> head(r.record.begin() + 8, r.record.begin() + 24);
  // A six-byte read: 0x08, the page 0x83 in byte 3 and the length 252 in byte 4. Unlike array
  // commands it is not wrapped in a 0x26 descriptor.
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0x08, 0, 0, 0x83, 252, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(tvk::le_get32(&r.record[tvk::VXIS_REQ_CDB_LENGTH]), 6u);
  // Unlike the vasa transport, a failed read reaches the caller.
  EXPECT_EQ(fca_read_environment(path, 1, FCA_PAGE_SUPPLIES, FCA_PAGE_LENGTH, page.data()), EIO);

  // VXIS paths report no events, and ask nothing for them.
  std::size_t before = requests(host_path).size();
  std::vector<std::uint8_t> event(FCA_EVENT_SIZE, 0xEE);
  // The box state does hold an event, so the 0 comes from the transport and not from an empty log.
  // The unchanged number of requests confirms that the device was not asked.
  EXPECT_EQ(ReadFcaBoxEvents(path, event.data()), 0);
  EXPECT_EQ(requests(host_path).size(), before);
}

// The command and the data buffer are present, so the handle alone causes the refusal: first a
// null one, then one of another kind. The enumeration applies the same rule to the host controller
// it is given.
TEST(vxis_request, refused_without_a_vxis_handle) {
  FcaVxisCommand command = {};
  std::uint8_t data[8];
  EXPECT_EQ(FcVxisPassthrough(nullptr, &command, sizeof data, data, nullptr), -1);
  FcaHandle vasa = {};
  vasa.kind = FCA_VASA_PATH;
  EXPECT_EQ(FcVxisPassthrough(&vasa, &command, sizeof data, data, nullptr), -1);
  std::uint8_t info[FCA_SUBSYSTEM_INFO_SIZE];
  FcaHandle* path = nullptr;
  std::uint32_t key = 0;
  std::uint8_t not_ready = 0;
  EXPECT_EQ(GetNextVxisBoxHandle(&vasa, nullptr, &path, &key, info, &not_ready), -1);
}

// Drivers whose name fills the buffer, or is followed by more bytes after its end.
int name_driver(tvk::dev_call& call, std::string_view name) {
  if (call.request != tvk::FC_DRIVER_NAME) return ENOTTY;
  std::span<std::uint8_t> buffer = tvk::dev_mapped(call, tvk::FC_ARG_KEY, tvk::FC_DRIVER_NAME_SIZE);
  if (buffer.empty()) return EFAULT;
  // The whole buffer is filled with 'x' before the name is copied, so there is no terminating zero
  // unless the name brings one.
  std::fill(buffer.begin(), buffer.end(), 'x');
  std::copy(name.begin(), name.end(), buffer.begin());
  return 0;
}
int full_name(tvk::dev_call& call) { return name_driver(call, std::string(tvk::FC_DRIVER_NAME_SIZE, 'v')); }
// The length 9 is given explicitly because a view made from the plain literal would end at the
// zero and lose the bytes after it.
int name_then_bytes(tvk::dev_call& call) { return name_driver(call, std::string_view("vxis\0junk", 9)); }
int longer_name(tvk::dev_call& call) { return name_driver(call, std::string_view("vxisx\0", 6)); }
constexpr tvk::dev_hba_driver name_drivers[] = {
    {.name = "full-name", .ioctl = full_name},
    {.name = "name-then-bytes", .ioctl = name_then_bytes},
    {.name = "longer-name", .ioctl = longer_name},
};

// IsVxisDriver returns 0 for a match and -1 otherwise, so its result must not be used as a truth
// value. A name without a zero in 256 bytes, a longer name that begins with vxis, and a failed
// request all give -1; bytes after the terminating zero are ignored.
TEST(driver_name, is_read_within_its_256_bytes) {
  tvk::test::test_root root;
  // The drivers are added before the loop because the state files refer to them by name.
  tvk::dev_add_hba_drivers(name_drivers);
  struct row {
    const char* state;
    int result;
  } rows[] = {
      {"[device]\ndriver = full-name\n", -1},
      {"[device]\ndriver = name-then-bytes\n", 0},
      {"[device]\ndriver = longer-name\n", -1},
      {"[device]\ndriver = vasa\n", -1},
      {"[device]\ndriver = vxis\n", 0},
      {"[device]\ndriver = vxis\nfail = 5\n", -1},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(tvk::test::write_file(root / "/dev/hba/name", r.state));
    int fd = tvk::dev_open("/dev/hba/name", O_RDONLY);
    ASSERT_GE(fd, 0) << r.state;
    EXPECT_EQ(IsVxisDriver(fd), r.result) << r.state;
    tvk::dev_close(fd);
  }
}

}  // namespace
