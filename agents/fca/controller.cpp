// The controller refresh: status, role and redundancy, accelerator and batteries,
// priorities, name changes, the partner placeholder and the conditions.
#include "agents/fca/controller.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "agents/fca/blink.h"
#include "agents/fca/contents.h"
#include "agents/fca/fcacmd.h"
#include "agents/fca/reply.h"

namespace {

using tvk::le_get16;
using tvk::le_get32;

// Large enough for the furthest field read from either reply, the failed battery bits at bytes 208
// and 209.
constexpr std::size_t REPLY_SIZE = 512;

// Accelerator statuses and battery statuses.
constexpr std::uint8_t ACCEL_OTHER = 1;
constexpr std::uint8_t ACCEL_NO_STATUS = 2;
constexpr std::uint8_t ACCEL_ENABLED = 3;
constexpr std::uint8_t ACCEL_TEMP_DISABLED = 4;
constexpr std::uint8_t ACCEL_PERM_DISABLED = 5;
constexpr std::uint8_t BATTERY_OK = 2;
constexpr std::uint8_t BATTERY_CHARGING = 3;
constexpr std::uint8_t BATTERY_FAILED = 4;
constexpr std::uint8_t BATTERY_DEGRADED = 5;
constexpr std::uint8_t BATTERY_NONE = 6;
constexpr std::uint8_t BAD_DATA = 3;
constexpr std::uint8_t NO_BAD_DATA = 2;
constexpr std::uint8_t NO_ERROR = 2;

// Pairs a reply's error code with the value published for it. The codes have gaps (10 to 15 have
// no entry), so the table is searched, not indexed.
struct error_code {
  std::uint16_t code;
  std::uint8_t published;
};
constexpr error_code accelerator_errors[] = {
    {.code = 0, .published = 3},   {.code = 1, .published = 4},   {.code = 2, .published = 5},
    {.code = 3, .published = 6},   {.code = 4, .published = 7},   {.code = 5, .published = 12},
    {.code = 6, .published = 13},  {.code = 7, .published = 14},  {.code = 8, .published = 15},
    {.code = 9, .published = 16},  {.code = 16, .published = 8},  {.code = 17, .published = 9},
    {.code = 18, .published = 10}, {.code = 19, .published = 11}, {.code = 20, .published = 17},
    {.code = 21, .published = 19}, {.code = 22, .published = 20},
};

// Status 3, enabled, takes the default and is OK, and so does any value not listed.
std::uint8_t accelerator_status_condition(std::uint8_t status) {
  switch (status) {
    case ACCEL_PERM_DISABLED: return FCA_CONDITION_FAILED;
    case ACCEL_TEMP_DISABLED: return FCA_CONDITION_DEGRADED;
    case ACCEL_OTHER:
    case ACCEL_NO_STATUS: return FCA_CONDITION_OTHER;
    default: return FCA_CONDITION_OK;
  }
}

// Tests run from worst to mildest, so the first match decides. A charging battery on an enabled
// accelerator gives degraded, while BATTERY_NONE lowers nothing. Battery, bad data and status
// condition must be set before the call.
std::uint8_t accelerator_condition(const FcaAccelerator& a) {
  if (a.battery == BATTERY_FAILED || a.status_condition == FCA_CONDITION_FAILED) return FCA_CONDITION_FAILED;
  if (a.battery == BATTERY_CHARGING || a.battery == BATTERY_DEGRADED || a.bad_data == BAD_DATA ||
      a.status_condition == FCA_CONDITION_DEGRADED)
    return FCA_CONDITION_DEGRADED;
  if (a.battery == 1 || a.status_condition == FCA_CONDITION_OTHER) return FCA_CONDITION_OTHER;
  return FCA_CONDITION_OK;
}

std::uint8_t status_condition(std::uint8_t status) {
  switch (status) {
    case 3:
    case FCA_CNTLR_OFFLINE: return FCA_CONDITION_FAILED;
    case FCA_CNTLR_DEGRADED_PATH: return FCA_CONDITION_DEGRADED;
    case 1: return FCA_CONDITION_OTHER;
    default: return FCA_CONDITION_OK;
  }
}

// Two controllers: both failed fail the pair, one failed degrades it.
std::uint8_t pair_condition(std::uint8_t a, std::uint8_t b) {
  // A failed controller beside a degraded one still gives degraded, because the second test
  // catches it before fca_worse is asked.
  if (a == FCA_CONDITION_FAILED && b == FCA_CONDITION_FAILED) return FCA_CONDITION_FAILED;
  if (a == FCA_CONDITION_FAILED || b == FCA_CONDITION_FAILED) return FCA_CONDITION_DEGRADED;
  return fca_worse(a, b);
}

// The unreached partner takes what its reached controller knows.
void complete_placeholder(FcaController* p, const FcaController& c) {
  FcaAccelerator& a = p->accel;
  // Status 0 marks an accelerator that holds no values yet. The block sets a non-zero status, so
  // later refreshes skip it and keep what is there.
  if (a.status == 0) {
    a.status = ACCEL_ENABLED;
    a.condition = a.status_condition = FCA_CONDITION_OK;
    a.bad_data = NO_BAD_DATA;
    a.error_code = NO_ERROR;
    a.battery = BATTERY_OK;
    a.write_cache = c.accel.write_cache;
    a.read_cache = c.accel.read_cache;
    a.total_memory = c.accel.total_memory;
  }
  // Works like the accelerator test above, and has to come before the status is set to offline
  // below, which ends the one-time copy.
  if (p->status == 0) {
    p->redundancy_type = c.redundancy_type;
    p->redundancy_error = c.redundancy_error;
    p->rebuild_priority = c.rebuild_priority;
    p->expand_priority = c.expand_priority;
    p->blink_time = -1;
  }
  // The pair holds opposite roles, so the partner's role is derived from the reached controller's
  // standby flag at every call, not just the first.
  p->role = c.standby ? FCA_ROLE_ACTIVE : FCA_ROLE_STANDBY;
  p->status = FCA_CNTLR_OFFLINE;
  p->status_condition = FCA_CONDITION_FAILED;
  p->condition = fca_controller_condition(p->status, a.condition);
}

// What the controller says of itself through an alive path, once a refresh. 0 or the
// first failure.
int read_controller(FcaList* list, FcaBox* box, FcaController* c, FcaPath* path, const std::uint8_t* identify) {
  // A failed command does not end the function. The first failure is kept in result, and the
  // remaining steps still run.
  int result = 0;
  c->time = le_get32(identify + 49);
  box->time = c->time;
  c->redundancy_type = fca_redundancy_type(identify[106]);
  // The same two codes that fca_redundancy_type publishes as 3 and 4 make the storage system
  // redundant.
  box->redundant = identify[106] == 1 || identify[106] == 2 ? 1 : 0;
  c->redundancy_error = fca_redundancy_error(identify[108]);
  c->standby = fca_is_standby(identify) ? 1 : 0;
  c->role = c->standby ? FCA_ROLE_STANDBY : FCA_ROLE_ACTIVE;

  std::uint8_t reply[REPLY_SIZE] = {};
  // Cleared before the command, so that a failure leaves no logical drives marked from an earlier
  // refresh.
  box->accelerator_map = 0;
  if (int rc = fca_accelerator_status(path->handle, reply); rc != 0) result = rc;
  else fca_accelerator_from(&c->accel, &box->accelerator_map, reply);

  // The buffer is used again. Without clearing it, bytes of the accelerator status could be read
  // as parameters where the new reply leaves them unwritten.
  std::memset(reply, 0, sizeof reply);
  if (int rc = fca_controller_parameters(path->handle, reply); rc != 0) {
    if (result == 0) result = rc;
  } else {
    c->rebuild_priority = fca_priority(reply[14]);
    c->expand_priority = fca_priority(reply[15]);
    // Holds 32 characters and the terminator that strcmp needs.
    char name[33] = {};
    bool known = true;
    // A zero first byte means the parameters carry no name, and the subsystem information is asked
    // for it instead.
    if (reply[82] != 0) {
      fca_reply_text(name, reply + 82, 32);
    } else {
      std::uint8_t info[FCA_SUBSYSTEM_INFO_SIZE] = {};
      // When this command fails, the name stays unknown and the comparison below is skipped, so a
      // failed read is not taken for a rename. The failure is not reported in result.
      known = fca_subsystem_info(path->handle, info, nullptr) == 0;
      fca_reply_text(name, info + 4, 32);
    }
    // CreateFcaLists rebuilds the model when it finds this flag set.
    if (known && std::strcmp(name, box->name) != 0) list->config_changed = 1;  // renamed
  }

  // Slots are 0 and 1, so 1 - slot is the other controller. This runs last because the placeholder
  // copies the values read above.
  FcaController* partner = box->controllers[1 - path->slot];
  if (partner != nullptr && partner->placeholder == FCA_PLACEHOLDER) complete_placeholder(partner, *c);
  return result;
}

}  // namespace

