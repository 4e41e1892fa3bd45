// tvkboard: plays the station side of the simulated remote management board of $TVK_ROOT.
//   tvkboard get COMMUNITY OID   one SNMPv1 GET handed to the board as a pass-through
//                                packet; the relay's answer printed as getone prints it
// Exit status: 0 answered, 1 no answer (the relay's status 1, an error status, or no
// reply within 10 seconds), 2 bad arguments or no board.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dev/le.h"
#include "platform/dev/state.h"
#include "platform/dev/state_file.h"
#include "platform/dev/vrid.h"
#include "platform/root.h"
#include "platform/snmp/client.h"
#include "platform/snmp/oid_text.h"

namespace {

using namespace tvk;

constexpr int wait_ms = 10000;
constexpr int tick_ms = 50;

// Runs fn on the board's state under its lock; the errno value of the open, or 0.
template <typename F>
int with_board(const std::string& path, F fn) {
  state_file file;
  int err = state_file_begin(path, &file);
  if (err != 0) return err;
  fn(file.state);
  return state_file_end(&file, 0);
}

int usage() {
  std::fprintf(stderr, "usage: tvkboard get COMMUNITY OID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "get") != 0) return usage();
  smi_varbind vb;
  if (snmp_text_to_oid(argv[3], &vb.name) != 0) {
    std::fprintf(stderr, "tvkboard: bad OID: %s\n", argv[3]);
    return 2;
  }
  smi_pdu request;
  request.kind = SNMP_GET;
  request.request_id = static_cast<int32_t>(getpid());
  request.varbinds.push_back(vb);
  std::string message;
  if (snmp_encode_message(message, SNMP_VERSION_1, argv[2], request) != 0 ||
      message.size() > QMB_PASS_MAX - QMB_PASS_MESSAGE) {
    std::fprintf(stderr, "tvkboard: the request does not fit a packet\n");
    return 2;
  }
  const std::string board = rooted("/dev/vrid");
  std::string id;
  int err = with_board(board, [&](dev_state& state) {
    int b = state_section(state, "board", "");
    if (b < 0) b = state_add_section(&state, "board", "");
    std::int64_t next = 1;
    if (state_int(state_get(state, b, "pass-next"), &next) != 0 || next < 1 || next > 0xFFFF) next = 1;
    id = std::to_string(next);
    state_set(&state, b, "pass-next", std::to_string(next % 0xFFFF + 1));
    int s = state_section(state, "pass", id);
    if (s < 0) s = state_add_section(&state, "pass", id);
    state_set(&state, s, "packet", state_format_bytes(
        {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}));
    state_set(&state, s, "taken", "no");
    state_set(&state, s, "reply", "\"\"");
  });
  if (err != 0) {
    std::fprintf(stderr, "tvkboard: no board at %s\n", board.c_str());
    return 2;
  }
  std::vector<std::uint8_t> reply;
  for (int waited = 0; reply.empty() && waited < wait_ms; waited += tick_ms) {
    constexpr struct timespec tick{.tv_sec = 0, .tv_nsec = tick_ms * 1'000'000L};
    nanosleep(&tick, nullptr);
    with_board(board, [&](dev_state& state) {
      int s = state_section(state, "pass", id);
      if (s < 0 || state_bytes(state_get(state, s, "reply"), &reply, nullptr) != 0) reply.clear();
      // Answered, or given up: the packet leaves the queue and its bytes the file.
      if (s >= 0 && (!reply.empty() || waited + tick_ms >= wait_ms)) {
        state_set(&state, s, "taken", "yes");
        state_set(&state, s, "packet", "\"\"");
        state_set(&state, s, "reply", "\"\"");
      }
    });
  }
  if (reply.size() < QMB_PASS_ANSWER) {
    std::fprintf(stderr, "tvkboard: no reply from the relay\n");
    return 1;
  }
  if (le_get32(reply.data() + QMB_HDR_STATUS) != 0) {
    std::puts("No response");
    return 1;
  }
  int32_t version = 0;
  std::string community;
  smi_pdu answer;
  const char* reason = "";
  if (snmp_decode_message(reply.data() + QMB_PASS_ANSWER, reply.size() - QMB_PASS_ANSWER, &version,
                          &community, &answer, &reason) != 0) {
    std::fprintf(stderr, "tvkboard: the answer does not decode: %s\n", reason);
    return 1;
  }
  if (answer.error_status != 0) {
    std::fprintf(stderr, "tvkboard: error: %s (index %d)\n", snmp_error_name(answer.error_status),
                 answer.error_index);
    return 1;
  }
  if (answer.varbinds.empty()) {
    std::fprintf(stderr, "tvkboard: the answer holds no value\n");
    return 1;
  }
  std::fputs(snmp_answer_text(answer.varbinds.front()).c_str(), stdout);
  return 0;
}
