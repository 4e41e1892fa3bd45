// Simulator of the VXIS host adapter driver: one controller instance per state file, its
// report of physical LUNs, and behind each LUN the array controller in one slot of a storage
// system (fcarray.cpp). A request to the controller instance itself that carries an array
// command block (the drive-array agent's form) is the instance's own array controller,
// answered from the state's "[command I:0xCC]" sections (qra.cpp). A failed command fails
// the ioctl and, unless the LUN says otherwise, is marked in byte 41 of the request. Every
// request is kept in the state.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dev/fcdrv.h"
#include "platform/dev/fcsim.h"
#include "platform/dev/le.h"
#include "platform/dev/qra.h"
#include "platform/dev/tape.h"

namespace tvk {

namespace {

constexpr std::size_t standard_inquiry_size = 96;
constexpr std::size_t host_page_size = 40;
constexpr std::size_t controller_status_size = 28;
constexpr std::uint8_t array_controller_type = 0x0C;

// The LUN whose "address" is the request's, -1 when none is.
int find_lun(const dev_state& state, std::span<const std::uint8_t> address) {
  for (int s = state_next_section(state, "lun"); s >= 0; s = state_next_section(state, "lun", s)) {
    std::vector<std::uint8_t> a;
    if (state_bytes(state_get(state, s, "address"), &a, nullptr) == 0 && a.size() == VXIS_ADDRESS_SIZE &&
        std::equal(a.begin(), a.end(), address.begin()))
      return s;
  }
  return -1;
}

// Text of a field padded with blanks to width bytes at offset.
int put_padded(const dev_state& state, int section, std::string_view key, std::span<std::uint8_t> data,
               std::size_t offset, std::size_t width) {
  std::vector<std::uint8_t> text;
  if (state_bytes(state_get(state, section, key), &text, nullptr) != 0) return EIO;
  text.resize(width, ' ');
  for (std::size_t k = 0; k < width && offset + k < data.size(); ++k) data[offset + k] = text[k];
  return 0;
}

int put_wwn(const dev_state& state, int section, std::string_view key, std::span<std::uint8_t> page,
            std::size_t length_at) {
  if (state_next_entry(state, section, key) < 0) return 0;
  std::vector<std::uint8_t> bytes;
  if (state_bytes(state_get(state, section, key), &bytes, nullptr) != 0 || bytes.size() != 8) return EIO;
  page[length_at] = 8;
  std::copy(bytes.begin(), bytes.end(), page.begin() + static_cast<long>(length_at + 1));
  return 0;
}

// INQUIRY of a LUN or of the host controller itself: the standard data or page 0xC0 (the
// world wide name and the hardware location).
int inquiry(const dev_state& state, int section, const std::uint8_t* cdb, std::span<std::uint8_t> data) {
  std::uint8_t reply[standard_inquiry_size] = {};
  reply[0] = static_cast<std::uint8_t>(fc_number(state, section, "type", array_controller_type));
  std::span<std::uint8_t> r(reply);
  if ((cdb[1] & 1) == 0) {
    reply[4] = standard_inquiry_size - 5;
    struct text_field {
      std::string_view key;
      std::size_t offset, width;
    };
    static constexpr text_field texts[] = {
        {"vendor", 8, 8}, {"product", 16, 16}, {"revision", 32, 4}};
    for (const auto& t : texts)
      if (int err = put_padded(state, section, t.key, r, t.offset, t.width); err != 0) return err;
  } else {
    if (cdb[2] != VXIS_HOST_PAGE) return EIO;
    reply[1] = VXIS_HOST_PAGE;
    reply[3] = static_cast<std::uint8_t>(fc_number(state, section, "page-length", host_page_size - 4));
    if (int err = put_wwn(state, section, "wwn", r, 7); err != 0) return err;
    if (int err = put_wwn(state, section, "location", r, 19); err != 0) return err;
  }
  std::size_t n = std::min<std::size_t>({cdb[4], data.size(), sizeof reply});
  std::copy_n(reply, n, data.begin());
  return 0;
}

// The report of physical LUNs: every LUN's address in file order, or the host's "report"
// entries; "report-length" overrides the length the report states.
int report_luns(const dev_state& state, int host, std::span<std::uint8_t> data) {
  std::vector<std::uint8_t> entries;
  if (state_next_entry(state, host, "report") >= 0) {
    if (state_bytes(state_get(state, host, "report"), &entries, nullptr) != 0) return EIO;
  } else {
    for (int s = state_next_section(state, "lun"); s >= 0; s = state_next_section(state, "lun", s)) {
      std::vector<std::uint8_t> a;
      if (state_bytes(state_get(state, s, "address"), &a, nullptr) != 0 || a.size() != VXIS_ADDRESS_SIZE)
        return EIO;
      entries.insert(entries.end(), a.begin(), a.end());
    }
  }
  if (data.size() < 8) return EIO;
  auto length = static_cast<std::uint32_t>(fc_number(state, host, "report-length", entries.size()));
  for (int k = 0; k < 4; ++k) data[k] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
  std::copy_n(entries.begin(), std::min(entries.size(), data.size() - 8), data.begin() + 8);
  return 0;
}

int lun_command(const dev_state& state, int lun, std::span<const std::uint8_t> request,
                std::span<std::uint8_t> data) {
  const std::uint8_t* cdb = request.data() + VXIS_REQ_CDB;
  std::string_view system = state_get(state, lun, "system");
  int slot = static_cast<int>(fc_number(state, lun, "slot", 0));
  switch (cdb[0]) {
    case SCSI_INQUIRY:
      return inquiry(state, lun, cdb, data);
    case VXIS_CONTROLLER_STATUS:
      if (data.size() < controller_status_size) return EIO;
      data[6] = static_cast<std::uint8_t>(fc_number(state, lun, "status", 0));
      return 0;
    case FC_TO_HOST:
    case FC_TO_CONTROLLER: {
      fc_command command{.opcode = cdb[FC_CDB_OPCODE],
                         .unit = cdb[FC_CDB_UNIT],
                         .param = {cdb[2], cdb[3], cdb[4], cdb[5]},
                         .to_controller = request[VXIS_REQ_DIRECTION] == 1};
      return system.empty() ? EIO : fc_array_command(system, slot, command, data);
    }
    case SCSI_READ_PAGE:
      // The request carries no target: the pages of target 1.
      return system.empty() ? EIO : fc_array_page(system, slot, 1, cdb[3], data);
    default:
      return EIO;
  }
}

bool refused(const dev_state& state, int section, std::uint8_t code) {
  if (state_flag(state, section, "dead")) return true;
  std::string_view fail = state_get(state, section, "fail");
  std::size_t i = 0;
  while (i < fail.size()) {
    std::size_t end = std::min(fail.find_first_of(" \t,", i), fail.size());
    std::int64_t n = 0;
    if (end > i && state_int(fail.substr(i, end - i), &n) == 0 && n == code) return true;
    i = end + 1;
  }
  return false;
}

// The array command block beside a request to the instance itself: its array controller.
int array_command(dev_call& call, std::uint32_t instance, std::span<const std::uint8_t> request,
                  std::span<const std::uint8_t> block, std::span<std::uint8_t> data) {
  dev_array_command c{.index = instance,
                      .code = block[qra::CMD_CODE],
                      .unit = block[qra::CMD_UNIT],
                      .parameter = le_get32(block.data() + qra::VXIS_CMD_PARAMETER),
                      .sends = request[VXIS_REQ_DIRECTION] == 1,
                      .drive = -1,
                      .data = data};
  return qra_array_command(call, c);
}

int pass_through(dev_call& call, std::uint32_t instance, std::span<std::uint8_t> request,
                 std::span<std::uint8_t> data) {
  const dev_state& st = call.state;
  int host = state_section(st, "host", "");
  std::span<const std::uint8_t> address = request.subspan(VXIS_REQ_ADDRESS, VXIS_ADDRESS_SIZE);
  const std::uint8_t code = request[VXIS_REQ_CDB];
  bool to_host = std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; });
  int lun = to_host ? -1 : find_lun(st, address);
  std::span<std::uint8_t> block = dev_mapped(call, qra::REQ_COMMAND_KEY, qra::COMMAND_BLOCK_SIZE);
  int err = 0;
  if (!to_host && lun < 0) {
    // A SCSI target of the array controller's own buses, else nothing at the address.
    int target = scsi_address_section(st, instance, address);
    std::size_t cdb_length = le_get32(request.data() + VXIS_REQ_CDB_LENGTH);
    err = target < 0 || cdb_length == 0 || cdb_length > tape::MAX_CDB
              ? EIO
              : scsi_target_reply(st, target, request.subspan(VXIS_REQ_CDB, cdb_length), data);
  } else if (refused(st, to_host ? host : lun, code)) {
    err = EIO;
  } else if (to_host && !block.empty()) {
    err = array_command(call, instance, request, block, data);
  } else if (to_host) {
    std::fill(data.begin(), data.end(), 0);
    err = code == SCSI_INQUIRY       ? inquiry(st, host, request.data() + VXIS_REQ_CDB, data)
          : code == VXIS_REPORT_LUNS ? report_luns(st, host, data)
                                     : EIO;
  } else {
    if (request[VXIS_REQ_DIRECTION] != 1) std::fill(data.begin(), data.end(), 0);
    err = lun_command(st, lun, request, data);
  }
  bool marks = lun < 0 || state_get(st, lun, "mark-failures", "yes") != "no";
  if (err != 0 && marks) request[VXIS_REQ_FAILED] = 1;
  return err;
}

}  // namespace