// Standby needs one of the two low bits of byte 105 set and bit 2 of byte 107 clear. With byte 105
// at 1, byte 107 at 0 gives standby and byte 107 at 4 gives active.
bool fca_is_standby(const std::uint8_t* identify) { return (identify[105] & 3) != 0 && (identify[107] & 4) == 0; }

std::uint8_t fca_redundancy_type(std::uint8_t code) {
  if (code == 1) return 3;
  return code == 2 ? 4 : 2;
}

// Codes 0 to 10 become 2 to 12, and anything above becomes 1.
std::uint8_t fca_redundancy_error(std::uint8_t code) { return code < 11 ? static_cast<std::uint8_t>(code + 2) : 1; }

std::uint8_t fca_priority(std::uint8_t code) {
  switch (code) {
    case 0: return 2;
    case 64: return 3;
    case 118:
    case 128: return 4;
    default: return 1;
  }
}

// Code 16 gives 8, while code 10 is not in the table and gives 1.
std::uint8_t fca_accelerator_error(std::uint16_t code) {
  for (const error_code& e : accelerator_errors)
    if (e.code == code) return e.published;
  return 1;
}

// Percentages are whole numbers, rounded down. Of 4 batteries with 1 failed and 3 charged, 25 is
// not above 25 and 75 is enough, so the result is degraded. With 2 batteries and 1 failed, 50
// gives failed. The test for n == 0 must stay first, since n is the divisor.
std::uint8_t fca_battery_status(std::uint16_t n, std::uint16_t charged, std::uint16_t failed) {
  if (n == 0) return BATTERY_NONE;
  const int c = std::popcount(charged), f = std::popcount(failed);
  if (f * 100 / n > 25) return BATTERY_FAILED;
  if (c * 100 / n >= 75) return f != 0 ? BATTERY_DEGRADED : BATTERY_OK;
  return BATTERY_CHARGING;
}

