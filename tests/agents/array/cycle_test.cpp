// The pass over the controllers: the class pass counters over many calls, the order of the
// class updates of a controller and which ones run, a controller that fails its
// identification, and the performance set-up.
#include "agents/array/cycle.h"

#include <algorithm>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/array/controller.h"
#include "agents/array/templates.h"
#include "tests/agents/array/array_fixture.h"
#include "tests/support/process.h"

namespace {

using namespace array_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The recorders capture nothing, so what they see goes into this shared list, in the order in
// which the pass calls them.
std::vector<std::string> calls;
// Holds the name of the class whose recorder reports failure, without the pass number. While it is
// empty none fails.
std::string failing_class;

// The call is noted before the result is chosen, so a class that is made to fail still appears in
// the list. An entry joins name and pass number, such as "logical:2".
int record(const std::string& what, int pass) {
  calls.push_back(what + ":" + std::to_string(pass));
  return what == failing_class ? 1 : 0;
}

// The controller class makes the controller's object, as the controller unit does.
int controller(int pass) {
  // Pass 0 is a plain refresh, so the object is made only on the creating pass. Without it there
  // would be no row to mark when a controller later stops answering.
  if (pass != 0) {
    OBJECT_T* object = make_ctlr_object(current.slot);
    // Item 8 is read back as the current role, so a healthy controller shows 3 in the tests below.
    if (object != nullptr) item_set_i32(&object_items(object)[8], 3);  // active
  }
  return record("controller", pass);
}

// These stand in for the real class updates, so do_qra shows which classes it runs, in which order
// and with which pass number, without any class doing its work. Boxes carry their bus or box
// number in the name, as in "port_box.1:1".
const array_class_updates recorders = {
    .physical = [](int pass) { return record("physical", pass); },
    .threshold = [](int pass) { return record("threshold", pass); },
    .logical = [](int pass) { return record("logical", pass); },
    .spare = [](int pass) { return record("spare", pass); },
    .port_box = [](int pass, int bus) { return record("port_box." + std::to_string(bus), pass); },
    .sas_box = [](int pass, int box) { return record("sas_box." + std::to_string(box), pass); },
    .error_log = [](int pass) { return record("error_log", pass); },
    .controller = controller,
    .accelerator = [](int pass) { return record("accelerator", pass); },
    .controller_perf = [](int pass) { return record("controller_perf", pass); },
    .tape_drives = [](int pass) { return record("tape_drives", pass); },
    .tape_counters = [](int pass) { return record("tape_counters", pass); },
};

// A box on bus 0 (bus parameter byte 36), none on bus 1.
const std::string one_box = "data = 00\nparameter.0 = 00*36 01\n";

// Each test drives do_qra through pass() and compares the recorded calls, the log text or the
// objects left behind.
class cycle : public array_fixture {
 protected:
  void SetUp() override {
    array_fixture::SetUp();
    // Both globals outlive a test, so a failing class set by one would otherwise fail in the next.
    calls.clear();
    failing_class.clear();
    class_updates = recorders;
  }
  std::vector<std::string> pass(std::string* err = nullptr) {
    // Only the calls of this one pass are returned. Standard error is captured around do_qra, and
    // err is overwritten, so a caller that wants the text of several passes must add it up.
    calls.clear();
    CaptureStderr();
    // The result must be 0 even when a class or a controller fails, since such failures are logged
    // and do not end the pass.
    EXPECT_EQ(do_qra(), 0);
    std::string e = GetCapturedStderr();
    if (err != nullptr) *err = e;
    return calls;
  }
};

TEST_F(cycle, pass_counters_over_many_calls) {
  controller_spec c;
  c.replies[0x65] = one_box;
  write_adapter(0, adapter(array_family::qra, {c}));
  // Discovery runs no class at all, so first_identify is still 1 afterwards and the next call is
  // the one that creates.
  EXPECT_EQ(pass(), std::vector<std::string>{});  // the discovery pass
  EXPECT_EQ(first_identify, 1);
  std::vector<std::string> second = pass();
  // The box on the first bus is reported as port_box.1, so buses count from 1 here. The second bus
  // has no box and gets no call.
  EXPECT_EQ(second, (std::vector<std::string>{"physical:1", "threshold:1", "logical:1", "spare:1",
                                              "port_box.1:1", "error_log:1", "controller:1",
                                              "accelerator:1", "controller_perf:1"}));
  EXPECT_EQ(first_identify, 0);
  for (int call = 3; call <= 11; ++call) {
    SCOPED_TRACE(call);
    // The pass number is one less than the call number and stops at 9: call 3 gives 2, call 10
    // gives 9, and call 11 gives 9 again. The controller and its performance class instead go from
    // 1 to 0 and stay there.
    int others = call - 1 < 9 ? call - 1 : 9;
    std::string o = std::to_string(others);
    EXPECT_EQ(pass(), (std::vector<std::string>{"physical:" + o, "threshold:" + o, "logical:" + o,
                                                "spare:" + o, "port_box.1:" + o, "error_log:" + o,
                                                "controller:0", "accelerator:" + o,
                                                "controller_perf:0"}));
  }
  EXPECT_EQ(discovery_pass, 9);
  // The tape counter class was never called here, yet its counter has reached 9: the counters
  // advance whether or not the class runs.
  EXPECT_EQ(class_pass(array_class::tape_counter), 9);
  EXPECT_EQ(class_pass(array_class::controller), 0);
}

TEST_F(cycle, classes_by_board_and_role) {
  // The lists are compared whole, so they fix both the classes that run and their order. A board
  // that refuses 0xc1 loses only the accelerator class, and one that refuses 0xa3 only the
  // threshold class.
  struct {
    const char* what;
    controller_spec c;
    std::vector<std::string> classes;
  } cases[] = {
      {"first generation", {.device = 0x0001, .flags = 0, .small_presence = 0x3},
       {"physical:1", "threshold:1", "logical:1", "controller:1"}},
      {"cache board", {.device = 0x0002, .flags = 0, .small_presence = 0x3},
       {"physical:1", "threshold:1", "logical:1", "controller:1", "accelerator:1"}},
      {"spares", {.device = 0x0010, .flags = 0, .small_presence = 0x3},
       {"physical:1", "threshold:1", "logical:1", "spare:1", "controller:1"}},
      {"extended firmware without performance monitoring", {.device = 0x0040},
       {"physical:1", "threshold:1", "logical:1", "spare:1", "error_log:1", "controller:1",
        "accelerator:1"}},
      {"no accelerator monitoring", {.failing = {0xc1}},
       {"physical:1", "threshold:1", "logical:1", "spare:1", "error_log:1", "controller:1",
        "controller_perf:1"}},
      {"no threshold reporting", {.failing = {0xa3}},
       {"physical:1", "logical:1", "spare:1", "error_log:1", "controller:1", "accelerator:1",
        "controller_perf:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    agent_cleanup();
    write_adapter(0, adapter(array_family::qra, {c.c}));
    pass();
    // A failed threshold status switches the class off from the pass after.
    if (std::string(c.what) == "no threshold reporting") pass();
    std::vector<std::string> got = pass();
    // The threshold case is read one pass later, when the numbers are 2 and 0 instead of 1.
    // Setting them all to 1 leaves just the class names to compare.
    for (auto& g : got) g = g.substr(0, g.find(':')) + ":1";
    EXPECT_EQ(got, c.classes);
  }
}

TEST_F(cycle, sas_boxes_by_their_records) {
  controller_spec c{.sas_boxes = 1};
  // Both records have a nonzero byte 266, and they must lead to boxes 2 and 3, with no call for
  // box 1.
  c.replies[0x65] = "data = 00\nparameter.0x1000000 = 00*266 08\nparameter.0x2000000 = 00*266 04\n";
  write_adapter(0, adapter(array_family::sas, {c}));
  pass();
  std::vector<std::string> got = pass();
  // Single entries are searched for, so this test says nothing about the other classes or the
  // order.
  EXPECT_NE(std::find(got.begin(), got.end(), "sas_box.2:1"), got.end()) << testing::PrintToString(got);
  EXPECT_NE(std::find(got.begin(), got.end(), "sas_box.3:1"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "sas_box.1:1"), got.end());
}

TEST_F(cycle, a_standby_member_refreshes_only_its_controller_objects) {
  write_adapter(0, adapter(array_family::qra, redundant_pair(10, 11)));
  pass();
  std::vector<std::string> got = pass();
  std::vector<std::string> member = {"physical:1", "threshold:1", "logical:1", "spare:1",
                                     "error_log:1", "controller:1", "accelerator:1",
                                     "controller_perf:1"};
  std::vector<std::string> expected = member;
  // The active member runs its eight classes first, then the standby adds three. The standby's
  // calls also carry pass 1, so the counters advance once for the pass and not once for each
  // controller.
  expected.insert(expected.end(), {"controller:1", "accelerator:1", "controller_perf:1"});
  EXPECT_EQ(got, expected);
}

TEST_F(cycle, a_failed_class_is_logged_and_the_pass_goes_on) {
  write_adapter(0, adapter(array_family::qra, {controller_spec{}}));
  pass();
  failing_class = "physical";
  std::string err;
  // This is the creating pass, so controller_perf:1 as the last entry shows that the classes after
  // the failed one still ran.
  std::vector<std::string> got = pass(&err);
  EXPECT_NE(err.find("\nPhysical drive initialization failed, device: /dev/hba/hba0, slot: 3\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(got.back(), "controller_perf:1");
  // The controller recorder now gets pass 0 and makes no object, but its failure is still logged
  // with its own message.
  failing_class = "controller";
  pass(&err);
  EXPECT_NE(err.find("\nCan't get controller info., device: /dev/hba/hba0, slot: 3\n"),
            std::string::npos)
      << err;
}

TEST_F(cycle, a_controller_that_fails_marks_its_own_object_failed) {
  std::vector<controller_spec> controllers = {{.index = 0, .slot = 3}, {.index = 1, .slot = 5}};
  write_adapter(0, adapter(array_family::qra, controllers));
  pass();
  // The second pass makes both objects with role 3. They must exist before the failure, as there
  // would be nothing to mark otherwise.
  pass();
  ASSERT_NE(row("qra/ctlr.3"), nullptr);
  ASSERT_NE(row("qra/ctlr.5"), nullptr);
  // The second controller no longer answers: its own object is marked, not the first's.
  controllers[1].no_info = true;
  write_adapter(0, adapter(array_family::qra, controllers));
  std::string err;
  pass(&err);
  EXPECT_NE(err.find("\nController initialization failed, device: /dev/hba/hba0, slot: 3\n"),
            std::string::npos)
      << err;
  // The recorder wrote 3 into this object, so the 4 can only come from the failure handling. The
  // file row must follow, while slot 3 keeps its role.
  EXPECT_EQ(value_int(row("qra/ctlr.5"), "tvkDaCntlrCurrentRole"), 4);
  EXPECT_EQ(value_int(row("qra/ctlr.5"), "tvkDaCntlrBoardStatus"), 3);
  EXPECT_EQ(value_int(row("qra/ctlr.5"), "tvkDaCntlrBoardCondition"), 4);
  EXPECT_EQ(value_int(file_row("ctlr.5"), "tvkDaCntlrCurrentRole"), 4);
  EXPECT_EQ(value_int(row("qra/ctlr.3"), "tvkDaCntlrCurrentRole"), 3);
}

TEST_F(cycle, a_controller_never_identified_marks_nothing) {
  // The second controller refuses 0x11 from the start, so it never gets as far as making an
  // object.
  write_adapter(0, adapter(array_family::qra, {{.index = 0, .slot = 3},
                                               {.index = 1, .slot = 5, .failing = {0x11}}}));
  std::string err;
  pass(&err);
  pass(&err);
  EXPECT_NE(err.find("Controller initialization failed"), std::string::npos) << err;
  // The failure itself is logged, but with no object to mark there must be no complaint about one
  // that cannot be found.
  EXPECT_EQ(err.find("Can't find controller obj"), std::string::npos) << err;
  EXPECT_EQ(value_int(row("qra/ctlr.3"), "tvkDaCntlrCurrentRole"), 3);
  EXPECT_EQ(row("qra/ctlr.5"), nullptr);
}

TEST_F(cycle, performance_monitoring_is_set_up_once_and_read_every_pass) {
  controller_spec c;
  // The performance read fails throughout, which shows that a failure neither repeats the set-up
  // nor fills the log.
  c.failing = {0xa8};
  write_adapter(0, adapter(array_family::qra, {c}));
  std::string err, all;
  for (int call = 1; call <= 4; ++call) {
    pass(&err);
    // Gathers the text of the four calls, since the message must appear once over all of them and
    // not once a pass.
    all += err;
  }
  EXPECT_EQ(sent_count(0, 0, STOP_PERF_MONITOR), 1);
  EXPECT_EQ(sent_count(0, 0, START_PERF_MONITOR), 1);
  // Fixes the length of the set-up data in bytes. The serial numbers checked next must be in the
  // slot's subsystem texts once the set-up is done.
  EXPECT_EQ(sent_data(0, 0, START_PERF_MONITOR).size(), 2136u);
  EXPECT_STREQ(slot_view(3).subsystem_text[0], "CTLR-SERIAL");
  EXPECT_STREQ(slot_view(3).subsystem_text[1], "CACHE-SERIAL");
  EXPECT_EQ(tvk::test::count_of(all, "\nCan't read controller performance, device: /dev/hba/hba0, slot: 3\n"), 1)
      << all;
}

}  // namespace
