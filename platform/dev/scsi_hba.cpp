// Simulator of the SCSI host adapter drivers (tvksc, adst70) behind "/dev/hba/c<N>b0t7": the
// adapter's information, statistics, per-target negotiation and board information, and
// the SDI pass-through to the units on its bus, answered per unit and command from
// "[unit T.L]" sections.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/fields.h"
#include "platform/dev/le.h"
#include "platform/dev/sdi.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr dev_field information_fields[] = {
    {.key = "slot", .offset = 0, .kind = field_kind::u32},
    {.key = "base", .offset = 16, .kind = field_kind::u32},
    {.key = "board", .offset = 24, .kind = field_kind::u32},
    {.key = "error", .offset = 28, .kind = field_kind::u32},
    {.key = "working", .offset = 36, .kind = field_kind::u32},
    {.key = "bus", .offset = 44, .kind = field_kind::u8},
};

constexpr dev_field statistics_fields[] = {
    {.key = "soft-resets", .offset = 100, .kind = field_kind::u32},
    {.key = "hard-resets", .offset = 104, .kind = field_kind::u32},
    {.key = "timeouts", .offset = 108, .kind = field_kind::u32},
    {.key = "width", .offset = 112, .kind = field_kind::u32},
    {.key = "serial", .offset = 116, .kind = field_kind::text, .size = 16},
};

constexpr dev_field negotiation_fields[] = {
    {.key = "since", .offset = 0, .kind = field_kind::u32},
    {.key = "read", .offset = 52, .kind = field_kind::u64},
    {.key = "written", .offset = 60, .kind = field_kind::u64},
    {.key = "seek-errors", .offset = 100, .kind = field_kind::u32},
    {.key = "ecc-reads", .offset = 104, .kind = field_kind::u32},
    {.key = "recovered-reads", .offset = 108, .kind = field_kind::u32},
    {.key = "recovered-writes", .offset = 112, .kind = field_kind::u32},
    {.key = "hard-reads", .offset = 116, .kind = field_kind::u32},
    {.key = "hard-writes", .offset = 120, .kind = field_kind::u32},
    {.key = "timeouts", .offset = 124, .kind = field_kind::u32},
    {.key = "parity-errors", .offset = 128, .kind = field_kind::u32},
    {.key = "phase-errors", .offset = 132, .kind = field_kind::u32},
    {.key = "select-timeouts", .offset = 136, .kind = field_kind::u32},
    {.key = "message-rejects", .offset = 140, .kind = field_kind::u32},
    {.key = "speed", .offset = 152, .kind = field_kind::u32},
    {.key = "width", .offset = 156, .kind = field_kind::u32},
};

// Fixed-format sense of an illegal request (invalid command operation code), for a unit
// whose state gives no "sense" of its own.
constexpr std::uint8_t illegal_request_sense[] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0,
                                                  0x20, 0};

struct adapter {
  int controller = -1;
  std::string driver;
};

// The controller number of "hba/c<N>b0t7" and the driver its state names.
adapter adapter_of(const dev_call& call) {
  adapter a;
  a.driver = std::string(dev_setting(call.state, call.device, "driver"));
  std::string name(call.device);
  int n = -1, consumed = 0;
  if (std::sscanf(name.c_str(), "hba/c%db0t7%n", &n, &consumed) == 1 &&
      static_cast<std::size_t>(consumed) == name.size())
    a.controller = n;
  return a;
}

// The reply buffer of a controller-driver request.
int driver_reply(dev_call& call, std::span<std::uint8_t>* reply) {
  if (call.block.size() != HBA_REQUEST_SIZE) return EINVAL;
  std::size_t length = le_get16(call.block.data() + HBA_REQUEST_LENGTH);
  *reply = dev_mapped(call, HBA_REPLY_SLOT, length);
  if (length == 0 || reply->empty()) return EFAULT;
  std::memset(reply->data(), 0, reply->size());
  return 0;
}

