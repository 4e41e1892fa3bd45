// The configuration model FcaList: the host controllers named on the command line, their
// paths to array controllers, the storage systems behind them (shared by every path that
// reaches them, counted) with controllers, accelerators, logical, physical and spare drives
// and environment, and the attachments between host controllers and storage systems. The
// registry objects and the traps are made from it. Statuses and conditions use the MIB's
// codings: a condition is 1 other, 2 ok, 3 degraded, 4 failed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agents/fca/drivemap.h"
#include "agents/fca/fcauwlow.h"

inline constexpr int FCA_BOX_LIST_SIZE = 36;  // storage systems a host controller lists
inline constexpr int FCA_LOGICAL_UNITS = 32;
inline constexpr int FCA_DATA_DRIVES = 128;
inline constexpr int FCA_AVAILABLE_SPARES = 32;
inline constexpr int FCA_BACKPLANES = 8;
inline constexpr int FCA_TEMPERATURES = 4;
inline constexpr std::uint8_t FCA_CONDITION_OTHER = 1;
inline constexpr std::uint8_t FCA_CONDITION_OK = 2;
inline constexpr std::uint8_t FCA_CONDITION_DEGRADED = 3;
inline constexpr std::uint8_t FCA_CONDITION_FAILED = 4;
inline constexpr std::size_t FCA_BLINK_SENSE_SIZE = 516;  // the blink sense reply's area
inline constexpr int FCA_PRESENT_COPY_SIZE = 20;          // identify controller 18-21 and 54-69

// The worse of two conditions (or statuses rolled up like them).
inline std::uint8_t fca_worse(std::uint8_t a, std::uint8_t b) { return a > b ? a : b; }

// Path states.
inline constexpr std::uint8_t FCA_PATH_ALIVE = 2;
inline constexpr std::uint8_t FCA_PATH_DEAD = 3;
// The family whose storage systems have environment pages (family.cpp).
inline constexpr std::uint8_t FCA_FAMILY_2 = 2;

// Controller placeholder marks.
inline constexpr std::uint8_t FCA_REAL = 1;
inline constexpr std::uint8_t FCA_PLACEHOLDER = 2;  // an unreached redundant partner

struct FcaAccelerator {
  std::uint16_t box;
  std::uint8_t io_slot;
  std::uint8_t status;  // 0 until read
  std::uint8_t bad_data;
  std::uint8_t error_code;
  std::uint8_t battery;
  std::uint8_t status_condition;
  std::uint8_t condition;
  std::uint32_t read_errors;
  std::uint32_t write_errors;
  std::uint32_t write_cache;
  std::uint32_t read_cache;
  char serial[33];
  std::uint32_t total_memory;
  std::uint8_t previous_status, previous_bad_data, previous_battery;  // for the traps
};

struct FcaController {
  std::uint16_t box;
  std::uint8_t io_slot;  // controller slot + 1; 0 in family 8
  std::uint8_t model;
  std::uint8_t condition;
  char firmware[5];
  char product_revision[2];
  char wwn[17];
  char serial[33];
  std::uint8_t status;  // 2 ok, 4 offline, 5 degraded path; 0 until refreshed
  std::uint8_t role;    // 3 active, 4 standby
  std::uint8_t redundancy_type;
  std::uint8_t redundancy_error;
  std::uint8_t rebuild_priority;
  std::uint8_t expand_priority;
  std::int32_t blink_time;
  std::uint32_t time;
  char box_name[33];  // for the traps
  std::uint8_t path_min, path_max;
  std::uint8_t visited;
  std::uint8_t standby;
  std::uint8_t placeholder;  // FCA_REAL or FCA_PLACEHOLDER
  std::int32_t refs;         // paths using this slot
  std::uint8_t status_condition;
  FcaAccelerator accel;
  std::uint8_t previous_status;
};

// The drive status counters (selector 0), all bits set until read.
struct FcaDriveCounters {
  std::uint32_t reference_minutes;
  std::uint32_t reads, reads_high, hard_read_errors, read_retries;
  std::uint32_t writes, writes_high, hard_write_errors, write_retries;
  std::uint32_t seeks, seeks_high, seek_errors, seek_errors_high;
  std::uint32_t reallocations, not_ready, bus_faults, hot_plugs;
  std::uint16_t spin_up;
  std::uint16_t other_timeouts, read_failures, write_failures, format_errors;
  std::uint16_t media_errors, hardware_errors, aborted_commands, spin_up_errors, bad_target_errors;
};

