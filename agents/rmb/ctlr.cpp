// The board controller group: decoding of the status, communication and server blocks,
// the model rule, the board traps and the condition rule (its SETs: ctlr_set.cpp).
#include "agents/rmb/ctlr.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agentlib/registry.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/misc.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/le.h"

// Polls the board into one record of 29 attributes and turns changes in that record into traps and
// an overall condition. do_ctlr copies the old record, lets get_kfq_status, get_comm_parm and
// get_serv_info overwrite the live one, and then has judge_traps and judge_condition compare the
// two. What the first poll learns about the model stays in process state and steers later
// decoding, so find_model has to run before anything that depends on the model. The two network
// condition values are shared with other code and feed the condition rule.
int nic_condition = 0;
int nic_condition_stored = 0;

namespace {

using namespace tvk;

struct ctlr_column {
  const char* name;
  int size;
  int type;
  int access;
};

// In attribute order; values follow one another in the data area without gaps.
constexpr ctlr_column ctlr_columns[CTLR_ITEMS] = {
    {"tvkRmbCntlrRomDate", 11, STRING, RD},
    {"tvkRmbCntlrRomRevision", 6, STRING, RD},
    {"tvkRmbCntlrVideoStatus", 4, UNSIGNED, RD},
    {"tvkRmbCntlrBatteryEnabled", 4, UNSIGNED, RD_WR},
    {"tvkRmbCntlrBatteryStatus", 4, UNSIGNED, RD},
    {"tvkRmbCntlrBatteryPercentCharged", 4, UNSIGNED, RD},
    {"tvkRmbCntlrAlertStatus", 4, UNSIGNED, RD_WR},
    {"tvkRmbCntlrPendingAlerts", 4, UNSIGNED, RD_WR},
    {"tvkRmbCntlrSelfTestErrors", 4, UNSIGNED, RD},
    {"tvkRmbCntlrAgentLocation", 4, UNSIGNED, RD},
    {"tvkRmbCntlrLastDataUpdate", 7, RAW, RD},
    {"tvkRmbCntlrDataStatus", 4, UNSIGNED, RD},
    {"tvkRmbCntlrColdReboot", 4, UNSIGNED, RD_WR},
    {"tvkRmbCntlrBadLoginAttemptsThresh", 4, UNSIGNED, RD},
    {"tvkRmbCntlrBoardSerialNumber", 41, STRING, RD},
    {"tvkRmbCntlrRemoteSessionStatus", 4, UNSIGNED, RD},
    {"tvkRmbCntlrInterfaceStatus", 4, UNSIGNED, RD},
    {"tvkRmbCntlrSystemId", 15, STRING, RD_WR},
    {"tvkRmbCntlrKeyboardCableStatus", 4, UNSIGNED, RD},
    {"tvkRmbServerIpAddress", 4, RAW, RD},
    {"tvkRmbCntlrModel", 4, UNSIGNED, RD},
    {"tvkRmbCntlrSelfTestErrorMask", 4, UNSIGNED, RD},
    {"tvkRmbCntlrMouseCableStatus", 4, UNSIGNED, RD},
    {"tvkRmbCntlrVirtualPowerCableStatus", 4, UNSIGNED, RD},
    {"tvkRmbCntlrExternalPowerCableStatus", 4, UNSIGNED, RD},
    {"tvkRmbCntlrHostGUID", 16, RAW, RD},
    {"tvkRmbCntlrxLRSecurityOverrideSwitchState", 4, UNSIGNED, RD},
    {"tvkRmbCntlrHardwareVer", 4, UNSIGNED, RD},
    {"tvkRmbCntlrAction", 4, UNSIGNED, RD_WR},
};

// Offsets are running sums of the sizes, so inserting or resizing a column moves every later one.
// The first two columns take 11 and 6 bytes, which puts the video status at offset 17; values are
// therefore not aligned to their size. Writable columns get ctlr_set as their handler, the others
// none.
constexpr std::array<rmb_attribute, CTLR_ITEMS> make_table() {
  std::array<rmb_attribute, CTLR_ITEMS> table{};
  std::size_t at = 0;
  for (int i = 0; i < CTLR_ITEMS; ++i) {
    const ctlr_column& c = ctlr_columns[i];
    table[i] = {.name = c.name, .size = c.size, .type = c.type, .access = c.access, .offset = at,
                .handler = c.access == RD_WR ? ctlr_set : nullptr};
    at += static_cast<std::size_t>(c.size);
  }
  return table;
}
constexpr std::array<rmb_attribute, CTLR_ITEMS> ctlr_table = make_table();
constexpr int ctlr_data_size = 188;
// The last column starts at 184 and is four bytes long, which gives 188. The test assumes that the
// last column stays a four-byte one.
static_assert(ctlr_table[CTLR_ITEMS - 1].offset + 4 == ctlr_data_size);

constexpr const char* ctlr_name = "vqmb/ctlr";

// Attribute values.
constexpr std::uint32_t ok = CTLR_OK;
constexpr std::uint32_t not_ok = CTLR_NOT_OK;
constexpr std::uint32_t absent = CTLR_ABSENT;
constexpr std::uint32_t battery_failed = 3;
constexpr std::uint32_t battery_disconnected = 4;
constexpr std::uint32_t interface_error_reply = 1;
constexpr std::uint32_t model4_battery_enabled = 4;
constexpr std::uint32_t first_generation_model = 2;
constexpr std::uint32_t first_generation_mask = 511;
constexpr std::uint16_t battery_failed_bit = 0x8000;
constexpr std::uint16_t battery_disconnected_bit = 0x4000;

// The communication parameters by generation: reply length and the threshold's place.
constexpr std::size_t comm_request_length[2] = {366, 268};
// Both pairs are indexed by gen_index: the first generation at 0, the second at 1.
constexpr std::size_t comm_threshold[2] = {314, 204};

// Process state of the group.
bool first_poll = true;
// Set only when creation succeeded, so a failed creation is tried again at the next poll.
bool created = false;  // the object was made; later polls find it by name
bool model4 = false;
bool model6 = false;
// The last condition handed to set_misc_condition; 0 means none yet, a value judge_condition does
// not store.
int condition_stored = 0;

int gen_index() { return qmb_generation == QMB_GEN_SECOND ? 1 : 0; }

ITEM_T* item_of(OBJECT_T* object, int index) { return object_items(object) + index; }

std::uint32_t value_of(OBJECT_T* object, int index) { return ctlr_value(object, index); }

void set_value(OBJECT_T* object, int index, std::uint32_t v) { ctlr_set_value(object, index, v); }

// The caller gives the value for each state, so polarity is chosen per attribute. A set alerts bit
// reads 2, while a set pending bit reads 3.
std::uint32_t flag_value(std::uint16_t flags, std::uint16_t bit, std::uint32_t set, std::uint32_t clear) {
  return (flags & bit) != 0 ? set : clear;
}

// The model rule of the first poll.
void find_model(OBJECT_T* ctlr, const std::uint8_t* block) {
  // First-generation boards carry no model bytes that are read here, so the model and the mask are
  // constants. For the second generation the byte pair decides: 2 and 0 is model 6, 1 and 1 is
  // model 4, 1 and 0 is model 3. Other pairs leave the model attribute as it was.
  if (qmb_generation != QMB_GEN_SECOND) {
    set_value(ctlr, CTLR_MODEL, first_generation_model);
    set_value(ctlr, CTLR_SELF_TEST_MASK, first_generation_mask);
    return;
  }
  set_value(ctlr, CTLR_SELF_TEST_MASK, le_get32(block + QMB_ST_MASK));
  std::uint8_t a = block[QMB_ST_MODEL_A];
  std::uint8_t b = block[QMB_ST_MODEL_B];
  if (a == 2 && b == 0) {
    model6 = true;
    set_value(ctlr, CTLR_MODEL, 6);
  } else if (a == 1 && b == 1) {
    model4 = true;
    set_value(ctlr, CTLR_MODEL, 4);
  } else if (a == 1 && b == 0) {
    set_value(ctlr, CTLR_MODEL, 3);
  } else if (a != 1) {
    write_log(stderr, "tvgrmbd : get_kfq_status : ctlr_model\t\t\t\tis not OK\n");
  }
}

void decode_status(OBJECT_T* ctlr, const std::uint8_t* block) {
  std::uint16_t flags = le_get16(block + QMB_ST_FLAGS);
  std::uint16_t battery = le_get16(block + QMB_ST_BATTERY);
  // Values set in this branch are not decoded again on later polls. find_model goes first because
  // the action value below, the ROM year and the battery and cable branches all read the flags it
  // sets.
  if (first_poll) {
    find_model(ctlr, block);
    set_value(ctlr, CTLR_DATA_STATUS, 3);
    set_value(ctlr, CTLR_COLD_REBOOT, 1);
    ITEM_T* serial = item_of(ctlr, CTLR_SERIAL_NUMBER);
    // The whole field is cleared before the copy, so bytes beyond the copied serial read as NUL.
    std::memset(item_value(serial), 0, static_cast<std::size_t>(serial->size));
    std::memcpy(item_value(serial), block + QMB_ST_SERIAL, QMB_SERIAL_SIZE);
    set_value(ctlr, CTLR_ACTION, model6 ? 1 : 0);
  }

  // The year is an offset from a base that depends on the model: an offset of 5 prints as 2005 on
  // a model-6 board and as 1995 on the others.
  tvk::qmb_time rom = tvk::qmb_unpack_time(le_get32(block + QMB_ST_ROM_DATE));
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%04u", rom.month, rom.day, rom.year_offset + ctlr_year_base());
  item_set_text(item_of(ctlr, CTLR_ROM_DATE), text);
  std::uint16_t revision = le_get16(block + QMB_ST_ROM_REVISION);
  // The high byte is the major number and the low byte the minor, padded to two digits. 0x0105
  // becomes "1.05" and 0x010A becomes "1.10"; without the padding, 1.5 would look later than 1.10.
  unsigned major = revision >> 8;
  unsigned minor = revision & 0xFFu;
  // Bounded: a major of 100 or more would not fit the attribute.
  std::snprintf(text, sizeof text, minor <= 9 ? "%u.0%u" : "%u.%u", major, minor);
  item_set_text(item_of(ctlr, CTLR_ROM_REVISION), text);

  // On a model-4 board the battery word is not used for battery state. Status reads as absent,
  // which ctlr_condition accepts for this model, and the enabled value 4 is neither 2 nor 3, so a
  // SET of it finds no state to toggle.
  if (model4) {
    set_value(ctlr, CTLR_VIDEO_STATUS, absent);
    set_value(ctlr, CTLR_BATTERY_ENABLED, model4_battery_enabled);
    set_value(ctlr, CTLR_BATTERY_STATUS, absent);
    set_value(ctlr, CTLR_BATTERY_CHARGED, 0);
  } else {
    set_value(ctlr, CTLR_VIDEO_STATUS, flag_value(flags, QMB_FLAG_VIDEO, ok, not_ok));
    set_value(ctlr, CTLR_BATTERY_ENABLED, flag_value(flags, QMB_FLAG_BATTERY, ok, not_ok));
    // Disconnected is tested first and wins when both bits are set. A word of 0xC032 gives status
    // 4 and a charge of 50, the low byte.
    std::uint32_t status = (battery & battery_disconnected_bit) ? battery_disconnected
                           : (battery & battery_failed_bit)     ? battery_failed
                                                                : ok;
    set_value(ctlr, CTLR_BATTERY_STATUS, status);
    set_value(ctlr, CTLR_BATTERY_CHARGED, battery & 0xFFu);
  }
  set_value(ctlr, CTLR_ALERT_STATUS, flag_value(flags, QMB_FLAG_ALERTS, ok, not_ok));
  // The polarity is reversed here: a set bit means alerts are waiting and reads 3.
  set_value(ctlr, CTLR_PENDING_ALERTS, flag_value(flags, QMB_FLAG_PENDING, not_ok, ok));
  set_value(ctlr, CTLR_SELF_TEST_ERRORS, le_get32(block + QMB_ST_SELF_TEST));
  set_value(ctlr, CTLR_AGENT_LOCATION, 1);
  // The first generation takes this date from the same word that is stored unchanged as the
  // hardware version below; the second generation has no date here and gets seven zero octets.
  ITEM_T* update = item_of(ctlr, CTLR_LAST_DATA_UPDATE);
  if (qmb_generation == QMB_GEN_SECOND)
    std::memset(item_value(update), 0, 7);
  else  // the year field as a plain number
    qmb_date_octets(le_get32(block + QMB_ST_HARDWARE), 0, reinterpret_cast<std::uint8_t*>(item_value(update)));
  set_value(ctlr, CTLR_REMOTE_SESSION, flag_value(flags, QMB_FLAG_SESSION, ok, not_ok));
  // Boards that are neither model 4 nor model 6 do not have this attribute written here.
  if (model4)
    set_value(ctlr, CTLR_KEYBOARD_CABLE, flag_value(flags, QMB_FLAG_KEYBOARD, ok, not_ok));
  else if (model6)
    set_value(ctlr, CTLR_KEYBOARD_CABLE, absent);
  if (model4) {
    set_value(ctlr, CTLR_MOUSE_CABLE, flag_value(flags, QMB_FLAG_MOUSE, ok, not_ok));
    // The board reports this cable with the mouse's bit; a set bit reads 2, as every cable's.
    set_value(ctlr, CTLR_VIRTUAL_POWER_CABLE, flag_value(flags, QMB_FLAG_MOUSE, ok, not_ok));
    // This state comes from the battery word, not from the flags, and is reversed: a set bit means
    // the cable is not ok.
    set_value(ctlr, CTLR_EXTERNAL_POWER_CABLE,
              flag_value(battery, battery_disconnected_bit, not_ok, ok));
  } else {
    set_value(ctlr, CTLR_MOUSE_CABLE, absent);
    set_value(ctlr, CTLR_VIRTUAL_POWER_CABLE, absent);
    set_value(ctlr, CTLR_EXTERNAL_POWER_CABLE, absent);
  }
  set_value(ctlr, CTLR_HARDWARE_VER, le_get32(block + QMB_ST_HARDWARE));
}

// A copy of the record, NULL when it cannot be made.
struct free_deleter {
  // The copy comes from malloc, so it has to be released with free and not with delete.
  void operator()(void* p) const { std::free(p); }
};
using record_copy = std::unique_ptr<OBJECT_T, free_deleter>;

// Copies nbytes bytes as one block, so the record has to be contiguous. The traps and the
// condition rule read the copy through the same accessors as the live object.
record_copy copy_record(const OBJECT_T* object) {
  void* block = std::malloc(static_cast<std::size_t>(object->nbytes));
  if (block != nullptr) std::memcpy(block, object, static_cast<std::size_t>(object->nbytes));
  return record_copy(static_cast<OBJECT_T*>(block));
}

// The board traps, in the order they are judged. Row 0 fires on check_thresh_bit; the
// others when the watched attribute changed to the value (any value but 0 when any_nonzero).
struct trap_rule {
  // For the row with watch -1 the value and any_nonzero fields are not consulted.
  int number;
  int watch;
  std::uint32_t value;
  bool any_nonzero;
  int item;  // the attribute sent with the record; -1 none
  const char* text;
  const char* sent;
  const char* not_sent;
};

// The two battery rows watch one attribute for different values, so at most one of them fires in a
// poll. Outside model 4 the three cable attributes are absent or unchanged between polls, so the
// cable rows fire only for model-4 boards.
constexpr trap_rule trap_rules[] = {
    {.number = 9003, .watch = -1, .value = 0, .any_nonzero = false, .item = CTLR_BAD_LOGIN_THRESH,
     .text = "The Remote Vistrel f/w has detected unauthorized login attempts",
     .sent = "tvgrmbd : unauthorised login trap sent \n",
     .not_sent = "tvgrmbd : unauthorised login trap cpould not be sent \n"},
    {.number = 9004, .watch = CTLR_BATTERY_STATUS, .value = battery_failed, .any_nonzero = false, .item = -1,
     .text = "The Remote Vistrel Battery has failed and needs to be replaced",
     .sent = "tvgrmbd : Battery failed trap sent \n",
     .not_sent = "tvgrmbd : Battery failed trap could not be sent \n"},
    {.number = 9005, .watch = CTLR_SELF_TEST_ERRORS, .value = 0, .any_nonzero = true,
     .item = CTLR_SELF_TEST_ERRORS,
     .text = "The Remote Vistrel f/w has detected a board self test error",
     .sent = "tvgrmbd : Self test error trap sent \n",
     .not_sent = "tvgrmbd : Self test error trap coule not be sent \n"},
    {.number = 9006, .watch = CTLR_INTERFACE_STATUS, .value = not_ok, .any_nonzero = false, .item = -1,
     .text = "The firmware is not responding",
     .sent = "tvgrmbd : Interface notresponding trap sent \n",
     .not_sent = "tvgrmbd : Interface notresponding trap could not be sent \n"},
    {.number = 9007, .watch = CTLR_BATTERY_STATUS, .value = battery_disconnected, .any_nonzero = false,
     .item = -1, .text = "The Remote Vistrel battery has been disconnected",
     .sent = "tvgrmbd : battery disconnected trap sent \n",
     .not_sent = "tvgrmbd : battery disconnected trap could not be sent \n"},
    {.number = 9010, .watch = CTLR_EXTERNAL_POWER_CABLE, .value = not_ok, .any_nonzero = false,
     .item = -1, .text = "The Remote Vistrel external power cable has been disconnected",
     .sent = "tvgrmbd : external power cable disconnected trap sent \n",
     .not_sent = "tvgrmbd : external power cable disconnected trap could not be sent \n"},
    {.number = 9008, .watch = CTLR_KEYBOARD_CABLE, .value = not_ok, .any_nonzero = false, .item = -1,
     .text = "The Remote Vistrel keyboard cable has been disconnected",
     .sent = "tvgrmbd : Keyboard cable disconncted trap sent \n",
     .not_sent = "tvgrmbd : Keyboard cable disconncted trap could not be sent \n"},
    {.number = 9009, .watch = CTLR_MOUSE_CABLE, .value = not_ok, .any_nonzero = false, .item = -1,
     .text = "The Remote Vistrel mouse cable has been disconnected",
     .sent = "tvgrmbd : mouse cable disconncted trap sent \n",
     .not_sent = "tvgrmbd : mouse cable disconncted trap could not be sent \n"},
};

// traps_disabled is left as it is: the agent's -t holds for its board traps too.
void raise_trap(OBJECT_T* ctlr, const trap_rule& rule) {
  int indices[1] = {rule.item};
  // An item of -1 must not be used as an attribute index, so such a rule sends its text and number
  // without an object. A result of 0 means the trap was sent.
  int result = rule.item >= 0 ? send_trap(ctlr, indices, 1, rule.text, rule.number)
                              : send_trap(nullptr, nullptr, 0, rule.text, rule.number);
  write_log(stderr, "%s", result == 0 ? rule.sent : rule.not_sent);
}

// Fires on the change and not on the state: a battery going from 2 to 4 matches once, and the next
// poll sees 4 against 4. With any_nonzero, self-test errors going from 1 to 3 fire again, while a
// return to 0 does not.
bool changed_to(const trap_rule& rule, OBJECT_T* now, OBJECT_T* before) {
  std::uint32_t v = value_of(now, rule.watch);
  if (v == value_of(before, rule.watch)) return false;
  return rule.any_nonzero ? v != 0 : v == rule.value;
}

void judge_traps(OBJECT_T* ctlr, OBJECT_T* before) {
  for (const trap_rule& rule : trap_rules) {
    if (first_poll) {
      // The first poll knows no previous values: only a self-test error is reported.
      if (rule.number == 9005 && value_of(ctlr, rule.watch) != 0) raise_trap(ctlr, rule);
      continue;
    }
    // check_thresh_bit talks to the board and clears the bit as it goes, so it must run once per
    // poll. Its 2, an error reply, does not count as a latched bit.
    bool fire = rule.watch < 0 ? check_thresh_bit() == 1 : changed_to(rule, ctlr, before);
    if (fire) raise_trap(ctlr, rule);
  }
}

void judge_condition(OBJECT_T* ctlr, OBJECT_T* before) {
  bool moved = value_of(ctlr, CTLR_BATTERY_STATUS) != value_of(before, CTLR_BATTERY_STATUS) ||
               value_of(ctlr, CTLR_INTERFACE_STATUS) != value_of(before, CTLR_INTERFACE_STATUS) ||
               value_of(ctlr, CTLR_SELF_TEST_ERRORS) != value_of(before, CTLR_SELF_TEST_ERRORS) ||
               nic_condition != nic_condition_stored;
  // The first poll has nothing to compare with and is judged even when no value moved.
  if (!first_poll && !moved) return;
  int condition = ctlr_condition(value_of(ctlr, CTLR_INTERFACE_STATUS),
                                 value_of(ctlr, CTLR_BATTERY_STATUS),
                                 value_of(ctlr, CTLR_SELF_TEST_ERRORS), nic_condition, model4);
  // 0 means that the rule gave no verdict, so the condition set earlier stands.
  if (condition == 0) return;
  if (!first_poll && condition == condition_stored) return;
  set_misc_condition(condition);
  condition_stored = condition;
  // Updated only when a condition is stored. A network change that led to the same condition still
  // counts as moved, and the rule is simply run again at the next poll.
  nic_condition_stored = nic_condition;
}

}  // namespace

