// The SCSI agent's object table: one row per attribute of every registry object family,
// the families as runs of rows, the creation of an object from its family's rows, and the
// copy of each object's data as last written, so that a file is rewritten only on change.
#pragma once

#include <cstdint>
#include <memory>

#include "agentlib/registry.h"

// One attribute: its MIB name, size and type (UNSIGNED, STRING or RAW).
struct attr_column {
  const char* name;
  std::uint16_t size;
  std::uint8_t type;
  std::uint8_t unused;
};

inline constexpr int ATTR_ROWS = 164;
const attr_column& attr_row(int row);

// A family: its directory and object name, its rows, data size and instance depth.
struct scsi_family {
  const char* path;
  int first;
  int count;
  int data_size;
  int depth;
};

enum family_id : int {
  FAMILY_MIB,
  FAMILY_POLL,
  FAMILY_MOD,
  FAMILY_HA,
  FAMILY_CD,
  FAMILY_CDLIB,
  FAMILY_TAPEPHY,
  FAMILY_TAPECOUNTER,
  FAMILY_TAPELIB,
  FAMILY_HD,
  FAMILY_ID,
  FAMILY_SS,
  FAMILY_STSYS_MIB,
  FAMILY_COUNT,
};

inline constexpr scsi_family scsi_families[FAMILY_COUNT] = {
    {.path = "scsi/mib", .first = 0, .count = 3, .data_size = 12, .depth = 0},
    {.path = "scsi/poll", .first = 3, .count = 1, .data_size = 4, .depth = 0},
    {.path = "scsi/mod", .first = 4, .count = 5, .data_size = 529, .depth = 1},
    {.path = "scsi/ha", .first = 9, .count = 14, .data_size = 73, .depth = 2},
    {.path = "scsi/cd", .first = 23, .count = 7, .data_size = 53, .depth = 4},
    {.path = "scsi/cdlib", .first = 30, .count = 12, .data_size = 158, .depth = 4},
    {.path = "scsi/tapephy", .first = 42, .count = 17, .data_size = 256, .depth = 4},
    {.path = "scsi/tapecounter", .first = 59, .count = 9, .data_size = 36, .depth = 4},
    {.path = "scsi/tapelib", .first = 68, .count = 17, .data_size = 316, .depth = 4},
    {.path = "scsi/hd", .first = 85, .count = 38, .data_size = 439, .depth = 3},
    {.path = "scsi/id", .first = 123, .count = 17, .data_size = 93, .depth = 3},
    // The drive-array agent writes this family too: its attributes fill 639 bytes, 12
    // spare bytes follow.
    {.path = "stsys/ss", .first = 140, .count = 22, .data_size = 651, .depth = 2},
    {.path = "stsys/mib", .first = 162, .count = 2, .data_size = 8, .depth = 0},
};

// Attribute positions in the families that the agent fills by name.
enum mib_attr : int { MIB_REV_MAJOR, MIB_REV_MINOR, MIB_CONDITION };
enum mod_attr : int { MOD_INDEX, MOD_DATE, MOD_NAME, MOD_VERSION, MOD_PURPOSE };
enum ha_attr : int {
  HA_INDEX,
  HA_BUS_INDEX,
  HA_MODEL,
  HA_SLOT,
  HA_STATUS,
  HA_HARD_RESETS,
  HA_SOFT_RESETS,
  HA_TIMEOUTS,
  HA_BASE_IO,
  HA_CONDITION,
  HA_BUS_WIDTH,
  HA_FW_VERSION,
  HA_SW_VERSION,
  HA_SERIAL,
};
enum stsys_mib_attr : int { STSYS_REV_MAJOR, STSYS_REV_MINOR };

// A new record in the agent's object list with the attributes of rows first .. first +
// count - 1, each RD and ENABLED, values laid out one after another from the data area's
// start; RAW values are published at their full size. The instance numbers are parsed
// from the path when depth is not 0. Not written to its file. NULL when memory runs out or
// the list holds an object of that name.
OBJECT_T* create_scsi_object(int data_size, int count, int depth, const char* path, int first);
// The same with a family's figures.
OBJECT_T* create_family_object(family_id family, const char* path);

// A registry object with the copy of its data area as last written (zeros until then).
struct scsi_row {
  OBJECT_T* object = nullptr;
  std::unique_ptr<char[]> written;
};

// Takes the object on (NULL leaves the row empty); the copy starts zeroed.
void scsi_row_attach(scsi_row* row, OBJECT_T* object);
// Writes the object when its data differs from the copy, and refreshes the copy. 1 when it
// wrote, 0 when nothing changed or the row is empty, -1 when the write failed (the copy
// stays, so the next call tries again).
int rewrite_on_change(scsi_row* row);

// The attribute at a position of the object.
inline ITEM_T* attr(OBJECT_T* object, int index) { return &object_items(object)[index]; }
