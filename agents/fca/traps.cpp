// The agent's trap checks: the firing rules, the texts and the values of each trap's
// variables (trapfile.cpp has the records they go in).
#include "agents/fca/traps.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/registry.h"
#include "agents/fca/objects.h"
#include "agents/fca/trapfile.h"

namespace {

// Compares each watched status in the model with the value remembered from the last check and
// raises a trap where the rule for that kind of part says so. The check functions walk the boxes
// and pass every status through watch, which calls raise, which builds, fills and sends an
// fca_trap_record. The remembered values live in the model's own nodes, the file counters and the
// first-pass flag in fca_trap_state, so both must survive from one cycle to the next. A record
// that cannot be made ends that one check, and what it left is compared again next time.
template <class... Args>
std::string message_text(const char* f, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, f, args...);
  return text;
}

// Raises a trap of the kind with the variables fill gives. False when its record could
// not be made.
template <class Fill>
bool raise(fca_trap kind, std::uint16_t* counter, const std::string& message, Fill fill) {
  // Lives until the end of this function; its destructor then frees the object, while the trap
  // file stays.
  fca_trap_record record(kind, counter);
  // Filling and sending both dereference the object, so they must not be reached without one.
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
  // On failure the old status stays in place, so the same change fires again at the next check. A
  // change that does not fire is still remembered below.
  if (fires && !raise_trap()) return false;
  *previous = now;
  return true;
}

// The list is const, but the nodes it points to are not: this and the other checks write the
// remembered statuses into them.
void check_controllers(const FcaList& list, fca_trap_state* st) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaController* c : b->controllers) {
      // A box's controller positions can be empty.
      if (c == nullptr) continue;
      // With 3 as the first bad status, a controller first seen as 2 (Ok) is silent and one first
      // seen as 3 (Failed) fires; later every change fires, also the one from 3 back to 2.
      const bool fires = fca_fires_from_bad(c->previous_status, c->status, 3);
      if (!watch(&c->previous_status, c->status, fires, [&] {
            return raise(fca_trap::controller, &st->controller,
                         message_text("Array Controller Status Change. Status is now: %s\n", fca_controller_status_text(c->status)),
                         [&](fca_trap_record& r) {
                           // Values go in by position, so this order must match
                           // controller_variables in trapfile.cpp.
                           r.text(c->box_name).number(c->time).number(c->io_slot).number(c->status);
                           r.number(c->model).text(c->serial).number(c->accel.total_memory);
                         });
          }))
        return;
    }
}

// Watches three statuses of each accelerator one after the other. If the second trap cannot be
// made, the first status is already remembered, so its trap is not repeated at the next check.
void check_accelerators(const FcaList& list, fca_trap_state* st) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaController* c : b->controllers) {
      if (c == nullptr) continue;
      FcaAccelerator& a = c->accel;
      // Fills the variables common to both battery traps, in the order of battery_variables.
      auto battery = [&](fca_trap_record& r) {
        r.text(c->box_name).number(c->time).number(a.io_slot).number(c->model).text(a.serial).number(a.total_memory);
      };
      // Here 3 (Enabled) is still good, so the first bad status is 4.
      if (!watch(&a.previous_status, a.status, fca_fires_from_bad(a.previous_status, a.status, 4), [&] {
            return raise(fca_trap::accelerator, &st->accelerator,
                         message_text("Accelerator Board Status Change, Status is now %s\n", fca_accelerator_status_text(a.status)),
                         [&](fca_trap_record& r) {
                           r.text(c->box_name).number(c->time).number(a.io_slot).number(a.status).number(c->model);
                           r.text(a.serial).number(a.total_memory).number(a.error_code);
                         });
          }))
        return;
      // Only the change into state 3 is reported; leaving it is remembered silently. The three
      // accelerator kinds share one counter, so their file numbers interleave: after trap16004.5 a
      // lost battery writes trap16005.6.
      if (!watch(&a.previous_bad_data, a.bad_data, fca_fires_on_entering(a.previous_bad_data, a.bad_data, 3), [&] {
            return raise(fca_trap::battery_lost, &st->accelerator, "Accelerator lost battery power.  Data Loss possible.\n", battery);
          }))
        return;
      if (!watch(&a.previous_battery, a.battery, fca_fires_on_entering(a.previous_battery, a.battery, 4), [&] {
            return raise(fca_trap::battery_failed, &st->accelerator, "Array Accelerator Battery Failed\n", battery);
          }))
        return;
    }
}

