// Backplanes: presence and identity from the bus parameters, the model text decoding, and
// the statuses at every refresh.
#include "agents/fca/backplane.h"

#include <strings.h>

#include <cstring>

#include "agents/fca/fcacmd.h"
#include "agents/fca/reply.h"

namespace {

// Turns bus parameter replies into the model's backplane records. fca_read_backplane stores a
// backplane's number, presence and identity and, outside family 2, derives bays, duplex, placement
// and the I/O module type from the model text. fca_refresh_backplanes later asks for the same
// reply, and fca_backplane_status converts its bits first to statuses and then to conditions,
// which are rolled up on the storage system. The read has to come first, because the refresh
// relies on the number, placement and absent mark it stored.
constexpr std::size_t BUS_PARAMETERS_SIZE = 512;
constexpr std::uint8_t STATUS_NOT_MONITORED = 2;
constexpr std::uint8_t STATUS_OK = 3;
constexpr std::uint8_t STATUS_DEGRADED = 4;
constexpr std::uint8_t STATUS_FAILED = 5;
constexpr std::uint8_t STATUS_INTERNAL_SECOND = 6;  // backplane 2 of an internal placement
constexpr std::uint8_t SPEED_OF_KNOWN_MODELS = 4;
constexpr int MODEL_MIN_LENGTH = 13;

// Our backplane models, each compared without case over its own length with the start of
// a backplane's model text: their speed is 4 unless the bus parameters name one.
constexpr const char* backplane_models[] = {
    "TVK-U320-5-EE-DT",
    "TVK-U320-4-7I-SB",
    "TVK-U160-7-6I",
};

bool known_model(const char* model) {
  for (const char* name : backplane_models)
    if (strncasecmp(model, name, std::strlen(name)) == 0) return true;
  return false;
}

// Page 0x87 byte 6.
std::uint8_t page_duplex(std::uint8_t flags) {
  // Bit 0x40 gates the other two, and 0x04 is tested before 0x08: 0x4C gives 3, 0x48 gives 4, 0x40
  // alone gives 1, and 0x0C gives 2.
  if ((flags & 0x40) == 0) return 2;
  if (flags & 0x04) return 3;
  if (flags & 0x08) return 4;
  return 1;
}

// '0' and unreadable characters, lower case included, share the result 0, so the decoder refuses a
// count of zero and a bad digit with one test. 'E' gives 14.
std::uint8_t hex_digit(char c) {
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return 0;
}

// The storage system's SCSI I/O module type of a backplane version 4 to 8; 0 for others.
std::uint8_t io_module_type(const FcaBackplaneModel& m, const FcaBox& box) {
  switch (m.version) {
    case 4: return 2;
    // Fewer than 8 bays or a set duplex bit is enough for type 4; type 3 needs 8 bays or more and
    // a simplex backplane.
    case 5: return m.drive_bays < 8 || m.duplex_bit ? 4 : 3;
    case 7: return 6;
    case 6:
    case 8: return box.family8 ? 7 : 5;
    default: return 0;
  }
}

std::uint8_t fan_or_temperature_condition(std::uint8_t status) {
  switch (status) {
    case STATUS_FAILED: return FCA_CONDITION_FAILED;
    case STATUS_DEGRADED: return FCA_CONDITION_DEGRADED;
    case STATUS_OK:
    case STATUS_INTERNAL_SECOND: return FCA_CONDITION_OK;
    default: return FCA_CONDITION_OTHER;
  }
}

// There is no failed case because fca_backplane_status reports a power failure bit as degraded at
// worst.
std::uint8_t power_condition(std::uint8_t status) {
  switch (status) {
    case STATUS_DEGRADED: return FCA_CONDITION_DEGRADED;
    case STATUS_OK:
    case STATUS_INTERNAL_SECOND: return FCA_CONDITION_OK;
    default: return FCA_CONDITION_OTHER;
  }
}

}  // namespace

bool fca_decode_backplane_model(const char* model, FcaBackplaneModel* out) {
  // The 17 zeroed bytes keep the text terminated after a 16-character copy. They also let
  // positions 14 and 15 be read for a 13-character text: both are zero there, which decodes as
  // simplex.
  char text[17] = {};
  std::strncpy(text, model, 16);
  if (std::strlen(text) < MODEL_MIN_LENGTH) return false;
  FcaBackplaneModel m{};
  if (text[9] < '1' || text[9] > '9') return false;
  m.version = static_cast<std::uint8_t>(text[9] - '0');
  if ((m.drive_bays = hex_digit(text[11])) == 0) return false;
  if (text[12] != 'E' && text[12] != 'I') return false;
  const bool external = text[12] == 'E';
  bool third = false;
  m.duplex_bit = text[14] == 'D';
  if (m.duplex_bit) {
    if (text[15] != 'T' && text[15] != 'B') return false;
    third = text[15] == 'T';
  }
  // Worked example: "TVK-U320-5-EE-DT" has '5' at position 9, 'E' (14 bays) at 11, 'E' (external)
  // at 12 and "DT" at 14, so it gives version 5, 14 bays, placement 3 and duplex 3.
  // "TVK-U320-4-7I-SB" gives version 4, 7 bays, placement 2 and duplex 2.
  m.duplex = m.duplex_bit ? (third ? 3 : 4) : 2;
  m.placement = external ? 3 : 2;
  *out = m;
  return true;
}

