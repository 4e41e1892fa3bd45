// The trap records: one kind per trap, with its file, number and variables. A trap's
// variables are a registry record of their own, written to its trap file in the fca
// directory for the SMUX daemon to read, outside object_list.
#include "agents/fca/trapfile.h"

#include <cstdio>
#include <iterator>

#include "agentlib/agent/runtime.h"
#include "agents/fca/objects.h"

namespace {

// Defines what each trap carries and builds the record it is sent with. The kinds table ties a
// trap to its file name, number and variable list, and the record class turns such an entry into a
// registry object with one item per variable. A caller constructs the record, asks made(), fills
// the variables in the order of the list through text and number, and then calls send, which
// writes the file, hands the trap over and advances the counter. The variable lists, the enum and
// the callers' fill order must therefore change together.
constexpr fca_trap_variable text(const char* name, std::uint16_t size = 256) {
  return {.name = name, .size = size, .type = STRING};
}
constexpr fca_trap_variable number(const char* name) { return {.name = name, .size = 4, .type = SIGNED}; }

// Every kind starts with these two, so each fill begins with the storage system's name and time.
constexpr fca_trap_variable CHASSIS_NAME = text("tvkSsChassisName");
constexpr fca_trap_variable CHASSIS_TIME = number("tvkSsChassisTime");

constexpr fca_trap_variable controller_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaCntlrBoxIoSlot"), number("tvkFcaCntlrStatus"),
    number("tvkFcaCntlrModel"), text("tvkFcaCntlrSerialNumber"), number("tvkFcaAccelTotalMemory"),
};
constexpr fca_trap_variable accelerator_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaAccelBoxIoSlot"), number("tvkFcaAccelStatus"),
    number("tvkFcaCntlrModel"), text("tvkFcaAccelSerialNumber"), number("tvkFcaAccelTotalMemory"),
    number("tvkFcaAccelErrCode"),
};
// Shared by battery_lost and battery_failed; no status is among the variables, the trap's number
// alone tells the two apart.
constexpr fca_trap_variable battery_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaAccelBoxIoSlot"), number("tvkFcaCntlrModel"),
    text("tvkFcaAccelSerialNumber"), number("tvkFcaAccelTotalMemory"),
};
constexpr fca_trap_variable logical_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaLogDrvIndex"), number("tvkFcaLogDrvStatus"),
};
// The longest list. MAX_VARIABLES has to grow with it.
constexpr fca_trap_variable physical_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaPhyDrvBusNumber"), number("tvkFcaPhyDrvBay"),
    number("tvkFcaPhyDrvStatus"), text("tvkFcaPhyDrvModel"), text("tvkFcaPhyDrvSerialNum"),
    text("tvkFcaPhyDrvFWRev"), number("tvkFcaPhyDrvFailureCode"),
};
constexpr fca_trap_variable spare_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaSpareBusNumber"), number("tvkFcaSpareBay"),
    number("tvkFcaSpareStatus"),
};
constexpr fca_trap_variable supply_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkSsPowerSupplyBay"), number("tvkSsPowerSupplyStatus"),
    text("tvkSsPowerSupplySerialNumber"), text("tvkSsPowerSupplyBoardRevision"),
    text("tvkSsPowerSupplyFirmwareRevision"),
};
constexpr fca_trap_variable ups_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkSsPowerSupplyBay"), number("tvkSsPowerSupplyUpsStatus"),
};
constexpr fca_trap_variable fan_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkSsFanModuleLocation"), number("tvkSsFanModuleStatus"),
    text("tvkSsFanModuleSerialNumber"), text("tvkSsFanModuleBoardRevision"),
};
constexpr fca_trap_variable temperature_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkSsTempSensorLocation"), number("tvkSsTempSensorStatus"),
    number("tvkSsTempSensorCurrentValue"),
};
// The three backplane kinds differ only in the name of their last variable. The text widths 9, 17
// and 40 are those of the backplane attribute table.
#define BACKPLANE_VARIABLES(status)                                                                        \
  CHASSIS_NAME, CHASSIS_TIME, number("tvkSsBackplaneIndex"), text("tvkSsBackplaneVendor", 9),              \
      text("tvkSsBackplaneModel", 17), text("tvkSsBackplaneSerialNumber", 40), number(status)
constexpr fca_trap_variable backplane_fan_variables[] = {BACKPLANE_VARIABLES("tvkSsBackplaneFanStatus")};
constexpr fca_trap_variable backplane_temperature_variables[] = {BACKPLANE_VARIABLES("tvkSsBackplaneTempStatus")};
constexpr fca_trap_variable backplane_power_variables[] = {BACKPLANE_VARIABLES("tvkSsBackplaneFtpsStatus")};
#undef BACKPLANE_VARIABLES

// Unlike the sum in tables.cpp, this one adds no touched word: a logical drive trap is 256 + 3 * 4
// = 268.
constexpr int data_size(std::span<const fca_trap_variable> variables) {
  int n = 0;
  for (const auto& v : variables) n += v.size;
  return n;
}

