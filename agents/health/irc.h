// health/irc: whether the server's ROM-based remote console is there and enabled, made once
// at the agent's start.
#pragma once

// tvkHeIRCStatus: 1 other, 2 not available, 3 available but disabled, 4 enabled.
inline constexpr int IRC_OTHER = 1;
inline constexpr int IRC_NOT_AVAILABLE = 2;
inline constexpr int IRC_DISABLED = 3;
inline constexpr int IRC_ENABLED = 4;

// The status from the ROM: "!SIT" record 15, then the ROM's remote console call.
int irc_status();

// Creates and writes health/irc. 0 or -1.
int create_irc();
