// Array controller commands: the command block of each command the agent sends, with its
// length, direction and result rule, the SCSI read of the environment pages, and the hex
// texts and sorted lists the model and the driver layer share.
#pragma once

#include <cstdint>

#include "agents/fca/fcablock.h"
#include "agents/fca/fcauwlow.h"

// Command codes.
inline constexpr std::uint8_t FCA_IDENTIFY_LOGICAL = 0x10;
inline constexpr std::uint8_t ID_CTLR = 0x11;
inline constexpr std::uint8_t FCA_LOGICAL_STATUS = 0x12;
inline constexpr std::uint8_t ID_PDRIVE = 0x15;
inline constexpr std::uint8_t BLINK_DRIVE_TRAY = 0x16;
inline constexpr std::uint8_t SENSE_BLINKING_DRIVE_TRAY = 0x17;
inline constexpr std::uint8_t FCA_LOGICAL_CONFIG = 0x50;
inline constexpr std::uint8_t FCA_CONTROLLER_PARAMS = 0x64;
inline constexpr std::uint8_t FCA_BUS_PARAMS = 0x65;
inline constexpr std::uint8_t FCA_SUBSYSTEM_INFO = 0x66;
inline constexpr std::uint8_t FCA_LOGICAL_PARAMS = 0x70;
inline constexpr std::uint8_t RET_PHYS_STAT = 0xA0;
inline constexpr std::uint8_t FCA_DRIVE_THRESHOLDS = 0xA2;
inline constexpr std::uint8_t FCA_DRIVE_MONITORING = 0xA4;
inline constexpr std::uint8_t FCA_ACCEL_STATUS = 0xC1;
inline constexpr std::uint8_t FCA_EVENT_NOTIFY = 0xD0;

// Environment pages and their SCSI targets.
inline constexpr std::uint8_t FCA_PAGE_FAN = 0x83;
inline constexpr std::uint8_t FCA_PAGE_SUPPLIES = 0x84;
inline constexpr std::uint8_t FCA_PAGE_TEMPERATURES = 0x85;
inline constexpr std::uint8_t FCA_PAGE_BACKPLANE = 0x87;  // target: bus + 1
inline constexpr std::uint8_t FCA_PAGE_LENGTH = 252;

// The transport the wrappers send through: FcaPassthrough. Tests put in one that fills
// the sense data, which the transports of this system never do.
using fca_transport_fn = int (*)(FcaHandle* path, FcaCommandBlock* block, void* data);
extern fca_transport_fn fca_transport;

// A zeroed block filled for a command.
void fca_command_block(FcaCommandBlock* block, std::uint8_t opcode, std::uint8_t unit,
                       std::uint8_t direction, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5,
                       std::uint8_t b6, std::uint32_t length);

// One wrapper per command: the reply or data buffer holds the command's length. 0, or the
// transport's failure after the command's result rule.
int fca_identify_logical_drive(FcaHandle* path, std::uint8_t unit, void* reply);    // 512
int fca_identify_controller(FcaHandle* path, void* reply);                          // 512
int fca_logical_drive_status(FcaHandle* path, std::uint8_t unit, std::uint32_t length, void* reply);
int fca_identify_physical_drive(FcaHandle* path, std::uint8_t drive, void* reply);  // 1536
int fca_blink_drive_tray(FcaHandle* path, void* data);                              // 512, sent
int fca_sense_blinking_drive_tray(FcaHandle* path, void* reply);                    // 512
int fca_logical_drive_config(FcaHandle* path, std::uint8_t unit, void* reply);      // 512
int fca_controller_parameters(FcaHandle* path, void* reply);                        // 512
int fca_bus_parameters(FcaHandle* path, std::uint8_t bus, void* reply);             // 512
// 1024; with ready, *ready is cleared first and set when the controller is becoming ready
// or reports a power-on or reset.
int fca_subsystem_info(FcaHandle* path, void* reply, std::uint8_t* ready);
int fca_logical_drive_parameters(FcaHandle* path, std::uint8_t unit, void* reply);  // 1536
int fca_drive_status(FcaHandle* path, std::uint8_t drive, std::uint8_t selector, void* reply);  // 256
int fca_drive_thresholds(FcaHandle* path, std::uint8_t drive, void* reply);         // 160
int fca_drive_monitoring(FcaHandle* path, std::uint8_t drive, void* reply);         // 128
int fca_accelerator_status(FcaHandle* path, void* reply);                           // 512
int fca_event_notification(FcaHandle* path, void* reply);                           // 512

// The environment page read: FcaScsiPassthrough's result.
void fca_environment_request(FcaScsiRequest* request, std::uint8_t target, std::uint8_t page,
                             std::uint8_t length);
int fca_read_environment(FcaHandle* path, std::uint8_t target, std::uint8_t page,
                         std::uint8_t length, void* buffer);

// Two upper-case hex digits per byte into buffer (2n + 1 bytes); returns buffer.
char* fca_hex_text(char* buffer, const std::uint8_t* bytes, int n);
// The same; a value of zeros only gives the empty text (world wide names).
char* fca_hex_id(char* buffer, const std::uint8_t* bytes, int n);

// Inserts value into a list of a u16 count followed by up to capacity entries, before the
// first larger entry. 0, or -1 without change when the list is full.
int fca_sorted_insert(std::uint16_t* list, int capacity, std::uint16_t value);
