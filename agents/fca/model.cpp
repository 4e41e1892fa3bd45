// Building the configuration model: host controllers by index, their paths by key, the
// storage systems behind the paths by identity (counted, numbered), their controllers by
// slot and serial number, and their drive lists. A rebuild takes over every record that is
// still there, so statuses kept for the traps survive it.
#include "agents/fca/model.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "agents/fca/chain.h"
#include "agents/fca/controller.h"
#include "agents/fca/backplane.h"
#include "agents/fca/drives.h"
#include "agents/fca/family.h"
#include "agents/fca/fcacmd.h"
#include "agents/fca/reply.h"

namespace {

using tvk::le_get32;

constexpr std::size_t IDENTIFY_SIZE = 512;
constexpr std::size_t PARAMETERS_SIZE = 512;

// These key functions go to chain_insert, which keeps hosts by index, paths by key and storage
// systems by number. None of the three values may change while its record is linked in a list.
auto host_key = [](const FcaHost* h) { return h->index; };
auto path_key = [](const FcaPath* p) { return p->key; };
auto box_key = [](const FcaBox* b) { return b->number; };

// n bytes as 2n hex digits.
template <int n, std::size_t N>
void hex_field(char (&out)[N], const std::uint8_t* bytes) {
  // Two digits a byte and the terminating zero: the three-byte board revisions need 7 characters,
  // which is the size of the storage system's revision fields.
  static_assert(N >= 2 * n + 1);
  fca_hex_text(out, bytes, n);
}

// Cuts the text to the size of the array and ends it with a zero, so fields of different sizes can
// be copied into each other.
template <std::size_t N>
void copy_text(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text);
}

// Whether the controller reports a partner, from byte 106 of the identify data. It decides whether
// the storage system counts as redundant, and so whether an unreached controller slot holds a
// placeholder or nothing.
bool redundant_pair(const std::uint8_t* identify) { return identify[106] == 1 || identify[106] == 2; }

// A storage system in its state before anything is read. The value initialization leaves zeros,
// empty texts and no references; the lines below set what must not be 0, mostly conditions and
// statuses at 1 (other). The caller links the record and counts the first path. nullptr when there
// is no memory.
FcaBox* new_box(std::uint16_t number) {
  auto* b = new (std::nothrow) FcaBox{};
  if (b == nullptr) return nullptr;
  b->number = number;
  b->connection_type = 1;
  b->overall_condition = FCA_CONDITION_OTHER;
  b->power_condition = b->fan_condition = b->temperature_condition = FCA_CONDITION_OTHER;
  b->controller_condition = b->logical_condition = b->physical_condition = FCA_CONDITION_OTHER;
  b->backplane_condition = FCA_CONDITION_OTHER;
  b->model = 1;
  b->io_module_type = 1;
  for (int i = 0; i < 2; ++i) {
    // Numbers of slots, supplies, fans, temperatures and backplanes start at 1 while their arrays
    // start at 0: entry 0 has number 1.
    b->io_slots[i] = {.number = static_cast<std::uint8_t>(i + 1), .controller_type = 2};
    FcaPowerSupply& s = b->supplies[i];
    s.number = static_cast<std::uint8_t>(i + 1);
    s.bay = s.status = s.ups_status = s.condition = 1;
    FcaFan& f = b->fans[i];
    f.number = static_cast<std::uint8_t>(i + 1);
    f.location = f.status = f.condition = 1;
  }
  for (int i = 0; i < FCA_TEMPERATURES; ++i) {
    FcaTemperature& t = b->temperatures[i];
    t.number = static_cast<std::uint8_t>(i + 1);
    t.location = t.status = t.condition = 1;
  }
  for (int i = 0; i < FCA_BACKPLANES; ++i) {
    FcaBackplane& p = b->backplanes[i];
    p.number = static_cast<std::uint8_t>(i + 1);
    p.fan_status = p.temperature_status = p.power_status = 1;
    p.fan_condition = p.temperature_condition = p.power_condition = p.condition = 1;
    p.duplex = p.placement = 1;
    p.version = 0;
    p.absent = 1;  // until its bus parameters say otherwise
  }
  // Stands in until fill_box takes the real geometry from the identify data. The empty maps below
  // are made non-extended to agree with it.
  b->geometry = {.extended = 0, .buses = 2, .bays = 7};
  b->external = b->configured = b->failed = b->in_use_spares = fca_map_empty(false);
  return b;
}