struct FcaLogical {
  FcaLogical* next;
  std::uint16_t box;
  std::uint8_t number;  // from 1
  std::uint32_t stamp;  // with data_drives, the record's identity
  std::uint16_t data_drives;
  std::uint8_t fault_tolerance;
  std::uint8_t status;
  std::uint8_t percent_rebuild;  // 255 when not rebuilding or expanding
  std::uint8_t has_accelerator;  // 3 cached, 4 not
  std::uint8_t condition;
  std::int32_t auto_reliability;  // -1 when not known
  std::uint32_t size;             // megabytes
  std::uint16_t block_size;
  std::uint32_t blocks;
  std::uint32_t rebuild_blocks;
  std::uint32_t stripe_size;                 // kilobytes
  std::uint8_t data_ids[1 + FCA_DATA_DRIVES];  // count, then ids
  std::uint8_t available_spares[1 + FCA_AVAILABLE_SPARES];
  FcaDriveMap spare_map;
  FcaDriveMap in_use_spares;
  std::uint8_t rebuilding;  // 255 when none
  std::int32_t blink_time;
  std::uint8_t accelerator_bit;  // 255 until read
  std::uint8_t replaced_count;   // (spare, replaced drive) pairs found this refresh
  std::uint8_t replaced[FCA_AVAILABLE_SPARES][2];
  std::uint8_t previous_status;
};

struct FcaPhysical {
  FcaPhysical* next;
  std::uint16_t box;
  std::uint8_t id;  // drive map id
  char model[41];
  char serial[41];
  char firmware[9];
  std::uint8_t bus;  // of the id, from 1
  std::uint8_t bay;
  std::uint8_t type;
  std::uint8_t has_monitoring;
  std::uint8_t hot_plug;
  std::uint8_t placement;  // 3 external, 2 internal
  std::uint32_t size;      // megabytes
  std::uint8_t pre_failure;
  std::uint8_t width, speed;
  std::uint8_t rotation;
  std::uint8_t sata_version;
  std::uint8_t status;
  std::uint8_t condition;
  std::uint8_t failure_code;
  std::uint8_t smart_status;
  std::int32_t blink_time;
  FcaDriveCounters counters;
  std::uint8_t function_tests[3];            // percent of the threshold, 255 unknown
  std::uint8_t threshold_function_tests[3];  // 80 when a threshold is set, else 255
  std::uint16_t threshold_spin_up;           // 0xFFFF none
  std::int32_t threshold_reallocations;      // -1 none
  std::uint16_t threshold_values[3];
  std::uint8_t exceeded[5];  // reallocations, spin-up, tests 1-3: 1 no, 2 yes, 3 not available
  std::uint8_t monitoring_read;
  std::uint8_t previous_status;
};

struct FcaSpare {
  FcaSpare* next;
  std::uint16_t box;
  std::uint8_t id;
  std::uint8_t status;  // 2 inactive, 3 failed, 4 rebuilding, 5 active
  std::uint8_t condition;
  std::uint8_t percent_rebuild;  // 255 none
  std::uint8_t replaced_bus, replaced_bay;  // 255 none
  std::uint8_t bus, bay;
  std::uint8_t updated;
  std::uint8_t previous_status;
};

struct FcaIoSlot {
  std::uint8_t number;
  std::uint8_t controller_type;
};

struct FcaPowerSupply {
  std::uint8_t number;
  std::uint8_t bay;
  std::uint8_t status;
  std::uint8_t ups_status;
  std::uint8_t condition;
  char serial[24];
  char board_revision[8];
  char firmware_revision[8];
  std::uint8_t previous_status, previous_ups_status;
};

struct FcaFan {
  std::uint8_t number;
  std::uint8_t location;
  std::uint8_t status;
  std::uint8_t condition;
  char serial[24];
  char board_revision[8];
  std::uint8_t previous_status;
};

struct FcaTemperature {
  std::uint8_t number;
  std::uint8_t location;
  std::uint8_t status;
  std::uint8_t condition;
  std::uint8_t value, limit, hysteresis;
  std::uint8_t previous_status;
};

struct FcaBackplane {
  std::uint8_t number;  // bus + 1
  std::uint8_t absent;
  char firmware[5];
  char vendor[9];
  char model[17];
  char serial[41];
  std::uint8_t board_revision;
  std::uint8_t speed;
  std::uint8_t placement;
  std::uint8_t drive_bays;
  std::uint8_t duplex;
  std::uint8_t version;
  std::uint8_t fan_status, temperature_status, power_status;
  std::uint8_t fan_condition, temperature_condition, power_condition;
  std::uint8_t condition;
  std::uint8_t previous_fan, previous_temperature, previous_power;
};

