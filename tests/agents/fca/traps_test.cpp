// The status traps: firing rules and texts, the trap files and their variables, the
// counters and fixed names, and what a check remembers, against a stand-in storage SMUX
// daemon that receives the agent's traps.
#include "agents/fca/traps.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/queue.h"
#include "agentlib/registry.h"
#include "agents/fca/objects.h"
#include "tests/support/mailpeer/mail_peer.h"
#include "tests/support/registry_values.h"
#include "tests/support/test_root.h"

namespace {

using namespace std::chrono_literals;
namespace mail = tvk::test::mail;
using tvk::test::value_int;
using tvk::test::value_text;

TEST(trap_rules, firing_from_the_first_check_and_later) {
  // An old status of 0 stands for an item not checked yet, and only then does the threshold count.
  // From 3 up, 0 to 2 is silent and 0 to 3 fires, yet 2 to 1 fires too, since later any difference
  // does, for better or worse.
  struct {
    const char* rule;
    // The lambdas capture nothing and so convert to this plain pointer. They fix the third
    // argument, the threshold or whether the first check is done, which lets rules of different
    // shapes share a table.
    bool (*fires)(std::uint8_t, std::uint8_t);
    std::uint8_t old, now;
    bool want;
  } rows[] = {
      // controllers, logical drives, spares, temperatures: at first only from 3 up
      {"from 3", [](std::uint8_t o, std::uint8_t n) { return fca_fires_from_bad(o, n, 3); }, 0, 2, false},
      {"from 3", [](std::uint8_t o, std::uint8_t n) { return fca_fires_from_bad(o, n, 3); }, 0, 3, true},
      {"from 3", [](std::uint8_t o, std::uint8_t n) { return fca_fires_from_bad(o, n, 3); }, 2, 1, true},
      {"from 3", [](std::uint8_t o, std::uint8_t n) { return fca_fires_from_bad(o, n, 3); }, 4, 4, false},
      // accelerators, power supplies, UPS, fans: from 4 up
      {"from 4", [](std::uint8_t o, std::uint8_t n) { return fca_fires_from_bad(o, n, 4); }, 0, 3, false},
      {"from 4", [](std::uint8_t o, std::uint8_t n) { return fca_fires_from_bad(o, n, 4); }, 0, 4, true},
      {"from 4", [](std::uint8_t o, std::uint8_t n) { return fca_fires_from_bad(o, n, 4); }, 3, 2, true},
      // physical drives: before the first check done only a bad status, afterwards any
      {"drive first", [](std::uint8_t o, std::uint8_t n) { return fca_fires_physical(o, n, false); }, 0, 3, false},
      {"drive first", [](std::uint8_t o, std::uint8_t n) { return fca_fires_physical(o, n, false); }, 0, 6, true},
      {"drive first", [](std::uint8_t o, std::uint8_t n) { return fca_fires_physical(o, n, false); }, 3, 6, false},
      {"drive later", [](std::uint8_t o, std::uint8_t n) { return fca_fires_physical(o, n, true); }, 0, 3, true},
      {"drive later", [](std::uint8_t o, std::uint8_t n) { return fca_fires_physical(o, n, true); }, 3, 3, false},
      // backplanes: at first only degraded or failed
      {"backplane", fca_fires_backplane, 0, 3, false},
      {"backplane", fca_fires_backplane, 0, 6, false},
      {"backplane", fca_fires_backplane, 0, 4, true},
      {"backplane", fca_fires_backplane, 0, 5, true},
      {"backplane", fca_fires_backplane, 3, 2, true},
      // battery power lost and battery failed: on entering their state
      {"entering 4", [](std::uint8_t o, std::uint8_t n) { return fca_fires_on_entering(o, n, 4); }, 0, 4, true},
      {"entering 4", [](std::uint8_t o, std::uint8_t n) { return fca_fires_on_entering(o, n, 4); }, 4, 4, false},
      {"entering 4", [](std::uint8_t o, std::uint8_t n) { return fca_fires_on_entering(o, n, 4); }, 4, 2, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.fires(r.old, r.now), r.want) << r.rule << " " << int(r.old) << " -> " << int(r.now);
}

TEST(trap_rules, status_texts) {
  EXPECT_STREQ(fca_controller_status_text(4), "Offline");
  // Each kind of item has its own numbering: 4 is Offline for a controller, Temp Disabled for an
  // accelerator and not known for a logical drive. A number without a text gives Unknown, not a
  // null pointer.
  EXPECT_STREQ(fca_controller_status_text(5), "Unknown");
  EXPECT_STREQ(fca_accelerator_status_text(4), "Temp Disabled");
  EXPECT_STREQ(fca_logical_status_text(7), "Rebuilding");
  EXPECT_STREQ(fca_logical_status_text(4), "Unknown");
  EXPECT_STREQ(fca_physical_status_text(6), "Failed");
  // Status 2 is worded by the item it concerns, while 4 reads Degraded without naming it.
  EXPECT_STREQ(fca_backplane_status_text(fca_backplane_item::fan, 2), "No Fan Monitoring");
  EXPECT_STREQ(fca_backplane_status_text(fca_backplane_item::temperature, 2), "No temperature Monitoring");
  EXPECT_STREQ(fca_backplane_status_text(fca_backplane_item::power, 2), "No Redundant supply");
  EXPECT_STREQ(fca_backplane_status_text(fca_backplane_item::power, 4), "Degraded");
}

// One received trap taken apart: its number, the name of its object, its text without the common
// heading, and the count of the entries that stand before the text in the message.
struct trap {
  int number;
  std::string object, text;
  int count;
};

// Keeps one model and one trap state for the length of a test, so several calls of check see each
// other's past. The tests add only the parts they need to the empty storage system.
class traps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default action of SIGALRM ends the process, so an alarm coming due during a test would
    // take the whole run with it.
    signal(SIGALRM, SIG_IGN);
    // A global that outlives the fixture and that one test sets, so each test puts it back first.
    traps_disabled = 0;
    ASSERT_TRUE(peer.create());
    // Traps go to this queue id, which exists only once the peer has been created.
    peer_queue = peer.id();
    // The trap files and drive objects are written here, and the test root is new for each test.
    make_dirs(fca_directory(), 1);
    box = new FcaBox{};
    box->number = 1;
    std::snprintf(box->name, sizeof box->name, "Rack 1");
    box->time = 77;
    // The backplanes get their numbers but start absent, so a zeroed one is not taken for an item
    // to check. A test clears absent on the one it wants.
    for (int i = 0; i < FCA_BACKPLANES; ++i) {
      box->backplanes[i].number = static_cast<std::uint8_t>(i + 1);
      box->backplanes[i].absent = 1;
    }
    // From here the storage system and all that is hung on it go with the list, which TearDown
    // hands to free_fca_list; tests do not delete them.
    list.boxes = box;
  }
  void TearDown() override {
    // Cleared before the queue is removed, so the global does not keep the id of a queue that is
    // gone.
    peer_queue = -1;
    peer.remove();
    // The object list is global too and would carry the objects of this test into the next one.
    delete_object(&object_list, nullptr, 0);
    free_fca_list(&list);
  }

