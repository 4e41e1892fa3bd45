// The attribute templates of the agent's object families and the constructors that turn a
// family into a registry object. The order of a family's attributes is part of the registry
// file format: the SMUX daemon keeps each MIB object's attribute position once found.
// Values are packed one after the other without alignment, then 4 bytes that stand for the
// address of the object's last-written copy (always 0 here).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "agentlib/registry.h"

struct attr_template {
  const char* name;
  uint16_t size;
  uint8_t type;
  uint8_t access;
  uint8_t status;
};

// The families, each in attribute order.
extern const std::span<const attr_template> threshold_group;
extern const std::span<const attr_template> ctlr_group;
extern const std::span<const attr_template> ctlrpf_group;
extern const std::span<const attr_template> phys_err_group;
extern const std::span<const attr_template> phys_group;
extern const std::span<const attr_template> log_group;
extern const std::span<const attr_template> logpf_group;
extern const std::span<const attr_template> spare_group;
extern const std::span<const attr_template> accel_group;
extern const std::span<const attr_template> tapedrv_group;
extern const std::span<const attr_template> tapecnt_group;
// The attribute names of the trap objects (items typed by each trap).
extern const std::span<const attr_template> controller_status_trap_group;   // 3033
extern const std::span<const attr_template> logical_status_trap_group;      // 3034
extern const std::span<const attr_template> spare_status_trap_group;        // 3047
extern const std::span<const attr_template> physical_status_trap_group;     // 3046
extern const std::span<const attr_template> drive_threshold_trap_group;     // 3037
extern const std::span<const attr_template> accel_status_trap_group;        // 3038
extern const std::span<const attr_template> accel_bad_data_trap_group;      // 3039
extern const std::span<const attr_template> accel_battery_trap_group;       // 3040

// Attribute positions of the families the agent fills (templates.cpp checks them against
// the groups).
enum ctlr_attr : int {
  CTLR_INDEX,
  CTLR_MODEL,
  CTLR_FW_REV,
  CTLR_STND_INTR,
  CTLR_SLOT,
  CTLR_CONDITION,
  CTLR_PRODUCT_REV,
  CTLR_PARTNER_SLOT,
  CTLR_CURRENT_ROLE,
  CTLR_BOARD_STATUS,
  CTLR_PARTNER_BOARD_STATUS,
  CTLR_BOARD_CONDITION,
  CTLR_PARTNER_BOARD_CONDITION,
  CTLR_DRIVE_OWNERSHIP,
  CTLR_SERIAL_NUMBER,
  CTLR_REDUNDANCY_TYPE,
  CTLR_REDUNDANCY_ERROR,
  CTLR_ACCESS_MODULE_STATUS,
  CTLR_DAUGHTER_BOARD_TYPE,
  CTLR_HW_LOCATION,
  CTLR_NUMBER_OF_BUSES,
  CTLR_BLINK_TIME,
  CTLR_REBUILD_PRIORITY,
  CTLR_EXPAND_PRIORITY,
  CTLR_INTERNAL_PORTS,
  CTLR_EXTERNAL_PORTS,
};
enum ctlrpf_attr : int {
  CTLRPF_CNTLR_INDEX,
  CTLRPF_INSTANCE,
  CTLRPF_SAMPLE_INTERVAL,
  CTLRPF_VERSION,
  CTLRPF_CPU_PERCENT_BUSY,
  CTLRPF_COMMAND_COUNT,
  CTLRPF_AVG_LATENCY,
};
enum accel_attr : int {
  ACCEL_CNTLR_INDEX,
  ACCEL_STATUS,
  ACCEL_MEMORY,
  ACCEL_BAD_DATA,
  ACCEL_ERR_CODE,
  ACCEL_BATTERY,
  ACCEL_READ_ERRS,
  ACCEL_WRITE_ERRS,
  ACCEL_CONDITION,
  ACCEL_READ_MEMORY,
  ACCEL_SERIAL_NUMBER,
  ACCEL_TOTAL_MEMORY,
  ACCEL_READ_CACHE_PERCENT,
  ACCEL_WRITE_CACHE_PERCENT,
};
enum log_attr : int {
  LOG_CNTLR_INDEX,
  LOG_INDEX,
  LOG_FAULT_TOL,
  LOG_STATUS,
  LOG_AUTO_REL,
  LOG_REBUILD_BLKS,
  LOG_HAS_ACCEL,
  LOG_AVAIL_SPARES,
  LOG_SIZE,
  LOG_PHY_DRV_IDS,
  LOG_CONDITION,
  LOG_PERCENT_REBUILD,
  LOG_STRIPE_SIZE,
  LOG_OS_NAME,
  LOG_BLINK_TIME,
  LOG_SPARE_REPLACE_MAP,
  LOG_REBUILDING_PHY_DRV,
};
enum logpf_attr : int {
  LOGPF_CNTLR_INDEX,
  LOGPF_INDEX,
  LOGPF_INSTANCE,
  LOGPF_SAMPLE_INTERVAL,
  LOGPF_AVG_QUEUE_DEPTH,
  LOGPF_READS,
  LOGPF_WRITES,
  LOGPF_TOTAL_IO,
  LOGPF_CACHE_HITS,
  LOGPF_CACHE_MISSES,
  LOGPF_READ_AHEAD_SECTORS,
  LOGPF_SECTORS_READ,
  LOGPF_SECTORS_WRITTEN,
};
enum spare_attr : int {
  SPARE_CNTLR_INDEX,
  SPARE_PHY_DRV_INDEX,
  SPARE_STATUS,
  SPARE_REPLACED_DRV,
  SPARE_REBUILD_BLKS,
  SPARE_CONDITION,
  SPARE_BUS_NUMBER,
  SPARE_BAY,
  SPARE_REPLACED_DRV_BUS_NUMBER,
  SPARE_REPLACED_DRV_BAY,
  SPARE_PERCENT_REBUILD,
  SPARE_LOCATION_STRING,
};

