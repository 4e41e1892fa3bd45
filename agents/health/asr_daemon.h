// The maker's server-recovery daemon, which is outside the system: the health agent looks for
// it among this installation's processes and starts it by its path.
#pragma once

inline constexpr const char* ASR_DAEMON = "/usr/bin/torvek/asr/tvkasrd";

// True when a process of this installation runs the daemon: one started by the daemon's
// path under the platform root (its first argument). Daemons of other installations, and
// processes that merely carry the name, do not count.
bool asr_daemon_running();

// Starts the daemon by its path under the root; returns once it has detached (at most the
// command wait of agentlib/command.h).
void start_asr_daemon();
