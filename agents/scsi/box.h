// Storage boxes: the maker's drive enclosure on an adapter's bus, its "stsys/ss" row with
// the layout its model text tells, the serial number of an external box, and the status of
// fan, temperature, side panel and power supply with their traps.
#pragma once

#include <cstddef>
#include <string_view>

#include "agents/scsi/controller.h"

inline constexpr int TRAP_BOX_FAN = 8029;
inline constexpr int TRAP_BOX_TEMPERATURE = 8030;
inline constexpr int TRAP_BOX_PANEL_IN_PLACE = 8012;
inline constexpr int TRAP_BOX_PANEL_REMOVED = 8013;
inline constexpr int TRAP_BOX_POWER = 8031;

// Box placement as the bays' hot-plug texts and attributes use it.
inline constexpr int PLACEMENT_NONE = 0;
inline constexpr int PLACEMENT_INTERNAL = 2;
inline constexpr int PLACEMENT_EXTERNAL = 3;

// The firmware revision of the duplex boxes whose enclosure gives no serial number.
inline constexpr std::string_view BOX_FIRMWARE_WITHOUT_SERIAL = "2.02";

// What a "QUARLENT " model text tells of the box.
struct box_model {
  bool decoded = false;        // the text has the prefix and the seven codes after it
  int backplane_version = 1;   // the digit's value + 1
  int total_bays = -1;
  int placement = PLACEMENT_NONE;
  int placement_attr = 1;      // 1 other, 2 internal, 3 external
  int duplex = 1;              // 1 other, 2 none, 3 and 4 the two duplex kinds
};
box_model decode_box_model(std::string_view model);

// The box condition from fan, temperature, side panel and power supply status.
int box_condition(int fan, int temperature, int side_panel, int power);

// Status texts of the traps.
const char* box_fan_text(unsigned status);
const char* box_temperature_text(unsigned status);
const char* box_panel_text(unsigned status);
const char* box_power_text(unsigned status);

// Masked by the inventory mask: a box that reports present gets its state and row.
void take_box_inquiry(controller* c);
// Every poll of a live slot with a box: the status, its traps and the condition.
void update_box_status(controller* c);
// The serial number of the enclosure at the target through the pass-through, into text
// (size bytes, terminated); empty when the request fails.
void read_box_serial(controller* c, int target, char* text, std::size_t size);
// The row of a new box state; -1 when it cannot be made.
int create_box_object(controller* c);