// Frees the controllers and drive lists but not the record itself, which the caller deletes after
// taking it out of its list.
void free_box_contents(FcaBox* box) {
  for (FcaController*& c : box->controllers) {
    delete c;
    // The loop variable refers to the array entry, so this clears the slot in the storage system
    // and no dangling pointer stays behind.
    c = nullptr;
  }
  chain_free(&box->logicals, free_logical);
  chain_free(&box->physicals, free_physical);
  chain_free(&box->spares, free_spare);
}

// The number for a storage system first seen: the counter's next, or, when a present
// storage system holds that one (after a restart of the numbering), the lowest unused.
std::uint16_t next_box_number(FcaList* list) {
  // The cast wraps 65535 + 1 to 0, which is not used as a number and so leads to the search from
  // 1. Example: after a restart the counter is 0; with 1 and 2 still present, 1 is taken, the
  // search ends at 3, and the counter becomes 3.
  std::uint16_t number = static_cast<std::uint16_t>(list->box_counter + 1);
  if (number == 0 || fca_find_box(*list, number) != nullptr) {
    number = 1;
    while (fca_find_box(*list, number) != nullptr) ++number;
  }
  list->box_counter = number;
  return number;
}

// The identity of a stored record in the form that fca_box_identity makes from a reply, so that
// fca_same_box can compare the two.
FcaBoxIdentity identity_of(const FcaBox& box) {
  FcaBoxIdentity id{};
  copy_text(id.serial, box.serial);
  copy_text(id.scsi_board_serial, box.scsi_board_serial);
  copy_text(id.wwn, box.wwn);
  return id;
}

// The path's storage-system reference goes: its controller slot loses the path (a last
// controller reference leaves a placeholder in a redundant storage system), and the storage
// system, when no path is left, leaves the list with everything in it.
void release_box(FcaList* list, FcaPath* path) {
  FcaBox* box = path->box;
  if (box == nullptr) return;
  FcaController*& c = box->controllers[path->slot];
  // Only a path that was counted gives a reference back. A path whose identification failed before
  // its controller was counted has counted at 0 and must not lower the count of others.
  if (path->counted && c != nullptr && --c->refs <= 0) {
    c->refs = 0;
    if (box->redundant) {
      c->placeholder = FCA_PLACEHOLDER;
    } else {
      delete c;
      c = nullptr;
    }
  }
  path->counted = 0;
  path->box = nullptr;
  // The storage system has one reference for each path that points to it, apart from the
  // controller references above. The record must leave the list before it is freed, or the list
  // would run through freed memory.
  if (--box->refs > 0) return;
  chain_take(&list->boxes, [box](const FcaBox* b) { return b == box; });
  free_box_contents(box);
  delete box;
}

// The path is deleted last, because release_box reads its slot and its counted mark. A path
// without a storage system can be released too.
void release_path(FcaList* list, FcaPath* path) {
  release_box(list, path);
  CloseFcaHandle(path->handle);
  delete path;
}

// The paths go before the host's own handle and record. Releasing them may also remove storage
// systems from the list, so the list must still be valid here.
void free_host(FcaList* list, FcaHost* host) {
  chain_free(&host->paths, [list](FcaPath* p) { release_path(list, p); });
  CloseFcaHandle(host->handle);
  delete host;
}