bool ctlr_model4() { return model4; }
bool ctlr_model6() { return model6; }
unsigned ctlr_year_base() { return model6 ? 2000 : 1990; }

// Clearing created makes the next do_ctlr call create the object again instead of looking it up,
// and setting first_poll makes it detect the model anew.
void ctlr_reset() {
  first_poll = true;
  created = false;
  model4 = false;
  model6 = false;
  condition_stored = 0;
  nic_condition = 0;
  nic_condition_stored = 0;
}

// The tests run in order, and the first that matches decides. Interface 2, battery 2, no errors
// and nic 0 give 2. Interface 3 with battery 4 gives 4, because a disconnected battery counts only
// while the interface is ok; interface 3 with battery 3 gives 3, because a failed battery counts
// regardless. Interface 1 with everything else ok matches nothing and gives 0.
int ctlr_condition(std::uint32_t interface_status, std::uint32_t battery_status,
                   std::uint32_t self_test_errors, int nic, bool model4_board) {
  bool battery_ok = battery_status == ok || (model4_board && battery_status == absent);
  bool nic_ok = nic == 0 || nic == static_cast<int>(ok);
  if (interface_status == ok && battery_ok && self_test_errors == 0 && nic_ok) return 2;
  if ((interface_status == ok && battery_status == battery_disconnected) ||
      battery_status == battery_failed || self_test_errors != 0 || nic == 3)
    return 3;
  if (interface_status == not_ok || nic == 4) return 4;
  return 0;
}

