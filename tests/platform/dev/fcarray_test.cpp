// The simulated storage systems behind the fibre-channel host adapters: named fields in
// their replies, events, blinking, failure switches and refused files, asked through a
// vasa host controller's pass-through.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/dev/dev.h"
#include "platform/dev/fcdrv.h"
#include "platform/dev/le.h"
#include "platform/dev/state.h"
#include "tests/support/fc_state.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using test::state_text;

// Sends array commands through a simulated host controller and checks the reply bytes and the
// state file left behind. Two files are involved: the one at host_path is opened and names, for
// its node 0, the one at system_path that describes the storage system. The storage fixture writes
// the first in SetUp; each test then calls system() to write the second, which also opens the
// controller the first time. After that, command() and page() build pass-through requests on the
// same descriptor, and file() shows what the requests changed.
constexpr const char* host_path = "/dev/hba/fc0";
constexpr const char* system_path = "/dev/hba/systems/box";

// error stays 0 unless rc is negative, so a test can compare error alone to tell success from
// failure.
struct answer {
  int rc = 0;
  int error = 0;
  std::vector<std::uint8_t> data;
};

// One array command through node 0 of the host controller.
answer command(int fd, std::uint8_t opcode, std::size_t length, std::uint8_t unit = 0,
               std::array<std::uint8_t, 4> param = {}, std::vector<std::uint8_t> out = {}) {
  std::uint8_t arg[VASA_ARG_SIZE] = {};
  std::uint8_t request[VASA_REQUEST_SIZE] = {};
  // The direction follows from the arguments: a command given bytes to send is a write, and one
  // without them reads length bytes.
  bool to_controller = !out.empty();
  request[0] = to_controller ? FC_TO_CONTROLLER : FC_TO_HOST;
  request[1] = unit;
  // The four parameters take request bytes 2 to 5, so the last one sits right before the opcode in
  // byte 6. Rows that pass {0, 0, 0, 0x84} therefore put the id in byte 5.
  std::copy(param.begin(), param.end(), request + 2);
  request[6] = opcode;
  // The command carries its length high byte first, so 512 becomes 02 00, while the driver's own
  // length field below is little-endian. Both must tell the same size.
  request[7] = static_cast<std::uint8_t>(length >> 8);
  request[8] = static_cast<std::uint8_t>(length);
  le_put32(request + VASA_REQ_LENGTH, static_cast<std::uint32_t>(length));
  request[VASA_REQ_DIRECTION] = request[0];
  answer a;
  // Data to send is copied in, and a reply buffer is filled with 0xEE, so an expected zero proves
  // that the reply wrote it.
  a.data = to_controller ? out : std::vector<std::uint8_t>(length, 0xEE);
  // The second buffer points into a.data, which must not be resized before the ioctl has returned.
  const dev_buffer buffers[] = {{.slot = VASA_ARG_KEY, .data = request, .size = sizeof request},
                                {.slot = VASA_DATA_KEY, .data = a.data.data(), .size = a.data.size()}};
  errno = 0;
  a.rc = dev_ioctl(fd, VASA_PASS_THRU, arg, sizeof arg, buffers);
  a.error = a.rc < 0 ? errno : 0;
  return a;
}

// Unlike command(), this picks its answer by a page code and a target, and has no unit or array
// opcode. The size 252 appears in the request, in the length field and as the buffer size, and the
// three have to agree.
answer page(int fd, std::uint8_t code, std::uint16_t target) {
  std::uint8_t arg[VASA_ARG_SIZE] = {};
  std::uint8_t request[VASA_REQUEST_SIZE] = {0x08, 0, 0, code, 252};
  le_put16(request + VASA_REQ_TARGET, target);
  le_put32(request + VASA_REQ_LENGTH, 252);
  answer a;
  a.data.assign(252, 0xEE);
  const dev_buffer buffers[] = {{.slot = VASA_ARG_KEY, .data = request, .size = sizeof request},
                                {.slot = VASA_DATA_KEY, .data = a.data.data(), .size = a.data.size()}};
  a.rc = dev_ioctl(fd, VASA_PASS_THRU, arg, sizeof arg, buffers);
  a.error = a.rc < 0 ? errno : 0;
  return a;
}