// The storage system's own values from subsystem information, identify controller and
// controller parameters (nullptr when that command failed).
void fill_box(FcaBox* box, int slot, const std::uint8_t* info, const std::uint8_t* identify,
              const std::uint8_t* parameters) {
  fca_reply_text(box->serial, info + 4, 32);
  fca_reply_text(box->system_board_serial, info + 180, 23);
  fca_reply_text(box->power_board_serial, info + 212, 23);
  fca_reply_text(box->scsi_board_serial, info + 244, 23);
  hex_field<3>(box->system_board_revision, info + 203);
  hex_field<3>(box->power_board_revision, info + 235);
  hex_field<3>(box->scsi_board_revision, info + 267);
  fca_hex_id(box->wwn, info + 420, 8);
  // The family comes from the 32-bit value at offset 26 and the slot. It is applied before the
  // supply and fan counts are used below, and before fill_controller reads the model and the
  // family 8 mark.
  fca_apply_family(box, le_get32(identify + 26), slot);
  box->geometry = fca_map_geometry(identify);
  box->time = le_get32(identify + 49);
  box->redundant = redundant_pair(identify) ? 1 : 0;
  // Without a name of its own the storage system is called by its serial number, which is why the
  // serial is read first.
  if (parameters != nullptr && parameters[82] != 0) fca_reply_text(box->name, parameters + 82, 32);
  else copy_text(box->name, box->serial);
  for (int i = 0; i < box->supply_count && i < 2; ++i) {
    FcaPowerSupply& s = box->supplies[i];
    // Each supply's block is 32 bytes long and laid out alike: 23 bytes of serial number, 3 of
    // board revision, then 2 of firmware revision.
    const std::uint8_t* at = info + (i == 0 ? 308 : 340);
    fca_reply_text(s.serial, at, 23);
    hex_field<3>(s.board_revision, at + 23);
    s.firmware_revision[0] = '\0';
    // Bytes 1 and 5 give "1.05"; two zeros leave the text empty. The longest result, "255.255",
    // just fits the 8 characters with its terminating zero.
    if (at[26] != 0 || at[27] != 0) std::snprintf(s.firmware_revision, sizeof s.firmware_revision, "%u.%02u", at[26], at[27]);
  }
  if (box->fan_count > 0) {
    fca_reply_text(box->fans[0].serial, info + 276, 23);
    hex_field<3>(box->fans[0].board_revision, info + 299);
  }
}

// Fills a controller that is new or was a placeholder. It resets statuses and conditions, so
// identify_path does not call it for a controller that is already real. refs is left alone, since
// the caller counts the path.
void fill_controller(FcaController* c, const FcaBox& box, int slot, const std::uint8_t* info,
                     const std::uint8_t* identify, const std::uint8_t* parameters) {
  c->box = box.number;
  c->io_slot = box.family8 ? 0 : static_cast<std::uint8_t>(slot + 1);
  c->model = box.model;
  c->condition = c->status_condition = FCA_CONDITION_OTHER;
  fca_reply_text(c->firmware, identify + 5, 4);
  // Only codes above 64, from 'A' on, count as a revision letter: 65 gives "A", while 48 or 0
  // gives an empty text.
  c->product_revision[0] = identify[40] > 64 ? static_cast<char>(identify[40]) : '\0';
  c->product_revision[1] = '\0';
  fca_hex_id(c->wwn, info + 36, 8);
  fca_reply_text(c->serial, info + 44, 32);
  c->status = 0;
  c->standby = fca_is_standby(identify) ? 1 : 0;
  c->role = c->standby ? 4 : 3;
  c->redundancy_type = fca_redundancy_type(identify[106]);
  c->redundancy_error = fca_redundancy_error(identify[108]);
  // If the parameters command failed, the priorities keep what they had, which is 0 in a new
  // record.
  if (parameters != nullptr) {
    c->rebuild_priority = fca_priority(parameters[14]);
    c->expand_priority = fca_priority(parameters[15]);
  }
  c->blink_time = -1;
  c->time = le_get32(identify + 49);
  // From here on the record counts as real, and later rebuilds leave its statuses as they are
  // until it becomes a placeholder again.
  c->placeholder = FCA_REAL;
  FcaAccelerator& a = c->accel;
  a.box = box.number;
  a.io_slot = c->io_slot;
  a.status = 0;
  a.condition = a.status_condition = FCA_CONDITION_OTHER;
  fca_reply_text(a.serial, info + 76, 32);
}

// The unreached partner of a redundant controller, from what the reached one knows of it.
FcaController* new_placeholder(const FcaBox& box, int other, const FcaController& reached,
                               const std::uint8_t* info) {
  // refs stays 0, because no path has reached this controller; identify_path uses that to tell
  // whether the placeholder may be dropped.
  auto* p = new (std::nothrow) FcaController{};
  if (p == nullptr) return nullptr;
  p->box = box.number;
  p->io_slot = static_cast<std::uint8_t>(other + 1);
  p->model = reached.model;
  p->condition = p->status_condition = FCA_CONDITION_OTHER;
  // The partner's WWN, serial number and accelerator serial number lie 72 bytes behind the reached
  // controller's own: 36, 44 and 76 become 108, 116 and 148.
  fca_hex_id(p->wwn, info + 108, 8);
  fca_reply_text(p->serial, info + 116, 32);
  // The reply is not read for the partner's firmware and revision; it takes those of the reached
  // controller.
  std::memcpy(p->firmware, reached.firmware, sizeof p->firmware);
  std::memcpy(p->product_revision, reached.product_revision, sizeof p->product_revision);
  p->blink_time = -1;
  p->placeholder = FCA_PLACEHOLDER;
  p->accel.box = box.number;
  p->accel.io_slot = p->io_slot;
  p->accel.condition = p->accel.status_condition = FCA_CONDITION_OTHER;
  fca_reply_text(p->accel.serial, info + 148, 32);
  copy_text(p->box_name, box.name);
  return p;
}

