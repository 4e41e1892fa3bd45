// The controller group on the simulated board: decoding per model and generation, bounded
// texts, the trap rules on the first and later polls, the condition rule, the SETs in both
// phases with what the board received, and failed, refused and short board replies.
#include "agents/rmb/ctlr.h"

#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/queue.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/misc.h"
#include "agents/rmb/rmb.h"
#include "platform/root.h"
#include "tests/agents/rmb/rmb_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using rmb_test::model3_board;
using rmb_test::raw;
using rmb_test::row;
using rmb_test::text;
using rmb_test::trap;
using rmb_test::u32;

// A status read that fails for good: the send fails, neither recovery works.
constexpr const char* dead_status =
    "[errors command-2]\nnext = EIO\n[errors getsmif]\nnext = EIO*5\n[errors reset]\nnext = EIO\n";

// The model-3 board with one of its [status] lines replaced ("key = value").
std::string with(std::string board, const std::string& key, const std::string& line) {
  // The newline before the key and the " = " after it make only a whole key match, not the tail of
  // a longer one. The first such line in the text is taken, whatever section it is in.
  std::size_t at = board.find("\n" + key + " = ");
  if (at == std::string::npos) {
    // A key the board does not have yet goes directly below the section's heading. The text must
    // contain "[status]", or replace would throw.
    board.replace(board.find("[status]\n"), 9, "[status]\n" + line + "\n");
  } else {
    std::size_t end = board.find('\n', at + 1);
    // Replaces what lies between the two newlines and keeps both. For "flags = 0x000B" the next
    // newline is 15 places after the first, so 14 characters are exchanged.
    board.replace(at + 1, end - at - 1, line);
  }
  return board;
}

// Drives do_ctlr() against a board described by text. start() prepares everything for a first
// poll, poll() swaps the board under the records already made, and poll_again() leaves the board
// as the agent last changed it. The trap tests rest on that difference, because the group compares
// a poll with the one before.
class ctlr : public rmb_test::rmb_fixture {
 protected:
  // The board as given, its generation found, the misc group made, one poll.
  int start(const std::string& text) {
    board(text);
    tvk::test::stderr_capture err;
    // Finds the firmware generation, which decides how the board is asked. The misc group has to
    // exist before the controller group is polled, since the condition worked out there is stored
    // in the misc row.
    set_smif(SMIF_START);
    do_misc();
    int result = do_ctlr();
    log_ = err.text();
    return result;
  }
  int poll(const std::string& text) {
    // Replaces the whole board, including what the agent wrote to it, but not the agent's records.
    // The generation is not looked up again, so the new text should keep the one given to start().
    board(text);
    tvk::test::stderr_capture err;
    int result = do_ctlr();
    log_ = err.text();
    return result;
  }
  // One more poll of the board as it now is.
  int poll_again() {
    tvk::test::stderr_capture err;
    // The board is not described anew, so a latch the previous poll cleared is still clear here.
    int result = do_ctlr();
    log_ = err.text();
    return result;
  }
  OBJECT_T* record() { return row("vqmb/ctlr"); }
  // The condition is computed from the controller's values but belongs to the misc row, so it is
  // not found in record().
  std::uint32_t condition() { return u32(row("vqmb/misc"), "tvkRmbMibCondition"); }
  bool logged(const std::string& line) { return log_.find(line) != std::string::npos; }

  std::string log_;
};

