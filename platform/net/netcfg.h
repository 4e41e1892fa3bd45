// The platform's network configuration files, which the network interface agent reads and
// stats: "/etc/inst/nd/dlpimdi" (interface and driver), one "/usr/lib/netcfg/info/NAME" per
// adapter (its board texts) and "/etc/confnet.d/netdrivers" (the drivers), written from the
// adapter model as the platform's own configuration tools keep them.
#pragma once

#include <string>

#include "platform/net/adapter.h"

namespace tvk {

inline constexpr const char* NET_DLPIMDI_PATH = "/etc/inst/nd/dlpimdi";
inline constexpr const char* NET_INFO_DIR = "/usr/lib/netcfg/info";
inline constexpr const char* NET_NETDRIVERS_PATH = "/etc/confnet.d/netdrivers";

// The texts of the files.
std::string net_dlpimdi_text(const net_adapters& adapters);
std::string net_info_text(const net_adapter& adapter);
std::string net_netdrivers_text(const net_adapters& adapters);

// Writes each file whose text differs from what it holds (a whole new file renamed into
// place), and removes the information files of adapters that went; a file whose text is
// unchanged keeps its modification time, so "netdrivers" changes only when the adapters or
// their drivers do. Directories are made as needed. 0, or -1 when a file could not be
// written.
int net_sync_files(const net_adapters& adapters);

// The adapters read afresh (net_load) and the files brought up to date with them: what the
// platform's tools and the network interface agent call before they look at the files.
// *damage as net_load gives it. 0 or -1 as net_sync_files.
int net_refresh_config(std::string* damage);

}  // namespace tvk
