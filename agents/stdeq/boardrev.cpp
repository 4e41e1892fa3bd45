// The board revision rows and dates, from the system board's revision sets.
#include "agents/stdeq/boardrev.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "agents/stdeq/eisa_config.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/stdeq.h"

namespace {

// Indexed by the low five bits of an entry's revision byte, so it needs all 32 entries; I, O, Q,
// S, U and V are not used as letters.
constexpr const char* letter_codes[32] = {
    " ",  "A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "J",  "K",  "L",  "M",  "N",  "P",  "R",
    "T",  "W",  "X",  "Y",  "Z",  "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AJ", "AK", "AL"};
// Indexed by the top three bits of the revision byte, which do not count in plain order: 1 gives
// '5' and 2 gives '2'. The byte 0x35 has low bits 21 and top bits 1, so it reads "AA ver 5".
constexpr char digits[8] = {'1', '5', '2', '6', '3', '7', '4', '8'};
constexpr int date_bytes = 3;
constexpr int max_rom_slot = 15;

// The data bytes of a set's free-form row: the length byte names them, within what the row
// holds.
std::span<const std::uint8_t> set_data(OBJECT_T* row) {
  // A missing set becomes an empty span, so callers need no separate path for it.
  if (row == nullptr) return {};
  const ITEM_T* value = row_attribute(row, FREE_VALUE);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(item_value(value));
  int held = std::min<int>(value->len, FREE_VALUE_SIZE);
  if (held < 1) return {};
  // The length byte is capped by what is held: with 10 bytes held and a length byte of 20, the
  // span covers 9. It is a view, not a copy.
  return {bytes + 1, static_cast<std::size_t>(std::min<int>(bytes[0], held - 1))};
}

// Calls visit(record) for each board entry of the set, in order; an entry length of 0 or an
// entry that does not fit ends the walk.
template <typename Visit>
void for_each_board(std::span<const std::uint8_t> data, Visit visit) {
  std::size_t at = date_bytes;
  // Decoding reads six bytes whatever length the entry claims, so six must remain. The step is the
  // entry's own length, which skips extra bytes of longer entries; stopping at 0 keeps the loop
  // from standing still.
  while (at + BOARD_ENTRY_SIZE <= data.size() && data[at] != 0) {
    visit(decode_board_entry(data.data() + at));
    at += data[at];
  }
}

// Works on the id text made by decode_board_entry, so the wording there and here must change
// together.
bool is_main_board(const board_record& board) {
  return std::strncmp(board.id, "Slot ", 5) == 0 || std::strcmp(board.id, "System Board") == 0;
}

// Stores up to the attribute's size of the text (no NUL when it fills it).
void store_chars(OBJECT_T* row, int position, const char* text) {
  ITEM_T* item = row_attribute(row, position);
  std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(item->size));
  // Clearing the whole attribute first keeps the tail of a longer old text from showing after a
  // shorter one.
  std::memset(item_value(item), 0, static_cast<std::size_t>(item->size));
  std::memcpy(item_value(item), text, n);
}

// The board's row (logical slot, board index), written. 0 or -1.
int write_board(board_record board, int rom_slot, std::span<const std::uint8_t> prev,
                bool have_prev) {
  // Earlier entries are matched by ROM slot, while the row is keyed by the logical slot. Without a
  // previous set the "N/A" from decoding stays.
  if (have_prev) find_previous_revision(rom_slot, prev, &board);
  board.slot = logical_eisa_slot(rom_slot);
  OBJECT_T* row = boardrev_object(ROW_CREATE, board.slot, board.index);
  if (row == nullptr) return -1;
  row_set_words(row, {static_cast<std::uint32_t>(board.slot),
                      static_cast<std::uint32_t>(board.index)});
  row_set_text(row, BOARDREV_ID, board.id);
  row_set_text(row, BOARDREV_CUR, board.current);
  row_set_text(row, BOARDREV_PREV, board.previous);
  write_object(row);
  return 0;
}

// The main board of the ROM slot, then its other boards. 0, or -1 when a row failed.
int slot_boards(int rom_slot, std::span<const std::uint8_t> cur, std::span<const std::uint8_t> prev,
                bool have_prev) {
  bool found = false;
  board_record main{};
  // A separate first pass, because the main board may come after its other boards in the set yet
  // must take index 0.
  for_each_board(cur, [&](const board_record& board) {
    if (!found && board.slot == rom_slot && is_main_board(board)) {
      main = board;
      found = true;
    }
  });
  // Other boards that decode to a slot without a main board get no rows.
  if (!found) return 0;
  main.index = 0;
  if (write_board(main, rom_slot, prev, have_prev) != 0) return -1;
  int index = 0;
  int result = 0;
  for_each_board(cur, [&](board_record board) {
    // Skipping main boards here also drops a repeated one; after a failed row the rest of the walk
    // does nothing.
    if (result != 0 || board.slot != rom_slot || is_main_board(board)) return;
    board.index = ++index;
    result = write_board(board, rom_slot, prev, have_prev);
  });
  return result;
}

}  // namespace

