// The attribute tables of the agent's object families. The attribute names are the MIB
// object names and the SMUX daemon relies on their order; an object's data area holds the
// values back to back in table order, then the touched word.
#pragma once

#include <cstdint>
#include <span>

struct fca_attribute {
  const char* name;
  std::uint16_t size;
  std::uint8_t type;    // UNSIGNED, STRING or RAW
  std::uint8_t access;  // RD, or RD_WR for the blink times
};

enum class fca_family : std::uint8_t {
  misc, common, host, array, accel, log, phy, threshold, spare,
  chassis, ioslot, pwrbay, fan, temp, backplane, fibreattach, scsiattach,
};
inline constexpr int FCA_FAMILIES = 17;

struct fca_group {
  fca_family family;
  const char* file;  // the object files' name below the fca directory
  std::span<const fca_attribute> attributes;
  int instances;  // numbers in an object's name: 0 for the scalar group misc
  int data_size;  // the values and the touched word
};

// Every family, in the order of fca_family.
extern const fca_group fca_groups[FCA_FAMILIES];
inline const fca_group& fca_table(fca_family f) { return fca_groups[static_cast<int>(f)]; }

// Offset of attribute index in the data area.
int fca_value_offset(const fca_group& group, int index);

// Attribute positions the agent refers to (from 0).
inline constexpr int FCA_COMMON_DATE = 3;
inline constexpr int FCA_HOST_BOX_LIST = 6;
inline constexpr int FCA_HOST_TAPE_LIST = 8;
inline constexpr int FCA_LOG_AVAILABLE_SPARES = 7;
inline constexpr int FCA_LOG_DRIVE_IDS = 9;
inline constexpr int FCA_CNTLR_BLINK_TIME = 12;
inline constexpr int FCA_LOG_BLINK_TIME = 13;
inline constexpr int FCA_PHY_BLINK_TIME = 48;