// A drive that goes 2, 7, 2 (Ok, Rebuilding, Ok) raises two traps, one per change.
void check_logical_drives(const FcaList& list, fca_trap_state* st) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaLogical* d = b->logicals; d != nullptr; d = d->next)
      if (!watch(&d->previous_status, d->status, fca_fires_from_bad(d->previous_status, d->status, 3), [&] {
            return raise(fca_trap::logical, &st->logical,
                         message_text("Logical drive status changes. Status is now %s\n", fca_logical_status_text(d->status)),
                         [&](fca_trap_record& r) { r.text(b->name).number(b->time).number(d->number).number(d->status); });
          }))
        return;
}

// A failed drive may no longer answer: what says which drive it was comes from its object
// as last written.
struct drive_identity {
  // The texts are copies, so they outlive both the lookup and the object they were read from,
  // until the record has been filled.
  std::int64_t bus, bay, failure_code;
  std::string model, serial, firmware;
};

drive_identity identity_of(const FcaBox& box, const FcaPhysical& d) {
  drive_identity id{.bus = d.bus, .bay = d.bay, .failure_code = d.failure_code,
                    .model = d.model, .serial = d.serial, .firmware = d.firmware};
  // Only status 6 (Failed) needs the stored values; for the others the model's own are used.
  if (d.status != 6) return id;
  char path[OBJECT_PATH_SIZE];
  // Builds the name under which the drive's object was made: the box number and the drive's id
  // follow "phy", as in phy.2.5.
  std::snprintf(path, sizeof path, "%s/%s.%d.%d", fca_directory(), "phy", box.number, d.id);
  // Starts at the last slash; the loop then steps back over the directory's own name. From
  // /x/fca/phy.2.5 it leaves fca/phy.2.5, and a path with a single slash is used whole.
  const char* name = std::strrchr(path, '/');
  while (name > path && name[-1] != '/') --name;  // the last two components
  const OBJECT_T* object = find_object(&object_list, 0, name);
  // A missing object does not stop the trap: it goes out with what the model holds.
  if (object == nullptr) {
    std::printf("can't find the object path = %s\n", path);
    std::fflush(stdout);
    return id;
  }
  const ITEM_T* items = object_items(object);
  // A negative position means that the object has no such attribute, and the model's value is
  // kept.
  auto value = [&](const char* attribute, std::int64_t fallback) {
    int i = lookup_item(object, attribute);
    return i < 0 ? fallback : static_cast<std::int64_t>(item_get_u32(&items[i]));
  };
  // Returns a string of its own, because item_text gives text that belongs to the item.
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

// Clears monitoring_read on all drives in a loop of its own, before any trap can fail and end the
// function early.
void check_physical_drives(const FcaList& list, fca_trap_state* st) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaPhysical* d = b->physicals; d != nullptr; d = d->next) d->monitoring_read = 0;
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaPhysical* d = b->physicals; d != nullptr; d = d->next) {
      // The rule depends on whether a full pass was made before. In the first pass a drive going
      // from 0 to 3 (Ok) is silent; a drive that turns up later with the same change fires.
      const bool fires = fca_fires_physical(d->previous_status, d->status, st->physical_checked);
      if (!watch(&d->previous_status, d->status, fires, [&] {
            // Looked up only when the trap fires, so that the search through the objects is not
            // made for every drive in every cycle.
            const drive_identity id = identity_of(*b, *d);
            return raise(fca_trap::physical, &st->physical,
                         message_text("Physical Drive Status Change. Status is now %s for physical drive on bus %d, bay %d\n",
                                fca_physical_status_text(d->status), static_cast<int>(id.bus), static_cast<int>(id.bay)),
                         [&](fca_trap_record& r) {
                           r.text(b->name).number(b->time).number(id.bus).number(id.bay).number(d->status);
                           r.text(id.model.c_str()).text(id.serial.c_str()).text(id.firmware.c_str());
                           r.number(id.failure_code);
                         });
          }))
        return;
    }
  // Reached only when every drive was handled. After an early return the first-pass rule still
  // applies at the next check.
  st->physical_checked = true;
}

