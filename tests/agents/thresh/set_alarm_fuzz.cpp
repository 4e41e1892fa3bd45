// The alarm table under arbitrary SETs: sequences of packets as the SMUX daemon forwards
// them (row, column, phase, value bytes) with sampling passes between them, on rows in every
// state. The value lies in a buffer of exactly its length, so any read beyond it is caught.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/queue.h"
#include "agents/thresh/alarm.h"
#include "agents/thresh/misc.h"
#include "agents/thresh/sample.h"
#include "agents/thresh/variable.h"

namespace {

char root[] = "/tmp/tvk-fuzz-thresh-XXXXXX";
int32_t next_reading = 0;

void remove_root() {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

void put(const std::string& system_path, const std::string& text) {
  std::filesystem::path path = std::string(root) + system_path;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

int reading(const char*, int* value) {
  *value = next_reading;
  return next_reading % 7 == 0 ? -1 : 0;
}

bool prepare() {
  if (mkdtemp(root) == nullptr) return false;
  std::atexit(remove_root);
  setenv("TVK_ROOT", root, 1);
  // A small object tree that binds nothing: every value comes from the query.
  put("/etc/netmgt/snmpd.peers", "\"tvgfdtnsmuxd\" 1.3.6.1.4.1.3997711.99.1 \"\"\n");
  put("/opt/torvek/foundation/etc/tvgfdtnsmuxd.defs", "org iso.3\nenterprises 1.3.6.1.4.1\n");
  put("/opt/torvek/foundation/etc/registry.mib", "registry \"/var/spool/torvek/foundation/registry\"\n");
  prog_name = "tvgthreshd";
  traps_disabled = -1;
  set_alarm_snmp_query(reading);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = prepare();
  if (!ready) return 0;
  do_thresh_misc();
  do_thresh_misc();
  new_alarm_row(0);
  // Each operation: row (1-8), column, phase, value length, value bytes; row 0 is a pass.
  std::size_t at = 0;
  for (int ops = 0; ops < 64 && at + 4 <= size; ++ops) {
    int row = data[at] % 9;
    int column = data[at + 1] % 16;
    int phase = data[at + 2] % 3;
    std::size_t length = data[at + 3];
    at += 4;
    if (length > size - at) length = size - at;
    if (row == 0) {
      next_reading = static_cast<int32_t>(column * 37 - 200);
      sample_alarms();
      continue;
    }
    std::vector<unsigned char> packet(static_cast<std::size_t>(set_packet_size(static_cast<int>(length))) + PACKET_PAD);
    std::string name = "threshold/entry." + std::to_string(row);
    int n = make_set_packet(packet.data(), packet.size(), 1, name.c_str(), phase, column, data + at,
                            static_cast<int>(length));
    at += length;
    if (n < 0) continue;
    // Exactly the bytes received, in a buffer of their own.
    std::vector<unsigned char> received(packet.begin(), packet.begin() + PKT_MBOX + n);
    process_set(received.data(), static_cast<int>(received.size()));
  }
  agent_cleanup();
  return 0;
}