  // Makes a controller whose accelerator is well (status 3, bad_data 2, battery 2), so a test gets
  // only the traps it provokes. It takes the place in the slot without looking at what was there:
  // call it once a slot.
  FcaController* controller(int slot, std::uint8_t status) {
    auto* c = new FcaController{};
    c->box = 1;
    c->io_slot = static_cast<std::uint8_t>(slot + 1);
    c->status = status;
    c->model = 2;
    c->time = 77;
    std::snprintf(c->box_name, sizeof c->box_name, "Rack 1");
    std::snprintf(c->serial, sizeof c->serial, "C%d", slot);
    c->accel.io_slot = c->io_slot;
    c->accel.status = 3;
    c->accel.bad_data = 2;
    c->accel.battery = 2;
    c->accel.total_memory = 128;
    box->controllers[slot] = c;
    return c;
  }
  // Bus and bay follow from the id, seven to a bus: id 9 is bus 2, bay 2 and id 10 is bus 2, bay
  // 3. The trap texts are compared with these.
  FcaPhysical* drive(std::uint8_t id, std::uint8_t status) {
    auto* d = new FcaPhysical{};
    d->box = 1;
    d->id = id;
    d->status = status;
    d->bus = static_cast<std::uint8_t>(id / 7 + 1);
    d->bay = static_cast<std::uint8_t>(id % 7);
    // Appends at the end, so drives are checked, and their traps arrive, in the order a test made
    // them.
    FcaPhysical** at = &box->physicals;
    while (*at != nullptr) at = &(*at)->next;
    *at = d;
    return d;
  }

