// Storage-system contents: logical drive status and rebuild progress, spare status, the
// available spares and the order of the whole contents refresh.
#include "agents/fca/contents.h"

#include <algorithm>
#include <iterator>

#include "agents/fca/backplane.h"
#include "agents/fca/blink.h"
#include "agents/fca/drives.h"
#include "agents/fca/environment.h"
#include "agents/fca/fcacmd.h"
#include "agents/fca/physical.h"
#include "agents/fca/reply.h"

namespace {

using tvk::le_get16;
using tvk::le_get32;

// Refreshes what a storage system reports about its logical drives and spares, and sets the order
// of the whole contents refresh. Each logical drive's status reply is decoded into its own record,
// into the spares it lists and into two maps on the storage system, failed drives and spares in
// use. Those maps build up over the loop, so fca_logical_conditions, which needs them complete,
// runs after it. Differences that the running model cannot absorb raise config_changed, and the
// first failure is the one returned.
constexpr std::uint32_t STATUS_REPLY_SIZE = 1024;
constexpr std::size_t CONFIG_SIZE = 512;
constexpr std::uint8_t STATUS_CODES = 13;  // codes below are published as code + 2
constexpr std::uint8_t LOGICAL_REBUILDING = 7;
constexpr std::uint8_t LOGICAL_EXPANDING = 12;
constexpr std::uint8_t HAS_ACCELERATOR = 3;
constexpr std::uint8_t NO_ACCELERATOR = 4;

constexpr std::uint8_t SPARE_INACTIVE = 2;
constexpr std::uint8_t SPARE_FAILED = 3;
constexpr std::uint8_t SPARE_REBUILDING = 4;
constexpr std::uint8_t SPARE_ACTIVE = 5;

// Offsets of the logical drive status reply in both encodings.
struct status_offsets {
  // The first three members are where drive maps start, rebuilding is a single byte holding a
  // drive id, and replaced starts a table with one byte per drive id.
  int failed, inactive_spares, spares_in_use, rebuilding, replaced;
};
constexpr status_offsets short_maps = {.failed = 1, .inactive_spares = 490, .spares_in_use = 494, .rebuilding = 425,
                                       .replaced = 499};
constexpr status_offsets extended_maps = {.failed = 539, .inactive_spares = 811, .spares_in_use = 827,
                                          .rebuilding = 987, .replaced = 843};

// Works on published statuses, not on the codes of the reply. Values not listed, such as 2 and 4,
// count as OK.
std::uint8_t logical_condition(std::uint8_t status) {
  switch (status) {
    case 3: case 8: case 9: case 11: return FCA_CONDITION_FAILED;
    case 5: case 6: case 7: case 10: case 12: case 13: case 14: return FCA_CONDITION_DEGRADED;
    case 1: return FCA_CONDITION_OTHER;
    default: return FCA_CONDITION_OK;
  }
}

// What one logical drive's status reply says of one of its spares. A spare that another
// logical drive reported on this refresh takes the new status only when it ranks higher.
void spare_status(FcaBox* box, FcaLogical* d, FcaSpare* s, const std::uint8_t* reply, const FcaDriveMap& failed) {
  const bool extended = box->geometry.extended != 0;
  const status_offsets& at = extended ? extended_maps : short_maps;
  std::uint8_t status = SPARE_INACTIVE, percent = FCA_NO_DRIVE;
  std::uint8_t replaced_bus = FCA_NO_DRIVE, replaced_bay = FCA_NO_DRIVE;
  // Failure is tested before use, so a spare in both maps is reported as failed and no replaced
  // drive is looked up for it.
  if (fca_map_test(failed, s->id)) {
    status = SPARE_FAILED;
  } else if (fca_map_test(d->in_use_spares, s->id)) {
    // Rebuilding needs both this spare's id in the reply and a known percentage. logical_status
    // must therefore have set percent_rebuild and in_use_spares before it calls here.
    if (s->id == reply[at.rebuilding] && d->percent_rebuild != FCA_NO_DRIVE) {
      status = SPARE_REBUILDING;
      percent = d->percent_rebuild;
    } else {
      status = fca_map_test(fca_map_make(extended, reply + at.inactive_spares), s->id) ? SPARE_INACTIVE : SPARE_ACTIVE;
    }
    // Extended ids carry bit 0x80, which is dropped to index the table: id 0x85 reads byte 843 + 5
    // = 848, and short id 9 reads 499 + 9 = 508.
    const std::uint8_t replaced = reply[at.replaced + (extended ? (s->id & 0x7F) : s->id)];
    // Pairs beyond the room of the array are dropped. The pair is stored even when the rank test
    // further down keeps the spare's earlier status.
    if (d->replaced_count < FCA_AVAILABLE_SPARES) {
      d->replaced[d->replaced_count][0] = s->id;
      d->replaced[d->replaced_count][1] = replaced;
      ++d->replaced_count;
    }
    if (extended) {
      // An extended id is placed by finding its physical drive; if none has that id, bus and bay
      // stay at FCA_NO_DRIVE.
      for (const FcaPhysical* p = box->physicals; p != nullptr; p = p->next)
        if (p->id == replaced) {
          replaced_bus = p->bus;
          replaced_bay = p->bay;
        }
    } else {
      // Short ids count 7 bays to a bus, with buses from 1 and bays from 0: id 9 is bus 2, bay 2.
      replaced_bus = static_cast<std::uint8_t>(replaced / 7 + 1);
      replaced_bay = static_cast<std::uint8_t>(replaced % 7);
    }
  }
  // On equal rank the earlier report stays. Percentage and replaced position are taken or left
  // together with the status, so they come from the same logical drive.
  if (s->updated && fca_spare_rank(status) <= fca_spare_rank(s->status)) return;
  s->status = status;
  s->percent_rebuild = percent;
  s->replaced_bus = replaced_bus;
  s->replaced_bay = replaced_bay;
  s->updated = 1;
  s->condition = status == SPARE_FAILED ? FCA_CONDITION_FAILED : FCA_CONDITION_OK;
}

// The status reply's part of one logical drive.
void logical_status(FcaBox* box, FcaLogical* d, const std::uint8_t* reply, FcaList* list) {
  const bool extended = box->geometry.extended != 0;
  const status_offsets& at = extended ? extended_maps : short_maps;
  const std::uint8_t bit = reply[498] & 1;
  // FCA_NO_DRIVE means there is no earlier reading to compare with, so a first value does not
  // count as a change.
  if (d->accelerator_bit != FCA_NO_DRIVE && d->accelerator_bit != bit) list->config_changed = 1;
  d->accelerator_bit = bit;
  // Code 5 becomes 7 (rebuilding) and code 10 becomes 12 (expanding); 13 and above become 1, whose
  // condition is "other".
  d->status = reply[0] < STATUS_CODES ? static_cast<std::uint8_t>(reply[0] + 2) : 1;
  d->percent_rebuild = FCA_NO_DRIVE;
  d->rebuilding = FCA_NO_DRIVE;
  const std::uint32_t remaining = le_get32(reply + 421);
  // Both states read the same count of remaining blocks but measure it against different totals: a
  // rebuild against rebuild_blocks, an expansion against the whole drive.
  if (d->status == LOGICAL_REBUILDING) {
    d->percent_rebuild = fca_rebuild_percent(remaining, d->rebuild_blocks);
    d->rebuilding = reply[at.rebuilding];
  } else if (d->status == LOGICAL_EXPANDING) {
    d->percent_rebuild = fca_rebuild_percent(remaining, d->blocks);
  }
  const FcaDriveMap failed = fca_map_make(extended, reply + at.failed);
  box->failed = fca_map_union(box->failed, failed);
  d->in_use_spares = fca_map_make(extended, reply + at.spares_in_use);
  box->in_use_spares = fca_map_union(box->in_use_spares, d->in_use_spares);
  d->replaced_count = 0;
  for (FcaSpare* s = box->spares; s != nullptr; s = s->next)
    if (fca_map_test(d->spare_map, s->id)) spare_status(box, d, s, reply, failed);
}

}  // namespace

