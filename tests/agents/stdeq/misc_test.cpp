// The misc object: its setters, the condition written on change only, and the poll
// frequency's set handler.
#include "agents/stdeq/misc.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/smbios.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"

namespace {

using stdeq_test::file_row;
using stdeq_test::value_int;
using stdeq_test::value_raw;
using stdeq_test::value_text;

// Each test starts without a misc object, so a test that needs one calls make_misc() first.
class stdeq_misc : public stdeq_test::stdeq_fixture {
 protected:
  // The ASSERT in this helper ends only the helper; the calling test runs on, so a failure here
  // shows up again in the lines that follow.
  void make_misc() {
    stdeq_format_dir();
    ASSERT_EQ(misc_object(), 0);
  }
  bool misc_file() const { return stdeq_file_exists("misc"); }
  // Deleting an absent file is no error here, so a test may call this before each step. A file
  // found afterwards was written by that step.
  void drop_misc_file() const { std::filesystem::remove(stdeq_file("misc")); }
};

TEST_F(stdeq_misc, setters_before_the_object_store_nothing) {
  std::uint8_t cmos[ISA_CMOS_SIZE] = {};
  EXPECT_EQ(set_misc_condition(2), -1);
  EXPECT_EQ(set_rom_versions("a", "b", "c"), -1);
  EXPECT_EQ(set_video_desc("VGA"), -1);
  EXPECT_EQ(set_keyboard_desc("AT"), -1);
  EXPECT_EQ(set_isa_cmos(cmos), -1);
  EXPECT_EQ(set_smbios_version(), -1);
  EXPECT_FALSE(misc_file());
}

// Conditions 1 to 4 are accepted; 0, 5 and -1 are refused and leave the stored value alone.
TEST_F(stdeq_misc, condition_is_written_when_it_changes) {
  make_misc();
  struct row {
    int condition;
    int result;
    bool written;
    int stored;
  } rows[] = {
      {2, 0, true, 2},   // the first condition is always stored
      {2, 0, false, 2},  // the same again: no write
      {3, 0, true, 3},
      {3, 0, false, 3},
      {2, 0, true, 2},  // the last caller wins, not the worst value
      {0, -1, false, 2},
      {5, -1, false, 2},
      {-1, -1, false, 2},
      {4, 0, true, 4},
      {1, 0, true, 1},
  };
  // The rows share one object and their order matters: each row starts from the condition the row
  // before it left behind.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.condition);
    drop_misc_file();
    EXPECT_EQ(set_misc_condition(r.condition), r.result);
    EXPECT_EQ(misc_file(), r.written);
    // The value comes from the object in memory, because the file is absent after a row that
    // writes nothing.
    EXPECT_EQ(value_int(misc, "tvkSeMibCondition"), r.stored);
  }
}

TEST_F(stdeq_misc, texts_and_bytes) {
  make_misc();
  // One character more than the 255 that a text can hold.
  const std::string long_text(256, 'x');
  // A description that is not one of the known adapter texts is replaced by the VGA text, while
  // the CGA text below passes unchanged.
  EXPECT_EQ(set_video_desc("unknown adapter"), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeVideoDesc"), "VGA-compatible Adapter");
  EXPECT_EQ(set_video_desc("CGA-compatible Adapter"), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeVideoDesc"), "CGA-compatible Adapter");
  EXPECT_EQ(set_video_desc(long_text.c_str()), -1);
  EXPECT_EQ(set_keyboard_desc(long_text.c_str()), -1);
  EXPECT_EQ(set_keyboard_desc("101-Key Enhanced Keyboard"), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeKeyboardDesc"), "101-Key Enhanced Keyboard");

  // The first ROM version is refused when too long, but the second is cut to 255 characters and
  // the call still succeeds.
  EXPECT_EQ(set_rom_versions(long_text.c_str(), "", ""), -1);
  EXPECT_EQ(set_rom_versions("P27, 04/15/2003,  Type ZZ", long_text.c_str(), "bios data"), 0);
  OBJECT_T* stored = file_row("misc");
  EXPECT_EQ(value_text(stored, "tvkSeSysRomVer"), "P27, 04/15/2003,  Type ZZ");
  EXPECT_EQ(value_text(stored, "tvkSeRedundantSysRomVer"), std::string(255, 'x'));
  EXPECT_EQ(value_text(stored, "tvkSeBiosRomDataRaw"), "bios data");

  std::uint8_t cmos[ISA_CMOS_SIZE];
  // Counting bytes 0, 1, 2 and so on make a shifted, swapped or missing byte visible in the
  // comparison.
  for (int i = 0; i < ISA_CMOS_SIZE; ++i) cmos[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(set_isa_cmos(cmos), 0);
  EXPECT_EQ(value_raw(file_row("misc"), "tvkSeIsaCmosRaw"), std::vector<std::uint8_t>(cmos, cmos + 64));
}

TEST_F(stdeq_misc, smbios_version_of_the_entry_point) {
  make_misc();
  // With no table loaded the setter still succeeds and stores an empty version.
  free_smbios();
  EXPECT_EQ(set_smbios_version(), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeSmbiosVer"), "");
  firmware("[smbios]\nversion = 2.31\n[structure]\ntype = 127\n");
  ASSERT_EQ(find_smbios(), 1);
  EXPECT_EQ(set_smbios_version(), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeSmbiosVer"), "2.31");
  free_smbios();
}

TEST_F(stdeq_misc, poll_frequency_refused_below_one_second) {
  // Set before the object is built, because the build copies the interval into the attribute.
  poll_interval = 30;
  make_misc();
  ITEM_T* freq = &object_items(misc)[MISC_POLL_FREQ];
  EXPECT_EQ(item_get_i32(freq), 30);
  struct row {
    int operation;
    std::int32_t value;
    int result;
    int stored;  // the attribute and the poll interval afterwards
  } rows[] = {
      {SET_GET, 0, -1, 30},  {SET_SET, 0, -1, 30},  {SET_GET, -1, -1, 30},
      {SET_SET, -1, -1, 30}, {SET_SET, INT32_MIN, -1, 30},
      {SET_GET, 45, 0, 30},  // the check phase changes nothing
      {SET_SET, 45, 0, 45},  {SET_SET, 1, 0, 1},
  };
  // SET_GET only checks a value and SET_SET applies it. A refused value must leave both the
  // attribute and poll_interval as they were, and only a successful SET_SET writes the file.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.operation) + " " + std::to_string(r.value));
    drop_misc_file();
    std::uint8_t value[8] = {};
    std::memcpy(value, &r.value, sizeof r.value);
    EXPECT_EQ(misc_poll_freq_set(r.operation, misc, freq, value), r.result);
    EXPECT_EQ(item_get_i32(freq), r.stored);
    EXPECT_EQ(poll_interval, r.stored);
    EXPECT_EQ(misc_file(), r.result == 0 && r.operation == SET_SET);
  }
  // Only its own attribute.
  std::int32_t seconds = 10;
  // Ten seconds is a valid value, so the refusal can only come from the item passed in.
  EXPECT_EQ(misc_poll_freq_set(SET_GET, misc, &object_items(misc)[MISC_CONDITION], &seconds), -1);
  // The next registry build takes the interval in force.
  poll_interval = 12;
  ASSERT_EQ(misc_object(), 0);
  EXPECT_EQ(value_int(file_row("misc"), "tvkSeOsCommonPollFreq"), 12);
}

}  // namespace
