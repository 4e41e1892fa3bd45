// Host adapters: the controller record of each filled poll slot and its "scsi/ha" row, the
// model code, the bus numbers settled by the ROM's slot and bus table ("TKHSPT"), the
// adapter statistics, the controller status trap 5005 and the condition roll-up.
#pragma once

#include <cstdint>
#include <memory>

#include "agents/scsi/sdi.h"
#include "agents/scsi/table.h"

// Poll slots 0..6 hold controllers; the eighth place is never filled.
inline constexpr int POLL_SLOTS = 7;

// Adapter status codes.
inline constexpr int STATUS_OTHER = 1;
inline constexpr int STATUS_OK = 2;
inline constexpr int STATUS_FAILED = 3;

inline constexpr int TRAP_CONTROLLER_STATUS = 5005;

// Target ids 0..15 on a bus.
inline constexpr int TARGET_IDS = 16;
inline constexpr int INQUIRY_SIZE = 96;
inline constexpr int NEGOTIATION_SIZE = 160;
inline constexpr int BAY_SIZE = 12;
inline constexpr int BOX_STATUS_SIZE = 68;
inline constexpr int SERIAL_PAGE_SIZE = 68;

// A target that answered INQUIRY, with its "scsi/id" row.
struct target_record {
  int target = 0;
  scsi_row id;
  std::uint8_t inquiry[INQUIRY_SIZE] = {};
  const std::uint8_t* bay = nullptr;  // its entry in the controller's enclosure information
  std::uint8_t negotiation[NEGOTIATION_SIZE] = {};  // the last good negotiation reply
};

// A direct-access target's "scsi/hd" row.
struct disk_record {
  int target = 0;
  scsi_row hd;
  int condition = 1;
  std::uint8_t serial[SERIAL_PAGE_SIZE] = {};  // the last good serial number page
};

// A CD library enclosure (logical unit 0) or a CD-ROM drive in it (units 1..7), with its
// "scsi/cdlib" or "scsi/cd" row.
struct cd_record {
  int target = 0;
  int lun = 0;
  scsi_row row;
};

// CD records exist for target ids 0..7 and logical units 0..7.
inline constexpr int CD_TARGET_IDS = 8;
inline constexpr int CD_LUNS = 8;

// A sequential-access target's "scsi/tapephy" and "scsi/tapecounter" rows, or a medium
// changer's "scsi/tapelib" row with the length of its published drive list.
struct tape_record {
  int target = 0;
  scsi_row phy;
  scsi_row counter;
  scsi_row library;
  int list_length = 0;
};

// Whether a tape drive or library has answered on this adapter.
enum presence : int { PRESENCE_NEVER, PRESENCE_ANSWERED, PRESENCE_LOST };

// The storage box on the adapter's bus, with its "stsys/ss" row.
struct box_state {
  scsi_row ss;
  std::uint8_t status[BOX_STATUS_SIZE] = {};  // the last good enclosure status
  int placement = 0;                          // 0 none, 2 internal, 3 external
  int condition = 2;
};

struct controller {
  int slot = 0;         // poll slot
  int slot_number = 0;  // as the adapter reports it
  int bus_number = 0;   // as it reports it, or as renumbered
  scsi_row ha;
  std::uint8_t information[48] = {};  // reply of command 9
  std::uint8_t statistics[132] = {};  // last good reply of command 7
  std::uint8_t enclosure[192] = {};   // last good enclosure information, one entry a bay
  std::uint8_t model = 1;
  int status = STATUS_OTHER;
  int own_condition = 1;  // what the adapter's own state says
  int condition = 1;      // its own condition with its devices'
  int targets_per_bus = 7;  // highest target id + 1 to scan on this adapter
  bool lost = false;        // its information request failed since it was found
  std::unique_ptr<box_state> box;
  std::unique_ptr<target_record> targets[TARGET_IDS];
  std::unique_ptr<disk_record> disks[TARGET_IDS];
  std::unique_ptr<cd_record> cds[CD_TARGET_IDS][CD_LUNS];
  std::unique_ptr<tape_record> tapes[TARGET_IDS];
  // Kept per adapter, so that one adapter's drive never hides another's loss.
  int drive_presence[TARGET_IDS] = {};
  int library_presence[TARGET_IDS] = {};
  bool drive_answered[TARGET_IDS] = {};  // in the status step
};

extern std::unique_ptr<controller> controller_slots[SDI_SLOTS];

// Controller discovery for the slot: a new record and row on the first good information
// request; a record whose request fails stays, marked failed; a failed record that answers
// again is refreshed.
void discover_controller(int slot);
// The row of a new record: model code, bus renumbering, path, first values. 0, or -1 when
// the row cannot be made.
int create_controller_object(controller* c);
// Statistics (and the enclosure information when the EDT has storage boxes) into the row.
void read_controller_statistics(controller* c);
// After every slot was polled: rewrites on change, the status trap, the condition.
void finish_controller(int slot);

// The model code of a board id; management_board reports whether the adapter carries the
// maker's management board (asked only for the chip that has such a variant).
int model_code(std::uint32_t board, bool (*management_board)(int slot), int slot);
// "OTHER", "OK", "FAILED", else "UNKNOWN".
const char* controller_status_text(std::uint32_t status);

// Reads the ROM's slot and bus table (first pass); a failed read leaves it empty.
void read_slot_table();
// The bus number of an adapter reporting slot and bus: a second adapter matching the same
// table entry gets the entry's bus + 1.
int settle_bus_number(int slot_number, int bus_number);

// Forgets every record and the table (tests start afresh).
void controller_reset();
