// The command kinds: each kind's CDB with the logical unit, and its transfer length.
#include "agents/scsi/command.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The logical unit goes into the top three bits of CDB byte 1, beside any flag there: unit 3 gives
// 0x60, and unit 1 with EVPD gives 0x21. Of the LOG SENSE kinds (0x4D), 10, 25 and 30 leave it out
// while 23 carries it. Their byte 2 adds 0x40 to the page code, so 0x7E asks for page 0x3E.
TEST(command_kinds, build_each_cdb) {
  struct row {
    int kind;
    int lun;
    bytes cdb;
    std::uint32_t length;
  } rows[] = {
      {5, 0, {0x12, 0x00, 0x00, 0x00, 96, 0}, 96},
      {5, 3, {0x12, 0x60, 0x00, 0x00, 96, 0}, 96},
      {7, 1, {0x25, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {8, 7, {0x12, 0xE0, 0, 0, 96, 0}, 96},
      {9, 1, {0x12, 0x21, 0xCC, 0, 36, 0}, 36},  // vital product data: EVPD set
      {10, 2, {0x4D, 0, 0x42, 0, 0, 0, 0, 0, 255, 0}, 255},
      {11, 0, {0x4D, 0, 0x43, 0, 0, 0, 0, 0, 255, 0}, 255},
      {12, 0, {0x4D, 0, 0x7E, 0, 0, 0, 0, 0, 255, 0x40}, 255},
      {13, 1, {0x1A, 0x28, 0x1D, 0, 24, 0}, 24},
      {14, 0, {0x1A, 0x08, 0x1F, 0, 20, 0}, 20},
      {16, 5, {0x12, 0, 0, 0, 96, 0}, 96},  // always logical unit 0 in the CDB
      {17, 0, {0x4D, 0, 0x7E, 0, 0, 0, 0, 0, 255, 0x40}, 255},
      {18, 0, {0x4D, 0, 0x77, 0, 0, 0, 0, 0, 255, 0}, 255},
      {19, 0, {0x4D, 0, 0x70, 0, 0, 0, 0, 0, 255, 0}, 255},
      {20, 2, {0x12, 0x41, 0x80, 0, 68, 0}, 68},
      {21, 1, {0x37, 0x20, 0x0D, 0, 0, 0, 0, 0, 4, 0}, 4},
      {22, 1, {0x1A, 0x20, 0x1C, 0, 12, 0}, 12},  // no DBD
      {23, 1, {0x4D, 0x20, 0x6F, 0, 0, 0, 0, 0, 10, 0}, 10},
      {25, 1, {0x4D, 0, 0x7E, 0, 0, 0, 0, 0, 20, 0x40}, 20},
      {26, 0, {0x1A, 0x08, 0x04, 0, 26, 0}, 26},
      {30, 1, {0x4D, 0, 0x75, 0, 0, 0, 0, 0, 154, 0}, 154},  // header and 15 drives
      {31, 1, {0xB8, 0x14, 0, 0, 0, 4, 0, 0, 0, 208, 0, 0}, 2000},
      {32, 0, {0x4D, 0, 0x7C, 0, 0, 0, 0, 0, 255, 0}, 255},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    command_block block;
    ASSERT_TRUE(build_command(r.kind, r.lun, &block));
    int n = cdb_length(block.cdb[0]);
    ASSERT_EQ(static_cast<std::size_t>(n), r.cdb.size());
    EXPECT_EQ(bytes(block.cdb, block.cdb + n), r.cdb);
    // The bytes up to 12 that the CDB does not use must be zero; a 6-byte command leaves six of
    // them.
    EXPECT_EQ(bytes(block.cdb + n, block.cdb + 12), bytes(12 - n, 0));
    EXPECT_EQ(block.length, r.length);
    // The length has to be the same whether it is asked for by kind or taken from the built block.
    EXPECT_EQ(command_length(r.kind), r.length);
    EXPECT_EQ(block.direction, 0);
  }
  command_block block;
  // Kinds without a command are refused: building 6 returns false, and 24 has length 0.
  EXPECT_FALSE(build_command(6, 0, &block));
  EXPECT_EQ(command_length(24), 0u);
}

// Zero marks an opcode the function does not know. 0x28 and 0x5A are 10-byte commands in the SCSI
// standard and still give 0, so the length is not worked out from the opcode's group bits.
TEST(command_kinds, cdb_lengths_by_opcode) {
  struct row {
    std::uint8_t opcode;
    int length;
  } rows[] = {{0x00, 6}, {0x03, 6}, {0x08, 6}, {0x12, 6}, {0x1A, 6}, {0x25, 10},
              {0x37, 10}, {0x4D, 10}, {0xB8, 12}, {0x28, 0}, {0x5A, 0}, {0xFF, 0}};
  for (const auto& r : rows) EXPECT_EQ(cdb_length(r.opcode), r.length) << int(r.opcode);
}

}  // namespace