enum phys_attr : int {
  PHYS_CNTLR_INDEX,
  PHYS_INDEX,
  PHYS_MODEL,
  PHYS_FWREV,
  PHYS_BAY,
  PHYS_STATUS,
  PHYS_FACT_REALLOCS,
  PHYS_USED_REALLOCS,
  PHYS_REF_HOURS,
  PHYS_HREADS,
  PHYS_READS,
  PHYS_HWRITES,
  PHYS_WRITES,
  PHYS_HSEEKS,
  PHYS_SEEKS,
  PHYS_HARD_READ_ERRS,
  PHYS_RECV_READ_ERRS,
  PHYS_HARD_WRITE_ERRS,
  PHYS_RECV_WRITE_ERRS,
  PHYS_HSEEK_ERRS,
  PHYS_SEEK_ERRS,
  PHYS_SPINUP_TIME,
  PHYS_FUNCT_TEST1,
  PHYS_FUNCT_TEST2,
  PHYS_FUNCT_TEST3,
  PHYS_DRQ_TIMEOUTS,
  PHYS_OTHER_TIMEOUTS,
  PHYS_SPINUP_RETRIES,
  PHYS_BAD_RECV_READS,
  PHYS_BAD_RECV_WRITES,
  PHYS_FORMAT_ERRS,
  PHYS_POST_ERRS,
  PHYS_NOT_READY_ERRS,
  PHYS_REALLOC_ABORTS,
  PHYS_THRESH_PASSED,
  PHYS_HAS_MON_INFO,
  PHYS_CONDITION,
  PHYS_HOT_PLUGS,
  PHYS_MEDIA_ERRS,
  PHYS_HARDWARE_ERRS,
  PHYS_ABORTED_CMDS,
  PHYS_SPIN_UP_ERRS,
  PHYS_BAD_TARGET_ERRS,
  PHYS_LOCATION,
  PHYS_SIZE,
  PHYS_BUS_FAULTS,
  PHYS_IRQ_DEGLITCHES,
  PHYS_HOT_PLUG,
  PHYS_PLACEMENT,
  PHYS_BUS_NUMBER,
  PHYS_SERIAL_NUM,
  PHYS_PRE_FAIL_MONITORING,
  PHYS_CURRENT_WIDTH,
  PHYS_CURRENT_SPEED,
  PHYS_FAILURE_CODE,
  PHYS_BLINK_TIME,
  PHYS_SMART_STATUS,
  PHYS_CONFIGURATION_STATUS,
  PHYS_ROTATIONAL_SPEED,
  PHYS_TYPE,
  PHYS_HOST_CONNECTOR,
  PHYS_BOX_ON_CONNECTOR,
  PHYS_LOCATION_STRING,
  PHYS_NEGOTIATED_LINK_RATE,
};
enum tapedrv_attr : int {
  TAPE_CNTLR_INDEX,
  TAPE_BUS_INDEX,
  TAPE_SCSI_ID_INDEX,
  TAPE_LUN_INDEX,
  TAPE_NAME,
  TAPE_SERIAL_NUMBER,
  TAPE_FW_REV,
  TAPE_STATUS,
  TAPE_CONDITION,
  TAPE_FW_SUBTYPE,
  TAPE_TYPE,
  TAPE_CLEAN_REQ,
  TAPE_CLEAN_TAPE_REPL,
  TAPE_CLEAN_TAPE_COUNT,
  TAPE_LIBRARY_DRIVE,
  TAPE_MAG_SIZE,
  TAPE_HOT_PLUG,
  TAPE_PLACEMENT,
  TAPE_CURRENT_WIDTH,
  TAPE_CURRENT_SPEED,
  TAPE_PROTOCOL,
  TAPE_NEGOTIATED_LINK_RATE,
};
enum tapecnt_attr : int {
  TAPECNT_CNTLR_INDEX,
  TAPECNT_BUS_INDEX,
  TAPECNT_SCSI_ID_INDEX,
  TAPECNT_LUN_INDEX,
  TAPECNT_REWRITES,
  TAPECNT_REREADS,
  TAPECNT_TOTAL_ERRORS,
  TAPECNT_TOTAL_UNCORRECTABLE,
  TAPECNT_TOTAL_BYTES,
};
enum threshold_attr : int {
  THR_CNTLR_INDEX,
  THR_INDEX,
  THR_USED_REALLOCS,
  THR_REF_HOURS,
  THR_HARD_READ_ERRS,
  THR_RECV_READ_ERRS,
  THR_HARD_WRITE_ERRS,
  THR_RECV_WRITE_ERRS,
  THR_HSEEK_ERRS,
  THR_SEEK_ERRS,
  THR_SPINUP_TIME,
  THR_FUNCT_TEST1,
  THR_FUNCT_TEST2,
  THR_FUNCT_TEST3,
  THR_DRQ_TIMEOUTS,
  THR_OTHER_TIMEOUTS,
  THR_SPINUP_RETRIES,
  THR_BAD_RECV_READS,
  THR_BAD_RECV_WRITES,
  THR_FORMAT_ERRS,
  THR_POST_ERRS,
  THR_NOT_READY_ERRS,
  THR_REALLOC_ABORTS,
  THR_HOT_PLUGS,
  THR_MEDIA_ERRS,
  THR_HARDWARE_ERRS,
  THR_ABORTED_CMDS,
  THR_SPIN_UP_ERRS,
  THR_BAD_TARGET_ERRS,
  THR_VI_USED_REALLOCS,
  THR_VI_SPINUP_TIME,
  THR_VI_FUNCT_TEST1,
  THR_VI_FUNCT_TEST2,
  THR_VI_FUNCT_TEST3,
  THR_BUS_FAULTS,
  THR_IRQ_DEGLITCHES,
};
enum phys_err_attr : int {
  ERR_CNTLR_INDEX,
  ERR_ID_INDEX,
  ERR_INDEX,
  ERR_TYPE,
  ERR_SCSI_OP,
  ERR_SCSI_STATUS,
  ERR_CAM_STATUS,
  ERR_SENSE_KEY,
  ERR_QUALIFIER,
  ERR_SENSE_CODE,
  ERR_BLOCK_VALID,
  ERR_BLOCK,
  ERR_TIME,
  ERR_USER_DESC,
  ERR_DESC,
};

