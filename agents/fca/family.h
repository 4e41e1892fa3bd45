// Storage-system families: the maker's array controller board ids and what each family
// means for the storage system (model code, connection type, I/O slot controller types,
// environment entries read from subsystem information).
#pragma once

#include <cstdint>

struct FcaBox;

struct FcaFamily {
  std::uint32_t board_id;  // identify controller bytes 26-29
  std::uint8_t model;      // the family's model code
  std::uint8_t connection_type;
  std::uint8_t io_slot_type;  // of this controller's slot, or of both (both_slots)
  bool both_slots;
  bool family8;  // controller numbers and I/O slots 0
  std::uint8_t supplies, fans, temperatures;
};

// The family of a board id; nullptr for a board of no known family (model 1).
const FcaFamily* fca_family(std::uint32_t board_id);

// Applies the family of the board id to the storage system, for the controller in slot.
void fca_apply_family(FcaBox* box, std::uint32_t board_id, int slot);
