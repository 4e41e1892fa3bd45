// The controller boards the agent manages, with the features each one has.
#pragma once

#include <cstdint>

// Feature flags of a board.
inline constexpr uint8_t BOARD_EXTENDED_FW = 1;     // extended firmware
inline constexpr uint8_t BOARD_PERFORMANCE = 2;     // performance monitoring
inline constexpr uint8_t BOARD_SUBSYSTEM_INFO = 4;  // answers the sense-subsystem command
inline constexpr uint8_t BOARD_SLOT_OFFSET = 8;     // VXIS/SAS: 0x40 added to its slot index

// One board: its id (PCI vendor << 16 | device, from ID_CTLR) and its features.
struct array_board {
  uint32_t id;
  uint8_t features;
};

// The board's row, nullptr for a board the agent does not manage.
const array_board* find_board(uint32_t board_id);
// 0 when the agent manages the board, -1 otherwise.
int board_supported(uint32_t board_id);
// The board's feature flags (0 for an unknown board).
uint8_t board_features(uint32_t board_id);

// The value with its four bytes reversed.
constexpr uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