int get_kfq_status(OBJECT_T* ctlr) {
  std::uint8_t block[QMB_STATUS_MAX];
  int read = qmb_read_status(block);
  // Neither a failure nor an error reply of this first read changes the record, so the watched
  // attributes show no change.
  if (read == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : get_kfq_status():QMB_SENDPKT ioctl failed\n");
    return CTLR_FAILED;
  }
  if (read == QMB_ERROR_RESPONSE) {
    write_log(stderr, "tvgrmbd : get_kfq_status():QMB_SENDPKT error resp received \n");
    return CTLR_ERROR_RESPONSE;
  }
  decode_status(ctlr, block);
  std::uint8_t again[QMB_STATUS_MAX];
  int second = qmb_read_status(again);
  // The status is read a second time only for its outcome, and the second block is not decoded.
  // Done gives 2, a failure 3 and an error reply 1.
  std::uint32_t interface = second == QMB_DONE ? ok : second == QMB_FAILED ? not_ok : interface_error_reply;
  set_value(ctlr, CTLR_INTERFACE_STATUS, interface);
  std::memset(item_value(item_of(ctlr, CTLR_SERVER_IP)), 0, 4);
  // The 0 returned here equals CTLR_FAILED, so do_ctlr skips its other two reads. The record has
  // been decoded by then, with interface status 3 in it, and that change is what raises trap 9006.
  return interface == not_ok ? 0 : 1;
}

