// The storage-box row's attributes and their two writers' layouts.
#include "agentlib/storage/box_row.h"

#include <array>

namespace {

constexpr uint16_t location_size = 256;
constexpr uint16_t array_serial = 40;
constexpr uint16_t scsi_serial = 25;

constexpr box_column u4(const char* name) { return {.name = name, .size = 4, .type = UNSIGNED}; }
constexpr box_column text(const char* name, uint16_t size) {
  return {.name = name, .size = size, .type = STRING};
}

// In attribute order; the serial number's size here is the array agent's.
constexpr std::array<box_column, BOX_ATTRIBUTES> columns{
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

constexpr box_column column(box_writer writer, int position) {
  box_column c = columns[static_cast<std::size_t>(position)];
  if (position == BOX_SERIAL_NUMBER && writer == box_writer::scsi) c.size = scsi_serial;
  return c;
}

constexpr int offset(box_writer writer, int position) {
  int at = 0;
  for (int i = 0; i < position; ++i) at += column(writer, i).size;
  return at;
}

// What follows the values: the array agent's 4 bytes, the SCSI agent's 12 spare bytes.
constexpr int data_size(box_writer writer) {
  return offset(writer, BOX_ATTRIBUTES) + (writer == box_writer::array ? 4 : 12);
}

static_assert(offset(box_writer::array, BOX_CNTLR_HW_LOCATION) == 125 &&
              offset(box_writer::array, BOX_LOCATION_STRING) == 398 &&
              data_size(box_writer::array) == 658);
static_assert(offset(box_writer::scsi, BOX_CNTLR_HW_LOCATION) == 110 &&
              offset(box_writer::scsi, BOX_LOCATION_STRING) == 383 &&
              data_size(box_writer::scsi) == 651);

}  // namespace

box_column box_column_of(box_writer writer, int position) { return column(writer, position); }

int box_value_offset(box_writer writer, int position) { return offset(writer, position); }

int box_data_size(box_writer writer) { return data_size(writer); }

OBJECT_T* create_box_row(list_node** list, uint32_t id, const char* path, box_writer writer) {
  OBJECT_T* row = create_object(list, id, path, 1, data_size(writer), BOX_ATTRIBUTES);
  if (row == nullptr) return nullptr;
  ITEM_T* items = object_items(row);
  char* data = object_data(row);
  for (int i = 0; i < BOX_ATTRIBUTES; ++i) {
    box_column c = column(writer, i);
    define_item(i, &items[i], c.name, c.size, c.type, RD, ENABLED, data + offset(writer, i),
                nullptr);
  }
  return row;
}
