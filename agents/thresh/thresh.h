// The threshold agent's directories: its registry directory and the foundation SMUX
// daemon's installation data, whose object definitions and registry.mib it reads.
#pragma once

// "<foundation registry root>/threshold" (a system path).
const char* threshold_directory();

// "/opt/torvek/foundation/etc" (a system path): "tvgfdtnsmuxd.defs" and "registry.mib".
const char* foundation_etc_directory();
