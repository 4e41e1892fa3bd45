// Registry objects of the fibre-channel array agent: creation from the attribute tables,
// the update that writes a file only on a change, the walks over the model and the
// deletion of objects whose components went.
#include "agents/fca/objects.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"
#include "agentlib/log.h"
#include "agentlib/registry.h"
#include "agents/fca/blink.h"

// Publishes the model as registry objects. The two walks build a path and an image for the
// components they visit and hand them to fca_update_object, which finds or creates the object in
// object_list and writes it when its contents differ. With changed set, a walk also marks what it
// visits; fca_delete_untouched then removes the unmarked objects and clears the marks, so it
// belongs after both walks have run to their end with changed set. In the other direction, a SET
// of a blink time enters through fca_blink_set, which passes it on with the model in
// fca_blink_model.
FcaList* fca_blink_model = nullptr;

namespace {

constexpr std::uint32_t TOUCHED = 1;

// The mark occupies the last four bytes of the data area, so data_size must count them. The
// address may be unaligned, which is why the word is read and written with memcpy.
std::uint8_t* touched_word(OBJECT_T* object) {
  return reinterpret_cast<std::uint8_t*>(object_data(object)) + object->data_size - 4;
}

std::uint32_t touched(OBJECT_T* object) {
  std::uint32_t word = 0;
  std::memcpy(&word, touched_word(object), sizeof word);
  return word;
}

void set_touched(OBJECT_T* object, std::uint32_t word) { std::memcpy(touched_word(object), &word, sizeof word); }

// The object name of a path: its last two components.
const char* object_name(const char* path) {
  // "/a/fca/common.0" gives "fca/common.0". A path without a slash is returned whole. The result
  // points into path and lives no longer than it does.
  const char* last = std::strrchr(path, '/');
  if (last == nullptr) return path;
  const char* at = last;
  while (at > path && at[-1] != '/') --at;
  return at > path ? at : path;
}

// Whether the image's values or current lengths differ from the object's.
bool differs(OBJECT_T* object, const fca_image& image) {
  if (std::memcmp(object_data(object), image.data(), static_cast<std::size_t>(image.size())) != 0) return true;
  const ITEM_T* items = object_items(object);
  // Equal bytes can still come with a new length, so the lengths are compared too. A negative
  // length means the image states none, and the item's own stands.
  for (int i = 0; i < object->item_count; ++i)
    if (image.length(i) >= 0 && items[i].len != image.length(i)) return true;
  return false;
}

class path_text {
 public:
  // "<fca directory>/<file>" with the numbers as ".%d" each; false when it does not fit.
  bool make(const char* file, std::initializer_list<long> numbers) {
    // snprintf returns the length the full text would have had, so n reaching the size of text_
    // reveals a cut. Nothing is appended after that, and the buffer keeps a terminated text for
    // the caller's message. Numbers 2 and 5 end the path in ".2.5".
    int n = std::snprintf(text_, sizeof text_, "%s/%s", fca_directory(), file);
    for (long v : numbers)
      if (n >= 0 && n < static_cast<int>(sizeof text_))
        n += std::snprintf(text_ + n, sizeof text_ - static_cast<std::size_t>(n), ".%ld", v);
    return n >= 0 && n < static_cast<int>(sizeof text_);
  }
  const char* str() const { return text_; }

 private:
  char text_[OBJECT_PATH_SIZE] = {};
};

// One object of the walks: its path, its image, the update; -1 after the walk's message.
class walk {
 public:
  explicit walk(int touch) : touch_(touch) {}

  // The fill callback gets the path as well, because the physical drive's image looks up its
  // existing object by it. -1 means that the path did not fit or the object could not be created;
  // a failed file write is not reported here, as fca_update_object returns 0 for it.
  template <class Fill>
  int visit(fca_family family, std::initializer_list<long> numbers, Fill fill) {
    const fca_group& group = fca_table(family);
    path_text path;
    if (!path.make(group.file, numbers)) {
      write_log(stderr, "\nCannot update table, path = %s\n", path.str());
      return -1;
    }
    fca_image image(group);
    fill(&image, path.str());
    if (fca_update_object(path.str(), &image, touch_) != 0) {
      write_log(stderr, "\nCannot update table, path = %s\n", path.str());
      return -1;
    }
    return 0;
  }

