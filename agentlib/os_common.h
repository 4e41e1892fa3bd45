// The OS common module row: the registry object in which an agent describes itself as a
// software module (name, package version, date, purpose). The host, threshold, network
// interface, standard equipment and drive-array agents publish it, each with its own
// attribute prefix and texts.
#pragma once

#include <cstdint>

#include "agentlib/list.h"
#include "agentlib/registry.h"

struct os_common_module {
  const char* prefix;       // MIB-name prefix of the attributes
  const char* module_text;  // attribute 1
  const char* package;      // package whose version is attribute 2
  const char* purpose;      // attribute 4
  int date_type;            // STRING or RAW
  uint8_t date[7];          // the 7 bytes served as the date
  int date_size = 4;        // the date attribute's size (its current length is always 7)
  int data_size = 529;      // the row's data area: the values, then what the agent leaves
};

inline constexpr os_common_module os_common_host{
    .prefix = "tvkHo",
    .module_text = "Torvek UNIXWARE Host OS MIB",
    .package = "tvgfdtn",
    .purpose = "To test OS Common group data collection.",
    .date_type = STRING,  // all zero: an empty octet string
    .date = {0, 0, 0, 0, 0, 0, 0}};

inline constexpr os_common_module os_common_threshold{
    .prefix = "tvkMe",
    .module_text = "Torvek Alarm Agent for UnixWare 7",
    .package = "tvgfdtn",
    .purpose = "To allow users to set thresholds on SNMP variables.",
    .date_type = RAW,  // year 0x005D big-endian, January 1st, midnight
    .date = {0x00, 0x5D, 0x01, 0x01, 0x00, 0x00, 0x00}};

inline constexpr os_common_module os_common_nic{
    .prefix = "tvkNic",
    .module_text = "Torvek UNIXWARE NIC Os MIB",
    .package = "tvgnic",
    .purpose = "To test NIC OS Common group data collection.",
    .date_type = STRING,
    .date = {0, 0, 0, 0, 0, 0, 0}};

inline constexpr os_common_module os_common_stdeq{
    .prefix = "tvkSe",
    .module_text = "Standard Equipment Agent for UnixWare 7",
    .package = "tvgsvr",
    .purpose = "To gather Standard Equipment data for UnixWare.",
    .date_type = RAW,  // seven zero bytes
    .date = {0, 0, 0, 0, 0, 0, 0},
    .date_size = 7};

// The drive-array agent's two rows: the agent itself (row 0) and its driver (row 1).
inline constexpr os_common_module os_common_array_agent{
    .prefix = "tvkDa",
    .module_text = "Torvek QRA Agent",
    .package = "tvgstor",
    .purpose = "Torvek agent for QRA/QRA-2/QRA-EX/VREXA controller",
    .date_type = RAW,  // seven zero bytes
    .date = {0, 0, 0, 0, 0, 0, 0},
    .date_size = 7,
    .data_size = 532};

inline constexpr os_common_module os_common_array_driver{
    .prefix = "tvkDa",
    .module_text = "Torvek QRA Driver",
    .package = "qra",
    .purpose = "Torvek driver for QRA/QRA-2/QRA-EX/VREXA controller",
    .date_type = RAW,
    .date = {0, 0, 0, 0, 0, 0, 0},
    .date_size = 7,
    .data_size = 532};

// Creates "<agent_dir>/common.1" in the list, fills it and writes its file once; the row
// is never refreshed. 0, or -1 when the object cannot be created.
int do_common(list_node** list, const char* agent_dir, const os_common_module& module);

// Creates the row "<agent_dir>/common.<instance>" in the list with the module's texts, the
// index and the version text (its first 6 characters, without a terminator when it has 6);
// the file is not written. NULL when the object cannot be created.
OBJECT_T* create_common_row(list_node** list, const char* agent_dir,
                            const os_common_module& module, int instance, int32_t index,
                            const char* version);

// The version text of an installed package as the common row holds it: the word after
// "VERSION" in the package listing, at most 6 characters ("" when not installed).
// version must hold 7 bytes.
void common_package_version(const char* package, char* version);