// The data size of an object of the group: its values and the 4 copy-address bytes.
int group_data_size(std::span<const attr_template> group);
// Offset of row i's value in the data part.
int group_offset(std::span<const attr_template> group, int row);

// The constructors. Each creates its object in object_list, named by the family's
// directory, name and instance numbers; the first instance number is the slot given (ctlr,
// ctlrpf, accel) or pair_lower_slot of the selected controller's slot index (the others).
// NULL when the object cannot be created (its name is taken, or no memory).
OBJECT_T* make_ctlr_object(int slot);
OBJECT_T* make_ctlrpf_object(int slot);
OBJECT_T* make_accel_object(int slot);
OBJECT_T* make_log_object(int logical_drive);
OBJECT_T* make_logpf_object(int logical_drive);
// Returns the spare's existing object when there is one.
OBJECT_T* make_spare_object(int spare);
OBJECT_T* make_phys_err_object(int drive, uint16_t entry);
OBJECT_T* make_phys_object(int drive);
OBJECT_T* make_threshold_object(int drive);
// The rows of a tape drive: "qra/tapedrv.X.B.T.L" and "qra/tapecnt.X.B.T.L".
OBJECT_T* make_tapedrv_object(int controller, int bus, int target, int lun);
OBJECT_T* make_tapecnt_object(int controller, int bus, int target, int lun);
// The storage box of the bus (SAS: box) number, in the shared layout
// (agentlib/storage/box_row.h) in the storage-system directory.
OBJECT_T* make_ss_object(int bus);

// The row "<directory>/<family>.<i>.<j>..." of object_list ("qra" or "stsys"); when there is
// none, NULL after "Can't find <what> obj: <name> for device: <device>" naming the selected
// controller's device.
OBJECT_T* find_row(const char* what, const char* directory, const char* family,
                   std::initializer_list<int> instances);

// Writes the object's file when its data differs from the copy last written, or when it was
// never written; the copy then takes the data. 1 written, 0 unchanged, -1 the write failed.
int write_if_changed(OBJECT_T* object);
// Forgets the last-written copy of the object (before the object is freed), or of every
// object when object is NULL.
void forget_written_copy(const OBJECT_T* object);
