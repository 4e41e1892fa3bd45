// The tape transport: a SCSI command to a tape drive or library on an array controller's
// buses, through the controller's own pass-through (VXIS and SAS) or the SDI request of a
// tape node (QRA); the array commands the tape inventory asks; and the probes that tell
// whether tapes exist at all.
#pragma once

#include <cstdint>

#include "agents/array/command.h"
#include "agents/array/tape_scsi.h"

// One per array controller: its family's host-adapter device and driver index. The VXIS and
// SAS families carry SCSI commands themselves; QRA controllers go through the SDI device.
struct tape_handle {
  int fd = -1;
  int driver_index = 0;
  int32_t reserved = 0;
  array_family family = array_family::qra;
};

// Set by the start-up probe when a tape node opens; the last-block flag follows the first
// byte of a 512-byte SDI reply.
extern bool tape_drives_present;
extern bool tape_counters_present;
extern bool tape_last_block_zero;

// The SCSI command of the request; length is the data length asked for. 0, or -1 after its
// message (the caller keeps what it had).
int tape_scsi_command(const tape_handle& h, const scsi_request& r, int length, uint8_t* data);

// The array request of the tape inventory: byte 1 the command code, byte 2 the bus, byte 5
// the drive byte, u16 at 6 the value 1, u32 at 8 the data length.
inline constexpr int TAPE_ARRAY_REQUEST_SIZE = 12;
void tape_array_request(uint8_t* out, uint8_t code, uint8_t bus, uint8_t drive,
                        uint32_t length);
// The array command of the request into data. 0, or -1 after its message.
int tape_array_command(const tape_handle& h, const uint8_t* request, uint8_t* data);

// Keeps the descriptor of an open tape node for the SDI requests (an earlier one is closed).
// 0. The SDI requests go to the node's own descriptor, so no device node is made for them.
int open_sdi_passthrough(int fd);
// Closes the kept descriptor (a fresh start, or the agent's end).
void close_sdi_passthrough();

// The start-up probe: for every controller number 0-31 the first of buses 0-2 and targets
// 0-15 whose node "/dev/rmt/c%db%dt%dl0" opens sets both presence flags and clears the
// last-block flag. The count of controllers found with a tape node.
int probe_tape_devices();