// The flags are cleared in a separate loop, since the one that raises traps can return before it
// has seen all spares.
void check_spares(const FcaList& list, fca_trap_state* st) {
  // The next refresh ranks the spares anew, also those a failed trap leaves unchecked.
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaSpare* s = b->spares; s != nullptr; s = s->next) s->updated = 0;
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaSpare* s = b->spares; s != nullptr; s = s->next) {
      if (!watch(&s->previous_status, s->status, fca_fires_from_bad(s->previous_status, s->status, 3), [&] {
            // The message gives the plain number, as there is no text function for spare statuses.
            return raise(fca_trap::spare, &st->spare, message_text("Spare Drive Status Change. Status is now %d\n", s->status),
                         [&](fca_trap_record& r) {
                           r.text(b->name).number(b->time).number(s->bus).number(s->bay).number(s->status);
                         });
          }))
        return;
    }
}

// Needs no trap state: these kinds are not counted, so they pass no counter and their files have
// fixed names. One failed trap leaves the remaining parts of this box and the boxes after it for
// the next check.
void check_environment(const FcaList& list) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next) {
    for (FcaPowerSupply& s : b->supplies) {
      if (!watch(&s.previous_status, s.status, fca_fires_from_bad(s.previous_status, s.status, 4), [&] {
            return raise(fca_trap::supply, nullptr, message_text("Storage system power supply status changed to %d.\n", s.status),
                         [&](fca_trap_record& r) {
                           r.text(b->name).number(b->time).number(s.bay).number(s.status);
                           r.text(s.serial).text(s.board_revision).text(s.firmware_revision);
                         });
          }))
        return;
      // The UPS status has its own remembered value, so a supply can raise both traps in one
      // check.
      if (!watch(&s.previous_ups_status, s.ups_status, fca_fires_from_bad(s.previous_ups_status, s.ups_status, 4), [&] {
            return raise(fca_trap::ups, nullptr, message_text("Storage system power supply UPS status changed to %d.\n", s.ups_status),
                         [&](fca_trap_record& r) { r.text(b->name).number(b->time).number(s.bay).number(s.ups_status); });
          }))
        return;
    }
    for (FcaFan& f : b->fans)
      if (!watch(&f.previous_status, f.status, fca_fires_from_bad(f.previous_status, f.status, 4), [&] {
            return raise(fca_trap::fan, nullptr, message_text("Storage system fan status changed to %d.\n", f.status),
                         [&](fca_trap_record& r) {
                           r.text(b->name).number(b->time).number(f.location).number(f.status);
                           r.text(f.serial).text(f.board_revision);
                         });
          }))
        return;
    // Statuses count as bad from 3 for sensors, not from 4 as for supplies and fans.
    for (FcaTemperature& t : b->temperatures)
      if (!watch(&t.previous_status, t.status, fca_fires_from_bad(t.previous_status, t.status, 3), [&] {
            return raise(fca_trap::temperature, nullptr, message_text("Storage system temperature sensor status changed to %d.\n", t.status),
                         [&](fca_trap_record& r) {
                           r.text(b->name).number(b->time).number(t.location).number(t.status).number(t.value);
                         });
          }))
        return;
  }
}