// Statistics, negotiation and information. The first byte of the request names the
// adapter by its controller number, except in tvksc's statistics and negotiation
// requests, which carry the agent's slot index.
int driver_request(dev_call& call, const adapter& a, const char* kind,
                   std::span<const dev_field> fields) {
  std::span<std::uint8_t> reply;
  if (int err = driver_reply(call, &reply); err != 0) return err;
  bool by_controller = call.request == HBA_INFORMATION || a.driver != "tvksc";
  if (by_controller && call.block[HBA_REQUEST_UNIT] != a.controller) return EINVAL;
  int section = -1;
  if (call.request == HBA_NEGOTIATION)
    section = state_section(call.state, kind, std::to_string(call.block[HBA_REQUEST_TARGET]));
  else
    section = state_section(call.state, kind, "");
  if (int err = dev_section_failure(call.state, section); err != 0) return err;
  return dev_fill_reply(call.state, section, fields, reply);
}

int board_request(dev_call& call) {
  if (call.block.size() != BOARD_REQUEST_SIZE) return EINVAL;
  std::span<std::uint8_t> block = dev_mapped(call, BOARD_BLOCK_SLOT, BOARD_BLOCK_SIZE);
  if (block.empty()) return EFAULT;
  if (le_get32(block.data()) != 1 ||
      le_get32(block.data() + BOARD_BLOCK_VERSION) != BOARD_INTERFACE_VERSION)
    return EINVAL;
  int section = state_section(call.state, "board", "");
  if (section < 0) return EINVAL;  // no management board on this adapter
  if (int err = dev_section_failure(call.state, section); err != 0) return err;
  le_put32(block.data() + BOARD_BLOCK_ID,
           static_cast<std::uint32_t>(dev_number(call.state, section, "id", 0)));
  return 0;
}

// The key of a unit's reply to the CDB.
std::string cdb_key(std::span<const std::uint8_t> cdb) {
  char key[16];
  switch (cdb[0]) {
    case 0x12:
      if (cdb[1] & 1) std::snprintf(key, sizeof key, "vpd.%02x", cdb[2]);
      else return "inquiry";
      break;
    case 0x25: return "capacity";
    case 0x1A: std::snprintf(key, sizeof key, "mode.%02x", cdb[2] & 0x3F); break;
    case 0x4D: std::snprintf(key, sizeof key, "log.%02x", cdb[2] & 0x3F); break;
    case 0x37: return "defects";
    case 0xB8: return "elements";
    case 0x03: return "sense";
    case 0x08: return "read";
    default: std::snprintf(key, sizeof key, "op.%02x", cdb[0]); break;
  }
  return key;
}

void complete(std::span<std::uint8_t> scb, std::uint32_t code, std::uint8_t status) {
  le_put32(scb.data() + SCB_COMPLETION, code);
  scb[SCB_STATUS] = status;
}

// The reply's outcome: "good" (the default), "check" (CHECK CONDITION), "busy N" (the
// first N requests find the adapter busy; "<key>.busy" counts them), "error N" (the ioctl
// fails with errno N) or "completion CODE".
int outcome(dev_call& call, int unit, const std::string& key, std::span<std::uint8_t> scb,
            bool* answered) {
  *answered = true;
  std::string_view word = state_get(call.state, unit, key + ".outcome", "good");
  std::string_view arg;
  if (std::size_t blank = word.find(' '); blank != std::string_view::npos) {
    arg = word.substr(blank + 1);
    word = word.substr(0, blank);
    while (!arg.empty() && arg.front() == ' ') arg.remove_prefix(1);
  }
  std::int64_t n = 0;
  if (word == "good") {
    *answered = false;
    return 0;
  }
  if (word == "check") {
    complete(scb, SDI_CKSTAT, SCSI_CHECK_CONDITION);
    return 0;
  }
  if (state_int(arg, &n) != 0) return EIO;
  if (word == "busy") {
    std::string counter = key + ".busy";
    std::int64_t done = dev_number(call.state, unit, counter, 0);
    if (done >= n) {
      *answered = false;
      return 0;
    }
    state_set(&call.state, unit, counter, std::to_string(done + 1));
    call.result = SDI_BUSY;
    return 0;
  }
  if (word == "error") return n >= 1 && n <= 4095 ? static_cast<int>(n) : EIO;
  if (word == "completion") {
    complete(scb, static_cast<std::uint32_t>(n), 0);
    return 0;
  }
  return EIO;
}

