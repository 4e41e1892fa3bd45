// The adapters' devices: which exist, the management records of 706, 634 and 60 bytes and
// the resources with every value at its offset, failures on demand, and "/dev/ip".
#include "platform/dev/mdi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

// Describes three adapters in the text that the simulated devices read, then opens their nodes and
// checks the records they return. Requests go through I_STR: a small block holds a command and a
// length, and the data travels in a separate buffer. The fixture writes the description and turns
// the machine's own interfaces off before a node is opened. The last test leaves the fixture out,
// so that "/dev/ip" lists the real interfaces.
const char* adapters =
    "[adapter net0]\nifindex = 11\ndriver = e1008g0\nslot = 3\nport = 2\nio = 0x2000\n"
    "memory = 0xFEA00000\nirq = 10\ndma = 0\nmac = 00:50:8B:A0:00:10\nipv4 = 10.20.0.5\n"
    "condition = 4\nduplex = full\nspeed = 1000\ngood-transmits = 7\ngood-receives = 9\n"
    "frame-too-longs = 3\nmac-receive-errors = 5\nin-octets = 187226108\nout-octets = 41983020\n"
    "location = \"PCI slot 3\"\npart = 011-2222\n"
    "[adapter net1]\nifindex = 12\ndriver = tvne1\nerrno-706 = EFAULT\nerrno-query = 6\n"
    "ipv4 = 10.20.0.6\n"
    "[adapter net2]\ndriver = bcme0\ndevice-absent = yes\n";

class MdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated adapters only: no machine tree to read.
    setenv("TVK_NET_MACHINE", (root_.path() + "/no-machine").c_str(), 1);
    // Rewriting this file later in a test changes what descriptors already open will answer.
    ASSERT_TRUE(test::write_file(root_ / "/dev/nic", adapters));
  }
  void TearDown() override {
    // Must be undone, or the machine test, which runs in the same process, would find no real
    // interfaces.
    unsetenv("TVK_NET_MACHINE");
    for (int fd : fds_) dev_close(fd);
  }
  // Keeps the descriptors that opened, so TearDown closes them even when an ASSERT leaves the test
  // early.
  int open_device(const char* path) {
    int fd = dev_open(path, O_RDONLY);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  // One I_STR request: the ioctl's result, errno and the reply's length in the block.
  struct reply {
    int result;
    int error;
    std::uint32_t length;
  };
  // A length of 0 stands for the buffer's real size; another value lets a test claim more than it
  // supplies. The length returned is read from the same field that carried the request, because
  // the driver stores the reply's size there.
  reply request(int fd, std::uint32_t command, std::vector<std::uint8_t>& data, std::uint32_t length = 0) {
    std::uint8_t block[STRIOCTL_SIZE] = {};
    le_put32(block + STRIOCTL_CMD, command);
    le_put32(block + STRIOCTL_LENGTH, length != 0 ? length : static_cast<std::uint32_t>(data.size()));
    dev_buffer buffer{.slot = STRIOCTL_DATA, .data = data.data(), .size = data.size()};
    errno = 0;
    int r = dev_ioctl(fd, I_STR, block, sizeof block, {&buffer, 1});
    return {r, r < 0 ? errno : 0, le_get32(block + STRIOCTL_LENGTH)};
  }

  test::test_root root_;
  std::vector<int> fds_;
};

TEST_F(MdiTest, devices_of_the_adapters_that_exist) {
  // The management node's name puts "mgmt" before the driver's number: e1008g0 gives e1008gmgmt0
  // and tvne1 gives tvnemgmt1. The driver's own name, e1008g0, is no node.
  struct {
    const char* path;
    int error;
  } cases[] = {
      {"/dev/net0", 0},
      {"/dev/mdi/e1008gmgmt0", 0},
      {"/dev/mdi/tvnemgmt1", 0},
      {"/dev/net1", 0},
      {"/dev/net7", ENOENT},
      {"/dev/mdi/e1008gmgmt7", ENOENT},
      {"/dev/mdi/e1008g0", ENOENT},
      {"/dev/net2", ENOENT},            // its device is absent
      {"/dev/mdi/bcmemgmt0", ENOENT},
      {"/dev/ip", 0},
  };
  for (const auto& c : cases) {
    errno = 0;
    int fd = open_device(c.path);
    EXPECT_EQ(fd < 0 ? errno : 0, c.error) << c.path;
  }
}

