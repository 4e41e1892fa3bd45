#include "tests/agents/rmb/rmb_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ostream>

#include "agentlib/agent/runtime.h"
#include "agentlib/queue.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/comm.h"
#include "agents/rmb/ctlr.h"
#include "agents/rmb/event.h"
#include "agents/rmb/nic.h"
#include "agents/rmb/misc.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/dev.h"
#include "tests/support/registry_values.h"

namespace rmb_test {

using namespace std::chrono_literals;

const char* const model3_board =
    "[board]\n"
    "generation = 2\n"
    "[status]\n"
    "flags = 0x000B\n"
    "rom-revision = 2.05\n"
    "rom-date = 2001-06-15\n"
    "self-test = 0\n"
    "hardware = 0x00020003\n"
    "serial = \"VQ0042\"\n"
    "battery = 0x0064\n"
    "mask = 0x1FF\n"
    "model = 01 00\n"
    "[server]\n"
    "id = \"4711\"\n"
    "[driver]\n"
    "name = \"vrid\"\n"
    "version = \"7.74\"\n"
    "date = 1999-03-04\n"
    "purpose = \"Remote Vistrel Board driver\"\n"
    "# the communication parameters: bad-login threshold 3 at offset 204\n"
    "[reply 55]\n"
    "data = 0C 01 00 00 37 80 00 00 00 00 00 00 00*192 03 00 00*62\n"
    "[pcmcia]\n"
    "slot = 2\n"
    "model = \"Vistrel 56K Modem\"\n";

void rmb_fixture::SetUp() {
  // The hooks arm the alarm; its end must not end the test program.
  signal(SIGALRM, SIG_IGN);
  prog_name = "tvgrmbd";
  poll_interval = 1;
  sets_disabled = 0;
  traps_disabled = 0;
  ASSERT_TRUE(peer_.create());
  peer_queue = peer_.id();
  qmb_fd = -1;
  qmb_generation = QMB_GEN_UNKNOWN;
  rmb_debug = 0;
  ctlr_reset();
  misc_reset();
  comm_reset();
  event_reset();
  nic_reset();
}

void rmb_fixture::TearDown() {
  alarm(0);
  delete_object(&object_list, nullptr, 0);
  if (qmb_fd >= 0) tvk::dev_close(qmb_fd);
  qmb_fd = -1;
  peer_queue = -1;
  peer_.remove();
}

void rmb_fixture::board(const std::string& text) {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/vrid", text));
  if (!opens_board_) return;
  if (qmb_fd < 0) qmb_fd = tvk::dev_open("/dev/vrid", O_RDWR);
  ASSERT_GE(qmb_fd, 0);
}

tvk::dev_state rmb_fixture::state() {
  tvk::dev_state s;
  EXPECT_EQ(tvk::state_parse(tvk::test::read_file(root_ / "/dev/vrid"), &s, nullptr), 0);
  return s;
}

std::string rmb_fixture::value(const std::string& kind, const std::string& id, const std::string& key) {
  tvk::dev_state s = state();
  return std::string(tvk::state_get(s, tvk::state_section(s, kind, id), key));
}

std::vector<std::uint8_t> rmb_fixture::sent(const std::string& command) {
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(tvk::state_bytes(value("sent", command, "packet"), &bytes, nullptr), 0);
  return bytes;
}

std::vector<trap> rmb_fixture::traps() {
  namespace mail = tvk::test::mail;
  std::vector<trap> out;
  while (auto m = peer_.receive(50ms)) {
    if (m->opcode() != mail::trap) continue;
    trap t{.number = m->i32(mail::at_id), .object = m->str(mail::at_name, 60), .indices = {}, .text = ""};
    int count = m->i32(mail::at_count);
    for (int i = 0; i < count && i < 15; ++i) t.indices.push_back(m->i32(mail::at_data + 4 * i));
    t.text = m->str(mail::at_data + 4 * count);
    std::string head = "Server Agents Trap-ID=" + std::to_string(t.number) + "\n\n";
    if (t.text.compare(0, head.size(), head) == 0) t.text.erase(0, head.size());
    out.push_back(t);
  }
  return out;
}

void PrintTo(const trap& t, std::ostream* out) {
  *out << t.number << " " << (t.object.empty() ? "(none)" : t.object) << " [";
  for (int i : t.indices) *out << " " << i;
  *out << " ] \"" << t.text << "\"";
}

std::uint32_t u32(const OBJECT_T* object, const char* attribute) {
  return static_cast<std::uint32_t>(tvk::test::value_int(object, attribute));
}

std::string text(const OBJECT_T* object, const char* attribute) {
  return tvk::test::value_text(object, attribute);
}

std::vector<std::uint8_t> raw(const OBJECT_T* object, const char* attribute) {
  return tvk::test::value_raw(object, attribute);
}

OBJECT_T* row(const std::string& name) { return find_object(&object_list, 0, name.c_str()); }

}  // namespace rmb_test
