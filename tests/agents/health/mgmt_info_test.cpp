// The management processor object: display and UID from their commands, the UID SET (the
// check phase only refuses, the write happens when the SET is applied), and the traps of
// the processor's own state.
#include "agents/health/mgmt_info.h"

#include <cstring>
#include <string>

#include "platform/dev/state.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/agents/health/mp_replies.h"
#include "tests/support/process.h"

namespace {

using health_test::file_row;
using health_test::mp_command;
using health_test::value_int;
using health_test::value_text;

struct processor {
  bool display = true;
  int uid_mode = 2;  // 1502 byte 6
  int uid_state = 1;
  bool uid_support = true;
  int state = 1;  // 5001; 0 with 5000 saying no state
  bool state_reported = true;
  const char* fails = "";  // UID commands that fail
};

std::string mp_state(const processor& p) {
  std::string s = health_test::plain_csm;
  s += mp_command("1071", 2, {{0, {1, static_cast<std::uint8_t>(p.display)}}});
  s += mp_command("1072", 9, {{0, {1}}});
  s += mp_command("1500", 3, {{1, {static_cast<std::uint8_t>(p.uid_support)}}});
  s += mp_command("1502", 13, {{6, {static_cast<std::uint8_t>(p.uid_mode)}}});
  s += "[uid]\nstate = " + std::to_string(p.uid_state) + "\n";
  s += std::string("fail = ") + p.fails + "\n";
  s += mp_command("5000", 2, {{0, {1, static_cast<std::uint8_t>(p.state_reported)}}});
  s += mp_command("5001", 1, {{0, {static_cast<std::uint8_t>(p.state)}}});
  return s;
}

class health_mgmt : public health_test::health_fixture {
 protected:
  void mp(const processor& p) { csm(mp_state(p)); }
  int traps(int number) { return tvk::test::count_of(mailed_traps(), "Trap-ID=" + std::to_string(number)); }
  std::int64_t shown(const char* attribute) { return value_int(file_row("mgmt_info"), attribute); }
  // The UID state code the simulated processor holds now.
  std::string uid_state() const {
    tvk::dev_state state;
    if (tvk::state_parse(tvk::test::read_file(root_ / "/dev/tcsm"), &state, nullptr) != 0) return "?";
    return std::string(tvk::state_get(state, tvk::state_section(state, "uid", ""), "state"));
  }
  int set_uid(int operation, std::int32_t value) {
    OBJECT_T* object = health_test::row("mgmt_info");
    ITEM_T* uid = &object_items(object)[2];
    char bytes[8] = {};
    std::memcpy(bytes, &value, sizeof value);
    return set_management_uid(operation, object, uid, bytes);
  }
};

TEST_F(health_mgmt, uid_code_table) {
  const int values[] = {4, 3, 5, 1, 2, 2};
  for (int code = 0; code < 6; ++code) EXPECT_EQ(uid_of_state(code), values[code]) << code;
  EXPECT_EQ(uid_of_state(-1), 2);
  EXPECT_EQ(uid_of_state(255), 2);
}

TEST_F(health_mgmt, display_and_uid_from_the_processor) {
  struct poll_case {
    processor p;
    int display, uid;
  } cases[] = {
      {{}, 3, 3},
      {{.display = false}, 1, 3},
      {{.uid_state = 2}, 3, 5},
      {{.uid_state = 0}, 3, 4},
      {{.uid_state = 3}, 3, 1},
      {{.uid_mode = 3, .uid_state = 2}, 3, 2},  // the mode says the value cannot be read
      {{.uid_support = false}, 3, 2},
  };
  ASSERT_EQ(start(), 0);
  for (const auto& c : cases) {
    mp(c.p);
    ASSERT_EQ(agent_poll(), 0);
    EXPECT_EQ(shown("tvkHeMgmtDisplayType"), c.display);
    EXPECT_EQ(shown("tvkHeMgmtUID"), c.uid);
    EXPECT_EQ(value_text(file_row("mgmt_info"), "tvkHeMgmtDisplayText"), "");
  }
  // A UID read that fails keeps the state code of the last poll.
  mp({.uid_state = 2});
  ASSERT_EQ(agent_poll(), 0);
  mp({.uid_state = 0, .fails = "1501"});
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(shown("tvkHeMgmtUID"), 5);
}

TEST_F(health_mgmt, without_the_processor_the_step_still_succeeds) {
  remove_device("vdt");
  csm(health_test::plain_csm);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(shown("tvkHeMgmtDisplayType"), 1);
  EXPECT_EQ(shown("tvkHeMgmtUID"), 2);
  ASSERT_EQ(agent_poll(), 0);
}

TEST_F(health_mgmt, uid_set_writes_only_when_applied) {
  mp({});
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(shown("tvkHeMgmtUID"), 3);
  // The check phase asks nothing of the processor: a SET rolled back leaves it alone.
  EXPECT_EQ(set_uid(SET_GET, 4), 0);
  EXPECT_EQ(uid_state(), "1");
  EXPECT_EQ(value_int(health_test::row("mgmt_info"), "tvkHeMgmtUID"), 3);
  EXPECT_EQ(set_uid(SET_SET, 4), 0);
  EXPECT_EQ(uid_state(), "0");
  EXPECT_EQ(value_int(health_test::row("mgmt_info"), "tvkHeMgmtUID"), 4);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(shown("tvkHeMgmtUID"), 4);
  // Already at the value: nothing is written.
  EXPECT_EQ(set_uid(SET_SET, 4), 0);
  EXPECT_EQ(uid_state(), "0");
  EXPECT_EQ(set_uid(SET_SET, 5), 0);
  EXPECT_EQ(uid_state(), "2");
  struct refusal {
    int operation, value;
  } refused[] = {{SET_GET, 1}, {SET_GET, 2}, {SET_SET, 2}, {SET_GET, 6}, {SET_GET, 0}, {SET_SET, -4}};
  for (const auto& r : refused) EXPECT_EQ(set_uid(r.operation, r.value), -1) << r.value;
  EXPECT_EQ(uid_state(), "2");
  // A processor whose write fails: refused when applied only.
  mp({.uid_state = 2, .fails = "1503"});
  EXPECT_EQ(set_uid(SET_GET, 3), 0);
  EXPECT_EQ(set_uid(SET_SET, 3), -1);
  // While the UID shows 1 or 2 every SET is refused.
  for (int state : {3, 9}) {
    mp({.uid_state = state});
    ASSERT_EQ(agent_poll(), 0);
    EXPECT_EQ(set_uid(SET_GET, 3), -1) << state;
  }
}

TEST_F(health_mgmt, processor_state_traps) {
  mp({.state = 3});
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(traps(6061), 0);  // the first state read is remembered only
  struct step {
    processor p;
    int t6061, t6062, t6063;
  } steps[] = {
      {{.state = 1}, 0, 1, 0},
      {{.state = 1}, 0, 1, 0},
      {{.state = 0}, 0, 1, 0},  // nothing for 0, but remembered
      {{.state = 2}, 0, 1, 1},
      {{.state = 3, .state_reported = false}, 0, 1, 1},  // no state: nothing, nothing kept
      {{.state = 2}, 0, 1, 1},
      {{.state = 3}, 1, 1, 1},
  };
  for (const auto& s : steps) {
    mp(s.p);
    ASSERT_EQ(agent_poll(), 0);
    EXPECT_EQ(traps(6061), s.t6061);
    EXPECT_EQ(traps(6062), s.t6062);
    EXPECT_EQ(traps(6063), s.t6063);
  }
  EXPECT_NE(mailed_traps().find("The Management processor is ready \n"), std::string::npos);
}

}  // namespace