// The digits in the file name and the number sent are separate: trap16007 goes out as 16020.
// Neither can be derived from the other.
#define KIND(f, c, n, v) {.file = f, .counted = c, .number = n, .variables = v, .data_size = data_size(v)}
// In the order of fca_trap.
constexpr fca_trap_kind kinds[] = {
    KIND("trap16007", true, 16020, controller_variables),
    KIND("trap16004", true, 16017, accelerator_variables),
    KIND("trap16005", true, 16018, battery_variables),
    KIND("trap16006", true, 16019, battery_variables),
    KIND("trap16001", true, 16001, logical_variables),
    KIND("trap16003", true, 16016, physical_variables),
    KIND("trap16002", true, 16002, spare_variables),
    KIND("trap8017", false, 8021, supply_variables),
    KIND("trap8018", false, 8018, ups_variables),
    KIND("trap8016", false, 8020, fan_variables),
    KIND("trap8019", false, 8019, temperature_variables),
    KIND("trap8022", false, 8022, backplane_fan_variables),
    KIND("trap8023", false, 8023, backplane_temperature_variables),
    KIND("trap8024", false, 8024, backplane_power_variables),
};
#undef KIND
// Catches a missing entry, not two in the wrong order.
static_assert(std::size(kinds) == FCA_TRAP_KINDS);

constexpr int size_of(fca_trap t) { return kinds[static_cast<int>(t)].data_size; }

// The records' sizes are those the SMUX daemon's peers know them by.
static_assert(size_of(fca_trap::controller) == 532 && size_of(fca_trap::accelerator) == 536 &&
              size_of(fca_trap::battery_lost) == 528);
static_assert(size_of(fca_trap::logical) == 268 && size_of(fca_trap::physical) == 1044 &&
              size_of(fca_trap::spare) == 272);
static_assert(size_of(fca_trap::supply) == 1036 && size_of(fca_trap::ups) == 268 && size_of(fca_trap::fan) == 780);
// The last two backplane kinds need no check of their own, since their variables come from the
// same macro.
static_assert(size_of(fca_trap::temperature) == 272 && size_of(fca_trap::backplane_fan) == 334);

constexpr int MAX_VARIABLES = 9;

}  // namespace

const fca_trap_kind& fca_trap_kind_of(fca_trap trap) { return kinds[static_cast<int>(trap)]; }

fca_trap_record::fca_trap_record(fca_trap trap, std::uint16_t* counter) : kind_(fca_trap_kind_of(trap)) {
  // Without a counter, also for a counted kind, the file name gets no number.
  counter_ = kind_.counted ? counter : nullptr;
  int n = counter_ != nullptr ? std::snprintf(path_, sizeof path_, "%s/%s.%d", fca_directory(), kind_.file, *counter_)
                              : std::snprintf(path_, sizeof path_, "%s/%s", fca_directory(), kind_.file);
  const int count = static_cast<int>(kind_.variables.size());
  // snprintf returns the length it needed, so a result of sizeof path_ or more means a cut path;
  // no object is made then, rather than one under a wrong name.
  if (n > 0 && n < static_cast<int>(sizeof path_))
    object_ = create_object(nullptr, next_object_id(), path_, 1, kind_.data_size, count);
  if (object_ == nullptr) {
    std::printf("can't create trap obj  path=%s\n", path_);
    std::fflush(stdout);
    return;
  }
  ITEM_T* items = object_items(object_);
  char* data = object_data(object_);
  // The running offset places the variables back to back: for a logical drive trap at 0, 256, 260
  // and 264.
  for (int i = 0, at = 0; i < count; ++i) {
    const fca_trap_variable& v = kind_.variables[static_cast<std::size_t>(i)];
    define_item(i, &items[i], v.name, v.size, v.type, RD, ENABLED, data + at, nullptr);
    at += v.size;
  }
}

fca_trap_record::~fca_trap_record() { free_object(object_); }

// Fills the next variable by position, without comparing its type; a value beyond the last
// variable is dropped. Needs a made record.
fca_trap_record& fca_trap_record::text(const char* value) {
  if (ITEM_T* item = next()) item_set_text(item, value);
  return *this;
}

// Keeps the low 32 bits as a signed number: 3000000000 is stored as -1294967296.
fca_trap_record& fca_trap_record::number(std::int64_t value) {
  if (ITEM_T* item = next()) item_set_i32(item, static_cast<std::int32_t>(value));
  return *this;
}

void fca_trap_record::send(const char* message) {
  // The file is written first, because the daemon reads the variables from it once it has the
  // trap.
  log_data(object_);
  // send_trap takes the variables as a list of item positions; all are sent, 0 to count - 1.
  int indices[MAX_VARIABLES];
  const int count = object_->item_count;
  for (int i = 0; i < count; ++i) indices[i] = i;
  send_trap(object_, indices, count, message, kind_.number);
  // Moves on only after sending, so the next trap gets a new file. The 16-bit counter goes from
  // 65535 to 0, and names then repeat.
  if (counter_ != nullptr) ++*counter_;
}

ITEM_T* fca_trap_record::next() { return next_ < object_->item_count ? &object_items(object_)[next_++] : nullptr; }