 private:
  int touch_;
};

// Stops at the first failure, so the components after it are neither updated nor marked. A storage
// system reached over several paths comes through here once for each; a repeat with equal contents
// writes nothing.
int update_box_contents(walk& w, const FcaBox& box) {
  for (const FcaController* c : box.controllers)
    if (c != nullptr && w.visit(fca_family::array, {box.number, c->io_slot},
                                [c](fca_image* m, const char*) { controller_image(m, *c); }) != 0)
      return -1;
  for (const FcaController* c : box.controllers)
    if (c != nullptr && w.visit(fca_family::accel, {box.number, c->accel.io_slot},
                                [c](fca_image* m, const char*) { accelerator_image(m, c->accel); }) != 0)
      return -1;
  for (const FcaLogical* d = box.logicals; d != nullptr; d = d->next)
    if (w.visit(fca_family::log, {box.number, d->number}, [d](fca_image* m, const char*) { logical_image(m, *d); }) != 0)
      return -1;
  for (const FcaPhysical* d = box.physicals; d != nullptr; d = d->next) {
    // On a drive's first visit its object does not exist yet, so physical_image must accept a null
    // object.
    auto phy = [d](fca_image* m, const char* path) {
      physical_image(m, *d, find_object(&object_list, 0, object_name(path)));
    };
    if (w.visit(fca_family::phy, {box.number, d->id}, phy) != 0 ||
        w.visit(fca_family::threshold, {box.number, d->id}, [d](fca_image* m, const char*) { threshold_image(m, *d); }) != 0)
      return -1;
  }
  for (const FcaSpare* s = box.spares; s != nullptr; s = s->next)
    if (w.visit(fca_family::spare, {box.number, s->id}, [s](fca_image* m, const char*) { spare_image(m, *s); }) != 0)
      return -1;
  return 0;
}

// Object 0 stands for both common objects, since do_update_fca_all visits the two together.
bool has_common_objects() {
  path_text path;
  return path.make("common", {0}) && find_object(&object_list, 0, object_name(path.str())) != nullptr;
}

}  // namespace

const char* fca_directory() {
  // Built at the first call and kept for the life of the program, so callers may hold on to the
  // returned pointer.
  static const std::string dir = std::string(tvk::build.registry_root) + "/fca";
  return dir.c_str();
}

const char* stsys_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/stsys";
  return dir.c_str();
}

OBJECT_T* create_obj(const char* path, const fca_group& group) {
  const int count = static_cast<int>(group.attributes.size());
  OBJECT_T* object = create_object(&object_list, next_object_id(), path, 1, group.data_size, count);
  if (object == nullptr) {
    write_log(stderr, "do_fca_init can't create_obj \n  path=%s\n", path);
    return nullptr;
  }
  set_touched(object, 0);
  // Each item points at its value inside the one data area. Copying a whole image over that area,
  // as fca_update_object does, therefore changes the values without redefining the items.
  ITEM_T* items = object_items(object);
  char* data = object_data(object);
  for (int i = 0; i < count; ++i) {
    const fca_attribute& a = group.attributes[static_cast<std::size_t>(i)];
    // The position alone is not enough: the same index in another family is an ordinary attribute
    // and must not get the blink handler.
    const bool blink = (i == FCA_CNTLR_BLINK_TIME && group.family == fca_family::array) ||
                       (i == FCA_LOG_BLINK_TIME && group.family == fca_family::log) ||
                       (i == FCA_PHY_BLINK_TIME && group.family == fca_family::phy);
    define_item(i, &items[i], a.name, a.size, a.type, a.access, ENABLED, data + fca_value_offset(group, i),
                blink ? fca_blink_set : nullptr);
  }
  return object;
}

