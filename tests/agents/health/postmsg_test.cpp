// The POST messages: the texts by code, the status object and rows from TKHPMS, trap 6027,
// the event log taking over, and the clearing SET (also after a gap, and refused when the
// ROM refuses the write).
#include "agents/health/postmsg.h"

#include <string>
#include <vector>

#include "agents/health/report.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/support/process.h"

namespace {

using health_test::file_row;
using health_test::row;
using health_test::value_int;
using health_test::value_raw;
using health_test::value_text;

class health_postmsg : public health_test::health_fixture {
 protected:
  // The value is given as hex bytes, one code to a byte. Since extra follows the value line
  // directly, it lands in the same [variable TKHPMS] section, so "write = fail" applies to that
  // variable.
  void codes(const std::string& value, const std::string& extra = "") {
    rom(std::string(health_test::asr_rom) + "[variable TKHPMS]\nvalue = " + value + "\n" + extra);
  }
  int condition() { return static_cast<int>(value_int(file_row("postmsg_cond"), "tvkHePostMsgCondition")); }
  int traps() { return tvk::test::count_of(mailed_traps(), "Trap-ID=6027"); }
};

// The texts are compared character for character, so the doubled and trailing blanks in the table
// are part of the expected result. A code without a text must give an empty string.
TEST_F(health_postmsg, texts_by_code) {
  struct row {
    int code;
    const char* text;
  } rows[] = {
      {4, "101-ROM Error"},
      {11, "201-Memory Error"},
      {52, "611-Primary  Floppy Port Address Assignment  Conflict"},
      {61, "1771-Primary Disk Port Address  Assignment Conflict "},
      {67, "172-EISA Configuration Nonvolatile Memory Invalid "},
      {84, "1784-Drive Array Drive Failure, Physical Drive "},
      {101, "1777-Drive Array - External Quarlent Drive Subsystem Error"},
      {181, "104- ASR Timer Failure"},
      {185, "1610- Temperature violation detected. Waiting for system to cool"},
      {187, "211-Cache Switch Set Incorrectly"},
      {0, ""}, {1, ""}, {8, ""}, {26, ""}, {102, ""}, {176, ""}, {188, ""}, {200, ""}, {255, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(std::string(post_message_text(r.code)), r.text) << r.code;
}

// A row's number is the position of its code counted from 1, not a running count: 0b, b9 and c8 in
// bytes 0, 2 and 3 become rows 1, 3 and 4, and the zero in byte 1 makes no row 2. Code 200 has no
// text but still gets its row. Three codes raise one trap between them.
TEST_F(health_postmsg, rows_from_the_codes_with_one_trap) {
  codes("0b 00 b9 c8 00 00 00 00 00");
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(condition(), 3);
  EXPECT_EQ(reported_condition(SLOT_POST), 3);
  // This value carries the first code padded with zeros; 185 and 200 appear in the rows but not
  // here.
  EXPECT_EQ(value_raw(file_row("postmsg_cond"), "tvkHePostMsgEv"),
            (std::vector<std::uint8_t>{11, 0, 0, 0, 0, 0, 0, 0, 0}));
  struct expected {
    int j, code;
    const char* text;
  } rows[] = {
      {1, 11, "201-Memory Error"},
      {3, 185, "1610- Temperature violation detected. Waiting for system to cool"},
      {4, 200, ""},
  };
  for (const auto& r : rows) {
    OBJECT_T* object = file_row("postmsg." + std::to_string(r.j));
    ASSERT_NE(object, nullptr) << r.j;
    EXPECT_EQ(value_int(object, "tvkHePostMsgIndex"), r.j);
    EXPECT_EQ(value_int(object, "tvkHePostMsgCode"), r.code);
    EXPECT_EQ(value_text(object, "tvkHePostMsgDesc"), r.text);
    EXPECT_EQ(object->index_len, 1);
  }
  EXPECT_FALSE(health_file_exists("postmsg.2"));
  EXPECT_EQ(traps(), 1);
}

// Condition 2 takes a variable that could be read and holds nothing but zeros; a missing or
// unreadable one gives 1. With the event log present the result is also 1, although the variable
// holds code 0b, and no row or trap comes of that code.
TEST_F(health_postmsg, condition_without_codes) {
  struct row {
    const char* what;
    std::string rom;
    std::string tevt;
    int condition;
  } rows[] = {
      {"no codes", std::string(health_test::asr_rom) + "[variable TKHPMS]\nvalue = 00*9\n", "", 2},
      {"no variable", health_test::asr_rom, "", 1},
      {"unreadable", std::string(health_test::asr_rom) + "[variable TKHPMS]\nvalue = 0b\nread = fail\n", "", 1},
      {"the event log present", std::string(health_test::asr_rom) + "[variable TKHPMS]\nvalue = 0b\n",
       "[tevt]\npresent = 1\n", 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    rom(r.rom);
    csm(std::string(health_test::plain_csm) + r.tevt);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(condition(), r.condition);
    EXPECT_FALSE(health_file_exists("postmsg.1"));
    EXPECT_EQ(traps(), 0);
    // Each case calls start() again, so the run is ended here before the next ROM and state are
    // laid down.
    agent_cleanup();
  }
}

// The codes in bytes 0, 2 and 8 make rows 1, 3 and 9. A clearing loop that stopped at the first
// missing row would leave 3 and 9 behind.
TEST_F(health_postmsg, clearing_removes_every_row_also_after_a_gap) {
  codes("0b 00 b9 00 00 00 00 00 04");
  ASSERT_EQ(start(), 0);
  OBJECT_T* cond = row("postmsg_cond");
  ITEM_T* ev = &object_items(cond)[1];
  // Filled with 0x33 to show that the caller's bytes are not what is stored: after the SET the
  // variable holds nine zeros.
  std::vector<char> value(9, 0x33);
  EXPECT_EQ(set_post_clear(SET_GET, cond, &object_items(cond)[0], value.data()), -1);
  EXPECT_EQ(set_post_clear(SET_GET, cond, ev, value.data()), 0);
  EXPECT_TRUE(health_file_exists("postmsg.1"));
  EXPECT_EQ(set_post_clear(SET_SET, cond, ev, value.data()), 0);
  for (int j : {1, 3, 9}) EXPECT_FALSE(health_file_exists("postmsg." + std::to_string(j))) << j;
  // The object must be gone as well, not just its file.
  EXPECT_EQ(row("postmsg.3"), nullptr);
  EXPECT_EQ(rom_value("TKHPMS"), std::string(9, '\0'));
  EXPECT_EQ(condition(), 2);
  EXPECT_EQ(reported_condition(SLOT_POST), 2);
  EXPECT_EQ(value_raw(file_row("postmsg_cond"), "tvkHePostMsgEv"), std::vector<std::uint8_t>(9, 0));
}

// The ROM write has to succeed before anything else changes. If the rows went first, a refusal
// would leave codes in TKHPMS that no row shows.
TEST_F(health_postmsg, a_refused_rom_write_changes_nothing) {
  codes("0b 00 b9 00 00 00 00 00 00", "write = fail\n");
  ASSERT_EQ(start(), 0);
  OBJECT_T* cond = row("postmsg_cond");
  std::vector<char> value(9, 0);
  EXPECT_EQ(set_post_clear(SET_SET, cond, &object_items(cond)[1], value.data()), -1);
  EXPECT_TRUE(health_file_exists("postmsg.1"));
  EXPECT_TRUE(health_file_exists("postmsg.3"));
  EXPECT_EQ(condition(), 3);
  EXPECT_EQ(value_raw(file_row("postmsg_cond"), "tvkHePostMsgEv")[0], 11);
  EXPECT_EQ(rom_value("TKHPMS")[0], '\x0b');
}

}  // namespace