TEST_F(ctlr, decoding_of_a_model_3_board) {
  ASSERT_EQ(start(model3_board), 1) << log_;
  OBJECT_T* c = record();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->item_count, 29);
  EXPECT_EQ(c->data_size, 188);
  struct {
    const char* attribute;
    std::uint32_t value;
  } values[] = {
      {"tvkRmbCntlrVideoStatus", 2},          {"tvkRmbCntlrBatteryEnabled", 2},
      {"tvkRmbCntlrBatteryStatus", 2},        {"tvkRmbCntlrBatteryPercentCharged", 100},
      {"tvkRmbCntlrAlertStatus", 2},          {"tvkRmbCntlrPendingAlerts", 2},
      {"tvkRmbCntlrSelfTestErrors", 0},       {"tvkRmbCntlrAgentLocation", 1},
      {"tvkRmbCntlrDataStatus", 3},           {"tvkRmbCntlrColdReboot", 1},
      {"tvkRmbCntlrBadLoginAttemptsThresh", 3}, {"tvkRmbCntlrRemoteSessionStatus", 3},
      {"tvkRmbCntlrInterfaceStatus", 2},      {"tvkRmbCntlrKeyboardCableStatus", 0},
      {"tvkRmbCntlrModel", 3},                {"tvkRmbCntlrSelfTestErrorMask", 0x1FF},
      {"tvkRmbCntlrMouseCableStatus", 1},     {"tvkRmbCntlrVirtualPowerCableStatus", 1},
      {"tvkRmbCntlrExternalPowerCableStatus", 1}, {"tvkRmbCntlrxLRSecurityOverrideSwitchState", 0},
      {"tvkRmbCntlrHardwareVer", 0x00020003}, {"tvkRmbCntlrAction", 0},
  };
  for (const auto& v : values) EXPECT_EQ(u32(c, v.attribute), v.value) << v.attribute;
  EXPECT_EQ(text(c, "tvkRmbCntlrRomDate"), "06/15/2001");
  EXPECT_EQ(text(c, "tvkRmbCntlrRomRevision"), "2.05");
  EXPECT_EQ(text(c, "tvkRmbCntlrBoardSerialNumber"), "VQ0042");
  EXPECT_EQ(text(c, "tvkRmbCntlrSystemId"), "4711");
  // This board gives no last data update, server address or host GUID, and the attributes are then
  // filled with zeros rather than left out.
  EXPECT_EQ(raw(c, "tvkRmbCntlrLastDataUpdate"), bytes(7, 0));
  EXPECT_EQ(raw(c, "tvkRmbServerIpAddress"), bytes(4, 0));
  EXPECT_EQ(raw(c, "tvkRmbCntlrHostGUID"), bytes(16, 0));
  EXPECT_EQ(condition(), 2u);
  // The record as the SMUX daemon reads it.
  std::string path = std::string(rmb_directory()) + "/ctlr";
  OBJECT_T* file = read_object(path.c_str());
  ASSERT_NE(file, nullptr);
  // The size follows the two counts checked above: 252 + 80 * 29 + 188 = 2760. A new attribute
  // adds 80 bytes plus the room for its value, so all three checks have to change together.
  EXPECT_EQ(file->nbytes, 252 + 80 * 29 + 188);
  EXPECT_EQ(u32(file, "tvkRmbCntlrModel"), 3u);
}

