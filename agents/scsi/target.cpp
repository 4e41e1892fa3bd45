// Targets and their "scsi/id" rows.
#include "agents/scsi/target.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "agentlib/log.h"
#include "agentlib/storage/box_row.h"
#include "agentlib/storage/tape_libraries.h"
#include "agents/scsi/box.h"
#include "agents/scsi/command.h"
#include "agents/scsi/scsi.h"
#include "platform/dev/le.h"

namespace {

constexpr std::uint8_t wide_16 = 0x20;
// Fields of the negotiation reply.
constexpr std::size_t neg_parity = 128, neg_phase = 132, neg_select = 136, neg_rejects = 140,
                      neg_speed = 152, neg_width = 156;

// The longer texts of a fresh INQUIRY reply stand for a real identification.
bool identified(const std::uint8_t* inquiry) {
  // The two lengths are added and the sum must exceed 6: texts of 3 and 3 characters do not pass,
  // 3 and 4 do. A nearly blank reply therefore cannot replace a stored identification.
  return reply_text(inquiry, INQUIRY_VENDOR, INQUIRY_PRODUCT).size() +
             reply_text(inquiry, INQUIRY_PRODUCT, INQUIRY_REVISION).size() >
         6;
}

// The device type in the low five bits decides which product test applies, so "CD" in a disk's
// product text still gives 1.
int type_extended(const std::uint8_t* inquiry) {
  std::string_view product = reply_text(inquiry, INQUIRY_PRODUCT, INQUIRY_REVISION);
  int type = inquiry[0] & 0x1F;
  if (type == DEVICE_CHANGER && is_maker_tape_library(product)) return 4;
  if (type == DEVICE_PROCESSOR && product.find("CD") != std::string_view::npos) return 5;
  return 1;
}

// The record enters the controller's table only once its row exists. If the row cannot be created,
// the local owner frees the record and the table entry stays empty, so the next inventory tries
// again. The bay pointer refers into the controller's enclosure buffer rather than to a copy, so
// that buffer must outlive the record.
target_record* make_target(controller* c, int t, const std::uint8_t* inquiry) {
  auto record = std::make_unique<target_record>();
  record->target = t;
  std::memcpy(record->inquiry, inquiry, INQUIRY_SIZE);
  record->bay = c->enclosure + t * BAY_SIZE;
  char path[OBJECT_PATH_SIZE];
  std::snprintf(path, sizeof path, "%s.%d.%d.%d", scsi_families[FAMILY_ID].path,
                c->slot_number, c->bus_number, t);
  scsi_row_attach(&record->id, create_family_object(FAMILY_ID, path));
  OBJECT_T* id = record->id.object;
  if (id == nullptr) {
    write_log(stderr, "memory allocation error\n");
    return nullptr;
  }
  item_set_u32(attr(id, ID_CNTLR_INDEX), static_cast<std::uint32_t>(c->slot_number));
  item_set_u32(attr(id, ID_BUS_INDEX), static_cast<std::uint32_t>(c->bus_number));
  item_set_u32(attr(id, ID_SCSI_ID_INDEX), static_cast<std::uint32_t>(t));
  c->targets[t] = std::move(record);
  // The move has emptied the local pointer, so the result is read back from the table.
  return c->targets[t].get();
}

}  // namespace

std::uint16_t bay_flags(const target_record* t) {
  return static_cast<std::uint16_t>(tvk::le_get16(t->bay + 10));
}
int bay_state(const target_record* t) { return t->bay[9]; }

// The limits are tested from the highest down, so the first match wins and reordering them would
// change results. The codes do not rise with speed: 15000000 fails the 20000000 test and gives 3,
// 5000000 gives 7, and 4999999 gives 2.
int speed_code(std::uint32_t speed) {
  if (speed == 0) return 1;
  if (speed >= 160000000) return 8;
  if (speed >= 80000000) return 6;
  if (speed >= 40000000) return 5;
  if (speed >= 20000000) return 4;
  if (speed >= 10000000) return 3;
  if (speed >= 5000000) return 7;
  return 2;
}