int fca_update_object(const char* path, const fca_image* image, int touch) {
  OBJECT_T* object = find_object(&object_list, 0, object_name(path));
  if (object == nullptr && (object = create_obj(path, image->group())) == nullptr) {
    write_log(stderr, "\nCannot create object with path = %s\n", path);
    return -1;
  }
  // Marking comes before the comparison because an unchanged object returns on the next line; left
  // unmarked, it would be deleted as gone.
  if (touch) set_touched(object, touched(object) | TOUCHED);
  if (!differs(object, *image)) return 0;
  const auto size = static_cast<std::size_t>(image->size());
  // Values and lengths are saved as a pair, since a failed write has to put both back.
  std::vector<char> kept(object_data(object), object_data(object) + size);
  std::vector<std::int16_t> lengths;
  ITEM_T* items = object_items(object);
  for (int i = 0; i < object->item_count; ++i) lengths.push_back(items[i].len);
  // log_data is given only the object, so the new values and lengths must be in place before it is
  // called.
  std::memcpy(object_data(object), image->data(), size);
  for (int i = 0; i < object->item_count; ++i)
    if (image->length(i) >= 0) items[i].len = static_cast<std::int16_t>(image->length(i));
  if (log_data(object) != 0) {
    // Not written: keep the old values, so the difference is seen and written next time.
    std::memcpy(object_data(object), kept.data(), size);
    for (int i = 0; i < object->item_count; ++i) items[i].len = lengths[static_cast<std::size_t>(i)];
  }
  // Also reached after a failed write, so one file that cannot be written does not end the walk
  // over the others.
  return 0;
}

int do_update_fca_all(const FcaList& list, int changed) {
  walk w(changed);
  // Once present, the common objects are skipped in cycles without a change. After a change they
  // must be visited all the same, or they would stay unmarked and be deleted.
  if (changed || !has_common_objects()) {
    char name[256], version[7];
    fca_module_text(name, version);
    for (int index = 0; index < 2; ++index)
      if (w.visit(fca_family::common, {index},
                  [&](fca_image* m, const char*) { common_image(m, index, name, version); }) != 0)
        return -1;
  }
  for (const FcaHost* h = list.hosts; h != nullptr; h = h->next) {
    // vxis holds back only the host's own object; the misc object and the storage systems behind
    // its paths are still visited.
    if (!h->vxis && w.visit(fca_family::host, {static_cast<long>(h->index)},
                            [h](fca_image* m, const char*) { host_image(m, *h); }) != 0)
      return -1;
    // The path has no number, so every host updates the same object, and without hosts it is not
    // visited at all.
    if (w.visit(fca_family::misc, {}, [&](fca_image* m, const char*) { misc_image(m, list, poll_interval); }) != 0)
      return -1;
    for (const FcaPath* p = h->paths; p != nullptr; p = p->next)
      if (p->box != nullptr && update_box_contents(w, *p->box) != 0) return -1;
  }
  return 0;
}

int do_update_fca_Ss_all(const FcaList& list, int changed) {
  walk w(changed);
  for (const FcaBox* b = list.boxes; b != nullptr; b = b->next) {
    // Binds a fill function to one index. The captures are copies, because the parameters of entry
    // are gone by the time visit calls the returned callback.
    auto entry = [b](void (*fill)(fca_image*, const FcaBox&, int), int i) {
      return [b, fill, i](fca_image* m, const char*) { fill(m, *b, i); };
    };
    if (w.visit(fca_family::chassis, {b->number}, [b](fca_image* m, const char*) { chassis_image(m, *b); }) != 0)
      return -1;
    // Object numbers count from 1 and image indexes from 0, here and in the loops below: i = 1 is
    // published as number 2.
    for (int i = 0; i < 2; ++i)
      if (w.visit(fca_family::ioslot, {b->number, i + 1}, entry(ioslot_image, i)) != 0) return -1;
    for (int i = 0; i < 2; ++i)
      if (w.visit(fca_family::pwrbay, {b->number, i + 1}, entry(supply_image, i)) != 0) return -1;
    for (int i = 0; i < 2; ++i)
      if (w.visit(fca_family::fan, {b->number, i + 1}, entry(fan_image, i)) != 0) return -1;
    for (int i = 0; i < FCA_TEMPERATURES; ++i)
      if (w.visit(fca_family::temp, {b->number, i + 1}, entry(temperature_image, i)) != 0) return -1;
    for (int i = 0; i < FCA_BACKPLANES; ++i)
      if (w.visit(fca_family::backplane, {b->number, i + 1}, entry(backplane_image, i)) != 0) return -1;
    // Each storage system publishes its own attachment, the first one that names it.
    if (b->connection_type == 2) {
      const FcaFibreAttachment* a = list.fibre_attachments;
      while (a != nullptr && a->device_index != b->number) a = a->next;
      if (a != nullptr && w.visit(fca_family::fibreattach, {static_cast<long>(a->index)},
                                  [a](fca_image* m, const char*) { fibre_image(m, *a); }) != 0)
        return -1;
    } else if (b->connection_type == 3) {
      // The refresh adds no SCSI attachment for a path whose address could not be read, so finding
      // none is normal: nothing is visited and the walk goes on.
      const FcaScsiAttachment* a = list.scsi_attachments;
      while (a != nullptr && a->box != b->number) a = a->next;
      if (a != nullptr && w.visit(fca_family::scsiattach, {static_cast<long>(a->index)},
                                  [a](fca_image* m, const char*) { scsi_image(m, *a); }) != 0)
        return -1;
    }
  }
  return 0;
}

