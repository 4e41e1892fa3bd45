// The communication group "vqmb/comm": one read-only row per port of the board, with the
// same layout on both generations. A first-generation board has two fixed ports read from
// one block; a second-generation board one port on a PCMCIA card, whose slot picks the row.
#pragma once

#include <cstdint>

#include "agentlib/registry.h"

// Attribute positions of a row.
enum comm_item : int {
  COMM_PORT, COMM_TYPE, COMM_BAUD_RATE, COMM_PARITY, COMM_DATA_BITS, COMM_STOP_BITS,
  COMM_MODEM_RESET, COMM_MODEM_INIT, COMM_DIAL_PREFIX, COMM_PORT_INIT, COMM_DIALIN,
  COMM_DIALBACK, COMM_NON_PPP, COMM_TRAP_DELIVERY, COMM_PAGE_DELIVERY, COMM_PAGER_BAUD_RATE,
  COMM_PAGER_PARITY, COMM_PAGER_DATA_BITS, COMM_PAGER_STOP_BITS, COMM_PCMCIA_MODEL, COMM_ITEMS
};

// One line word decoded: baud rate, parity, data bits and stop bits codes.
struct comm_line {
  std::int32_t baud_rate, parity, data_bits, stop_bits;
};
// A port's line word, and the pager's (bits 4-11 of baud, its own parity codes).
comm_line comm_port_line(std::uint16_t word);
comm_line comm_pager_line(std::uint16_t word);

// One poll of the group on a first / second-generation board: 1 done, 0 failed, 2 the
// board answered with an error.
int do_comm();
int do_zudcomm();

// Creates row N; NULL when it cannot be made.
OBJECT_T* init_comm(int row);
// Command 55 into the row of the port: 1, 0 or 2 as above.
int upd_zud_comm(OBJECT_T* row, int port);
// The second-generation block decoded into the row of port 1 or 2.
void zud_comm_det(OBJECT_T* row, const std::uint8_t* block, int port);

// Forgets the group's process state; for a new start.
void comm_reset();
