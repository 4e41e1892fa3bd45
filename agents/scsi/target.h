// Targets: the "scsi/id" row of every target id that answers INQUIRY, its identification,
// and the transfer values the adapter negotiated with it.
#pragma once

#include <cstdint>

#include "agents/scsi/controller.h"

// Attribute positions of "scsi/id".
enum id_attr : int {
  ID_CNTLR_INDEX,
  ID_BUS_INDEX,
  ID_SCSI_ID_INDEX,
  ID_TYPE,
  ID_PARITY_ERRS,
  ID_PHASE_ERRS,
  ID_SELECT_TIMEOUTS,
  ID_MSG_REJECTS,
  ID_LOCATION,
  ID_NEG_SPEED,
  ID_PHYS_WIDTH,
  ID_NEG_WIDTH,
  ID_TYPE_EXTENDED,
  ID_CURRENT_SPEED,
  ID_MODEL,
  ID_FW_REV,
  ID_VENDOR,
};

// Peripheral device types of the INQUIRY data.
inline constexpr int DEVICE_DISK = 0;
inline constexpr int DEVICE_TAPE = 1;
inline constexpr int DEVICE_PROCESSOR = 3;
inline constexpr int DEVICE_CHANGER = 8;

// Bay flags of the enclosure information.
inline constexpr std::uint16_t BAY_HOT_PLUG = 0x200;
inline constexpr std::uint16_t BAY_PRESENT = 0x100;
inline constexpr std::uint16_t BAY_FAILED_REMOVED = 0x4000;
inline constexpr std::uint16_t BAY_REMOVED = 0x1000 | 0x2000;
inline constexpr int BAY_STATE_FAILED = 7;

inline int device_type(const target_record* t) { return t->inquiry[0] & 0x1F; }
std::uint16_t bay_flags(const target_record* t);
int bay_state(const target_record* t);

// tvkScsiTargetCurrentSpeed of a negotiated speed (bytes a second).
int speed_code(std::uint32_t speed);

// Masked by the inventory mask: new targets get their record and row, disks' identification
// is refreshed.
void take_target_inventory(controller* c);
// Every poll of a live slot: the negotiation values of the known targets.
void read_negotiation_values(controller* c);
