// The attribute templates of the agent's object families and the constructors that turn a
// family into a registry object. The order of a family's attributes is part of the registry
// file format: the SMUX daemon keeps each MIB object's attribute position once found.
// Values are packed one after the other without alignment, then 4 bytes that stand for the
// address of the object's last-written copy (always 0 here).
#pragma once

#include <cstdint>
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
extern const std::span<const attr_template> ss_group;
// The attribute names of the trap objects (items typed by each trap).
extern const std::span<const attr_template> controller_status_trap_group;   // 3033
extern const std::span<const attr_template> logical_status_trap_group;      // 3034
extern const std::span<const attr_template> spare_status_trap_group;        // 3047
extern const std::span<const attr_template> physical_status_trap_group;     // 3046
extern const std::span<const attr_template> drive_threshold_trap_group;     // 3037
extern const std::span<const attr_template> accel_status_trap_group;        // 3038
extern const std::span<const attr_template> accel_bad_data_trap_group;      // 3039
extern const std::span<const attr_template> accel_battery_trap_group;       // 3040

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
OBJECT_T* make_ss_object(int bus);

// Writes the object's file when its data differs from the copy last written, or when it was
// never written; the copy then takes the data. 1 written, 0 unchanged, -1 the write failed.
int write_if_changed(OBJECT_T* object);
// Forgets the last-written copy of the object (before the object is freed), or of every
// object when object is NULL.
void forget_written_copy(const OBJECT_T* object);