// Identifies a path from its subsystem information: its storage system (found or made),
// the storage system's values, its controller slot, the partner placeholder and, through
// an active controller, the drive lists. 0 or the first failure.
int identify_path(FcaList* list, FcaPath* path, const std::uint8_t* info) {
  std::uint8_t identify[IDENTIFY_SIZE] = {};
  if (int rc = fca_identify_controller(path->handle, identify); rc != 0) return rc;
  const int slot = info[0];
  // The slot indexes the two-entry controllers array, and 1 - slot its partner, so anything but 0
  // or 1 must stop here.
  if (slot > 1) return -1;  // not a slot of a storage system

  FcaBoxIdentity identity = fca_box_identity(info);
  // The path may lead to another storage system than in the last build. Its old reference goes
  // first, which may free the old record; path->box is then nullptr and the search below runs.
  if (path->box != nullptr && !fca_same_box(identity_of(*path->box), identity)) release_box(list, path);
  if (path->box == nullptr) {
    FcaBox* box = nullptr;
    for (FcaBox* b = list->boxes; b != nullptr && box == nullptr; b = b->next)
      if (fca_same_box(identity_of(*b), identity)) box = b;
    if (box == nullptr) {
      if ((box = new_box(next_box_number(list))) == nullptr) return -1;
      chain_insert(&list->boxes, box, box_key);
    }
    // Reached only when the path had no storage system, so a path that keeps its record across a
    // rebuild is not counted twice.
    ++box->refs;
    path->box = box;
  }
  FcaBox* box = path->box;

  std::uint8_t parameters[PARAMETERS_SIZE] = {};
  // A failed parameters command does not fail the path: nullptr is passed on, the name falls back
  // to the serial number and the priorities are left alone.
  const bool have_parameters = fca_controller_parameters(path->handle, parameters) == 0;
  fill_box(box, slot, info, identify, have_parameters ? parameters : nullptr);
  const bool active = !fca_is_standby(identify);
  // Backplanes are read through an active controller only, and the first bus that fails ends the
  // loop.
  if (active)
    for (int bus = 0; bus < box->geometry.buses && bus < FCA_BACKPLANES; ++bus)
      if (fca_read_backplane(path->handle, box, bus) != 0) break;

  FcaController*& c = box->controllers[slot];
  char serial[33];
  fca_reply_text(serial, info + 44, 32);
  if (c != nullptr && std::strcmp(c->serial, serial) != 0) {
    delete c;  // another controller sits in the slot now
    c = nullptr;
  }
  if (c == nullptr && (c = new (std::nothrow) FcaController{}) == nullptr) return -1;
  // A new record has placeholder 0 and a placeholder has FCA_PLACEHOLDER, so both are filled. A
  // real controller with the same serial number is skipped, which keeps its statuses for the
  // traps.
  if (c->placeholder != FCA_REAL) fill_controller(c, *box, slot, info, identify, have_parameters ? parameters : nullptr);
  c->standby = active ? 0 : 1;

  path->slot = static_cast<std::uint8_t>(slot);
  path->number = box->family8 ? 0 : static_cast<std::uint8_t>(slot + 1);
  copy_text(c->box_name, box->name);
  // The count and the path's mark belong together: release_box and build_paths lower the count
  // only for a marked path. Every return above this point leaves the mark at 0.
  ++c->refs;
  path->counted = 1;

  FcaController*& partner = box->controllers[1 - slot];
  // A redundant pair always shows both slots, so an empty partner slot gets a placeholder. When
  // the pair is no longer redundant, a placeholder that no path uses goes, but a real partner
  // stays.
  if (redundant_pair(identify) && partner == nullptr) {
    if ((partner = new_placeholder(*box, 1 - slot, *c, info)) == nullptr) return -1;
  } else if (!redundant_pair(identify) && partner != nullptr && partner->placeholder == FCA_PLACEHOLDER &&
             partner->refs == 0) {
    delete partner;
    partner = nullptr;
  }

  // A standby path is complete here; the drive lists are left as an active path built them.
  if (!active) return 0;
  const bool extended = box->geometry.extended != 0;
  box->external = fca_map_make(extended, identify + (extended ? 70 : 22));
  FcaDriveMap spares;
  // The map handed to build_logical_drives is the one build_spares works from, so this order must
  // stay. The first failure ends the sequence.
  if (int rc = build_logical_drives(path->handle, box, identify, &spares); rc != 0) return rc;
  if (int rc = build_physical_drives(path->handle, box, identify); rc != 0) return rc;
  return build_spares(box, spares);
}

