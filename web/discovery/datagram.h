// The discovery datagram as it travels between servers, and the slot a neighbour's last
// datagram is kept in. Words are little-endian, addresses in network byte order; the layout
// is shared with every other server on the subnet and with discover.dat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum : uint32_t {
  DISCOVERY_PRESENCE = 1,  // kind of the 12-byte presence datagram
  DISCOVERY_FULL = 2,      // kind of the 212-byte full record
  DISCOVERY_PRESENCE_SIZE = 12,
  DISCOVERY_FULL_SIZE = 212,
  DISCOVERY_RECEIVE_SIZE = 256,  // datagrams are received into a buffer of this size
  DISCOVERY_TEXT = 64,           // DevID, DevName and the management server's host name
};

// Offsets in a datagram and in a slot.
enum : size_t {
  DG_KIND = 0,
  DG_GROUP = 1,
  DG_FLAGS = 3,
  DG_START_TIME = 4,
  DG_INTERVAL = 8,
  DG_DEVICE_ID = 12,
  DG_DEVICE_NAME = 76,
  DG_MANAGER_NAME = 140,
  DG_MANAGER_ADDRESS = 204,
  DG_MANAGER_PORT = 208,
  SLOT_RECEIVE_TIME = 212,
  SLOT_CHECK_TIME = 216,
  SLOT_LIMIT = 220,
  SLOT_STATE = 221,
  SLOT_SIZE = 222,
  FILE_RECORD_SIZE = 226,  // discover.dat: the sender's address, then its slot
};

// Role flags of byte 3; in the type word they are bits 24 to 31.
enum : uint32_t {
  ROLE_SERVER = 0x10,
  ROLE_MASTER = 0x20,
  ROLE_MASTER_DISABLED = 0x40,
  ROLE_ANSWER = 0x80,  // a full record sent in answer to another server's full record
};

enum : uint8_t { SLOT_NONE = 0, SLOT_ONLINE = 1, SLOT_OFFLINE = 3 };
constexpr int8_t SLOT_DEFAULT_LIMIT = 5;

// What a datagram says, its texts cut at their first NUL or at 64 characters.
struct discovery_datagram {
  uint32_t kind = 0;
  uint32_t group = 0;
  uint32_t flags = 0;
  uint32_t start_time = 0;
  uint32_t interval = 0;  // seconds
  std::string device_id;
  std::string device_name;
  std::string manager_name;
  uint32_t manager_address = 0;  // network order
  uint32_t manager_port = 0;
};

// True when the bytes are one whole datagram: a presence of exactly 12 bytes or a full record
// of exactly 212, with an announce interval other than 0 (ageing divides by it). Only then
// is the datagram filled. Anything else from the network is refused before a byte of it is
// kept.
bool discovery_read(const uint8_t* bytes, size_t length, discovery_datagram* datagram);
// The datagram's bytes; 12 for a presence, 212 for a full record. Texts longer than 63
// characters are cut so that each stays NUL-terminated.
size_t discovery_write(const discovery_datagram& datagram, uint8_t* out, size_t size);

// The little-endian word at an offset of a datagram or slot.
uint32_t dg_word(const uint8_t* bytes, size_t offset);
void dg_set_word(uint8_t* bytes, size_t offset, uint32_t value);
// The address word as stored (network order bytes read in host order).
uint32_t dg_address(const uint8_t* bytes, size_t offset);
void dg_set_address(uint8_t* bytes, size_t offset, uint32_t address);
// A text field of 64 bytes, read no further than the field.
std::string dg_text(const uint8_t* bytes, size_t offset);

// The type word: kind | group << 8 | flags << 24.
inline uint32_t dg_type(const uint8_t* bytes) { return dg_word(bytes, DG_KIND); }

// The role of a type word: 2 master role disabled, 1 master, 0 server, 3 not a server.
extern "C" int TvkKrnoInterpretType(uint32_t type);