TEST_F(MdiTest, record_of_706_bytes) {
  // Both names of the adapter must give the same record.
  for (const char* path : {"/dev/net0", "/dev/mdi/e1008gmgmt0"}) {
    int fd = open_device(path);
    ASSERT_GE(fd, 0) << path;
    // The filler makes the zeros expected below count: a field the driver skipped would read
    // 0xAAAAAAAA.
    std::vector<std::uint8_t> record(mdi_record706.size, 0xAA);
    // The length selects the layout: the same command with 634 bytes returns a different record.
    reply r = request(fd, MDI_GET_RECORD, record);
    ASSERT_EQ(r.result, 0) << path;
    EXPECT_EQ(r.length, 706u);
    // Counters are four-byte words, with transmits at 0, receives at 4, long frames at 52 and
    // receive errors at 56; one that the description does not give, such as offset 8, reads 0.
    // Full duplex becomes 3, and the speed of 1000 is written here in bits, 1000000000.
    struct {
      int offset;
      std::uint32_t value;
    } words[] = {
        {0, 0}, {4, 0}, {68, 0},  // index, interface number, role: the agent's
         {mdi_record706.slot, 3},
        {mdi_record706.io, 0x2000}, {mdi_record706.irq, 10}, {mdi_record706.dma, 0}, {mdi_record706.memory, 0xFEA00000},
        {mdi_record706.port, 2}, {mdi_record706.duplex, 3}, {mdi_record706.condition, 4}, {110, 0},  // state
        {mdi_record706.status, 4}, {mdi_record706.stats_valid, 1}, {mdi_record706.counters, 7},
        {mdi_record706.counters + 4, 9}, {mdi_record706.counters + 8, 0}, {mdi_record706.counters + 52, 3},
        {mdi_record706.counters + 56, 5}, {mdi_record706.speed_bits, 1000000000}, {mdi_record706.in_octets, 187226108},
        {mdi_record706.out_octets, 41983020},
    };
    for (const auto& w : words) EXPECT_EQ(le_get32(record.data() + w.offset), w.value) << path << " @" << w.offset;
    EXPECT_EQ(std::memcmp(record.data() + mdi_record706.mac, "\x00\x50\x8B\xA0\x00\x10", 6), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(record.data() + mdi_record706.driver), "e1008g0");
    EXPECT_STREQ(reinterpret_cast<char*>(record.data() + mdi_record706.name), "net0");
    EXPECT_STREQ(reinterpret_cast<char*>(record.data() + mdi_record706.location), "PCI slot 3");
    EXPECT_STREQ(reinterpret_cast<char*>(record.data() + mdi_record706.part), "011-2222");
    // The last byte of the text field must have lost its filler, so the field is written to its
    // end and not just as far as the text.
    EXPECT_EQ(record[mdi_record706.part + 255], 0);
  }
}

