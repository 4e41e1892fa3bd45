// DC-DC power converters from management-processor commands 451 (count), 453 (slot and
// socket) and 456 (status and redundancy group), through "/dev/vdt".
#include "agents/health/power_conv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agents/health/health.h"
#include "agents/health/passthru.h"
#include "agents/health/report.h"
#include "platform/dev/le.h"

namespace {

// Polls the converters one by one, writes a row for each and raises traps by comparing the new
// readings with those remembered from earlier polls. A poll first asks for the count, then writes
// the status object from the remembered conditions, and only then reads the converters and renews
// that memory. The status object therefore runs one poll behind the rows: a converter that fails
// in one poll shows there in the next.
enum command : int { CMD_COUNT = 451, CMD_PLACE = 453, CMD_STATUS = 456 };

constexpr int remembered = 10;  // converters whose state is kept
constexpr int PRESENT = 3, ABSENT = 2, OTHER = 1;
constexpr int REDUNDANT = 3, NOT_REDUNDANT = 2;

// Copied whole into the row, so the order and sizes of the fields must match the offsets in
// converter_attributes.
struct converter_values {
  std::int32_t chassis, number, present, slot, socket, redundant, group_id, condition;
};
static_assert(sizeof(converter_values) == 32);

constexpr health_attribute converter_attributes[] = {
    {.name = "tvkHePwrConvChassis", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHePwrConvIndex", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHePwrConvPresent", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHePwrConvSlot", .type = SIGNED, .size = 4, .offset = 12},
    {.name = "tvkHePwrConvSocket", .type = SIGNED, .size = 4, .offset = 16},
    {.name = "tvkHePwrConvRedundant", .type = SIGNED, .size = 4, .offset = 20},
    {.name = "tvkHePwrConvRedundantGroupId", .type = SIGNED, .size = 4, .offset = 24},
    {.name = "tvkHePwrConvCondition", .type = SIGNED, .size = 4, .offset = 28},
};
constexpr health_attribute status_attributes[] = {
    {.name = "tvkHePowerConverterSupported", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHePowerConverterCondition", .type = SIGNED, .size = 4, .offset = 4},
};

// The start values decide what a first reading raises. A converter already degraded or failed
// differs from OK and gives a trap; one that is not redundant gives none, because OTHER means
// nothing is known yet.
struct converter_memory {
  int condition = CONDITION_OK;
  int redundant = OTHER;
};

struct conv_state {
  bool first = true;
  // Stays true until the status object has been made, so a failed creation is tried again at the
  // next poll.
  bool status_first = true;
  converter_memory converters[remembered];
};

conv_state conv;

// The index lists pick row items: chassis, slot and socket for the condition traps, the chassis
// alone for lost redundancy.
void converter_trap(OBJECT_T* row, int trap) {
  static constexpr int place[] = {0, 3, 4};
  static constexpr int chassis[] = {0};
  switch (trap) {
    case 6043:
      send_trap(row, place, 3, "The DC-DC Power Converter condition has been set to degraded\n", trap);
      break;
    case 6044:
      send_trap(row, place, 3, "The DC-DC Power Converter condition has been set to Failed\n", trap);
      break;
    default:
      send_trap(row, chassis, 1, "The DC-DC Power Converters have lost redundancy\n", 6045);
      break;
  }
}

}  // namespace

int converter_condition(unsigned status_word, unsigned group_count) {
  if ((status_word & 1u) == 0) return OTHER;
  if ((status_word & 2u) == 0) return CONDITION_OK;
  // With status word 3 (present and failed), a group count of 1 gives degraded, while 2, and also
  // 0, gives failed.
  return group_count == 1 ? CONDITION_DEGRADED : CONDITION_FAILED;
}

// A failed request returns before the row's data and the remembered state are touched, so both
// keep the values of the last complete reading.
int read_power_converter(int chassis, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "power_conv.%d.%d", chassis, n);
  // Found or made on every poll: a converter that answered late still gets its row.
  OBJECT_T* row = health_row(name, sizeof(converter_values), converter_attributes);
  if (row == nullptr) return -1;
  converter_values v{.chassis = chassis, .number = n, .present = OTHER, .slot = 0, .socket = 0,
                     .redundant = OTHER, .group_id = 0, .condition = OTHER};
  std::uint8_t place[6];
  // Converters are numbered from 1 but the command's selector counts from 0.
  if (vdt_command(CMD_PLACE, place, sizeof place, n - 1) != 0) return -1;
  if (place[0] != 0) {
    v.slot = place[4];
    v.socket = place[5];
  }
  std::uint8_t status[13];
  if (vdt_command(CMD_STATUS, status, sizeof status, n - 1) != 0) return -1;
  if (status[0] != 0) {
    unsigned word = tvk::le_get16(status + 1);
    // Bits 1 to 5 hold the group count and bits 6 to 10 the group id: 0x84 gives count 2 and id 2.
    unsigned group = tvk::le_get16(status + 9);
    v.present = (word & 1u) != 0 ? PRESENT : ABSENT;
    v.redundant = (word & 4u) != 0 ? REDUNDANT : NOT_REDUNDANT;
    v.group_id = static_cast<std::int32_t>((group >> 6) & 0x1Fu);
    if ((word & 1u) != 0) v.condition = converter_condition(word, (group >> 1) & 0x1Fu);
  } else {
    v.present = ABSENT;
  }
  std::memcpy(object_data(row), &v, sizeof v);
  // Converters beyond those remembered still get their rows, without traps.
  if (n >= 1 && n <= remembered) {
    converter_memory& m = conv.converters[n - 1];
    // A return to OK sends nothing but is remembered below, so the next failure raises a trap
    // again. Going from degraded to failed raises a second one.
    if (v.condition != m.condition && (v.condition == CONDITION_DEGRADED || v.condition == CONDITION_FAILED))
      converter_trap(row, v.condition == CONDITION_DEGRADED ? 6043 : 6044);
    // In effect only a change from redundant to not redundant raises this trap.
    if (v.redundant != m.redundant && m.redundant != OTHER && v.redundant == NOT_REDUNDANT)
      converter_trap(row, 6045);
    m.condition = v.condition;
    m.redundant = v.redundant;
  }
  log_data(row);
  return 0;
}

// Creates the object the first time and looks it up by name afterwards.
int update_power_converter_status() {
  OBJECT_T* object = conv.status_first
                         ? health_create("power_conv_status", 0, 8, status_attributes)
                         : health_find("power_conv_status");
  if (object == nullptr) return -1;
  conv.status_first = false;
  int condition = CONDITION_OK;
  // Works because the condition numbers rise with severity: 2, 3 and 4 give 4. An absent
  // converter's 1 cannot pull the result below OK, and memory not yet used counts as OK.
  for (const converter_memory& m : conv.converters) condition = std::max(condition, m.condition);
  const std::int32_t data[2] = {3, condition};
  std::memcpy(object_data(object), data, sizeof data);
  return log_data(object);
}

int poll_power_converters() {
  std::uint8_t reply[3];
  int result = vdt_command(CMD_COUNT, reply, sizeof reply, 0);
  if (result < 0) return -1;
  // Without data the status object and the rows keep their earlier contents.
  if (result != 0 || reply[1] == 0) return 0;
  // Before the converters are read: the status shows the conditions of the last poll.
  update_power_converter_status();
  // Results are ignored on purpose of the loop: a converter that fails to answer does not keep the
  // later ones from being read.
  for (int n = 1; n <= reply[2]; ++n) read_power_converter(0, n);
  conv.first = false;
  return 0;
}

// Also makes the next poll create the status object instead of looking it up.
void forget_power_converters() { conv = conv_state{}; }
