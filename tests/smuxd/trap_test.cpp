// The board packet of a trap: the header, one entry per varbind, numbers, octet strings and
// OIDs in their layouts, and the 8192-byte limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smuxd/daemon.h"

namespace {

// The top byte is widened to unsigned before the shift: as a promoted int, a value of 0x80 or more
// would land in the sign bit.
uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

smi_varbind varbind(const char* name, const smi_value& value) {
  smi_varbind vb;
  dot_to_oid(name, &vb.name);
  vb.value = value;
  return vb;
}

TEST(BoardPacket, HeaderAndEntriesInTheirLayout) {
  oid_value five{};
  dot_to_oid("1.3.6.1.4", &five);
  smi_value address = smi_octets("\x7f\0\0\x01", 4);
  address.type = SMI_IPADDRESS;
  varbind_list list = {
      varbind("1.3.6.1.2.1.1.5.0", smi_octets("node", 4)),
      varbind("1.2.3", smi_unsigned(SMI_COUNTER, 4000000000u)),  // Counter travels as type 2
      varbind("1.2.4", smi_object_id(five)),
      varbind("1.2.5", smi_unsigned(SMI_TIMETICKS, 77)),
      varbind("1.2.6", address),  // another type keeps its tag and carries no value
      varbind("1.2.7", smi_integer(-2)),
  };
  std::vector<unsigned char> p(PPP_TRAP_PKT_SIZE);
  int n = ppp_trap_packet(6016, list, p.data(), p.size());
  ASSERT_GT(n, 0);
  // The first two bytes hold the length of the whole packet, low byte first, and have to match the
  // return value, here 256.
  EXPECT_EQ(p[0] | p[1] << 8, n);
  EXPECT_EQ(p[2] | p[3] << 8, 0);
  EXPECT_EQ(p[4] | p[5] << 8, 14);
  EXPECT_EQ(le32(p, 8), 6u);
  EXPECT_EQ(le32(p, 12), 6016u);
  EXPECT_EQ(le32(p, 16), 6u);
  EXPECT_EQ(le32(p, 20), 7u);
  const uint32_t enterprise[] = {1, 3, 6, 1, 4, 1, 3997711};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(le32(p, 24 + 4 * static_cast<std::size_t>(i)), enterprise[i]);
  struct entry {
    uint32_t type;
    uint32_t name_length;
    uint32_t value_length;
    std::size_t value_bytes;
  };
  // Name lengths count arcs, so 1.3.6.1.2.1.1.5.0 has 9 and takes 36 bytes. The value length
  // counts octets for a string but arcs for an OID: five arcs are length 5 and 20 bytes, which is
  // why both columns are needed.
  const entry expected[] = {{4, 9, 4, 4}, {2, 3, 4, 4}, {6, 3, 5, 20}, {0x43, 3, 4, 4}, {0x40, 3, 0, 0}, {2, 3, 4, 4}};
  // The header ends with seven enterprise arcs of four bytes from offset 24: 24 + 28 = 52.
  std::size_t at = 52;
  for (const auto& e : expected) {
    EXPECT_EQ(le32(p, at), e.type) << at;
    EXPECT_EQ(le32(p, at + 4), e.name_length) << at;
    EXPECT_EQ(le32(p, at + 8), e.value_length) << at;
    at += 12 + 4 * e.name_length + e.value_bytes;
  }
  EXPECT_EQ(at, static_cast<std::size_t>(n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.data()) + 52 + 12 + 36, 4), "node");
  EXPECT_EQ(le32(p, 52 + 12 + 36 + 4 + 12 + 12), 4000000000u);
  std::size_t oid_value_at = 52 + 12 + 36 + 4 + 12 + 12 + 4 + 12 + 12;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(le32(p, oid_value_at + 4 * static_cast<std::size_t>(i)), five.arcs[i]);
  EXPECT_EQ(le32(p, static_cast<std::size_t>(n) - 4), static_cast<uint32_t>(-2));
}

TEST(BoardPacket, WhatDoesNotFitIsNotWritten) {
  // The 16 bytes behind the limit keep their 0xEE unless the builder writes past the size it was
  // given.
  std::vector<unsigned char> p(PPP_TRAP_PKT_SIZE + 16, 0xEE);
  // The largest value that fits: 52 bytes of header, 12 of entry fields, 12 for the three name
  // arcs and 8116 octets make 8192. One octet more has to be refused.
  varbind_list list = {varbind("1.2.3", smi_octets(std::string(8192 - 52 - 12 - 12, 'x').data(), 8192 - 76))};
  EXPECT_EQ(ppp_trap_packet(1, list, p.data(), PPP_TRAP_PKT_SIZE), 8192);
  list[0].value.octets.push_back('y');
  EXPECT_EQ(ppp_trap_packet(1, list, p.data(), PPP_TRAP_PKT_SIZE), -1);
  for (std::size_t i = PPP_TRAP_PKT_SIZE; i < p.size(); ++i) EXPECT_EQ(p[i], 0xEE);
  // With no varbinds the packet is the bare header, so 52 bytes are just enough.
  EXPECT_EQ(ppp_trap_packet(1, {}, p.data(), 51), -1);
  EXPECT_EQ(ppp_trap_packet(1, {}, p.data(), 52), 52);
}

}  // namespace
