// State that the standard equipment agent's units share, its registry directory and the
// creation of its registry objects from attribute tables.
#pragma once

#include <cstdint>
#include <span>

#include "agentlib/registry.h"

// Option -s: 0 for "OK", -1 otherwise (read by the system information object).
extern int sets_option;
// Option -r: 0 for "OK", -1 otherwise.
extern int reboot_enabled;
// Set by a reboot SET; the poll hook then runs the reboot command on every tick.
extern int reboot_pending;
// 0 when the EISA ROM calls may be used, -1 when they may not.
extern std::int32_t eisa_unavailable;
// The system board's EISA identification: status 0 when system_board_id holds it; -1 when
// the probe did not run or failed.
extern std::int32_t system_id_status;
extern std::uint8_t system_board_id[5];

// The agent's registry directory, "<server registry root>/stdeq"; empty until
// stdeq_format_dir ran (the clean-up then removes nothing).
extern char stdeq_dir[OBJECT_PATH_SIZE];
void stdeq_format_dir();

// One attribute of an object family. Values lie in attribute order without gaps.
struct stdeq_attribute {
  const char* name;
  int size;
  int type;
  int access;
  set_func handler;
};

// The data size of a family: the sum of its attribute sizes.
int stdeq_data_size(std::span<const stdeq_attribute> table);

// Creates "<stdeq_dir>/<file>" in object_list with the family's attributes, enabled; the
// instance numbers of the file's suffix are parsed into the record when parse_flag is 1.
// NULL when the path does not fit or the object cannot be created (the name is taken).
// extra_bytes of the value area follow the attributes, zeroed: state that is no attribute.
OBJECT_T* stdeq_create_object(const char* file, int parse_flag,
                              std::span<const stdeq_attribute> table, int extra_bytes = 0);

// The 4-byte value a set handler is given, read signed.
std::int32_t set_value_i32(const void* value);

// Writes the object's registry file (log_data); every object of the agent goes through it.
int write_object(const OBJECT_T* object);
