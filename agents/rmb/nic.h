// The network interface of a second-generation board: the configuration row
// "vqmb/niccfg.2" and the statistics row "vqmb/nicstat.2". The statistics update also
// brings the configuration row's duplex state and speed; the NIC's condition feeds the
// controller group's condition rule (nic_condition).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agentlib/registry.h"

// The DNS name "host.domain", cut to the attribute's 180 characters; model 4 and 6 only.
inline constexpr std::size_t NIC_DNS_NAME_SIZE = 181;

// One poll of either group: 1 done, 0 failed, 2 the board answered with an error.
int do_niccfg();
int do_nicstat();
// The board reads and their decoding into the row: the same results.
int upd_niccfg(OBJECT_T* row, int instance);
int upd_nicstat(OBJECT_T* row, int instance);

// An address word of the board as the attribute's 4 bytes, high byte first.
void nic_address(std::uint32_t word, std::uint8_t* out);

// Forgets the groups' process state; for a new start.
void nic_reset();