int vxis_ioctl(dev_call& call) {
  if (call.request == FC_DRIVER_NAME) {
    fc_record_request(call, {}, {});
    return fc_driver_name(call, "vxis");
  }
  if (call.request != FC_HOST_INFO && call.request != FC_SLOT_INFO && call.request != VXIS_PASS_THRU)
    return ENOTTY;
  if (call.block.size() != FC_ARG_SIZE) return EINVAL;
  const dev_state& st = call.state;
  int host = state_section(st, "host", "");
  std::int64_t instance = fc_number(st, host, "instance", 0);
  std::size_t length = le_get32(call.block.data() + FC_ARG_LENGTH);
  std::span<std::uint8_t> record = dev_mapped(call, FC_ARG_KEY, length);
  bool request = call.request == VXIS_PASS_THRU && record.size() == VXIS_REQUEST_SIZE;
  std::size_t n = request ? le_get16(record.data() + VXIS_REQ_LENGTH) : 0;
  std::span<std::uint8_t> data = dev_mapped(call, VXIS_DATA_KEY, n);
  bool out = request && record[VXIS_REQ_DIRECTION] == 1;
  fc_record_request(call, record, out ? data : std::span<std::uint8_t>{});
  if (length == 0 || record.empty() || (n > 0 && data.empty())) return EFAULT;
  switch (call.request) {
    case FC_HOST_INFO:
      if (length < VXIS_INSTANCE_SIZE) return EINVAL;
      std::fill(record.begin(), record.end(), 0);
      le_put16(record.data(), static_cast<std::uint16_t>(instance));
      return 0;
    case FC_SLOT_INFO:
      if (le_get32(call.block.data() + FC_ARG_NUMBER) != instance) return ENXIO;
      if (length < VXIS_SLOT_INFO_SIZE) return EINVAL;
      std::fill(record.begin(), record.end(), 0);
      le_put32(record.data() + VXIS_SLOT_PCI_ID, static_cast<std::uint32_t>(fc_number(st, host, "pci-id", 0)));
      le_put16(record.data() + VXIS_SLOT_NUMBER, static_cast<std::uint16_t>(fc_number(st, host, "slot", 0)));
      return 0;
    default:
      if (le_get32(call.block.data() + FC_ARG_NUMBER) != instance) return ENXIO;
      if (!request) return EINVAL;
      record[VXIS_REQ_FAILED] = 0;
      return pass_through(call, static_cast<std::uint32_t>(instance), record, data);
  }
}

}  // namespace tvk
