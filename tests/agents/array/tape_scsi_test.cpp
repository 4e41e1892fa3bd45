// The tape inventory's SCSI commands, the pass-through request that carries them, the check
// of a LOG SENSE reply and the reading of its parameters.
#include "agents/array/tape_scsi.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Copies just the first cdb_length bytes, so comparing the result with a literal checks the length
// of the command as well as its bytes.
bytes cdb_of(const scsi_request& r) { return bytes(r.cdb, r.cdb + r.cdb_length); }

TEST(tape_scsi, command_blocks) {
  scsi_request r;
  // Page -1 asks for the standard inquiry data: the page bit in byte 1 and the page code in byte 2
  // both stay 0.
  ASSERT_EQ(scsi_inquiry_request(r, -1, 96), 0);
  EXPECT_EQ(cdb_of(r), (bytes{0x12, 0, 0, 0, 96, 0}));
  ASSERT_EQ(scsi_inquiry_request(r, 0x80, 68), 0);
  EXPECT_EQ(cdb_of(r), (bytes{0x12, 1, 0x80, 0, 68, 0}));
  scsi_request untouched;
  // A refused request returns -1 before it touches the command, so the length is still 0.
  EXPECT_EQ(scsi_inquiry_request(untouched, 0xCC, 253), -1);
  EXPECT_EQ(untouched.cdb_length, 0);

  // Byte 2 joins 0x40, the page control for cumulative values, to the page code: 0x40 | 0x02 =
  // 0x42. The allocation length is big-endian in bytes 7 and 8: 1024 = 0x0400.
  scsi_log_sense_request(r, 0x02, 1024);
  EXPECT_EQ(cdb_of(r), (bytes{0x4D, 0, 0x42, 0, 0, 0, 0, 0x04, 0x00, 0}));
  // Page 0x3E also sets the last byte, the control byte, to 0x40; page 0x02 above leaves it 0.
  scsi_log_sense_request(r, 0x3E, 1024);
  EXPECT_EQ(cdb_of(r), (bytes{0x4D, 0, 0x7E, 0, 0, 0, 0, 0x04, 0x00, 0x40}));
  scsi_mode_sense_request(r, 0x1D, 36);
  EXPECT_EQ(cdb_of(r), (bytes{0x1A, 0x08, 0x1D, 0, 36, 0}));
  // The allocation length takes three bytes here, 7 to 9: 1936 = 0x000790.
  scsi_read_element_status_request(r, 1936);
  EXPECT_EQ(cdb_of(r), (bytes{0xB8, 0x14, 0, 0, 0, 16, 0, 0x00, 0x07, 0x90, 0, 0}));
}

TEST(tape_scsi, pass_through_request_addresses_bus_and_target) {
  struct {
    // The address byte is the target plus one, kept to six bits: 62 gives 63, and 63 wraps to 0.
    uint8_t target, byte7;
  } cases[] = {{0, 1}, {5, 6}, {62, 63}, {63, 0}};
  for (const auto& c : cases) {
    scsi_request r{.target = c.target, .bus = 2};
    scsi_log_sense_request(r, 0x03, 512);
    // Left uninitialised, so the zero expected at offset 49 has to be written by
    // array_scsi_request.
    uint8_t out[ARRAY_SCSI_REQUEST_SIZE];
    array_scsi_request(r, out);
    EXPECT_EQ(out[22], 2);
    EXPECT_EQ(out[23], c.byte7) << int(c.target);
    EXPECT_EQ(out[24], 0x4D);
    EXPECT_EQ(out[48], 10);
    EXPECT_EQ(out[49], 0);
  }
}

TEST(tape_scsi, log_sense_reply_check) {
  struct {
    const char* name;
    bytes header;
    // The page length leaves out the 4 header bytes: 0x03FC is 1020, and with the header exactly
    // 1024, which is accepted; 0x03FD needs 1025 and gives 0.
    uint16_t returned;
  } cases[] = {
      {"its page", {0x02, 0, 0x00, 0x20}, 1024},
      {"flag bits above the page code", {0xC2, 0, 0x00, 0x20}, 1024},
      {"another page", {0x03, 0, 0x00, 0x20}, 0},
      {"page length fills the reply", {0x02, 0, 0x03, 0xFC}, 1024},
      {"page length beyond the reply", {0x02, 0, 0x03, 0xFD}, 0},
  };
  for (const auto& c : cases) {
    bytes reply(1024);
    std::copy(c.header.begin(), c.header.end(), reply.begin());
    EXPECT_EQ(log_sense_returned(reply.data(), 0x02, 1024), c.returned) << c.name;
  }
}

TEST(tape_scsi, log_parameters_by_size) {
  // Page 3: parameter 2 of 2 bytes, 3 of 3, 5 of 8 (its last 4 count), 6 of 5 (an odd size),
  // then 7 of 4 bytes claiming more than the page holds.
  bytes page = {0x03, 0, 0, 0,
                0, 2, 0, 2, 0x01, 0x02,
                0, 3, 0, 3, 0x01, 0x02, 0x03,
                0, 5, 0, 8, 9, 9, 9, 9, 0x00, 0x00, 0x10, 0x00,
                0, 6, 0, 5, 1, 2, 3, 4, 5,
                0, 7, 0, 9, 1, 2};
  // The page is 44 bytes, so its length field holds 40.
  uint16_t length = static_cast<uint16_t>(page.size() - 4);
  page[2] = static_cast<uint8_t>(length >> 8);
  page[3] = static_cast<uint8_t>(length);
  struct {
    uint16_t code;
    bool present;
    // An absent parameter has the value 0, so callers need the present flag to tell it from a real
    // zero.
    uint32_t value;
  } cases[] = {{2, true, 0x0102}, {3, true, 0x010203}, {5, true, 0x1000},
               {6, false, 0},     {7, false, 0},       {1, false, 0}};
  for (const auto& c : cases) {
    log_value v = log_parameter(page.data(), page.size(), 1024, c.code);
    EXPECT_EQ(v.present, c.present) << c.code;
    EXPECT_EQ(v.value, c.value) << c.code;
  }
  // The same lookup succeeded above with 1024; a returned length of 0, which is what a rejected
  // reply gives, hides every parameter.
  EXPECT_FALSE(log_parameter(page.data(), page.size(), 0, 2).present) << "returned length 0";
  // A page length beyond the bytes there: only what the reply holds is read.
  page[2] = 0xFF;
  // The length field now claims 0xFF28 bytes, but the 44 bytes passed as the size still bound the
  // walk.
  EXPECT_TRUE(log_parameter(page.data(), page.size(), 1024, 2).present);
  EXPECT_FALSE(log_parameter(page.data(), page.size(), 1024, 7).present);
}

}  // namespace
