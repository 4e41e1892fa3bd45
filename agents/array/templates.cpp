// The attribute templates, the family constructors and the last-written copies.
#include "agents/array/templates.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string_view>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agentlib/storage/box_row.h"
#include "agents/array/array.h"
#include "agents/array/blink.h"
#include "agents/array/controller.h"
#include "agents/array/pairs.h"

namespace {

// Defines the attribute layouts of the array objects and traps, makes the objects and remembers
// what was last logged for each. A table's order is its layout: the position is the item number
// and the sizes before it add up to the data offset, so the index constants, blink positions and
// size checks all depend on it. The family constructors go through make_row, while enclosure box
// rows use the shared storage layout. Many constructors take the owning slot from the global
// current, which must be set first. write_if_changed compares an object's data with its last
// logged copy and logs only differences.
constexpr uint16_t text_size = 256;
// Added once to each object's data size on top of its attributes. offset_of leaves it out, so the
// first attribute starts at offset 0 of the data.
constexpr int copy_address_size = 4;

// Differs from s4 in the declared type only; both take four bytes, so changing one for the other
// moves no offset.
constexpr attr_template u4(const char* name) {
  return {.name = name, .size = 4, .type = UNSIGNED, .access = RD, .status = ENABLED};
}
constexpr attr_template s4(const char* name) {
  return {.name = name, .size = 4, .type = SIGNED, .access = RD, .status = ENABLED};
}
// The size is a fixed slot in the object's data, whatever the length of the string in it. Changing
// it moves each attribute that follows in the table.
constexpr attr_template text(const char* name, uint16_t size = text_size) {
  return {.name = name, .size = size, .type = STRING, .access = RD, .status = ENABLED};
}
// The same fixed slot as text, declared RAW instead of STRING.
constexpr attr_template raw(const char* name, uint16_t size = text_size) {
  return {.name = name, .size = size, .type = RAW, .access = RD, .status = ENABLED};
}
// The blink times, the only attributes stations write.
constexpr attr_template writable(const char* name) {
  // RD_WR alone attaches no handler: the family's blink_row has to name this attribute's position
  // too.
  return {.name = name, .size = 4, .type = UNSIGNED, .access = RD_WR, .status = ENABLED};
}

// Only four-byte attributes: 36 of them and the extra 4 bytes make 148.
constexpr attr_template threshold_rows[] = {
    u4("tvkDaPhyDrvThrCntlrIndex"),       u4("tvkDaPhyDrvThrIndex"),
    u4("tvkDaPhyDrvThrUsedReallocs"),     u4("tvkDaPhyDrvThrRefHours"),
    u4("tvkDaPhyDrvThrHardReadErrs"),     u4("tvkDaPhyDrvThrRecvReadErrs"),
    u4("tvkDaPhyDrvThrHardWriteErrs"),    u4("tvkDaPhyDrvThrRecvWriteErrs"),
    u4("tvkDaPhyDrvThrHSeekErrs"),        u4("tvkDaPhyDrvThrSeekErrs"),
    u4("tvkDaPhyDrvThrSpinupTime"),       s4("tvkDaPhyDrvThrFunctTest1"),
    s4("tvkDaPhyDrvThrFunctTest2"),       s4("tvkDaPhyDrvThrFunctTest3"),
    u4("tvkDaPhyDrvThrDrqTimeouts"),      u4("tvkDaPhyDrvThrOtherTimeouts"),
    u4("tvkDaPhyDrvThrSpinupRetries"),    u4("tvkDaPhyDrvThrBadRecvReads"),
    u4("tvkDaPhyDrvThrBadRecvWrites"),    u4("tvkDaPhyDrvThrFormatErrs"),
    u4("tvkDaPhyDrvThrPostErrs"),         u4("tvkDaPhyDrvThrNotReadyErrs"),
    u4("tvkDaPhyDrvThrReallocAborts"),    u4("tvkDaPhyDrvThrHotPlugs"),
    u4("tvkDaPhyDrvThrMediaErrs"),        u4("tvkDaPhyDrvThrHardwareErrs"),
    u4("tvkDaPhyDrvThrAbortedCmds"),      u4("tvkDaPhyDrvThrSpinUpErrs"),
    u4("tvkDaPhyDrvThrBadTargetErrs"),    u4("tvkDaPhyDrvThrViUsedReallocs"),
    u4("tvkDaPhyDrvThrViSpinupTime"),     u4("tvkDaPhyDrvThrViFunctTest1"),
    u4("tvkDaPhyDrvThrViFunctTest2"),     u4("tvkDaPhyDrvThrViFunctTest3"),
    u4("tvkDaPhyDrvThrBusFaults"),        u4("tvkDaPhyDrvThrIrqDeglitches"),
};

// Four texts of 256 bytes and 22 numbers of 4 bytes make 1112, and 1116 with the extra 4. The
// blink time has to stay at position 21, which ctlr_family names by number.
constexpr attr_template ctlr_rows[] = {
    u4("tvkDaCntlrIndex"),
    u4("tvkDaCntlrModel"),
    text("tvkDaCntlrFWRev"),
    u4("tvkDaCntlrStndIntr"),
    u4("tvkDaCntlrSlot"),
    u4("tvkDaCntlrCondition"),
    text("tvkDaCntlrProductRev"),
    s4("tvkDaCntlrPartnerSlot"),
    s4("tvkDaCntlrCurrentRole"),
    s4("tvkDaCntlrBoardStatus"),
    s4("tvkDaCntlrPartnerBoardStatus"),
    s4("tvkDaCntlrBoardCondition"),
    s4("tvkDaCntlrPartnerBoardCondition"),
    s4("tvkDaCntlrDriveOwnership"),
    text("tvkDaCntlrSerialNumber"),
    s4("tvkDaCntlrRedundancyType"),
    s4("tvkDaCntlrRedundancyError"),
    u4("tvkDaCntlrAccessModuleStatus"),
    u4("tvkDaCntlrDaughterBoardType"),
    text("tvkDaCntlrHwLocation"),
    u4("tvkDaCntlrNumberOfBuses"),
    writable("tvkDaCntlrBlinkTime"),
    u4("tvkDaCntlrRebuildPriority"),
    u4("tvkDaCntlrExpandPriority"),
    u4("tvkDaCntlrNumberOfInternalPorts"),
    u4("tvkDaCntlrNumberOfExternalPorts"),
};

// The second attribute is the instance, the number make_ctlrpf_object fixes at 1 in the object's
// name.
constexpr attr_template ctlrpf_rows[] = {
    u4("tvkDaCntlrPerfCntlrIndex"),    u4("tvkDaCntlrPerfInstance"),
    u4("tvkDaCntlrPerfSampleInterval"), u4("tvkDaCntlrPerfVersion"),
    u4("tvkDaCntlrPerfCpuPercentBusy"), u4("tvkDaCntlrPerfCommandCount"),
    u4("tvkDaCntlrPerfAvgLatency"),
};

// The first three attributes match the three instance numbers in the object's name: owner, drive
// and error entry.
constexpr attr_template phys_err_rows[] = {
    u4("tvkDaPhyDrvErrCntlrIndex"), u4("tvkDaPhyDrvErrIDIndex"), u4("tvkDaPhyDrvErrIndex"),
    u4("tvkDaPhyDrvErrType"),       u4("tvkDaPhyDrvScsiOp"),     u4("tvkDaPhyDrvScsiStatus"),
    u4("tvkDaPhyDrvCamStatus"),     u4("tvkDaPhyDrvSenseKey"),   u4("tvkDaPhyDrvQualifier"),
    u4("tvkDaPhyDrvSenseCode"),     u4("tvkDaPhyDrvBlockValid"), u4("tvkDaPhyDrvBlock"),
    u4("tvkDaPhyDrvTime"),          text("tvkDaPhyDrvUserDesc"), u4("tvkDaPhyDrvErrDesc"),
};

// The largest table by count, and the one with odd-sized texts: three of 256 bytes, one of 41 and
// one of 5, with 59 numbers, make 1050 bytes before the extra 4. The blink time has to stay at
// position 55.
constexpr attr_template phys_rows[] = {
    u4("tvkDaPhyDrvCntlrIndex"),
    u4("tvkDaPhyDrvIndex"),
    text("tvkDaPhyDrvModel"),
    text("tvkDaPhyDrvFWRev"),
    u4("tvkDaPhyDrvBay"),
    u4("tvkDaPhyDrvStatus"),
    u4("tvkDaPhyDrvFactReallocs"),
    u4("tvkDaPhyDrvUsedReallocs"),
    u4("tvkDaPhyDrvRefHours"),
    u4("tvkDaPhyDrvHReads"),
    u4("tvkDaPhyDrvReads"),
    u4("tvkDaPhyDrvHWrites"),
    u4("tvkDaPhyDrvWrites"),
    u4("tvkDaPhyDrvHSeeks"),
    u4("tvkDaPhyDrvSeeks"),
    u4("tvkDaPhyDrvHardReadErrs"),
    u4("tvkDaPhyDrvRecvReadErrs"),
    u4("tvkDaPhyDrvHardWriteErrs"),
    u4("tvkDaPhyDrvRecvWriteErrs"),
    u4("tvkDaPhyDrvHSeekErrs"),
    u4("tvkDaPhyDrvSeekErrs"),
    u4("tvkDaPhyDrvSpinupTime"),
    u4("tvkDaPhyDrvFunctTest1"),
    u4("tvkDaPhyDrvFunctTest2"),
    u4("tvkDaPhyDrvFunctTest3"),
    u4("tvkDaPhyDrvDrqTimeouts"),
    u4("tvkDaPhyDrvOtherTimeouts"),
    u4("tvkDaPhyDrvSpinupRetries"),
    u4("tvkDaPhyDrvBadRecvReads"),
    u4("tvkDaPhyDrvBadRecvWrites"),
    u4("tvkDaPhyDrvFormatErrs"),
    u4("tvkDaPhyDrvPostErrs"),
    u4("tvkDaPhyDrvNotReadyErrs"),
    u4("tvkDaPhyDrvReallocAborts"),
    u4("tvkDaPhyDrvThreshPassed"),
    u4("tvkDaPhyDrvHasMonInfo"),
    u4("tvkDaPhyDrvCondition"),
    u4("tvkDaPhyDrvHotPlugs"),
    u4("tvkDaPhyDrvMediaErrs"),
    u4("tvkDaPhyDrvHardwareErrs"),
    u4("tvkDaPhyDrvAbortedCmds"),
    u4("tvkDaPhyDrvSpinUpErrs"),
    u4("tvkDaPhyDrvBadTargetErrs"),
    u4("tvkDaPhyDrvLocation"),
    u4("tvkDaPhyDrvSize"),
    u4("tvkDaPhyDrvBusFaults"),
    u4("tvkDaPhyDrvIrqDeglitches"),
    u4("tvkDaPhyDrvHotPlug"),
    u4("tvkDaPhyDrvPlacement"),
    u4("tvkDaPhyDrvBusNumber"),
    text("tvkDaPhyDrvSerialNum", 41),
    u4("tvkDaPhyDrvPreFailMonitoring"),
    u4("tvkDaPhyDrvCurrentWidth"),
    u4("tvkDaPhyDrvCurrentSpeed"),
    u4("tvkDaPhyDrvFailureCode"),
    writable("tvkDaPhyDrvBlinkTime"),
    u4("tvkDaPhyDrvSmartStatus"),
    u4("tvkDaPhyDrvConfigurationStatus"),
    u4("tvkDaPhyDrvRotationalSpeed"),
    u4("tvkDaPhyDrvType"),
    text("tvkDaPhyDrvHostConnector", 5),
    u4("tvkDaPhyDrvBoxOnConnector"),
    text("tvkDaPhyDrvLocationString"),
    u4("tvkDaPhyDrvNegotiatedLinkRate"),
};

// The three RAW attributes take 256 bytes each, like the text. Together they fill 1024 of the 1080
// bytes; the blink time has to stay at position 14.
constexpr attr_template log_rows[] = {
    u4("tvkDaLogDrvCntlrIndex"),      u4("tvkDaLogDrvIndex"),
    u4("tvkDaLogDrvFaultTol"),        u4("tvkDaLogDrvStatus"),
    u4("tvkDaLogDrvAutoRel"),         u4("tvkDaLogDrvRebuildBlks"),
    u4("tvkDaLogDrvHasAccel"),        raw("tvkDaLogDrvAvailSpares"),
    u4("tvkDaLogDrvSize"),            raw("tvkDaLogDrvPhyDrvIDs"),
    u4("tvkDaLogDrvCondition"),       u4("tvkDaLogDrvPercentRebuild"),
    u4("tvkDaLogDrvStripeSize"),      text("tvkDaLogDrvOsName"),
    writable("tvkDaLogDrvBlinkTime"), raw("tvkDaLogDrvSpareReplaceMap"),
    u4("tvkDaLogDrvRebuildingPhyDrv"),
};

// Three index attributes for the three instance numbers of the name: owner, logical drive and the
// fixed 1.
constexpr attr_template logpf_rows[] = {
    u4("tvkDaLogDrvPerfCntlrIndex"),      u4("tvkDaLogDrvPerfIndex"),
    u4("tvkDaLogDrvPerfInstance"),        u4("tvkDaLogDrvPerfSampleInterval"),
    u4("tvkDaLogDrvPerfAvgQueueDepth"),   u4("tvkDaLogDrvPerfReads"),
    u4("tvkDaLogDrvPerfWrites"),          u4("tvkDaLogDrvPerfTotalIO"),
    u4("tvkDaLogDrvPerfCacheHits"),       u4("tvkDaLogDrvPerfCacheMisses"),
    u4("tvkDaLogDrvPerfReadAheadSectors"), u4("tvkDaLogDrvPerfSectorsRead"),
    u4("tvkDaLogDrvPerfSectorsWritten"),
};

// Eleven numbers and one text: 44 + 256 + 4 gives 304. The location text is last, so its size
// affects no other offset.
constexpr attr_template spare_rows[] = {
    u4("tvkDaSpareCntlrIndex"),          u4("tvkDaSparePhyDrvIndex"),
    u4("tvkDaSpareStatus"),              u4("tvkDaSpareReplacedDrv"),
    u4("tvkDaSpareRebuildBlks"),         u4("tvkDaSpareCondition"),
    u4("tvkDaSpareBusNumber"),           u4("tvkDaSpareBay"),
    u4("tvkDaSpareReplacedDrvBusNumber"), u4("tvkDaSpareReplacedDrvBay"),
    u4("tvkDaSparePercentRebuild"),      text("tvkDaSpareLocationString"),
};

// The serial number has a 256-byte slot here but 33 bytes in the accelerator traps, so the two
// layouts are not interchangeable.
constexpr attr_template accel_rows[] = {
    u4("tvkDaAccelCntlrIndex"),   u4("tvkDaAccelStatus"),
    u4("tvkDaAccelMemory"),       u4("tvkDaAccelBadData"),
    u4("tvkDaAccelErrCode"),      u4("tvkDaAccelBattery"),
    u4("tvkDaAccelReadErrs"),     u4("tvkDaAccelWriteErrs"),
    u4("tvkDaAccelCondition"),    u4("tvkDaAccelReadMemory"),
    text("tvkDaAccelSerialNumber"), u4("tvkDaAccelTotalMemory"),
    u4("tvkDaAccelReadCachePercent"), u4("tvkDaAccelWriteCachePercent"),
};

// fill_drive writes these attributes by the TAPE_ constants, so both have to follow the same
// order. The names, serials and firmware it cuts to 18, 64 and 9 characters stay well within the
// 256-byte slots.
constexpr attr_template tapedrv_rows[] = {
    u4("tvkDaTapeDrvCntlrIndex"),    u4("tvkDaTapeDrvBusIndex"),
    u4("tvkDaTapeDrvScsiIdIndex"),   u4("tvkDaTapeDrvLunIndex"),
    text("tvkDaTapeDrvName"),        text("tvkDaTapeDrvSerialNumber"),
    text("tvkDaTapeDrvFwRev"),       u4("tvkDaTapeDrvStatus"),
    u4("tvkDaTapeDrvCondition"),     u4("tvkDaTapeDrvFwSubtype"),
    u4("tvkDaTapeDrvType"),          u4("tvkDaTapeDrvCleanReq"),
    u4("tvkDaTapeDrvCleanTapeRepl"), u4("tvkDaTapeDrvCleanTapeCount"),
    u4("tvkDaTapeDrvLibraryDrive"),  u4("tvkDaTapeDrvMagSize"),
    u4("tvkDaTapeDrvHotPlug"),       u4("tvkDaTapeDrvPlacement"),
    u4("tvkDaTapeDrvCurrentWidth"),  u4("tvkDaTapeDrvCurrentSpeed"),
    u4("tvkDaTapeDrvProtocol"),      u4("tvkDaTapeDrvNegotiatedLinkRate"),
};

// Kept apart from the drive table but led by the same four indexes: controller, bus, SCSI id and
// LUN. fill_counters writes them by the TAPECNT_ constants.
constexpr attr_template tapecnt_rows[] = {
    u4("tvkDaTapeCountersCntlrIndex"),        u4("tvkDaTapeCountersBusIndex"),
    u4("tvkDaTapeCountersScsiIdIndex"),       u4("tvkDaTapeCountersLunIndex"),
    u4("tvkDaTapeCountersReWrites"),          u4("tvkDaTapeCountersReReads"),
    u4("tvkDaTapeCountersTotalErrors"),       u4("tvkDaTapeCountersTotalUncorrectable"),
    u4("tvkDaTapeCountersTotalBytes"),
};

// The trap groups gather attributes of several families into one message, here controller and
// accelerator ones. Numbers that the row tables declare unsigned, such as the index and model, are
// signed here, so a row table cannot stand in for a trap group.
constexpr attr_template controller_status_trap_rows[] = {
    text("tvkDaCntlrHwLocation"), s4("tvkDaCntlrIndex"),       s4("tvkDaCntlrBoardStatus"),
    s4("tvkDaCntlrModel"),        text("tvkDaCntlrSerialNumber"), text("tvkDaCntlrFWRev"),
    s4("tvkDaAccelTotalMemory"),
};
// The controller index comes from the logical drive's own attribute, not from tvkDaCntlrIndex as
// in the controller trap.
constexpr attr_template logical_status_trap_rows[] = {
    text("tvkDaCntlrHwLocation"), s4("tvkDaLogDrvCntlrIndex"), s4("tvkDaLogDrvIndex"),
    s4("tvkDaLogDrvStatus"),
};
// The text in fifth place puts the bus number behind 256 more bytes: its offset is 3 * 4 + 2 * 256
// = 524.
constexpr attr_template spare_status_trap_rows[] = {
    text("tvkDaCntlrHwLocation"), s4("tvkDaSpareCntlrIndex"),       s4("tvkDaSparePhyDrvIndex"),
    s4("tvkDaSpareStatus"),       text("tvkDaSpareLocationString"), s4("tvkDaSpareBusNumber"),
};
// The serial number keeps the 41-byte size it has in the physical drive rows.
constexpr attr_template physical_status_trap_rows[] = {
    text("tvkDaCntlrHwLocation"),     s4("tvkDaPhyDrvCntlrIndex"), s4("tvkDaPhyDrvIndex"),
    text("tvkDaPhyDrvLocationString"), s4("tvkDaPhyDrvType"),      text("tvkDaPhyDrvModel"),
    text("tvkDaPhyDrvFWRev"),         text("tvkDaPhyDrvSerialNum", 41),
    s4("tvkDaPhyDrvFailureCode"),     s4("tvkDaPhyDrvStatus"),     s4("tvkDaPhyDrvBusNumber"),
};
// Identifies the drive by bus and bay and carries neither its status nor its failure code, unlike
// the physical status trap.
constexpr attr_template drive_threshold_trap_rows[] = {
    text("tvkDaCntlrHwLocation"), s4("tvkDaPhyDrvCntlrIndex"), s4("tvkDaPhyDrvIndex"),
    s4("tvkDaPhyDrvBusNumber"),   s4("tvkDaPhyDrvBay"),        text("tvkDaPhyDrvModel"),
    text("tvkDaPhyDrvFWRev"),     text("tvkDaPhyDrvSerialNum", 41),
};
// The first five items are those of the bad-data trap in the same order; status and error code
// follow.
constexpr attr_template accel_status_trap_rows[] = {
    text("tvkDaCntlrHwLocation"),       s4("tvkDaCntlrModel"),       s4("tvkDaAccelCntlrIndex"),
    text("tvkDaAccelSerialNumber", 33), s4("tvkDaAccelTotalMemory"), s4("tvkDaAccelStatus"),
    s4("tvkDaAccelErrCode"),
};
// Two groups view this table, so a change for the bad-data trap changes the battery trap as well.
constexpr attr_template accel_bad_data_trap_rows[] = {
    text("tvkDaCntlrHwLocation"),       s4("tvkDaCntlrModel"), s4("tvkDaAccelCntlrIndex"),
    text("tvkDaAccelSerialNumber", 33), s4("tvkDaAccelTotalMemory"),
};

// For the tape counters this is 9 * 4 + 4 = 40. It is constexpr so that the checks below run at
// build time.
constexpr int data_size_of(std::span<const attr_template> group) {
  int size = copy_address_size;
  for (const attr_template& row : group) size += row.size;
  return size;
}
// Adds the sizes in front of the row without alignment padding. For the tape serial number, row 5,
// that is 4 * 4 + 256 = 272. The row must not exceed the group's length, because the loop does not
// test it.
constexpr int offset_of(std::span<const attr_template> group, int row) {
  int offset = 0;
  for (int i = 0; i < row; ++i) offset += group[static_cast<std::size_t>(i)].size;
  return offset;
}

// Sizes the registry files of each family have.
static_assert(std::size(threshold_rows) == 36 && data_size_of(threshold_rows) == 148);
// A column added, dropped or resized breaks the build here until the expected count and size are
// changed on purpose.
static_assert(std::size(ctlr_rows) == 26 && data_size_of(ctlr_rows) == 1116);
static_assert(std::size(ctlrpf_rows) == 7 && data_size_of(ctlrpf_rows) == 32);
static_assert(std::size(phys_err_rows) == 15 && data_size_of(phys_err_rows) == 316);
static_assert(std::size(phys_rows) == 64 && data_size_of(phys_rows) == 1054);
static_assert(std::size(log_rows) == 17 && data_size_of(log_rows) == 1080);
static_assert(std::size(logpf_rows) == 13 && data_size_of(logpf_rows) == 56);
static_assert(std::size(spare_rows) == 12 && data_size_of(spare_rows) == 304);
static_assert(std::size(accel_rows) == 14 && data_size_of(accel_rows) == 312);
static_assert(std::size(tapedrv_rows) == 22 && data_size_of(tapedrv_rows) == 848);
static_assert(std::size(tapecnt_rows) == 9 && data_size_of(tapecnt_rows) == 40);
// 745 is no multiple of four, so the number stored there is unaligned and has to be copied
// bytewise, not read through an integer pointer.
static_assert(offset_of(phys_rows, 51) == 745);  // after the 41-byte serial number

// Compares by content, which ties an index constant to the column it is meant to select. The row
// has to lie within the group.
constexpr bool named(std::span<const attr_template> group, int row, std::string_view name) {
  return std::string_view(group[static_cast<std::size_t>(row)].name) == name;
}
// A column inserted or removed ahead of a checked one fails the build. Two unchecked columns that
// swap places still pass, so a reordering has to be compared with the constants by hand.
static_assert(named(ctlr_rows, CTLR_SERIAL_NUMBER, "tvkDaCntlrSerialNumber") &&
              named(ctlr_rows, CTLR_HW_LOCATION, "tvkDaCntlrHwLocation") &&
              named(ctlr_rows, CTLR_BLINK_TIME, "tvkDaCntlrBlinkTime") &&
              named(ctlr_rows, CTLR_EXTERNAL_PORTS, "tvkDaCntlrNumberOfExternalPorts"));
static_assert(named(ctlrpf_rows, CTLRPF_AVG_LATENCY, "tvkDaCntlrPerfAvgLatency"));
static_assert(named(accel_rows, ACCEL_SERIAL_NUMBER, "tvkDaAccelSerialNumber") &&
              named(accel_rows, ACCEL_WRITE_CACHE_PERCENT, "tvkDaAccelWriteCachePercent"));
static_assert(named(log_rows, LOG_PHY_DRV_IDS, "tvkDaLogDrvPhyDrvIDs") &&
              named(log_rows, LOG_BLINK_TIME, "tvkDaLogDrvBlinkTime") &&
              named(log_rows, LOG_REBUILDING_PHY_DRV, "tvkDaLogDrvRebuildingPhyDrv"));
static_assert(named(logpf_rows, LOGPF_SECTORS_WRITTEN, "tvkDaLogDrvPerfSectorsWritten"));
static_assert(named(spare_rows, SPARE_REPLACED_DRV_BAY, "tvkDaSpareReplacedDrvBay") &&
              named(spare_rows, SPARE_LOCATION_STRING, "tvkDaSpareLocationString"));

// The blink time and the last column are among those checked, so a shift anywhere in the 64
// columns is noticed.
static_assert(named(phys_rows, PHYS_SIZE, "tvkDaPhyDrvSize") &&
              named(phys_rows, PHYS_BLINK_TIME, "tvkDaPhyDrvBlinkTime") &&
              named(phys_rows, PHYS_NEGOTIATED_LINK_RATE, "tvkDaPhyDrvNegotiatedLinkRate"));
static_assert(named(threshold_rows, THR_VI_FUNCT_TEST3, "tvkDaPhyDrvThrViFunctTest3") &&
              named(threshold_rows, THR_IRQ_DEGLITCHES, "tvkDaPhyDrvThrIrqDeglitches"));
// The last column of both tape tables is checked, which catches a constant list that is longer or
// shorter than its table.
static_assert(named(tapedrv_rows, TAPE_NAME, "tvkDaTapeDrvName") &&
              named(tapedrv_rows, TAPE_NEGOTIATED_LINK_RATE, "tvkDaTapeDrvNegotiatedLinkRate") &&
              named(tapecnt_rows, TAPECNT_TOTAL_BYTES, "tvkDaTapeCountersTotalBytes"));
static_assert(named(phys_err_rows, ERR_USER_DESC, "tvkDaPhyDrvUserDesc") &&
              named(phys_err_rows, ERR_DESC, "tvkDaPhyDrvErrDesc"));

// How a family's objects are named in the agent's directory. The storage boxes are made
// in the shared layout of the storage build (agentlib/storage/box_row.h).
struct row_family {
  // Becomes part of the object path, so the lookups by name depend on it.
  const char* name;
  // A view of the static table above, not a copy.
  std::span<const attr_template> group;
  int blink_row;       // the attribute the blink handler serves, -1 none
};

// 21 is the position of tvkDaCntlrBlinkTime counted from 0; the other blink positions are counted
// the same way.
constexpr row_family ctlr_family{.name = "ctlr", .group = ctlr_rows, .blink_row = 21};
constexpr row_family ctlrpf_family{.name = "ctlrpf", .group = ctlrpf_rows, .blink_row = -1};
constexpr row_family accel_family{.name = "accel", .group = accel_rows, .blink_row = -1};
constexpr row_family log_family{.name = "log", .group = log_rows, .blink_row = 14};
constexpr row_family logpf_family{.name = "logpf", .group = logpf_rows, .blink_row = -1};
constexpr row_family spare_family{.name = "spare", .group = spare_rows, .blink_row = -1};
constexpr row_family phys_err_family{.name = "phys_err", .group = phys_err_rows, .blink_row = -1};
constexpr row_family phys_family{.name = "phys", .group = phys_rows, .blink_row = 55};
constexpr row_family threshold_family{.name = "threshold", .group = threshold_rows, .blink_row = -1};
constexpr row_family tapedrv_family{.name = "tapedrv", .group = tapedrv_rows, .blink_row = -1};
constexpr row_family tapecnt_family{.name = "tapecnt", .group = tapecnt_rows, .blink_row = -1};

// Catches a blink position that has slipped onto a read-only column after an insertion.
static_assert(ctlr_rows[21].access == RD_WR && log_rows[14].access == RD_WR &&
              phys_rows[55].access == RD_WR);

// "<directory>/<family>.<i>.<j>...".
bool row_path(const row_family& family, std::initializer_list<int> instances, char* path,
              std::size_t size) {
  // Instances 2 and 7 of the family phys give a path ending in /phys.2.7.
  std::string out = std::string(array_directory()) + "/" +
                    family.name;
  for (int n : instances) out += "." + std::to_string(n);
  // An equal length is refused as well, because the terminator needs one byte more. The path is
  // left unwritten then, and make_row gives up instead of using a shortened name.
  if (out.size() >= size) return false;
  std::memcpy(path, out.c_str(), out.size() + 1);
  return true;
}

// Does not look for an existing object of that name; a caller that may run twice has to search
// first, as make_spare_object and the tape rows do. NULL when the path is too long or the object
// cannot be created.
OBJECT_T* make_row(const row_family& family, std::initializer_list<int> instances) {
  char path[OBJECT_PATH_SIZE];
  if (!row_path(family, instances, path, sizeof path)) return nullptr;
  int count = static_cast<int>(family.group.size());
  // The data size includes the extra 4 bytes, so the last attribute ends 4 bytes before the end of
  // the data. The id is drawn only once the path is known to fit.
  OBJECT_T* object = create_object(&object_list, next_object_id(), path, 1,
                                   data_size_of(family.group), count);
  if (object == nullptr) return nullptr;
  ITEM_T* items = object_items(object);
  char* data = object_data(object);
  for (int i = 0; i < count; ++i) {
    const attr_template& row = family.group[static_cast<std::size_t>(i)];
    // The item's value pointer leads into the object's own data at the attribute's offset. Only
    // the blink position gets the set handler; a blink_row of -1 equals no i.
    define_item(i, &items[i], row.name, row.size, row.type, row.access, row.status,
                data + offset_of(family.group, i), i == family.blink_row ? blink_set_handler : nullptr);
  }
  return object;
}

// The first instance number of the drive, spare and enclosure rows. It comes from the pair's slot
// and not directly from current.slot, whereas the controller and accelerator rows use the slot
// they are passed.
int owner() { return pair_lower_slot(current.slot); }

// The last-written copy of each constructed object, by object id; an object without one
// was never written.
std::map<uint32_t, std::vector<char>> written;

}  // namespace

