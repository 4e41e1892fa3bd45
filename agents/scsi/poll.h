// The collection cycle: the slots polled as tvksc adapters and then as adst70 adapters,
// the slot plan fixed by the first pass, each slot's steps under their rediscovery masks,
// and the finish of every controller and of the MIB condition.
#pragma once

// How many slots are polled as tvksc adapters: 7 until the first pass settles it.
extern int polled_tvksc_slots;
// Per poll slot: the tvksc controller number, else the adst70 one, else -1.
extern int merged_controllers[7];

// One collection cycle.
void collect();
// The slot plan after the first pass: the tvksc slots are the leading filled entries of
// the tvksc list; the adst70 list moves up behind them (entries pushed past the eighth
// place are dropped).
void settle_slot_plan();
// One slot as the kind's adapter.
void poll_slot(int slot, int kind);

// Starts the counters and the plan afresh (tests).
void poll_reset();
