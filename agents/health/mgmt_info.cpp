// health/mgmt_info from management-processor commands 1071 and 1072 (display), 1500, 1502
// and 1501 (UID), 5000 and 5001 (the processor's state); the UID SET writes with 1503.
#include "agents/health/mgmt_info.h"

#include <cstdint>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agents/health/health.h"
#include "agents/health/passthru.h"
#include "platform/dev/csm.h"

namespace {

// Each poll refreshes the display type and UID in one registry object, checks the processor's
// state for a change worth a trap, and saves the object if its bytes changed. A SET on the UID
// item goes to the processor through its own write command and then updates the same item. The
// static state holds what must outlive a poll: the last UID code, the last processor state and the
// copy last written.
enum command : int {
  CMD_DISPLAY_PRESENT = 1071,
  CMD_DISPLAY_TYPE = 1072,
  CMD_UID_SUPPORT = 1500,
  CMD_UID_MODE = 1502,
  CMD_STATE_PRESENT = 5000,
  CMD_STATE = 5001,
};

// The UID word at offset 260 plus its 4 bytes; the 255-byte text ends at 259, just before it.
constexpr int mgmt_size = 264;
// Must match the position of tvkHeMgmtUID in the table below, since both the poll and the set
// handler use it.
constexpr int UID_INDEX = 2;
constexpr int UID_ASK = 4;  // the write's sub-code that only asks for the value

constexpr health_attribute mgmt_attributes[] = {
    {.name = "tvkHeMgmtDisplayType", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeMgmtDisplayText", .type = STRING, .size = 255, .offset = 4},
    {.name = "tvkHeMgmtUID", .type = SIGNED, .size = 4, .offset = 260, .access = RD_WR,
     .handler = set_management_uid},
};

struct mgmt_state {
  bool first = true;
  // Code 4 maps to UID value 2, which shows until a first read succeeds.
  int uid_code = 4;
  bool state_known = false;
  int processor_state = 0;
  written_copy written;
};

mgmt_state mgmt;

int display_type() {
  std::uint8_t present[2];
  // Both bytes must be nonzero before the type is asked for.
  if (vdt_command(CMD_DISPLAY_PRESENT, present, sizeof present, 0) != 0 || present[0] == 0 || present[1] == 0)
    return 1;
  std::uint8_t type[9];
  if (vdt_command(CMD_DISPLAY_TYPE, type, sizeof type, 0) != 0 || type[0] == 0) return 1;
  return 3;
}

int uid_value() {
  std::uint8_t support[3];
  vdt_command(CMD_UID_SUPPORT, support, sizeof support, 0);
  if (support[1] == 0) return 2;
  std::uint8_t mode[13];
  vdt_command(CMD_UID_MODE, mode, sizeof mode, 0);
  // The state code is read only in mode 2; other modes show UID 2.
  if (mode[6] != 2) return 2;
  std::uint8_t read[5];
  // The state code of an earlier poll stands while the processor does not answer.
  if (vdt_command(tvk::MP_UID_READ, read, sizeof read, 0) == 0) mgmt.uid_code = read[1];
  return uid_of_state(mgmt.uid_code);
}

// States other than these three raise nothing, though the caller still remembers them.
void state_trap(int state) {
  switch (state) {
    case 1: send_trap(nullptr, nullptr, 0, "The Management processor is ready \n", 6062); break;
    case 2: send_trap(nullptr, nullptr, 0, "The Management processor failed reset \n", 6063); break;
    case 3: send_trap(nullptr, nullptr, 0, "The Management processor is currently in reset \n", 6061); break;
    default: break;
  }
}

// Command 1503: 0 with the processor's UID value in *now, or the failure code.
int uid_write(int sub_code, int* now) {
  std::uint8_t reply[5];
  // The sub-code decides between asking and writing. The value is taken from the reply even on
  // failure, so callers check the result first.
  int result = vdt_command(tvk::MP_UID_WRITE, reply, sizeof reply, 0, 1, sub_code);
  *now = reply[1];
  return result;
}

}  // namespace

int uid_of_state(int code) { return tvk::mp_uid_value(code); }

void check_management_processor_state() {
  std::uint8_t present[2];
  if (vdt_command(CMD_STATE_PRESENT, present, sizeof present, 0) != 0 || present[0] == 0 || present[1] == 0)
    return;
  std::uint8_t reply[1];
  if (vdt_command(CMD_STATE, reply, sizeof reply, 0) != 0) return;
  int state = reply[0];
  // The first state read is only remembered. After that each change counts: 1 to 3 raises 6061,
  // and back to 1 raises 6062.
  if (mgmt.state_known && state != mgmt.processor_state) state_trap(state);
  mgmt.state_known = true;
  mgmt.processor_state = state;
}

int poll_management_processor() {
  OBJECT_T* object = mgmt.first ? health_create("mgmt_info", 0, mgmt_size, mgmt_attributes)
                                : health_find("mgmt_info");
  if (object == nullptr) return -1;
  mgmt.first = false;
  ITEM_T* items = object_items(object);
  item_set_i32(&items[0], display_type());
  item_set_text(&items[1], "");
  item_set_i32(&items[UID_INDEX], uid_value());
  check_management_processor_state();
  // A failed write needs no handling here, as the copy stays old and the next poll writes again.
  mgmt.written.write_if_changed(object);
  return 0;
}

int set_management_uid(int operation, OBJECT_T*, ITEM_T* item, void* value) {
  if (item->index != UID_INDEX) return -1;
  std::int32_t wanted;
  std::memcpy(&wanted, value, sizeof wanted);
  int shown = item_get_i32(item);
  // The test uses the value of the last poll, so a UID shown as 1 or 2 refuses a SET without
  // asking the processor.
  if (shown == 1 || shown == 2 || wanted < 3 || wanted > 5) return -1;
  if (operation != SET_SET) return 0;
  int now = 0;
  // Asking first avoids a write when the light already has the wanted value.
  if (uid_write(UID_ASK, &now) != 0) return -1;
  // Values 3, 4 and 5 become sub-codes 1, 2 and 3, which stay clear of the asking code 4.
  if (now != wanted && uid_write(wanted - 2, &now) != 0) return -1;
  // Only the object changes here; its file is left to the next poll's comparison.
  item_set_i32(item, wanted);
  return 0;
}

// Resetting the first flag makes the next poll create the object instead of looking for it.
void forget_management_processor() { mgmt = mgmt_state{}; }
