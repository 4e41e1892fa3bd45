// The storage-box row's two writers' layouts and the making of a row.
#include "agentlib/storage/box_row.h"

// Lays a storage-box row over one packed data area, and the asserts stop the build if a column
// change shifts a checked offset or the total size.
static_assert(box_value_offset(box_writer::array, BOX_CNTLR_HW_LOCATION) == 125 &&
              box_value_offset(box_writer::array, BOX_LOCATION_STRING) == 398 &&
              box_data_size(box_writer::array) == 658);
// The shorter serial number moves every later value 15 bytes down: 125 becomes 110 and 398 becomes
// 383.
static_assert(box_value_offset(box_writer::scsi, BOX_CNTLR_HW_LOCATION) == 110 &&
              box_value_offset(box_writer::scsi, BOX_LOCATION_STRING) == 383 &&
              box_data_size(box_writer::scsi) == 651);

OBJECT_T* create_box_row(list_node** list, uint32_t id, const char* path, box_writer writer) {
  OBJECT_T* row =
      create_object(list, id, path, 1, box_data_size(writer), BOX_ATTRIBUTES);
  if (row == nullptr) return nullptr;
  ITEM_T* items = object_items(row);
  char* data = object_data(row);
  for (int i = 0; i < BOX_ATTRIBUTES; ++i) {
    box_column c = box_column_of(writer, i);
    define_item(i, &items[i], c.name, c.size, c.type, RD, ENABLED,
                data + box_value_offset(writer, i), nullptr);
  }
  return row;
}
