// The SCSI agent's attribute table and the creation of its registry objects.
#include "agents/scsi/table.h"

#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/storage/box_row.h"

namespace {

// Lays out the attributes of the agent's registry objects in one compile-time table and builds
// objects from runs of its rows. The families in scsi_families name those runs, and static
// assertions stop the build when runs, sizes and rows disagree. Creation binds each attribute of a
// run to its place in the new object's data area. scsi_row_attach then pairs the object with a
// zeroed copy, which rewrite_on_change compares before a write and refreshes after it, so
// attaching has to come first. Box rows are taken through box() from the shared column description
// instead of being spelled out here.
constexpr attr_column box(box_attr position) {
  box_column c = box_column_of(box_writer::scsi, position);
  return {.name = c.name, .size = c.size, .type = c.type, .unused = 0};
}

// One row per attribute, families in the order of scsi_families; no end row.
constexpr attr_column attr_table[] = {
    // scsi/mib
    {.name = "tvkScsiMibRevMajor", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiMibRevMinor", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiMibCondition", .size = 4, .type = UNSIGNED, .unused = 0},
    // scsi/poll
    {.name = "tvkScsiOsCommonPollFreq", .size = 4, .type = UNSIGNED, .unused = 0},
    // scsi/mod
    {.name = "tvkScsiOsCommonModuleIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiOsCommonModuleDate", .size = 7, .type = RAW, .unused = 0},
    {.name = "tvkScsiOsCommonModuleName", .size = 256, .type = STRING, .unused = 0},
    {.name = "tvkScsiOsCommonModuleVersion", .size = 6, .type = STRING, .unused = 0},
    {.name = "tvkScsiOsCommonModulePurpose", .size = 256, .type = STRING, .unused = 0},
    // scsi/ha
    {.name = "tvkScsiCntlrIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrBusIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrModel", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrSlot", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrStatus", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrHardResets", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrSoftResets", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrTimeouts", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrBaseIOAddr", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrCondition", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrBusWidth", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCntlrFWVers", .size = 6, .type = STRING, .unused = 0},
    {.name = "tvkScsiCntlrSWVers", .size = 6, .type = STRING, .unused = 0},
    {.name = "tvkScsiCntlrSerialNum", .size = 17, .type = STRING, .unused = 0},
    // scsi/cd
    {.name = "tvkScsiCdDrvCntlrIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCdDrvBusIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCdDrvScsiIdIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCdDrvLunIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiCdDrvModel", .size = 18, .type = STRING, .unused = 0},
    {.name = "tvkScsiCdDrvVendor", .size = 10, .type = STRING, .unused = 0},
    {.name = "tvkScsiCdDrvFwRev", .size = 9, .type = STRING, .unused = 0},
    // scsi/cdlib
    {.name = "tvkCdLibraryCntlrIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkCdLibraryBusIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkCdLibraryScsiIdIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkCdLibraryLunIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkCdLibraryCondition", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkCdLibraryStatus", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkCdLibraryModel", .size = 18, .type = STRING, .unused = 0},
    {.name = "tvkCdLibraryVendor", .size = 10, .type = STRING, .unused = 0},
    {.name = "tvkCdLibrarySerialNumber", .size = 65, .type = STRING, .unused = 0},
    {.name = "tvkCdLibraryDriveList", .size = 28, .type = RAW, .unused = 0},
    {.name = "tvkCdLibraryFwRev", .size = 9, .type = STRING, .unused = 0},
    {.name = "tvkCdLibraryFwSubtype", .size = 4, .type = UNSIGNED, .unused = 0},
    // scsi/tapephy
    {.name = "tvkTapePhyDrvCntlrIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvBusIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvScsiIdIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvLunIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvType", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvCondition", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvMagSize", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvSerialNumber", .size = 64, .type = STRING, .unused = 0},
    {.name = "tvkTapePhyDrvCleanReq", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvCleanTapeRepl", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvFwSubtype", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvName", .size = 128, .type = STRING, .unused = 0},
    {.name = "tvkTapePhyDrvCleanTapeCount", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvFwRev", .size = 8, .type = STRING, .unused = 0},
    {.name = "tvkTapePhyDrvStatus", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvHotPlug", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapePhyDrvPlacement", .size = 4, .type = UNSIGNED, .unused = 0},
    // scsi/tapecounter
    {.name = "tvkTapeCountersCntlrIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeCountersBusIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeCountersScsiIdIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeCountersLunIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeCountersReWrites", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeCountersReReads", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeCountersTotalErrors", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeCountersTotalUncorrectable", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeCountersTotalBytes", .size = 4, .type = UNSIGNED, .unused = 0},
    // scsi/tapelib
    {.name = "tvkTapeLibraryCntlrIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryBusIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryScsiIdIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryLunIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryCondition", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryStatus", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryDoorStatus", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryStatHours", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryStatMoves", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryName", .size = 128, .type = STRING, .unused = 0},
    {.name = "tvkTapeLibrarySerialNumber", .size = 64, .type = STRING, .unused = 0},
    {.name = "tvkTapeLibraryDriveList", .size = 64, .type = RAW, .unused = 0},
    {.name = "tvkTapeLibraryState", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryTemperature", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryRedundancy", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryHotSwap", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkTapeLibraryFwRev", .size = 8, .type = STRING, .unused = 0},
    // scsi/hd
    {.name = "tvkScsiPhyDrvCntlrIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvBusIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvModel", .size = 18, .type = STRING, .unused = 0},
    {.name = "tvkScsiPhyDrvFWRev", .size = 9, .type = STRING, .unused = 0},
    {.name = "tvkScsiPhyDrvVendor", .size = 10, .type = STRING, .unused = 0},
    {.name = "tvkScsiPhyDrvSize", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvScsiID", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvStatus", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvServiceHours", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvHighReadSectors", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvLowReadSectors", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvHighWriteSectors", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvLowWriteSectors", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvHardReadErrs", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvHardWriteErrs", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvEccCorrReads", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvRecvReadErrs", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvRecvWriteErrs", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvSeekErrs", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvSpinupTime", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvUsedReallocs", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvTimeouts", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvPostErrs", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvPostErrCode", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvCondition", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvFuncTest1", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvFuncTest2", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvStatsPreserved", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvSerialNum", .size = 14, .type = STRING, .unused = 0},
    {.name = "tvkScsiPhyDrvLocation", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvParent", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvSectorSize", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvHotPlug", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvPlacement", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvPreFailMonitoring", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiPhyDrvOsName", .size = 256, .type = STRING, .unused = 0},
    {.name = "tvkScsiPhyDrvRotationalSpeed", .size = 4, .type = UNSIGNED, .unused = 0},
    // scsi/id
    {.name = "tvkScsiTargetCntlrIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetBusIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetScsiIdIndex", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetType", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetParityErrs", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetPhaseErrs", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetSelectTimeouts", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetMsgRejects", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetLocation", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetNegSpeed", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetPhysWidth", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetNegWidth", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetTypeExtended", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetCurrentSpeed", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkScsiTargetModel", .size = 18, .type = STRING, .unused = 0},
    {.name = "tvkScsiTargetFWRev", .size = 9, .type = STRING, .unused = 0},
    {.name = "tvkScsiTargetVendor", .size = 10, .type = STRING, .unused = 0},
    // stsys/ss: the storage-box row in the layout the drive-array agent shares
    box(BOX_CNTLR_INDEX),
    box(BOX_BUS_INDEX),
    box(BOX_FAN_STATUS),
    box(BOX_CONDITION),
    box(BOX_TEMP_STATUS),
    box(BOX_SIDE_PANEL_STATUS),
    box(BOX_PWR_SUPPLY_STATUS),
    box(BOX_BACKPLANE_VERSION),
    box(BOX_TOTAL_BAYS),
    box(BOX_PLACEMENT),
    box(BOX_DUPLEX_OPTION),
    box(BOX_BOARD_REVISION),
    box(BOX_MODEL),
    box(BOX_FW_REV),
    box(BOX_VENDOR),
    box(BOX_SERIAL_NUMBER),
    box(BOX_CNTLR_HW_LOCATION),
    box(BOX_BACKPLANE_SPEED),
    box(BOX_CONNECTION_TYPE),
    box(BOX_HOST_CONNECTOR),
    box(BOX_BOX_ON_CONNECTOR),
    box(BOX_LOCATION_STRING),
    // stsys/mib
    {.name = "tvkSsMibRevMajor", .size = 4, .type = UNSIGNED, .unused = 0},
    {.name = "tvkSsMibRevMinor", .size = 4, .type = UNSIGNED, .unused = 0},
};
// Ties the table to the row count that the header publishes. A row added or removed here stops the
// build until ATTR_ROWS follows, and then the first and count figures of the families behind it
// have to move too.
static_assert(sizeof attr_table / sizeof attr_table[0] == ATTR_ROWS);

// Adds up the sizes of rows first to first + count - 1. For scsi/cd, rows 23 to 29, that is 4 * 4
// + 18 + 10 + 9 = 53. It is evaluated at compile time below, where reading past the end of
// attr_table is an error, so a run that is too long cannot pass unnoticed.
constexpr int family_sum(const scsi_family& f) {
  int sum = 0;
  for (int i = f.first; i < f.first + f.count; ++i) sum += attr_table[i].size;
  return sum;
}

// The families cover the table in order, and each data area holds its attributes.
constexpr bool families_cover_table() {
  // The row at which the coming family has to start. After scsi/mib (first 0, count 3) it is 3,
  // which is where scsi/poll begins; a gap, an overlap or two families in the wrong order makes
  // the comparison fail.
  int next = 0;
  for (const auto& f : scsi_families) {
    if (f.first != next) return false;
    next += f.count;
    int sum = family_sum(f);
    // The storage-box family is told apart by its first row, which is unique as long as no family
    // is empty.
    bool is_box = f.first == scsi_families[FAMILY_SS].first;
    // Its data area is larger than the sum of its attributes because of the spare bytes at the
    // end, so its size is held against the shared layout's own figure and its count against
    // BOX_ATTRIBUTES. For the other families the sum has to match exactly, since a smaller data
    // area would let the last values run past its end.
    if (is_box ? f.data_size != box_data_size(box_writer::scsi) || f.count != BOX_ATTRIBUTES
            : sum != f.data_size)
      return false;
  }
  // The last family has to end with the last row: stsys/mib starts at 162 and has 2 rows, which
  // gives 164. Rows appended without a family are caught here.
  return next == ATTR_ROWS;
}
// Evaluated by the compiler, so an inconsistent header or table never gets as far as a running
// agent and the functions below need no check of their own for it.
static_assert(families_cover_table());

}  // namespace

// The row is not checked: it has to lie in 0 to ATTR_ROWS - 1. The reference points into static
// storage and stays valid for the life of the program.
const attr_column& attr_row(int row) { return attr_table[row]; }

// The data size comes from the caller and is not compared with the rows here. It has to be at
// least the sum of their sizes, because the values are placed by those sizes alone;
// create_family_object passes figures that the assertion above has checked.
OBJECT_T* create_scsi_object(int data_size, int count, int depth, const char* path, int first) {
  // A run may end exactly at the table's end: 162 + 2 = 164 passes, 163 + 2 does not. A count of 0
  // is accepted and gives an object without attributes.
  if (first < 0 || count < 0 || first + count > ATTR_ROWS) return nullptr;
  OBJECT_T* object =
      create_object(&object_list, next_object_id(), path, depth, data_size, count);
  // Nothing has been set up at this point, so there is nothing to undo and the caller just gets
  // NULL.
  if (object == nullptr) return nullptr;
  char* value = object_data(object);
  // k is the attribute's position inside the object, first + k its row in the table. The position
  // enums in the header count from 0 in each family and so match k, not the row.
  for (int k = 0; k < count; ++k) {
    const attr_column& column = attr_table[first + k];
    ITEM_T* item = attr(object, k);
    // The current length starts at the size: RAW values are published whole.
    define_item(k, item, column.name, column.size, column.type, RD, ENABLED, value, nullptr);
    // The next value starts right behind this one, without padding. In scsi/mod the offsets are 0,
    // 4, 11, 267 and 273, and the last value ends at 529, the family's data size. Numbers can
    // therefore lie at odd offsets, as tvkScsiPhyDrvSize does at 12 + 18 + 9 + 10 = 49, so code
    // that touches the data area directly must not assume alignment. Changing one size moves each
    // later value of the family.
    value += column.size;
  }
  // The object still has the data area as create_object left it; filling in values, attaching a
  // row and writing the file are left to the caller.
  return object;
}

// The family is used as an index without a check, so it has to be below FAMILY_COUNT, and the enum
// has to keep the order of scsi_families. The path is the full object name including the instance
// numbers: for depth 4 the tape code passes names such as scsi/tapephy.2.1.5.0.
OBJECT_T* create_family_object(family_id family, const char* path) {
  const scsi_family& f = scsi_families[family];
  return create_scsi_object(f.data_size, f.count, f.depth, path, f.first);
}

// The row owns the copy but only points to the object, so dropping the row frees the copy and
// leaves the object alone.
void scsi_row_attach(scsi_row* row, OBJECT_T* object) {
  row->object = object;
  // The old copy goes first, so that a row given NULL ends up with neither object nor copy.
  // rewrite_on_change tests only the object and relies on a copy being there whenever the object
  // is.
  row->written.reset();
  // make_unique zeroes the array. A new object whose data area is all zeros thus counts as
  // unchanged, and its file is first written once some byte differs from zero.
  if (object != nullptr) row->written = std::make_unique<char[]>(static_cast<std::size_t>(object->data_size));
}

int rewrite_on_change(scsi_row* row) {
  if (row->object == nullptr) return 0;
  // The size is read from the object again, while the copy was allocated from the same field on
  // attaching. It must not change in between, or the comparison and the copying below would leave
  // the buffer.
  auto size = static_cast<std::size_t>(row->object->data_size);
  const char* data = object_data(row->object);
  // The whole data area is compared, spare bytes included. Item fields outside it, such as the
  // current length of a RAW value, do not cause a write by themselves.
  if (std::memcmp(data, row->written.get(), size) == 0) return 0;
  if (log_data(row->object) != 0) return -1;
  // The copy is refreshed only after a write that succeeded. Doing it earlier would make the next
  // call find no difference and lose the change after a failed write.
  std::memcpy(row->written.get(), data, size);
  return 1;
}