void check_backplanes(const FcaList& list) {
  struct item {
    fca_trap kind;
    fca_backplane_item which;
    // Used as a format with the status text as its only argument, so each message needs exactly
    // one %s.
    const char* message;
  };
  static constexpr item items[] = {
      {.kind = fca_trap::backplane_fan, .which = fca_backplane_item::fan, .message = "Storage system fan status changed to %s.\n"},
      {.kind = fca_trap::backplane_temperature, .which = fca_backplane_item::temperature,
       .message = "Storage system temperature status changed to %s.\n"},
      {.kind = fca_trap::backplane_power, .which = fca_backplane_item::power,
       .message = "Storage system power supply status changed to %s.\n"},
  };
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    for (FcaBackplane& p : b->backplanes) {
      // An absent backplane keeps its remembered statuses; when it is back, it is compared with
      // those.
      if (p.absent) continue;
      for (const item& i : items) {
        // Picks the remembered field and, below, the current one for the same item; the two
        // selections must name the same part, or a status would be compared with another's.
        std::uint8_t* previous = i.which == fca_backplane_item::fan           ? &p.previous_fan
                                 : i.which == fca_backplane_item::temperature ? &p.previous_temperature
                                                                              : &p.previous_power;
        const std::uint8_t now = i.which == fca_backplane_item::fan           ? p.fan_status
                                 : i.which == fca_backplane_item::temperature ? p.temperature_status
                                                                              : p.power_status;
        if (!watch(previous, now, fca_fires_backplane(*previous, now), [&] {
              return raise(i.kind, nullptr, message_text(i.message, fca_backplane_status_text(i.which, now)),
                           [&](fca_trap_record& r) {
                             r.text(b->name).number(b->time).number(p.number).text(p.vendor).text(p.model);
                             r.text(p.serial).number(now);
                           });
            }))
          return;
      }
    }
}

}  // namespace

// A remembered 0 stands for no earlier status. With first_bad 3, 0 to 2 is silent, 0 to 4 fires, 2
// to 3 and 3 to 2 both fire, and an unchanged status does not.
bool fca_fires_from_bad(std::uint8_t old, std::uint8_t now, std::uint8_t first_bad) {
  return now != old && (old != 0 || now >= first_bad);
}

// In the first pass only a drive without an earlier status and now above 3 fires: 0 to 6 does, 3
// to 6 does not. Afterwards any change does.
bool fca_fires_physical(std::uint8_t old, std::uint8_t now, bool checked_before) {
  return now != old && (checked_before || (old == 0 && now > 3));
}

// Without an earlier status only 4 (Degraded) and 5 (Failed) fire, not everything from 4 up: 0 to
// 6 is silent, while 3 to 6 fires.
bool fca_fires_backplane(std::uint8_t old, std::uint8_t now) {
  return now != old && (old != 0 || now == 4 || now == 5);
}

// Reports arrival at one state: for state 4, 2 to 4 and 0 to 4 fire, 4 to 2 and 4 to 4 do not.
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
    // Also covers 1 and 2, so a change to one of these is reported as "Unknown".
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

// Status 4 has no text of its own but is above 3, so a drive first seen with it raises a trap that
// says "Unknown".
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
      // Status 2 alone is worded by item; the other texts are common to all three.
      return item == fca_backplane_item::fan           ? "No Fan Monitoring"
             : item == fca_backplane_item::temperature ? "No temperature Monitoring"
                                                       : "No Redundant supply";
    case 3: return "OK";
    case 4: return "Degraded";
    case 5: return "Failed";
    default: return "Unknown";
  }
}

// Expects freshly read statuses in the list. The checks run independently: one that stops early
// does not keep the next from running, and each picks up its own leftovers in the next cycle.
void fca_trap_checks(FcaList* list, fca_trap_state* state) {
  check_controllers(*list, state);
  check_accelerators(*list, state);
  check_logical_drives(*list, state);
  check_physical_drives(*list, state);
  check_spares(*list, state);
  check_environment(*list);
  check_backplanes(*list);
}
