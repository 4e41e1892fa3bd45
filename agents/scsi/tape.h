// Tape drives and tape libraries: the "scsi/tapephy" and "scsi/tapecounter" rows of every
// sequential-access target and the "scsi/tapelib" row of every medium changer, with the
// drive type from the model table, counters and cleaning flags from the drive's log pages,
// the library's status, door, statistics and drive list, and their traps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "agents/scsi/controller.h"

inline constexpr int TRAP_TAPE_STATUS = 5019;
inline constexpr int TRAP_TAPE_CLEAN_REQUIRED = 5008;
inline constexpr int TRAP_TAPE_CLEAN_TAPE = 5009;
inline constexpr int TRAP_LIBRARY_DOOR_OPENED = 5013;
inline constexpr int TRAP_LIBRARY_DOOR_CLOSED = 5014;
inline constexpr int TRAP_LIBRARY_STATUS = 5018;

enum tapephy_attr : int {
  PHY_CNTLR_INDEX,
  PHY_BUS_INDEX,
  PHY_SCSI_ID_INDEX,
  PHY_LUN_INDEX,
  PHY_TYPE,
  PHY_CONDITION,
  PHY_MAG_SIZE,
  PHY_SERIAL_NUMBER,
  PHY_CLEAN_REQ,
  PHY_CLEAN_TAPE_REPL,
  PHY_FW_SUBTYPE,
  PHY_NAME,
  PHY_CLEAN_TAPE_COUNT,
  PHY_FW_REV,
  PHY_STATUS,
  PHY_HOT_PLUG,
  PHY_PLACEMENT,
};
enum tapecounter_attr : int {
  COUNTER_CNTLR_INDEX,
  COUNTER_BUS_INDEX,
  COUNTER_SCSI_ID_INDEX,
  COUNTER_LUN_INDEX,
  COUNTER_RE_WRITES,
  COUNTER_RE_READS,
  COUNTER_TOTAL_ERRORS,
  COUNTER_TOTAL_UNCORRECTABLE,
  COUNTER_TOTAL_BYTES,
};
enum tapelib_attr : int {
  LIB_CNTLR_INDEX,
  LIB_BUS_INDEX,
  LIB_SCSI_ID_INDEX,
  LIB_LUN_INDEX,
  LIB_CONDITION,
  LIB_STATUS,
  LIB_DOOR_STATUS,
  LIB_STAT_HOURS,
  LIB_STAT_MOVES,
  LIB_NAME,
  LIB_SERIAL_NUMBER,
  LIB_DRIVE_LIST,
  LIB_STATE,
  LIB_TEMPERATURE,
  LIB_REDUNDANCY,
  LIB_HOT_SWAP,
  LIB_FW_REV,
};

// Drive status codes.
inline constexpr int TAPE_OTHER = 1;
inline constexpr int TAPE_OK = 2;
inline constexpr int TAPE_FAILED = 4;
inline constexpr int TAPE_REMOVED = 6;
inline constexpr int TAPE_FAILED_REMOVED = 7;
// Cleaning flags.
inline constexpr int FLAG_OTHER = 1;
inline constexpr int FLAG_TRUE = 2;
inline constexpr int FLAG_FALSE = 3;
// Library state and door.
inline constexpr int LIBRARY_STATE_FAILED = 5;
inline constexpr int DOOR_CLOSED = 2;
inline constexpr int DOOR_OPEN = 3;
inline constexpr int DOOR_NOT_REPORTED = 4;

inline constexpr int TAPE_TYPE_OTHER_VENDOR = 21;
inline constexpr int TAPE_TYPE_NOT_SUPPORTED = 255;
// The drive type code of a standard INQUIRY reply (at least 42 bytes).
int tape_model_code(const std::uint8_t* inquiry);

inline constexpr int LIBRARY_KIND_OTHER = 1;
inline constexpr int LIBRARY_KIND_OTHER_VENDOR = 240;
inline constexpr int LIBRARY_KIND_UNKNOWN = 255;
// The library kind of a standard INQUIRY reply (at least 42 bytes).
int library_kind(const std::uint8_t* inquiry);

// Drive identifiers of a READ ELEMENT STATUS reply: count of them written into ids (each
// size bytes, terminated, trailing blanks removed), at most max. Elements whose identifier
// would lie beyond the reply are not read; a reply of 16 or more elements gives none.
int element_identifiers(std::span<const std::uint8_t> reply, char (*ids)[21], int max);

// Every poll of a live slot: new drives and libraries, and their presence.
void take_tape_inventory(controller* c);
// Every poll of a live slot, after the inventory: drive status, counters, cleaning flags,
// and the library step of libraries that answer.
void update_tape_status(controller* c);
// The library step of the target.
void GetLibraryType(controller* c, int t);

// With -d: the label, the result and the first 256 bytes of the reply on standard output.
void dump_reply(std::span<const std::uint8_t> reply, const char* label, int result);

// Forgets the not-supported mark (tests start afresh).
void tape_reset();
