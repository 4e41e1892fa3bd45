// Blink times from the blink sense, and the blink operations.
#include "agents/fca/blink.h"

#include <cstring>

#include "agents/fca/fcacmd.h"
#include "platform/dev/le.h"

namespace {

// Links the controller's drive tray blinking with the blink times in the model. The three
// fca_*_blink_time functions interpret the sense data held in the storage system, which counts
// only while blink_result is 0. The Set functions share blink(), which finds a target and a path,
// builds a command block with one byte per drive id, sends it and then updates the recorded times.
// A recorded time of -1 marks a target that cannot blink: find_target refuses such drives, and the
// updates after a successful command leave the mark in place.
constexpr std::size_t BLINK_DATA_SIZE = 512;
constexpr std::size_t BLINK_DRIVES = 8;     // byte of drive id 0 in the data and the sense
constexpr std::uint32_t BLINK_STOP = 1;     // the time that stops the blinking
constexpr std::int32_t NOT_KNOWN = -1;
constexpr std::int32_t NO_TIME = -2;        // blinking without a requested time
constexpr std::uint8_t HOT_PLUG = 2;

bool blinks(const FcaBox& box, int id) { return (box.blink_sense[BLINK_DRIVES + id] & 1) != 0; }

// The first two little-endian words are the requested and the elapsed time: 60 requested and 45
// elapsed leave 15.
std::int32_t time_left(const FcaBox& box) {
  const std::uint32_t requested = tvk::le_get32(box.blink_sense);
  const std::uint32_t elapsed = tvk::le_get32(box.blink_sense + 4);
  return requested == 0 ? NO_TIME : static_cast<std::int32_t>(requested - elapsed);
}

// The list carries its length in element 0 and its ids from element 1 on.
bool listed(const std::uint8_t* list, int id) {
  for (int i = 1; i <= list[0]; ++i)
    if (list[i] == id) return true;
  return false;
}

// Every drive id the storage system's geometry has.
template <class Visit>
void for_each_drive_id(const FcaBox& box, Visit visit) {
  const int buses = box.geometry.buses, bays = box.geometry.bays;
  if (buses < 1 || bays < 1) return;
  if (box.geometry.extended) {
    // Extended ids are 0x80 plus the bus in bits 4 to 6 and the bay in the low four bits: 2 buses
    // of 14 bays end at 0x80 | 0x10 | 0x0D = 0x9D. The loop runs straight through, so it also
    // visits 0x8E and 0x8F, which lie past the last bay of the first bus.
    const int last = 0x80 | ((buses * 16 - 16) & 0x70) | ((bays - 1) & 0x0F);
    for (int id = 0x80; id <= last; ++id) visit(id);
  } else {
    // Short ids run on from bus to bus, so 2 buses of 7 bays give 0 to 13. The upper bound keeps
    // the drive's byte, at 8 + id, below offset 256.
    for (int id = 0; id < buses * bays && id < 256 - static_cast<int>(BLINK_DRIVES); ++id) visit(id);
  }
}

// What find_target found. The pointers lead into the model and own nothing; logical or physical is
// set only for a target of that kind. Use it only after find_target returned true, since a failed
// search can leave a partial result.
struct blink_target {
  FcaPath* path = nullptr;
  FcaBox* box = nullptr;
  FcaLogical* logical = nullptr;
  FcaPhysical* physical = nullptr;
};

// The first alive path to an active controller of the storage system that serves the
// target; false when there is none or the target cannot blink.
bool find_target(FcaList* list, fca_blink_kind kind, std::uint16_t number, std::uint32_t index, blink_target* t) {
  for (FcaHost* h = list->hosts; h != nullptr; h = h->next) {
    for (FcaPath* p = h->paths; p != nullptr; p = p->next) {
      FcaBox* box = p->box;
      if (p->state != FCA_PATH_ALIVE || box == nullptr || box->number != number) continue;
      const FcaController* c = box->controllers[p->slot];
      // The path must end at an active controller; a standby one is passed over and the search
      // goes on with the next path.
      if (c == nullptr || c->standby) continue;
      *t = blink_target{.path = p, .box = box};
      switch (kind) {
        case fca_blink_kind::controller:
          // This continues the path loop, so the other slots of the storage system are still
          // tried. The drive cases instead return at once, because the drive lists belong to the
          // storage system and another path to it would show the same ones.
          if (p->number != index) continue;
          return true;
        case fca_blink_kind::logical:
          for (FcaLogical* d = box->logicals; d != nullptr; d = d->next)
            if (d->number == index && d->blink_time != NOT_KNOWN) t->logical = d;
          return t->logical != nullptr;
        case fca_blink_kind::physical:
          for (FcaPhysical* d = box->physicals; d != nullptr; d = d->next)
            if (d->id == index && d->blink_time != NOT_KNOWN) t->physical = d;
          return t->physical != nullptr;
      }
    }
  }
  return false;
}

void mark(std::uint8_t* data, int id) { data[BLINK_DRIVES + id] |= 1; }

// Drives marked -1 are skipped, so a drive that cannot blink does not gain a time because its
// logical drive blinks.
void set_physical(FcaBox* box, int id, std::int32_t value) {
  for (FcaPhysical* d = box->physicals; d != nullptr; d = d->next)
    if (d->id == id && d->blink_time != NOT_KNOWN) d->blink_time = value;
}

int blink(FcaList* list, fca_blink_kind kind, std::uint16_t number, std::uint32_t index, std::int32_t value) {
  blink_target t;
  if (!find_target(list, kind, number, index, &t)) return -1;
  FcaBox* box = t.box;
  std::uint8_t data[BLINK_DATA_SIZE] = {};
  // 1 is itself the command's stop value, so it cannot ask for a blink of that length. A value of
  // 30 is sent and recorded as 30, while -1 is sent as 1 and recorded as 0.
  const bool stop = value == -1 || value == 0 || value == 1;
  const std::int32_t recorded = stop ? 0 : value;
  tvk::le_put32(data, stop ? BLINK_STOP : static_cast<std::uint32_t>(value));
  // A stop marks no drives; its block carries just the time word.
  if (!stop) {
    switch (kind) {
      case fca_blink_kind::controller:
        for (const FcaPhysical* d = box->physicals; d != nullptr; d = d->next) mark(data, d->id);
        // Family 8 also needs the byte of id 0, which fca_controller_blink_time reads back as part
        // of the controller's state.
        if (box->family8) mark(data, 0);
        break;
      case fca_blink_kind::logical:
        for (int i = 1; i <= t.logical->data_ids[0]; ++i) mark(data, t.logical->data_ids[i]);
        // The spares have to blink too: fca_logical_blink_time reports a logical drive as blinking
        // only when its data drives and available spares match the sense exactly.
        for (int i = 1; i <= t.logical->available_spares[0]; ++i) mark(data, t.logical->available_spares[i]);
        break;
      case fca_blink_kind::physical:
        mark(data, t.physical->id);
        break;
    }
  }
  const int rc = fca_blink_drive_tray(t.path->handle, data);
  if (rc != 0) {
    if (kind == fca_blink_kind::physical) t.physical->blink_time = recorded;
    return rc;
  }
  // Blinking one target ends the blinking of the others.
  for (FcaPhysical* d = box->physicals; d != nullptr; d = d->next)
    if (d->blink_time != NOT_KNOWN) d->blink_time = 0;
  for (FcaLogical* d = box->logicals; d != nullptr; d = d->next)
    if (d->blink_time != NOT_KNOWN) d->blink_time = 0;
  for (FcaController* c : box->controllers)
    if (c != nullptr && c->blink_time != NOT_KNOWN) c->blink_time = 0;
  // The new times go in after the clearing above, which would otherwise reset them to 0. A
  // controller or logical target passes its time on to its drives, as those are what blinks.
  switch (kind) {
    case fca_blink_kind::controller:
      if (FcaController* c = box->controllers[t.path->slot]) c->blink_time = recorded;
      for (FcaPhysical* d = box->physicals; d != nullptr; d = d->next)
        if (d->blink_time != NOT_KNOWN) d->blink_time = recorded;
      break;
    case fca_blink_kind::logical:
      t.logical->blink_time = recorded;
      for (int i = 1; i <= t.logical->data_ids[0]; ++i) set_physical(box, t.logical->data_ids[i], recorded);
      for (int i = 1; i <= t.logical->available_spares[0]; ++i)
        set_physical(box, t.logical->available_spares[i], recorded);
      break;
    case fca_blink_kind::physical:
      t.physical->blink_time = recorded;
      break;
  }
  return 0;
}

}  // namespace

