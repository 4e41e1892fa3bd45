// Drive map operations in both encodings.
#include "agents/fca/drivemap.h"

#include "platform/dev/le.h"

namespace {

constexpr std::uint8_t EXTENDED_ID = 0x80;
constexpr int SHORT_BAYS = 7;  // bays per bus of a non-extended map
// Bits in the u32, more than the 14 ids that 2 buses of 7 bays use.
constexpr int SHORT_IDS = 32;

// Word and bit of an id in an extended map; false when the id lies outside it.
bool extended_bit(std::uint8_t id, int* word, int* bit) {
  // Id 0x93 gives word 1, bit 3. The bus has three bits, so the word cannot pass 7.
  if (id & EXTENDED_ID) {
    *word = id >> 4 & 7;
    *bit = id & 15;
    return true;
  }
  *word = id / SHORT_BAYS;
  *bit = id % SHORT_BAYS;
  // An id without the extended bit is split by sevens: 15 gives word 2, bit 1. From 56 on the word
  // would be 8 or more, outside the array.
  return *word < 8;
}

// Works on both the words and the bits, whatever the encoding, and the result takes the encoding
// of a. The operands are 32 bits wide, so the cast drops the upper half that a complement sets.
template <class Op>
FcaDriveMap combine(const FcaDriveMap& a, const FcaDriveMap& b, Op op) {
  FcaDriveMap out = a;
  for (int n = 0; n < 8; ++n) out.words[n] = static_cast<std::uint16_t>(op(a.words[n], b.words[n]));
  out.bits = op(a.bits, b.bits);
  return out;
}

}  // namespace

FcaMapGeometry fca_map_geometry(const std::uint8_t* identify) {
  FcaMapGeometry g{.extended = 0, .buses = 2, .bays = SHORT_BAYS};
  if (identify[41] & 0x80) {
    g.extended = 1;
    g.buses = identify[44];
    g.bays = identify[53];
    // Both layouts hold 128 drives, but an extended id has only four bits for the bay, so 32 bays
    // would not fit.
    if (g.buses == 4 && g.bays == 32) {
      g.buses = 8;
      g.bays = 16;
    }
  }
  return g;
}

FcaDriveMap fca_map_empty(bool extended) {
  FcaDriveMap m{};
  m.extended = extended ? 1 : 0;
  return m;
}

FcaDriveMap fca_map_make(bool extended, const std::uint8_t* bytes) {
  FcaDriveMap m = fca_map_empty(extended);
  if (extended)
    for (int n = 0; n < 8; ++n) m.words[n] = tvk::le_get16(bytes + 2 * n);
  else
    m.bits = tvk::le_get32(bytes);
  return m;
}

bool fca_map_test(const FcaDriveMap& map, std::uint8_t id) {
  if (map.extended) {
    int word = 0, bit = 0;
    return extended_bit(id, &word, &bit) && (map.words[word] >> bit & 1) != 0;
  }
  // The range test also guards the shift, which is undefined from 32 on.
  return id < SHORT_IDS && (map.bits >> id & 1) != 0;
}

// An id that the encoding cannot hold is ignored without notice.
void fca_map_add(FcaDriveMap* map, std::uint8_t id) {
  if (map->extended) {
    int word = 0, bit = 0;
    if (extended_bit(id, &word, &bit)) map->words[word] = static_cast<std::uint16_t>(map->words[word] | 1u << bit);
  } else if (id < SHORT_IDS) {
    map->bits |= 1u << id;
  }
}

FcaDriveMap fca_map_union(const FcaDriveMap& a, const FcaDriveMap& b) {
  return combine(a, b, [](std::uint32_t x, std::uint32_t y) { return x | y; });
}

FcaDriveMap fca_map_intersection(const FcaDriveMap& a, const FcaDriveMap& b) {
  return combine(a, b, [](std::uint32_t x, std::uint32_t y) { return x & y; });
}

FcaDriveMap fca_map_xor(const FcaDriveMap& a, const FcaDriveMap& b) {
  return combine(a, b, [](std::uint32_t x, std::uint32_t y) { return x ^ y; });
}

// Sets every position not in a, including bays that do not exist. Intersect the result with a map
// of real drives before walking it.
FcaDriveMap fca_map_complement(const FcaDriveMap& a) {
  return combine(a, a, [](std::uint32_t x, std::uint32_t) { return ~x; });
}

int fca_map_compare(const FcaDriveMap& a, const FcaDriveMap& b) {
  if (a.extended != b.extended) return a.extended < b.extended ? -1 : 1;
  if (a.extended) {
    for (int n = 0; n < 8; ++n)
      if (a.words[n] != b.words[n]) return a.words[n] < b.words[n] ? -1 : 1;
    return 0;
  }
  return a.bits == b.bits ? 0 : (a.bits < b.bits ? -1 : 1);
}

bool fca_map_is_empty(const FcaDriveMap& map) {
  if (!map.extended) return map.bits == 0;
  for (std::uint16_t w : map.words)
    if (w != 0) return false;
  return true;
}

std::uint8_t fca_map_next(const FcaDriveMap& map, std::uint8_t id) {
  if (map.extended) {
    // Extended members start at 0x80, so a walk may begin with id 0. The counter is an int because
    // a byte would wrap at 0xFF and never end the loop.
    for (int n = id < EXTENDED_ID ? EXTENDED_ID : id; n <= 0xFF; ++n) {
      if (fca_map_test(map, static_cast<std::uint8_t>(n))) return static_cast<std::uint8_t>(n);
    }
    return FCA_NO_DRIVE;
  }
  for (int n = id; n < SHORT_IDS; ++n)
    if (map.bits >> n & 1) return static_cast<std::uint8_t>(n);
  return FCA_NO_DRIVE;
}

std::uint8_t fca_map_after(const FcaDriveMap& map, std::uint8_t id) {
  // After 254 only 255 is left, which means none. Adding 1 to 255 would wrap to 0 and start the
  // walk again.
  return id >= FCA_NO_DRIVE - 1 ? FCA_NO_DRIVE : fca_map_next(map, static_cast<std::uint8_t>(id + 1));
}

// The buffer needs capacity + 1 bytes. Bits 0 and 3 with base 1 are written as 2, 1, 4. Extended
// ids ignore base.
int fca_map_list(const FcaDriveMap& map, std::uint8_t* out, int capacity, std::uint8_t base) {
  int count = 0;
  if (map.extended) {
    for (std::uint8_t id = fca_map_next(map, 0); id != FCA_NO_DRIVE && count < capacity;
         id = fca_map_after(map, id))
      out[1 + count++] = id;
  } else {
    for (int id = 0; id < SHORT_IDS && count < capacity; ++id)
      if (map.bits >> id & 1) out[1 + count++] = static_cast<std::uint8_t>(id + base);
  }
  out[0] = static_cast<std::uint8_t>(count);
  return count;
}

// Id 0x93 is on bus 1, and so is short id 9, by 9 / 7.
std::uint8_t fca_drive_bus(std::uint8_t id) {
  return static_cast<std::uint8_t>(id & EXTENDED_ID ? id >> 4 & 7 : id / SHORT_BAYS);
}

std::uint8_t fca_drive_bay(std::uint8_t id) {
  return static_cast<std::uint8_t>(id & EXTENDED_ID ? id & 15 : id % SHORT_BAYS);
}