void fca_accelerator_from(FcaAccelerator* a, std::uint32_t* map, const std::uint8_t* r) {
  a->write_cache = le_get16(r + 6);
  a->read_cache = le_get16(r + 4);
  a->total_memory = le_get16(r + 38);
  const std::uint32_t flags = le_get32(r + 32);
  *map = 0;
  // A non-zero byte 8 means there is no status to decode, and the map stays empty as set above.
  if (r[8] != 0) {
    a->status = ACCEL_NO_STATUS;
  } else {
    // The three bits are compared as one value, so a combination such as 3 counts as other and not
    // as enabled.
    switch (flags & 7) {
      case 1: a->status = ACCEL_ENABLED; break;
      case 2: a->status = ACCEL_TEMP_DISABLED; break;
      case 4: a->status = ACCEL_PERM_DISABLED; break;
      default: a->status = ACCEL_OTHER; break;
    }
    *map = ~le_get32(r);  // the reply names the logical drives it does not serve
  }
  a->bad_data = flags & 0x10 ? BAD_DATA : NO_BAD_DATA;
  // The error code is read only when one of the two disabled bits, 2 or 4, is set. Otherwise
  // NO_ERROR is published, whatever bytes 36 and 37 hold.
  a->error_code = flags & 0x06 ? fca_accelerator_error(le_get16(r + 36)) : NO_ERROR;
  a->read_errors = le_get16(r + 44);
  a->write_errors = le_get16(r + 46);
  a->battery = fca_battery_status(le_get16(r + 40), le_get16(r + 42), le_get16(r + 208));
  a->status_condition = accelerator_status_condition(a->status);
  // Comes last because it reads the battery, bad data and status condition set above.
  a->condition = accelerator_condition(*a);
}

