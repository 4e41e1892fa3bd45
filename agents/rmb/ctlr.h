// The board controller group "vqmb/ctlr": ROM identity, battery, alerts, self-test, cables,
// model, system identifier and interface state, refreshed every cycle from three board
// reads; its changes raise the board traps 9003 to 9010 and set the overall condition; five
// attributes take SETs, four of them carried out as board packets.
#pragma once

#include <cstdint>

#include "agentlib/registry.h"

// Attribute positions of the group.
enum ctlr_item : int {
  CTLR_ROM_DATE, CTLR_ROM_REVISION, CTLR_VIDEO_STATUS, CTLR_BATTERY_ENABLED,
  CTLR_BATTERY_STATUS, CTLR_BATTERY_CHARGED, CTLR_ALERT_STATUS, CTLR_PENDING_ALERTS,
  CTLR_SELF_TEST_ERRORS, CTLR_AGENT_LOCATION, CTLR_LAST_DATA_UPDATE, CTLR_DATA_STATUS,
  CTLR_COLD_REBOOT, CTLR_BAD_LOGIN_THRESH, CTLR_SERIAL_NUMBER, CTLR_REMOTE_SESSION,
  CTLR_INTERFACE_STATUS, CTLR_SYSTEM_ID, CTLR_KEYBOARD_CABLE, CTLR_SERVER_IP, CTLR_MODEL,
  CTLR_SELF_TEST_MASK, CTLR_MOUSE_CABLE, CTLR_VIRTUAL_POWER_CABLE, CTLR_EXTERNAL_POWER_CABLE,
  CTLR_HOST_GUID, CTLR_SECURITY_SWITCH, CTLR_HARDWARE_VER, CTLR_ACTION, CTLR_ITEMS
};

// Results of the group's board reads (as the device protocol's).
inline constexpr int CTLR_FAILED = 0;
inline constexpr int CTLR_DONE = 1;
inline constexpr int CTLR_ERROR_RESPONSE = 2;

// Values of the state attributes: set or ok, clear or not ok, not on this board.
inline constexpr std::uint32_t CTLR_OK = 2;
inline constexpr std::uint32_t CTLR_NOT_OK = 3;
inline constexpr std::uint32_t CTLR_ABSENT = 1;

// An UNSIGNED attribute of the group's record.
inline std::uint32_t ctlr_value(const OBJECT_T* ctlr, int item) {
  return item_get_u32(object_items(ctlr) + item);
}
inline void ctlr_set_value(OBJECT_T* ctlr, int item, std::uint32_t value) {
  item_set_u32(object_items(ctlr) + item, value);
}

// One poll of the group: creates the object on the first call, then reads the board,
// raises the traps, runs the condition rule and writes the record. 1 done, 0 a read failed
// or the object is missing.
int do_ctlr();

// The status read and its decoding into the record: 0 failed, 2 error reply, else 1 when
// the interface status is not 3 and 0 when it is.
int get_kfq_status(OBJECT_T* ctlr);
// The bad-login threshold and the system identifier: 0 failed, 2 error reply, 1 done.
int get_comm_parm(OBJECT_T* ctlr);
int get_serv_info(OBJECT_T* ctlr);
// 1 when the board had latched the bad-login bit and it was cleared; 0 or 2 otherwise.
int check_thresh_bit();
// One SET carried out on the board: 1 done, 0 failed, 2 error reply.
int rmb_cntrl_set(OBJECT_T* ctlr, int item, int kind, const char* value);

// The set handler of the writable attributes.
int ctlr_set(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// What the first poll found: a model-4 or model-6 board; the year base of the board's
// dates (1990, 2000 once a model-6 board was found).
bool ctlr_model4();
bool ctlr_model6();
unsigned ctlr_year_base();

// The board network's condition as its group last saw it (0 while the board has no such
// group), and the one remembered when the overall condition was last stored.
extern int nic_condition;
extern int nic_condition_stored;

// The overall condition for the current values, or 0 when the rule gives none. A board
// without a network group (nic 0) and the battery of a model-4 board, which reads 1, count
// as ok.
int ctlr_condition(std::uint32_t interface_status, std::uint32_t battery_status,
                   std::uint32_t self_test_errors, int nic, bool model4);

// Forgets the group's process state (the object stays in the list); for a new start.
void ctlr_reset();