// Covers the whole object_list, so every object in it must carry the mark word at the end of its
// data. Clearing the marks means that a second call without a marking walk in between would delete
// everything left.
void fca_delete_untouched() {
  std::vector<std::uint32_t> gone;
  list_node* cursor = object_list;
  while (auto* object = static_cast<OBJECT_T*>(list_walk(&object_list, &cursor, WALK_NEXT))) {
    std::uint32_t word = touched(object);
    if (word & TOUCHED) set_touched(object, word & ~TOUCHED);
    else gone.push_back(object->id);
  }
  // Deletion waits until the walk is over, so that the cursor never stands on a record being
  // removed.
  for (std::uint32_t id : gone) delete_object(&object_list, nullptr, id);
}

// Works in two phases: SET_GET only asks whether the target can blink, any other operation carries
// the blink out. It does not store the time in the object itself.
int fca_blink_set(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  struct target {
    int index;  // of the blink time in its family
    fca_blink_kind kind;
    int (*blink)(FcaList*, std::uint16_t, std::uint32_t, std::int32_t);
    const char* failed;
  };
  // Each failed text is used as a log format with exactly one int, the second number of the
  // object.
  static constexpr target targets[] = {
      {.index = FCA_CNTLR_BLINK_TIME, .kind = fca_blink_kind::controller, .blink = SetFcaCntlrBlinkTime,
       .failed = "SetFcaCntlrBlinkTime Failed for drive - %d\n"},
      {.index = FCA_LOG_BLINK_TIME, .kind = fca_blink_kind::logical, .blink = SetFcalogDriveBlinkTime,
       .failed = "SetFcalogDriveBlinkTime Failed for drive - %d\n"},
      {.index = FCA_PHY_BLINK_TIME, .kind = fca_blink_kind::physical, .blink = SetFcaPhyDriveBlinkTime,
       .failed = "SetFcaPhyDriveBlinkTime Failed for drive - %d\n"},
  };
  ITEM_T* items = object_items(object);
  // The subtraction is valid only for an item of this very object. The family is not checked here,
  // so the three blink positions must differ; with equal ones the last row would win.
  const long index = item - items;
  const target* t = nullptr;
  for (const target& candidate : targets)
    if (candidate.index == index) t = &candidate;
  // The first two items address the target, hence the minimum of two. Before a model is set, every
  // SET is refused.
  if (t == nullptr || fca_blink_model == nullptr || object->item_count < 2) return -1;
  if (set_value_length() != 4) return -1;  // a time is a 32-bit number
  // The storage system and the controller's I/O slot, the logical drive or the drive id.
  const auto box = static_cast<std::uint16_t>(item_get_u32(&items[0]));
  const std::uint32_t second = item_get_u32(&items[1]);
  // The test phase already refuses what cannot blink, so that the station sees the SET fail.
  if (operation == SET_GET) return fca_blink_ready(fca_blink_model, t->kind, box, second) ? 0 : -1;
  std::int32_t time = 0;
  // Copied bytewise, since value need not be aligned for a 32-bit read; the length check above
  // covers the four bytes.
  std::memcpy(&time, value, sizeof time);
  if (t->blink(fca_blink_model, box, second, time) != 0) {
    write_log(stderr, t->failed, static_cast<int>(second));
    return -1;
  }
  return 0;
}
