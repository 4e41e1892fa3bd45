// The misc group: its attributes, the status array from the MIBs' answers and the threshold
// agent's object, the GUID from file and firmware, and the SETs in both phases.
#include "agents/host/misc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"
#include "agentlib/list.h"
#include "agentlib/queue.h"
#include "platform/root.h"
#include "tests/agentlib/hw/firmware.h"
#include "tests/agents/host/host_fixture.h"

namespace {

using host_test::file_row;
using host_test::integer_bytes;
using host_test::row;
using host_test::set_attribute;
using host_test::value_i32;
using host_test::value_text;

// The SNMP daemon as the status array sees it: OID text -> value; others do not answer.
std::map<std::string, int> answers;
// Holds the OIDs in the order they were asked for, including those that get no answer, because
// fake_query() records before it looks up. The tests clear it to look at one poll alone.
std::vector<std::string> asked;
// Stands in for the SNMP query that do_misc() makes. An OID missing from answers gives -1 and
// leaves *value as the caller had it, which lets a test see what the status array does with an
// unanswered item.
int fake_query(const char* oid, int* value) {
  asked.push_back(oid);
  auto at = answers.find(oid);
  if (at == answers.end()) return -1;
  *value = at->second;
  return 0;
}

// Builds the OID of one item of a MIB's revision group: rev_oid(5, 3) is
// "enterprises.3997711.5.1.3.0". Item 3 is the condition, 1 the major and 2 the minor revision, as
// answer() fills them in.
std::string rev_oid(int mib, int item) {
  return "enterprises.3997711." + std::to_string(mib) + ".1." + std::to_string(item) + ".0";
}
// A MIB answering condition, major and minor.
void answer(int mib, int condition, int major, int minor) {
  answers[rev_oid(mib, 3)] = condition;
  answers[rev_oid(mib, 1)] = major;
  answers[rev_oid(mib, 2)] = minor;
}
// Takes back all three items of a MIB. Erasing one that was never there does no harm, so this also
// works for a MIB that answered only in part.
void silence(int mib) {
  for (int item : {1, 2, 3}) answers.erase(rev_oid(mib, item));
}

// The index is not checked against item_count, so the caller must stay within the object's items.
const ITEM_T* attribute(const OBJECT_T* object, int index) {
  return object_items(object) + index;
}
// Copies by the item's current length, not its size, and so keeps zero bytes inside binary values
// such as the GUID and the status array.
std::string raw(const OBJECT_T* object, int index) {
  const ITEM_T* item = attribute(object, index);
  return std::string(item_value(item), static_cast<std::size_t>(item->len));
}
// Four bytes of the status array: the entry of MIB m.
std::string entry(const OBJECT_T* misc, int mib) { return raw(misc, misc_item_status_array).substr(4 * mib, 4); }
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// Gives the file's real path under the test's root, which std::remove() needs.
// write_threshold_misc() hands create_object() the same registry path without the root.
std::string registry_path(const std::string& below) {
  return tvk::rooted(std::string(tvk::build.registry_root) + "/" + below);
}

// The threshold agent's misc group as it writes it.
void write_threshold_misc(int major, int minor, int condition) {
  // The five values are packed as four-byte integers, item i at offset 4 * i, which fills the 20
  // data bytes exactly. The object is freed once it is logged, so do_misc() has to find it through
  // the registry file.
  std::string path = std::string(tvk::build.registry_root) + "/threshold/misc";
  OBJECT_T* o = create_object(nullptr, 1, path.c_str(), 0, 20, 5);
  // A fatal assertion in a helper returns only from the helper. The calling test runs on, with the
  // failure recorded.
  ASSERT_NE(o, nullptr);
  const char* names[] = {"tvkMeMibRevMajor", "tvkMeMibRevMinor", "tvkMeMibCondition",
                         "tvkMeOsCommonPollFreq", "tvkMeAlarmNextIndex"};
  int values[] = {major, minor, condition, 30, 1};
  for (int i = 0; i < 5; ++i) {
    define_item(i, object_items(o) + i, names[i], 4, SIGNED, RD, ENABLED, object_data(o) + 4 * i,
                nullptr);
    item_set_i32(object_items(o) + i, values[i]);
  }
  ASSERT_EQ(log_data(o), 0);
  free_object(o);
}

// Firmware with a system structure of the given formatted bytes after its header.
std::string firmware(const std::string& system_data) {
  return "[smbios]\nversion = 2.3\n[structure]\ntype = 1\nhandle = 0x0100\ndata = " + system_data +
         "\nstring = \"Torvek\"\nstring = \"ProServe\"\nstring = \"1.0\"\nstring = \"S1\"\n";
}
// Four bytes come before the UUID, then its 16 bytes in quotes, then one more, 06. The GUID
// attribute takes the 17 bytes after the first four, which uuid_guid spells out for comparison.
const std::string uuid_data = "01 02 03 04 \"\\x4c\\x4c\\x45\\x44\\x00\\x42\\x10\\x80\\x38\\x31\\xb1\\xc0\\x4f\\x33\\x32\\x31\" 06";
const std::string uuid_guid = bytes({0x4c, 0x4c, 0x45, 0x44, 0x00, 0x42, 0x10, 0x80, 0x38, 0x31,
                                     0xb1, 0xc0, 0x4f, 0x33, 0x32, 0x31, 0x06});

class host_misc : public host_test::host_fixture {
 protected:
  // The query and the answers are set after the base fixture is ready and before a test calls
  // do_misc(), so no poll reaches a real SNMP daemon. SETs and traps are switched on because the
  // tests below need both to go through.
  void SetUp() override {
    host_fixture::SetUp();
    answers.clear();
    asked.clear();
    misc_set_mib_query(fake_query);
    traps_disabled = 0;
    sets_disabled = 0;
  }
  // The backlog is global, so a trap kept by one test would still be there for the next, and the
  // check for an empty backlog would fail. list_remove() hands over each kept block, which is
  // freed here, until the list is empty.
  void TearDown() override {
    while (void* kept = list_remove(&trap_backlog, LIST_HEAD)) std::free(kept);
    host_fixture::TearDown();
  }
  // Deletes the object and forgets it, as a restart of the agent does.
  void restart() {
    // Both steps are needed: with the object deleted but no misc_reset(), do_misc() returns -1
    // instead of building a new object.
    delete_object(&object_list, nullptr, 0);
    misc_reset();
  }
  // The object in memory, as opposed to file_row("misc"), which is the one last written. The two
  // can differ until the next write.
  OBJECT_T* misc() { return row("host/misc"); }
};

TEST_F(host_misc, attributes_in_their_order_with_their_values_at_start) {
  // Differs from the stub's default of 30, so the value found below must come from poll_interval
  // when the object is built.
  poll_interval = 17;
  std::time_t before = std::time(nullptr);
  ASSERT_EQ(do_misc(), 0);
  const OBJECT_T* written = file_row("misc");
  ASSERT_NE(written, nullptr);
  struct {
    const char* name;
    int size;
    int type;
    int access;
  } expected[] = {
      {"tvkHoMibRevMajor", 4, SIGNED, RD},        {"tvkHoMibRevMinor", 4, SIGNED, RD},
      {"tvkHoMibCondition", 4, SIGNED, RD},       {"tvkHoOsCommonPollFreq", 4, SIGNED, RD_WR},
      {"tvkHoSwVerNextIndex", 4, SIGNED, RD},     {"tvkHoSwVerAgentsVer", 11, STRING, RD},
      {"tvkHoGenericData", 255, STRING, RD_WR},   {"tvkHoClientLastModified", 7, RAW, RD},
      {"tvkHoMibStatusArray", 256, RAW, RD},      {"tvkHoTrapFlags", 4, SIGNED, RD},
      {"tvkHoConfigChangedDate", 7, RAW, RD},     {"tvkHoGUID", 17, RAW, RD_WR},
      {"tvkHoCodeServer", 4, SIGNED, RD},         {"tvkHoWebMgmtPort", 4, SIGNED, RD},
  };
  ASSERT_EQ(written->item_count, 14);
  // The sizes above, packed without gaps: eight integers make 32 bytes, and 11 + 255 + 7 + 256 + 7
  // + 17 make 553, together 585.
  EXPECT_EQ(written->data_size, 585);
  EXPECT_EQ(written->index_len, 0);
  for (int i = 0; i < 14; ++i) {
    const ITEM_T* item = attribute(written, i);
    EXPECT_EQ(item_name(item), expected[i].name) << i;
    EXPECT_EQ(item->size, expected[i].size) << i;
    EXPECT_EQ(item->type, expected[i].type) << i;
    EXPECT_EQ(item->access, expected[i].access) << i;
    EXPECT_EQ(item->status, ENABLED) << i;
  }
  EXPECT_EQ(value_i32(written, "tvkHoMibRevMajor"), 1);
  EXPECT_EQ(value_i32(written, "tvkHoMibRevMinor"), 21);
  EXPECT_EQ(value_i32(written, "tvkHoMibCondition"), 1);
  EXPECT_EQ(value_i32(written, "tvkHoOsCommonPollFreq"), 17);
  EXPECT_EQ(value_i32(written, "tvkHoSwVerNextIndex"), 0);
  EXPECT_EQ(value_text(written, "tvkHoSwVerAgentsVer"), "");
  EXPECT_EQ(value_text(written, "tvkHoGenericData"), "generic trap data");
  EXPECT_EQ(raw(written, 7), bytes({0xFF, 0xFF, 0, 0, 0, 0, 0}));
  // Of the 256 bytes, 76 are in use: 19 entries of four bytes, for MIBs 0 to 18.
  EXPECT_EQ(attribute(written, misc_item_status_array)->len, 76);
  EXPECT_EQ(value_i32(written, "tvkHoTrapFlags"), 0);
  EXPECT_EQ(value_i32(written, "tvkHoCodeServer"), 0);
  EXPECT_EQ(value_i32(written, "tvkHoWebMgmtPort"), 2301);
  EXPECT_EQ(raw(written, misc_item_guid), uuid_guid);  // the demo server's

  // The start time: year big-endian, month, day, hour, minute, second, in local time.
  std::string start = raw(written, misc_item_start_time);
  ASSERT_EQ(start.size(), 7u);
  // Plain char may be signed, so each byte is widened as unsigned. The year 2024 is stored as 07
  // E8; a signed E8 would be -24 and spoil the sum.
  auto u = [&](int i) { return static_cast<unsigned char>(start[static_cast<std::size_t>(i)]); };
  struct tm t{};
  t.tm_year = (u(0) << 8 | u(1)) - 1900;
  t.tm_mon = u(2) - 1;
  t.tm_mday = u(3);
  t.tm_hour = u(4);
  t.tm_min = u(5);
  t.tm_sec = u(6);
  // Lets mktime() work out whether daylight saving time applies. A fixed 0 would put the result an
  // hour off in summer.
  t.tm_isdst = -1;
  std::time_t decoded = std::mktime(&t);
  EXPECT_GE(decoded, before - 1);
  EXPECT_LE(decoded, std::time(nullptr) + 1);
}

TEST_F(host_misc, status_array_from_the_mibs_the_threshold_agent_and_itself) {
  // The passes run in this order on one object, and the last relies on it: MIBs 3, 18 and 10 were
  // filled by the pass before and must now be zero. Only the entries listed are compared.
  struct pass {
    const char* what;
    std::map<int, std::vector<int>> answering;  // MIB: condition, major, minor
    int threshold_condition;                    // 0: no threshold/misc
    std::map<int, std::string> entries;         // MIB: its four bytes
    int overall;
  } passes[] = {
      {"nothing but this agent", {}, 0, {{1, bytes({0, 0, 0, 0})}, {10, bytes({0, 0, 0, 0})},
                                         {11, bytes({1, 1, 1, 21})}}, 1},
      {"host and threshold agents", {}, 2, {{10, bytes({1, 2, 1, 4})}, {11, bytes({1, 1, 1, 21})}}, 2},
      {"server MIBs answer, the worst decides",
       {{1, {2, 7, 3}}, {3, {4, 2, 10}}, {18, {3, 1, 300}}},
       2,
       {{1, bytes({1, 2, 7, 3})}, {3, bytes({1, 4, 2, 10})}, {18, bytes({1, 3, 1, 300 & 0xFF})},
        {2, bytes({0, 0, 0, 0})}},
       4},
      {"a MIB that stops answering is cleared, the threshold agent gone too",
       {{1, {2, 7, 3}}},
       0,
       {{1, bytes({1, 2, 7, 3})}, {3, bytes({0, 0, 0, 0})}, {18, bytes({0, 0, 0, 0})},
        {10, bytes({0, 0, 0, 0})}},
       2},
  };
  ASSERT_EQ(do_misc(), 0);
  for (const pass& p : passes) {
    SCOPED_TRACE(p.what);
    answers.clear();
    // An entry is a presence byte, then condition, major and minor: {2, 7, 3} for MIB 1 becomes 1,
    // 2, 7, 3. Each number gets one byte, so a minor revision of 300 is stored as 44.
    for (const auto& [mib, v] : p.answering) answer(mib, v[0], v[1], v[2]);
    // Removed in every pass, so that a pass without a threshold agent does not find the file of
    // the one before.
    std::remove(registry_path("threshold/misc").c_str());
    if (p.threshold_condition != 0) write_threshold_misc(1, 4, p.threshold_condition);
    asked.clear();
    ASSERT_EQ(do_misc(), 0);
    const OBJECT_T* written = file_row("misc");
    ASSERT_NE(written, nullptr);
    std::string array = raw(written, misc_item_status_array);
    ASSERT_EQ(array.size(), 76u);
    // Entry 0 carries the overall condition in its second byte. It is the highest condition of all
    // entries present: 4 from MIB 3 outweighs 2, 3 and this agent's own 1.
    EXPECT_EQ(array.substr(0, 4), bytes({1, p.overall, 8, 0}));
    for (const auto& [mib, four] : p.entries) EXPECT_EQ(entry(written, mib), four) << "MIB " << mib;
    // Ten MIBs with three items each. A silent MIB is still asked for all three, and the threshold
    // agent's and this agent's own entries take no query.
    EXPECT_EQ(asked.size(), 30u);
  }
}

TEST_F(host_misc, queries_every_mib_in_order_condition_first) {
  ASSERT_EQ(do_misc(), 0);
  std::vector<std::string> expected;
  // MIBs 10 and 11 are absent because their entries come from the threshold agent's object and
  // from this group itself.
  for (int mib : {1, 2, 3, 5, 6, 8, 9, 12, 16, 18})
    for (int item : {3, 1, 2}) expected.push_back(rev_oid(mib, item));
  EXPECT_EQ(asked, expected);
}

TEST_F(host_misc, revision_that_stops_answering_keeps_its_last_value) {
  answer(5, 2, 9, 8);
  ASSERT_EQ(do_misc(), 0);
  // After the first poll the entry is 1, 2, 9, 8. With only the major revision gone, the next poll
  // takes the new condition 3 and keeps the 9; once all three items are silent, the whole entry is
  // zeroed.
  answers.erase(rev_oid(5, 1));  // the condition still answers
  answers[rev_oid(5, 3)] = 3;
  ASSERT_EQ(do_misc(), 0);
  EXPECT_EQ(entry(file_row("misc"), 5), bytes({1, 3, 9, 8}));
  silence(5);
  ASSERT_EQ(do_misc(), 0);
  EXPECT_EQ(entry(file_row("misc"), 5), bytes({0, 0, 0, 0}));
}

TEST_F(host_misc, poll_refreshes_the_poll_frequency_and_fails_without_the_object) {
  ASSERT_EQ(do_misc(), 0);
  poll_interval = 45;
  ASSERT_EQ(do_misc(), 0);
  EXPECT_EQ(value_i32(file_row("misc"), "tvkHoOsCommonPollFreq"), 45);
  delete_object(&object_list, nullptr, 0);
  EXPECT_EQ(do_misc(), -1);
  EXPECT_EQ(set_swver_next_index(3), -1);
  EXPECT_EQ(swver_next_index(), -1);
}

TEST_F(host_misc, next_index_and_agents_version_for_the_software_table) {
  ASSERT_EQ(do_misc(), 0);
  // The new index is in the file straight away, with no do_misc() in between, unlike the agents'
  // version set below.
  EXPECT_EQ(set_swver_next_index(7), 0);
  EXPECT_EQ(swver_next_index(), 7);
  EXPECT_EQ(value_i32(file_row("misc"), "tvkHoSwVerNextIndex"), 7);
  misc_set_agents_version("7.40.2");
  EXPECT_EQ(value_text(misc(), "tvkHoSwVerAgentsVer"), "7.40");
  EXPECT_EQ(value_text(file_row("misc"), "tvkHoSwVerAgentsVer"), "");  // until the next write
  ASSERT_EQ(do_misc(), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkHoSwVerAgentsVer"), "7.40");
}

TEST_F(host_misc, guid_from_the_file_and_from_the_firmware) {
  const std::string kept = "ABCDEFGHIJKLMNOPQ";
  const std::string zeros(17, '\0');
  struct {
    const char* what;
    const char* file;      // nullptr: no file
    std::string fw_data;   // "": no firmware
    std::string guid;
  } cases[] = {
      {"neither", nullptr, "", zeros},
      {"file", "ABCDEFGHIJKLMNOPQ", "", kept},
      {"a file that is too short", "ABCDEF", "", zeros},
      {"firmware", nullptr, uuid_data, uuid_guid},
      {"both: the firmware wins", "ABCDEFGHIJKLMNOPQ", uuid_data, uuid_guid},
      {"a system structure without a UUID", "ABCDEFGHIJKLMNOPQ", "01 02 03 04", kept},
  };
  host_test::stderr_capture quiet;  // the firmware reads of servers without it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new object, or the GUID found by the case before could still be in it. The
    // old firmware and GUID file are removed as well before the case puts its own in place.
    restart();
    std::remove((root_ / "/dev/mem").c_str());
    std::remove(tvk::rooted(misc_guid_file()).c_str());
    if (c.file != nullptr) {
      ASSERT_TRUE(tvk::test::write_file(tvk::rooted(misc_guid_file()), c.file));
    }
    if (!c.fw_data.empty()) {
      ASSERT_TRUE(tvk::test::install_firmware(root_, firmware(c.fw_data)));
    }
    ASSERT_EQ(do_misc(), 0);
    EXPECT_EQ(raw(file_row("misc"), misc_item_guid), c.guid);
    // The firmware's value is never written to the file.
    EXPECT_EQ(tvk::test::read_file(tvk::rooted(misc_guid_file())), c.file ? c.file : "");
  }
}

TEST_F(host_misc, guid_set_goes_to_the_file_and_the_firmware_takes_over_on_the_next_poll) {
  ASSERT_EQ(do_misc(), 0);
  const std::string set = "0123456789abcdefX";
  EXPECT_EQ(set_attribute("host/misc", misc_item_guid, SET_SET, set), 0);
  // The SET updates the written object and the GUID file at once. The next poll puts the
  // firmware's GUID back in the object only, so the file still holds the set value for a start
  // without firmware.
  EXPECT_EQ(raw(file_row("misc"), misc_item_guid), set);
  EXPECT_EQ(tvk::test::read_file(tvk::rooted(misc_guid_file())), set);
  ASSERT_EQ(do_misc(), 0);
  EXPECT_EQ(raw(file_row("misc"), misc_item_guid), uuid_guid);
  // Restarted on a server without the structure: the file's value.
  host_test::stderr_capture quiet;
  restart();
  std::remove((root_ / "/dev/mem").c_str());
  ASSERT_EQ(do_misc(), 0);
  EXPECT_EQ(raw(file_row("misc"), misc_item_guid), set);
}

TEST_F(host_misc, guid_set_takes_a_uuid_with_or_without_the_byte_after_it) {
  std::remove((root_ / "/dev/mem").c_str());
  host_test::stderr_capture quiet;
  ASSERT_EQ(do_misc(), 0);
  struct {
    std::size_t length;
    int result;
  } cases[] = {{0, -1}, {1, -1}, {15, -1}, {16, 0}, {17, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Without this, a refused value would be compared with the file that an earlier case left.
    std::remove(tvk::rooted(misc_guid_file()).c_str());
    std::string value(c.length, 'g');
    for (int phase : {SET_GET, SET_SET})
      EXPECT_EQ(set_attribute("host/misc", misc_item_guid, phase, value), c.result);
    // The file holds 17 bytes in either case: a 16-byte value gets one zero byte at its end, while
    // a 17-byte value is stored as it came.
    std::string stored = c.result == 0 ? (value + std::string(17 - c.length, '\0')) : "";
    EXPECT_EQ(tvk::test::read_file(tvk::rooted(misc_guid_file())), stored);
  }
  // The check alone changes nothing.
  EXPECT_EQ(set_attribute("host/misc", misc_item_guid, SET_GET, std::string(17, 'c')), 0);
  // The g's are left from the last case above, whose 17 bytes were applied.
  EXPECT_EQ(raw(misc(), misc_item_guid), std::string(17, 'g'));
}

TEST_F(host_misc, poll_frequency_set_is_signed_at_least_two_and_rearms_at_once) {
  ASSERT_EQ(do_misc(), 0);
  struct {
    int32_t seconds;
    int result;
  } refused_or_checked[] = {{1, -1}, {0, -1}, {-5, -1}, {INT32_MIN, -1}, {2, 0}, {3600, 0}};
  for (const auto& c : refused_or_checked) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(set_attribute("host/misc", misc_item_poll_freq, SET_GET, integer_bytes(c.seconds)), c.result);
    EXPECT_EQ(set_attribute("host/misc", misc_item_poll_freq, SET_SET, integer_bytes(c.seconds)),
              c.result == 0 ? 0 : -1);
  }
  // Cancels whatever the accepted SETs above armed, so the time left below can only come from the
  // SET of 10.
  alarm(0);
  EXPECT_EQ(set_attribute("host/misc", misc_item_poll_freq, SET_SET, integer_bytes(10)), 0);
  EXPECT_EQ(poll_interval, 10);
  // Returns the seconds left and cancels the alarm in one call, so no SIGALRM arrives in a later
  // test. A second may have begun to run, hence 9 or 10.
  unsigned left = alarm(0);
  EXPECT_GE(left, 9u);
  EXPECT_LE(left, 10u);
  EXPECT_EQ(value_i32(file_row("misc"), "tvkHoOsCommonPollFreq"), 10);
}

TEST_F(host_misc, generic_data_set_raises_the_user_trap_with_the_text) {
  ASSERT_EQ(do_misc(), 0);
  // The length is given because a string built from the literal alone would stop before the zero
  // byte, which belongs to the value. This phase only checks: the text stays and no trap is
  // raised.
  EXPECT_EQ(set_attribute("host/misc", misc_item_generic_data, SET_GET, std::string("hello\0", 6)), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkHoGenericData"), "generic trap data");
  EXPECT_EQ(trap_backlog, nullptr);
  EXPECT_EQ(set_attribute("host/misc", misc_item_generic_data, SET_SET, std::string("hello\0", 6)), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkHoGenericData"), "hello");
  // No SMUX daemon here: the trap is mailed to root and kept for the daemon.
  EXPECT_NE(tvk::test::read_file(root_ / "/var/mail/root")
                .find("Foundation Agents Trap-ID=11003\n\nsendTvkUserTrap: hello"),
            std::string::npos)
      << tvk::test::read_file(root_ / "/var/mail/root");
  ASSERT_NE(trap_backlog, nullptr);
  list_node* cursor = trap_backlog;
  const auto* kept = static_cast<const unsigned char*>(list_walk(&trap_backlog, &cursor, WALK_NEXT));
  // A kept trap has an int in front of its packet, so the packet's fields are read from behind it.
  const unsigned char* packet = kept + sizeof(int);
  EXPECT_EQ(packet_get_i32(packet, PKT_OBJ_ID), 11003);
  EXPECT_EQ(packet_get_i32(packet, PKT_OBJ_ITEM_COUNT), 1);
  // The length of the text with its zero byte: "hello" and one more.
  EXPECT_EQ(packet_get_i32(packet, PKT_OBJ_DATA), 6);

  // 254 characters fit; a value of 255 without its end does not.
  EXPECT_EQ(set_attribute("host/misc", misc_item_generic_data, SET_GET, std::string(254, 'a') + '\0'), 0);
  EXPECT_EQ(set_attribute("host/misc", misc_item_generic_data, SET_GET, std::string(255, 'a')), -1);
}

TEST_F(host_misc, other_attributes_refuse_sets) {
  ASSERT_EQ(do_misc(), 0);
  // Indexes 3, 6 and 11 are left out as the writable ones. Index 14 is one past the last attribute
  // and must be refused too.
  for (int index : {0, 2, 4, 5, 7, 8, 9, 10, 12, 13, 14})
    EXPECT_EQ(set_attribute("host/misc", index, SET_GET, integer_bytes(5)), -1) << index;
  ITEM_T* web = object_items(misc()) + 13;
  // Calls the handler directly in the second phase, without the check before it: a read-only
  // attribute must be refused there as well.
  EXPECT_EQ(set_misc(SET_SET, misc(), web, integer_bytes(5).data()), -1);
}

}  // namespace
