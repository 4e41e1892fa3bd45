// Drive addressing by scheme: drive counts, presence, the places of a drive in the maps, its
// bus and its numbering.
#include "agents/array/drives.h"

#include "agents/array/controller.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;

// No adapter or cycle is needed here: select() fills the current controller by hand, and the tests
// call the addressing functions on it.
class addressing : public array_fixture {
 protected:
  void select(array_family family, const controller_spec& c, bool extended = false) {
    // Clears the configured map and the counts of the last selection, which the next case would
    // otherwise inherit.
    reset_controllers();
    current.family = family;
    bytes reply = id_ctlr(c);
    // The whole reply is copied, so it must not be longer than current.id_ctlr.
    std::copy(reply.begin(), reply.end(), current.id_ctlr);
    current.board_id = 0x7E510000u | c.device;
    current.extended_firmware = extended;
    // Comes last because the scheme and the drive counts follow from the family, reply and
    // firmware flag set above.
    set_drive_addressing();
  }
};

TEST_F(addressing, schemes) {
  struct {
    const char* what;
    array_family family;
    controller_spec c;
    drive_scheme scheme;
    int count, per_bus;
  } cases[] = {
      {"small", array_family::qra, {.flags = 0}, drive_scheme::small_map, 14, 7},
      {"small on VXIS", array_family::vxis, {.flags = 0x7F}, drive_scheme::small_map, 14, 7},
      {"big", array_family::qra, {.flags = 0x80, .buses = 3, .per_bus = 6}, drive_scheme::big_map,
       18, 6},
      {"SAS", array_family::sas, {.flags = 0}, drive_scheme::sas, 128, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    select(c.family, c.c);
    EXPECT_EQ(addressing_scheme(), c.scheme);
    EXPECT_EQ(big_maps(), c.scheme == drive_scheme::big_map);
    EXPECT_EQ(current.drive_count, c.count);
    EXPECT_EQ(current.drives_per_bus, c.per_bus);
  }
}

TEST_F(addressing, places_of_a_drive) {
  struct {
    const char* what;
    array_family family;
    controller_spec c;
    bool extended;
    int n;
    int present;
    // Drive 9 of a small map goes to 9 / 7 = word 1, bit 2, but in the flat layout it is word 0,
    // bit 9. Big maps divide by the drives per bus, so 13 / 6 gives word 2, bit 1, and SAS divides
    // by 16, so 37 gives word 2, bit 5.
    int word, bit;  // where drive_map_set puts it
    int flat_word, flat_bit;
    int bus;
  } cases[] = {
      // Small maps: presence from the u32 map, maps by 7 drives a word, or flat.
      {"small 3", array_family::qra, {.flags = 0, .small_presence = 0x8}, false, 3, 1, 0, 3, 0, 3, 0},
      {"small 9", array_family::qra, {.flags = 0, .small_presence = 0x200}, false, 9, 1, 1, 2, 0, 9, 0},
      {"small 9 extended", array_family::qra, {.flags = 0, .small_presence = 0}, true, 9, 0, 1, 2, 0, 9, 1},
      {"small 6 extended", array_family::qra, {.flags = 0}, true, 6, 0, 0, 6, 0, 6, 0},
      // Big maps: drives per bus from ID_CTLR.
      {"big 13 of 6 a bus", array_family::qra, {.buses = 3, .per_bus = 6, .presence = 0}, false, 13, 0,
       2, 1, 2, 1, 2},
      {"big 2", array_family::qra, {.buses = 3, .per_bus = 6, .presence = 0x4}, false, 2, 1, 0, 2, 0, 2, 0},
      // SAS: 16 drives a word.
      {"SAS 37", array_family::sas, {.flags = 0, .presence = 0}, false, 37, 0, 2, 5, 2, 5, 2},
      {"SAS 1", array_family::sas, {.flags = 0, .presence = 0x2}, false, 1, 1, 0, 1, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    select(c.family, c.c, c.extended);
    EXPECT_EQ(drive_present(c.n), c.present);
    drive_map map{};
    drive_map_set(map, c.n);
    drive_map expected{};
    // The whole map is compared, so a stray bit in another word fails as well as a missing one.
    expected[static_cast<std::size_t>(c.word)] = static_cast<uint16_t>(1u << c.bit);
    EXPECT_EQ(map, expected);
    EXPECT_EQ(drive_in_map(c.n, map), 1);
    drive_map flat{};
    flat[static_cast<std::size_t>(c.flat_word)] = static_cast<uint16_t>(1u << c.flat_bit);
    EXPECT_EQ(drive_in_map_flat(c.n, flat), 1);
    // The configured map uses the flat layout, not the one drive_map_set writes. For small drive 9
    // the two differ.
    current.configured = flat;
    EXPECT_EQ(drive_configured(c.n), 1);
    EXPECT_EQ(drive_bus(c.n), c.bus);
  }
}

TEST_F(addressing, drives_beyond_the_maps_are_absent) {
  // With all the bits set, an absent drive can only be the work of the range check. Drive 31 is
  // present although the controller counts 14 drives, so for small maps the limit is the 32 bits
  // of the map.
  select(array_family::qra, {.flags = 0, .small_presence = 0xFFFFFFFF});
  EXPECT_EQ(drive_present(31), 1);
  EXPECT_EQ(drive_present(32), 0);
  EXPECT_EQ(drive_present(-1), 0);
  // Zero drives per bus must not lead to a division by zero: no drive is present, setting one
  // leaves the map empty, and the bus is 0.
  select(array_family::qra, {.buses = 2, .per_bus = 0, .presence = 0xFFFF});
  EXPECT_EQ(current.drive_count, 0);
  EXPECT_EQ(drive_present(0), 0);
  drive_map map{};
  drive_map_set(map, 0);
  EXPECT_EQ(map, drive_map{});
  EXPECT_EQ(drive_bus(5), 0);
  select(array_family::sas, {});
  EXPECT_EQ(drive_present(128), 0);
  // The map is still empty from above, so any bit written for a drive beyond the 128 would show.
  drive_map_set(map, 128);
  EXPECT_EQ(map, drive_map{});
}

TEST_F(addressing, configured_drives_and_numbering) {
  select(array_family::qra, {.flags = 0});
  EXPECT_EQ(any_configured_drive(), 1);  // small maps always
  // Two buses of 16 drives fill words 0 and 1. A bit in word 1 counts as a configured drive, but
  // one in word 2 does not.
  select(array_family::qra, {.buses = 2, .per_bus = 16});
  EXPECT_EQ(any_configured_drive(), 0);
  current.configured[1] = 0x1;
  EXPECT_EQ(any_configured_drive(), 1);
  // Word 1 must be cleared first, or its bit would hide whether word 2 is ignored.
  current.configured = {};
  current.configured[2] = 0x1;  // beyond the controller's 32 drives
  EXPECT_EQ(any_configured_drive(), 0);

  // Numbering starts at 1 on the first two devices and at 0 on the others, so the base has to be
  // asked for and not assumed.
  struct {
    uint16_t device;
    int base;
  } boards[] = {{0x0001, 1}, {0x0002, 1}, {0x0010, 0}, {0x0024, 0}};
  for (const auto& b : boards) {
    select(array_family::qra, {.device = b.device});
    EXPECT_EQ(drive_number_base(), b.base) << b.device;
  }
}

}  // namespace
