// The registry.mib language: the registry directory and one entry per MIB object naming
// the registry object file below it and the object's kind (scalar group or table row).
// Linked by every SMUX daemon and by the threshold agent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agentlib/list.h"

inline constexpr std::size_t MIB_NAME_SIZE = 60;      // at most 59 characters
inline constexpr std::size_t MIB_SUB_PATH_SIZE = 60;  // at most 59 characters
inline constexpr std::size_t REGISTRY_DIR_SIZE = 60;  // at most 59 characters

// The methods the binding table sets (the reader leaves them null): a get method takes the
// object instance, the varbind and the PDU kind, a set method the instance and the varbind;
// both return an SNMP error status. They are the object tree's methods (platform/smux/mib.h).
struct mib_instance;
struct smi_varbind;
using mib_get_method = int (*)(mib_instance* instance, smi_varbind* varbind, int kind);
using mib_set_method = int (*)(mib_instance* instance, smi_varbind* varbind);

// One registry.mib entry.
struct mib_entry {
  char name[MIB_NAME_SIZE];  // the MIB object's name as the object definitions spell it
  mib_get_method get_method;
  mib_set_method set_method;
  std::int32_t index;         // position in the binding table
  std::int32_t attr_index;    // cached attribute position; -1 until found
  std::uint8_t table_index;   // trailing OID components forming a row's instance; 0 scalar
  char sub_path[MIB_SUB_PATH_SIZE];  // registry object file below the registry directory
  std::uint8_t table;         // 0 scalar, 1 table row
};

extern char mib_registry_dir[REGISTRY_DIR_SIZE];  // the registry statement's directory
extern std::uint8_t mib_table_index;  // the last table_index value; kept between reads
extern list_node* mib_queue;          // mib_entry, in file order
extern int mib_count;                 // entries queued

// Clears the registry directory and reads one file; entries are appended to mib_queue.
// 0, or -1 when an error was reported or the keyword table could not be loaded.
int read_registry_mib(const char* path);

// Empties mib_queue and its count.
void free_mib_queue();
