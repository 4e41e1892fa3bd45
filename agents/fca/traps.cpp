// The agent's traps. A trap's variables are a registry record of their own, written to its
// trap file in the fca directory for the SMUX daemon to read, outside object_list; the
// array trap files are numbered by a counter per kind, the storage-system ones have fixed
// names, so a later trap of the kind overwrites the file.
#include "agents/fca/traps.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/registry.h"
#include "agents/fca/objects.h"
#include "platform/dev/le.h"

namespace {

struct trap_variable {
  const char* name;
  std::uint16_t size;
  std::uint8_t type;  // STRING or SIGNED
};

constexpr trap_variable text(const char* name, std::uint16_t size = 256) {
  return {.name = name, .size = size, .type = STRING};
}
constexpr trap_variable number(const char* name) { return {.name = name, .size = 4, .type = SIGNED}; }

constexpr trap_variable CHASSIS_NAME = text("tvkSsChassisName");
constexpr trap_variable CHASSIS_TIME = number("tvkSsChassisTime");

constexpr trap_variable controller_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaCntlrBoxIoSlot"), number("tvkFcaCntlrStatus"),
    number("tvkFcaCntlrModel"), text("tvkFcaCntlrSerialNumber"), number("tvkFcaAccelTotalMemory"),
};
constexpr trap_variable accelerator_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaAccelBoxIoSlot"), number("tvkFcaAccelStatus"),
    number("tvkFcaCntlrModel"), text("tvkFcaAccelSerialNumber"), number("tvkFcaAccelTotalMemory"),
    number("tvkFcaAccelErrCode"),
};
constexpr trap_variable battery_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaAccelBoxIoSlot"), number("tvkFcaCntlrModel"),
    text("tvkFcaAccelSerialNumber"), number("tvkFcaAccelTotalMemory"),
};
constexpr trap_variable logical_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaLogDrvIndex"), number("tvkFcaLogDrvStatus"),
};
constexpr trap_variable physical_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaPhyDrvBusNumber"), number("tvkFcaPhyDrvBay"),
    number("tvkFcaPhyDrvStatus"), text("tvkFcaPhyDrvModel"), text("tvkFcaPhyDrvSerialNum"),
    text("tvkFcaPhyDrvFWRev"), number("tvkFcaPhyDrvFailureCode"),
};
constexpr trap_variable spare_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkFcaSpareBusNumber"), number("tvkFcaSpareBay"),
    number("tvkFcaSpareStatus"),
};
constexpr trap_variable supply_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkSsPowerSupplyBay"), number("tvkSsPowerSupplyStatus"),
    text("tvkSsPowerSupplySerialNumber"), text("tvkSsPowerSupplyBoardRevision"),
    text("tvkSsPowerSupplyFirmwareRevision"),
};
constexpr trap_variable ups_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkSsPowerSupplyBay"), number("tvkSsPowerSupplyUpsStatus"),
};
constexpr trap_variable fan_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkSsFanModuleLocation"), number("tvkSsFanModuleStatus"),
    text("tvkSsFanModuleSerialNumber"), text("tvkSsFanModuleBoardRevision"),
};
constexpr trap_variable temperature_variables[] = {
    CHASSIS_NAME, CHASSIS_TIME, number("tvkSsTempSensorLocation"), number("tvkSsTempSensorStatus"),
    number("tvkSsTempSensorCurrentValue"),
};
#define BACKPLANE_VARIABLES(status)                                                                        \
  CHASSIS_NAME, CHASSIS_TIME, number("tvkSsBackplaneIndex"), text("tvkSsBackplaneVendor", 9),              \
      text("tvkSsBackplaneModel", 17), text("tvkSsBackplaneSerialNumber", 40), number(status)
constexpr trap_variable backplane_fan_variables[] = {BACKPLANE_VARIABLES("tvkSsBackplaneFanStatus")};
constexpr trap_variable backplane_temperature_variables[] = {BACKPLANE_VARIABLES("tvkSsBackplaneTempStatus")};
constexpr trap_variable backplane_power_variables[] = {BACKPLANE_VARIABLES("tvkSsBackplaneFtpsStatus")};
#undef BACKPLANE_VARIABLES

// One kind of trap: its file (with the counter as ".%d" when counted), number and variables.
struct trap_kind {
  const char* file;
  bool counted;
  int number;
  std::span<const trap_variable> variables;
  int data_size;
};