// The battery word shows how one value is split: 0x8032 is failed, 0xC032 is disconnected although
// the failed bit is set too, and the low byte 0x32 is the charge. On a model-4 board the bit
// 0x4000 tells of the external power cable instead, and the charge is reported as 0.
TEST_F(ctlr, decoding_by_model_and_generation) {
  std::string first_generation = model3_board;
  // Turns the board into a first-generation one. Its date of 1999-12-31 comes out with the year
  // octets 0 and 9, counted from 1990, and its login threshold is the 5 of the appended reply
  // instead of the usual 3.
  first_generation.replace(first_generation.find("generation = 2"), 14, "generation = 1");
  first_generation = with(first_generation, "hardware", "hardware = 1999-12-31 12:30:00");
  first_generation +=
      "[reply 6]\ndata = 6E 01 00 00 06 80 00 00 00 00 00 00 00*302 05 00 00*50\n";
  struct {
    const char* name;
    std::string board;
    std::vector<std::pair<const char*, std::uint32_t>> values;
    const char* rom_date;
    bytes last_update;
    const char* message;
  } cases[] = {
      {"model 4",
       with(with(with(model3_board, "model", "model = 01 01"), "flags", "flags = 0x00A0"), "battery",
            "battery = 0x4050"),
       {{"tvkRmbCntlrModel", 4}, {"tvkRmbCntlrVideoStatus", 1}, {"tvkRmbCntlrBatteryEnabled", 4},
        {"tvkRmbCntlrBatteryStatus", 1}, {"tvkRmbCntlrBatteryPercentCharged", 0},
        {"tvkRmbCntlrKeyboardCableStatus", 2}, {"tvkRmbCntlrMouseCableStatus", 2},
        {"tvkRmbCntlrVirtualPowerCableStatus", 2}, {"tvkRmbCntlrExternalPowerCableStatus", 3},
        {"tvkRmbCntlrAction", 0}},
       "06/15/2001", bytes(7, 0), ""},
      {"model 4, cables out",
       with(with(model3_board, "model", "model = 01 01"), "flags", "flags = 0x0000"),
       {{"tvkRmbCntlrKeyboardCableStatus", 3}, {"tvkRmbCntlrMouseCableStatus", 3},
        {"tvkRmbCntlrVirtualPowerCableStatus", 3}, {"tvkRmbCntlrExternalPowerCableStatus", 2},
        {"tvkRmbCntlrAlertStatus", 3}, {"tvkRmbCntlrPendingAlerts", 2}},
       "06/15/2001", bytes(7, 0), ""},
      // The simulated board packs its dates as a model-6 board counts them, from 2000.
      {"model 6", with(with(model3_board, "model", "model = 02 00"), "rom-date", "rom-date = 2005-03-04"),
       {{"tvkRmbCntlrModel", 6}, {"tvkRmbCntlrKeyboardCableStatus", 1}, {"tvkRmbCntlrAction", 1},
        {"tvkRmbCntlrMouseCableStatus", 1}, {"tvkRmbCntlrVideoStatus", 2}},
       "03/04/2005", bytes(7, 0), ""},
      {"unknown model", with(model3_board, "model", "model = 03 00"),
       {{"tvkRmbCntlrModel", 0}, {"tvkRmbCntlrSelfTestErrorMask", 0x1FF}},
       "06/15/2001", bytes(7, 0), "tvgrmbd : get_kfq_status : ctlr_model\t\t\t\tis not OK\n"},
      {"model byte A 1, B unknown", with(model3_board, "model", "model = 01 07"),
       {{"tvkRmbCntlrModel", 0}}, "06/15/2001", bytes(7, 0), ""},
      {"battery failed and disconnected", with(model3_board, "battery", "battery = 0xC032"),
       {{"tvkRmbCntlrBatteryStatus", 4}, {"tvkRmbCntlrBatteryPercentCharged", 0x32}},
       "06/15/2001", bytes(7, 0), ""},
      {"battery failed", with(model3_board, "battery", "battery = 0x8032"),
       {{"tvkRmbCntlrBatteryStatus", 3}}, "06/15/2001", bytes(7, 0), ""},
      // The last data update's year field as a plain number.
      {"first generation", first_generation,
       {{"tvkRmbCntlrModel", 2}, {"tvkRmbCntlrSelfTestErrorMask", 511},
        {"tvkRmbCntlrBadLoginAttemptsThresh", 5}},
       "06/15/2001", bytes{0, 9, 12, 31, 12, 30, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a first poll of its own; values left by the previous board could otherwise
    // pass for decoded ones.
    TearDown();
    SetUp();
    ASSERT_EQ(start(c.board), 1) << log_;
    for (const auto& [attribute, v] : c.values) EXPECT_EQ(u32(record(), attribute), v) << attribute;
    EXPECT_EQ(text(record(), "tvkRmbCntlrRomDate"), c.rom_date);
    EXPECT_EQ(raw(record(), "tvkRmbCntlrLastDataUpdate"), c.last_update);
    if (*c.message) {
      EXPECT_TRUE(logged(c.message)) << log_;
    } else {
      // Model bytes 03 00 and 01 07 both give model 0, but only the first is logged as not OK.
      // Rows without a message therefore make sure that the complaint is absent.
      EXPECT_EQ(log_.find("is not OK"), std::string::npos) << log_;
    }
  }
}

TEST_F(ctlr, texts_are_bounded_and_terminated) {
  struct {
    const char* revision;
    const char* shown;
  } revisions[] = {{"2.05", "2.05"}, {"2.10", "2.10"}, {"12.34", "12.34"}, {"100.9", "100.0"},
                   {"255.255", "255.2"}, {"0.0", "0.00"}};
  for (const auto& r : revisions) {
    SCOPED_TRACE(r.revision);
    TearDown();
    SetUp();
    std::string board = with(model3_board, "rom-revision", std::string("rom-revision = ") + r.revision);
    // A system identifier that fills its 15 bytes without a terminator.
    board.replace(board.find("id = \"4711\""), 11, "id = \"123456789012345\"");
    ASSERT_EQ(start(board), 1) << log_;
    EXPECT_EQ(text(record(), "tvkRmbCntlrRomRevision"), r.shown);
    // Fourteen of the fifteen characters are left, the last place being needed for the terminator.
    EXPECT_EQ(text(record(), "tvkRmbCntlrSystemId"), "12345678901234");
  }
}

TEST_F(ctlr, first_poll_raises_only_the_self_test_trap) {
  // Self-test error, failed battery and bad-login latch are all present at once, so the single
  // trap below shows that the other two rules wait for a second poll.
  std::string board = with(with(model3_board, "self-test", "self-test = 5"), "battery", "battery = 0x8000");
  board = with(board, "flags", "flags = 0x004B");  // the bad-login latch too
  ASSERT_EQ(start(board), 1) << log_;
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (trap{9005, "vqmb/ctlr", {8}, "The Remote Vistrel f/w has detected a board self test error"}));
  EXPECT_TRUE(logged("tvgrmbd : Self test error trap sent \n")) << log_;
  // The untouched latch matters: the next poll can still find it and report the login attempts.
  EXPECT_EQ(value("status", "", "flags"), "0x004B");  // not looked at on the first poll
}

// A trap needs a change for the worse between two polls. Self-test errors going from 5 to 7 raise
// one, going to 0 does not, and a battery that recovers is silent. On model 4, losing flag 0x20 is
// the keyboard cable and losing 0x80 the mouse cable.
TEST_F(ctlr, trap_rules_on_later_polls) {
  std::string model4 = with(with(model3_board, "model", "model = 01 01"), "flags", "flags = 0x00AB");
  struct {
    const char* name;
    std::string before;
    std::string after;
    std::vector<int> numbers;
  } cases[] = {
      {"battery failed", model3_board, with(model3_board, "battery", "battery = 0x8064"), {9004}},
      {"failed to disconnected", with(model3_board, "battery", "battery = 0x8064"),
       with(model3_board, "battery", "battery = 0xC064"), {9007}},
      {"disconnected to good", with(model3_board, "battery", "battery = 0x4064"), model3_board, {}},
      {"self test 5 to 7", with(model3_board, "self-test", "self-test = 5"),
       with(model3_board, "self-test", "self-test = 7"), {9005}},
      {"self test 5 to 0", with(model3_board, "self-test", "self-test = 5"), model3_board, {}},
      {"bad-login latch", model3_board, with(model3_board, "flags", "flags = 0x004B"), {9003}},
      {"external power", model4, with(model4, "battery", "battery = 0x4064"), {9010}},
      {"keyboard", model4, with(model4, "flags", "flags = 0x008B"), {9008}},
      {"mouse", model4, with(model4, "flags", "flags = 0x002B"), {9009}},
      // Several at once, in the order of the rules.
      {"all at once", model4,
       with(with(with(model4, "flags", "flags = 0x0000"), "battery", "battery = 0x4064"), "self-test",
            "self-test = 1"),
       {9005, 9010, 9008, 9009}},
      {"in order", model3_board,
       with(with(with(model3_board, "flags", "flags = 0x004B"), "battery", "battery = 0x8064"),
            "self-test", "self-test = 2"),
       {9003, 9004, 9005}},
      {"nothing changed", model3_board, model3_board, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(start(c.before), 1) << log_;
    // Throws away what the first poll raised, such as the self-test trap of a board that starts
    // with 5, so that only the second poll is judged.
    traps();
    EXPECT_EQ(poll(c.after), 1) << log_;
    std::vector<int> numbers;
    for (const trap& t : traps()) numbers.push_back(t.number);
    // Compared as a sequence: the order in which the rules run is part of what is expected.
    EXPECT_EQ(numbers, c.numbers);
    // No trap again while the board stays as it now is.
    EXPECT_EQ(poll_again(), 1);
    EXPECT_TRUE(traps().empty());
  }
}

TEST_F(ctlr, trap_objects_and_texts) {
  ASSERT_EQ(start(model3_board), 1);
  // The two traps differ in form: the login trap names the controller record and an attribute, the
  // battery trap carries no object at all.
  poll(with(with(model3_board, "flags", "flags = 0x004B"), "battery", "battery = 0x8064"));
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (trap{9003, "vqmb/ctlr", {13}, "The Remote Vistrel f/w has detected unauthorized login attempts"}));
  EXPECT_EQ(got[1], (trap{9004, "", {}, "The Remote Vistrel Battery has failed and needs to be replaced"}));
  EXPECT_TRUE(logged("tvgrmbd : unauthorised login trap sent \n")) << log_;
  EXPECT_TRUE(logged("tvgrmbd : Battery failed trap sent \n")) << log_;
  // The latch was cleared on the board: the flags without 0x40.
  EXPECT_EQ(value("status", "", "flags"), "0xB");
}

TEST_F(ctlr, traps_switched_off_stay_off) {
  // Self-test errors would raise a trap on the very first poll, so the switch must be off before
  // start(). Its value is checked afterwards because the group must not turn traps back on.
  traps_disabled = -1;
  ASSERT_EQ(start(with(model3_board, "self-test", "self-test = 5")), 1);
  EXPECT_TRUE(traps().empty());
  EXPECT_EQ(traps_disabled, -1);
}

TEST_F(ctlr, an_interface_that_stops_answering) {
  ASSERT_EQ(start(model3_board), 1);
  traps();
  // The first status read is answered, the second fails even after the recovery.
  std::string silent = std::string(model3_board) + "[errors command-2]\nnext = ok EIO EIO\n";
  // A poll reads the status twice. The second read fails, the interface is re-enabled, and the
  // retry takes the other EIO. The poll returns 0, yet the interface status, the trap and the
  // condition must already have been updated.
  EXPECT_EQ(poll(silent), 0);
  EXPECT_TRUE(logged("tvgrmbd : unable to update tvkRmbCntrl Group\n")) << log_;
  EXPECT_EQ(u32(record(), "tvkRmbCntlrInterfaceStatus"), 3u);
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (trap{9006, "", {}, "The firmware is not responding"}));
  EXPECT_EQ(condition(), 4u);
  // The interface was already down at the last poll, so this failure is no change and raises
  // nothing.
  EXPECT_EQ(poll(silent), 0);
  EXPECT_TRUE(traps().empty());
  // An error reply to the second read.
  EXPECT_EQ(poll(std::string(model3_board) + "[reply 2]\nskip = 1\ntype = 0xFFFF\n"), 1);
  // A refused read means the board did answer, so the status becomes 1 rather than 3 and the poll
  // succeeds.
  EXPECT_EQ(u32(record(), "tvkRmbCntlrInterfaceStatus"), 1u);
  EXPECT_EQ(condition(), 4u);  // no value for that: the condition stays
  EXPECT_EQ(poll(model3_board), 1);
  EXPECT_EQ(u32(record(), "tvkRmbCntlrInterfaceStatus"), 2u);
  EXPECT_EQ(condition(), 2u);
}

