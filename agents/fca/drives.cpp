// Building a storage system's logical, physical and spare drive lists. A build that fails
// part-way leaves the storage system with the records it had before it.
#include "agents/fca/drives.h"

#include <cstring>
#include <new>

#include "agents/fca/chain.h"
#include "agents/fca/fcacmd.h"
#include "agents/fca/reply.h"

namespace {

using tvk::le_get16;
using tvk::le_get32;

constexpr std::size_t CONFIG_SIZE = 512;
constexpr std::size_t IDENTIFY_LOGICAL_SIZE = 512;
constexpr std::size_t LOGICAL_PARAMS_SIZE = 1536;
constexpr std::size_t IDENTIFY_PHYSICAL_SIZE = 1536;
constexpr std::size_t THRESHOLDS_SIZE = 160;
constexpr std::uint16_t NO_THRESHOLD = 0xFFFF;
constexpr std::uint8_t THRESHOLD_PERCENT = 80;  // a set threshold is reached at 80 %
constexpr std::uint8_t UNKNOWN_PERCENT = 255;

auto logical_key = [](const FcaLogical* d) { return d->number; };
auto physical_key = [](const FcaPhysical* d) { return d->id; };
auto spare_key = [](const FcaSpare* s) { return s->id; };

// The result steers later decoding: transfer works only on type 2, and the SATA version is set
// only for type 3.
std::uint8_t drive_type(std::uint8_t code) {
  if (code == 0) return 2;
  return code == 1 || code == 3 ? 3 : 1;
}

// Accepts 99 rpm either side of 7200, 10000 and 15000. Any other speed, 0 included, gives 1.
std::uint8_t rotation(std::uint32_t rpm) {
  if (rpm >= 7101 && rpm <= 7299) return 2;
  if (rpm >= 9901 && rpm <= 10099) return 3;
  if (rpm >= 14901 && rpm <= 15099) return 4;
  return 1;
}

// Width and speed of a SCSI drive whose identify data say they are valid.
void transfer(FcaPhysical* d, const std::uint8_t* id) {
  d->width = 1;
  d->speed = 1;
  // Width and speed stay 1 without the valid bit or for another drive type, so d->type must be set
  // before the call.
  if ((id[103] & 0x01) == 0 || d->type != 2) return;
  d->width = id[103] & 0x04 ? 3 : 2;
  // The tests run from the highest speed down and the first bit found wins. Byte 103 at 0xC9 with
  // byte 106 at 0 has both 0x80 and 0x40 set and gives speed 5, not 4.
  if ((id[103] & 0x08) == 0) d->speed = 2;
  else if (id[106] & 0x08) d->speed = 7;
  else if (id[106] & 0x01) d->speed = 6;
  else if (id[103] & 0x80) d->speed = 5;
  else if (id[103] & 0x40) d->speed = 4;
  else d->speed = 3;
}

void thresholds(FcaPhysical* d, const std::uint8_t* t) {
  // A null t stands for limits that could not be read, and every field gets its unknown value.
  if (t == nullptr) {
    d->threshold_spin_up = NO_THRESHOLD;
    d->threshold_reallocations = -1;
    for (int k = 0; k < 3; ++k) {
      d->threshold_values[k] = NO_THRESHOLD;
      d->threshold_function_tests[k] = UNKNOWN_PERCENT;
    }
    return;
  }
  d->threshold_spin_up = le_get16(t + 42);
  d->threshold_reallocations = static_cast<std::int32_t>(le_get32(t + 52));
  // The three values are at bytes 46, 48 and 50. One that reads 0xFFFF is not set, so its
  // percentage is 255 and not 80.
  for (int k = 0; k < 3; ++k) {
    d->threshold_values[k] = le_get16(t + 46 + 2 * k);
    d->threshold_function_tests[k] = d->threshold_values[k] != NO_THRESHOLD ? THRESHOLD_PERCENT : UNKNOWN_PERCENT;
  }
}

// The caller owns the record. Null means only that memory ran out; a command that fails here
// leaves its own fields at their starting values and the record is still made.
FcaLogical* new_logical(FcaHandle* path, const FcaBox& box, std::uint8_t unit, const std::uint8_t* config,
                        const FcaDriveMap& data, const FcaDriveMap& spares) {
  auto* d = new (std::nothrow) FcaLogical{};
  if (d == nullptr) return nullptr;
  d->box = box.number;
  d->number = static_cast<std::uint8_t>(unit + 1);
  // build_logical_drives compares this stamp and the drive count at the next build to tell whether
  // the record still fits.
  d->stamp = le_get32(config);
  d->data_drives = le_get16(config + 10);
  std::uint8_t identify[IDENTIFY_LOGICAL_SIZE] = {};
  if (fca_identify_logical_drive(path, unit, identify) == 0) {
    d->block_size = le_get16(identify);
    d->blocks = le_get32(identify + 2);
    d->size = fca_megabytes(d->blocks, d->block_size);
  }
  auto* params = new (std::nothrow) std::uint8_t[LOGICAL_PARAMS_SIZE]();
  // Stays -1 when the buffer cannot be allocated or the command fails.
  d->auto_reliability = -1;
  if (params != nullptr && fca_logical_drive_parameters(path, unit, params) == 0)
    d->auto_reliability = le_get16(params + 100) / 10;
  delete[] params;
  d->fault_tolerance = fca_fault_tolerance(le_get16(config + 12));
  // Uses the block size set from the identify reply above, so the order matters. 128 blocks of 512
  // bytes give 65536 / 1024 = 64.
  d->stripe_size = static_cast<std::uint32_t>(le_get16(config + 50)) * d->block_size / 1024;
  d->rebuild_blocks = le_get32(config + 78);
  fca_map_list(data, d->data_ids, FCA_DATA_DRIVES);
  d->spare_map = spares;
  d->in_use_spares = fca_map_empty(box.geometry.extended);
  // From here on the values are placeholders that hold until a refresh sets them.
  d->status = 1;
  d->condition = FCA_CONDITION_OTHER;
  d->percent_rebuild = FCA_NO_DRIVE;
  d->has_accelerator = 4;
  d->rebuilding = FCA_NO_DRIVE;
  d->blink_time = -1;
  d->accelerator_bit = FCA_NO_DRIVE;
  return d;
}

// The end of a list's rebuild from the records kept (taken over), made (new) and retired
// (replaced): with success they form the list, the retired and the rest of the old list
// are freed; after a failure the list keeps what it had and the new records go. Returns
// the result.
template <class T, class Key, class Release>
int finish_rebuild(T** list, T** kept, T** made, T** retired, int result, Key key, Release release) {
  // Records were moved out of the list during the build, so a failure has to put both the kept and
  // the retired ones back. Only the new ones are freed.
  if (result != 0) {
    chain_merge(list, kept, key);
    chain_merge(list, retired, key);
    chain_free(made, release);
    return result;
  }
  // What is still in the list was not found again. It must be freed before the kept records are
  // merged in, or they would be freed with it.
  chain_free(list, release);
  chain_free(retired, release);
  chain_merge(list, kept, key);
  chain_merge(list, made, key);
  return 0;
}

}  // namespace

