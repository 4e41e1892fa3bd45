// The attribute names of the agent's table families, its two system information objects and
// its PCI families, in one table whose order is fixed: every definer takes its names from
// here by position, and the families' attribute tables are made from it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "agents/stdeq/stdeq.h"

// The order: slot, func, mem, irq, dma, port, free, init, serial, parallel, usb, floppyDisk,
// fixedDisk, sinfo, sinfo1, memodule, cpumicropatch, boardrev, pcislot, pcifunc, pcimem, cpu,
// fpu, cache.
inline constexpr std::array<const char*, 186> stdeq_attribute_names = {
    // slot
    "tvkSeEisaSlotIndex", "tvkSeEisaSlotRaw", "tvkSeEisaSlotBoardId", "tvkSeEisaSlotBoardName",
    "tvkSeEisaSlotCfRev", "tvkSeEisaSlotType",
    // func
    "tvkSeEisaFunctSlotIndex", "tvkSeEisaFunctIndex", "tvkSeEisaFunctStatus",
    "tvkSeEisaFunctType", "tvkSeEisaFunctCfgRev", "tvkSeEisaFunctSels", "tvkSeEisaFunctInfo",
    // mem
    "tvkSeEisaMemSlotIndex", "tvkSeEisaMemFunctIndex", "tvkSeEisaMemAllocIndex",
    "tvkSeEisaMemStartAddr", "tvkSeEisaMemSize", "tvkSeEisaMemShare", "tvkSeEisaMemType",
    "tvkSeEisaMemCache", "tvkSeEisaMemAccess", "tvkSeEisaMemDecode", "tvkSeEisaMemDataSize",
    // irq
    "tvkSeEisaIntSlotIndex", "tvkSeEisaIntFunctIndex", "tvkSeEisaIntAllocIndex",
    "tvkSeEisaIntNum", "tvkSeEisaIntShare", "tvkSeEisaIntTrigger",
    // dma
    "tvkSeEisaDmaSlotIndex", "tvkSeEisaDmaFunctIndex", "tvkSeEisaDmaAllocIndex",
    "tvkSeEisaDmaChannel", "tvkSeEisaDmaShare", "tvkSeEisaDmaTiming", "tvkSeEisaDmaXfer",
    "tvkSeEisaDmaXferCount",
    // port
    "tvkSeEisaPortSlotIndex", "tvkSeEisaPortFunctIndex", "tvkSeEisaPortAllocIndex",
    "tvkSeEisaPortAddr", "tvkSeEisaPortShare", "tvkSeEisaPortSize",
    // free
    "tvkSeEisaFreeFormSlotIndex", "tvkSeEisaFreeFormFunctIndex", "tvkSeEisaFreeFormValue",
    // init
    "tvkSeEisaInitSlotIndex", "tvkSeEisaInitFunctIndex", "tvkSeEisaInitAllocIndex",
    "tvkSeEisaInitUseMask", "tvkSeEisaInitAccess", "tvkSeEisaInitAddr", "tvkSeEisaInitValue",
    "tvkSeEisaInitMask",
    // serial, parallel, usb
    "tvkSeSerialPortIndex", "tvkSeSerialPortAddr", "tvkSeSerialPortDesc",
    "tvkSeParallelPortIndex", "tvkSeParallelPortAddr", "tvkSeParallelPortDesc",
    "tvkSeUSBPortIndex", "tvkSeUSBPortType",
    // floppyDisk, fixedDisk
    "tvkSeFloppyDiskIndex", "tvkSeFloppyDiskType",
    "tvkSeFixedDiskIndex", "tvkSeFixedDiskType", "tvkSeFixedDiskCyls", "tvkSeFixedDiskHeads",
    "tvkSeFixedDiskSectors", "tvkSeFixedDiskCapacity",
    // sinfo
    "tvkSiReboot", "tvkSiSystemId", "tvkSiSysSerialNum", "tvkSiProductId", "tvkSiProductName",
    "tvkSiRadovOdivRomDate", "tvkSiFlashRomSupport", "tvkSiAuxiliaryInput",
    "tvkSiPowerOnPassword", "tvkSiNetServerMode", "tvkSiQuickLockPassword", "tvkSiQuickBlank",
    "tvkSiDisketteBootControl", "tvkSiSerialPortAControl", "tvkSiSerialPortBControl",
    "tvkSiParallelPortControl", "tvkSiFloppyDiskControl", "tvkSiFixedDiskControl",
    "tvkSiFormFactor", "tvkSiCurRevDate", "tvkSiPrevRevDate", "tvkSiMibRevMajor",
    "tvkSiMibRevMinor", "tvkSiMibCondition", "tvkSiOsCommonPollFreq",
    "tvkSiRackServerShutdownRole", "tvkSiRackServerMasterName", "tvkSiRebootFlags",
    "tvkSiSysServiceNum", "tvkSiAssetTag", "tvkSiServerSystemId", "tvkSiSysProductId",
    // sinfo1
    "tvkSiOsCommonModuleIndex", "tvkSiOsCommonModuleName", "tvkSiOsCommonModuleVersion",
    "tvkSiOsCommonModuleDate", "tvkSiOsCommonModulePurpose",
    // memodule
    "tvkSiMemBoardIndex", "tvkSiMemModuleIndex", "tvkSiMemModuleSize", "tvkSiMemModuleType",
    "tvkSiMemModuleSpeed", "tvkSiMemModuleTechnology", "tvkSiMemModuleManufacturer",
    "tvkSiMemModulePartNo", "tvkSiMemModuleDate", "tvkSiMemModuleSerialNo",
    "tvkSiMemModuleECCStatus", "tvkSiMemModuleHwLocation", "tvkSiMemModuleFrequency",
    // cpumicropatch
    "tvkSiProcMicroPatchIndex", "tvkSiProcMicroPatchId", "tvkSiProcMicroPatchDate",
    "tvkSiProcMicroPatchFamily",
    // boardrev
    "tvkSiBoardRevSlotIndex", "tvkSiBoardRevIndex", "tvkSiBoardRevId", "tvkSiBoardRevCur",
    "tvkSiBoardRevPrev",
    // pcislot
    "tvkSePciSlotBusNumberIndex", "tvkSePciSlotDeviceNumberIndex", "tvkSePciPhysSlot",
    "tvkSePciSlotSubSystemID", "tvkSePciSlotBoardName", "tvkSePciSlotWidth",
    "tvkSePciSlotSpeed", "tvkSePciSlotExtendedInfo", "tvkSePciSlotType",
    "tvkSePciSlotCurrentMode", "tvkSePciMaxSlotSpeed", "tvkSePciXMaxSlotSpeed",
    "tvkSePciCurrentSlotSpeed",
    // pcifunc
    "tvkSePciFunctBusNumberIndex", "tvkSePciFunctDeviceNumberIndex", "tvkSePciFunctIndex",
    "tvkSePciFunctClassCode", "tvkSePciFunctClassDescription", "tvkSePciFunctDeviceID",
    "tvkSePciFunctVendorID", "tvkSePciFunctRevID", "tvkSePciFunctIntLine",
    "tvkSePciFunctDevStatus",
    // pcimem
    "tvkSePciMemoryBusNumberIndex", "tvkSePciMemoryDeviceNumberIndex",
    "tvkSePciMemoryFunctionIndex", "tvkSePciMemoryIndex", "tvkSePciMemoryBaseAddr",
    "tvkSePciMemoryType", "tvkSePciMemorySize",
    // cpu
    "tvkSeCpuUnitIndex", "tvkSeCpuSlot", "tvkSeCpuName", "tvkSeCpuSpeed", "tvkSeCpuStep",
    "tvkSeCpuStatus", "tvkSeCpuExtSpeed", "tvkSeCpuDesigner", "tvkSeCpuSocketNumber",
    "tvkSeCpuThreshPassed", "tvkSeCpuCore", "tvkSeCPUCoreIndex", "tvkSeCPUCoreThreadIndex",
    "tvkSeCPUCoreMaxThreads",
    // fpu
    "tvkSeFpuUnitIndex", "tvkSeFpuChipIndex", "tvkSeFpuSlot", "tvkSeFpuName", "tvkSeFpuSpeed",
    "tvkSeFpuType",
    // cache
    "tvkSeCpuCacheUnitIndex", "tvkSeCpuCacheLevelIndex", "tvkSeCpuCacheSize",
    "tvkSeCpuCacheSpeed", "tvkSeCpuCacheStatus", "tvkSeCpuCacheWritePolicy",
};