constexpr int data_size(std::span<const trap_variable> variables) {
  int n = 0;
  for (const auto& v : variables) n += v.size;
  return n;
}

#define KIND(f, c, n, v) {.file = f, .counted = c, .number = n, .variables = v, .data_size = data_size(v)}
constexpr trap_kind CONTROLLER = KIND("trap16007", true, 16020, controller_variables);
constexpr trap_kind ACCELERATOR = KIND("trap16004", true, 16017, accelerator_variables);
constexpr trap_kind BATTERY_LOST = KIND("trap16005", true, 16018, battery_variables);
constexpr trap_kind BATTERY_FAILED = KIND("trap16006", true, 16019, battery_variables);
constexpr trap_kind LOGICAL = KIND("trap16001", true, 16001, logical_variables);
constexpr trap_kind PHYSICAL = KIND("trap16003", true, 16016, physical_variables);
constexpr trap_kind SPARE = KIND("trap16002", true, 16002, spare_variables);
constexpr trap_kind SUPPLY = KIND("trap8017", false, 8021, supply_variables);
constexpr trap_kind UPS = KIND("trap8018", false, 8018, ups_variables);
constexpr trap_kind FAN = KIND("trap8016", false, 8020, fan_variables);
constexpr trap_kind TEMPERATURE = KIND("trap8019", false, 8019, temperature_variables);
constexpr trap_kind BACKPLANE_FAN = KIND("trap8022", false, 8022, backplane_fan_variables);
constexpr trap_kind BACKPLANE_TEMPERATURE = KIND("trap8023", false, 8023, backplane_temperature_variables);
constexpr trap_kind BACKPLANE_POWER = KIND("trap8024", false, 8024, backplane_power_variables);
#undef KIND

// The records' sizes are those the SMUX daemon's peers know them by.
static_assert(CONTROLLER.data_size == 532 && ACCELERATOR.data_size == 536 && BATTERY_LOST.data_size == 528);
static_assert(LOGICAL.data_size == 268 && PHYSICAL.data_size == 1044 && SPARE.data_size == 272);
static_assert(SUPPLY.data_size == 1036 && UPS.data_size == 268 && FAN.data_size == 780);
static_assert(TEMPERATURE.data_size == 272 && BACKPLANE_FAN.data_size == 334);

constexpr int MAX_VARIABLES = 9;

// A trap's record, filled variable by variable in the kind's order, then sent.
class trap_record {
 public:
  trap_record(const trap_kind& kind, std::uint16_t* counter) : kind_(kind), counter_(counter) {
    int n = counter != nullptr ? std::snprintf(path_, sizeof path_, "%s/%s.%d", fca_directory(), kind.file, *counter)
                               : std::snprintf(path_, sizeof path_, "%s/%s", fca_directory(), kind.file);
    const int count = static_cast<int>(kind.variables.size());
    if (n > 0 && n < static_cast<int>(sizeof path_))
      object_ = create_object(nullptr, next_object_id(), path_, 1, kind.data_size, count);
    if (object_ == nullptr) {
      std::printf("can't create trap obj  path=%s\n", path_);
      std::fflush(stdout);
      return;
    }
    ITEM_T* items = object_items(object_);
    char* data = object_data(object_);
    for (int i = 0, at = 0; i < count; ++i) {
      const trap_variable& v = kind.variables[static_cast<std::size_t>(i)];
      define_item(i, &items[i], v.name, v.size, v.type, RD, ENABLED, data + at, nullptr);
      at += v.size;
    }
  }
  ~trap_record() { free_object(object_); }
  trap_record(const trap_record&) = delete;
  trap_record& operator=(const trap_record&) = delete;

  bool made() const { return object_ != nullptr; }

  trap_record& text(const char* value) {
    if (ITEM_T* item = next()) item_set_text(item, value);
    return *this;
  }
  trap_record& number(std::int64_t value) {
    if (ITEM_T* item = next()) item_set_i32(item, static_cast<std::int32_t>(value));
    return *this;
  }

  // Writes the trap file and hands the trap over with every variable; the file stays.
  void send(const char* message) {
    log_data(object_);
    int indices[MAX_VARIABLES];
    const int count = object_->item_count;
    for (int i = 0; i < count; ++i) indices[i] = i;
    send_trap(object_, indices, count, message, kind_.number);
    if (counter_ != nullptr) ++*counter_;
  }

 private:
  ITEM_T* next() { return next_ < object_->item_count ? &object_items(object_)[next_++] : nullptr; }