void take_target_inventory(controller* c) {
  // The lower limit stays in the controller, so the negotiation loop also stops after target 6.
  if (c->box != nullptr && c->box->ss.object != nullptr &&
      item_get_u32(attr(c->box->ss.object, BOX_BACKPLANE_VERSION)) == 3)
    c->targets_per_bus = 7;
  current_lun = 0;
  for (int t = 0; t < c->targets_per_bus; ++t) {
    std::uint8_t inquiry[INQUIRY_SIZE] = {};
    // A target that does not answer is skipped, and a record it already has keeps its last values.
    if (scsi_command(CMD_INQUIRY, c->slot, t, inquiry) != 0) continue;
    target_record* record = c->targets[t].get();
    if (record != nullptr) {
      // The type comes from the stored reply, not the fresh one.
      int type = device_type(record);
      // Tape, processor and changer data stays as first read: their units rely on it.
      if (type != DEVICE_TAPE && type != DEVICE_PROCESSOR && type != DEVICE_CHANGER &&
          identified(inquiry))
        std::memcpy(record->inquiry, inquiry, INQUIRY_SIZE);
    } else if ((record = make_target(c, t, inquiry)) == nullptr) {
      continue;
    }
    OBJECT_T* id = record->id.object;
    // The row is filled from the stored reply, so a refresh refused above does not reach it.
    const std::uint8_t* data = record->inquiry;
    int type = device_type(record);
    // Types 0 to 9 are shifted by two, so a disk (0) gives 3 - 1 = 2 and a changer (8) gives 10;
    // higher types give 1.
    item_set_u32(attr(id, ID_TYPE), static_cast<std::uint32_t>(type <= 9 ? type + 2 : 1));
    item_set_u32(attr(id, ID_TYPE_EXTENDED), static_cast<std::uint32_t>(type_extended(data)));
    item_set_text(attr(id, ID_MODEL), reply_text(data, INQUIRY_PRODUCT, INQUIRY_REVISION));
    item_set_text(attr(id, ID_FW_REV), reply_text(data, INQUIRY_REVISION, INQUIRY_TEXT_END));
    item_set_text(attr(id, ID_VENDOR), reply_text(data, INQUIRY_VENDOR, INQUIRY_PRODUCT));
    item_set_u32(attr(id, ID_PHYS_WIDTH), (data[INQUIRY_FLAGS] & wide_16) != 0 ? 3 : 2);
  }
}

void read_negotiation_values(controller* c) {
  for (int t = 0; t < c->targets_per_bus; ++t) {
    target_record* record = c->targets[t].get();
    if (record == nullptr) continue;
    std::uint8_t reply[NEGOTIATION_SIZE];
    hba_request request{.slot = static_cast<std::uint8_t>(c->slot),
                        .target = static_cast<std::uint8_t>(t), .length = sizeof reply,
                        .reply = reply};
    // The reply goes to a local buffer first, so a failed request leaves the earlier values, which
    // are then published again.
    if (hba_ioctl(8, &request) == 0) std::memcpy(record->negotiation, reply, sizeof reply);
    OBJECT_T* id = record->id.object;
    const std::uint8_t* n = record->negotiation;
    item_set_u32(attr(id, ID_PARITY_ERRS), tvk::le_get32(n + neg_parity));
    item_set_u32(attr(id, ID_PHASE_ERRS), tvk::le_get32(n + neg_phase));
    item_set_u32(attr(id, ID_SELECT_TIMEOUTS), tvk::le_get32(n + neg_select));
    item_set_u32(attr(id, ID_MSG_REJECTS), tvk::le_get32(n + neg_rejects));
    item_set_u32(attr(id, ID_NEG_WIDTH), tvk::le_get32(n + neg_width));
    std::uint32_t speed = tvk::le_get32(n + neg_speed);
    // A speed of zero is published as all ones, while the speed code below still receives the raw
    // zero and gives 1.
    item_set_u32(attr(id, ID_NEG_SPEED), speed == 0 ? 0xFFFFFFFF : speed);
    item_set_u32(attr(id, ID_CURRENT_SPEED), static_cast<std::uint32_t>(speed_code(speed)));
    item_set_u32(attr(id, ID_LOCATION), (bay_flags(record) & BAY_HOT_PLUG) != 0 ? 2 : 1);
  }
}
