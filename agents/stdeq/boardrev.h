// Board revisions: the current and previous revision sets that the system board keeps as
// free-form data of its "OTH,CURREV" and "OTH,PREREV" functions, one "stdeq/boardrev" row per
// board and the two sets' dates in the system information object.
//
// A set is a length byte L and L data bytes: a packed date in data bytes 0-2, then board
// entries each beginning with its own length byte {length, kind, number, e3, e4, revision}.
#pragma once

#include <cstdint>
#include <span>

#include "agentlib/registry.h"
#include "agents/stdeq/tables.h"

struct board_record {
  std::int32_t slot;   // the ROM slot as decoded (a negative number is possible)
  std::int32_t index;  // 0 the slot's own board, then 1, 2 ... in entry order
  char id[BOARDREV_ID_SIZE];
  char current[BOARDREV_TEXT_SIZE];
  char previous[BOARDREV_TEXT_SIZE];  // "N/A" until set
};

inline constexpr int BOARD_ENTRY_SIZE = 6;

// The board of an entry (at least BOARD_ENTRY_SIZE bytes): its slot, id text and current
// revision text ("%.2s ver %c" of e[5]'s letter code and digit).
board_record decode_board_entry(const std::uint8_t* entry);

// The packed date of a set (its first three data bytes) as "MM/DD/YY", three digits for a
// year of 100 or more; 9 bytes, not NUL-terminated then.
void board_revision_date(const std::uint8_t* date, char (&text)[BOARDREV_TEXT_SIZE + 1]);

// The previous revision of the record's board: the current text of the first board of the
// previous set with that slot and id text, else "N/A". prev holds the set's data bytes.
void find_previous_revision(int slot, std::span<const std::uint8_t> prev, board_record* record);

// The rows of both sets' boards (the free-form rows of the current and previous sets, either
// NULL) and the revision dates. -1 without the system information object or when a slot's
// row could not be made (the other slots still run); else 0.
int decode_board_revisions(OBJECT_T* current, OBJECT_T* previous);