// The tables are private to this source; these spans give other code a view of them without
// copying. The tables last as long as the program, so the views stay valid.
const std::span<const attr_template> threshold_group = threshold_rows;
const std::span<const attr_template> ctlr_group = ctlr_rows;
const std::span<const attr_template> ctlrpf_group = ctlrpf_rows;
const std::span<const attr_template> phys_err_group = phys_err_rows;
const std::span<const attr_template> phys_group = phys_rows;
const std::span<const attr_template> log_group = log_rows;
const std::span<const attr_template> logpf_group = logpf_rows;
const std::span<const attr_template> spare_group = spare_rows;
const std::span<const attr_template> accel_group = accel_rows;
const std::span<const attr_template> tapedrv_group = tapedrv_rows;
const std::span<const attr_template> tapecnt_group = tapecnt_rows;
// The trap groups have no count or size check above, so a change to one of them does not stop the
// build.
const std::span<const attr_template> controller_status_trap_group = controller_status_trap_rows;
const std::span<const attr_template> logical_status_trap_group = logical_status_trap_rows;
const std::span<const attr_template> spare_status_trap_group = spare_status_trap_rows;
const std::span<const attr_template> physical_status_trap_group = physical_status_trap_rows;
const std::span<const attr_template> drive_threshold_trap_group = drive_threshold_trap_rows;
const std::span<const attr_template> accel_status_trap_group = accel_status_trap_rows;
const std::span<const attr_template> accel_bad_data_trap_group = accel_bad_data_trap_rows;
// The battery trap carries the bad-data trap's five items.
const std::span<const attr_template> accel_battery_trap_group = accel_bad_data_trap_rows;

