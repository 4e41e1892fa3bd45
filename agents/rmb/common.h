// The board agent's common-module rows "vqmb/common.1" (the agent) and "vqmb/common.2"
// (the board's driver), filled once at start and never refreshed.
#pragma once

// Creates and writes both rows: 1 done, 0 a row could not be made.
int do_common();