// Builds the expected bytes of a text field: the text, then zeros up to n. With n one more than
// the text's length, as in text("BP-14", 6), the comparison also covers the terminating zero; a
// text of n or more characters is cut and gets none.
std::vector<std::uint8_t> text(const char* s, std::size_t n) {
  std::vector<std::uint8_t> v(n, 0);
  for (std::size_t i = 0; s[i] != '\0' && i < n; ++i) v[i] = static_cast<std::uint8_t>(s[i]);
  return v;
}

class storage : public ::testing::Test {
 protected:
  void SetUp() override {
    state_text h = test::vasa_host(1, 0x1D7A0C02, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    // The slot is read here, so a derived fixture has to set it before this SetUp runs.
    test::vasa_node(h, 0, system_path, slot);
    ASSERT_TRUE(h.write(root, host_path));
  }
  void TearDown() override {
    if (fd >= 0) dev_close(fd);
  }
  // Writes the storage system and opens the host controller.
  void system(const std::string& state) {
    ASSERT_TRUE(test::write_file(root / system_path, state));
    // Opened once and then kept, so later calls change the storage system under an open
    // descriptor, and the next command has to read the new file.
    if (fd < 0) fd = dev_open(host_path, O_RDONLY);
    ASSERT_GE(fd, 0);
  }
  std::string file() const { return test::read_file(root / system_path); }

  test::test_root root;
  // -1 means not opened yet; system() and TearDown both go by it.
  int fd = -1;
  // The controller slot through which node 0 reaches the storage system; it decides which
  // [controller] section answers and which is the partner.
  int slot = 0;
};

TEST_F(storage, named_fields_land_at_their_offsets) {
  // Drive maps hold one bit per drive, lowest bit first. Drives 0, 3 and 13 give 0x01 | 0x08 =
  // 0x09 in the first byte and bit 5 of the second, 0x20. In the extended map ids count from 0x80,
  // so 0x9A is bit 26: byte 3, value 0x04.
  struct row {
    const char* name;
    const char* state;  // "[controller 0]" comes first unless the state has one
    std::uint8_t opcode;
    std::size_t length;
    std::uint8_t unit;
    std::array<std::uint8_t, 4> param;
    // Where the expected bytes begin in the reply. Numbers there are little-endian: a block size
    // of 512 is 00 02, and the block count 0x01020304 follows as 04 03 02 01.
    std::size_t offset;
    // The last row shows how values stack up: data fills the first four bytes with 07, the named
    // status puts 3 over byte 0, and the at line puts 09 over byte 2, which leaves 3 7 9 7. The
    // byte after them, which no line sets, is 0.
    std::vector<std::uint8_t> bytes;
  } rows[] = {
      {"u16 and u32", "[logical 2]\nblock-size = 512\nblocks = 0x01020304\n", 0x10, 512, 2, {}, 0,
       {0x00, 0x02, 0x04, 0x03, 0x02, 0x01}},
      {"text cut to its width", "[system]\n[controller 0]\nfirmware = \"2.50X\"\n", 0x11, 512, 0, {}, 5,
       {'2', '.', '5', '0', 0}},
      {"board id", "[system]\nboard-id = 0x40580E11\n", 0x11, 512, 0, {}, 26, {0x11, 0x0E, 0x58, 0x40}},
      {"standby flag", "[controller 0]\nstandby = yes\n", 0x11, 512, 0, {}, 105, {1}},
      {"present map, derived", "[drive 0]\n[drive 3]\n[drive 13]\n", 0x11, 512, 0, {}, 18, {0x09, 0x20, 0, 0}},
      {"present map, extended", "[system]\nextended = yes\n[drive 0x80]\n[drive 0x9A]\n", 0x11, 512, 0, {}, 54,
       {0x01, 0, 0x00, 0x04}},
      {"extended bit", "[system]\nextended = yes\n", 0x11, 512, 0, {}, 41, {0x80}},
      {"logical drives, derived", "[logical 0]\n[logical 1]\n", 0x11, 512, 0, {}, 0, {2}},
      {"logical drives, given", "[system]\nlogical-drives = 5\n[logical 0]\n", 0x11, 512, 0, {}, 0, {5}},
      {"failed map", "[logical 1]\nfailed = 2 4\n", 0x12, 1024, 1, {}, 1, {0x14, 0, 0, 0}},
      {"failed map, extended", "[system]\nextended = yes\n[logical 1]\nfailed = 0x91\n", 0x12, 1024, 1, {}, 541,
       {0x02, 0}},
      {"rebuilding, extended", "[system]\nextended = yes\n[logical 1]\nrebuilding = 0x83\n", 0x12, 1024, 1, {},
       987, {0x83}},
      {"replaced by spare", "[logical 1]\nreplaced.5 = 2\n", 0x12, 1024, 1, {}, 504, {2}},
      {"replaced, extended", "[system]\nextended = yes\n[logical 1]\nreplaced.0x85 = 0x82\n", 0x12, 1024, 1, {},
       848, {0x82}},
      {"drive by byte 6", "[drive 0x84]\nserial = \"S123\"\nrpm = 10000\n", 0x15, 1536, 0, {0, 0, 0, 0x84}, 52,
       {'S', '1', '2', '3', 0}},
      {"bay in both places", "[drive 0x84]\nbay = 4\n", 0x15, 1536, 0, {0, 0, 0, 0x84}, 115, {4}},
      {"drive status texts", "[drive 0x84]\nserial = \"SERIAL-NUMBER-LONGER-THAN-20\"\n", 0xA0, 256, 0,
       {0x84, 0, 2, 0}, 0, text("SERIAL-NUMBER-LONGER", 21)},
      {"drive status, selector 1", "[drive 0x84]\nspin-up = 1\nnow-spin-up = 0x0203\n", 0xA0, 256, 0,
       {0x84, 1, 2, 0}, 132, {0x03, 0x02}},
      {"thresholds", "[drive 0x84]\nreallocation-threshold = 0x11223344\n", 0xA2, 160, 0, {0x84, 0, 0, 0}, 52,
       {0x44, 0x33, 0x22, 0x11}},
      {"data drives, derived", "[logical 0]\ndrives = 0 1 2\n", 0x50, 512, 0, {}, 10, {3, 0}},
      {"configuration maps", "[logical 0]\ndrives = 0 1\nspares = 2\n", 0x50, 512, 0, {}, 46,
       {0x03, 0, 0, 0, 0, 0, 0x04, 0, 0, 0}},
      {"name", "[system]\nname = \"Lab array\"\n", 0x64, 512, 0, {}, 82, text("Lab array", 10)},
      {"bus by byte 6", "[bus 2]\nmodel = \"BP-14\"\n", 0x65, 512, 0, {0, 0, 0, 2}, 16, text("BP-14", 6)},
      {"backplane present, derived", "[bus 2]\n", 0x65, 512, 0, {0, 0, 0, 2}, 36, {1}},
      {"no bus section: no backplane", "[bus 1]\n", 0x65, 512, 0, {0, 0, 0, 2}, 36, {0}},
      {"answering slot and partner", "[system]\nserial = \"CH\"\n[controller 0]\nserial = \"C0\"\n"
       "[controller 1]\nwwn = 50 00 00 00 00 00 00 01\n", 0x66, 1024, 0, {}, 108, {0x50, 0, 0, 0, 0, 0, 0, 1}},
      {"chassis and own serials", "[system]\nserial = \"CH\"\n[controller 0]\nserial = \"C0\"\n", 0x66, 1024, 0,
       {}, 0, {0, 0, 0, 0, 'C', 'H', 0}},
      {"board revision bytes", "[system]\nsystem-board-revision = 01 0A FF\n", 0x66, 1024, 0, {}, 203, {1, 0x0A, 0xFF}},
      {"batteries", "[controller 0]\nbatteries = 4\nbatteries-failed = 0x0001\n", 0xC1, 512, 0, {}, 208, {1, 0}},
      {"raw base and override", "[logical 0]\ndata.0x12 = 07 07 07 07\nstatus = 3\nat.0x12.2 = 09\n", 0x12, 1024,
       0, {}, 0, {3, 7, 9, 7, 0}},
  };
  for (const auto& r : rows) {
    std::string state = r.state;
    // Without a section for its slot the controller would fail the command with EIO, so rows that
    // leave it out get an empty one.
    if (state.find("[controller 0]") == std::string::npos) state = "[controller 0]\n" + state;
    system(state);
    answer a = command(fd, r.opcode, r.length, r.unit, r.param);
    ASSERT_EQ(a.rc, 0) << r.name << " errno " << a.error;
    ASSERT_EQ(a.data.size(), r.length);
    // Just the row's bytes are compared; the rest of the reply is not checked.
    std::vector<std::uint8_t> got(a.data.begin() + static_cast<long>(r.offset),
                                  a.data.begin() + static_cast<long>(r.offset + r.bytes.size()));
    EXPECT_EQ(got, r.bytes) << r.name;
  }
}

TEST_F(storage, environment_pages_by_target) {
  system("[system]\n[controller 0]\n"
         "[page 0x84]\nsupply-1 = 0x40\nsupply-2 = 0xC1\n"
         "[page 0x84]\ntarget = 2\nsupply-1 = 0x42\n"
         "[page 0x85]\nsensor-2 = 40 1A 30 2A\n"
         "[page 0x87]\ntarget = 3\nbays = 14\nduplex = 0x44\n"
         "[page 0x83]\nfail = yes\n");
  // Two sections describe page 0x84: the one without a target answers for target 1, the other for
  // target 2.
  answer one = page(fd, 0x84, 1), two = page(fd, 0x84, 2);
  ASSERT_EQ(one.rc, 0);
  ASSERT_EQ(two.rc, 0);
  EXPECT_EQ(one.data[0], 0x84);
  EXPECT_EQ(one.data[2], 0x40);
  EXPECT_EQ(one.data[4], 0xC1);
  EXPECT_EQ(two.data[2], 0x42);
  answer temperatures = page(fd, 0x85, 1);
  // The four bytes given for sensor-2 stay together and in order, at offsets 6 to 9.
  EXPECT_EQ(std::vector<std::uint8_t>(temperatures.data.begin() + 6, temperatures.data.begin() + 10),
            (std::vector<std::uint8_t>{0x40, 0x1A, 0x30, 0x2A}));
  answer backplane = page(fd, 0x87, 3);
  EXPECT_EQ(backplane.data[4], 14);
  EXPECT_EQ(backplane.data[6], 0x44);
  EXPECT_EQ(page(fd, 0x87, 1).error, EIO);  // no page for that target
  EXPECT_EQ(page(fd, 0x83, 1).error, EIO);  // a page that fails
  EXPECT_EQ(page(fd, 0x86, 1).error, EIO);  // a page not described
}

TEST_F(storage, events_are_reported_once_each) {
  system("[system]\n[controller 0]\n"
         "[event]\nclass = 5\nstate = 02 03\n"
         "[event]\nslot = 1\nclass = 6\n"
         "[event]\nclass = 1\ndetail = 9\n");
  // Four reads of two matching events: each comes once, in file order, and after that the reply is
  // all zero in both fields. The first event gives no detail, which reads as 0.
  struct row {
    std::uint16_t cls, detail;
  } rows[] = {{5, 0}, {1, 9}, {0, 0}, {0, 0}};  // the slot-1 event is not this controller's
  for (const auto& r : rows) {
    answer a = command(fd, 0xD0, 512, 0, {0, 0, 0, 1});
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(le_get16(&a.data[4]), r.cls);
    EXPECT_EQ(le_get16(&a.data[8]), r.detail);
  }
  // What has been reported is remembered in the state file, as a read flag in the event's section.
  // The event for slot 1 was skipped and not used up, so its flag is still unset.
  dev_state state;
  ASSERT_EQ(state_parse(file(), &state, nullptr), 0);
  int first = state_next_section(state, "event");
  int second = state_next_section(state, "event", first);
  EXPECT_TRUE(state_flag(state, first, "read"));
  EXPECT_FALSE(state_flag(state, second, "read"));
}

TEST_F(storage, blinking_drives_are_kept_and_sensed) {
  system("[system]\n[controller 0]\n");
  std::vector<std::uint8_t> blink(512, 0);
  le_put32(blink.data(), 60);
  // The time takes the first four bytes, and from byte 8 on there is one byte per drive id, so
  // drive 0x81 is byte 137 and 0x92 is byte 154.
  blink[8 + 0x81] = 1;
  blink[8 + 0x92] = 1;
  ASSERT_EQ(command(fd, 0x16, 512, 0, {}, blink).rc, 0);
  EXPECT_NE(file().find("drives = 0x81 0x92"), std::string::npos);
  // Seven seconds ago, as the state tells the time it started.
  std::string state = file();
  std::size_t at = state.find("started = ");
  ASSERT_NE(at, std::string::npos);
  // "started = " is ten characters long, and stoll stops at the end of the line.
  const long long started = std::stoll(state.substr(at + 10));
  // Moving the start back by seven seconds makes time pass without a wait.
  state.replace(at, state.find('\n', at) - at, "started = " + std::to_string(started - 7));
  ASSERT_TRUE(test::write_file(root / system_path, state));
  answer sense = command(fd, 0x17, 512);
  ASSERT_EQ(sense.rc, 0);
  EXPECT_EQ(le_get32(&sense.data[0]), 60u);
  EXPECT_GE(le_get32(&sense.data[4]), 7u);
  // The upper bound leaves two seconds for the clock to move on while the test runs.
  EXPECT_LE(le_get32(&sense.data[4]), 9u);
  EXPECT_EQ(sense.data[8 + 0x81], 1);
  EXPECT_EQ(sense.data[8 + 0x92], 1);
  EXPECT_EQ(sense.data[8 + 0x80], 0);

  le_put32(blink.data(), 1);  // stops
  ASSERT_EQ(command(fd, 0x16, 512, 0, {}, blink).rc, 0);
  sense = command(fd, 0x17, 512);
  // The drive bytes in the second request were still 1, so it is the time of 1 that ended the
  // blinking.
  EXPECT_EQ(le_get32(&sense.data[0]), 0u);
  EXPECT_EQ(sense.data[8 + 0x81], 0);
}

TEST_F(storage, blinking_ends_when_its_time_has_run_out) {
  system("[system]\n[controller 0]\n[blink]\ntime = 30\ndrives = 0x81\nstarted = 1000\n");
  answer sense = command(fd, 0x17, 512);
  ASSERT_EQ(sense.rc, 0);
  EXPECT_EQ(le_get32(&sense.data[0]), 0u);
  EXPECT_EQ(le_get32(&sense.data[4]), 0u);
  EXPECT_EQ(sense.data[8 + 0x81], 0);
  // The sense command does more than read: finding the 30 seconds over, it also clears the time
  // and the drives in the state file.
  EXPECT_NE(file().find("time = 0\ndrives = \n"), std::string::npos) << file();
}

// A fail line names opcodes and hits just those, for a controller or for one drive, while a dead
// controller fails an opcode that no line names. What is missing is treated in two ways: no
// controller or no drive is an error, but without logical drives opcode 0x50 succeeds with zeros.
TEST_F(storage, failures_by_switch_and_by_what_is_missing) {
  struct row {
    const char* name;
    const char* state;
    std::uint8_t opcode;
    std::array<std::uint8_t, 4> param;
    int error;
  } rows[] = {
      {"controller fails the command", "[controller 0]\nfail = 0x11 0x66\n", 0x11, {}, EIO},
      {"controller answers others", "[controller 0]\nfail = 0x11 0x66\n", 0x64, {}, 0},
      {"dead controller", "[controller 0]\ndead = yes\n", 0x64, {}, EIO},
      {"no controller in the slot", "[controller 1]\n", 0x11, {}, EIO},
      {"a drive that fails", "[controller 0]\n[drive 0x81]\nfail = 0xA2\n", 0xA2, {0x81, 0, 0, 0}, EIO},
      {"its other commands", "[controller 0]\n[drive 0x81]\nfail = 0xA2\n", 0xA4, {0x81, 0, 0, 0}, 0},
      {"no such drive", "[controller 0]\n", 0x15, {0, 0, 0, 0x81}, EIO},
      {"no such logical drive: zeros", "[controller 0]\n", 0x50, {}, 0},
      {"unknown command", "[controller 0]\n", 0x99, {}, EIO},
      {"a value that does not read", "[controller 0]\n[logical 0]\nblocks = many\n", 0x10, {}, EIO},
      {"a drive id beyond the map", "[controller 0]\n[logical 0]\ndrives = 40\n", 0x50, {}, EIO},
  };
  for (const auto& r : rows) {
    system(std::string("[system]\n") + r.state);
    answer a = command(fd, r.opcode, 512, 0, r.param);
    EXPECT_EQ(a.error, r.error) << r.name;
    // The buffer began as 0xEE, so 512 zeros mean that the whole reply was written.
    if (r.opcode == 0x50 && r.error == 0) {
      EXPECT_EQ(a.data, std::vector<std::uint8_t>(512, 0)) << r.name;
    }
  }
}

TEST_F(storage, a_storage_system_file_that_cannot_be_used_fails_the_request) {
  // A usable file comes first, because system() is also what opens the controller; the broken ones
  // are then written behind the open descriptor.
  system("[system]\n[controller 0]\n");
  ASSERT_TRUE(test::write_file(root / system_path, "[system\n"));
  EXPECT_EQ(command(fd, 0x11, 512).error, EIO);
  ASSERT_TRUE(test::write_file(root / system_path, std::string("[system]\nname = \"a\x01\"\n")));
  EXPECT_EQ(command(fd, 0x11, 512).error, EIO);
  struct row {
    const char* path;
    int error;
  } rows[] = {
      {"/dev/hba/systems/none", ENXIO},
      {"../box", ENXIO},
      {"/dev/hba/systems/../systems/box", ENXIO},
      {"dev/hba/systems/box", ENXIO},
  };
  // The file at system_path is still the damaged one, which gave EIO above. The path with ".." in
  // it leads to that same file, so ENXIO shows that it was refused by its spelling, before the
  // file was read.
  for (const auto& r : rows) {
    state_text h = test::vasa_host(1, 0x1D7A0C02, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    test::vasa_node(h, 0, r.path, 0);
    ASSERT_TRUE(h.write(root, host_path));
    EXPECT_EQ(command(fd, 0x11, 512).error, r.error) << r.path;
  }
}

class storage_slot_1 : public storage {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which writes the slot into the host controller's file.
    slot = 1;
    storage::SetUp();
  }
};

TEST_F(storage_slot_1, the_partner_is_the_other_slot) {
  system("[system]\n[controller 0]\nserial = \"C0\"\n[controller 1]\nserial = \"C1\"\n");
  answer a = command(fd, 0x66, 1024);
  ASSERT_EQ(a.rc, 0);
  // Byte 0 names the slot that answered. The serial at 44 is its own and the one at 116 the
  // partner's, so both are swapped compared with slot 0.
  EXPECT_EQ(a.data[0], 1);
  // Read as a C string, so the reply must put a zero after the serial; leftover 0xEE bytes would
  // not end it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&a.data[44])), "C1");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&a.data[116])), "C0");
}

}  // namespace
}  // namespace tvk