void fca_backplane_status(FcaBackplane* p, const std::uint8_t* bus) {
  const std::uint8_t monitored = bus[109], failed = bus[107], temperature = bus[108];
  // The second backplane of an internal placement takes a fixed status without looking at the
  // reply; the condition functions count it as OK.
  if (p->number == 2 && p->placement == 2) {
    p->fan_status = p->temperature_status = p->power_status = STATUS_INTERNAL_SECOND;
  } else {
    // The monitored bit is tested first, so failure bits of something unmonitored are ignored.
    // With it set and no failure, bit 0 of byte 131 adds one to OK: 3 + 1 = 4, degraded.
    // Temperature follows the same pattern, with both its failed and degraded bits in byte 108.
    if ((monitored & 0x01) == 0) p->fan_status = STATUS_NOT_MONITORED;
    else if (failed & 0x01) p->fan_status = STATUS_FAILED;
    else p->fan_status = static_cast<std::uint8_t>(STATUS_OK + (bus[131] & 0x01));
    if ((monitored & 0x02) == 0) p->temperature_status = STATUS_NOT_MONITORED;
    else if (temperature & 0x02) p->temperature_status = STATUS_FAILED;
    else p->temperature_status = static_cast<std::uint8_t>(STATUS_OK + (temperature & 0x01));
    if ((monitored & 0x08) == 0) p->power_status = STATUS_NOT_MONITORED;
    else if (failed & 0x08) p->power_status = STATUS_DEGRADED;
    else p->power_status = STATUS_OK;
  }
  p->fan_condition = fan_or_temperature_condition(p->fan_status);
  p->temperature_condition = fan_or_temperature_condition(p->temperature_status);
  p->power_condition = power_condition(p->power_status);
  p->condition = fca_worse(FCA_CONDITION_OTHER,
                           fca_worse(p->fan_condition, fca_worse(p->temperature_condition, p->power_condition)));
}

int fca_read_backplane(FcaHandle* path, FcaBox* box, int bus) {
  std::uint8_t reply[BUS_PARAMETERS_SIZE] = {};
  if (int rc = fca_bus_parameters(path, static_cast<std::uint8_t>(bus), reply); rc != 0) return rc;
  FcaBackplane& p = box->backplanes[bus];
  // Numbers start at 1 while the command counts buses from 0; the refresh subtracts the 1 again.
  p.number = static_cast<std::uint8_t>(bus + 1);
  if (box->model == FCA_FAMILY_2) {
    // The backplanes of family 2 describe themselves in environment pages.
    p.absent = 0;
    box->has_environment = 1;
    std::uint8_t page[FCA_PAGE_LENGTH] = {};
    // A page that cannot be read leaves bays and duplex as they were and does not make the
    // backplane's read fail.
    if (fca_read_environment(path, static_cast<std::uint8_t>(bus + 1), FCA_PAGE_BACKPLANE, FCA_PAGE_LENGTH, page) == 0) {
      p.drive_bays = page[4];
      p.duplex = page_duplex(page[6]);
    }
    fca_reply_text(p.firmware, reply + 32, 4);
    return 0;
  }
  // A zero here means the bus has no backplane. That is a successful answer, so the result is 0
  // and the identity fields are left alone.
  if (reply[36] == 0) {
    p.absent = 1;
    return 0;
  }
  p.absent = 0;
  box->has_backplanes = 1;
  fca_reply_text(p.firmware, reply + 32, 4);
  fca_reply_text(p.vendor, reply + 8, 8);
  fca_reply_text(p.model, reply + 16, 16);
  fca_reply_text(p.serial, reply + 268, sizeof p.serial - 1);
  p.board_revision = reply[133];
  // A reported speed of 2 or 3 wins over the model table; other values fall back to 4 for a listed
  // model and 1 for the rest.
  if (reply[132] == 2 || reply[132] == 3) p.speed = reply[132];
  else p.speed = known_model(p.model) ? SPEED_OF_KNOWN_MODELS : 1;
  FcaBackplaneModel m;
  if (fca_decode_backplane_model(p.model, &m)) {
    p.drive_bays = m.drive_bays;
    p.duplex = m.duplex;
    p.version = m.version;
    p.placement = m.placement;
    // The type belongs to the whole storage system, so a version without one must not wipe out
    // what another backplane supplied.
    if (std::uint8_t type = io_module_type(m, *box); type != 0) box->io_module_type = type;
  }
  return 0;
}

int fca_refresh_backplanes(FcaHandle* path, FcaBox* box, FcaList* list) {
  int result = 0;
  std::uint8_t worst = FCA_CONDITION_OTHER;
  for (FcaBackplane& p : box->backplanes) {
    if (p.absent) continue;
    std::uint8_t reply[BUS_PARAMETERS_SIZE] = {};
    // A bus that fails keeps its old statuses but is left out of the roll-up, and the loop goes on
    // so the other backplanes are still refreshed.
    if (int rc = fca_bus_parameters(path, static_cast<std::uint8_t>(p.number - 1), reply); rc != 0) {
      if (result == 0) result = rc;
      continue;
    }
    if (reply[36] == 0) {
      list->config_changed = 1;  // the backplane went: the rebuild finds out
      continue;
    }
    fca_reply_text(p.firmware, reply + 32, 4);
    fca_backplane_status(&p, reply);
    worst = fca_worse(worst, p.condition);
  }
  // Stays "other" when no backplane was present and answering.
  box->backplane_condition = worst;
  return result;
}