  const trap_kind& kind_;
  std::uint16_t* counter_;
  char path_[OBJECT_PATH_SIZE] = {};
  OBJECT_T* object_ = nullptr;
  int next_ = 0;
};

template <class... Args>
std::string message_text(const char* f, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, f, args...);
  return text;
}

// Raises a trap of the kind with the variables fill gives. False when its record could
// not be made.
template <class Fill>
bool raise(const trap_kind& kind, std::uint16_t* counter, const std::string& message, Fill fill) {
  trap_record record(kind, kind.counted ? counter : nullptr);
  if (!record.made()) return false;
  fill(record);
  record.send(message.c_str());
  return true;
}

// What a check does with one watched status: raises the trap when the rule says so, then
// remembers the new status; false (nothing remembered) when the trap's record could not be
// made.
template <class Raise>
bool watch(std::uint8_t* previous, std::uint8_t now, bool fires, Raise raise_trap) {
  if (fires && !raise_trap()) return false;
  *previous = now;
  return true;
}

void check_controllers(const FcaList& list, fca_trap_state* st) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaController* c : b->controllers) {
      if (c == nullptr) continue;
      const bool fires = fca_fires_from_bad(c->previous_status, c->status, 3);
      if (!watch(&c->previous_status, c->status, fires, [&] {
            return raise(CONTROLLER, &st->controller,
                         message_text("Array Controller Status Change. Status is now: %s\n", fca_controller_status_text(c->status)),
                         [&](trap_record& r) {
                           r.text(c->box_name).number(c->time).number(c->io_slot).number(c->status);
                           r.number(c->model).text(c->serial).number(c->accel.total_memory);
                         });
          }))
        return;
    }
}

void check_accelerators(const FcaList& list, fca_trap_state* st) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaController* c : b->controllers) {
      if (c == nullptr) continue;
      FcaAccelerator& a = c->accel;
      auto battery = [&](trap_record& r) {
        r.text(c->box_name).number(c->time).number(a.io_slot).number(c->model).text(a.serial).number(a.total_memory);
      };
      if (!watch(&a.previous_status, a.status, fca_fires_from_bad(a.previous_status, a.status, 4), [&] {
            return raise(ACCELERATOR, &st->accelerator,
                         message_text("Accelerator Board Status Change, Status is now %s\n", fca_accelerator_status_text(a.status)),
                         [&](trap_record& r) {
                           r.text(c->box_name).number(c->time).number(a.io_slot).number(a.status).number(c->model);
                           r.text(a.serial).number(a.total_memory).number(a.error_code);
                         });
          }))
        return;
      if (!watch(&a.previous_bad_data, a.bad_data, fca_fires_on_entering(a.previous_bad_data, a.bad_data, 3), [&] {
            return raise(BATTERY_LOST, &st->accelerator, "Accelerator lost battery power.  Data Loss possible.\n", battery);
          }))
        return;
      if (!watch(&a.previous_battery, a.battery, fca_fires_on_entering(a.previous_battery, a.battery, 4), [&] {
            return raise(BATTERY_FAILED, &st->accelerator, "Array Accelerator Battery Failed\n", battery);
          }))
        return;
    }
}

void check_logical_drives(const FcaList& list, fca_trap_state* st) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaLogical* d = b->logicals; d != nullptr; d = d->next)
      if (!watch(&d->previous_status, d->status, fca_fires_from_bad(d->previous_status, d->status, 3), [&] {
            return raise(LOGICAL, &st->logical,
                         message_text("Logical drive status changes. Status is now %s\n", fca_logical_status_text(d->status)),
                         [&](trap_record& r) { r.text(b->name).number(b->time).number(d->number).number(d->status); });
          }))
        return;
}

// A failed drive may no longer answer: what says which drive it was comes from its object
// as last written.
struct drive_identity {
  std::int64_t bus, bay, failure_code;
  std::string model, serial, firmware;
};

