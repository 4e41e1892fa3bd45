// The tape drives and libraries on the buses of the array controllers: one node per
// tape-capable controller with the devices its non-disk map shows, their identity from
// INQUIRY, their cleaning state and error counters from their log pages, hot-plug changes,
// and the drives each library holds. The tape rows (tape_rows.h) publish the drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/array/tape_transport.h"

struct controller_context;

struct tape_drive {
  uint32_t controller = 0;
  uint8_t bus = 0;  // from 0
  uint8_t target = 0;
  uint8_t lun = 0;
  std::string name;
  std::string serial;
  std::string firmware;
  int32_t status = 1;
  int32_t condition = 1;
  int32_t overall_condition = 1;
  int32_t firmware_subtype = 0;
  int32_t type = 1;
  int32_t cleaning_required = 1;
  int32_t cleaning_tape_replace = 1;
  int32_t cleaning_tape_count = -1;
  int32_t library_drive = 3;
  int32_t magazine_size = -1;
  int32_t placement = 1;
  int32_t hot_plug = 1;
  int32_t width = 1;
  int32_t speed = 1;
  int32_t protocol = 1;
  int32_t link_rate = 1;
  int32_t rewrites = -1;
  int32_t rereads = -1;
  int32_t total_errors = -1;
  int32_t total_uncorrectable = -1;
  int32_t total_bytes = -1;
  bool counters_supported = false;
  bool removed = false;
  uint16_t bay_id = 0;
};

struct tape_library_drive {
  uint32_t controller = 0;
  uint8_t bus = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
};

struct tape_library {
  uint8_t bus = 0;  // from 1
  uint8_t target = 0;
  uint8_t lun = 0;
  uint32_t controller = 0;
  std::string name;
  std::string firmware;
  std::string serial;
  int32_t width = 1;
  int32_t speed = 1;
  bool maker_identity = false;
  bool elements_pending = true;
  bool statistics = false;
  std::vector<tape_library_drive> drives;  // at most TAPE_LIBRARY_DRIVES
  int32_t status = 1;
  int32_t door = 1;
  int32_t condition = 1;
  int32_t overall_condition = 1;
  int32_t last_error = 0;
  uint32_t hours = 0;
  uint32_t moves = 0;
};
inline constexpr std::size_t TAPE_LIBRARY_DRIVES = 9;

struct tape_node {
  uint32_t controller = 0;
  tape_handle handle;
  std::string location;
  uint16_t non_disk[8] = {};  // the controller's non-disk map as last seen
  int words = 0;
  int per_word = 0;
  bool bus_parameters = false;
  std::vector<tape_drive> drives;
  std::vector<tape_library> libraries;
};

// Sorted by controller index, one node each.
extern std::vector<tape_node> tape_nodes;

// The type code of the tape model whose product id is the drive's name, 1 when none; the
// codes of drives with a magazine.
int tape_model_type(std::string_view name);
bool tape_model_has_magazine(int type);
// Whether the board (vendor << 16 | device) carries tape drives and libraries.
bool tape_capable_board(uint32_t board_id);

// Builds the node of a controller whose row was made (and marks the controller handled).
// Non-zero when it made a node.
bool build_tape_node(controller_context& controller);
// Builds the nodes of every controller not handled yet.
void build_tape_nodes();
// New devices, library drive lists, drive log pages and presence, library pages. 0, or -1
// after "DatpUpdateArrayTape error" (the rest still runs).
int update_tape_inventory();

// The log pages of one drive into its record.
void read_tape_drive_pages(const tape_node& node, tape_drive& drive);
// The drive list of a library from its element status; 0, or -1 for a reply that counts 10
// or more elements or a command that fails.
int read_library_elements(const tape_node& node, tape_library& library);
// The drive of any node with that serial number, NULL when none.
tape_drive* find_tape_by_serial(std::string_view serial);

// The node list of a fresh start.
void reset_tape_inventory();