  // One round of checks; the traps the daemon got.
  std::vector<trap> check() {
    fca_trap_checks(&list, &state);
    std::vector<trap> out;
    // The loop ends when nothing has come for 50 ms, so a check that expects silence takes at
    // least that long.
    while (auto m = peer.receive(50ms)) {
      if (m->opcode() != mail::trap) continue;
      trap t{.number = m->i32(mail::at_id), .object = m->str(mail::at_name, 60), .text = "", .count = m->i32(mail::at_count)};
      // The text begins behind count entries of four bytes each, so the count has to be read
      // first: with 7 entries it starts 28 bytes into the data.
      t.text = m->str(mail::at_data + 4 * t.count);
      const std::string head = "Storage Agents Trap-ID=" + std::to_string(t.number) + "\n\n";
      // The heading is cut only if it matches exactly, trap number included. A wrong one stays in
      // the text and fails the comparison in the test.
      if (t.text.compare(0, head.size(), head) == 0) t.text.erase(0, head.size());
      out.push_back(t);
    }
    return out;
  }
  std::vector<int> numbers(const std::vector<trap>& got) {
    std::vector<int> out;
    for (const auto& t : got) out.push_back(t.number);
    return out;
  }
  OBJECT_T* trap_file(const std::string& name) { return read_object((std::string(fca_directory()) + "/" + name).c_str()); }

  tvk::test::test_root root;
  tvk::test::mail_peer peer{"storage"};
  FcaList list{};
  FcaBox* box = nullptr;
  fca_trap_state state;
};

TEST_F(traps, a_controller_going_offline) {
  FcaController* c = controller(0, 2);
  EXPECT_TRUE(check().empty());  // ok at the start: nothing
  c->status = 4;
  std::vector<trap> got = check();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].number, 16020);
  EXPECT_EQ(got[0].object, "fca/trap16007.0");
  EXPECT_EQ(got[0].count, 7);
  EXPECT_EQ(got[0].text, "Array Controller Status Change. Status is now: Offline\n");
  OBJECT_T* file = trap_file("trap16007.0");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->index_len, 1);  // the counter is the instance of its variables
  EXPECT_EQ(value_text(file, "tvkSsChassisName"), "Rack 1");
  EXPECT_EQ(value_int(file, "tvkSsChassisTime"), 77);
  EXPECT_EQ(value_int(file, "tvkFcaCntlrStatus"), 4);
  EXPECT_EQ(value_text(file, "tvkFcaCntlrSerialNumber"), "C0");
  EXPECT_EQ(value_int(file, "tvkFcaAccelTotalMemory"), 128);
  EXPECT_EQ(object_items(file)[3].type, SIGNED);
  EXPECT_TRUE(check().empty());  // remembered
  // Recovery is a change like any other and raises the same trap. It is the second of its kind, so
  // its file ends in .1 and the first file is kept.
  c->status = 2;
  got = check();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].object, "fca/trap16007.1");  // array trap files are numbered
  EXPECT_EQ(got[0].text, "Array Controller Status Change. Status is now: Ok\n");
}

