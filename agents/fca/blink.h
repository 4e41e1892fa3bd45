// Drive tray blinking: the blink times the model publishes, from the controller's blink
// sense, and the three blink operations that carry out SETs of the blink-time attributes.
// Times are seconds as the controller counts them: the time left while the target blinks,
// 0 when it does not, -2 when it blinks without a requested time, -1 when it cannot be told
// (the sense failed, or the target cannot blink).
#pragma once

#include <cstdint>

#include "agents/fca/model.h"

std::int32_t fca_physical_blink_time(const FcaBox& box, const FcaPhysical& drive);
// A logical drive blinks when exactly its data drives and available spares blink.
std::int32_t fca_logical_blink_time(const FcaBox& box, const FcaLogical& drive);
// A controller blinks when every physical drive does (family 8: and drive id 0).
std::int32_t fca_controller_blink_time(const FcaBox& box);

enum class fca_blink_kind : std::uint8_t { controller, logical, physical };

// Whether the target can blink now: an alive path leads to its storage system's active
// controller (for a controller, the one of that I/O slot), and the drive is there and can
// blink. index is the controller's I/O slot, the logical drive number or the drive id.
bool fca_blink_ready(FcaList* list, fca_blink_kind kind, std::uint16_t box, std::uint32_t index);

// BLINK_DRIVE_TRAY for the target: value -1, 0 or 1 stops every blinking of the storage
// system; another value blinks the target's drives for that time. On success the storage
// system's blink times become 0 and the target's and its drives' the value (0 for a stop).
// The command's result, or -1 when the target cannot blink (nothing sent).
int SetFcaCntlrBlinkTime(FcaList* list, std::uint16_t box, std::uint32_t io_slot, std::int32_t value);
int SetFcalogDriveBlinkTime(FcaList* list, std::uint16_t box, std::uint32_t number, std::int32_t value);
int SetFcaPhyDriveBlinkTime(FcaList* list, std::uint16_t box, std::uint32_t id, std::int32_t value);