std::uint8_t fca_controller_condition(std::uint8_t status, std::uint8_t accelerator) {
  // A failed accelerator degrades its controller; only the controller itself fails it.
  return fca_worse(status_condition(status), accelerator == FCA_CONDITION_FAILED ? FCA_CONDITION_DEGRADED : accelerator);
}

// Called once for each path, with results building up in the controller: path_min and path_max
// gather the path states, and visited lets only the first alive path send commands. This function
// never resets those three, so they must start afresh for each refresh.
int fca_refresh_controller(FcaList* list, FcaBox* box, FcaPath* path, const std::uint8_t* identify) {
  FcaController* c = box->controllers[path->slot];
  // With no controller in the slot nothing is rolled up either, and the box keeps its conditions.
  if (c == nullptr) return 0;
  int result = 0;
  const bool alive = path->state == FCA_PATH_ALIVE;
  if (path->state < c->path_min) c->path_min = path->state;
  if (path->state > c->path_max) c->path_max = path->state;
  FcaController* partner = box->controllers[1 - path->slot];
  // The status is worked out again at every path from the states seen so far. A dead path alone
  // gives offline; an alive one after it lowers path_min and gives degraded path. Alive paths only
  // give OK.
  if (c->path_max == FCA_PATH_DEAD && c->path_min == FCA_PATH_DEAD) {
    c->status = FCA_CNTLR_OFFLINE;
    c->time = 0;
    // The partner has taken over; controllers of family 8 (I/O slot 0) keep their role.
    if (partner != nullptr && !box->family8)
      c->role = partner->role == FCA_ROLE_STANDBY ? FCA_ROLE_ACTIVE : FCA_ROLE_STANDBY;
  } else if (c->path_max == FCA_PATH_DEAD && c->path_min == FCA_PATH_ALIVE) {
    c->status = FCA_CNTLR_DEGRADED_PATH;
  } else {
    c->status = FCA_CNTLR_OK;
  }
  const bool first_visit = alive && !c->visited && identify != nullptr;
  // Has to run before the conditions below, which use the accelerator condition it reads and the
  // partner condition it may fill in.
  if (first_visit) result = read_controller(list, box, c, path, identify);
  // Reset before the contents refresh, so a standby or unreached controller keeps -1 and an active
  // one gets its value further down.
  if (!c->visited) c->blink_time = -1;
  c->status_condition = status_condition(c->status);
  c->condition = fca_controller_condition(c->status, c->accel.condition);
  box->controller_condition = partner != nullptr ? pair_condition(c->condition, partner->condition) : c->condition;
  if (first_visit) {
    c->visited = 1;
    // Only an active controller is asked for the contents. An earlier failure stays in result, but
    // does not prevent this step.
    if (!c->standby) {
      if (int rc = fca_refresh_contents(path->handle, box, list); rc != 0 && result == 0) result = rc;
      // Computed from the storage system, so it follows the contents refresh.
      c->blink_time = fca_controller_blink_time(*box);
    }
  }
  // Rolled up after the contents refresh, so that it sees the logical and physical drive
  // conditions of this cycle.
  std::uint8_t overall = FCA_CONDITION_OTHER;
  for (std::uint8_t condition : {box->power_condition, box->fan_condition, box->temperature_condition,
                                 box->controller_condition, box->logical_condition, box->backplane_condition})
    overall = fca_worse(overall, condition);
  // A failed drive degrades the storage system; its fault tolerance carries it.
  box->overall_condition =
      fca_worse(overall, box->physical_condition == FCA_CONDITION_FAILED ? FCA_CONDITION_DEGRADED : box->physical_condition);
  return result;
}
