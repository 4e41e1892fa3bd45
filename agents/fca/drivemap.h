// Drive maps: sets of drive ids in the storage system's encoding. Extended maps are 8 u16
// words, bit b of word n for bay b of bus n, a drive id being 0x80 | bus << 4 | bay; the
// others are one u32, bit n for drive id n (2 buses of 7 bays).
#pragma once

#include <cstdint>

inline constexpr std::uint8_t FCA_NO_DRIVE = 255;
inline constexpr int FCA_EXTENDED_MAP_SIZE = 16;  // bytes of an extended map in a reply
inline constexpr int FCA_MAP_SIZE = 4;            // bytes of the other kind

struct FcaDriveMap {
  std::uint8_t extended;
  std::uint16_t words[8];  // extended
  std::uint32_t bits;      // non-extended
};

// The geometry a storage system's identify controller reply gives: the encoding, buses and
// bays per bus. 4 buses of 32 bays are taken as 8 buses of 16.
struct FcaMapGeometry {
  std::uint8_t extended;
  std::uint8_t buses;
  std::uint8_t bays;
};
FcaMapGeometry fca_map_geometry(const std::uint8_t* identify);

// An empty map of the encoding.
FcaDriveMap fca_map_empty(bool extended);
// A map from reply bytes: 16 bytes for an extended one, a little-endian u32 otherwise.
FcaDriveMap fca_map_make(bool extended, const std::uint8_t* bytes);

bool fca_map_test(const FcaDriveMap& map, std::uint8_t id);
void fca_map_add(FcaDriveMap* map, std::uint8_t id);
FcaDriveMap fca_map_union(const FcaDriveMap& a, const FcaDriveMap& b);
FcaDriveMap fca_map_intersection(const FcaDriveMap& a, const FcaDriveMap& b);
FcaDriveMap fca_map_xor(const FcaDriveMap& a, const FcaDriveMap& b);
FcaDriveMap fca_map_complement(const FcaDriveMap& a);
// 0 when equal; maps of different encodings are unequal; extended ones compare word by
// word, the first difference deciding the sign.
int fca_map_compare(const FcaDriveMap& a, const FcaDriveMap& b);
bool fca_map_is_empty(const FcaDriveMap& map);
// The smallest member at or after id, FCA_NO_DRIVE when none.
std::uint8_t fca_map_next(const FcaDriveMap& map, std::uint8_t id);
// The next member after id (a member from fca_map_next), FCA_NO_DRIVE at the end. Drive id
// 255 is not told from "none".
std::uint8_t fca_map_after(const FcaDriveMap& map, std::uint8_t id);
// Writes the count byte then the member ids in ascending order, at most capacity of them
// (non-extended maps at most 32, each id plus base). Returns the count.
int fca_map_list(const FcaDriveMap& map, std::uint8_t* out, int capacity, std::uint8_t base = 0);

// The bus (from 0) and bay of a drive id: extended ids by their bits, other ids as bus
// id / 7, bay id % 7.
std::uint8_t fca_drive_bus(std::uint8_t id);
std::uint8_t fca_drive_bay(std::uint8_t id);