// Where each object's names begin in the table, and how many it has.
enum stdeq_names_at : int {
  // Each start is the previous start plus the number of names the previous object has. When an
  // object gains or loses a name, the addend to change is therefore the one on the following line,
  // and the later starts move by themselves.
  NAMES_SLOT = 0,
  // The slot object has 6 names at positions 0 to 5, so func begins at 6.
  NAMES_FUNC = NAMES_SLOT + 6,
  NAMES_MEM = NAMES_FUNC + 7,
  // 13 + 11 = 24: the eleven mem names take positions 13 to 23.
  NAMES_IRQ = NAMES_MEM + 11,
  NAMES_DMA = NAMES_IRQ + 6,
  NAMES_PORT = NAMES_DMA + 8,
  NAMES_FREE = NAMES_PORT + 6,
  NAMES_INIT = NAMES_FREE + 3,
  // Serial, parallel and usb stand under one heading in the table but are three objects, with
  // their own starts at 55, 58 and 61.
  NAMES_SERIAL = NAMES_INIT + 8,
  NAMES_PARALLEL = NAMES_SERIAL + 3,
  NAMES_USB = NAMES_PARALLEL + 3,
  // Floppy and fixed disks also share a heading; they begin at 63 and 65.
  NAMES_FLOPPY = NAMES_USB + 2,
  NAMES_FIXED = NAMES_FLOPPY + 2,
  NAMES_SINFO = NAMES_FIXED + 6,
  // The largest step: sinfo has 32 names, from 71 to 102, so sinfo1 begins at 103.
  NAMES_SINFO1 = NAMES_SINFO + 32,
  NAMES_MEMODULE = NAMES_SINFO1 + 5,
  NAMES_MICROPATCH = NAMES_MEMODULE + 13,
  NAMES_BOARDREV = NAMES_MICROPATCH + 4,
  // The PCI families lie together from here: pcislot at 130, pcifunc at 143 and pcimem at 153.
  NAMES_PCISLOT = NAMES_BOARDREV + 5,
  NAMES_PCIFUNC = NAMES_PCISLOT + 13,
  NAMES_PCIMEM = NAMES_PCIFUNC + 10,
  NAMES_CPU = NAMES_PCIMEM + 7,
  NAMES_FPU = NAMES_CPU + 14,
  NAMES_CACHE = NAMES_FPU + 6,
  // No object begins here. It is one past the last name, 180 + 6 = 186, and exists for the size
  // check that follows.
  NAMES_END = NAMES_CACHE + 6,
};
// Compares the sum of the addends with the declared array size. Adding a name therefore means
// changing both the 186 and one addend, or the build stops here.
static_assert(NAMES_END == stdeq_attribute_names.size());