std::uint8_t fca_fault_tolerance(std::uint16_t code) {
  switch (code) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 3;
    case 3: return 5;
    case 5: return 7;
    default: return 1;
  }
}

void free_logical(FcaLogical* drive) { delete drive; }
void free_physical(FcaPhysical* drive) { delete drive; }
void free_spare(FcaSpare* spare) { delete spare; }

// Goes through the units and sorts each record into one of three chains, which finish_rebuild
// joins or undoes. It also fills box->configured, which build_physical_drives reads, so it has to
// run first.
int build_logical_drives(FcaHandle* path, FcaBox* box, const std::uint8_t* identify, FcaDriveMap* spares) {
  const bool extended = box->geometry.extended != 0;
  box->configured = fca_map_empty(extended);
  *spares = fca_map_empty(extended);
  FcaLogical* kept = nullptr;     // taken over from the old list
  FcaLogical* made = nullptr;     // new records
  FcaLogical* retired = nullptr;  // old records of a changed configuration
  int result = 0;
  std::uint8_t config[CONFIG_SIZE];
  // Units may have gaps, so the loop counts configured ones and stops at the number in identify
  // byte 0. With 2 drives on units 0 and 3 it asks units 0 to 3.
  for (int unit = 0, found = 0; unit < FCA_LOGICAL_UNITS && found < identify[0]; ++unit) {
    std::memset(config, 0, sizeof config);
    if ((result = fca_logical_drive_config(path, static_cast<std::uint8_t>(unit), config)) != 0) break;
    std::uint16_t count = le_get16(config + 10);
    if (count == 0) continue;  // not configured
    ++found;
    // The encoding decides both offset and length: 16 bytes at 98 and 114 for extended maps, 4
    // bytes at 46 and 52 otherwise.
    FcaDriveMap data = fca_map_make(extended, config + (extended ? 98 : 46));
    FcaDriveMap spare = fca_map_make(extended, config + (extended ? 114 : 52));
    box->configured = fca_map_union(box->configured, fca_map_union(data, spare));
    *spares = fca_map_union(*spares, spare);
    const std::uint8_t number = static_cast<std::uint8_t>(unit + 1);
    // Takes the record out of the list, so from here it must go into one of the chains or it is
    // lost.
    FcaLogical* d = chain_take(&box->logicals, [number](const FcaLogical* x) { return x->number == number; });
    // An equal stamp and drive count mean the configuration has not changed, and the old record
    // stays with the values it has gathered.
    if (d != nullptr && d->stamp == le_get32(config) && d->data_drives == count) {
      chain_insert(&kept, d, logical_key);
      continue;
    }
    // Kept aside and not freed, because a failure at a later unit must bring it back.
    if (d != nullptr) chain_insert(&retired, d, logical_key);
    if ((d = new_logical(path, *box, static_cast<std::uint8_t>(unit), config, data, spare)) == nullptr) {
      result = -1;
      break;
    }
    chain_insert(&made, d, logical_key);
  }
  return finish_rebuild(&box->logicals, &kept, &made, &retired, result, logical_key, free_logical);
}

