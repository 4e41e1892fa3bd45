// The attribute tables of the seventeen object families.
#include "agents/fca/tables.h"

#include "agentlib/registry.h"

namespace {

// Lays out the data area of each object family as constant tables: a row gives a value's name,
// width, type and access, and the order of the rows is the order of the values in memory. Small
// helpers build the rows, data_size adds up a table's widths at compile time, and static
// assertions pin the totals. fca_groups ties each table to its family, file name and instance
// count; it is indexed by the family's enum value, so its order must follow the enum.
// fca_value_offset walks the same widths at run time to find one value.
constexpr fca_attribute number(const char* name) {
  return {.name = name, .size = 4, .type = UNSIGNED, .access = RD};
}
// Differs from number only in its access. The rows built with it are the blink times of the
// controller, logical drive and physical drive tables, whose positions tables.h fixes as
// FCA_CNTLR_BLINK_TIME, FCA_LOG_BLINK_TIME and FCA_PHY_BLINK_TIME.
constexpr fca_attribute writable_number(const char* name) {
  return {.name = name, .size = 4, .type = UNSIGNED, .access = RD_WR};
}
// The full width is reserved however short the text is, which keeps the offsets of the rows after
// it constant.
constexpr fca_attribute text(const char* name, std::uint16_t size) {
  return {.name = name, .size = size, .type = STRING, .access = RD};
}
// Counts towards the offsets just as a text does; only the type differs. The rows built with it
// are the ones tables.h names by position: the date, the two host lists, the available spares and
// the drive ids.
constexpr fca_attribute raw(const char* name, std::uint16_t size) {
  return {.name = name, .size = size, .type = RAW, .access = RD};
}

// The scalar group has no instance number, hence no index row. Its four values fill bytes 0 to 15
// and the touched word bytes 16 to 19.
constexpr fca_attribute misc_attributes[] = {
    number("tvkFcaMibRevMajor"),
    number("tvkFcaMibRevMinor"),
    number("tvkFcaMibCondition"),
    number("tvkFcaOsCommonPollFreq"),
};
// The date must stay at position 3 (FCA_COMMON_DATE). It starts at 4 + 256 + 6 = 266, which is not
// a multiple of four, so a value's offset says nothing about its alignment.
constexpr fca_attribute common_attributes[] = {
    number("tvkFcaOsCommonModuleIndex"),
    text("tvkFcaOsCommonModuleName", 256),
    text("tvkFcaOsCommonModuleVersion", 6),
    raw("tvkFcaOsCommonModuleDate", 8),
    text("tvkFcaOsCommonModulePurpose", 256),
};
// Positions 6 and 8 are fixed by FCA_HOST_BOX_LIST and FCA_HOST_TAPE_LIST. The box list starts at
// 5 * 4 + 256 = 276 and the tape list at 276 + 72 + 4 = 352; a change to either width moves
// everything behind it.
constexpr fca_attribute host_attributes[] = {
    number("tvkFcaHostCntlrIndex"),
    number("tvkFcaHostCntlrSlot"),
    number("tvkFcaHostCntlrModel"),
    number("tvkFcaHostCntlrStatus"),
    number("tvkFcaHostCntlrCondition"),
    text("tvkFcaHostCntlrWorldWideName", 256),
    raw("tvkFcaHostCntlrStorBoxList", 72),
    number("tvkFcaHostCntlrOverallCondition"),
    raw("tvkFcaHostCntlrTapeCntlrList", 62),
    text("tvkFcaHostCntlrHwLocation", 128),
};
// The blink time is row 12: eight numbers and four texts precede it, so it lies at 8 * 4 + 4 * 256
// = 1056. A row added before it requires a new FCA_CNTLR_BLINK_TIME.
constexpr fca_attribute array_attributes[] = {
    number("tvkFcaCntlrBoxIndex"),
    number("tvkFcaCntlrBoxIoSlot"),
    number("tvkFcaCntlrModel"),
    text("tvkFcaCntlrFWRev", 256),
    number("tvkFcaCntlrStatus"),
    number("tvkFcaCntlrCondition"),
    text("tvkFcaCntlrProductRev", 256),
    text("tvkFcaCntlrWorldWideName", 256),
    text("tvkFcaCntlrSerialNumber", 256),
    number("tvkFcaCntlrCurrentRole"),
    number("tvkFcaCntlrRedundancyType"),
    number("tvkFcaCntlrRedundancyError"),
    writable_number("tvkFcaCntlrBlinkTime"),
    number("tvkFcaCntlrRebuildPriority"),
    number("tvkFcaCntlrExpandPriority"),
};
// Keeps the same two-number key as the controller table, since an accelerator belongs to one
// controller; the family has two instance numbers as well.
constexpr fca_attribute accel_attributes[] = {
    number("tvkFcaAccelBoxIndex"),
    number("tvkFcaAccelBoxIoSlot"),
    number("tvkFcaAccelStatus"),
    number("tvkFcaAccelBadData"),
    number("tvkFcaAccelErrCode"),
    number("tvkFcaAccelBatteryStatus"),
    number("tvkFcaAccelReadErrs"),
    number("tvkFcaAccelWriteErrs"),
    number("tvkFcaAccelCondition"),
    number("tvkFcaAccelWriteCache"),
    number("tvkFcaAccelReadCache"),
    text("tvkFcaAccelSerialNumber", 256),
    number("tvkFcaAccelTotalMemory"),
};
// Three positions are fixed in tables.h: the available spares (7), the drive ids (9) and the blink
// time (13). The spares start at 7 * 4 = 28 and the drive ids at 28 + 256 + 4 = 288.
constexpr fca_attribute log_attributes[] = {
    number("tvkFcaLogDrvBoxIndex"),
    number("tvkFcaLogDrvIndex"),
    number("tvkFcaLogDrvFaultTol"),
    number("tvkFcaLogDrvStatus"),
    number("tvkFcaLogDrvAutoRel"),
    number("tvkFcaLogDrvPercentRebuild"),
    number("tvkFcaLogDrvHasAccel"),
    raw("tvkFcaLogDrvAvailSpares", 256),
    number("tvkFcaLogDrvSize"),
    raw("tvkFcaLogDrvPhyDrvIDs", 256),
    number("tvkFcaLogDrvCondition"),
    number("tvkFcaLogDrvStripeSize"),
    text("tvkFcaLogDrvOsName", 256),
    writable_number("tvkFcaLogDrvBlinkTime"),
    number("tvkFcaLogDrvRebuildingPhyDrv"),
};
// The blink time is row 48 (FCA_PHY_BLINK_TIME), so a row inserted above it shifts that position.
// The trap check for failed drives also looks up the bus number, bay, failure code, model, serial
// number and firmware rows by name; after a renaming here it would no longer find them and would
// use its fallback values.
constexpr fca_attribute phy_attributes[] = {
    number("tvkFcaPhyDrvBoxIndex"),
    number("tvkFcaPhyDrvIndex"),
    text("tvkFcaPhyDrvModel", 256),
    text("tvkFcaPhyDrvFWRev", 256),
    number("tvkFcaPhyDrvBay"),
    number("tvkFcaPhyDrvStatus"),
    number("tvkFcaPhyDrvUsedReallocs"),
    number("tvkFcaPhyDrvRefHours"),
    number("tvkFcaPhyDrvHReads"),
    number("tvkFcaPhyDrvReads"),
    number("tvkFcaPhyDrvHWrites"),
    number("tvkFcaPhyDrvWrites"),
    number("tvkFcaPhyDrvHSeeks"),
    number("tvkFcaPhyDrvSeeks"),
    number("tvkFcaPhyDrvHardReadErrs"),
    number("tvkFcaPhyDrvRecvReadErrs"),
    number("tvkFcaPhyDrvHardWriteErrs"),
    number("tvkFcaPhyDrvRecvWriteErrs"),
    number("tvkFcaPhyDrvHSeekErrs"),
    number("tvkFcaPhyDrvSeekErrs"),
    number("tvkFcaPhyDrvSpinupTime"),
    number("tvkFcaPhyDrvFunctTest1"),
    number("tvkFcaPhyDrvFunctTest2"),
    number("tvkFcaPhyDrvFunctTest3"),
    number("tvkFcaPhyDrvOtherTimeouts"),
    number("tvkFcaPhyDrvBadRecvReads"),
    number("tvkFcaPhyDrvBadRecvWrites"),
    number("tvkFcaPhyDrvFormatErrs"),
    number("tvkFcaPhyDrvNotReadyErrs"),
    number("tvkFcaPhyDrvHasMonInfo"),
    number("tvkFcaPhyDrvCondition"),
    number("tvkFcaPhyDrvHotPlugs"),
    number("tvkFcaPhyDrvMediaErrs"),
    number("tvkFcaPhyDrvHardwareErrs"),
    number("tvkFcaPhyDrvAbortedCmds"),
    number("tvkFcaPhyDrvSpinUpErrs"),
    number("tvkFcaPhyDrvBadTargetErrs"),
    number("tvkFcaPhyDrvSize"),
    number("tvkFcaPhyDrvBusFaults"),
    number("tvkFcaPhyDrvHotPlug"),
    number("tvkFcaPhyDrvPlacement"),
    number("tvkFcaPhyDrvBusNumber"),
    text("tvkFcaPhyDrvSerialNum", 256),
    number("tvkFcaPhyDrvPreFailMonitoring"),
    number("tvkFcaPhyDrvCurrentWidth"),
    number("tvkFcaPhyDrvCurrentSpeed"),
    number("tvkFcaPhyDrvFailureCode"),
    number("tvkFcaPhyDrvSmartStatus"),
    writable_number("tvkFcaPhyDrvBlinkTime"),
    number("tvkFcaPhyDrvRotationalSpeed"),
    number("tvkFcaPhyDrvType"),
    number("tvkFcaPhyDrvSataVersion"),
};
// Has the same number of instance numbers as the physical drive table but is a family of its own,
// with its own object file. Numbers only: 12 * 4 + 4 = 52 bytes.
constexpr fca_attribute threshold_attributes[] = {
    number("tvkFcaPhyDrvThrBoxIndex"),
    number("tvkFcaPhyDrvThrIndex"),
    number("tvkFcaPhyDrvThrUsedReallocs"),
    number("tvkFcaPhyDrvThrSpinupTime"),
    number("tvkFcaPhyDrvThrFunctTest1"),
    number("tvkFcaPhyDrvThrFunctTest2"),
    number("tvkFcaPhyDrvThrFunctTest3"),
    number("tvkFcaPhyDrvThrViUsedReallocs"),
    number("tvkFcaPhyDrvThrViSpinupTime"),
    number("tvkFcaPhyDrvThrViFunctTest1"),
    number("tvkFcaPhyDrvThrViFunctTest2"),
    number("tvkFcaPhyDrvThrViFunctTest3"),
};
// The replaced drive's bay and bus number are not adjacent: the bus number was placed at the end,
// and the order has to stay that way because the SMUX daemon relies on it.
constexpr fca_attribute spare_attributes[] = {
    number("tvkFcaSpareBoxIndex"),
    number("tvkFcaSparePhyDrvIndex"),
    number("tvkFcaSpareStatus"),
    number("tvkFcaSpareReplacedDrvBay"),
    number("tvkFcaSparePercentRebuild"),
    number("tvkFcaSpareCondition"),
    number("tvkFcaSpareBusNumber"),
    number("tvkFcaSpareBay"),
    number("tvkFcaSpareReplacedDrvBusNumber"),
};
// One object per storage system, so one instance number. Eight texts of 256 bytes make up 2048 of
// its 2104 bytes; thirteen numbers and the touched word are the rest.
constexpr fca_attribute chassis_attributes[] = {
    number("tvkSsChassisIndex"),
    number("tvkSsChassisConnectionType"),
    text("tvkSsChassisSerialNumber", 256),
    text("tvkSsChassisName", 256),
    text("tvkSsChassisSystemBoardSerNum", 256),
    text("tvkSsChassisSystemBoardRev", 256),
    text("tvkSsChassisPowerBoardSerNum", 256),
    text("tvkSsChassisPowerBoardRev", 256),
    text("tvkSsChassisScsiBoardSerNum", 256),
    text("tvkSsChassisScsiBoardRev", 256),
    number("tvkSsChassisOverallCondition"),
    number("tvkSsChassisPowerSupplyCondition"),
    number("tvkSsChassisFanCondition"),
    number("tvkSsChassisTemperatureCondition"),
    number("tvkSsChassisFcaCntlrCondition"),
    number("tvkSsChassisFcaLogicalDriveCondition"),
    number("tvkSsChassisFcaPhysDrvCondition"),
    number("tvkSsChassisTime"),
    number("tvkSsChassisModel"),
    number("tvkSsChassisBackplaneCondition"),
    number("tvkSsChassisScsiIoModuleType"),
};
// The first two rows are the key, the storage system and the slot, which leaves a single value of
// its own.
constexpr fca_attribute ioslot_attributes[] = {
    number("tvkSsIoSlotChassisIndex"),
    number("tvkSsIoSlotIndex"),
    number("tvkSsIoSlotControllerType"),
};
// The supply status and the UPS status are separate rows because the trap checks watch them
// separately and raise different traps for them.
constexpr fca_attribute pwrbay_attributes[] = {
    number("tvkSsPowerSupplyChassisIndex"),
    number("tvkSsPowerSupplyIndex"),
    number("tvkSsPowerSupplyBay"),
    number("tvkSsPowerSupplyStatus"),
    number("tvkSsPowerSupplyUpsStatus"),
    number("tvkSsPowerSupplyCondition"),
    text("tvkSsPowerSupplySerialNumber", 256),
    text("tvkSsPowerSupplyBoardRevision", 256),
    text("tvkSsPowerSupplyFirmwareRevision", 256),
};
// The texts are 24 and 8 bytes wide here, while the fan trap's record reserves 256 for each; the
// two layouts are independent, and a change to one does not carry over to the other.
constexpr fca_attribute fan_attributes[] = {
    number("tvkSsFanModuleChassisIndex"),
    number("tvkSsFanModuleIndex"),
    number("tvkSsFanModuleStatus"),
    number("tvkSsFanModuleCondition"),
    number("tvkSsFanModuleLocation"),
    text("tvkSsFanModuleSerialNumber", 24),
    text("tvkSsFanModuleBoardRevision", 8),
};
// Status, location and current value are also sent in the temperature trap, under the same names
// but in that trap's own order.
constexpr fca_attribute temp_attributes[] = {
    number("tvkSsTempSensorChassisIndex"),
    number("tvkSsTempSensorIndex"),
    number("tvkSsTempSensorStatus"),
    number("tvkSsTempSensorCondition"),
    number("tvkSsTempSensorLocation"),
    number("tvkSsTempSensorCurrentValue"),
    number("tvkSsTempSensorLimitValue"),
    number("tvkSsTempSensorHysteresisValue"),
};
// The vendor and model widths, 9 and 17, are odd, so the numbers after them are not aligned: the
// vendor starts at 280, the model at 289 and the fan status at 306. Access through a plain integer
// pointer would rely on the platform accepting that.
constexpr fca_attribute backplane_attributes[] = {
    number("tvkSsBackplaneChassisIndex"),
    number("tvkSsBackplaneIndex"),
    text("tvkSsBackplaneFWRev", 256),
    number("tvkSsBackplaneDriveBays"),
    number("tvkSsBackplaneDuplexOption"),
    number("tvkSsBackplaneCondition"),
    number("tvkSsBackplaneVersion"),
    text("tvkSsBackplaneVendor", 9),
    text("tvkSsBackplaneModel", 17),
    number("tvkSsBackplaneFanStatus"),
    number("tvkSsBackplaneTempStatus"),
    number("tvkSsBackplaneFtpsStatus"),
    text("tvkSsBackplaneSerialNumber", 40),
    number("tvkSsBackplanePlacement"),
    number("tvkSsBackplaneBoardRevision"),
    number("tvkSsBackplaneSpeed"),
};
// Attachments are numbered in one sequence, so the family has one instance number although a row
// names both ends of a connection.
constexpr fca_attribute fibreattach_attributes[] = {
    number("tvkSsFibreAttachmentIndex"),
    number("tvkSsFibreAttachmentHostControllerIndex"),
    number("tvkSsFibreAttachmentHostControllerPort"),
    number("tvkSsFibreAttachmentDeviceType"),
    number("tvkSsFibreAttachmentDeviceIndex"),
    number("tvkSsFibreAttachmentDevicePort"),
};
// One instance number too: the controller, port, target and lun are values of the attachment and
// not part of its object's name.
constexpr fca_attribute scsiattach_attributes[] = {
    number("tvkSsScsiAttachmentIndex"),
    number("tvkSsScsiAttachmentControllerIndex"),
    number("tvkSsScsiAttachmentControllerPort"),
    number("tvkSsScsiAttachmentControllerTarget"),
    number("tvkSsScsiAttachmentControllerLun"),
    number("tvkSsScsiAttachmentChassisIndex"),
    number("tvkSsScsiAttachmentChassisIoSlot"),
    number("tvkSsScsiAttachmentPathStatus"),
    number("tvkSsScsiAttachmentPathCondition"),
};

// The table is taken by reference so that its length N stays known and the sum can be formed in a
// constant expression, as the assertions below need.
template <std::size_t N>
constexpr int data_size(const fca_attribute (&rows)[N]) {
  // Starting at 4 puts the touched word into the total; since it follows the values, it does not
  // shift their offsets.
  int sum = 4;  // the touched word
  for (const fca_attribute& a : rows) sum += a.size;
  return sum;
}

// These totals catch a row added, dropped or given another width, as when one number added to misc
// makes 24 of 20. They do not catch two rows exchanged, nor a wrong name: the order needs checking
// by eye.
static_assert(data_size(misc_attributes) == 20);
static_assert(data_size(common_attributes) == 534);
static_assert(data_size(host_attributes) == 546);
static_assert(data_size(array_attributes) == 1072);
static_assert(data_size(accel_attributes) == 308);
static_assert(data_size(log_attributes) == 820);
static_assert(data_size(phy_attributes) == 968);
static_assert(data_size(threshold_attributes) == 52);
static_assert(data_size(spare_attributes) == 40);
static_assert(data_size(chassis_attributes) == 2104);
static_assert(data_size(ioslot_attributes) == 16);
static_assert(data_size(pwrbay_attributes) == 796);
static_assert(data_size(fan_attributes) == 56);
static_assert(data_size(temp_attributes) == 36);
static_assert(data_size(backplane_attributes) == 374);
static_assert(data_size(fibreattach_attributes) == 28);
static_assert(data_size(scsiattach_attributes) == 40);

}  // namespace