// Each object's first name, so that a name added or lost shows at once.
constexpr bool stdeq_names_begin(int at, std::string_view name) {
  // The string_view compares the characters; comparing the two const char pointers would compare
  // addresses and could not serve as a compile-time check of the text.
  return std::string_view(stdeq_attribute_names[static_cast<std::size_t>(at)]) == name;
}
// Catches shifts that the size check cannot see. If one irq name were lost, position 30 would hold
// "tvkSeEisaDmaFunctIndex" instead of "tvkSeEisaDmaSlotIndex" and the build would fail. Only the
// first name of each object is compared, so two names swapped further inside an object still pass;
// their order has to be kept in step with the definer's columns by hand.
static_assert(stdeq_names_begin(NAMES_FUNC, "tvkSeEisaFunctSlotIndex") &&
              stdeq_names_begin(NAMES_MEM, "tvkSeEisaMemSlotIndex") &&
              stdeq_names_begin(NAMES_IRQ, "tvkSeEisaIntSlotIndex") &&
              stdeq_names_begin(NAMES_DMA, "tvkSeEisaDmaSlotIndex") &&
              stdeq_names_begin(NAMES_PORT, "tvkSeEisaPortSlotIndex") &&
              stdeq_names_begin(NAMES_FREE, "tvkSeEisaFreeFormSlotIndex") &&
              stdeq_names_begin(NAMES_INIT, "tvkSeEisaInitSlotIndex") &&
              stdeq_names_begin(NAMES_SERIAL, "tvkSeSerialPortIndex") &&
              stdeq_names_begin(NAMES_PARALLEL, "tvkSeParallelPortIndex") &&
              stdeq_names_begin(NAMES_USB, "tvkSeUSBPortIndex") &&
              stdeq_names_begin(NAMES_FLOPPY, "tvkSeFloppyDiskIndex") &&
              stdeq_names_begin(NAMES_FIXED, "tvkSeFixedDiskIndex") &&
              stdeq_names_begin(NAMES_SINFO, "tvkSiReboot") &&
              stdeq_names_begin(NAMES_SINFO1, "tvkSiOsCommonModuleIndex") &&
              stdeq_names_begin(NAMES_MEMODULE, "tvkSiMemBoardIndex") &&
              stdeq_names_begin(NAMES_MICROPATCH, "tvkSiProcMicroPatchIndex") &&
              stdeq_names_begin(NAMES_BOARDREV, "tvkSiBoardRevSlotIndex") &&
              stdeq_names_begin(NAMES_PCISLOT, "tvkSePciSlotBusNumberIndex") &&
              stdeq_names_begin(NAMES_PCIFUNC, "tvkSePciFunctBusNumberIndex") &&
              stdeq_names_begin(NAMES_PCIMEM, "tvkSePciMemoryBusNumberIndex") &&
              stdeq_names_begin(NAMES_CPU, "tvkSeCpuUnitIndex") &&
              stdeq_names_begin(NAMES_FPU, "tvkSeFpuUnitIndex") &&
              stdeq_names_begin(NAMES_CACHE, "tvkSeCpuCacheUnitIndex"));