std::uint8_t fca_rebuild_percent(std::uint32_t remaining, std::uint32_t total) {
  // A zero total would divide by zero, and more remaining than the total would give a negative
  // share; both are reported as unknown.
  if (total == 0 || total < remaining) return FCA_NO_DRIVE;
  // In single precision, as the controller's figures are shown: 1 block of 3 left is 66.
  const float done = 100.0f - static_cast<float>(remaining) * 100.0f / static_cast<float>(total);
  return static_cast<std::uint8_t>(done < 0.0f ? 0.0f : done);
}

// Status numbers are not in order of severity (failed is 3, active is 5), so spare_status compares
// these ranks instead. An unlisted status ranks below the four known ones.
int fca_spare_rank(std::uint8_t status) {
  switch (status) {
    case SPARE_FAILED: return 5;
    case SPARE_REBUILDING: return 4;
    case SPARE_ACTIVE: return 3;
    case SPARE_INACTIVE: return 2;
    default: return 0;
  }
}

int fca_refresh_logical_drives(FcaHandle* path, FcaBox* box, FcaList* list) {
  const bool extended = box->geometry.extended != 0;
  int result = 0;
  std::uint8_t reply[STATUS_REPLY_SIZE];
  std::uint8_t config[CONFIG_SIZE];
  for (FcaLogical* d = box->logicals; d != nullptr; d = d->next) {
    const auto unit = static_cast<std::uint8_t>(d->number - 1);
    // Logical drives count from 1 and map bits from 0, so drive 3 tests bit 2. The limit comes
    // first, to keep the shift within 32 bits.
    d->has_accelerator = unit < 32 && (box->accelerator_map >> unit & 1) ? HAS_ACCELERATOR : NO_ACCELERATOR;
    // The buffer is shared by the whole loop, so it is cleared to keep one drive's bytes from
    // being read as the next one's.
    std::fill(std::begin(reply), std::end(reply), 0);
    if (int rc = fca_logical_drive_status(path, unit, STATUS_REPLY_SIZE, reply); rc != 0) {
      if (result == 0) result = rc;
      continue;
    }
    logical_status(box, d, reply, list);
    std::fill(std::begin(config), std::end(config), 0);
    // By now the status part is already updated; a failure here leaves just fault tolerance,
    // stripe size and the spare comparison from before.
    if (int rc = fca_logical_drive_config(path, unit, config); rc != 0) {
      if (result == 0) result = rc;
      continue;
    }
    d->fault_tolerance = fca_fault_tolerance(le_get16(config + 12));
    // Blocks to kilobytes: 128 blocks of 512 bytes give 64. Multiplying first keeps the division
    // from losing the fraction.
    d->stripe_size = static_cast<std::uint32_t>(le_get16(config + 50)) * d->block_size / 1024;
    if (fca_map_compare(fca_map_make(extended, config + (extended ? 114 : 52)), d->spare_map) != 0)
      list->config_changed = 1;  // the spares are rebuilt with the model
  }
  return result;
}