TEST_F(traps, accelerators_at_the_start_and_a_failing_battery) {
  controller(0, 2);
  FcaController* c1 = controller(1, 2);
  c1->accel.status = 4;
  std::vector<trap> got = check();
  ASSERT_EQ(got.size(), 1u);  // enabled (3) at the start is no news; temporarily disabled is
  EXPECT_EQ(got[0].number, 16017);
  EXPECT_EQ(got[0].text, "Accelerator Board Status Change, Status is now Temp Disabled\n");
  EXPECT_EQ(got[0].object, "fca/trap16004.0");

  // The battery fails: once, until it has left the failed state and come back.
  struct {
    std::uint8_t battery;
    // Compared with the battery value of the step before: 4 after 4 is silent, 2 is silent because
    // leaving the state raises nothing, and the last 4 fires as it was entered anew.
    std::vector<int> want;
  } steps[] = {{4, {16019}}, {4, {}}, {2, {}}, {4, {16019}}};
  for (const auto& s : steps) {
    box->controllers[0]->accel.battery = s.battery;
    EXPECT_EQ(numbers(check()), s.want) << int(s.battery);
  }
  // The board status trap took 0 and the two battery traps 1 and 2, so the second battery failure
  // is in .2.
  EXPECT_NE(trap_file("trap16006.2"), nullptr);  // the counter is the accelerators' three kinds'
  // The battery is still at 4 from the last step, so only the lost data is news and one trap
  // comes.
  box->controllers[0]->accel.bad_data = 3;
  got = check();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].number, 16018);
  EXPECT_EQ(got[0].text, "Accelerator lost battery power.  Data Loss possible.\n");
}

TEST_F(traps, storage_system_traps_overwrite_their_file) {
  box->supplies[0].status = 3;
  box->supplies[0].bay = 2;
  std::snprintf(box->supplies[0].serial, sizeof box->supplies[0].serial, "PS1");
  EXPECT_TRUE(check().empty());
  // Getting worse and getting better both fire, under a name without a counter. The status read
  // from the file in the second round is 2, so the earlier 4 has been replaced.
  for (std::uint8_t status : {4, 2}) {
    box->supplies[0].status = status;
    std::vector<trap> got = check();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].number, 8021);
    EXPECT_EQ(got[0].object, "fca/trap8017");
    EXPECT_EQ(got[0].text, "Storage system power supply status changed to " + std::to_string(status) + ".\n");
    OBJECT_T* file = trap_file("trap8017");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->index_len, 0);  // its variables go with .0
    EXPECT_EQ(value_int(file, "tvkSsPowerSupplyStatus"), status);
    EXPECT_EQ(value_text(file, "tvkSsPowerSupplySerialNumber"), "PS1");
  }
  // A backplane losing its fan monitoring; absent backplanes are not looked at.
  box->backplanes[0].absent = 0;
  box->backplanes[0].fan_status = box->backplanes[0].temperature_status = box->backplanes[0].power_status = 3;
  // 5 would fire at the first check if this backplane were looked at, so the silence below shows
  // that absent is honoured.
  box->backplanes[1].fan_status = 5;
  EXPECT_TRUE(check().empty());
  box->backplanes[0].fan_status = 2;
  std::vector<trap> got = check();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].number, 8022);
  EXPECT_EQ(got[0].text, "Storage system fan status changed to No Fan Monitoring.\n");
  EXPECT_EQ(value_int(trap_file("trap8022"), "tvkSsBackplaneFanStatus"), 2);
}