// A drive whose hot_plug is not 2 gets -1, which later makes find_target refuse it.
std::int32_t fca_physical_blink_time(const FcaBox& box, const FcaPhysical& d) {
  if (box.blink_result != 0 || d.hot_plug != HOT_PLUG) return NOT_KNOWN;
  return blinks(box, d.id) ? time_left(box) : 0;
}

// Compares both ways over the geometry's ids. With data drives 0 and 1 and spare 5, blinking 0, 1
// and 5 gives the time left, while 0 and 1 alone, or an additional drive 6, gives 0. The available
// spares must be listed before this is called.
std::int32_t fca_logical_blink_time(const FcaBox& box, const FcaLogical& d) {
  if (box.blink_result != 0) return NOT_KNOWN;
  bool exact = true;
  for_each_drive_id(box, [&](int id) {
    if (blinks(box, id) != (listed(d.data_ids, id) || listed(d.available_spares, id))) exact = false;
  });
  return exact ? time_left(box) : 0;
}

std::int32_t fca_controller_blink_time(const FcaBox& box) {
  if (box.blink_result != 0) return NOT_KNOWN;
  if (box.physicals == nullptr && !box.family8) return NOT_KNOWN;
  // One id sets the expected state and the loop compares the drives with it. A mixture means
  // single drives or a logical drive blink, not the controller, hence 0.
  const bool first = box.family8 ? blinks(box, 0) : blinks(box, box.physicals->id);
  for (const FcaPhysical* d = box.physicals; d != nullptr; d = d->next)
    if (blinks(box, d->id) != first) return 0;
  return first ? time_left(box) : 0;
}

// Runs the same search as the Set functions but sends nothing, so a caller can refuse a request
// beforehand; the Set call searches again for itself.
bool fca_blink_ready(FcaList* list, fca_blink_kind kind, std::uint16_t box, std::uint32_t index) {
  blink_target t;
  return find_target(list, kind, box, index, &t);
}

int SetFcaCntlrBlinkTime(FcaList* list, std::uint16_t box, std::uint32_t io_slot, std::int32_t value) {
  return blink(list, fca_blink_kind::controller, box, io_slot, value);
}

int SetFcalogDriveBlinkTime(FcaList* list, std::uint16_t box, std::uint32_t number, std::int32_t value) {
  return blink(list, fca_blink_kind::logical, box, number, value);
}

int SetFcaPhyDriveBlinkTime(FcaList* list, std::uint16_t box, std::uint32_t id, std::int32_t value) {
  return blink(list, fca_blink_kind::physical, box, id, value);
}
