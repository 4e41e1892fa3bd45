// SCSI commands of the tape inventory and their replies.
#include "agents/array/tape_scsi.h"

#include <cstring>

#include "platform/dev/le.h"

namespace {

// Builds the CDBs of the tape inventory, packs them into the pass-through request and decodes LOG
// SENSE replies. The builders clear the CDB through start and leave bus, target and lun to the
// caller. A log page reply goes first to log_sense_returned, whose result is handed to
// log_parameter; a 0 there stops the page from being read.
constexpr uint8_t inquiry = 0x12;
constexpr uint8_t log_sense = 0x4D;
constexpr uint8_t mode_sense_6 = 0x1A;
constexpr uint8_t read_element_status = 0xB8;
constexpr int inquiry_limit = 253;
constexpr std::size_t log_page_limit = 1024;

void start(scsi_request& r, uint8_t opcode, uint8_t length) {
  std::memset(r.cdb, 0, sizeof r.cdb);
  r.cdb[0] = opcode;
  r.cdb_length = length;
}

}  // namespace

int scsi_inquiry_request(scsi_request& r, int page, int length) {
  // Tested before start, so a refused length leaves the request untouched; 252 is the largest
  // accepted.
  if (length >= inquiry_limit || length < 0) return -1;
  start(r, inquiry, 6);
  if (page >= 0) {
    r.cdb[1] = 0x01;
    r.cdb[2] = static_cast<uint8_t>(page);
  }
  r.cdb[4] = static_cast<uint8_t>(length);
  return 0;
}

void scsi_log_sense_request(scsi_request& r, uint8_t page, uint16_t length) {
  start(r, log_sense, 10);
  r.cdb[2] = static_cast<uint8_t>(0x40 | (page & 0x3F));
  r.cdb[7] = static_cast<uint8_t>(length >> 8);
  r.cdb[8] = static_cast<uint8_t>(length);
  r.cdb[9] = page == 0x3E ? 0x40 : 0;
}

void scsi_mode_sense_request(scsi_request& r, uint8_t page, uint8_t length) {
  start(r, mode_sense_6, 6);
  r.cdb[1] = 0x08;
  r.cdb[2] = page;
  r.cdb[4] = length;
}

void scsi_read_element_status_request(scsi_request& r, uint32_t length) {
  start(r, read_element_status, 12);
  r.cdb[1] = 0x14;
  r.cdb[5] = 16;
  // The length field has 24 bits; higher bits of length are dropped.
  r.cdb[7] = static_cast<uint8_t>(length >> 16);
  r.cdb[8] = static_cast<uint8_t>(length >> 8);
  r.cdb[9] = static_cast<uint8_t>(length);
}

void array_scsi_request(const scsi_request& r, uint8_t* out) {
  std::memset(out, 0, ARRAY_SCSI_REQUEST_SIZE);
  out[16 + 6] = r.bus;
  // Target 5 is sent as 6, and target 63 wraps to 0 in the 6 bits.
  out[16 + 7] = static_cast<uint8_t>((r.target + 1) & 0x3F);
  std::size_t length = r.cdb_length > sizeof r.cdb ? sizeof r.cdb : r.cdb_length;
  std::memcpy(out + 24, r.cdb, length);
  out[48] = static_cast<uint8_t>(length);
}

uint16_t log_sense_returned(const uint8_t* reply, uint8_t page, uint16_t asked) {
  if ((reply[0] & 0x3F) != (page & 0x3F)) return 0;
  // The page length leaves out the 4-byte header: with 1024 asked, up to 1020 fits.
  if (asked < 4 || tvk::be_get16(reply + 2) > asked - 4) return 0;
  return asked;
}

log_value log_parameter(const uint8_t* reply, std::size_t size, uint16_t returned, uint16_t code) {
  if (returned == 0 || size < 4) return {};
  std::size_t end = 4 + static_cast<std::size_t>(tvk::be_get16(reply + 2));
  if (end > log_page_limit) end = log_page_limit;
  if (end > size) end = size;
  for (std::size_t at = 4; at + 4 <= end;) {
    uint16_t this_code = tvk::be_get16(reply + at);
    std::size_t length = reply[at + 3];
    const uint8_t* value = reply + at + 4;
    // Stops before a value that would run past the end is read.
    if (at + 4 + length > end) return {};
    if (this_code == code) {
      if (length == 8) {
        value += 4;
        length = 4;
      }
      if (length < 1 || length > 4) return {};
      uint32_t v = 0;
      for (std::size_t i = 0; i < length; ++i) v = v << 8 | value[i];
      return {.present = true, .value = v};
    }
    // The next parameter follows header and value: a 4-byte value moves on by 8.
    at += 4 + length;
  }
  return {};
}
