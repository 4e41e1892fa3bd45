// collect_micro_patches: the micro-patch rows from SMBIOS type 199 or "!SIT" record 18.
#include "agents/stdeq/micropatch.h"

#include <cstring>

#include "agentlib/hw/sit.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/registry.h"
#include "agents/stdeq/tables.h"

namespace {

// Turns a packed list of micro-patch entries into one row per entry. The list comes from the
// SMBIOS structure when there is one, else from the "!SIT" record, and both are decoded by the
// same loop; with neither, no row is made and the result is 0.
constexpr int smbios_micropatch_type = 199;
constexpr int sit_micropatch_type = 18;
constexpr int sit_record_capacity = 255;

enum micropatch_attribute : int { PATCH_INDEX, PATCH_ID, PATCH_DATE, PATCH_FAMILY };

}  // namespace

int collect_micro_patches() {
  std::uint8_t sit_entries[sit_record_capacity] = {};
  const std::uint8_t* entries = nullptr;
  int length = 0;
  const std::uint8_t* structure = nullptr;
  if (smbios_present() != 0 && find_smbios_struct(smbios_micropatch_type, 0, &structure) == 1) {
    entries = structure + 4;
    // Byte 1 of an SMBIOS structure is its length including the four-byte header, which is taken
    // off here.
    length = structure[1] - 4;
  } else {
    int capacity = sit_record_capacity;
    if (find_sit_record(sit_micropatch_type, sit_entries, &capacity) != 0) return 0;
    entries = sit_entries;
    // The record may declare more than the copy holds.
    length = capacity < sit_record_capacity ? capacity : sit_record_capacity;
  }
  // Runs only while a whole entry remains, so a partial one at the end is ignored.
  for (int i = 0; length >= static_cast<int>(MICROPATCH_ENTRY_SIZE) * (i + 1); ++i) {
    const std::uint8_t* entry = entries + i * MICROPATCH_ENTRY_SIZE;
    OBJECT_T* row = cpumicropatch_object(ROW_CREATE, i);
    if (row == nullptr) return -1;
    std::uint32_t id = static_cast<std::uint32_t>(entry[0] | entry[1] << 8 | entry[2] << 16) |
                       static_cast<std::uint32_t>(entry[3]) << 24;
    item_set_i32(row_attribute(row, PATCH_INDEX), i + 1);
    item_set_u32(row_attribute(row, PATCH_ID), id);
    // Entry bytes 6 and 7 change places and the last three bytes are zero, so the entry cannot be
    // copied straight across.
    const std::uint8_t date[7] = {entry[4], entry[5], entry[7], entry[6], 0, 0, 0};
    std::memcpy(item_value(row_attribute(row, PATCH_DATE)), date, sizeof date);
    std::memcpy(item_value(row_attribute(row, PATCH_FAMILY)), entry + 8, 3);
    // A failure here ends the collection, and the rows written before it stay.
    if (cpumicropatch_object(ROW_WRITE, i) == nullptr) return -1;
  }
  return 0;
}