// One attribute of an object as its definer writes it: the name comes from the table.
struct stdeq_column {
  // Passed on unchanged as the attribute's size; the four-byte integers of the misc table, for
  // example, use 4.
  int size;
  // One of the attribute type constants, such as SIGNED, UNSIGNED, STRING or RAW.
  int type;
  // Read-only unless the definer says otherwise, so a plain column needs just its size and type.
  int access = RD;
  // Stays null for a column without a set handler. Being last, it can be given by position only
  // after an explicit access.
  set_func handler = nullptr;
};

// The attribute table of an object whose names begin at first: the columns in order, every
// one enabled.
template <std::size_t N>
constexpr std::array<stdeq_attribute, N> stdeq_named(int first, const stdeq_column (&columns)[N]) {
  // N comes from the column list, so the result has exactly as many entries as the definer wrote.
  // Nothing compares N with the number of names the object has: seven columns starting at
  // NAMES_SLOT would give the seventh the first func name. In a constant expression, a position
  // beyond the 186 names stops the build.
  std::array<stdeq_attribute, N> table{};
  // Column i gets the name at first + i. With first = NAMES_USB, which is 61, column 0 becomes
  // "tvkSeUSBPortIndex" and column 1 "tvkSeUSBPortType". Reordering the columns without the names
  // would attach a size and type to the wrong name.
  for (std::size_t i = 0; i < N; ++i)
    table[i] = {.name = stdeq_attribute_names[static_cast<std::size_t>(first) + i],
                .size = columns[i].size,
                .type = columns[i].type,
                .access = columns[i].access,
                .handler = columns[i].handler};
  // The names are pointers into the shared table, not copies; with constant arguments the whole
  // table can be built at compile time.
  return table;
}