TEST_F(MdiTest, records_of_634_and_60_bytes_and_the_resources) {
  int fd = open_device("/dev/mdi/e1008gmgmt0");
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> long_record(mdi_record634.size, 0xAA);
  ASSERT_EQ(request(fd, MDI_GET_RECORD, long_record).result, 0);
  // This layout starts from its own size word and gives the speed as 1000, in megabits, where the
  // 706-byte record uses bits.
  struct {
    int offset;
    std::uint32_t value;
  } long_words[] = {
      {mdi_record634.size_word, 634}, {mdi_record634.slot, 3}, {mdi_record634.io, 0x2000}, {mdi_record634.irq, 10},
      {mdi_record634.dma, 0}, {mdi_record634.memory, 0xFEA00000}, {mdi_record634.port, 2}, {mdi_record634.duplex, 3},
      {mdi_record634.condition, 4}, {mdi_record634.speed_mb, 1000}, {mdi_record634.status, 4}, {mdi_record634.counters, 7},
      {mdi_record634.counters + 56, 5},
  };
  for (const auto& w : long_words) EXPECT_EQ(le_get32(long_record.data() + w.offset), w.value) << "634 @" << w.offset;
  EXPECT_STREQ(reinterpret_cast<char*>(long_record.data() + mdi_record634.location), "PCI slot 3");

  std::vector<std::uint8_t> short_record(mdi_record60.size, 0xAA);
  // The 60-byte record has a command of its own; the long command refuses that length with EINVAL.
  ASSERT_EQ(request(fd, MDI_GET_SHORT, short_record).result, 0);
  struct {
    int offset;
    std::uint32_t value;
  } short_words[] = {
      {mdi_record60.size_word, 60}, {mdi_record60.slot, 3}, {mdi_record60.io, 0x2000}, {mdi_record60.irq, 10}, {mdi_record60.dma, 0},
      {mdi_record60.memory, 0xFEA00000}, {mdi_record60.port, 2}, {mdi_record60.duplex, 3}, {mdi_record60.condition, 4},
      {mdi_record60.status, 4},
  };
  for (const auto& w : short_words) EXPECT_EQ(le_get32(short_record.data() + w.offset), w.value) << "60 @" << w.offset;
  EXPECT_EQ(std::memcmp(short_record.data() + mdi_record60.mac, "\x00\x50\x8B\xA0\x00\x10", 6), 0);

  std::vector<std::uint8_t> resources(mdi_resources.size, 0xAA);
  ASSERT_EQ(request(fd, MDI_GET_RESOURCES, resources).result, 0);
  EXPECT_EQ(le_get32(resources.data() + mdi_resources.io), 0x2000u);
  EXPECT_EQ(le_get32(resources.data() + mdi_resources.memory), 0xFEA00000u);
  EXPECT_EQ(le_get32(resources.data() + mdi_resources.irq), 10u);
  EXPECT_EQ(le_get32(resources.data() + mdi_resources.slot), 3u);
}

TEST_F(MdiTest, values_nothing_gives) {
  int fd = open_device("/dev/net1");
  ASSERT_GE(fd, 0);
  // The 634-byte record is used because net1 is set to fail requests for 706 bytes.
  std::vector<std::uint8_t> record(mdi_record634.size, 0xAA);
  ASSERT_EQ(request(fd, MDI_GET_RECORD, record).result, 0);
  for (int at : {mdi_record634.slot, mdi_record634.io, mdi_record634.irq, mdi_record634.memory})
    EXPECT_EQ(le_get32(record.data() + at), 0xFFFFFFFFu) << at;  // -1: none
  // Port 1 and condition 2 are the defaults when the description is silent, unlike the resources
  // above, which read -1.
  EXPECT_EQ(le_get32(record.data() + mdi_record634.port), 1u);
  EXPECT_EQ(le_get32(record.data() + mdi_record634.condition), 2u);
  EXPECT_EQ(le_get32(record.data() + mdi_record634.stats_valid), 2u);  // no counters given
}

