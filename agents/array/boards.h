// The controller boards the agent manages, with the features each one has.
#pragma once

#include <cstdint>

// Feature flags of a board.
inline constexpr uint8_t BOARD_EXTENDED_FW = 1;     // extended firmware
inline constexpr uint8_t BOARD_PERFORMANCE = 2;     // performance monitoring
inline constexpr uint8_t BOARD_SUBSYSTEM_INFO = 4;  // answers the sense-subsystem command
inline constexpr uint8_t BOARD_SLOT_OFFSET = 8;     // VXIS/SAS: 0x40 added to its slot index

// Model flags: the board's interrupt code shows as it is (the others show 5 as their
// standard interrupt); model code 11 instead of its own for firmware revision letter 'C'.
inline constexpr uint8_t MODEL_KEEPS_INTERRUPT = 1;
inline constexpr uint8_t MODEL_REVISION_C = 2;

// One board: its id (PCI vendor << 16 | device, from ID_CTLR), its features and its model
// code (tvkDaCntlrModel).
struct array_board {
  uint32_t id;
  uint8_t features;
  uint8_t model;
  uint8_t model_flags;
};

// Boards with something of their own: the one whose controller rows probe for a tape drive
// when made, the one with access modules, the one with a daughter board, and the board that
// shows a serial number without the subsystem command.
inline constexpr uint32_t BOARD_TAPE_PROBE = 0x7E510026;
inline constexpr uint32_t BOARD_ACCESS_MODULES = 0x7E510028;
inline constexpr uint32_t BOARD_DAUGHTER_BOARD = 0x7E510027;
inline constexpr uint32_t BOARD_EXTRA_SERIAL = 0x7E510041;

// The board's row, nullptr for a board the agent does not manage.
const array_board* find_board(uint32_t board_id);
// 0 when the agent manages the board, -1 otherwise.
int board_supported(uint32_t board_id);
// The board's feature flags (0 for an unknown board).
uint8_t board_features(uint32_t board_id);
// True for the boards of the serial-number list: the subsystem boards and one more.
bool board_has_serial_number(uint32_t board_id);

// The value with its four bytes reversed.
constexpr uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
