// The discovery datagram byte by byte, and what the reader refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "web/discovery/datagram.h"

namespace {

TEST(DiscoveryDatagram, AFullRecordHasItsFieldsAtTheirOffsets) {
  discovery_datagram d;
  d.kind = DISCOVERY_FULL;
  d.group = 0xA5;
  d.flags = ROLE_SERVER | ROLE_MASTER;
  d.start_time = 0x11223344;
  d.interval = 900;
  d.device_id = "DEVICE";
  d.device_name = "host1";
  d.manager_name = "manager";
  d.manager_address = 0x0403020A;  // 10.2.3.4 as it lies in memory
  d.manager_port = 0x12345;        // only the low 16 bits travel
  uint8_t b[256];
  std::memset(b, 0xEE, sizeof b);
  ASSERT_EQ(discovery_write(d, b, sizeof b), 212u);
  const std::vector<uint8_t> head = {0x02, 0xA5, 0x00, 0x30, 0x44, 0x33, 0x22, 0x11, 0x84, 0x03, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(b, b + 12), head);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 12)), "DEVICE");
  EXPECT_EQ(b[12 + 6], 0);
  EXPECT_EQ(b[75], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 76)), "host1");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 140)), "manager");
  EXPECT_EQ(std::vector<uint8_t>(b + 204, b + 212), (std::vector<uint8_t>{10, 2, 3, 4, 0x45, 0x23, 0, 0}));
  EXPECT_EQ(b[212], 0xEE) << "nothing written after the record";
  EXPECT_EQ(dg_type(b), 0x3000A502u);
}

TEST(DiscoveryDatagram, APresenceIsTwelveBytes) {
  discovery_datagram d;
  d.kind = DISCOVERY_PRESENCE;
  d.flags = ROLE_MASTER_DISABLED;
  d.start_time = 1;
  d.interval = 60;
  d.device_id = "not sent";
  uint8_t b[256] = {};
  ASSERT_EQ(discovery_write(d, b, sizeof b), 12u);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 13), (std::vector<uint8_t>{1, 0, 0, 0x40, 1, 0, 0, 0, 60, 0, 0, 0, 0}));
  discovery_datagram back;
  ASSERT_TRUE(discovery_read(b, 12, &back));
  EXPECT_EQ(back.kind, 1u);
  EXPECT_EQ(back.flags, 0x40u);
  EXPECT_EQ(back.interval, 60u);
  EXPECT_TRUE(back.device_id.empty());
}

TEST(DiscoveryDatagram, TextsAreReadNoFurtherThanTheirField) {
  uint8_t b[212];
  std::memset(b, 'A', sizeof b);
  b[0] = 2;
  b[8] = 60;
  b[9] = b[10] = b[11] = 0;
  discovery_datagram d;
  ASSERT_TRUE(discovery_read(b, sizeof b, &d));
  EXPECT_EQ(d.device_id, std::string(64, 'A'));
  EXPECT_EQ(d.device_name, std::string(64, 'A'));
  EXPECT_EQ(d.manager_name, std::string(64, 'A'));
  d.device_id = std::string(100, 'x');
  uint8_t out[212];
  discovery_write(d, out, sizeof out);
  EXPECT_EQ(out[12 + 63], 0) << "a written text keeps its NUL";
  EXPECT_EQ(out[12 + 62], 'x');
}

TEST(DiscoveryDatagram, TheReaderRefusesWhatIsNotOneWholeRecord) {
  struct refusal {
    uint8_t kind;
    size_t length;
    uint32_t interval;
  };
  const refusal cases[] = {{1, 0, 60},   {1, 11, 60},  {1, 13, 60},  {1, 212, 60}, {2, 12, 60},  {2, 211, 60},
                           {2, 213, 60}, {2, 222, 60}, {2, 256, 60}, {3, 12, 60},  {0, 212, 60}, {1, 12, 0},
                           {2, 212, 0}};
  for (const refusal& c : cases) {
    std::vector<uint8_t> b(c.length < 16 ? 16 : c.length, 0);
    b[0] = c.kind;
    b[8] = static_cast<uint8_t>(c.interval);
    discovery_datagram d;
    d.kind = 99;
    EXPECT_FALSE(discovery_read(b.data(), c.length, &d)) << int(c.kind) << " " << c.length << " " << c.interval;
    EXPECT_EQ(d.kind, 99u) << "nothing filled";
  }
  EXPECT_FALSE(discovery_read(nullptr, 12, nullptr));
}

TEST(DiscoveryDatagram, TheTypeWordGivesTheRole) {
  struct role {
    uint32_t type;
    int expected;
  };
  const role cases[] = {{0x10000001, 0}, {0x30000002, 1}, {0x50000001, 2}, {0x70000002, 2},
                        {0x20000001, 3}, {0x00000001, 3}, {0x80000002, 3}, {0x90000002, 0}};
  for (const role& c : cases) EXPECT_EQ(TvkKrnoInterpretType(c.type), c.expected) << std::hex << c.type;
}

}  // namespace