// Includes the extra 4 bytes, so it is larger than the sum of the attribute sizes.
int group_data_size(std::span<const attr_template> group) { return data_size_of(group); }

// Counts from the start of the object's data, or of a buffer laid out like it; 0 for row 0.
int group_offset(std::span<const attr_template> group, int row) { return offset_of(group, row); }

OBJECT_T* make_ctlr_object(int slot) { return make_row(ctlr_family, {slot}); }
// The trailing 1 is a fixed instance: slot 3 gives a name ending in ctlrpf.3.1.
OBJECT_T* make_ctlrpf_object(int slot) { return make_row(ctlrpf_family, {slot, 1}); }
OBJECT_T* make_accel_object(int slot) { return make_row(accel_family, {slot}); }
// Uses the owner's slot, so a logical drive keeps its name as long as pair_lower_slot gives the
// same slot for the current controller.
OBJECT_T* make_log_object(int logical_drive) { return make_row(log_family, {owner(), logical_drive}); }
OBJECT_T* make_logpf_object(int logical_drive) {
  return make_row(logpf_family, {owner(), logical_drive, 1});
}

OBJECT_T* make_spare_object(int spare) {
  char name[OBJECT_NAME_SIZE];
  std::snprintf(name, sizeof name, "%s/%s.%d.%d", "qra", spare_family.name, owner(), spare);
  // The lookup comes first, so a repeated call returns the same object and keeps its id and its
  // last-written copy.
  if (OBJECT_T* existing = find_object(&object_list, 0, name)) return existing;
  return make_row(spare_family, {owner(), spare});
}