// fca_table indexes this array with the enum value and does not compare the family field, so an
// entry out of place would hand out another family's layout. The instance count must match the
// numbers in the object's name: a physical drive is phy.<box>.<id>, hence 2.
const fca_group fca_groups[FCA_FAMILIES] = {
    {.family = fca_family::misc, .file = "misc", .attributes = misc_attributes, .instances = 0, .data_size = data_size(misc_attributes)},
    {.family = fca_family::common, .file = "common", .attributes = common_attributes, .instances = 1, .data_size = data_size(common_attributes)},
    {.family = fca_family::host, .file = "host", .attributes = host_attributes, .instances = 1, .data_size = data_size(host_attributes)},
    {.family = fca_family::array, .file = "array", .attributes = array_attributes, .instances = 2, .data_size = data_size(array_attributes)},
    {.family = fca_family::accel, .file = "accel", .attributes = accel_attributes, .instances = 2, .data_size = data_size(accel_attributes)},
    {.family = fca_family::log, .file = "log", .attributes = log_attributes, .instances = 2, .data_size = data_size(log_attributes)},
    {.family = fca_family::phy, .file = "phy", .attributes = phy_attributes, .instances = 2, .data_size = data_size(phy_attributes)},
    {.family = fca_family::threshold, .file = "threshold", .attributes = threshold_attributes, .instances = 2, .data_size = data_size(threshold_attributes)},
    {.family = fca_family::spare, .file = "spare", .attributes = spare_attributes, .instances = 2, .data_size = data_size(spare_attributes)},
    {.family = fca_family::chassis, .file = "chassis", .attributes = chassis_attributes, .instances = 1, .data_size = data_size(chassis_attributes)},
    {.family = fca_family::ioslot, .file = "ioslot", .attributes = ioslot_attributes, .instances = 2, .data_size = data_size(ioslot_attributes)},
    {.family = fca_family::pwrbay, .file = "pwrbay", .attributes = pwrbay_attributes, .instances = 2, .data_size = data_size(pwrbay_attributes)},
    {.family = fca_family::fan, .file = "fan", .attributes = fan_attributes, .instances = 2, .data_size = data_size(fan_attributes)},
    {.family = fca_family::temp, .file = "temp", .attributes = temp_attributes, .instances = 2, .data_size = data_size(temp_attributes)},
    {.family = fca_family::backplane, .file = "backplane", .attributes = backplane_attributes, .instances = 2, .data_size = data_size(backplane_attributes)},
    {.family = fca_family::fibreattach, .file = "fibreattach", .attributes = fibreattach_attributes, .instances = 1, .data_size = data_size(fibreattach_attributes)},
    {.family = fca_family::scsiattach, .file = "scsiattach", .attributes = scsiattach_attributes, .instances = 1, .data_size = data_size(scsiattach_attributes)},
};

// Sums the widths of the rows before index, so index 0 gives 0. The index may equal the number of
// rows, which gives the touched word's offset: for misc, index 4 gives 16, with data_size 20. A
// larger index would read past the table, as the span's operator does no check.
int fca_value_offset(const fca_group& group, int index) {
  int offset = 0;
  for (int i = 0; i < index; ++i) offset += group.attributes[static_cast<std::size_t>(i)].size;
  return offset;
}
