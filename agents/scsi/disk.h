// Hard drives: the "scsi/hd" row of every direct-access target with its size, serial
// number, defect list, pre-failure monitoring, rotational speed and spin-up time, and the
// drive status from its bay and its pre-failure log that raises trap 5017.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agents/scsi/controller.h"

inline constexpr int TRAP_DISK_STATUS = 5017;

// Attribute positions of "scsi/hd".
enum hd_attr : int {
  HD_CNTLR_INDEX,
  HD_BUS_INDEX,
  HD_INDEX,
  HD_MODEL,
  HD_FW_REV,
  HD_VENDOR,
  HD_SIZE,
  HD_SCSI_ID,
  HD_STATUS,
  HD_SERVICE_HOURS,
  HD_HIGH_READ_SECTORS,
  HD_LOW_READ_SECTORS,
  HD_HIGH_WRITE_SECTORS,
  HD_LOW_WRITE_SECTORS,
  HD_HARD_READ_ERRS,
  HD_HARD_WRITE_ERRS,
  HD_ECC_CORR_READS,
  HD_RECV_READ_ERRS,
  HD_RECV_WRITE_ERRS,
  HD_SEEK_ERRS,
  HD_SPINUP_TIME,
  HD_USED_REALLOCS,
  HD_TIMEOUTS,
  HD_POST_ERRS,
  HD_POST_ERR_CODE,
  HD_CONDITION,
  HD_FUNC_TEST1,
  HD_FUNC_TEST2,
  HD_STATS_PRESERVED,
  HD_SERIAL_NUM,
  HD_LOCATION,
  HD_PARENT,
  HD_SECTOR_SIZE,
  HD_HOT_PLUG,
  HD_PLACEMENT,
  HD_PRE_FAIL_MONITORING,
  HD_OS_NAME,
  HD_ROTATIONAL_SPEED,
};

// Drive status codes.
inline constexpr int DISK_OTHER = 1;
inline constexpr int DISK_OK = 2;
inline constexpr int DISK_FAILED = 3;
inline constexpr int DISK_OK_REMOVED = 6;
inline constexpr int DISK_FAILED_REMOVED = 7;
inline constexpr int DISK_PRE_FAILURE = 8;

// Reads the ROM variable "SPINUPTIME" (9-byte entries); a failed read leaves it empty.
void read_spinup_table();
// The spin-up time of the first entry for the adapter's base address (its low 16 bits)
// and target that is in use; -1 when none.
int spinup_time(std::uint32_t base_address, int target);

// Size in MiB of a disk from its last block address and block length; 0xFFFFFFFE at most.
std::uint32_t disk_size_mib(std::uint32_t last_block, std::uint32_t block_length);
// The published serial number of a serial number page (length bytes of it).
std::string disk_serial(const std::uint8_t* page, std::size_t length);
// tvkScsiPhyDrvRotationalSpeed of a rotation rate (revolutions a minute).
int rotation_code(unsigned rate);
// "OTHER", "OK", "FAILED", "OK REMOVED", "FAILED REMOVED", "PRE FAILURE", else "UNKNOWN".
const char* disk_status_text(std::uint32_t status);
// The drive condition of a status.
int disk_condition(std::uint32_t status);

// What the bay tells of its drive.
struct bay_status {
  int status;
  int location;   // 1 other, 2 in a hot-plug bay
  int hot_plug;   // 1 other, 2 hot-plug, 3 not
  int placement;  // 1 other, 2 internal, 3 external
  const char* text;  // the trap text's hot-plug word
};
bay_status disk_bay_status(std::uint16_t flags, int state, int box_placement);

// Masked by the inventory mask: new disks get their record and row, and every disk its
// identification, size, serial number and drive pages.
void take_disk_inventory(controller* c);
// Every poll of a live slot: counters, status, its trap and the condition.
void update_disk_status(controller* c);

// Forgets the spin-up table (tests start afresh).
void disk_reset();