// The order of the rules shows where two faults meet: with the interface lost, a failed battery
// (3) still gives 3, but a disconnected one (4) gives 4. A result of 0 means no verdict, and the
// poll then keeps the condition it had.
TEST(ctlr_rule, condition) {
  struct {
    std::uint32_t interface, battery, self_test;
    int nic;
    bool model4;
    int condition;
  } cases[] = {
      {2, 2, 0, 0, false, 2},  // no network group counts as ok
      {2, 2, 0, 2, false, 2},
      {2, 1, 0, 0, true, 2},   // a model-4 board's battery counts as ok
      {2, 1, 0, 0, false, 0},
      {2, 4, 0, 0, false, 3},
      {3, 4, 0, 0, false, 4},
      {2, 3, 0, 0, false, 3},
      {3, 3, 0, 0, false, 3},
      {2, 2, 5, 0, false, 3},
      {2, 2, 0, 3, false, 3},
      {2, 2, 0, 4, false, 4},
      {3, 2, 0, 0, false, 4},
      {1, 2, 0, 0, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ctlr_condition(c.interface, c.battery, c.self_test, c.nic, c.model4), c.condition)
        << c.interface << " " << c.battery << " " << c.self_test << " " << c.nic << " " << c.model4;
}

TEST_F(ctlr, condition_follows_the_board) {
  ASSERT_EQ(start(with(model3_board, "battery", "battery = 0x8064")), 1);
  EXPECT_EQ(condition(), 3u);
  // The condition is worked out afresh at each poll, so it returns to 2 once the battery is good;
  // a past failure does not stick.
  poll(model3_board);
  EXPECT_EQ(condition(), 2u);
  poll(with(model3_board, "self-test", "self-test = 1"));
  EXPECT_EQ(condition(), 3u);
  // A model-4 board has no battery to judge: healthy.
  TearDown();
  SetUp();
  ASSERT_EQ(start(with(model3_board, "model", "model = 01 01")), 1);
  EXPECT_EQ(condition(), 2u);
}

// A SET through the runtime, as the SMUX daemon sends it: operation 1 or 2.
int set(int operation, int item, const bytes& value) {
  // Builds the request and hands it to process_set directly, without a daemon in between. The
  // result is that of the one phase asked for, 0 when accepted and -1 when refused.
  std::vector<unsigned char> packet(4096, 0);
  int size = make_set_packet(packet.data(), packet.size(), 1, "vqmb/ctlr", operation, item,
                             value.data(), static_cast<int>(value.size()));
  return process_set(packet.data(), size);
}

// Least significant byte first, as the attribute is stored. Only the low 16 bits are kept, which
// is enough for the small values used here: 3 becomes 03 00 00 00.
bytes integer(std::uint32_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), 0, 0}; }

