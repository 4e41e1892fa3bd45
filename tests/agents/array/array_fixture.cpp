/*
 * Sets up simulated surroundings for the array agent and reads back what it did. A controller
 * description becomes reply lines in default_replies, adapter() joins them into the state text of
 * one node, and write_adapter stores that text in a file under the test root. Once agent code has
 * run, sent_count and sent_data parse that file for recorded commands, while traps() drains a
 * message queue. Adapters are written before init or cycles, and capture_traps comes before the
 * cycles whose traps are wanted. SetUp and TearDown reset process-wide agent variables, since
 * tests in one process share them.
 */
#include "tests/agents/array/array_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agents/array/array.h"
#include "platform/dev/le.h"
#include "platform/dev/state.h"
#include "platform/root.h"
#include "tests/support/stderr_capture.h"

namespace array_test {

namespace {

std::string hex(const bytes& b) { return tvk::state_format_bytes(b); }

void put16(bytes& b, std::size_t at, uint32_t v) { tvk::le_put16(b.data() + at, v); }
void put32(bytes& b, std::size_t at, uint32_t v) { tvk::le_put32(b.data() + at, v); }

// Index 0 and code 0x11 give "[command 0:0x11]"; the code is two lower-case hex digits, the same
// form sent_section looks up.
std::string section(int index, uint8_t code) {
  char id[48];
  std::snprintf(id, sizeof id, "[command %d:0x%02x]\n", index, code);
  return id;
}

// The default lines of each command's section.
std::map<uint8_t, std::string> default_replies(const controller_spec& c) {
  std::map<uint8_t, std::string> r;
  r[0x11] = "data = " + hex(id_ctlr(c)) + "\n";
  bytes red(122);
  red[120] = c.pair_a;
  red[121] = c.pair_b;
  r[0x82] = "data = " + hex(red) + "\n";
  r[0x64] = "data = 00*14 40 40\n";
  std::string status = "data = 02\n";
  std::string config = "data = 00\n";
  bytes cfg(116);
  // The flag bit that id_ctlr reports at offset 41 picks the place of the drive map: 16 bits at 98
  // when set, 32 bits at 46 when clear. The value 3 has bits 0 and 1 on, which puts drives 0 and 1
  // in the logical drive.
  if (c.flags & 0x80)
    put16(cfg, 98, 0x0003);
  else
    put32(cfg, 46, 0x3);
  put16(cfg, 50, 128);
  for (int l = 0; l < c.logical; ++l) {
    status += "unit." + std::to_string(l) + " = 00\n";
    config += "unit." + std::to_string(l) + " = " + hex(cfg) + "\n";
  }
  r[0x12] = status;
  r[0x50] = config;
  r[0x10] = "data = u16:512 u32:1000\n";
  r[0xc1] = "data = 00*32 u32:1\n";
  r[0x65] = "data = 00\n";
  r[0xa3] = "data = 00\n";
  // The reply holds the last block number, 0x1FFFFF, then the block size, 0x200, high byte first:
  // 0x200000 blocks of 512 bytes are 2^30 bytes.
  r[0x91] = "data = 00 1F FF FF 00 00 02 00\n";  // READ CAPACITY: 1 GiB drives
  bytes pdrive(0x70);
  pdrive[0x65] = 1;
  pdrive[0x68] = 4;
  r[0x15] = "data = " + hex(pdrive) + "\n";
  r[0xa0] = "data = 0A\n";
  r[0xa2] = "data = 0B\n";
  r[0xa4] = "data = 0C\n";
  r[0x66] = "data = 00*44 \"CTLR-SERIAL\" 00*21 \"CACHE-SERIAL\"\n";
  r[0xa7] = "";
  r[0xa8] = "data = u32:30 u32:1 u32:0 u32:12 u32:4500 u32:8\n";
  r[0xa9] = "";
  r[0x16] = "";
  return r;
}

}  // namespace

bytes id_ctlr(const controller_spec& c) {
  bytes b(512);
  b[0] = c.logical;
  b[5] = '3', b[6] = '.', b[7] = '1', b[8] = '0';
  put32(b, 18, c.small_presence);
  put16(b, 26, 0x7E51);
  put16(b, 28, c.device);
  b[41] = c.flags;
  b[44] = c.buses;
  b[53] = c.per_bus;
  put16(b, 54, c.presence);
  if (c.paired) {
    b[105] = 1;
    b[106] = 1;
    b[107] = c.active ? 4 : 0;
    b[108] = c.redundancy_error;
  }
  b[160] = c.sas_boxes;
  // These run last so that a test can override a byte set above; offsets must lie in 0 to 511.
  for (const auto& [at, value] : c.id_bytes) b[static_cast<std::size_t>(at)] = value;
  return b;
}

std::vector<controller_spec> redundant_pair(uint8_t a, uint8_t b) {
  controller_spec active{.index = 0, .slot = a, .paired = true, .active = true, .pair_a = a,
                         .pair_b = b};
  controller_spec standby = active;
  standby.index = 1;
  standby.slot = b;
  standby.active = false;
  return {active, standby};
}

std::string adapter(array_family family, const std::vector<controller_spec>& controllers) {
  std::string name = family_driver_name(family);
  std::string text = "[device]\ndriver = " + name + "\n";
  if (family != array_family::vxis) text += "[driver]\nname = " + name + "\n";
  for (const controller_spec& c : controllers) {
    if (family == array_family::vxis) {
      // A VXIS host controller is one instance with its array controller; an instance that
      // no driver index names answers no information request.
      EXPECT_EQ(controllers.size(), 1u) << "one controller a VXIS node";
      text += "[host]\ninstance = " + std::to_string(c.no_info ? 99 : c.index) +
              "\nslot = " + std::to_string(c.slot) + "\n";
    } else if (!c.no_info) {
      // The two layouts differ in length and in where the slot sits: four bytes at 48 of 256, or
      // two bytes at 21 of 27.
      bytes info(family == array_family::qra ? 256 : 27);
      if (family == array_family::qra)
        put32(info, 48, static_cast<uint32_t>(c.slot));
      else
        put16(info, 21, static_cast<uint32_t>(c.slot));
      text += "[controller " + std::to_string(c.index) + "]\ninfo = " + hex(info) + "\n";
    }
    std::map<uint8_t, std::string> replies = default_replies(c);
    // A given reply replaces the whole default text of its code, not single lines of it.
    for (const auto& [code, lines] : c.replies) replies[code] = lines;
    for (const auto& [code, lines] : replies) {
      text += section(c.index, code) + lines;
      // The failure mark follows the section's lines, so a failing code has effect just when it
      // has a default or a given reply.
      if (std::find(c.failing.begin(), c.failing.end(), code) != c.failing.end())
        text += "fail = yes\n";
    }
  }
  return text;
}

void array_fixture::SetUp() {
  // An unhandled SIGALRM ends the process, so a stray alarm is ignored here and TearDown cancels
  // one still pending.
  signal(SIGALRM, SIG_IGN);
  setenv("TVK_ARRAY_NO_DEVICE_WAIT_MS", "0", 1);
  prog_name = "tvgarrayd";
  poll_interval = 30;
  sets_disabled = 0;
  traps_disabled = 0;
  ignore_stop = 0;
  saved_updates_ = class_updates;
  package("qra", "7.74");
}

// The agent is cleaned up while the peer still exists; then peer_queue is cleared before the queue
// goes, so that the variable doesn't keep the id of a removed queue.
void array_fixture::TearDown() {
  alarm(0);
  agent_cleanup();
  if (peer_) {
    peer_queue = -1;
    peer_->remove();
    peer_.reset();
  }
  class_updates = saved_updates_;
  unsetenv("TVK_ARRAY_NO_DEVICE_WAIT_MS");
  poll_interval = 30;
}

void array_fixture::write_adapter(int node, const std::string& text) {
  ASSERT_TRUE(tvk::test::write_file(root_ / ("/dev/hba/hba" + std::to_string(node)), text));
}

std::string array_fixture::adapter_text(int node) const {
  return tvk::test::read_file(root_ / ("/dev/hba/hba" + std::to_string(node)));
}

namespace {
int sent_section(const tvk::dev_state& state, int index, uint8_t code) {
  char id[32];
  std::snprintf(id, sizeof id, "%d:0x%02x", index, code);
  return tvk::state_section(state, "sent", id);
}
}  // namespace

// Gives -1 when the state text can't be parsed, which keeps a broken file apart from a command
// that was not sent.
int array_fixture::sent_count(int node, int index, uint8_t code) const {
  tvk::dev_state state;
  if (tvk::state_parse(adapter_text(node), &state, nullptr) != 0) return -1;
  int s = sent_section(state, index, code);
  return s < 0 ? 0 : std::atoi(std::string(tvk::state_get(state, s, "count")).c_str());
}

bytes array_fixture::sent_data(int node, int index, uint8_t code) const {
  tvk::dev_state state;
  bytes out;
  if (tvk::state_parse(adapter_text(node), &state, nullptr) != 0) return out;
  int s = sent_section(state, index, code);
  if (s >= 0) tvk::state_bytes(tvk::state_get(state, s, "data"), &out, nullptr);
  return out;
}

void array_fixture::package(const std::string& name, const std::string& version) {
  std::string path = root_ / ("/var/sadm/pkg/" + name + "/pkginfo");
  if (version.empty()) {
    std::filesystem::remove(path);
    return;
  }
  ASSERT_TRUE(tvk::test::write_file(path, "PKG=" + name + "\nVERSION=" + version + "\n"));
}

// The vector is a copy because argv needs writable strings, and the pointers are taken after the
// insert, which may move the strings. The closing null is not counted in argc.
int array_fixture::init(std::vector<std::string> args) {
  args.insert(args.begin(), "tvgarrayd");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return agent_init(static_cast<int>(args.size()), argv.data());
}

std::string array_fixture::registry_file(const std::string& name) const {
  return tvk::rooted(std::string(array_directory()) + "/" + name);
}

void array_fixture::capture_traps() {
  peer_ = std::make_unique<tvk::test::mail_peer>("storage");
  ASSERT_TRUE(peer_->create());
  peer_queue = peer_->id();
}

std::vector<trap> array_fixture::traps() {
  namespace mail = tvk::test::mail;
  std::vector<trap> out;
  // Stops when 20 ms pass without a message; messages with another opcode are dropped.
  while (peer_) {
    auto m = peer_->receive(std::chrono::milliseconds(20));
    if (!m) break;
    if (m->opcode() != mail::trap) continue;
    trap t{.number = m->i32(mail::at_id), .object = m->str(mail::at_name, 60), .indices = {},
           .text = ""};
    int count = m->i32(mail::at_count);
    // At most 64 indices are kept, but the text is looked for after the full count: 7 indices put
    // it at at_data + 28.
    for (int i = 0; i < count && i < 64; ++i) t.indices.push_back(m->i32(mail::at_data + 4 * i));
    t.text = m->str(mail::at_data + 4 * count);
    std::string head = "Storage Agents Trap-ID=" + std::to_string(t.number) + "\n\n";
    if (t.text.compare(0, head.size(), head) == 0) t.text.erase(0, head.size());
    out.push_back(t);
  }
  return out;
}

std::string array_fixture::cycles(int n) {
  tvk::test::stderr_capture err;
  for (int i = 0; i < n; ++i) EXPECT_EQ(do_qra(), 0);
  return err.text();
}

void PrintTo(const trap& t, std::ostream* out) {
  *out << t.number << " " << (t.object.empty() ? "(none)" : t.object) << " [";
  for (int i : t.indices) *out << " " << i;
  *out << " ] \"" << t.text << "\"";
}

OBJECT_T* row(const std::string& name) { return find_object(&object_list, 0, name.c_str()); }

OBJECT_T* file_row(const std::string& file_name) {
  std::string path = std::string(array_directory()) + "/" + file_name;
  return read_object(path.c_str());
}

}  // namespace array_test