int get_comm_parm(OBJECT_T* ctlr) {
  int g = gen_index();
  // Sized by the first generation's 366 bytes, the larger of the two lengths, so that one buffer
  // serves both.
  std::uint8_t block[comm_request_length[0]];
  std::uint16_t command = g == 1 ? QMB_CMD_COMM_SECOND : QMB_CMD_COMM_FIRST;
  // The last argument is the end of the two-byte threshold: 316 for the first generation, 206 for
  // the second.
  int read = qmb_read(command, block, comm_request_length[g], comm_threshold[g] + 2);
  if (read == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : get_comm_parm():QMB_SENDPKT ioctl failed\n");
    return CTLR_FAILED;
  }
  if (read == QMB_ERROR_RESPONSE) return CTLR_ERROR_RESPONSE;
  set_value(ctlr, CTLR_BAD_LOGIN_THRESH, le_get16(block + comm_threshold[g]));
  return CTLR_DONE;
}

int get_serv_info(OBJECT_T* ctlr) {
  std::uint8_t block[QMB_SERVER_INFO_MAX];
  int read = qmb_read_server_info(block);
  if (read == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : get_serv_info():QMB_SENDPKT ioctl failed\n");
    return CTLR_FAILED;
  }
  if (read == QMB_ERROR_RESPONSE) return CTLR_ERROR_RESPONSE;
  // Bounded and terminated: the board's 15 bytes need not end in a NUL.
  const char* id = reinterpret_cast<const char*>(block + QMB_SI_SYSTEM_ID);
  item_set_text(item_of(ctlr, CTLR_SYSTEM_ID), {id, strnlen(id, QMB_SYSTEM_ID_SIZE)});
  return CTLR_DONE;
}