bytes id_text(const std::string& s) {
  // The terminator is sent as part of the value, so an empty identifier is one zero byte and not a
  // value of length 0.
  bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// The board starts with flags 0x0B, and each accepted SET changes one bit: battery off clears 0x01
// and leaves 0xA, alerts off clears 0x02 and leaves 0x9, and clearing the pending alerts sets 0x04
// and gives 0xF.
TEST_F(ctlr, sets_in_both_phases) {
  struct {
    const char* name;
    int item;
    bytes value;
    int result;          // of the check and of the apply
    const char* key;     // what the board then holds ([status] flags, [server] id, [board] resets)
    const char* board;
    const char* attribute;
    std::uint32_t number;  // the attribute after the apply (texts: see below)
  } cases[] = {
      {"battery off", CTLR_BATTERY_ENABLED, integer(3), 0, "flags", "0xA", "tvkRmbCntlrBatteryEnabled", 3},
      {"battery on again", CTLR_BATTERY_ENABLED, integer(2), -1, "flags", "0x000B", "tvkRmbCntlrBatteryEnabled", 2},
      {"battery 7", CTLR_BATTERY_ENABLED, integer(7), -1, "flags", "0x000B", "tvkRmbCntlrBatteryEnabled", 2},
      {"alerts off", CTLR_ALERT_STATUS, integer(3), 0, "flags", "0x9", "tvkRmbCntlrAlertStatus", 3},
      {"pending cleared", CTLR_PENDING_ALERTS, integer(4), 0, "flags", "0xF", "tvkRmbCntlrPendingAlerts", 4},
      {"pending 3", CTLR_PENDING_ALERTS, integer(3), -1, "flags", "0x000B", "tvkRmbCntlrPendingAlerts", 2},
      {"cold reboot", CTLR_COLD_REBOOT, integer(2), -1, "resets", "", "tvkRmbCntlrColdReboot", 1},
      {"action", CTLR_ACTION, integer(5), 0, "resets", "1", "tvkRmbCntlrAction", 0},
      {"read-only", CTLR_MODEL, integer(5), -1, "flags", "0x000B", "tvkRmbCntlrModel", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(start(model3_board), 1);
    // The number of flag writes is noted after the start, so the check phase is measured against
    // it and not against an assumed zero.
    std::string writes = value("sent", "3", "count");
    tvk::test::stderr_capture err;
    EXPECT_EQ(set(SET_GET, c.item, c.value), c.result);
    // The check changes nothing on the board.
    EXPECT_EQ(value("sent", "3", "count"), writes);
    EXPECT_EQ(value("board", "", "resets"), "");
    // The apply is sent even where the check refused, so it has to reject a bad value on its own
    // and not rely on the first phase.
    EXPECT_EQ(set(SET_SET, c.item, c.value), c.result);
    std::string section = std::string(c.key) == "resets" ? "board" : "status";
    // The spelling tells more than the number: "0x000B" is the line as the test wrote it, while a
    // value written by the agent has no leading zeros, as in "0xA". A refused SET that wrote the
    // same flags back would be noticed.
    EXPECT_EQ(value(section, "", c.key), c.board);
    EXPECT_EQ(u32(record(), c.attribute), c.number);
    if (c.item != CTLR_MODEL) {  // the runtime refuses read-only attributes itself
      EXPECT_NE(err.text().find("\n The value of Index here is " + std::to_string(c.item) + "\n"),
                std::string::npos);
    }
  }
}

// An identifier may hold digits only. "12A" is refused, the empty one is accepted, and fourteen
// digits are the longest tried, which fills the 15 bytes together with the terminator.
TEST_F(ctlr, system_id_sets) {
  struct {
    std::string id;
    int result;
    const char* board;
  } cases[] = {
      {"0123456789", 0, "\"0123456789\""},
      {"12A", -1, "\"4711\""},
      {"", 0, "\"\""},
      {"12345678901234", 0, "\"12345678901234\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    TearDown();
    SetUp();
    ASSERT_EQ(start(model3_board), 1);
    tvk::test::stderr_capture err;
    EXPECT_EQ(set(SET_GET, CTLR_SYSTEM_ID, id_text(c.id)), c.result);
    // No identifier has been written since the start, so the count is still missing after the
    // check phase; only the apply may send the block.
    EXPECT_EQ(value("sent", "5", "count"), "");
    EXPECT_EQ(set(SET_SET, CTLR_SYSTEM_ID, id_text(c.id)), c.result);
    EXPECT_EQ(value("server", "", "id"), c.board);
    EXPECT_EQ(text(record(), "tvkRmbCntlrSystemId"), c.result == 0 ? c.id : "4711");
    if (c.result != 0) {
      EXPECT_NE(err.text().find("tvgrmbd : system Id setting is not valid \n"), std::string::npos);
    }
  }
  // The block written back is the one read, with the new identifier.
  bytes written = sent("5");
  ASSERT_EQ(written.size(), 386u);
  EXPECT_EQ(written[4], 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data() + 62)), "12345678901234");
}

TEST_F(ctlr, sets_the_board_refuses) {
  struct {
    const char* name;
    const char* faults;
    int item;
    bytes value;
    int result;
    const char* message;
  } cases[] = {
      {"status read fails", dead_status, CTLR_BATTERY_ENABLED, integer(3), -1,
       "tvgrmbd : rmb_cntrl_set():QMB_SENDPKT ioctl failed\n"},
      {"status read refused", "[reply 2]\ntype = 0xFFFF\n", CTLR_ALERT_STATUS, integer(3), -1, ""},
      {"flags write fails", "[errors command-3]\nnext = EIO\n[errors getsmif]\nnext = EIO*5\n[errors reset]\nnext = EIO\n",
       CTLR_BATTERY_ENABLED, integer(3), -1,
       "tvgrmbd : unable to serve the set request for CTLR_BATTERY_ENABLED \n"},
      // An error reply to the write itself counts as done.
      {"flags write refused", "[reply 3]\ntype = 0xFFFF\n", CTLR_PENDING_ALERTS, integer(4), 0, ""},
      {"identifier write refused", "[reply 5]\ntype = 0xFFFF\n", CTLR_SYSTEM_ID, id_text("42"), -1,
       "tvgrmbd : startup():Error Respone Packet received\n"},
      {"reset fails", "[errors reset]\nnext = EIO*2\n[errors getsmif]\nnext = EIO*5\n", CTLR_ACTION,
       integer(1), -1, "\nUser Initiated QMB Reset Failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(start(model3_board), 1);
    // The faults are added after a healthy start, so they meet the SET and not the first poll.
    // Only the apply is sent, as that is the phase that touches the board.
    board(std::string(model3_board) + c.faults);
    tvk::test::stderr_capture err;
    EXPECT_EQ(set(SET_SET, c.item, c.value), c.result);
    // An empty message leaves the log unchecked; it does not demand silence.
    if (*c.message) {
      EXPECT_NE(err.text().find(c.message), std::string::npos) << err.text();
    }
  }
}

// The rows show how far a poll gets. A failed status read ends it, so the identifier stays old as
// well; a refused or short one only skips the status values and the poll goes on to read the new
// identifier. Failing parameters stop it after the status was taken over but before the
// identifier.
TEST_F(ctlr, failed_or_short_reads_leave_values_alone) {
  struct {
    const char* name;
    std::string faults;
    int result;
    bool status_kept;  // the status values stay as the first poll read them
    bool id_kept;
    const char* message;
  } cases[] = {
      {"status read fails", dead_status, 0, true, true, "tvgrmbd : unable to update tvkRmbCntrl Group\n"},
      {"status read refused", "[reply 2]\ntype = 0xFFFF\n", 1, true, false,
       "tvgrmbd : get_kfq_status():QMB_SENDPKT error resp received \n"},
      {"status reply short", "[reply 2]\nlength = 40\n", 1, true, false,
       "tvgrmbd : get_kfq_status():QMB_SENDPKT error resp received \n"},
      {"parameters fail",
       "[errors command-55]\nnext = EIO\n[errors getsmif]\nnext = EIO*5\n[errors reset]\nnext = EIO\n", 0,
       false, true, "tvgrmbd : unable to update tvkRmbCntlrBadLoginAttemptsThresh\n"},
      {"server information fails",
       "[errors command-4]\nnext = EIO\n[errors getsmif]\nnext = EIO*5\n[errors reset]\nnext = EIO\n", 0,
       false, true, "tvgrmbd : unable to update tvkRmbCntlrSystemId\n"},
      {"server information short", "[reply 4]\nlength = 70\n", 1, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(start(model3_board), 1);
    // Everything the board reports has changed, but not every read gets through.
    std::string changed = with(with(model3_board, "battery", "battery = 0x0010"), "flags", "flags = 0x0000");
    // The battery now reads 16 percent and the identifier "99", so a value from the first poll can
    // be told from a fresh one.
    changed.replace(changed.find("\"4711\""), 6, "\"99\"");
    EXPECT_EQ(poll(changed + c.faults), c.result);
    if (*c.message) {
      EXPECT_TRUE(logged(c.message)) << log_;
    }
    EXPECT_EQ(u32(record(), "tvkRmbCntlrBatteryPercentCharged"), c.status_kept ? 100u : 16u);
    // The flags went to 0, which turns the video status from 2 to 3. It must move together with
    // the battery charge, since both come from the same status block.
    EXPECT_EQ(u32(record(), "tvkRmbCntlrVideoStatus"), c.status_kept ? 2u : 3u);
    EXPECT_EQ(text(record(), "tvkRmbCntlrSystemId"), c.id_kept ? "4711" : "99");
    // The changed board keeps the threshold at 3, so this holds in every row; what it would catch
    // is a failed read overwriting the value with zero.
    EXPECT_EQ(u32(record(), "tvkRmbCntlrBadLoginAttemptsThresh"), 3u);
  }
}

}  // namespace
