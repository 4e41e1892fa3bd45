// The SCSI side of the tape transport: the commands the tape inventory sends (their CDBs),
// the request the VXIS and SAS pass-through carries them in, the check of a LOG SENSE reply
// and the reading of its parameters.
#pragma once

#include <cstddef>
#include <cstdint>

struct scsi_request {
  uint8_t target = 0;
  uint8_t bus = 0;
  uint8_t lun = 0;
  uint8_t cdb_length = 0;
  uint8_t cdb[12] = {};
};

// INQUIRY of the standard data (page < 0) or of a vital product data page; -1 without a
// request for an allocation length of 253 or more.
int scsi_inquiry_request(scsi_request& r, int page, int length);
// LOG SENSE of the page's current cumulative values (control byte 0x40 for page 0x3E).
void scsi_log_sense_request(scsi_request& r, uint8_t page, uint16_t length);
// MODE SENSE (6) of the page without block descriptors.
void scsi_mode_sense_request(scsi_request& r, uint8_t page, uint8_t length);
// READ ELEMENT STATUS of 16 data-transfer elements with their volume tags.
void scsi_read_element_status_request(scsi_request& r, uint32_t length);

// The 56-byte request of the VXIS and SAS pass-through: the LUN address (bus, then target + 1
// in 6 bits) at 16, the CDB at 24 and its length at 48.
inline constexpr std::size_t ARRAY_SCSI_REQUEST_SIZE = 56;
void array_scsi_request(const scsi_request& r, uint8_t* out);

// The length a LOG SENSE reply counts as returned: 0 when it is another page or its page
// length does not fit the length asked for less its 4-byte header, else the length asked.
uint16_t log_sense_returned(const uint8_t* reply, uint8_t page, uint16_t asked);

// A parameter of a log page read as a number: values of 1 to 4 bytes big-endian, the last 4
// bytes of an 8-byte value; other sizes, a parameter beyond the page or the reply, or a page
// returned with length 0 give none.
struct log_value {
  bool present = false;
  uint32_t value = 0;
};
log_value log_parameter(const uint8_t* reply, std::size_t size, uint16_t returned, uint16_t code);