// A storage system, shared by every path that leads to it.
struct FcaBox {
  FcaBox* next;
  std::uint16_t number;  // the chassis index of all its objects
  std::uint8_t connection_type;
  std::uint8_t overall_condition;
  char serial[33];
  char name[33];
  char system_board_serial[24];
  char power_board_serial[24];
  char scsi_board_serial[24];
  char system_board_revision[7];
  char power_board_revision[7];
  char scsi_board_revision[7];
  std::uint32_t time;
  std::uint8_t power_condition, fan_condition, temperature_condition, controller_condition;
  std::uint8_t logical_condition, physical_condition, backplane_condition;
  std::uint8_t model;  // family code
  char wwn[17];
  std::uint8_t io_module_type;
  FcaIoSlot io_slots[2];
  FcaPowerSupply supplies[2];
  FcaFan fans[2];
  FcaTemperature temperatures[FCA_TEMPERATURES];
  FcaBackplane backplanes[FCA_BACKPLANES];
  std::uint8_t fan_count, temperature_count, supply_count;
  FcaController* controllers[2];
  FcaLogical* logicals;    // by number
  FcaPhysical* physicals;  // by drive id
  FcaSpare* spares;        // by drive id
  FcaMapGeometry geometry;
  FcaDriveMap external;
  FcaDriveMap configured;
  // Of the contents refresh: the drives its logical drive status replies report failed,
  // and the spares in use.
  FcaDriveMap failed;
  FcaDriveMap in_use_spares;
  std::uint32_t accelerator_map;  // logical drives the accelerator caches, bit number - 1
  std::uint8_t has_backplanes;    // a backplane answered its bus parameters
  std::uint8_t has_environment;   // environment pages (family 2)
  // The present maps of the last identify controller a refresh read: a change rebuilds the
  // physical drives.
  std::uint8_t present_copy[FCA_PRESENT_COPY_SIZE];
  std::uint8_t blink_sense[FCA_BLINK_SENSE_SIZE];  // the last SENSE_BLINKING_DRIVE_TRAY reply
  std::int32_t blink_result;                       // and its command result
  std::uint8_t family8;
  std::uint8_t redundant;
  std::int32_t refs;  // paths that lead here
};

struct FcaPath {
  FcaPath* next;
  FcaHandle* handle;
  std::uint32_t key;  // the path's identity within its host controller
  FcaBox* box;
  std::uint8_t slot;    // of the array controller in its storage system
  std::uint8_t state;   // 2 alive, 3 not
  std::uint8_t number;  // controller slot + 1; 0 in family 8
  std::uint8_t counted;  // the path holds a reference of its slot's controller
};

struct FcaHost {
  FcaHost* next;
  FcaHandle* handle;
  std::uint32_t index;
  std::uint8_t slot;
  std::uint8_t model;
  std::uint8_t status;
  std::uint8_t vxis;  // VXIS host controllers get no host object
  std::uint8_t condition;
  std::uint8_t overall_condition;
  char wwn[19];
  std::uint16_t boxes[1 + FCA_BOX_LIST_SIZE];  // count, then numbers, one per path
  std::uint16_t tape_controllers[1];           // always empty
  char location[129];
  FcaPath* paths;  // by key
};

struct FcaFibreAttachment {
  FcaFibreAttachment* next;
  std::uint32_t index;
  std::uint32_t host_index;
  std::uint8_t host_port;
  std::uint8_t device_type;
  std::uint16_t device_index;  // storage-system number
  std::uint8_t device_port;    // controller slot + 1
};

struct FcaScsiAttachment {
  FcaScsiAttachment* next;
  std::uint32_t index;
  std::uint8_t controller;  // the host controller's slot
  std::uint8_t port, target, lun;
  std::uint16_t box;
  std::uint8_t io_slot;  // the path's controller number
  std::uint8_t path_status;
  std::uint8_t path_condition;
};

struct FcaList {
  FcaHost* hosts;  // by index
  FcaFibreAttachment* fibre_attachments;  // by index, rebuilt in every refresh
  FcaScsiAttachment* scsi_attachments;
  std::uint8_t overall_condition = FCA_CONDITION_OTHER;
  std::uint8_t config_changed;
  FcaBox* boxes;              // the storage-system list, by number
  std::uint16_t box_counter;  // a new storage system takes the next number
};

// Builds the model through the driver layer, taking over what is still there: 0, or the
// first failure (the host controllers handled so far form the new list).
int build_fca_list(FcaList* list);
// Frees every record and handle of the model; it is empty afterwards.
void free_fca_list(FcaList* list);
// The numbering restarts with the rescan of the driver layer: a storage system found in the
// next build takes the lowest number no present one holds.
void restart_box_numbering(FcaList* list);

// Storage-system identity from subsystem information (1024 bytes).
struct FcaBoxIdentity {
  char serial[33];
  char scsi_board_serial[24];
  char wwn[17];
};
FcaBoxIdentity fca_box_identity(const std::uint8_t* info);
bool fca_same_box(const FcaBoxIdentity& a, const FcaBoxIdentity& b);

// Attachment index packing.
std::uint32_t fca_fibre_index(std::uint32_t host_index, std::uint8_t host_port, std::uint8_t device_type,
                              std::uint16_t device_index, std::uint8_t device_port);
std::uint32_t fca_scsi_index(std::uint8_t slot, std::uint8_t port, std::uint8_t target, std::uint8_t lun);

// The storage-system record of a number, nullptr when none.
FcaBox* fca_find_box(const FcaList& list, std::uint16_t number);