int passthru(dev_call& call, const adapter& a) {
  if (call.block.size() != PASSTHRU_ARG_SIZE) return EINVAL;
  std::span<std::uint8_t> scb = dev_mapped(call, PASSTHRU_SCB_SLOT, SCB_SIZE);
  if (scb.empty()) return EFAULT;
  std::size_t cdb_length = le_get16(scb.data() + SCB_CDB_LENGTH);
  std::size_t data_length = le_get32(scb.data() + SCB_DATA_LENGTH);
  if (le_get32(scb.data() + SCB_TYPE) != SCB_COMMAND || scb[SCB_MODE] != SCB_READ ||
      cdb_length < 6 || cdb_length > 12)
    return EINVAL;
  std::span<std::uint8_t> cdb = dev_mapped(call, SCB_CDB_SLOT, cdb_length);
  std::span<std::uint8_t> data = dev_mapped(call, SCB_DATA_SLOT, data_length);
  if (cdb.empty() || (data_length > 0 && data.empty())) return EFAULT;

  // The device number must name this adapter: its controller on bus 0, and the driver's
  // major when the state gives one.
  sdi_address unit_address = sdi_decode_device(le_get32(call.block.data() + PASSTHRU_DEVICE));
  std::int64_t major = unit_address.major;
  std::string_view setting = dev_setting(call.state, call.device, "major");
  if (!setting.empty() && state_int(setting, &major) != 0) return EIO;
  if (unit_address.controller != a.controller || unit_address.bus != 0 ||
      unit_address.major != major)
    return ENXIO;

  le_put32(scb.data() + SCB_RESIDUAL, static_cast<std::uint32_t>(data_length));
  std::string id = std::to_string(unit_address.target) + "." + std::to_string(unit_address.lun);
  int unit = state_section(call.state, "unit", id);
  if (unit < 0) {
    complete(scb, SDI_NOSELE, 0);
    return 0;
  }
  std::string key = cdb_key(cdb);
  bool answered = false;
  if (int err = outcome(call, unit, key, scb, &answered); err != 0 || answered) return err;

  std::vector<std::uint8_t> reply;
  if (state_next_entry(call.state, unit, key) >= 0) {
    if (state_bytes(state_get(call.state, unit, key), &reply, nullptr) != 0) return EIO;
  } else if (key == "sense") {
    reply.assign(std::begin(illegal_request_sense), std::end(illegal_request_sense));
  } else {
    complete(scb, SDI_CKSTAT, SCSI_CHECK_CONDITION);  // a command the unit does not know
    return 0;
  }
  std::size_t n = std::min(reply.size(), data.size());
  if (n > 0) std::memcpy(data.data(), reply.data(), n);
  le_put32(scb.data() + SCB_RESIDUAL, static_cast<std::uint32_t>(data_length - n));
  complete(scb, SDI_ASW, SCSI_GOOD);
  return 0;
}

}  // namespace

int scsi_hba_ioctl(dev_call& call) {
  adapter a = adapter_of(call);
  switch (call.request) {
    case HBA_STATISTICS:
      return driver_request(call, a, "statistics", statistics_fields);
    case HBA_NEGOTIATION:
      return driver_request(call, a, "negotiation", negotiation_fields);
    case HBA_INFORMATION:
      return driver_request(call, a, "information", information_fields);
    case HBA_BOARD_INFO:
      return board_request(call);
    case SDI_IOC_PASSTHRU:
      return passthru(call, a);
    default:
      return ENOTTY;
  }
}

}  // namespace tvk
