// The two records the array agent hands its driver layer: the 30-byte array controller
// command block and the 18-byte SCSI request. Both are built zeroed by their users.
#pragma once

#include <cstdint>

// Command block of one array controller command.
struct FcaCommandBlock {
  std::uint8_t opcode;
  std::uint8_t unit;       // logical drive, for the commands that address one
  std::uint8_t direction;  // 0 data from the controller, 1 data to it
  std::uint8_t param[4];   // command bytes 3 to 6
  std::uint8_t length[4];  // transfer length, little-endian
  std::uint8_t sense_valid;  // set by a transport that filled the sense data
  std::uint8_t sense[18];    // fixed format: key in the low 4 bits of sense[2], ASC sense[12], ASCQ sense[13]
};
static_assert(sizeof(FcaCommandBlock) == 30);

inline std::uint32_t fca_block_length(const FcaCommandBlock* block) {
  return static_cast<std::uint32_t>(block->length[0] | block->length[1] << 8 | block->length[2] << 16) |
         static_cast<std::uint32_t>(block->length[3]) << 24;
}

// SCSI request to an array controller: bytes 0-14 the command descriptor, byte 15 its
// length, byte 16 the SCSI target, byte 17 not used by the vasa transport.
struct FcaScsiRequest {
  std::uint8_t cdb[15];
  std::uint8_t cdb_length;
  std::uint8_t target;
  std::uint8_t extra;
};
static_assert(sizeof(FcaScsiRequest) == 18);