drive_identity identity_of(const FcaBox& box, const FcaPhysical& d) {
  drive_identity id{.bus = d.bus, .bay = d.bay, .failure_code = d.failure_code,
                    .model = d.model, .serial = d.serial, .firmware = d.firmware};
  if (d.status != 6) return id;
  char path[OBJECT_PATH_SIZE];
  std::snprintf(path, sizeof path, "%s/%s.%d.%d", fca_directory(), "phy", box.number, d.id);
  const char* name = std::strrchr(path, '/');
  while (name > path && name[-1] != '/') --name;  // the last two components
  const OBJECT_T* object = find_object(&object_list, 0, name);
  if (object == nullptr) {
    std::printf("can't find the object path = %s\n", path);
    std::fflush(stdout);
    return id;
  }
  const ITEM_T* items = object_items(object);
  auto value = [&](const char* attribute, std::int64_t fallback) {
    int i = lookup_item(object, attribute);
    return i < 0 ? fallback : static_cast<std::int64_t>(item_get_u32(&items[i]));
  };
  auto text = [&](const char* attribute, const std::string& fallback) {
    int i = lookup_item(object, attribute);
    return i < 0 ? fallback : std::string(item_text(&items[i]));
  };
  id.bus = value("tvkFcaPhyDrvBusNumber", id.bus);
  id.bay = value("tvkFcaPhyDrvBay", id.bay);
  id.failure_code = value("tvkFcaPhyDrvFailureCode", id.failure_code);
  id.model = text("tvkFcaPhyDrvModel", id.model);
  id.serial = text("tvkFcaPhyDrvSerialNum", id.serial);
  id.firmware = text("tvkFcaPhyDrvFWRev", id.firmware);
  return id;
}

void check_physical_drives(const FcaList& list, fca_trap_state* st) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaPhysical* d = b->physicals; d != nullptr; d = d->next) d->monitoring_read = 0;
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaPhysical* d = b->physicals; d != nullptr; d = d->next) {
      const bool fires = fca_fires_physical(d->previous_status, d->status, st->physical_checked);
      if (!watch(&d->previous_status, d->status, fires, [&] {
            const drive_identity id = identity_of(*b, *d);
            return raise(PHYSICAL, &st->physical,
                         message_text("Physical Drive Status Change. Status is now %s for physical drive on bus %d, bay %d\n",
                                fca_physical_status_text(d->status), static_cast<int>(id.bus), static_cast<int>(id.bay)),
                         [&](trap_record& r) {
                           r.text(b->name).number(b->time).number(id.bus).number(id.bay).number(d->status);
                           r.text(id.model.c_str()).text(id.serial.c_str()).text(id.firmware.c_str());
                           r.number(id.failure_code);
                         });
          }))
        return;
    }
  st->physical_checked = true;
}

void check_spares(const FcaList& list, fca_trap_state* st) {
  // The next refresh ranks the spares anew, also those a failed trap leaves unchecked.
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaSpare* s = b->spares; s != nullptr; s = s->next) s->updated = 0;
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaSpare* s = b->spares; s != nullptr; s = s->next) {
      if (!watch(&s->previous_status, s->status, fca_fires_from_bad(s->previous_status, s->status, 3), [&] {
            return raise(SPARE, &st->spare, message_text("Spare Drive Status Change. Status is now %d\n", s->status),
                         [&](trap_record& r) {
                           r.text(b->name).number(b->time).number(s->bus).number(s->bay).number(s->status);
                         });
          }))
        return;
    }
}

void check_environment(const FcaList& list) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next) {
    for (FcaPowerSupply& s : b->supplies) {
      if (!watch(&s.previous_status, s.status, fca_fires_from_bad(s.previous_status, s.status, 4), [&] {
            return raise(SUPPLY, nullptr, message_text("Storage system power supply status changed to %d.\n", s.status),
                         [&](trap_record& r) {
                           r.text(b->name).number(b->time).number(s.bay).number(s.status);
                           r.text(s.serial).text(s.board_revision).text(s.firmware_revision);
                         });
          }))
        return;
      if (!watch(&s.previous_ups_status, s.ups_status, fca_fires_from_bad(s.previous_ups_status, s.ups_status, 4), [&] {
            return raise(UPS, nullptr, message_text("Storage system power supply UPS status changed to %d.\n", s.ups_status),
                         [&](trap_record& r) { r.text(b->name).number(b->time).number(s.bay).number(s.ups_status); });
          }))
        return;
    }
    for (FcaFan& f : b->fans)
      if (!watch(&f.previous_status, f.status, fca_fires_from_bad(f.previous_status, f.status, 4), [&] {
            return raise(FAN, nullptr, message_text("Storage system fan status changed to %d.\n", f.status),
                         [&](trap_record& r) {
                           r.text(b->name).number(b->time).number(f.location).number(f.status);
                           r.text(f.serial).text(f.board_revision);
                         });
          }))
        return;
    for (FcaTemperature& t : b->temperatures)
      if (!watch(&t.previous_status, t.status, fca_fires_from_bad(t.previous_status, t.status, 3), [&] {
            return raise(TEMPERATURE, nullptr, message_text("Storage system temperature sensor status changed to %d.\n", t.status),
                         [&](trap_record& r) {
                           r.text(b->name).number(b->time).number(t.location).number(t.status).number(t.value);
                         });
          }))
        return;
  }
}

