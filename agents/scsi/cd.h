// CD libraries: a processor-type enclosure whose product text contains "CD Storage", with
// its CD-ROM drives at logical units 1..7 of its target; the "scsi/cdlib" and "scsi/cd"
// rows, the library status from its vendor log page and trap 5015.
#pragma once

#include <cstddef>

#include "agents/scsi/controller.h"

inline constexpr int TRAP_CD_LIBRARY_STATUS = 5015;

// Attribute positions of "scsi/cd".
enum cd_attr : int {
  CD_CNTLR_INDEX,
  CD_BUS_INDEX,
  CD_SCSI_ID_INDEX,
  CD_LUN_INDEX,
  CD_MODEL,
  CD_VENDOR,
  CD_FW_REV,
};
// Attribute positions of "scsi/cdlib".
enum cdlib_attr : int {
  CDLIB_CNTLR_INDEX,
  CDLIB_BUS_INDEX,
  CDLIB_SCSI_ID_INDEX,
  CDLIB_LUN_INDEX,
  CDLIB_CONDITION,
  CDLIB_STATUS,
  CDLIB_MODEL,
  CDLIB_VENDOR,
  CDLIB_SERIAL_NUMBER,
  CDLIB_DRIVE_LIST,
  CDLIB_FW_REV,
  CDLIB_FW_SUBTYPE,
};

// The firmware whose libraries report condition 1 though nothing is wrong.
inline constexpr const char* CD_FIRMWARE_WITHOUT_STATUS = "3.07";

// Every poll of a live slot: the enclosures and their drives; 1 when at least one CD
// library enclosure was seen, else 0.
int take_cd_inventory(controller* c);
// After an inventory that saw a library: each library's status, condition and trap.
void update_cd_library_status(controller* c);
// The status and condition of a library log page reply ({status, condition}); {0, 0} when
// the page has no status parameter.
struct cd_library_state {
  int status;
  int condition;
};
cd_library_state cd_library_state_of(const std::uint8_t* reply, std::size_t size);

// Target ids the CD steps scan on the adapter.
int cd_target_limit(const controller* c);

// Forgets the last library status (tests start afresh).
void cd_reset();
