// Connectivity of the physical adapters: each poll compares an adapter's condition with the
// one it had before its refresh, sets its state and status, and raises trap 18006 when its
// connectivity is lost and 18005 when it returns. Each trap carries a registry object of its
// own, "nic/<trap>.<sequence>", which describes the adapter (slot, port, server identity,
// board name, spare part number, IP address) and stays in the agent's directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agentlib/registry.h"

inline constexpr int TRAP_CONNECTIVITY_RESTORED = 18005;
inline constexpr int TRAP_CONNECTIVITY_LOST = 18006;

// The adapter's state and status from its condition after the refresh and its previous
// condition; a trap when connectivity went (2 to 3 or 4) or came back (4 to 2). The
// adapter row is written. logical: the row the adapter is a member of; device: the name
// whose device the refresh asked.
void evaluate_adapter(const OBJECT_T* logical, OBJECT_T* adapter, int32_t previous, const std::string& device);

// Builds and writes the trap object and hands it to the runtime with its seven attributes.
// 0, or -1 when the object cannot be made (logged) or send_trap fails.
int raise_nic_trap(const OBJECT_T* adapter, const char* text, int trap, const std::string& adapter_name,
                   const std::string& device);

// Texts of the trap object, from the board's netcfg information file, the output of
// getone and of ifconfig.
// The spare part number of the last model row whose model text one "DESC" line's 56
// characters (from 12 after "DESC") contain; "" when none.
std::string part_number_of(std::string_view info);
// The first line holding "Quenro", from there on, at most 42 characters.
std::string board_name_of(std::string_view info);
// The first output line holding "TVK", from there to its end.
std::string server_id_of(std::string_view output);

// Forgets the trap objects' sequence number (a new start numbers from 0).
void trap_sequence_reset();