// Tests and clears in one call, so that a latched bit is reported once. If the clearing write
// fails, the result is 0 and no trap goes out; a bit still latched is then found again at the next
// poll.
int check_thresh_bit() {
  std::uint8_t block[QMB_STATUS_MAX];
  int read = qmb_read_status(block);
  if (read == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : check_thresh_bit:QMB_SENDPKT ioctl failed\n");
    return 0;
  }
  if (read == QMB_ERROR_RESPONSE) {
    write_log(stderr, "tvgrmbd : check_thresh_bit :Error Respone Packet received\n");
    return 2;
  }
  std::uint16_t flags = le_get16(block + QMB_ST_FLAGS);
  if ((flags & QMB_FLAG_BAD_LOGIN) == 0) return 0;
  // An error reply to the write counts as done, as for every status write.
  if (set_kfq_sts(static_cast<std::uint16_t>(flags & ~QMB_FLAG_BAD_LOGIN)) == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : check_thresh_bit(): set_kfq_sts() failed\n");
    return 0;
  }
  return 1;
}

int do_ctlr() {
  rmb_trace("tvgrmbd : Updating Controller group variables \n");
  OBJECT_T* ctlr = nullptr;
  if (!created) {
    ctlr = rmb_create_object("ctlr", 0, ctlr_data_size, ctlr_table.data(), CTLR_ITEMS);
    created = ctlr != nullptr;
  } else {
    ctlr = find_object(&object_list, 0, ctlr_name);
  }
  if (ctlr == nullptr) return 0;

  // The copy has to be taken before the reads, which overwrite the record in place.
  record_copy copy = copy_record(ctlr);
  if (!copy) write_log(stderr, "tvgrmbd : malloc failed for contoller group\n");
  // Without a copy the record is compared with itself. Attribute changes then go unnoticed for
  // this poll, while the bad-login test, which does not use the copy, still works.
  OBJECT_T* before = copy ? copy.get() : ctlr;

  int result = 1;
  // Only a failure ends the chain. An error reply, 2, leaves that part of the record as it was and
  // goes on to the next read.
  if (get_kfq_status(ctlr) == CTLR_FAILED) {
    write_log(stderr, "tvgrmbd : unable to update tvkRmbCntrl Group\n");
    result = 0;
  } else if (get_comm_parm(ctlr) == CTLR_FAILED) {
    write_log(stderr, "tvgrmbd : unable to update tvkRmbCntlrBadLoginAttemptsThresh\n");
    result = 0;
  } else if (get_serv_info(ctlr) == CTLR_FAILED) {
    write_log(stderr, "tvgrmbd : unable to update tvkRmbCntlrSystemId\n");
    result = 0;
  }
  // Judging and logging run after failed reads too, which is how an interface that stopped
  // answering gets reported.
  judge_traps(ctlr, before);
  judge_condition(ctlr, before);
  log_data(ctlr);
  // Cleared last, because decode_status, judge_traps and judge_condition all depend on it during
  // this poll.
  first_poll = false;
  return result;
}
