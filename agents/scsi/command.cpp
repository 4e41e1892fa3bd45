// The table of command kinds. Allocation lengths sit in the CDB as each command places
// them: byte 4 for INQUIRY and MODE SENSE, bytes 7-8 for LOG SENSE and READ DEFECT DATA,
// bytes 7-9 for READ ELEMENT STATUS.
#include "agents/scsi/command.h"

#include <cstring>

namespace {

struct command_row {
  int kind;
  std::uint8_t cdb[12];
  std::uint32_t length;  // bytes transferred
  bool lun;              // CDB byte 1 carries the logical unit (<< 5)
};

constexpr std::uint8_t INQUIRY = 0x12, READ_CAPACITY = 0x25, MODE_SENSE = 0x1A,
                       LOG_SENSE = 0x4D, READ_DEFECT_DATA = 0x37, READ_ELEMENT_STATUS = 0xB8;
constexpr std::uint8_t EVPD = 0x01, DBD = 0x08;

// Kind 30's drive list is read from entries that follow the page header: the allocation
// covers the header and 15 entries of 10 bytes.
constexpr std::uint8_t drive_list_length = 4 + 10 * 15;

constexpr command_row command_table[] = {
    {.kind = 5, .cdb = {INQUIRY, 0, 0, 0, 96, 0}, .length = 96, .lun = true},
    {.kind = 7, .cdb = {READ_CAPACITY, 0, 0, 0, 0, 0, 0, 0, 0, 0}, .length = 8, .lun = true},
    {.kind = 8, .cdb = {INQUIRY, 0, 0, 0, 96, 0}, .length = 96, .lun = true},
    {.kind = 9, .cdb = {INQUIRY, EVPD, 0xCC, 0, 36, 0}, .length = 36, .lun = true},
    {.kind = 10, .cdb = {LOG_SENSE, 0, 0x42, 0, 0, 0, 0, 0, 255, 0}, .length = 255, .lun = false},
    {.kind = 11, .cdb = {LOG_SENSE, 0, 0x43, 0, 0, 0, 0, 0, 255, 0}, .length = 255, .lun = false},
    {.kind = 12, .cdb = {LOG_SENSE, 0, 0x7E, 0, 0, 0, 0, 0, 255, 0x40}, .length = 255, .lun = false},
    {.kind = 13, .cdb = {MODE_SENSE, DBD, 0x1D, 0, 24, 0}, .length = 24, .lun = true},
    {.kind = 14, .cdb = {MODE_SENSE, DBD, 0x1F, 0, 20, 0}, .length = 20, .lun = true},
    {.kind = 16, .cdb = {INQUIRY, 0, 0, 0, 96, 0}, .length = 96, .lun = false},
    {.kind = 17, .cdb = {LOG_SENSE, 0, 0x7E, 0, 0, 0, 0, 0, 255, 0x40}, .length = 255, .lun = false},
    {.kind = 18, .cdb = {LOG_SENSE, 0, 0x77, 0, 0, 0, 0, 0, 255, 0}, .length = 255, .lun = false},
    {.kind = 19, .cdb = {LOG_SENSE, 0, 0x70, 0, 0, 0, 0, 0, 255, 0}, .length = 255, .lun = false},
    {.kind = 20, .cdb = {INQUIRY, EVPD, 0x80, 0, 68, 0}, .length = 68, .lun = true},
    {.kind = 21, .cdb = {READ_DEFECT_DATA, 0, 0x0D, 0, 0, 0, 0, 0, 4, 0}, .length = 4, .lun = true},
    {.kind = 22, .cdb = {MODE_SENSE, 0, 0x1C, 0, 12, 0}, .length = 12, .lun = true},
    {.kind = 23, .cdb = {LOG_SENSE, 0, 0x6F, 0, 0, 0, 0, 0, 10, 0}, .length = 10, .lun = true},
    {.kind = 25, .cdb = {LOG_SENSE, 0, 0x7E, 0, 0, 0, 0, 0, 20, 0x40}, .length = 20, .lun = false},
    {.kind = 26, .cdb = {MODE_SENSE, DBD, 0x04, 0, 26, 0}, .length = 26, .lun = true},
    {.kind = 30, .cdb = {LOG_SENSE, 0, 0x75, 0, 0, 0, 0, 0, drive_list_length, 0},
     .length = drive_list_length, .lun = false},
    // Volume tags of the data transfer elements, 4 of them from element 0.
    {.kind = 31, .cdb = {READ_ELEMENT_STATUS, 0x14, 0, 0, 0, 4, 0, 0, 0, 208, 0, 0},
     .length = 2000, .lun = false},
    {.kind = 32, .cdb = {LOG_SENSE, 0, 0x7C, 0, 0, 0, 0, 0, 255, 0}, .length = 255, .lun = false},
};

const command_row* find_kind(int kind) {
  for (const auto& row : command_table)
    if (row.kind == kind) return &row;
  return nullptr;
}

}  // namespace

std::uint32_t command_length(int kind) {
  const command_row* row = find_kind(kind);
  return row != nullptr ? row->length : 0;
}

bool build_command(int kind, int lun, command_block* block) {
  const command_row* row = find_kind(kind);
  if (row == nullptr) return false;
  std::memcpy(block->cdb, row->cdb, sizeof block->cdb);
  if (row->lun) block->cdb[1] = static_cast<std::uint8_t>(block->cdb[1] | (lun & 7) << 5);
  block->length = row->length;
  block->direction = 0;
  return true;
}

int cdb_length(std::uint8_t opcode) {
  switch (opcode) {
    case 0x00:  // TEST UNIT READY
    case 0x03:  // REQUEST SENSE, sent after a check condition
    case 0x08:  // READ(6)
    case INQUIRY:
    case MODE_SENSE:
      return 6;
    case READ_CAPACITY:
    case READ_DEFECT_DATA:
    case LOG_SENSE:
      return 10;
    case READ_ELEMENT_STATUS:
      return 12;
    default:
      return 0;
  }
}
