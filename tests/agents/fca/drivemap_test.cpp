// Drive maps in both encodings: geometry, membership, next member, lists and comparison.
#include "agents/fca/drivemap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

FcaDriveMap map_of(bool extended, std::initializer_list<std::uint8_t> ids) {
  FcaDriveMap m = fca_map_empty(extended);
  for (std::uint8_t id : ids) fca_map_add(&m, id);
  return m;
}

// Entry 0 of the output is the count and the ids follow, so 129 bytes hold the default capacity of
// 128. A call with a larger capacity would need a larger array here.
std::vector<std::uint8_t> listed(const FcaDriveMap& m, int capacity = 128, std::uint8_t base = 0) {
  std::uint8_t out[1 + 128] = {};
  int n = fca_map_list(m, out, capacity, base);
  EXPECT_EQ(out[0], n);
  return {out + 1, out + 1 + n};
}

// Three bytes of the reply decide the geometry: bit 7 of byte 41 selects the extended encoding,
// byte 44 gives the buses and byte 53 the bays per bus.
TEST(drive_map, geometry_of_identify_controller) {
  struct {
    std::uint8_t flags, buses, bays;
    FcaMapGeometry want;
  } cases[] = {
      {0x00, 8, 16, {.extended = 0, .buses = 2, .bays = 7}},   // bit 7 clear: 2 x 7 whatever 44 and 53 say
      {0x80, 8, 16, {.extended = 1, .buses = 8, .bays = 16}},
      {0x80, 4, 32, {.extended = 1, .buses = 8, .bays = 16}},  // 4 x 32 taken as 8 x 16
      {0x80, 4, 16, {.extended = 1, .buses = 4, .bays = 16}},
      {0x80, 2, 32, {.extended = 1, .buses = 2, .bays = 32}},
  };
  for (const auto& c : cases) {
    // The rest of the reply stays zero, so a result that leaned on another byte would not match
    // the table.
    std::uint8_t identify[512] = {};
    identify[41] = c.flags;
    identify[44] = c.buses;
    identify[53] = c.bays;
    FcaMapGeometry g = fca_map_geometry(identify);
    SCOPED_TRACE(testing::Message() << int(c.flags) << " " << int(c.buses) << "x" << int(c.bays));
    EXPECT_EQ(g.extended, c.want.extended);
    EXPECT_EQ(g.buses, c.want.buses);
    EXPECT_EQ(g.bays, c.want.bays);
  }
}

TEST(drive_map, reply_bytes_in_both_encodings) {
  // Each bus takes two bytes, lowest bit first. Byte 0 is 0x05, bays 0 and 2 of bus 0: 0x80 and
  // 0x82. The top bit of byte 3 is bus 1, bay 15: 0x9F. Bit 6 of byte 15 is bus 7, bay 14: 0xFE.
  const std::uint8_t extended_bytes[16] = {0x05, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40};
  FcaDriveMap e = fca_map_make(true, extended_bytes);
  EXPECT_EQ(listed(e), (std::vector<std::uint8_t>{0x80, 0x82, 0x9F, 0xFE}));
  // A short map numbers its bits straight through: 0x81 in byte 0 gives ids 0 and 7, and the top
  // bit of byte 3 gives 31.
  const std::uint8_t short_bytes[4] = {0x81, 0x00, 0x00, 0x80};
  FcaDriveMap s = fca_map_make(false, short_bytes);
  EXPECT_EQ(listed(s), (std::vector<std::uint8_t>{0, 7, 31}));
  EXPECT_EQ(listed(s, 32, 0x10), (std::vector<std::uint8_t>{0x10, 0x17, 0x2F}));  // a base for each id
}

TEST(drive_map, membership_of_ids) {
  FcaDriveMap e = map_of(true, {0x80, 0x9A, 0xF1});
  // In a short map the id is the bit number itself; there is no split into bus and bay as in an
  // extended map.
  FcaDriveMap s = map_of(false, {0, 8, 13});
  struct {
    const FcaDriveMap* map;
    std::uint8_t id;
    bool member;
  } cases[] = {
      {&e, 0x80, true}, {&e, 0x9A, true}, {&e, 0xF1, true}, {&e, 0x81, false},
      {&e, 0, true},    // an id without 0x80: bus 0, bay 0
      {&e, 8, false},   // bus 1, bay 1 is 0x91
      {&s, 8, true},    {&s, 13, true}, {&s, 9, false},
      {&s, 0x80, false},  // extended ids lie outside a short map
      {&s, 40, false},
  };
  for (const auto& c : cases) EXPECT_EQ(fca_map_test(*c.map, c.id), c.member) << int(c.id);
  FcaDriveMap e2 = map_of(true, {10});  // bus 1 (10 / 7), bay 3
  EXPECT_EQ(listed(e2), (std::vector<std::uint8_t>{0x93}));
}

