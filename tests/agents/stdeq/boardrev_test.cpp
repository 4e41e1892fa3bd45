// Board revisions: packed dates, board entries, and the rows made from a current and a
// previous revision set.
#include "agents/stdeq/boardrev.h"

#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agents/stdeq/eisa_slot.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/stdeq.h"
#include "agents/stdeq/tables.h"
#include "tests/agents/stdeq/stdeq_fixture.h"

namespace {

using stdeq_test::file_row;
using stdeq_test::value_int;
using stdeq_test::value_raw;
using stdeq_test::value_text;
using bytes = std::vector<std::uint8_t>;

TEST(board_revisions, packed_dates) {
  struct row {
    bytes date;
    std::string text;
  } rows[] = {
      {{0xA0, 0x94, 0x18}, "05/05/98"},
      {{0x80, 0xCD, 0x18}, "03/12/99"},
      {{0x20, 0x44, 0x19}, "01/01/101"},  // a year of 100 or more: three digits, no room for a NUL
      {{0x1F, 0x00, 0x00}, "00/00/00"},   // bits 4-0 of the first byte are the hour
  };
  for (const auto& r : rows) {
    char text[BOARDREV_TEXT_SIZE + 1];
    board_revision_date(r.date.data(), text);
    EXPECT_EQ(std::string(text), r.text);
  }
}

TEST(board_revisions, board_entries) {
  struct row {
    bytes entry;
    int slot;
    const char* id;
    const char* current;
  } rows[] = {
      {{6, 'S', 'Y', 0, 0, 0x22}, 0, "System Board", "B ver 5"},
      {{6, 'S', 3, 0, 0, 0x00}, 3, "Slot 3", "  ver 1"},
      {{6, 'S', 0xFE, 0, 0, 0xFF}, -2, "Slot -2", "AL ver 8"},
      {{6, 'R', 0, 0, 0x70, 0x41}, 0, "Riser Board", "A ver 2"},
      {{6, 'P', 2, 0, 0x30, 0x15}, 3, "Processor 2", "AA ver 1"},
      {{6, 'P', 2, 0xFF, 9, 0x15}, 9, "Processor 2", "AA ver 1"},
      {{6, 'M', 1, 0xFF, 6, 0xC3}, 6, "Memory 1", "C ver 4"},
      {{6, 'X', '4', 0, 0x50, 0x01}, 5, "X4", "A ver 1"},
      {{6, 'X', 4, 0, 0x50, 0x01}, 5, "X4", "A ver 1"},
      {{6, 'X', 0x90, 0, 0x50, 0x01}, 5, "X-112", "A ver 1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    board_record board = decode_board_entry(r.entry.data());
    EXPECT_EQ(board.slot, r.slot);
    EXPECT_EQ(std::string(board.id), r.id);
    EXPECT_EQ(std::string(board.current), r.current);
    EXPECT_EQ(std::string(board.previous), "N/A");
  }
}

class stdeq_boardrev : public stdeq_test::stdeq_fixture {
 protected:
  void SetUp() override {
    stdeq_fixture::SetUp();
    fresh_rows();
  }
  // The agent's directory, the system information object and the default slot map.
  void fresh_rows() {
    stdeq_format_dir();
    make_dirs(stdeq_dir, 1);
    ASSERT_NE(sinfo_object(ROW_CREATE), nullptr);
    eisa_slot_map = default_eisa_slot_map();
  }
  // A free-form row holding a revision set: the date, then six-byte entries.
  OBJECT_T* set_row(int function, const bytes& date, const std::vector<bytes>& entries) {
    bytes value = date;
    for (const bytes& e : entries) value.insert(value.end(), e.begin(), e.end());
    value.insert(value.begin(), static_cast<std::uint8_t>(value.size()));
    OBJECT_T* row = free_object(ROW_CREATE, 0, function);
    ITEM_T* item = row_attribute(row, FREE_VALUE);
    std::memcpy(item_value(item), value.data(), value.size());
    item->len = static_cast<std::int16_t>(value.size());
    return row;
  }
  std::string board(const std::string& instance, const char* attribute) {
    return value_text(file_row("boardrev." + instance), attribute);
  }
};

TEST_F(stdeq_boardrev, rows_of_the_current_set_with_their_previous_revisions) {
  eisa_slot_map[1] = {.rom_slot = 1, .type = 4};
  eisa_slot_map[5] = {.rom_slot = 4, .type = 4};
  OBJECT_T* cur = set_row(5, {0x80, 0xCD, 0x18},
                          {{6, 'R', 0, 0, 0, 0x41},          // other boards of slot 0 follow its own
                           {6, 'S', 'Y', 0, 0, 0x22},
                           {6, 'S', 1, 0, 0, 0x63},
                           {6, 'P', 1, 0, 0x40, 0x43},       // slot 4, after slot 4's own board
                           {6, 'S', 4, 0, 0, 0x02},
                           {6, 'M', 1, 0xFF, 7, 0x15}});     // slot 7 has no board of its own
  OBJECT_T* prev = set_row(6, {0xA0, 0x94, 0x18},
                           {{6, 'S', 'Y', 0, 0, 0x02}, {6, 'S', 4, 0, 0, 0x01}, {6, 'P', 1, 0, 0x40, 0x03}});
  EXPECT_EQ(decode_board_revisions(cur, prev), 0);
  EXPECT_EQ(value_text(file_row("sinfo"), "tvkSiCurRevDate"), "N/A");  // written by the caller
  EXPECT_EQ(std::string(item_text(&object_items(sinfo)[SINFO_CUR_REV_DATE])), "03/12/99");
  EXPECT_EQ(std::string(item_text(&object_items(sinfo)[SINFO_PREV_REV_DATE])), "05/05/98");
  struct row {
    const char* instance;
    const char* id;
    const char* current;
    const char* previous;
  } rows[] = {
      {"0.0", "System Board", "B ver 5", "B ver 1"},
      {"0.1", "Riser Board", "A ver 2", "N/A"},
      {"1.0", "Slot 1", "C ver 6", "N/A"},
      {"5.0", "Slot 4", "B ver 1", "A ver 1"},  // ROM slot 4 is logical slot 5
      {"5.1", "Processor 1", "C ver 2", "C ver 1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.instance);
    EXPECT_EQ(board(r.instance, "tvkSiBoardRevId"), r.id);
    EXPECT_EQ(board(r.instance, "tvkSiBoardRevCur"), r.current);
    EXPECT_EQ(board(r.instance, "tvkSiBoardRevPrev"), r.previous);
  }
  OBJECT_T* processor = file_row("boardrev.5.1");
  EXPECT_EQ(value_int(processor, "tvkSiBoardRevSlotIndex"), 5);
  EXPECT_EQ(value_int(processor, "tvkSiBoardRevIndex"), 1);
  for (const char* none : {"boardrev.4.0", "boardrev.7.0", "boardrev.7.1", "boardrev.0.2"})
    EXPECT_FALSE(stdeq_file_exists(none)) << none;
}

TEST_F(stdeq_boardrev, sets_given_or_not) {
  // Only a previous set: its date, no rows.
  OBJECT_T* prev = set_row(6, {0xA0, 0x94, 0x18}, {{6, 'S', 'Y', 0, 0, 0x02}});
  EXPECT_EQ(decode_board_revisions(nullptr, prev), 0);
  EXPECT_EQ(std::string(item_text(&object_items(sinfo)[SINFO_PREV_REV_DATE])), "05/05/98");
  EXPECT_EQ(std::string(item_text(&object_items(sinfo)[SINFO_CUR_REV_DATE])), "N/A");
  EXPECT_FALSE(stdeq_file_exists("boardrev.0.0"));
  // A current set without a previous one: every previous revision is "N/A".
  OBJECT_T* cur = set_row(5, {0x80, 0xCD, 0x18}, {{6, 'S', 'Y', 0, 0, 0x22}});
  EXPECT_EQ(decode_board_revisions(cur, nullptr), 0);
  EXPECT_EQ(board("0.0", "tvkSiBoardRevPrev"), "N/A");
  // The same rows again cannot be made.
  EXPECT_EQ(decode_board_revisions(cur, nullptr), 0);  // the last slot's step is what counts
  OBJECT_T* last = set_row(7, {0, 0, 0}, {{6, 'S', 15, 0, 0, 0}});
  eisa_slot_map[15] = {.rom_slot = 15, .type = 4};
  EXPECT_EQ(decode_board_revisions(last, nullptr), 0);
  EXPECT_EQ(decode_board_revisions(last, nullptr), -1);
  // Without the system information object nothing happens.
  sinfo = nullptr;
  EXPECT_EQ(decode_board_revisions(cur, prev), -1);
}

TEST_F(stdeq_boardrev, entries_are_never_read_past_the_set) {
  struct row {
    const char* what;
    std::vector<bytes> entries;
    int length;  // the set's length byte, 0: as long as the entries
  } rows[] = {
      {"an entry length of 0 ends the walk",
       {{6, 'S', 'Y', 0, 0, 0x22}, {0, 'S', 1, 0, 0, 0x63}, {6, 'S', 1, 0, 0, 0x63}}, 0},
      {"a set cut in the middle of its second entry", {{6, 'S', 'Y', 0, 0, 0x22}, {6, 'S', 1, 0, 0, 0x63}},
       3 + 6 + 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    agent_cleanup();
    fresh_rows();
    eisa_slot_map[1] = {.rom_slot = 1, .type = 4};
    OBJECT_T* cur = set_row(5, {0x80, 0xCD, 0x18}, r.entries);
    if (r.length != 0) item_value(row_attribute(cur, FREE_VALUE))[0] = static_cast<char>(r.length);
    EXPECT_EQ(decode_board_revisions(cur, nullptr), 0);
    EXPECT_TRUE(stdeq_file_exists("boardrev.0.0"));
    EXPECT_FALSE(stdeq_file_exists("boardrev.1.0"));
  }
}

}  // namespace
