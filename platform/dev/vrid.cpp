// Simulator of the remote management board's driver: QMB_SENDPKT hands the board a packet
// and gets its 12-byte reply. The state file counts the packets and keeps the last one, and
// says what the board replies.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dev/le.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr unsigned long qmb_sendpkt = 0x5A00;
constexpr std::size_t record_size = 16;  // request slot, length, reply slot, length
constexpr std::size_t reply_size = 12;
constexpr std::uint32_t request_slot = 0;
constexpr std::uint32_t reply_slot = 8;
constexpr std::int64_t reply_type = 14;

std::int64_t number(const dev_state& state, int section, std::string_view key, std::int64_t fallback) {
  std::int64_t v = fallback;
  if (section < 0 || state_int(state_get(state, section, key), &v) != 0) return fallback;
  return v;
}

}  // namespace

int vrid_ioctl(dev_call& call) {
  if (call.request != qmb_sendpkt) return ENOTTY;
  if (call.block.size() != record_size) return EINVAL;
  std::size_t length = le_get16(call.block.data() + 4);
  std::size_t answer = le_get16(call.block.data() + 12);
  std::span<std::uint8_t> packet = dev_mapped(call, request_slot, length);
  std::span<std::uint8_t> reply = dev_mapped(call, reply_slot, reply_size);
  if (length == 0 || packet.empty() || answer < reply_size || reply.empty()) return EFAULT;

  int sent = state_section(call.state, "sent", "");
  if (sent < 0) sent = state_add_section(&call.state, "sent", "");
  std::int64_t count = number(call.state, sent, "count", 0);
  state_set(&call.state, sent, "count", std::to_string(count + 1));
  state_set(&call.state, sent, "packet", state_format_bytes(packet));

  int board = state_section(call.state, "reply", "");
  std::memset(reply.data(), 0, reply.size());
  le_put16(reply.data() + 4, static_cast<std::uint16_t>(number(call.state, board, "type", reply_type)));
  le_put32(reply.data() + 8, static_cast<std::uint32_t>(number(call.state, board, "status", 0)));
  return 0;
}

}  // namespace tvk
