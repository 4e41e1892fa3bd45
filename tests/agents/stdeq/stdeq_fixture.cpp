/*
 * Gives each test a small simulated server, made of device files written under the test's own
 * root, and puts the agent's process-wide state back afterwards. SetUp writes working defaults,
 * and a test can replace one through the same helpers before it calls init, which starts the agent
 * with a built argument list. The agent keeps its state in globals that outlive the fixture
 * object, so whatever a test changes there has to be reset in TearDown. Results can be read from
 * two places: row searches the list in memory, while file_row reads the stored record.
 */
#include "tests/agents/stdeq/stdeq_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/server/segment.h"
#include "agents/stdeq/eisa_slot.h"
#include "agents/stdeq/memory.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/pci_objects.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/sit_cache.h"
#include "agents/stdeq/stdeq.h"
#include "platform/dev/fwimage.h"
#include "platform/root.h"
#include "tests/support/healthpeer/health_peer.h"

namespace stdeq_test {

const char* const maker_firmware =
    "[region]\nbase = 0x400\nsize = 0x100\n"
    "[region]\nbase = 0x487\ndata = 60\n"
    "[region]\nbase = 0xFFFEA\ndata = \"TORVEK\"\n"
    "[smbios]\nversion = 2.3\n"
    "[structure]\ntype = 127\n"
    "[bios32]\n";

const char* const bare_firmware =
    "[region]\nbase = 0x400\nsize = 0x100\n"
    "[region]\nbase = 0x487\ndata = 60\n"
    "[region]\nbase = 0xFFFEA\ndata = \"TORVEK\"\n";

// The 21 leading zeros put 80 02 at offsets 0x15 and 0x16; low byte first that is 0x0280, or 640.
// With the 41 zeros after them the image has 64 bytes.
const char* const plain_cmos = "[cmos]\ndata = 00*21 80 02 00*41\n";

void stdeq_fixture::SetUp() {
  // The hooks arm the alarm; its end must not end the test program.
  signal(SIGALRM, SIG_IGN);
  prog_name = "tvgstdeqd";
  poll_interval = 30;
  sets_disabled = 0;
  traps_disabled = 0;
  firmware(maker_firmware);
  cmos(plain_cmos);
  rom("[variable TKHCIM]\nvalue = 10 00\n");
  ports("");
  // A PCI BIOS without devices or routing table: the PCI scan finds nothing.
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/pcibios", ""));
}

void stdeq_fixture::TearDown() {
  // Cancels a countdown the hooks may have started, which would otherwise run on into the next
  // test.
  alarm(0);
  agent_cleanup();
  close_rom_device();
  forget_eisa_machine();
  forget_sit_cache();
  forget_memory_totals();
  forget_pci_info();
  eisa_slot_map = default_eisa_slot_map();
  // Both are replaceable function pointers, so a test that substituted its own identity does not
  // pass it on.
  stdeq_real_uid = getuid;
  stdeq_effective_uid = geteuid;
  reboot_pending = 0;
  eisa_unavailable = 0;
  system_id_status = -1;
  poll_interval = 30;
  // Traps kept while no SMUX daemon was attached.
  while (void* kept = list_remove(&trap_backlog, LIST_HEAD)) std::free(kept);
  tvk::test::health_peer::remove();
}

// A failed assertion returns from this helper alone, not from its caller, though gtest still
// records it as fatal.
void stdeq_fixture::firmware(const std::string& fixture) {
  std::vector<std::uint8_t> image;
  std::string reason;
  ASSERT_EQ(tvk::fw_build(fixture, &image, &reason), 0) << reason;
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/mem", std::string(image.begin(), image.end())));
}

void stdeq_fixture::cmos(const std::string& state) {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/xram", state));
}

void stdeq_fixture::rom(const std::string& state) {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/vrom", state));
}

void stdeq_fixture::ports(const std::string& state) {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/port", state));
}

void stdeq_fixture::package(const std::string& name, const std::string& version) {
  ASSERT_TRUE(tvk::test::write_file(root_ / ("/var/sadm/pkg/" + name + "/pkginfo"),
                                    "PKG=" + name + "\nVERSION=" + version + "\n"));
}

int stdeq_fixture::init(std::vector<std::string> args) {
  args.insert(args.begin(), "tvgstdeqd");
  // The pointers refer to the strings owned by args, so args must not change once they are
  // collected. The closing null is not counted: for -p 30 the agent gets argc 3 and four array
  // entries.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return agent_init(static_cast<int>(args.size()), argv.data());
}

std::string stdeq_fixture::stdeq_file(const std::string& name) const {
  return root_ / ("/var/spool/torvek/server/registry/stdeq/" + name);
}

bool stdeq_fixture::stdeq_file_exists(const std::string& name) const {
  return access(stdeq_file(name).c_str(), F_OK) == 0;
}

std::string hex(const std::vector<std::uint8_t>& data) {
  std::string out;
  // Room for two digits, the blank and the terminating zero: 0x0A becomes "0A ". The blank after
  // the last byte stays in the result.
  char pair[4];
  for (std::uint8_t b : data) {
    std::snprintf(pair, sizeof pair, "%02X ", b);
    out += pair;
  }
  return out;
}

OBJECT_T* row(const std::string& name) { return find_object(&object_list, 0, name.c_str()); }

// Takes the path without the root_ prefix that stdeq_file adds.
OBJECT_T* file_row(const std::string& file_name) {
  std::string path = "/var/spool/torvek/server/registry/stdeq/" + file_name;
  return read_object(path.c_str());
}

}  // namespace stdeq_test
