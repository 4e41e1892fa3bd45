// Simulator of the drive-array host adapter drivers (QRA and SAS; the VXIS form of the
// pass-through is read too): the driver's name, the controllers behind it by driver index
// and the replies of their array commands, all from the state file. Commands that send data
// to a controller are kept in the state. The VXIS host controllers' simulator (vxis.cpp)
// answers the array commands of its controller through qra_array_command.
//
//   [driver]               name = qra
//   [controller I]         info = <controller-information reply>   (none: the request fails)
//   [command I:0xCC]       data, unit.U, parameter.P, drive.N = <reply>; fail = yes
//   [sent I:0xCC]          count, data: kept by the simulator
//   [scsi I:B:T]           the SCSI target at bus B, target T (scsi_target.cpp), answering
//                          the SCSI form of the VXIS and SAS pass-through and the SCSI
//                          request of the QRA SCSI pass-through command
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/le.h"
#include "platform/dev/qra.h"
#include "platform/dev/sim.h"
#include "platform/dev/tape.h"

namespace tvk {

namespace {

using namespace qra;

// The argument record and the buffer its address names (length bytes); EINVAL or EFAULT.
int argument(const dev_call& call, std::uint32_t* index, std::span<std::uint8_t>* buffer) {
  if (call.block.size() != ARG_SIZE) return EINVAL;
  *index = le_get32(call.block.data() + ARG_INDEX);
  std::size_t length = le_get32(call.block.data() + ARG_LENGTH);
  *buffer = dev_mapped(call, ARG_KEY, length);
  return buffer->size() == length && length > 0 ? 0 : EFAULT;
}

// Copies the reply into the zeroed buffer, cut to its length.
void fill(std::span<std::uint8_t> buffer, const std::vector<std::uint8_t>& reply) {
  std::size_t n = std::min(buffer.size(), reply.size());
  if (!buffer.empty()) std::memset(buffer.data(), 0, buffer.size());
  if (n > 0) std::memcpy(buffer.data(), reply.data(), n);
}

int driver_name(dev_call& call) {
  std::uint32_t index = 0;
  std::span<std::uint8_t> buffer;
  if (int err = argument(call, &index, &buffer); err != 0) return err;
  std::string_view name = state_get(call.state, state_section(call.state, "driver", ""), "name");
  if (name.empty()) return EIO;
  std::vector<std::uint8_t> reply(name.begin(), name.end());
  reply.push_back(0);
  fill(buffer, reply);
  return 0;
}

int controller_info(dev_call& call) {
  std::uint32_t index = 0;
  std::span<std::uint8_t> buffer;
  if (int err = argument(call, &index, &buffer); err != 0) return err;
  int controller = state_section(call.state, "controller", std::to_string(index));
  if (controller < 0 || state_next_entry(call.state, controller, "info") < 0) return ENXIO;
  std::vector<std::uint8_t> reply;
  if (state_bytes(state_get(call.state, controller, "info"), &reply, nullptr) != 0) return EIO;
  fill(buffer, reply);
  return 0;
}

// The entry of the section whose key is "<prefix>.<number>" with that number, -1 when none.
int numbered_entry(const dev_state& state, int section, std::string_view prefix,
                   std::int64_t number) {
  for (int e = state_next_entry(state, section, ""); e >= 0;
       e = state_next_entry(state, section, "", e)) {
    std::string_view key = state_entry_key(state, e);
    if (key.size() <= prefix.size() + 1 || !key.starts_with(prefix) || key[prefix.size()] != '.')
      continue;
    std::int64_t n = 0;
    if (state_int(key.substr(prefix.size() + 1), &n) == 0 && n == number) return e;
  }
  return -1;
}

// The reply entry of the command: the most specific of drive.N, parameter.P, unit.U, data.
int reply_entry(const dev_state& state, int section, const dev_array_command& c) {
  int e = c.drive >= 0 ? numbered_entry(state, section, "drive", c.drive) : -1;
  if (e < 0) e = numbered_entry(state, section, "parameter", c.parameter);
  if (e < 0) e = numbered_entry(state, section, "unit", c.unit);
  if (e < 0) e = state_next_entry(state, section, "data");
  return e;
}

void keep_sent(dev_state& state, const std::string& id, std::span<const std::uint8_t> data) {
  int sent = state_section(state, "sent", id);
  if (sent < 0) sent = state_add_section(&state, "sent", id);
  std::int64_t count = 0;
  if (state_int(state_get(state, sent, "count"), &count) != 0) count = 0;
  state_set(&state, sent, "count", std::to_string(count + 1));
  state_set(&state, sent, "data", state_format_bytes(data));
}

}  // namespace

// A command fails without its section, when the section says so, and, when it reads data,
// when no key of the section answers it.
int qra_array_command(dev_call& call, const dev_array_command& c) {
  char id[32];
  std::snprintf(id, sizeof id, "%u:0x%02x", c.index, c.code);
  int section = state_section(call.state, "command", id);
  if (section < 0 || state_flag(call.state, section, "fail")) return EIO;
  if (c.sends) {
    keep_sent(call.state, id, c.data);
    return 0;
  }
  int entry = reply_entry(call.state, section, c);
  if (entry < 0) return EIO;
  std::vector<std::uint8_t> reply;
  if (state_bytes(state_entry_value(call.state, entry), &reply, nullptr) != 0) return EIO;
  fill(c.data, reply);
  return 0;
}

namespace {

int qra_pass_thru(dev_call& call) {
  dev_array_command c;
  std::span<std::uint8_t> block;
  if (int err = argument(call, &c.index, &block); err != 0) return err;
  if (block.size() != BLOCK_SIZE) return EINVAL;
  c.code = block[BLOCK_CODE];
  c.unit = block[BLOCK_UNIT];
  c.parameter = le_get32(block.data() + BLOCK_PARAMETER);
  c.sends = block[BLOCK_DIRECTION] == DIRECTION_OUT;
  std::size_t length = le_get32(block.data() + BLOCK_LENGTH);
  c.data = dev_mapped(call, BLOCK_DATA_KEY, length);
  if (c.data.size() != length) return EFAULT;
  if (le_get32(block.data() + BLOCK_SCSI_LENGTH) == 0) return qra_array_command(call, c);
  std::span<std::uint8_t> scsi = dev_mapped(call, BLOCK_SCSI_KEY, SCSI_REQUEST_SIZE);
  if (scsi.empty()) return EFAULT;
  // A target with a section of its own answers the CDB; the others answer as commands.
  char id[32];
  std::snprintf(id, sizeof id, "%u:%u:%u", c.index, scsi[SCSI_BUS], scsi[SCSI_TARGET]);
  int target = state_section(call.state, "scsi", id);
  if (target < 0) return qra_array_command(call, c);
  std::size_t cdb_length = scsi[SCSI_CDB_LENGTH];
  if (cdb_length == 0 || cdb_length > SCSI_CDB_SIZE) return EINVAL;
  return scsi_target_reply(call.state, target, scsi.subspan(SCSI_CDB, cdb_length), c.data);
}

// The SCSI form: a CDB for the target the LUN address names, in place of a command block
// (the command-block length holds the CDB's).
int scsi_pass_thru(dev_call& call, std::uint32_t index, std::span<const std::uint8_t> request) {
  std::size_t cdb_length = le_get32(request.data() + REQ_COMMAND_LENGTH);
  if (cdb_length == 0 || cdb_length > tape::MAX_CDB) return EINVAL;
  std::size_t length = le_get16(request.data() + REQ_LENGTH);
  std::span<std::uint8_t> data = dev_mapped(call, REQ_DATA_KEY, length);
  if (data.size() != length) return EFAULT;
  int target = scsi_address_section(call.state, index, request.subspan(tape::REQ_LUN_ADDRESS, 8));
  return scsi_target_reply(call.state, target, request.subspan(tape::REQ_CDB, cdb_length), data);
}

int vxis_pass_thru(dev_call& call) {
  dev_array_command c;
  std::span<std::uint8_t> request;
  if (int err = argument(call, &c.index, &request); err != 0) return err;
  bool sas = request.size() == SAS_REQUEST_SIZE;
  if (!sas && request.size() != VXIS_REQUEST_SIZE) return EINVAL;
  std::span<std::uint8_t> command = dev_mapped(call, REQ_COMMAND_KEY, COMMAND_BLOCK_SIZE);
  std::uint32_t cdb_length = le_get32(request.data() + REQ_COMMAND_LENGTH);
  if (command.empty() && cdb_length > 0 && cdb_length <= tape::MAX_CDB)
    return scsi_pass_thru(call, c.index, request);
  if (command.empty()) return EFAULT;
  c.code = command[CMD_CODE];
  c.unit = sas ? le_get16(command.data() + CMD_UNIT) : command[CMD_UNIT];
  c.parameter = le_get32(command.data() + (sas ? SAS_CMD_PARAMETER : VXIS_CMD_PARAMETER));
  if (sas) c.drive = le_get16(request.data() + SAS_REQ_DRIVE);
  c.sends = request[REQ_DIRECTION] == DIRECTION_OUT;
  std::size_t length = le_get16(request.data() + REQ_LENGTH);
  c.data = dev_mapped(call, REQ_DATA_KEY, length);
  if (c.data.size() != length) return EFAULT;
  return qra_array_command(call, c);
}

}  // namespace

int qra_ioctl(dev_call& call) {
  switch (call.request) {
    case QRA_GET_NAME:
    case VXIS_GET_NAME:
      return driver_name(call);
    case QRA_CTLR_INFO:
    case VXIS_CTLR_INFO:
      return controller_info(call);
    case QRA_PASS_THRU:
      return qra_pass_thru(call);
    case VXIS_PASS_THRU:
      return vxis_pass_thru(call);
    default:
      return ENOTTY;
  }
}

}  // namespace tvk
