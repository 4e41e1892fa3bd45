// The families of storage systems, by the board id of their array controllers.
#include "agents/fca/family.h"

#include "agents/fca/model.h"

namespace {

// Looks a controller's board id up in a fixed table and copies that family's traits into the
// storage system. fca_apply_family needs the slot of the controller the id came from, since some
// families set the type of that slot alone.
constexpr std::uint8_t OTHER_MODEL = 1;

// Our storage-system controllers: one board id per family.
constexpr FcaFamily families[] = {
    {.board_id = 0x1D7A0D02, .model = 2, .connection_type = 2, .io_slot_type = 4, .both_slots = false,
     .family8 = false, .supplies = 2, .fans = 1, .temperatures = 3},
    {.board_id = 0x1D7A0D04, .model = 4, .connection_type = 3, .io_slot_type = 5, .both_slots = false,
     .family8 = false, .supplies = 0, .fans = 0, .temperatures = 0},
    {.board_id = 0x1D7A0D07, .model = 7, .connection_type = 3, .io_slot_type = 5, .both_slots = false,
     .family8 = false, .supplies = 0, .fans = 0, .temperatures = 0},
    {.board_id = 0x1D7A0D08, .model = 8, .connection_type = 3, .io_slot_type = 6, .both_slots = true,
     .family8 = true, .supplies = 0, .fans = 0, .temperatures = 0},
};

}  // namespace

const FcaFamily* fca_family(std::uint32_t board_id) {
  for (const FcaFamily& f : families)
    if (f.board_id == board_id) return &f;
  return nullptr;
}

void fca_apply_family(FcaBox* box, std::uint32_t board_id, int slot) {
  const FcaFamily* f = fca_family(board_id);
  if (f == nullptr) {
    // An unknown board changes the model alone; the other fields keep what they held.
    box->model = OTHER_MODEL;
    return;
  }
  box->model = f->model;
  box->connection_type = f->connection_type;
  // Board 0x1D7A0D08 sets both slots to type 6 whatever slot is; the other families leave the
  // opposite slot untouched.
  for (int s = 0; s < 2; ++s)
    if (f->both_slots || s == slot) box->io_slots[s].controller_type = f->io_slot_type;
  box->family8 = f->family8 ? 1 : 0;
  box->supply_count = f->supplies;
  box->fan_count = f->fans;
  box->temperature_count = f->temperatures;
}
