// The simulated adapters of the state file "/dev/nic" (docs/nic-agent.md): one section
// "[adapter NAME]" per adapter, whose keys describe it; a section named like one of this
// machine's interfaces changes only the values it gives.
#pragma once

#include <string>
#include <string_view>

#include "platform/net/adapter.h"

namespace tvk {

// The system path of the state file.
inline constexpr const char* NET_STATE_PATH = "/dev/nic";

// Applies the state text to the adapters: a section of a name in the list changes that
// adapter, any other section adds a simulated one. 0, or -1 with the reason ("line 7:
// unknown key 'spede'") and the list in an unspecified state.
int net_apply_state(std::string_view text, net_adapters* adapters, std::string* reason);

}  // namespace tvk
