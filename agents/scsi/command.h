// The SCSI commands the device Parts send, by kind: each kind's CDB and transfer length.
#pragma once

#include <cstdint>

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
