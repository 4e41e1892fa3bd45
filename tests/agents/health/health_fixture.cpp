/*
 * Builds a simulated server as device files under a per-test root plus the equipment agent's
 * segment, runs the agent against it and reads back what the agent left. SetUp resets the agent's
 * globals and lays down default devices; a test may overwrite these, then calls start or init,
 * which run agent_init. Results are read from registry files, the in-memory object list or the ROM
 * state file. The agent's state lives in process-wide globals, so TearDown has to undo a run
 * before the next test begins.
 */
#include "tests/agents/health/health_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agentlib/server/segment.h"
#include "platform/dev/fwimage.h"
#include "platform/dev/state.h"
#include "tests/support/healthpeer/health_peer.h"

namespace health_test {

// Ends with a newline so that a test can append further sections, as the irc tests do with
// "[remote-console]", and pass the whole text to rom().
const char* const asr_rom =
    "[variable TKHSTS]\nvalue = \"1\"\n"
    "[variable TKHRST]\nvalue = \"1\"\n"
    "[variable TKHBOS]\nvalue = \"1\"\n"
    "[variable TKHRLM]\nvalue = \"3\"\n"
    "[variable TKHRCN]\nvalue = \"0\"\n"
    "[variable TKHPGN]\nvalue = \"0\"\n"
    "[variable TKHPNM]\nvalue = \"5551234\"\n"
    "[variable TKHMSG]\nvalue = \"42#\"\n"
    "[variable TKHCOM]\nvalue = \"0\"\n"
    "[variable TKHBPS]\nvalue = \"4\"\n"
    "[variable TKHDIS]\nvalue = \"0\"\n"
    "[variable TKHDOS]\nvalue = \"0\"\n"
    "[variable TKHDON]\nvalue =\n"
    "[variable TKHNET]\nvalue = \"1\"\n";

const char* const plain_csm =
    "[tcsm]\nstatus = 1\nfan-config = 00 00 00 03 07 04\n"
    "[tasr]\nstate = 1\nserviced = 1\n"
    "[tasr info]\nmajor = 2\nminor = 10\ntimeout = 10\nbase-io = 0x0C80\n";

void health_fixture::SetUp() {
  // The hooks arm the alarm; its end must not end the test program.
  signal(SIGALRM, SIG_IGN);
  prog_name = "tvghealthd";
  poll_interval = 30;
  sets_disabled = 0;
  traps_disabled = 0;
  stop_signal = 0;
  setenv("TVK_HEALTH_SEGMENT_PAUSE_MS", "1", 1);
  rom(asr_rom);
  csm(plain_csm);
  segment(-1, -1);
}

void health_fixture::TearDown() {
  // Cancels a pending alarm first, so that none goes off while the agent's state is being taken
  // apart.
  alarm(0);
  agent_cleanup();
  close_rom_device();
  segment_release();
  tvk::test::health_peer::remove();
  stop_signal = 0;
  poll_interval = 30;
  unsetenv("TVK_HEALTH_SEGMENT_PAUSE_MS");
  // Traps kept while no SMUX daemon was attached.
  while (void* kept = list_remove(&trap_backlog, LIST_HEAD)) std::free(kept);
}

// A failed ASSERT in this and the other void helpers leaves only the helper; the calling test
// carries on with the failure recorded.
void health_fixture::rom(const std::string& state) {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/vrom", state));
}

void health_fixture::csm(const std::string& state) {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/tcsm", state));
}

// Turns the textual fixture into the bytes of a memory image; when the build fails, the reason is
// printed and "/dev/mem" stays as it was.
void health_fixture::firmware(const std::string& fixture) {
  std::vector<std::uint8_t> image;
  std::string reason;
  ASSERT_EQ(tvk::fw_build(fixture, &image, &reason), 0) << reason;
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/mem", std::string(image.begin(), image.end())));
}

void health_fixture::remove_device(const std::string& name) {
  std::filesystem::remove(root_ / ("/dev/" + name));
}

void health_fixture::package(const std::string& name, const std::string& version) {
  ASSERT_TRUE(tvk::test::write_file(root_ / ("/var/sadm/pkg/" + name + "/pkginfo"),
                                    "PKG=" + name + "\nVERSION=" + version + "\n"));
}

// Can be called again within a test: the earlier segment and peer are dropped before the new one
// is set up. At most 5 bytes of the board id are copied, and a shorter id keeps zeros in its
// remaining bytes.
void health_fixture::segment(std::int32_t eisa_unavailable, std::int32_t system_id_status,
                             const std::vector<std::uint8_t>& board_id) {
  segment_release();
  tvk::test::health_peer::remove();
  segment_ident ident{.eisa_unavailable = eisa_unavailable,
                      .system_id_status = system_id_status,
                      .system_board_id = {}};
  std::memcpy(ident.system_board_id, board_id.data(), std::min<std::size_t>(board_id.size(), 5));
  ASSERT_EQ(segment_setup(ident), 0);
}

// The argv pointers refer to the strings in args, so they are taken after the insert, which may
// move those strings, and are valid only until this returns. The closing null is not counted:
// {"-p", "30"} gives an argc of 3.
int health_fixture::init(std::vector<std::string> args) {
  args.insert(args.begin(), "tvghealthd");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return agent_init(static_cast<int>(args.size()), argv.data());
}

std::string health_fixture::health_file(const std::string& name) const {
  return root_ / ("/var/spool/torvek/server/registry/health/" + name);
}

bool health_fixture::health_file_exists(const std::string& name) const {
  return access(health_file(name).c_str(), F_OK) == 0;
}

// Parses the file afresh on each call, so it sees what the agent wrote since. "?" means the file
// could not be parsed, which keeps that case apart from a missing variable.
std::string health_fixture::rom_value(const std::string& variable) const {
  tvk::dev_state state;
  if (tvk::state_parse(tvk::test::read_file(root_ / "/dev/vrom"), &state, nullptr) != 0) return "?";
  int section = tvk::state_section(state, "variable", variable);
  std::vector<std::uint8_t> bytes;
  if (section < 0 || tvk::state_bytes(tvk::state_get(state, section, "value"), &bytes, nullptr) != 0)
    return "";
  return std::string(bytes.begin(), bytes.end());
}

std::string health_fixture::mailed_traps() const { return tvk::test::read_file(root_ / "/var/mail/root"); }

OBJECT_T* row(const std::string& name) {
  std::string full = "health/" + name;
  return find_object(&object_list, 0, full.c_str());
}

// Takes the path without the root, unlike health_file, which puts the root in front.
OBJECT_T* file_row(const std::string& name) {
  std::string path = "/var/spool/torvek/server/registry/health/" + name;
  return read_object(path.c_str());
}

}  // namespace health_test