void check_backplanes(const FcaList& list) {
  struct item {
    const trap_kind& kind;
    fca_backplane_item which;
    const char* message;
  };
  static constexpr item items[] = {
      {.kind = BACKPLANE_FAN, .which = fca_backplane_item::fan, .message = "Storage system fan status changed to %s.\n"},
      {.kind = BACKPLANE_TEMPERATURE, .which = fca_backplane_item::temperature,
       .message = "Storage system temperature status changed to %s.\n"},
      {.kind = BACKPLANE_POWER, .which = fca_backplane_item::power,
       .message = "Storage system power supply status changed to %s.\n"},
  };
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaBackplane& p : b->backplanes) {
      if (p.absent) continue;
      for (const item& i : items) {
        std::uint8_t* previous = i.which == fca_backplane_item::fan           ? &p.previous_fan
                                 : i.which == fca_backplane_item::temperature ? &p.previous_temperature
                                                                              : &p.previous_power;
        const std::uint8_t now = i.which == fca_backplane_item::fan           ? p.fan_status
                                 : i.which == fca_backplane_item::temperature ? p.temperature_status
                                                                              : p.power_status;
        if (!watch(previous, now, fca_fires_backplane(*previous, now), [&] {
              return raise(i.kind, nullptr, message_text(i.message, fca_backplane_status_text(i.which, now)),
                           [&](trap_record& r) {
                             r.text(b->name).number(b->time).number(p.number).text(p.vendor).text(p.model);
                             r.text(p.serial).number(now);
                           });
            }))
          return;
      }
    }
}

}  // namespace

bool fca_fires_from_bad(std::uint8_t old, std::uint8_t now, std::uint8_t first_bad) {
  return now != old && (old != 0 || now >= first_bad);
}

bool fca_fires_physical(std::uint8_t old, std::uint8_t now, bool checked_before) {
  return now != old && (checked_before || (old == 0 && now > 3));
}

bool fca_fires_backplane(std::uint8_t old, std::uint8_t now) {
  return now != old && (old != 0 || now == 4 || now == 5);
}

bool fca_fires_on_entering(std::uint8_t old, std::uint8_t now, std::uint8_t state) {
  return now != old && now == state;
}

const char* fca_controller_status_text(std::uint8_t status) {
  switch (status) {
    case 1: return "Other";
    case 2: return "Ok";
    case 3: return "Failed";
    case 4: return "Offline";
    default: return "Unknown";
  }
}

const char* fca_accelerator_status_text(std::uint8_t status) {
  switch (status) {
    case 3: return "Enabled";
    case 4: return "Temp Disabled";
    case 5: return "Perm Disabled";
    default: return "Unknown";
  }
}

const char* fca_logical_status_text(std::uint8_t status) {
  switch (status) {
    case 2: return "Ok";
    case 3: return "Failed";
    case 5: return "Recovering";
    case 6: return "Ready to Rebuild";
    case 7: return "Rebuilding";
    default: return "Unknown";
  }
}

const char* fca_physical_status_text(std::uint8_t status) {
  switch (status) {
    case 3: return "Ok";
    case 5: return "Prefail";
    case 6: return "Failed";
    default: return "Unknown";
  }
}

const char* fca_backplane_status_text(fca_backplane_item item, std::uint8_t status) {
  switch (status) {
    case 2:
      return item == fca_backplane_item::fan           ? "No Fan Monitoring"
             : item == fca_backplane_item::temperature ? "No temperature Monitoring"
                                                       : "No Redundant supply";
    case 3: return "OK";
    case 4: return "Degraded";
    case 5: return "Failed";
    default: return "Unknown";
  }
}

void fca_trap_checks(FcaList* list, fca_trap_state* state) {
  check_controllers(*list, state);
  check_accelerators(*list, state);
  check_logical_drives(*list, state);
  check_physical_drives(*list, state);
  check_spares(*list, state);
  check_environment(*list);
  check_backplanes(*list);
}
