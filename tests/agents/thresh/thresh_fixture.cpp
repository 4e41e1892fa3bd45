/*
 * Runs the threshold agent inside the test process, with the answers table standing in for the
 * SNMP daemon. SetUp resets the agent's globals and the shared answers and asked, then installs
 * the fake query; a test calls init after that if it needs the agent itself. SETs are built as
 * packets and handed straight to process_set, and traps are read back from trap_backlog. TearDown
 * clears this state again because it is global and outlives the fixture object.
 */
#include "tests/agents/thresh/thresh_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/queue.h"
#include "agents/thresh/agent.h"
#include "agents/thresh/misc.h"
#include "agents/thresh/thresh.h"
#include "agents/thresh/variable.h"
#include "platform/root.h"

namespace thresh_test {

std::map<std::string, int> answers;
std::vector<std::string> asked;

namespace {

int fake_query(const char* oid, int* value) {
  // Noted before the lookup, so a query that gets no answer also shows up in asked.
  asked.push_back(oid);
  auto at = answers.find(oid);
  if (at == answers.end()) return -1;
  *value = at->second;
  return 0;
}

}  // namespace

void thresh_fixture::SetUp() {
  // The poll hook arms the alarm; its end must not end the test program.
  signal(SIGALRM, SIG_IGN);
  prog_name = "tvgthreshd";
  poll_interval = 30;
  thresh_start_delay = 0;
  sets_disabled = 0;
  traps_disabled = 0;
  ignore_stop = 0;
  answers.clear();
  asked.clear();
  set_alarm_snmp_query(fake_query);
  ASSERT_TRUE(tvk::test::write_file(root_ / "/etc/netmgt/snmpd.peers",
                                    "\"tvgfdtnsmuxd\" 1.3.6.1.4.1.3997711.99.1 \"secret\"\n"));
}

void thresh_fixture::TearDown() {
  alarm(0);
  agent_cleanup();
  // The result is dropped: this empties the backlog so that the next test starts without old
  // traps.
  take_traps();
  set_alarm_snmp_query(nullptr);
  poll_interval = 30;
  traps_disabled = 0;
}

int thresh_fixture::init(std::vector<std::string> args) {
  args.insert(args.begin(), "tvgthreshd");
  std::vector<char*> argv;
  // The pointers refer into args, so they are taken after the insert, which may move the strings.
  // The closing null is not part of the count passed on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return agent_init(static_cast<int>(args.size()), argv.data());
}

std::string thresh_fixture::threshold_file(const std::string& name) const {
  return tvk::rooted(std::string(threshold_directory()) + "/" + name);
}

bool thresh_fixture::threshold_file_exists(const std::string& name) const {
  return access(threshold_file(name).c_str(), F_OK) == 0;
}

OBJECT_T* thresh_fixture::file_row(const std::string& name) {
  std::string path = std::string(threshold_directory()) + "/" + name;
  return read_object(path.c_str());
}

std::vector<trap> thresh_fixture::take_traps() {
  std::vector<trap> out;
  while (void* kept = list_remove(&trap_backlog, LIST_HEAD)) {
    // A kept entry is an int followed by the packet, hence the offset. The text follows the
    // indices: with two of them it starts at PKT_OBJ_DATA + 8.
    const auto* packet = static_cast<const unsigned char*>(kept) + sizeof(int);
    trap t;
    t.number = packet_get_i32(packet, PKT_OBJ_ID);
    int count = packet_get_i32(packet, PKT_OBJ_ITEM_COUNT);
    for (int i = 0; i < count; ++i) t.indices.push_back(packet_get_i32(packet, PKT_OBJ_DATA + 4 * i));
    t.text = reinterpret_cast<const char*>(packet + PKT_OBJ_DATA + 4 * count);
    out.push_back(t);
    std::free(kept);
  }
  return out;
}

int set_attribute(const std::string& object, int index, int phase, const std::string& value) {
  std::vector<unsigned char> packet(
      static_cast<std::size_t>(set_packet_size(static_cast<int>(value.size())) + PACKET_PAD));
  int size = make_set_packet(packet.data(), packet.size(), 1, object.c_str(), phase, index,
                             value.data(), static_cast<int>(value.size()));
  // A packet that could not be built gives -2, apart from the -1 of a refused SET.
  if (size < 0) return -2;
  return process_set(packet.data(), PKT_MBOX + size);
}

int set_both(const std::string& object, int index, const std::string& value) {
  // A failed check ends the SET here, so the apply phase is not sent for it.
  if (set_attribute(object, index, SET_GET, value) != 0) return -1;
  return set_attribute(object, index, SET_SET, value);
}

std::string integer_bytes(int32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::string text_bytes(const std::string& text) { return text + std::string(1, '\0'); }

std::string entry_name(int index) { return "threshold/entry." + std::to_string(index); }

alarm_row* row_at(int index) {
  for (alarm_row& row : alarm_rows())
    if (row.index == index) return &row;
  return nullptr;
}

int create_alarm(const std::map<int, std::string>& columns) {
  int index = alarm_next_index();
  std::string name = entry_name(index);
  // The create request comes first so that the columns have a row to go to, and status valid comes
  // last, once they are set.
  if (set_both(name, alarm_status, integer_bytes(status_create_request)) != 0) return -1;
  for (const auto& [column, value] : columns)
    if (set_both(name, column, value) != 0) return -1;
  if (set_both(name, alarm_status, integer_bytes(status_valid)) != 0) return -1;
  return index;
}

}  // namespace thresh_test