// d->id must be set before the call, since the bus and the placement are derived from it. t may be
// null.
void fca_fill_physical(FcaPhysical* d, const FcaBox& box, const std::uint8_t* id, const std::uint8_t* t) {
  d->box = box.number;
  fca_reply_text(d->model, id + 12, 40);
  fca_reply_text(d->serial, id + 52, 40);
  fca_reply_text(d->firmware, id + 92, 8);
  d->bus = static_cast<std::uint8_t>(fca_drive_bus(d->id) + 1);
  d->bay = box.model == FCA_FAMILY_2 ? id[1] : id[115];
  d->type = drive_type(id[120]);
  d->has_monitoring = id[101] != 0 ? 2 : 1;
  d->hot_plug = 2;
  d->placement = fca_map_test(box.external, d->id) ? 3 : 2;
  d->size = fca_megabytes(le_get32(id + 4), le_get16(id + 2));
  d->pre_failure = id[104] & 0x04 ? 3 : 2;
  // Needs the type set above.
  transfer(d, id);
  d->rotation = rotation(le_get32(id + 116));
  d->sata_version = 1;
  // Codes 1 and 2 become 2 and 3; any other code leaves the version at 1.
  if (d->type == 3 && (id[121] == 1 || id[121] == 2)) d->sata_version = static_cast<std::uint8_t>(id[121] + 1);
  d->smart_status = 1;
  // Read only when bit 0x04 reports pre-failure support; either bit of 0x0A then gives 3, and
  // neither gives 2.
  if (d->pre_failure == 3) d->smart_status = id[104] & 0x0A ? 3 : 2;
  d->status = 1;
  d->condition = FCA_CONDITION_OTHER;
  d->blink_time = -1;
  std::memset(&d->counters, 0xFF, sizeof d->counters);  // not read yet
  for (std::uint8_t& f : d->function_tests) f = UNKNOWN_PERCENT;
  for (std::uint8_t& e : d->exceeded) e = 3;
  thresholds(d, t);
}