OBJECT_T* make_phys_err_object(int drive, uint16_t entry) {
  // The entry is part of the name, so each error entry of a drive has an object of its own.
  return make_row(phys_err_family, {owner(), drive, entry});
}
OBJECT_T* make_phys_object(int drive) { return make_row(phys_family, {owner(), drive}); }
OBJECT_T* make_threshold_object(int drive) { return make_row(threshold_family, {owner(), drive}); }
// Takes the controller as an argument and does not use current, unlike the disk rows. The tape
// inventory can therefore walk all its nodes without switching the current controller.
OBJECT_T* make_tapedrv_object(int controller, int bus, int target, int lun) {
  return make_row(tapedrv_family, {controller, bus, target, lun});
}
OBJECT_T* make_tapecnt_object(int controller, int bus, int target, int lun) {
  return make_row(tapecnt_family, {controller, bus, target, lun});
}
OBJECT_T* make_ss_object(int bus) {
  char path[OBJECT_PATH_SIZE];
  // snprintf returns the length the whole path needs, so a result of at least the buffer size
  // means it was cut. Nothing is created under a shortened name.
  if (std::snprintf(path, sizeof path, "%s/%s.%d.%d", stsys_directory(), BOX_FAMILY, owner(), bus) >=
      static_cast<int>(sizeof path))
    return nullptr;
  return create_box_row(&object_list, next_object_id(), path, box_writer::array);
}

