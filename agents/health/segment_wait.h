// The health agent's start waits for the standard equipment agent's shared segment and
// copies the system board's identification from it.
#pragma once

#include <cstdint>

// Copied at start: the segment's words at offsets 166 and 170, and the board id at 174
// (only when system_id_status is 0; zeros otherwise).
extern std::int32_t eisa_unavailable;
extern std::int32_t system_id_status;
extern std::uint8_t system_board_id[5];

inline constexpr int SEGMENT_WAIT_ATTEMPTS = 60;

// The pause after a failed attempt: 5000 ms, or TVK_HEALTH_SEGMENT_PAUSE_MS when set (a
// test setting).
int segment_pause_ms();

// Up to 60 attempts, a pause after each failed one but the last: an attempt attaches to the
// existing segment (never creating it) and succeeds when its valid byte is set. 0 with the
// identification copied; -1 after the last attempt failed ("ERROR: Failed to communicate with
// tvgstdeqd. Is tvgstdeqd running?"), or at once, without a message, when a stop is asked.
int wait_for_stdeq();