// The paths of one host controller, taking over those with the same key. Old paths that
// were not found again stay while their controller is there and their handle is dead, so
// that the failure stays visible; the others go.
int build_paths(FcaList* list, FcaHost* host) {
  // The old list is set aside and the new one starts empty. Each path found again is moved over,
  // so what remains in old afterwards was not found, or not reached because of a failure.
  FcaPath* old = host->paths;
  host->paths = nullptr;
  int result = 0;
  auto* info = new (std::nothrow) std::uint8_t[FCA_SUBSYSTEM_INFO_SIZE];
  if (info == nullptr) result = -1;
  for (FcaHandle* previous = nullptr; result == 0;) {
    FcaHandle* handle = nullptr;
    std::uint32_t key = 0;
    std::uint8_t not_ready = 0;
    // The walk ends where no path is left; the result then only tells about the last
    // node tried.
    GetNextFcaBoxHandle(host->handle, previous, &handle, &key, info, &not_ready);
    if (not_ready) list->config_changed = 1;
    if (handle == nullptr) break;
    // Taking the path out of the old list keeps its storage system and drive lists, though its
    // handle is replaced by the new one.
    FcaPath* path = chain_take(&old, [key](const FcaPath* p) { return p->key == key; });
    if (path != nullptr) {
      FcaController* c = path->box != nullptr ? path->box->controllers[path->slot] : nullptr;
      // The count is lowered directly rather than through release_box, which could delete the
      // controller, or turn it into a placeholder, and lose its statuses just before identify_path
      // counts it again.
      if (path->counted && c != nullptr && c->refs > 0) --c->refs;  // counted again below
      path->counted = 0;
      CloseFcaHandle(path->handle);
    } else if ((path = new (std::nothrow) FcaPath{}) == nullptr) {
      // No path owns the handle yet, so it is closed here.
      CloseFcaHandle(handle);
      result = -1;
      break;
    }
    path->handle = handle;
    path->key = key;
    path->state = FCA_PATH_ALIVE;
    // Linked before it is identified, so that a path whose identification fails is still owned by
    // the host and is freed with it.
    chain_insert(&host->paths, path, path_key);
    // The walk goes on from the handle now held by the path, which therefore has to stay open.
    previous = handle;
    result = identify_path(list, path, info);
  }
  delete[] info;
  while (FcaPath* p = chain_pop(&old)) {
    // A kept path holds on to its references, so its storage system stays in the model too. Any
    // answer but 1 counts as dead.
    if (p->box != nullptr && p->box->controllers[p->slot] != nullptr && IsFcaBoxAlive(p->handle) != 1)
      chain_insert(&host->paths, p, path_key);
    else
      release_path(list, p);
  }
  return result;
}

}  // namespace

// The offsets are the ones fill_box reads the same fields from; if they differed, a known storage
// system would not be recognised in the next build.
FcaBoxIdentity fca_box_identity(const std::uint8_t* info) {
  FcaBoxIdentity id{};
  fca_reply_text(id.serial, info + 4, 32);
  fca_reply_text(id.scsi_board_serial, info + 244, 23);
  fca_hex_id(id.wwn, info + 420, 8);
  return id;
}

// The first identifier that either side has decides: serial number, then SCSI board serial number,
// then WWN. If one side has a serial number and the other has none, they differ, even with equal
// WWNs.
bool fca_same_box(const FcaBoxIdentity& a, const FcaBoxIdentity& b) {
  if (a.serial[0] != '\0' || b.serial[0] != '\0') return std::strcmp(a.serial, b.serial) == 0;
  if (a.scsi_board_serial[0] != '\0' || b.scsi_board_serial[0] != '\0')
    return std::strcmp(a.scsi_board_serial, b.scsi_board_serial) == 0;
  if (a.wwn[0] != '\0' || b.wwn[0] != '\0') return std::strcmp(a.wwn, b.wwn) == 0;
  return false;  // nothing to tell it by
}

