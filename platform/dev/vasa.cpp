// Simulator of the vasa fibre-channel host adapter driver: one host controller per state
// file, its loop of nodes, and behind each node the array controller in one slot of a
// storage system (fcarray.cpp). Every request is kept in the state (fchost.cpp).
#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/dev/fcdrv.h"
#include "platform/dev/fcsim.h"
#include "platform/dev/le.h"

namespace tvk {

namespace {

// A node's switch "errno = N" fails its requests with N; a node without a section does
// not answer (ENXIO).
int node_error(const dev_state& state, int node) {
  // A negative index means the state file has no section for the node, so nothing can be looked up
  // for it.
  if (node < 0) return ENXIO;
  std::int64_t err = fc_number(state, node, "errno", 0);
  // Values outside 1 to 4095 count as no error, so "errno = 5" fails the request with 5 while
  // "errno = 5000" lets it through.
  return err > 0 && err < 4096 ? static_cast<int>(err) : 0;
}

// A node without a "state" key counts as state 1 and is present. Only pass_through asks this;
// node_info still reports a state such as 4 to the caller.
bool node_present(const dev_state& state, int node) {
  std::int64_t s = fc_number(state, node, "state", 1);
  return s >= 1 && s <= 3;
}

int host_info(dev_call& call, std::span<std::uint8_t> record) {
  // A mapping that failed is an empty span, so this one test covers both a missing buffer and a
  // short one.
  if (record.size() < VASA_HOST_INFO_SIZE) return EFAULT;
  const dev_state& st = call.state;
  int host = state_section(st, "host", "");
  if (std::int64_t err = fc_number(st, host, "errno", 0); err > 0 && err < 4096)
    return static_cast<int>(err);
  std::vector<std::uint8_t> wwn;
  if (state_bytes(state_get(st, host, "wwn"), &wwn, nullptr) != 0) return EIO;
  // Cleared only after the checks above, so a request that fails leaves the caller's record as it
  // was.
  std::fill(record.begin(), record.end(), 0);
  le_put32(record.data() + VASA_HOST_SLOT, static_cast<std::uint32_t>(fc_number(st, host, "slot", 0)));
  // At most 8 bytes are taken; a shorter name leaves the zeros from the fill behind it.
  std::copy_n(wwn.begin(), std::min<std::size_t>(wwn.size(), 8), record.begin() + VASA_HOST_WWN);
  auto board = static_cast<std::uint32_t>(fc_number(st, host, "board-id", 0));
  // The board id goes in with its highest byte first, unlike the little-endian words around it:
  // 0x12345678 becomes 12 34 56 78.
  for (int k = 0; k < 4; ++k) record[VASA_HOST_BOARD + k] = static_cast<std::uint8_t>(board >> (24 - 8 * k));
  le_put32(record.data() + VASA_HOST_NODES, static_cast<std::uint32_t>(fc_number(st, host, "nodes", 0)));
  return 0;
}

int node_info(dev_call& call, int node, std::span<std::uint8_t> record) {
  if (record.empty()) return EFAULT;
  if (int err = node_error(call.state, node); err != 0) return err;
  std::fill(record.begin(), record.end(), 0);
  record[0] = static_cast<std::uint8_t>(fc_number(call.state, node, "state", 1));
  return 0;
}

// Carries one command to the array controller behind the node. The node's own failure switch comes
// first, then the first CDB byte picks between a controller command and a page read. The request
// must span VASA_REQUEST_SIZE bytes, which vasa_ioctl ensures by mapping it.
int pass_through(dev_call& call, int node, std::span<std::uint8_t> request,
                 std::span<std::uint8_t> data) {
  const dev_state& st = call.state;
  if (int err = node_error(st, node); err != 0) return err;
  std::string_view system = state_get(st, node, "system");
  // A node that is present but names no storage system has no controller to answer, so it fails
  // the same way as an absent one.
  if (!node_present(st, node) || system.empty()) return EIO;
  int slot = static_cast<int>(fc_number(st, node, "slot", 0));
  const std::uint8_t* cdb = request.data() + VASA_REQ_CDB;
  if (cdb[0] == FC_TO_HOST || cdb[0] == FC_TO_CONTROLLER) {
    // The transfer direction comes from the request's own field, not from the CDB byte tested
    // above.
    fc_command command{.opcode = cdb[FC_CDB_OPCODE],
                       .unit = cdb[FC_CDB_UNIT],
                       .param = {cdb[2], cdb[3], cdb[4], cdb[5]},
                       .to_controller = request[VASA_REQ_DIRECTION] == FC_TO_CONTROLLER};
    return fc_array_command(system, slot, command, data);
  }
  if (cdb[0] == SCSI_READ_PAGE)
    return fc_array_page(system, slot, le_get16(request.data() + VASA_REQ_TARGET), cdb[3], data);
  return EIO;
}

}  // namespace

int vasa_ioctl(dev_call& call) {
  if (call.request == FC_DRIVER_NAME) {
    // Answered ahead of the size check below, so this request's block need not be VASA_ARG_SIZE
    // bytes long.
    fc_record_request(call, {}, {});
    return fc_driver_name(call, "vasa");
  }
  if (call.request != FC_HOST_INFO && call.request != VASA_NODE_INFO &&
      call.request != VASA_PASS_THRU)
    return ENOTTY;
  if (call.block.size() != VASA_ARG_SIZE) return EINVAL;
  // A negative result is not an error yet: host_info never looks at the node, and the other two
  // requests turn it into ENXIO through node_error.
  int node = fc_numbered_section(call.state, "node", le_get32(call.block.data() + VASA_ARG_NODE));
  switch (call.request) {
    case FC_HOST_INFO: {
      std::span<std::uint8_t> record = dev_mapped(call, VASA_ARG_KEY, VASA_HOST_INFO_SIZE);
      // Recorded before it is carried out, so requests that end in an error are kept in the state
      // too.
      fc_record_request(call, record, {});
      return host_info(call, record);
    }
    case VASA_NODE_INFO: {
      std::span<std::uint8_t> record = dev_mapped(call, VASA_ARG_KEY, VASA_NODE_INFO_SIZE);
      fc_record_request(call, record, {});
      return node_info(call, node, record);
    }
    // Only VASA_PASS_THRU can arrive here, because the filter above has turned away other
    // requests.
    default: {
      std::span<std::uint8_t> request = dev_mapped(call, VASA_ARG_KEY, VASA_REQUEST_SIZE);
      if (request.empty()) return EFAULT;
      std::size_t length = le_get32(request.data() + VASA_REQ_LENGTH);
      std::span<std::uint8_t> data = dev_mapped(call, VASA_DATA_KEY, length);
      bool out = request[VASA_REQ_DIRECTION] == FC_TO_CONTROLLER;
      // Data is recorded only when it travels to the controller; otherwise the buffer is there to
      // be filled by the answer.
      fc_record_request(call, request, out ? data : std::span<std::uint8_t>{});
      // A length of 0 is a valid command without data, so an empty span is an error only when
      // bytes were promised.
      if (length > 0 && data.empty()) return EFAULT;
      return pass_through(call, node, request, data);
    }
  }
}

}  // namespace tvk
