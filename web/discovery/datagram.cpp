// Reading and writing the discovery datagram.
#include "web/discovery/datagram.h"

#include <cstring>

#include "web/records/workingset.h"

// The adapters' slots in the working set are laid out by this file's offsets.
static_assert(SLOT_SIZE == DISCOVERY_SLOT_SIZE && SLOT_LIMIT == DISCOVERY_SLOT_LIMIT);

// Built byte by byte, so the result is the same on any host and the offset needs no alignment: 3C
// 00 00 00 gives 60. The casts come before the shifts because a promoted byte of 0x80 or more
// would overflow a signed int at 24 bits. The caller vouches for four readable bytes.
uint32_t dg_word(const uint8_t* bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void dg_set_word(uint8_t* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copied without swapping, unlike dg_word, so the value compares directly with other network-order
// addresses.
uint32_t dg_address(const uint8_t* bytes, size_t offset) {
  uint32_t address;
  std::memcpy(&address, bytes + offset, sizeof address);
  return address;
}

void dg_set_address(uint8_t* bytes, size_t offset, uint32_t address) {
  std::memcpy(bytes + offset, &address, sizeof address);
}

std::string dg_text(const uint8_t* bytes, size_t offset) {
  const char* text = reinterpret_cast<const char*>(bytes + offset);
  return std::string(text, strnlen(text, DISCOVERY_TEXT));
}

// The length is tested before any byte is read and must match the kind exactly. The result is
// built in a local and moved out last, so a refused datagram leaves the caller's object untouched.
bool discovery_read(const uint8_t* bytes, size_t length, discovery_datagram* datagram) {
  if (bytes == nullptr || length < DISCOVERY_PRESENCE_SIZE) return false;
  const uint32_t kind = bytes[DG_KIND];
  if (!(kind == DISCOVERY_PRESENCE && length == DISCOVERY_PRESENCE_SIZE) &&
      !(kind == DISCOVERY_FULL && length == DISCOVERY_FULL_SIZE))
    return false;
  const uint32_t interval = dg_word(bytes, DG_INTERVAL);
  if (interval == 0) return false;
  discovery_datagram d;
  d.kind = kind;
  d.group = bytes[DG_GROUP];
  d.flags = bytes[DG_FLAGS];
  d.start_time = dg_word(bytes, DG_START_TIME);
  d.interval = interval;
  if (kind == DISCOVERY_FULL) {
    d.device_id = dg_text(bytes, DG_DEVICE_ID);
    d.device_name = dg_text(bytes, DG_DEVICE_NAME);
    d.manager_name = dg_text(bytes, DG_MANAGER_NAME);
    d.manager_address = dg_address(bytes, DG_MANAGER_ADDRESS);
    // Only the low 16 bits count: 0x00010050 gives port 80.
    d.manager_port = dg_word(bytes, DG_MANAGER_PORT) & 0xFFFF;
  }
  *datagram = std::move(d);
  return true;
}

namespace {

// Relies on the caller having zeroed the buffer: at most 63 bytes are copied, so the field's last
// byte stays the NUL.
void put_text(uint8_t* out, size_t offset, const std::string& text) {
  size_t n = text.size() < DISCOVERY_TEXT - 1 ? text.size() : DISCOVERY_TEXT - 1;
  if (n > 0) std::memcpy(out + offset, text.data(), n);
}

}  // namespace

// Any kind other than full is written as a presence. Returns 0 and writes nothing when the buffer
// is null or too small.
size_t discovery_write(const discovery_datagram& d, uint8_t* out, size_t size) {
  const size_t length = d.kind == DISCOVERY_FULL ? DISCOVERY_FULL_SIZE : DISCOVERY_PRESENCE_SIZE;
  if (out == nullptr || size < length) return 0;
  std::memset(out, 0, length);
  // A full record of group 5 with flags 0x30 becomes 0x30000502, stored as 02 05 00 30; byte 2
  // stays 0.
  dg_set_word(out, DG_KIND,
              (d.kind == DISCOVERY_FULL ? DISCOVERY_FULL : DISCOVERY_PRESENCE) | (d.group & 0xFF) << 8 |
                  (d.flags & 0xFF) << 24);
  dg_set_word(out, DG_START_TIME, d.start_time);
  dg_set_word(out, DG_INTERVAL, d.interval);
  if (d.kind == DISCOVERY_FULL) {
    put_text(out, DG_DEVICE_ID, d.device_id);
    put_text(out, DG_DEVICE_NAME, d.device_name);
    put_text(out, DG_MANAGER_NAME, d.manager_name);
    dg_set_address(out, DG_MANAGER_ADDRESS, d.manager_address);
    dg_set_word(out, DG_MANAGER_PORT, d.manager_port & 0xFFFF);
  }
  return length;
}

// The order of the tests matters: the disabled bit wins over the others, and master needs the
// server bit too. Flags 0x70 give 2, 0x30 give 1, 0x10 give 0, and 0x20 alone gives 3.
extern "C" int TvkKrnoInterpretType(uint32_t type) {
  if (type & 0x40000000) return 2;
  if ((type & 0x30000000) == 0x30000000) return 1;
  if (type & 0x10000000) return 0;
  return 3;
}