void fca_logical_conditions(FcaBox* box) {
  std::uint8_t worst = FCA_CONDITION_OTHER;
  for (FcaLogical* d = box->logicals; d != nullptr; d = d->next) {
    // A spare in use by another logical drive is not available to this one.
    const FcaDriveMap elsewhere = fca_map_intersection(box->in_use_spares, fca_map_complement(d->in_use_spares));
    // With spares 5 and 6 assigned and 5 in use by another logical drive, 6 remains. A spare this
    // drive uses itself stays in the list.
    const FcaDriveMap available = fca_map_intersection(d->spare_map, fca_map_complement(elsewhere));
    fca_map_list(available, d->available_spares, FCA_AVAILABLE_SPARES);
    d->condition = logical_condition(d->status);
    // Must follow fca_map_list, because the blink time is worked out from the list of available
    // spares just written.
    d->blink_time = fca_logical_blink_time(*box, *d);
    worst = fca_worse(worst, d->condition);
  }
  box->logical_condition = worst;
}

int fca_refresh_contents(FcaHandle* path, FcaBox* box, FcaList* list) {
  int result = 0;
  auto keep = [&result](int rc) {
    if (rc != 0 && result == 0) result = rc;
    return rc;
  };
  std::fill(std::begin(box->blink_sense), std::end(box->blink_sense), 0);
  box->blink_result = fca_sense_blinking_drive_tray(path, box->blink_sense);  // failed: blink times -1
  const bool extended = box->geometry.extended != 0;
  // Both maps are emptied for each refresh, since the logical drives only add to them; a drive
  // that has recovered would otherwise stay marked as failed.
  box->failed = fca_map_empty(extended);
  box->in_use_spares = fca_map_empty(extended);
  // One failed logical drive skips the physical drives and the conditions, which keep their
  // previous values instead of being computed from incomplete maps. Backplanes and environment do
  // not depend on those maps and are refreshed regardless.
  if (keep(fca_refresh_logical_drives(path, box, list)) == 0) {
    keep(fca_refresh_physical_drives(path, box));
    fca_logical_conditions(box);
  }
  if (box->has_backplanes) keep(fca_refresh_backplanes(path, box, list));
  if (box->model == FCA_FAMILY_2) keep(fca_refresh_environment(path, box));
  return result;
}
