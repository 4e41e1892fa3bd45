// The agent's only road to the array controllers: the requests of the three host adapter
// driver families (QRA, VXIS, SAS), one array command or query at a time.
#pragma once

#include <cstddef>
#include <cstdint>

enum class array_family : uint8_t { qra, vxis, sas };

// The family's name, as its driver reports it ("qra", "vxis", "qnsas").
const char* family_driver_name(array_family family);

// Array command codes.
inline constexpr uint8_t ID_LOG_DRV = 0x10;
inline constexpr uint8_t ID_CTLR = 0x11;
inline constexpr uint8_t SENSE_LOG_DRV_STATUS = 0x12;
inline constexpr uint8_t ID_PDRIVE = 0x15;
inline constexpr uint8_t BLINK_DRIVE_TRAY = 0x16;
inline constexpr uint8_t SENSE_BLINKING_DRIVE_TRAY = 0x17;
inline constexpr uint8_t SENSE_CONFIG = 0x50;
inline constexpr uint8_t SENSE_CTLR_PARAMS = 0x64;
inline constexpr uint8_t SENSE_BUS_PARAMS = 0x65;
inline constexpr uint8_t SENSE_SUBSYS_INFO = 0x66;
inline constexpr uint8_t SENSE_RED_CNTL_PARM = 0x82;
inline constexpr uint8_t SCSI_PASS_THRU = 0x91;
inline constexpr uint8_t RET_PHYS_STAT = 0xA0;
inline constexpr uint8_t RET_MP_THRESHOLDS = 0xA2;
inline constexpr uint8_t RET_THRESHOLD_STATUS = 0xA3;
inline constexpr uint8_t RET_MP_CONTROLS = 0xA4;
inline constexpr uint8_t RET_ERROR_LOG = 0xA6;
inline constexpr uint8_t START_PERF_MONITOR = 0xA7;
inline constexpr uint8_t READ_PERF = 0xA8;
inline constexpr uint8_t STOP_PERF_MONITOR = 0xA9;
inline constexpr uint8_t RET_POSTED_WRITE = 0xC1;

// Direction of an array command: 1 sends the data buffer to the controller.
inline constexpr uint8_t DIRECTION_IN = 0;
inline constexpr uint8_t DIRECTION_OUT = 1;

// One array command to the controller at the driver index of the open device, in the
// selected controller's family (the selected-controller context): the data buffer is
// filled by the controller for reads; unit is a logical drive (8 bits but on SAS); drive
// is the SAS drive number; scsi_request (40 bytes, QRA only) may be null. The ioctl's
// result: negative on failure.
int qra_command(int fd, int driver_index, uint8_t code, void* data, int length, uint16_t unit,
                uint32_t parameter, uint8_t direction, uint16_t drive, const void* scsi_request);
// The same in a family given by the caller (the blink handler runs outside any pass).
int qra_family_command(array_family family, int fd, int driver_index, uint8_t code, void* data,
                       int length, uint16_t unit, uint32_t parameter, uint8_t direction,
                       uint16_t drive, const void* scsi_request);

// The driver-name request of the family (driver index 0): the NUL-terminated name in name
// (256 bytes). The ioctl's result.
int driver_name_request(array_family family, int fd, char* name);
// The controller-information request of the family into buffer (size bytes). The ioctl's
// result.
int controller_information(array_family family, int fd, int driver_index, void* buffer,
                           std::size_t size);