TEST_F(traps, a_failed_drive_is_told_by_its_last_image) {
  FcaPhysical* d = drive(9, 3);
  std::snprintf(d->model, sizeof d->model, "DISK 18G");
  std::snprintf(d->serial, sizeof d->serial, "SN9");
  EXPECT_TRUE(check().empty());  // ok at the start
  // Its object as last written; then the drive stops answering.
  fca_image image(fca_table(fca_family::phy));
  // Taken while the record still has its model and serial, so the file keeps what the record is
  // about to lose.
  physical_image(&image, *d, nullptr);
  ASSERT_EQ(fca_update_object((std::string(fca_directory()) + "/phy.1.9").c_str(), &image, 0), 0);
  d->model[0] = d->serial[0] = '\0';
  d->status = 6;
  d->failure_code = 11;
  std::vector<trap> got = check();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].number, 16016);
  EXPECT_EQ(got[0].text, "Physical Drive Status Change. Status is now Failed for physical drive on bus 2, bay 2\n");
  OBJECT_T* file = trap_file("trap16003.0");
  ASSERT_NE(file, nullptr);
  // The trap joins two sources: model and serial come from the object written before, the status 6
  // from the record as it is now.
  EXPECT_EQ(value_text(file, "tvkFcaPhyDrvModel"), "DISK 18G");
  EXPECT_EQ(value_text(file, "tvkFcaPhyDrvSerialNum"), "SN9");
  EXPECT_EQ(value_int(file, "tvkFcaPhyDrvStatus"), 6);

  // Without an object the record's values go; a drive found later raises its trap whatever
  // its status.
  drive(10, 3);
  // Neither new drive has an object written for it, and the message saying so goes to standard
  // output, where it is caught and checked.
  testing::internal::CaptureStdout();
  FcaPhysical* gone = drive(11, 6);
  got = check();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("can't find the object path = "), std::string::npos);
  EXPECT_EQ(numbers(got), (std::vector<int>{16016, 16016}));
  EXPECT_EQ(got[0].text, "Physical Drive Status Change. Status is now Ok for physical drive on bus 2, bay 3\n");
  // The status is remembered even though no object was found, so the same failure is not raised at
  // each check.
  EXPECT_EQ(gone->previous_status, 6);
}

TEST_F(traps, changes_while_traps_are_disabled_are_remembered) {
  FcaLogical* d = new FcaLogical{};
  d->number = 1;
  d->status = 2;
  box->logicals = d;
  EXPECT_TRUE(check().empty());
  traps_disabled = 1;
  d->status = 7;
  // The check still runs and stores 7; only the sending is held back. That is why the next check,
  // with traps enabled, sees 7 against 7.
  EXPECT_TRUE(check().empty());
  traps_disabled = 0;
  EXPECT_TRUE(check().empty());  // the change is not raised later
  EXPECT_FALSE(std::filesystem::exists(root / (std::string(fca_directory()) + "/trap16001.1")));
  // Fires because the remembered status is 7. Had the disabled change not been stored, this would
  // be 2 against 2 and silent.
  d->status = 2;
  std::vector<trap> got = check();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].number, 16001);
  EXPECT_EQ(got[0].text, "Logical drive status changes. Status is now Ok\n");
}

TEST_F(traps, the_checks_go_in_their_order) {
  // Each item here is bad enough to fire at the very first check, the temperature with just 3 and
  // the fan with the 4 it needs, so one round shows the whole order.
  controller(0, 4);
  FcaLogical* d = new FcaLogical{};
  d->number = 1;
  d->status = 7;
  box->logicals = d;
  drive(1, 6);
  auto* s = new FcaSpare{};
  s->id = 7;
  s->status = 4;
  s->updated = 1;
  box->spares = s;
  box->fans[0].status = 4;
  box->temperatures[0].status = 3;
  // The failed drive has no object either; its message is captured only to keep it out of the test
  // output.
  testing::internal::CaptureStdout();
  std::vector<int> got = numbers(check());
  testing::internal::GetCapturedStdout();
  // Controller, logical drive, physical drive, spare, fan, temperature. The order is that of the
  // checks, not of the numbers: 8020 comes before 8019.
  EXPECT_EQ(got, (std::vector<int>{16020, 16001, 16016, 16002, 8020, 8019}));
  EXPECT_EQ(s->updated, 0);  // the spares are ranked anew by the next refresh
}

}  // namespace
