// The storage-box row stsys/ss: the family that the drive-array agent (boxes behind array
// controllers) and the SCSI agent (boxes on plain SCSI buses) both write into the storage
// package's shared directory "stsys", served under tvkSsStorageSys.2. The storage SMUX daemon
// keeps an attribute's position once it has found it, so both writers give the row the same
// 22 attributes in the same order; their files differ only in the serial number's size and
// in the bytes after the values (the data area of each writer's record).
//
// Storage build only (agentlib_storage).
#pragma once

#include <cstdint>

#include "agentlib/list.h"
#include "agentlib/registry.h"

// The storage-system directory below the storage registry root, and the row family's name:
// rows are "stsys/ss.<controller>.<bus>".
inline constexpr const char* BOX_DIRECTORY = "stsys";
inline constexpr const char* BOX_FAMILY = "ss";

// Which agent lays the row down.
enum class box_writer : uint8_t {
  array,  // tvgarrayd: 40-byte serial number; 654 bytes of values, 4 bytes for its own use
  scsi,   // tvgscsid: 25-byte serial number; 639 bytes of values, 12 spare bytes
};

// Attribute positions.
enum box_attr : int {
  BOX_CNTLR_INDEX,
  BOX_BUS_INDEX,
  BOX_FAN_STATUS,
  BOX_CONDITION,
  BOX_TEMP_STATUS,
  BOX_SIDE_PANEL_STATUS,
  BOX_PWR_SUPPLY_STATUS,
  BOX_BACKPLANE_VERSION,
  BOX_TOTAL_BAYS,
  BOX_PLACEMENT,
  BOX_DUPLEX_OPTION,
  BOX_BOARD_REVISION,
  BOX_MODEL,
  BOX_FW_REV,
  BOX_VENDOR,
  BOX_SERIAL_NUMBER,
  BOX_CNTLR_HW_LOCATION,
  BOX_BACKPLANE_SPEED,
  BOX_CONNECTION_TYPE,
  BOX_HOST_CONNECTOR,
  BOX_BOX_ON_CONNECTOR,
  BOX_LOCATION_STRING,
  BOX_ATTRIBUTES
};

struct box_column {
  const char* name;
  uint16_t size;
  uint8_t type;  // UNSIGNED or STRING
};

// The attribute at a position as the writer lays it down; position must be below
// BOX_ATTRIBUTES.
box_column box_column_of(box_writer writer, int position);
// Offset of the attribute's value in the data area (values packed without alignment).
int box_value_offset(box_writer writer, int position);
// The data area of the writer's rows: 658 bytes (array), 651 (SCSI).
int box_data_size(box_writer writer);

// A new row at path (".../stsys/ss.C.B"), in the list when one is given, in the writer's
// layout: every attribute RD and ENABLED without a set handler, the instance numbers parsed
// from the name, the values zero. Not written to its file. NULL when create_object refuses
// (the name is in the list already, the path does not fit, no memory).
OBJECT_T* create_box_row(list_node** list, uint32_t id, const char* path, box_writer writer);