// Packs, from the top, 8 bits of host index, 2 of host port, 2 of device type, 16 of device index
// and 2 of device port. Ports count from 1 and types from 2, so both are shifted to 0. Example:
// host 1, port 1, type 2, storage system 3, device port 2 give 0x0100000D.
std::uint32_t fca_fibre_index(std::uint32_t host_index, std::uint8_t host_port, std::uint8_t device_type,
                              std::uint16_t device_index, std::uint8_t device_port) {
  return (host_index & 0xFF) << 24 | (static_cast<std::uint32_t>(host_port - 1) & 3) << 20 |
         (static_cast<std::uint32_t>(device_type - 2) & 3) << 18 | static_cast<std::uint32_t>(device_index) << 2 |
         (static_cast<std::uint32_t>(device_port - 1) & 3);
}

// One byte each, slot highest: slot 3, port 1, target 2, lun 5 give 0x03010205, so the index sorts
// by slot, port, target and lun.
std::uint32_t fca_scsi_index(std::uint8_t slot, std::uint8_t port, std::uint8_t target, std::uint8_t lun) {
  return static_cast<std::uint32_t>(slot) << 24 | static_cast<std::uint32_t>(port) << 16 |
         static_cast<std::uint32_t>(target) << 8 | lun;
}

FcaBox* fca_find_box(const FcaList& list, std::uint16_t number) {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    if (b->number == number) return b;
  return nullptr;
}

// Numbers already given stay with their storage systems; only the search in next_box_number starts
// over.
void restart_box_numbering(FcaList* list) { list->box_counter = 0; }

// Walks the host controllers and takes over known ones by index, with their paths. After a failure
// the walk stops, and the old hosts not reached by then are freed along with those that are gone.
int build_fca_list(FcaList* list) {
  FcaHost* old = list->hosts;
  list->hosts = nullptr;
  int result = 0;
  FcaHandle* handle = nullptr;
  std::uint32_t index = 0;
  std::uint8_t slot = 0;
  GetNextFcaHostCntrl(nullptr, &handle, &index, &slot);
  while (handle != nullptr) {
    FcaHost* host = chain_take(&old, [index](const FcaHost* h) { return h->index == index; });
    if (host != nullptr) {
      // A known host keeps the handle it has, as well as its model, status and location; the one
      // just opened is not needed.
      CloseFcaHandle(handle);
    } else {
      FcaHostCntrlInfo info{};
      // The record and its information are obtained together; on failure host may be nullptr,
      // which delete accepts.
      if ((host = new (std::nothrow) FcaHost{}) == nullptr || GetFcaHostCntrlInfo(handle, &info, 1) != 0) {
        delete host;
        CloseFcaHandle(handle);
        result = -1;
        break;
      }
      host->handle = handle;
      host->index = index;
      host->slot = slot;
      host->model = info.model;
      host->status = info.status;
      host->vxis = info.vxis;
      host->condition = host->overall_condition = FCA_CONDITION_OTHER;
      copy_text(host->wwn, info.wwn);
      if (info.location[0] != '\0') copy_text(host->location, info.location);
      else std::snprintf(host->location, sizeof host->location, "Slot %u", static_cast<unsigned>(slot));
    }
    // Linked before its paths are built, so that a failure in build_paths leaves the host in the
    // new list, where free_fca_list finds it.
    chain_insert(&list->hosts, host, host_key);
    if ((result = build_paths(list, host)) != 0) break;
    // Cleared so that the loop ends if the call finds no further host and leaves the handle
    // untouched.
    handle = nullptr;
    GetNextFcaHostCntrl(host->handle, &handle, &index, &slot);
  }
  chain_free(&old, [list](FcaHost* h) { free_host(list, h); });
  return result;
}

// The hosts go first, since releasing their paths still works on the storage-system list. The
// final assignment also clears the numbering counter and the change mark, so the list can be built
// anew.
void free_fca_list(FcaList* list) {
  chain_free(&list->hosts, [list](FcaHost* h) { free_host(list, h); });
  chain_free(&list->fibre_attachments, [](FcaFibreAttachment* a) { delete a; });
  chain_free(&list->scsi_attachments, [](FcaScsiAttachment* a) { delete a; });
  // Every path has let its storage system go; what is left no path reaches.
  chain_free(&list->boxes, [](FcaBox* b) {
    free_box_contents(b);
    delete b;
  });
  *list = FcaList{};
}
