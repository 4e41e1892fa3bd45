// The storage-box row stsys/ss: the family that the drive-array agent (boxes behind array
// controllers) and the SCSI agent (boxes on plain SCSI buses) both write into the storage
// package's shared directory "stsys", served under tvkSsStorageSys.2. The storage SMUX daemon
// keeps an attribute's position once it has found it, so both writers give the row the same
// 22 attributes in the same order; their files differ only in the serial number's size and
// in the bytes after the values (the data area of each writer's record).
//
// Storage build only (agentlib_storage).
#pragma once

#include <array>
#include <cstddef>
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

namespace box_layout {

inline constexpr uint16_t location_size = 256;
inline constexpr uint16_t array_serial = 40;
inline constexpr uint16_t scsi_serial = 25;

constexpr box_column u4(const char* name) { return {.name = name, .size = 4, .type = UNSIGNED}; }
constexpr box_column text(const char* name, uint16_t size) {
  return {.name = name, .size = size, .type = STRING};
}

// In attribute order; the serial number's size here is the array agent's.
inline constexpr std::array<box_column, BOX_ATTRIBUTES> columns{
    u4("tvkSsBoxCntlrIndex"),
    u4("tvkSsBoxBusIndex"),
    u4("tvkSsBoxFanStatus"),
    u4("tvkSsBoxCondition"),
    u4("tvkSsBoxTempStatus"),
    u4("tvkSsBoxSidePanelStatus"),
    u4("tvkSsBoxFltTolPwrSupplyStatus"),
    u4("tvkSsBoxBackPlaneVersion"),
    u4("tvkSsBoxTotalBays"),
    u4("tvkSsBoxPlacement"),
    u4("tvkSsBoxDuplexOption"),
    u4("tvkSsBoxBoardRevision"),
    text("tvkSsBoxModel", 18),
    text("tvkSsBoxFWRev", 9),
    text("tvkSsBoxVendor", 10),
    text("tvkSsBoxSerialNumber", array_serial),
    text("tvkSsBoxCntlrHwLocation", location_size),
    u4("tvkSsBoxBackplaneSpeed"),
    u4("tvkSsBoxConnectionType"),
    text("tvkSsBoxHostConnector", 5),
    u4("tvkSsBoxBoxOnConnector"),
    text("tvkSsBoxLocationString", location_size),
};

}  // namespace box_layout

// The attribute at a position as the writer lays it down; position must be below
// BOX_ATTRIBUTES. Usable in constant expressions, so a writer's own attribute table can be
// built from it.
constexpr box_column box_column_of(box_writer writer, int position) {
  box_column c = box_layout::columns[static_cast<std::size_t>(position)];
  if (position == BOX_SERIAL_NUMBER && writer == box_writer::scsi) c.size = box_layout::scsi_serial;
  return c;
}

// Offset of the attribute's value in the data area (values packed without alignment).
constexpr int box_value_offset(box_writer writer, int position) {
  int at = 0;
  for (int i = 0; i < position; ++i) at += box_column_of(writer, i).size;
  return at;
}

// The data area of the writer's rows: the values, then the array agent's 4 bytes for its
// own use or the SCSI agent's 12 spare bytes; 658 bytes (array), 651 (SCSI).
constexpr int box_data_size(box_writer writer) {
  return box_value_offset(writer, BOX_ATTRIBUTES) + (writer == box_writer::array ? 4 : 12);
}

// A new row at path (".../stsys/ss.C.B"), in the list when one is given, in the writer's
// layout: every attribute RD and ENABLED without a set handler, the instance numbers parsed
// from the name, the values zero. Not written to its file. NULL when create_object refuses
// (the name is in the list already, the path does not fit, no memory).
OBJECT_T* create_box_row(list_node** list, uint32_t id, const char* path, box_writer writer);