OBJECT_T* find_row(const char* what, const char* directory, const char* family,
                   std::initializer_list<int> instances) {
  // Must be composed like the path in row_path: directory, slash, family, then a dot before each
  // instance number.
  std::string name = std::string(directory) + "/" + family;
  for (int n : instances) name += "." + std::to_string(n);
  OBJECT_T* row = find_object(&object_list, 0, name.c_str());
  // Only reports and never creates, so callers have to handle NULL. The message names
  // current.device, which is the right device only while current is the controller being polled.
  if (row == nullptr)
    write_log(stderr, "\nCan't find %s obj: %s for device: %s\n", what, name.c_str(),
              current.device);
  return row;
}

// Returns 1 when the object was logged, 0 when its data equals the last copy and -1 when logging
// failed.
int write_if_changed(OBJECT_T* object) {
  const char* data = object_data(object);
  auto size = static_cast<std::size_t>(object->data_size);
  auto at = written.find(object->id);
  // The sizes are compared before the bytes so that memcmp does not read past a shorter copy. An
  // object without a copy goes straight to logging, even if its data is all zero.
  if (at != written.end() && at->second.size() == size && std::memcmp(at->second.data(), data, size) == 0)
    return 0;
  if (log_data(object) != 0) return -1;  // tried again at the next refresh
  // Stored only after log_data succeeded; saving it earlier would make a failed write look
  // unchanged at the next refresh. The first write of an object creates its entry here.
  written[object->id].assign(data, data + size);
  return 1;
}

// NULL forgets all copies, and an object without a copy is no error. The next write_if_changed
// then logs even unchanged data. Copies are found by id, so one left behind would be compared with
// a later object that got the same id.
void forget_written_copy(const OBJECT_T* object) {
  if (object == nullptr)
    written.clear();
  else
    written.erase(object->id);
}
