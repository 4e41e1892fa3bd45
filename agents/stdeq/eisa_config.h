// The EISA configuration reader: the slot map, one row per slot and per function with the
// functions' resources, the names of slots and boards, the board revisions and the product
// name, read once from the ROM's configuration store.
#pragma once

#include <cstdint>

#include "agentlib/registry.h"
#include "agents/stdeq/eisa_slot.h"

// Slot flags (record byte 1) bits 5-4.
inline constexpr int EISA_EXPANSION_SLOT = 0;
inline constexpr int EISA_EMBEDDED_DEVICE = 1;
inline constexpr int EISA_VIRTUAL_DEVICE = 2;

// The system board's identifier text (slot 0) as the slot walk recorded it; "" before.
extern char eisa_system_board_text[EISA_ID_TEXT_SIZE];

// The whole reading: the revision text emptied, the slot map built (its result ignored),
// the slots walked without the virtual devices, then the product name. Returns 0.
int read_eisa_config();

// Rebuilds eisa_slot_map from the system board's slot map function: the last function
// whose type string has the key "ISA" with the value "MAP" and which carries free-form
// data; free-form byte j (1-15) stands for ROM slot j: bits 7-5 all set leave it unmapped,
// else its logical slot is bits 4-0 (0: j itself) and the slot type bits 7-5 + 2. Logical
// slots beyond the map are ignored. 0; -1 (the defaults kept) when slot 0 or one of its
// functions cannot be read or there is no such function.
int build_eisa_slot_map();

// The value of key in a function's type string: after the key one ',' '=' or ';' is
// skipped (';' refused unless semicolon is 1); the value ends at ',' or ';' and is cut to
// size - 1 characters. 0, or -1 when the key is absent or refused.
int find_type_key(const char* type, const char* key, int semicolon, char* out, int size);

// The name a virtual board ("@@@FE00", looked for once among ROM slots 16-255) gives the
// logical slot: the text after "->" in the type string of its function numbered by the
// slot's ROM slot. 0 with the name (at most 79 characters) in name, or -1.
int get_virtual_slot_name(int slot, char (&name)[80]);

// The slot rows of logical slots 0-15, each with its functions; virtual devices only with
// include_virtual. 0, or -1 when a slot read fails (the walk ends) or a row cannot be made.
int read_eisa_slots(int include_virtual);

// The function rows of the slot row, their resources, then the slot's board revisions.
// 0, or -1 when a row cannot be made.
int read_eisa_functions(OBJECT_T* slot_row);

// The logical slot of a ROM slot: numbers above 16 unchanged, else the first map entry that
// maps a slot to it, else the first (unmapped) entry with that ROM slot, else 0.
int logical_eisa_slot(int rom_slot);

// tvkSiProductName from "!SIT" record 16, else from the machine's entry in the board
// database (system board and processor board); the system information object is written.
// -1 (not written) without slot 0's row, the processor or the processor board's row.
int set_product_name();

// Forgets what the reader keeps between its steps (a new run in tests).
void forget_eisa_config();
