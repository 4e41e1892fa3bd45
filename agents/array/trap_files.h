// The agent's trap objects: a record made for one trap from a trap group of the templates,
// written as the trap file "qra/trapNNNN.K" (it stays until the clean-up), whose attributes
// become the trap's varbinds with the file's instance K, and freed once handed over.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "agentlib/registry.h"
#include "agents/array/templates.h"

// Room for a trap's text: the device path and the words around it.
inline constexpr int TRAP_TEXT_SIZE = 1024;

// Each kind numbers its trap files on its own, from 0 (unsigned 16-bit).
enum class trap_kind : uint8_t {
  controller,     // 3033
  accelerator,    // 3038, 3039, 3040
  logical_drive,  // 3034
  spare,          // 3047
  physical_drive  // 3046 and 3037, one count for both
};

// A new trap object "<agent directory>/trap<number>.<K>", K the kind's next number, with the
// group's attributes (RD, ENABLED, values zero) packed from offset 0 and outside any list.
// NULL when it cannot be made, after "can't create trap obj  path=..." on standard output;
// the number is then used again by the next trap of the kind.
OBJECT_T* make_trap_object(std::span<const attr_template> group, trap_kind kind, int number);

// Writes the trap object's file, hands the trap over with all its attributes in order, frees
// the object. The send_trap result.
int raise_trap_object(OBJECT_T* trap, const char* text, int number);

// Values of a trap object's attributes.
void trap_set_int(OBJECT_T* trap, int position, int32_t value);
void trap_set_text(OBJECT_T* trap, int position, std::string_view text);

// Every kind back to 0 (a fresh start).
void reset_trap_counters();