board_record decode_board_entry(const std::uint8_t* e) {
  board_record board{};
  auto n = static_cast<std::int8_t>(e[2]);  // a signed number
  // With e[3] at 0xFF the slot is all of e[4]; otherwise it is the high four bits, so 0x35 means
  // slot 3.
  int other_slot = e[3] == 0xFF ? e[4] : e[4] >> 4;
  char kind = static_cast<char>(e[1]);
  // Must be tested before the plain 'S' case, which would take the 'Y' as slot number 89.
  if (kind == 'S' && e[2] == 'Y') {
    board.slot = 0;
    std::snprintf(board.id, sizeof board.id, "System Board");
  } else if (kind == 'S') {
    board.slot = n;
    std::snprintf(board.id, sizeof board.id, "Slot %d", n);
  } else if (kind == 'R') {
    board.slot = 0;
    std::snprintf(board.id, sizeof board.id, "Riser Board");
  } else if (kind == 'P') {
    board.slot = other_slot;
    std::snprintf(board.id, sizeof board.id, "Processor %d", n);
  } else if (kind == 'M') {
    board.slot = other_slot;
    std::snprintf(board.id, sizeof board.id, "Memory %d", n);
  } else {
    board.slot = other_slot;
    // The third byte may be a printable character or a small number: 0x31 and 1 both end the id in
    // "1".
    if (n >= '0')
      std::snprintf(board.id, sizeof board.id, "%c%c", kind, static_cast<char>(n));
    else
      std::snprintf(board.id, sizeof board.id, "%c%d", kind, n);
  }
  std::snprintf(board.current, sizeof board.current, "%.2s ver %c", letter_codes[e[5] & 0x1F],
                digits[e[5] >> 5]);
  std::snprintf(board.previous, sizeof board.previous, "N/A");
  return board;
}

void board_revision_date(const std::uint8_t* d, char (&text)[BOARDREV_TEXT_SIZE + 1]) {
  // The fields straddle bytes, lowest bits first: C0 1D 18 gives day 6 + 8 = 14, month 7 and year
  // 96, hence "07/14/96". Values are not range-checked, so month 0 or 15 is printed as it is.
  int day = (d[0] >> 5) | ((d[1] & 0x3) << 3);
  int month = (d[1] & 0x3C) >> 2;
  int year = (d[1] >> 6) | ((d[2] & 0x1F) << 2);
  std::snprintf(text, sizeof text, "%.2d/%.2d/%.2d", month, day, year);
}

void find_previous_revision(int slot, std::span<const std::uint8_t> prev, board_record* record) {
  bool found = false;
  for_each_board(prev, [&](const board_record& board) {
    // The slot alone is not enough, since several boards can share one; the first match wins.
    if (found || board.slot != slot || std::strcmp(board.id, record->id) != 0) return;
    std::memcpy(record->previous, board.current, sizeof record->previous);
    found = true;
  });
  if (!found) std::snprintf(record->previous, sizeof record->previous, "N/A");
}

int decode_board_revisions(OBJECT_T* current, OBJECT_T* previous) {
  if (sinfo == nullptr) return -1;
  std::span<const std::uint8_t> cur = set_data(current);
  std::span<const std::uint8_t> prev = set_data(previous);
  char date[BOARDREV_TEXT_SIZE + 1];
  // The date decoder reads three bytes unchecked; a shorter set leaves the stored date untouched.
  if (cur.size() >= date_bytes) {
    board_revision_date(cur.data(), date);
    store_chars(sinfo, SINFO_CUR_REV_DATE, date);
  }
  if (prev.size() >= date_bytes) {
    board_revision_date(prev.data(), date);
    store_chars(sinfo, SINFO_PREV_REV_DATE, date);
  }
  // Rows come only from the current set, but the previous set's date has already been stored by
  // now.
  if (current == nullptr) return 0;
  int result = 0;
  // Boards whose decoded slot is negative or above 15 match no pass and get no row.
  for (int s = 0; s <= max_rom_slot; ++s) result = slot_boards(s, cur, prev, previous != nullptr);
  return result;
}