// The search includes the id it starts from: from 0x83 it gives 0x83, from 0x84 it gives 0x90.
// Past the last member, or from an id outside a short map such as 200, it gives FCA_NO_DRIVE.
TEST(drive_map, next_member_at_or_after_an_id) {
  FcaDriveMap e = map_of(true, {0x83, 0x90, 0xA2});
  FcaDriveMap s = map_of(false, {3, 14});
  struct {
    const FcaDriveMap* map;
    std::uint8_t from, want;
  } cases[] = {
      {&e, 0, 0x83},    {&e, 0x83, 0x83}, {&e, 0x84, 0x90}, {&e, 0x91, 0xA2},
      {&e, 0xA3, FCA_NO_DRIVE},
      {&s, 0, 3},       {&s, 3, 3},       {&s, 4, 14},      {&s, 15, FCA_NO_DRIVE},
      {&s, 200, FCA_NO_DRIVE},
  };
  for (const auto& c : cases) EXPECT_EQ(fca_map_next(*c.map, c.from), c.want) << int(c.from);
  // Unlike fca_map_next, this one leaves out the id it is given, so feeding each result back in
  // steps through a map without repeating a member.
  EXPECT_EQ(fca_map_after(e, 0x90), 0xA2);
  EXPECT_EQ(fca_map_after(e, 0xA2), FCA_NO_DRIVE);
}

TEST(drive_map, lists_stop_at_their_capacity) {
  // The complement of an empty map has every bay set, which makes the capacity the only limit on
  // the first list.
  FcaDriveMap e = fca_map_complement(fca_map_empty(true));
  EXPECT_EQ(listed(e, 32).size(), 32u);
  EXPECT_EQ(listed(e).size(), 127u);  // 128 bays less 0xFF, which stands for "none"
  FcaDriveMap s = fca_map_complement(fca_map_empty(false));
  EXPECT_EQ(listed(s, 128).size(), 32u);
  EXPECT_EQ(listed(s, 5), (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
}

TEST(drive_map, set_operations_and_comparison) {
  FcaDriveMap a = map_of(true, {0x80, 0x81, 0x92});
  FcaDriveMap b = map_of(true, {0x81, 0xA0});
  EXPECT_EQ(listed(fca_map_union(a, b)), (std::vector<std::uint8_t>{0x80, 0x81, 0x92, 0xA0}));
  EXPECT_EQ(listed(fca_map_intersection(a, b)), (std::vector<std::uint8_t>{0x81}));
  EXPECT_EQ(listed(fca_map_xor(a, b)), (std::vector<std::uint8_t>{0x80, 0x92, 0xA0}));
  EXPECT_TRUE(fca_map_is_empty(fca_map_intersection(a, fca_map_complement(a))));

  // Equality depends on the members alone, not on the order in which they were added.
  EXPECT_EQ(fca_map_compare(a, map_of(true, {0x92, 0x81, 0x80})), 0);
  EXPECT_NE(fca_map_compare(a, b), 0);
  // Word by word: bus 0 decides before bus 1.
  EXPECT_LT(fca_map_compare(map_of(true, {0x90}), map_of(true, {0x80})), 0);
  EXPECT_NE(fca_map_compare(fca_map_empty(true), fca_map_empty(false)), 0);  // encodings differ
  EXPECT_EQ(fca_map_compare(map_of(false, {1, 2}), map_of(false, {2, 1})), 0);
}

// With 0x80 set, the bus is in bits 4 to 6 and the bay in the low four bits: 0x9A is bus 1, bay
// 10. Without it, ids run seven to a bus: 13 is 13 / 7 = 1 and 13 % 7 = 6, so bus 1, bay 6.
TEST(drive_map, bus_and_bay_of_an_id) {
  struct {
    std::uint8_t id, bus, bay;
  } cases[] = {{0x80, 0, 0}, {0x9A, 1, 10}, {0xF3, 7, 3}, {0, 0, 0}, {6, 0, 6}, {7, 1, 0}, {13, 1, 6}};
  for (const auto& c : cases) {
    EXPECT_EQ(fca_drive_bus(c.id), c.bus) << int(c.id);
    EXPECT_EQ(fca_drive_bay(c.id), c.bay) << int(c.id);
  }
}

}  // namespace
