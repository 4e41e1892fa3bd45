// Simulator of the LED driver's enclosure devices "/dev/vled/c<N>b<B>t<T>": a storage box's
// information (one entry per drive bay) and status.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dev/fields.h"
#include "platform/dev/le.h"
#include "platform/dev/sdi.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

// Upper limit of the bay loop in information(); a short reply buffer ends the loop earlier.
constexpr int bays = 16;

// Offsets count from the start of a bay's entry, not of the reply: bay 3 has its state at 3 *
// VLED_BAY_SIZE + 9.
constexpr dev_field bay_fields[] = {
    {.key = "state", .offset = 9, .kind = field_kind::u8},
    {.key = "flags", .offset = 10, .kind = field_kind::u16},
};

// Offsets count from the start of the reply. The three text fields lie back to back: 16 + 9 = 25,
// 25 + 17 = 42, and 42 + 6 = 48, where "fan" begins. Widening one would run into the next.
constexpr dev_field status_fields[] = {
    {.key = "board-revision", .offset = 10, .kind = field_kind::u8},
    {.key = "flags", .offset = 12, .kind = field_kind::u32},
    {.key = "vendor", .offset = 16, .kind = field_kind::text, .size = 9},
    {.key = "model", .offset = 25, .kind = field_kind::text, .size = 17},
    {.key = "firmware", .offset = 42, .kind = field_kind::text, .size = 6},
    {.key = "fan", .offset = 48, .kind = field_kind::u16},
    {.key = "temperature", .offset = 52, .kind = field_kind::u16},
    {.key = "side-panel", .offset = 56, .kind = field_kind::u16},
    {.key = "power", .offset = 58, .kind = field_kind::u16},
};

int information(dev_call& call, std::span<std::uint8_t> reply) {
  int section = state_section(call.state, "information", "");
  if (int err = dev_section_failure(call.state, section); err != 0) return err;
  if (dev_fill_reply(call.state, section, {}, reply) != 0) return EIO;
  for (int t = 0; t < bays; ++t) {
    std::size_t at = static_cast<std::size_t>(t) * VLED_BAY_SIZE;
    // The caller chooses the reply length, so bays whose entry would start past its end are left
    // out. The test also keeps subspan within its precondition.
    if (at >= reply.size()) break;
    int bay = state_section(call.state, "bay", std::to_string(t));
    if (dev_fill_reply(call.state, bay, bay_fields, reply.subspan(at)) != 0) return EIO;
  }
  return 0;
}

// A failure set for the section wins over its values, as in information().
int status(dev_call& call, std::span<std::uint8_t> reply) {
  int section = state_section(call.state, "status", "");
  if (int err = dev_section_failure(call.state, section); err != 0) return err;
  return dev_fill_reply(call.state, section, status_fields, reply);
}

}  // namespace

int vled_ioctl(dev_call& call) {
  // An unknown request is ENOTTY whatever its size; a known one with the wrong block size is
  // EINVAL.
  if (call.request != VLED_INFORMATION && call.request != VLED_STATUS) return ENOTTY;
  if (call.block.size() != VLED_REQUEST_SIZE) return EINVAL;
  // The request names the adapter's driver; a box answers its own driver only.
  std::string driver(reinterpret_cast<const char*>(call.block.data() + VLED_REQUEST_DRIVER),
                     strnlen(reinterpret_cast<const char*>(call.block.data()), VLED_DRIVER_SIZE));
  std::string_view own = state_get(call.state, state_section(call.state, "enclosure", ""), "driver");
  // An empty "driver" value switches the check off, so such a box answers whichever driver is
  // named.
  if (!own.empty() && own != driver) return EINVAL;
  std::size_t length = le_get16(call.block.data() + VLED_REQUEST_LENGTH);
  std::span<std::uint8_t> reply = dev_mapped(call, VLED_REPLY_SLOT, length);
  if (length == 0 || reply.empty()) return EFAULT;
  // Fields are written over zeros, so the caller's old bytes do not show through where the state
  // gives nothing.
  std::memset(reply.data(), 0, reply.size());
  return call.request == VLED_INFORMATION ? information(call, reply) : status(call, reply);
}

}  // namespace tvk
