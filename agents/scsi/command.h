// The SCSI commands the device Parts send, by kind: each kind's CDB and transfer length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agents/scsi/sdi.h"

// The kinds (the device Parts name them by number).
enum command_kind : int {
  CMD_INQUIRY = 5,
  CMD_READ_CAPACITY = 7,
  CMD_INQUIRY_ID = 8,
  CMD_VENDOR_PAGE = 9,
  CMD_LOG_WRITE_ERRORS = 10,
  CMD_LOG_READ_ERRORS = 11,
  CMD_LOG_CLEANING = 12,
  CMD_MODE_ELEMENTS = 13,
  CMD_MODE_CLEANING = 14,
  CMD_INQUIRY_LUN0 = 16,
  CMD_LOG_LIBRARY_STATUS = 17,
  CMD_LOG_LIBRARY_STATISTICS = 18,
  CMD_LOG_LIBRARY_ERROR = 19,
  CMD_SERIAL_PAGE = 20,
  CMD_DEFECT_HEADER = 21,
  CMD_MODE_EXCEPTIONS = 22,
  CMD_LOG_PRE_FAILURE = 23,
  CMD_LOG_CD_LIBRARY = 25,
  CMD_MODE_GEOMETRY = 26,
  CMD_LOG_DRIVE_LIST = 30,
  CMD_ELEMENT_STATUS = 31,
  CMD_LOG_DRIVE_CLEANING = 32,
};

// Transfer bytes of the kind, 0 for a kind that does not exist.
std::uint32_t command_length(int kind);

// The kind's CDB for the logical unit and its transfer length into the block (data and
// status left alone); false for a kind that does not exist.
bool build_command(int kind, int lun, command_block* block);

// CDB bytes of the opcode as the pass-through sends them: 6, 10 or 12; 0 for an opcode
// the layer does not send.
int cdb_length(std::uint8_t opcode);

// Fields of the standard INQUIRY data the device units read.
inline constexpr std::size_t INQUIRY_FLAGS = 7, INQUIRY_VENDOR = 8, INQUIRY_PRODUCT = 16,
                             INQUIRY_REVISION = 32, INQUIRY_TEXT_END = 36;

// The text of a reply field from..to: up to its NUL, never beyond the field.
inline std::string_view reply_text(const std::uint8_t* reply, std::size_t from, std::size_t to) {
  const char* text = reinterpret_cast<const char*>(reply + from);
  std::size_t n = 0;
  while (from + n < to && text[n] != '\0') ++n;
  return {text, n};
}

// The serial number text of an INQUIRY page 0x80 reply (68 bytes): from byte 4, cut at
// 4 + page length when that length is below 64, never beyond the reply.
inline std::string_view serial_page_text(const std::uint8_t* page, std::size_t size) {
  std::size_t end = size;
  if (page[3] < 64) end = std::min(end, std::size_t{4} + page[3]);
  return reply_text(page, 4, end);
}