TEST_F(MdiTest, failures_on_demand_and_refused_requests) {
  int fd = open_device("/dev/mdi/tvnemgmt1");
  ASSERT_GE(fd, 0);
  // The sizes matter more than the contents, since the length of the buffer decides which layout
  // is asked for.
  std::vector<std::uint8_t> full(mdi_record706.size), long_record(mdi_record634.size), short_record(mdi_record60.size),
      resources(mdi_resources.size), odd(100);
  // The errno-706 key hits that one length, so 634 bytes still work on the same device. The
  // errno-query key applies to the resources request, and its number 6 is ENXIO.
  struct {
    const char* what;
    std::uint32_t command;
    std::vector<std::uint8_t>* data;
    std::uint32_t length;
    int error;
  } cases[] = {
      {"706 injected", MDI_GET_RECORD, &full, 0, EFAULT},
      {"634 works", MDI_GET_RECORD, &long_record, 0, 0},
      {"60 works", MDI_GET_SHORT, &short_record, 0, 0},
      {"query injected", MDI_GET_RESOURCES, &resources, 0, ENXIO},
      {"no such length", MDI_GET_RECORD, &odd, 0, EINVAL},
      {"60 bytes of the long command", MDI_GET_RECORD, &short_record, 0, EINVAL},
      {"unknown command", 0x434e4600, &full, 0, EINVAL},
  };
  for (const auto& c : cases) EXPECT_EQ(request(fd, c.command, *c.data, c.length).error, c.error) << c.what;
  // Needs net0: on net1 the injected EFAULT would hide the one this check is about.
  int sound = open_device("/dev/net0");
  ASSERT_GE(sound, 0);
  EXPECT_EQ(request(sound, MDI_GET_RECORD, long_record, mdi_record706.size).error, EFAULT)
      << "a buffer shorter than the length given";
  // Shorter than the I_STR block, so the request is refused before a command can be read from it.
  // A code other than I_STR gives ENOTTY instead.
  std::uint8_t block[8] = {};
  errno = 0;
  EXPECT_EQ(dev_ioctl(fd, I_STR, block, sizeof block), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(dev_ioctl(fd, 0x5307, block, sizeof block), -1);
  EXPECT_EQ(errno, ENOTTY);
}

TEST_F(MdiTest, an_adapter_that_went_fails_its_requests) {
  int fd = open_device("/dev/net0");
  ASSERT_GE(fd, 0);
  // Takes net0 away while its descriptor is open. The request must notice and fail with ENXIO, so
  // the description is read again after the open.
  ASSERT_TRUE(test::write_file(root_ / "/dev/nic", "[adapter net1]\n"));
  std::vector<std::uint8_t> record(mdi_record706.size);
  EXPECT_EQ(request(fd, MDI_GET_RECORD, record).error, ENXIO);
  // A damaged description takes every simulated adapter away.
  ASSERT_TRUE(test::write_file(root_ / "/dev/nic", std::string(adapters) + "[adapter net0]\n"));
  errno = 0;
  EXPECT_EQ(open_device("/dev/net0"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(MdiTest, ip_device_lists_the_interfaces_and_says_when_it_cut) {
  int fd = open_device("/dev/ip");
  ASSERT_GE(fd, 0);
  // Room for one entry while two adapters have addresses. The call still succeeds, and a reply as
  // long as the room is the only sign that the list may be cut.
  std::vector<std::uint8_t> one(MDI_IFREQ_SIZE);
  reply cut = request(fd, IP_GET_IFCONF, one);
  ASSERT_EQ(cut.result, 0);
  EXPECT_EQ(cut.length, one.size());  // full: ask again with more room
  std::vector<std::uint8_t> room(8 * 64);
  reply all = request(fd, IP_GET_IFCONF, room);
  ASSERT_EQ(all.result, 0);
  // Now the reply is shorter than the room, so the list is complete: net0 and net1, but not the
  // absent net2.
  ASSERT_EQ(all.length, 2u * MDI_IFREQ_SIZE);
  EXPECT_STREQ(reinterpret_cast<char*>(room.data()), "net0");
  EXPECT_EQ(le_get16(room.data() + 16), AF_INET);
  EXPECT_EQ(std::memcmp(room.data() + 20, "\x0A\x14\x00\x05", 4), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(room.data() + MDI_IFREQ_SIZE), "net1");
}

TEST(MdiMachineTest, ip_device_lists_this_machines_interfaces) {
  // An empty root with no adapter description, so the entries come from the machine itself.
  test::test_root root;
  int fd = dev_open("/dev/ip", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> room(64 * MDI_IFREQ_SIZE);
  std::uint8_t block[STRIOCTL_SIZE] = {};
  le_put32(block + STRIOCTL_CMD, IP_GET_IFCONF);
  le_put32(block + STRIOCTL_LENGTH, static_cast<std::uint32_t>(room.size()));
  dev_buffer buffer{.slot = STRIOCTL_DATA, .data = room.data(), .size = room.size()};
  ASSERT_EQ(dev_ioctl(fd, I_STR, block, sizeof block, {&buffer, 1}), 0);
  bool loopback = false;
  // The bound is the length the driver wrote back, not the size of the room, so the unused entries
  // are not searched.
  for (std::uint32_t at = 0; at < le_get32(block + STRIOCTL_LENGTH); at += MDI_IFREQ_SIZE)
    loopback = loopback || std::memcmp(room.data() + at + 20, "\x7F\x00\x00\x01", 4) == 0;
  EXPECT_TRUE(loopback) << "127.0.0.1 is an interface address of every machine";
  dev_close(fd);
}

}  // namespace
}  // namespace tvk