int build_physical_drives(FcaHandle* path, FcaBox* box, const std::uint8_t* identify) {
  const bool extended = box->geometry.extended != 0;
  // Adding the configured drives means that one missing from the controller's own map is still
  // asked for.
  FcaDriveMap ids = fca_map_union(fca_map_make(extended, identify + (extended ? 54 : 18)), box->configured);
  FcaPhysical* kept = nullptr;
  FcaPhysical* made = nullptr;
  FcaPhysical* retired = nullptr;
  int result = 0;
  // Allocated before any record is taken from the list, so the early return leaves the list whole.
  auto* reply = new (std::nothrow) std::uint8_t[IDENTIFY_PHYSICAL_SIZE];
  if (reply == nullptr) return -1;
  for (std::uint8_t id = fca_map_next(ids, 0); id != FCA_NO_DRIVE; id = fca_map_after(ids, id)) {
    FcaPhysical* d = chain_take(&box->physicals, [id](const FcaPhysical* x) { return x->id == id; });
    std::memset(reply, 0, IDENTIFY_PHYSICAL_SIZE);
    if ((result = fca_identify_physical_drive(path, id, reply)) != 0) {
      // The record has already been taken out of the list, so it goes to kept and finish_rebuild
      // puts it back.
      if (d != nullptr) chain_insert(&kept, d, physical_key);
      break;
    }
    // A different serial number under the same id means the drive was replaced, and a new record
    // is made. A reply without a serial number proves nothing, so the old record stays.
    if (d != nullptr && reply[52] != 0 && std::strncmp(d->serial, reinterpret_cast<const char*>(reply + 52), 40) != 0) {
      chain_insert(&retired, d, physical_key);
      d = nullptr;
    }
    if (d != nullptr) {
      chain_insert(&kept, d, physical_key);
      continue;
    }
    if ((d = new (std::nothrow) FcaPhysical{}) == nullptr) {
      result = -1;
      break;
    }
    d->id = id;
    std::uint8_t limits[THRESHOLDS_SIZE] = {};
    // A drive whose thresholds cannot be read is still listed, with unknown limits, and the build
    // goes on.
    bool have_limits = fca_drive_thresholds(path, id, limits) == 0;
    fca_fill_physical(d, *box, reply, have_limits ? limits : nullptr);
    chain_insert(&made, d, physical_key);
  }
  delete[] reply;
  return finish_rebuild(&box->physicals, &kept, &made, &retired, result, physical_key, free_physical);
}

// Sends no commands. The physical drive list must be built first, because new spares copy their
// bus and bay from it; a spare that was already listed keeps its record unchanged.
int build_spares(FcaBox* box, const FcaDriveMap& spares) {
  FcaSpare* fresh = nullptr;
  for (std::uint8_t id = fca_map_next(spares, 0); id != FCA_NO_DRIVE; id = fca_map_after(spares, id)) {
    FcaSpare* s = chain_take(&box->spares, [id](const FcaSpare* x) { return x->id == id; });
    if (s == nullptr) {
      if ((s = new (std::nothrow) FcaSpare{}) == nullptr) {
        chain_merge(&box->spares, &fresh, spare_key);
        return -1;
      }
      s->box = box->number;
      s->id = id;
      s->status = 2;  // inactive until refreshed
      s->condition = FCA_CONDITION_OK;
      s->percent_rebuild = FCA_NO_DRIVE;
      s->replaced_bus = FCA_NO_DRIVE;
      s->replaced_bay = FCA_NO_DRIVE;
      s->bus = FCA_NO_DRIVE;
      s->bay = FCA_NO_DRIVE;
      // Bus and bay stay 255 when no physical drive has this id.
      for (const FcaPhysical* d = box->physicals; d != nullptr; d = d->next)
        if (d->id == id) {
          s->bus = d->bus;
          s->bay = d->bay;
        }
    }
    chain_insert(&fresh, s, spare_key);
  }
  // The records left here are no longer spares. They are freed before the pointer is replaced,
  // since nothing else would reach them.
  chain_free(&box->spares, free_spare);
  box->spares = fresh;
  return 0;
}
