// The requests of the three driver families. Request blocks keep their byte layout with 0
// in their address slots; the buffers they name travel beside them (platform/dev/qra.h).
#include "agents/array/command.h"

#include <cstring>

#include "agents/array/controller.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/dev/qra.h"

namespace {

using namespace tvk::qra;

// Turns one array command or query into the request layout of the selected driver family and
// passes it to tvk::dev_ioctl. The public functions choose the form by family: QRA has its own
// command block, while VXIS and SAS share a builder that differs in size and in a few fields. Each
// request is a short argument record with the driver index and a length, plus a list that ties
// each buffer to its slot. All blocks live on the stack for one call, and the ioctl's result goes
// back unchanged. Only qra_command depends on the selected controller; the other public functions
// are told the family.
void put_argument(uint8_t* arg, int driver_index, std::size_t length) {
  tvk::le_put32(arg + ARG_INDEX, static_cast<uint32_t>(driver_index));
  tvk::le_put32(arg + ARG_LENGTH, static_cast<uint32_t>(length));
}

// A negative length becomes 0; cast directly to size_t it would turn into a huge buffer size.
std::size_t byte_length(int length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

// The QRA command block {code, unit, parameter, 0, direction, data, length, SCSI request}.
int qra_block_command(int fd, int driver_index, uint8_t code, void* data, int length,
                      uint16_t unit, uint32_t parameter, uint8_t direction,
                      const void* scsi_request) {
  // Starting from zeros keeps the address slots at 0, and the SCSI length too when there is no
  // SCSI request.
  uint8_t block[BLOCK_SIZE] = {};
  block[BLOCK_CODE] = code;
  // The unit has one byte here, so only the low 8 bits are sent: 0x0105 would go out as 5.
  block[BLOCK_UNIT] = static_cast<uint8_t>(unit);
  tvk::le_put32(block + BLOCK_PARAMETER, parameter);
  block[BLOCK_DIRECTION] = direction;
  tvk::le_put32(block + BLOCK_LENGTH, static_cast<uint32_t>(byte_length(length)));
  if (scsi_request != nullptr) tvk::le_put32(block + BLOCK_SCSI_LENGTH, SCSI_REQUEST_SIZE);
  uint8_t arg[ARG_SIZE] = {};
  // The length in the argument record is that of the command block; the data length travels inside
  // the block.
  put_argument(arg, driver_index, sizeof block);
  // The cast only fits the pointer to the buffer list's type. Without a SCSI request that entry
  // has a null pointer and size 0.
  const tvk::dev_buffer buffers[] = {
      {.slot = ARG_KEY, .data = block, .size = sizeof block},
      {.slot = BLOCK_DATA_KEY, .data = data, .size = byte_length(length)},
      {.slot = BLOCK_SCSI_KEY, .data = const_cast<void*>(scsi_request),
       .size = scsi_request != nullptr ? SCSI_REQUEST_SIZE : 0},
  };
  return tvk::dev_ioctl(fd, QRA_PASS_THRU, arg, sizeof arg, buffers);
}

// The VXIS pass-through request (314 bytes) and its SAS form (316 bytes: a 16-bit unit in
// the command block and the drive number at the end).
int pass_thru_command(bool sas, int fd, int driver_index, uint8_t code, void* data, int length,
                      uint16_t unit, uint32_t parameter, uint8_t direction, uint16_t drive) {
  // The array has room for the larger SAS form; size tells how much of it is used, 316 or 314
  // bytes.
  uint8_t request[SAS_REQUEST_SIZE] = {};
  std::size_t size = sas ? SAS_REQUEST_SIZE : VXIS_REQUEST_SIZE;
  request[REQ_DIRECTION] = direction;
  // This length field has 16 bits, against 32 in the QRA block, so data for these two families
  // must stay within 65535 bytes.
  tvk::le_put16(request + REQ_LENGTH, static_cast<uint32_t>(byte_length(length)));
  tvk::le_put32(request + REQ_COMMAND_LENGTH, COMMAND_BLOCK_SIZE);
  uint8_t command[COMMAND_BLOCK_SIZE] = {};
  command[CMD_CODE] = code;
  // The wider SAS unit gives the parameter a different offset, so the two forms cannot share these
  // writes. The drive number has a place only in the SAS form.
  if (sas) {
    tvk::le_put16(command + CMD_UNIT, unit);
    tvk::le_put32(command + SAS_CMD_PARAMETER, parameter);
    tvk::le_put16(request + SAS_REQ_DRIVE, drive);
  } else {
    command[CMD_UNIT] = static_cast<uint8_t>(unit);
    tvk::le_put32(command + VXIS_CMD_PARAMETER, parameter);
  }
  uint8_t arg[ARG_SIZE] = {};
  put_argument(arg, driver_index, size);
  const tvk::dev_buffer buffers[] = {
      {.slot = ARG_KEY, .data = request, .size = size},
      {.slot = REQ_COMMAND_KEY, .data = command, .size = sizeof command},
      {.slot = REQ_DATA_KEY, .data = data, .size = byte_length(length)},
  };
  // Both families use the same request code; the length in the argument record differs between
  // them.
  return tvk::dev_ioctl(fd, VXIS_PASS_THRU, arg, sizeof arg, buffers);
}

int qra_vxis_command(int fd, int driver_index, uint8_t code, void* data, int length,
                     uint16_t unit, uint32_t parameter, uint8_t direction) {
  // The 0 fills the drive parameter, which the VXIS form does not use.
  return pass_thru_command(false, fd, driver_index, code, data, length, unit, parameter,
                           direction, 0);
}

int qra_sas_command(int fd, int driver_index, uint8_t code, void* data, int length,
                    uint16_t unit, uint32_t parameter, uint8_t direction, uint16_t drive) {
  return pass_thru_command(true, fd, driver_index, code, data, length, unit, parameter,
                           direction, drive);
}

// A request of the short argument record alone: {driver index, length, buffer}.
int buffer_request(int fd, unsigned long request, int driver_index, void* buffer,
                   std::size_t size) {
  uint8_t arg[ARG_SIZE] = {};
  // Here the length is that of the caller's buffer itself, as no command block lies between.
  put_argument(arg, driver_index, size);
  const tvk::dev_buffer buffers[] = {{.slot = ARG_KEY, .data = buffer, .size = size}};
  return tvk::dev_ioctl(fd, request, arg, sizeof arg, buffers);
}

}  // namespace

const char* family_driver_name(array_family family) {
  // QRA leaves the switch and shares the final return, so a family added to the enum without a
  // case here would be named "qra".
  switch (family) {
    case array_family::vxis:
      return "vxis";
    case array_family::sas:
      return "qnsas";
    case array_family::qra:
      break;
  }
  return "qra";
}

int qra_family_command(array_family family, int fd, int driver_index, uint8_t code, void* data,
                       int length, uint16_t unit, uint32_t parameter, uint8_t direction,
                       uint16_t drive, const void* scsi_request) {
  // Arguments a family has no place for are dropped without an error: drive for QRA and VXIS,
  // scsi_request for VXIS and SAS.
  switch (family) {
    case array_family::vxis:
      return qra_vxis_command(fd, driver_index, code, data, length, unit, parameter, direction);
    case array_family::sas:
      return qra_sas_command(fd, driver_index, code, data, length, unit, parameter, direction,
                             drive);
    case array_family::qra:
      break;
  }
  return qra_block_command(fd, driver_index, code, data, length, unit, parameter, direction,
                           scsi_request);
}

int qra_command(int fd, int driver_index, uint8_t code, void* data, int length, uint16_t unit,
                uint32_t parameter, uint8_t direction, uint16_t drive, const void* scsi_request) {
  // The family is read from current at the time of the call, so the controller must be selected
  // beforehand and fd must belong to its driver.
  return qra_family_command(current.family, fd, driver_index, code, data, length, unit,
                            parameter, direction, drive, scsi_request);
}

int driver_name_request(array_family family, int fd, char* name) {
  // SAS uses the VXIS request codes for the name, as it does for commands.
  unsigned long request = family == array_family::qra ? QRA_GET_NAME : VXIS_GET_NAME;
  // The caller's buffer must hold NAME_SIZE bytes; clearing it keeps an earlier name from showing
  // through.
  std::memset(name, 0, NAME_SIZE);
  return buffer_request(fd, request, 0, name, NAME_SIZE);
}

int controller_information(array_family family, int fd, int driver_index, void* buffer,
                           std::size_t size) {
  // Unlike the name request, this leaves the buffer uncleared, so its old content may remain after
  // a failure.
  unsigned long request = family == array_family::qra ? QRA_CTLR_INFO : VXIS_CTLR_INFO;
  return buffer_request(fd, request, driver_index, buffer, size);
}
