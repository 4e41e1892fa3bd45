// Connectivity through the agent's polls: adapter state and status, the traps of a lost and
// a restored link with their objects, in the order raised, and the logical interfaces'
// and overall conditions that follow.
#include "agents/nic/connectivity.h"

#include <string>
#include <utility>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/nic/drivernic.h"
#include "agents/nic/ifphys.h"
#include "agents/nic/nic.h"
#include "tests/agents/nic/nic_fixture.h"
#include "tests/support/registry_values.h"
#include "tests/support/stderr_capture.h"

namespace {

using nic_test::file_row;
using nic_test::row;
using tvk::test::value_int;
using tvk::test::value_raw;
using tvk::test::value_text;
using trap_list = std::vector<std::pair<int, std::string>>;

// The primary of a team with net1. Both name the same slot and the same board, and of the two only
// this one has an IPv4 address.
const std::string net0 =
    "[adapter net0]\nifindex = 7\ndriver = e1008g0\nrole = primary\nsibling = net1\nslot = 3\nio = 0x2000\n"
    "mac = 00:50:8B:A0:00:10\nipv4 = 10.20.0.5\nnetmask = 255.255.255.0\nboard = \"Quenro VN4270 Dual Port Gigabit Server Adapter\"\n";
// The standby of the team. It has no address of its own, so its traps have to take the one of
// net0.
const std::string net1 =
    "[adapter net1]\nifindex = 8\ndriver = e1008g1\nrole = standby\nsibling = net0\nslot = 3\nport = 2\n"
    "io = 0x3000\nmac = 00:50:8B:A0:00:11\nboard = \"Quenro VN4270 Dual Port Gigabit Server Adapter\"\n";
// A single adapter without sibling or port key; its traps are expected to name port 1.
const std::string net2 =
    "[adapter net2]\nifindex = 9\ndriver = bcme0\nslot = 5\nio = 0x4000\nipv4 = 10.30.0.7\nnetmask = 255.255.0.0\n"
    "board = \"Quenro VN2380 Gigabit Embedded Server Adapter\"\n";

// Keeps three adapters, a team of net0 and net1 and the single net2, whose sections the tests
// extend with keys before they poll.
class nic_connectivity : public nic_test::nic_fixture {
 protected:
  // The demo's adapters, each section with the keys given (a pulled cable: "condition = 4").
  void state(const std::string& k0 = "", const std::string& k1 = "", const std::string& k2 = "") {
    adapters(net0 + k0 + net1 + k1 + net2 + k2);
  }
  // Adapters and interface rows must be in place before init, which builds the agent's rows from
  // them. The second list gives the server identity, longer than the 8 characters a trap object
  // can hold.
  void start(const std::vector<std::string>& options = {"-i"}) {
    state();
    interface_rows({{1, "lo"}, {7, "net0"}, {8, "net1"}, {9, "net2"}},
                   {{"1.3.6.1.4.1.3997711.2.2.4.17.0", "TVK3112A0042"}});
    ASSERT_EQ(init(options), 0);
  }
  int64_t phys(int n, const char* attribute) { return value_int(row("nic/ifphys." + std::to_string(n)), attribute); }
  int64_t logical(int n, const char* attribute) {
    return value_int(row("nic/iflogmap." + std::to_string(n)), attribute);
  }
  int64_t overall() { return value_int(row("nic/ifmapall"), "tvkNicIfLogMapOverallCondition"); }
};

// net0 is already out when the agent starts. With no earlier state to compare, that is no lost
// link, so no trap is raised.
TEST_F(nic_connectivity, first_poll_sets_states_and_raises_nothing) {
  state("condition = 4\n");
  interface_rows({{1, "lo"}, {7, "net0"}, {8, "net1"}, {9, "net2"}});
  ASSERT_EQ(init({"-i"}), 0);
  EXPECT_EQ(kept_traps(), trap_list{});
  EXPECT_EQ(phys(7, "tvkNicIfPhysAdapterState"), 4);
  EXPECT_EQ(phys(7, "tvkNicIfPhysAdapterStatus"), 4) << "the driver's status was 4 already";
  // A standby in good order shows state 3 with status 2, so a 3 here is no fault.
  EXPECT_EQ(phys(8, "tvkNicIfPhysAdapterState"), 3);
  EXPECT_EQ(phys(8, "tvkNicIfPhysAdapterStatus"), 2);
  EXPECT_EQ(phys(9, "tvkNicIfPhysAdapterState"), 2);
  // The condition follows from the members' statuses, not their states: 4 for net0 and 2 for net1
  // give condition 3 and status 3.
  EXPECT_EQ(logical(7, "tvkNicIfLogMapCondition"), 3);
  EXPECT_EQ(logical(7, "tvkNicIfLogMapStatus"), 3);
  EXPECT_EQ(logical(9, "tvkNicIfLogMapCondition"), 2);
  EXPECT_EQ(overall(), 3);
}

TEST_F(nic_connectivity, a_single_adapter_loses_its_link_and_gets_it_back) {
  start();
  // The steps build on each other, since a trap depends on the change from the previous poll. The
  // number after the dot counts on across both kinds of trap: 18006.0, 18005.1, 18006.2.
  struct {
    const char* what;
    const char* keys;  // of net2
    trap_list traps;
    int state, status, logical_condition, logical_status, overall;
  } steps[] = {
      {"all well", "", {}, 2, 2, 2, 2, 2},
      {"cable pulled: 2 to 4", "condition = 4\n", {{18006, "nic/18006.0"}}, 4, 4, 4, 3, 4},
      {"still out: nothing more", "condition = 4\n", {}, 4, 4, 4, 3, 4},
      {"back: 4 to 2", "", {{18005, "nic/18005.1"}}, 2, 2, 2, 2, 2},
      {"degraded: 2 to 3", "condition = 3\n", {{18006, "nic/18006.2"}}, 4, 4, 4, 3, 4},
      {"3 to 2 raises nothing", "", {}, 2, 2, 2, 2, 2},
      {"neither: 1", "condition = 1\n", {}, 1, 1, 1, 1, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    state("", "", s.keys);
    ASSERT_EQ(agent_poll(), 0);
    // Holds just the traps of the poll made above, so a step with an empty list shows that the
    // traps of earlier steps are not raised again.
    EXPECT_EQ(kept_traps(), s.traps);
    EXPECT_EQ(phys(9, "tvkNicIfPhysAdapterState"), s.state);
    EXPECT_EQ(phys(9, "tvkNicIfPhysAdapterStatus"), s.status);
    EXPECT_EQ(logical(9, "tvkNicIfLogMapCondition"), s.logical_condition);
    EXPECT_EQ(logical(9, "tvkNicIfLogMapStatus"), s.logical_status);
    // Differs from the logical condition in the last step: an interface at condition 1 still
    // leaves the overall condition at 2.
    EXPECT_EQ(overall(), s.overall);
    // Read from the file, so this also shows that the changed value was written out and not just
    // kept in memory.
    EXPECT_EQ(value_int(file_row("misc"), "tvkNicMibCondition"), s.overall) << "the misc group follows";
  }
  // The trap objects stay, each with the adapter as it was when raised.
  OBJECT_T* lost = file_row("18006.0");
  ASSERT_NE(lost, nullptr);
  // The seven items are the ones read below: slot, port, server identity, status, board name, part
  // number and address.
  EXPECT_EQ(lost->item_count, 7);
  EXPECT_EQ(lost->data_size, 565);
  EXPECT_EQ(value_int(lost, "tvkNicIfPhysAdapterSlot"), 5);
  EXPECT_EQ(value_int(lost, "tvkNicIfPhysAdapterPort"), 1);
  EXPECT_EQ(value_text(lost, "tvkSiServerSystemId"), "TVK3112A") << "8 characters at most";
  EXPECT_EQ(value_int(lost, "tvkNicIfPhysAdapterStatus"), 4);
  // The name is cut after 42 characters, in the middle of "Adapter".
  EXPECT_EQ(value_text(lost, "tvkSePciSlotBoardName"), "Quenro VN2380 Gigabit Embedded Server Adap");
  EXPECT_EQ(value_text(lost, "tvkNicIfPhysAdapterPartNumber"), "430532-001");
  std::string ip = "10.30.0.7";
  // The address is stored as its text, here nine characters, and not as four octets.
  EXPECT_EQ(value_raw(lost, "ipAdEntAddr"), std::vector<uint8_t>(ip.begin(), ip.end()));
  EXPECT_EQ(value_int(file_row("18005.1"), "tvkNicIfPhysAdapterStatus"), 2) << "the status the driver reports";
  // Besides the trap, a lost link is reported by mail to root, with the slot and port of the
  // adapter.
  EXPECT_NE(tvk::test::read_file(root_ / "/var/mail/root").find("Connectivity lost for adapter in slot 5, port 1\n"),
            std::string::npos);
}

TEST_F(nic_connectivity, team_members) {
  start();
  // A trap belongs to the member that changed. In the third step net1 is out already, so only net0
  // raises one. A standby that is lost while its driver still reports 2 shows status 3, and 4 once
  // the driver agrees.
  struct {
    const char* what;
    const char* k0;
    const char* k1;
    trap_list traps;
    int status0, status1, logical_condition, logical_status, overall;
  } steps[] = {
      {"standby lost, its driver says ok", "", "condition = 4\nstatus = 2\n", {{18006, "nic/18006.0"}}, 2, 3, 3, 4, 3},
      {"its driver says 4 too", "", "condition = 4\n", {}, 2, 4, 3, 4, 3},
      {"both lost", "condition = 4\n", "condition = 4\n", {{18006, "nic/18006.1"}}, 4, 4, 4, 5, 4},
      {"the primary back", "", "condition = 4\n", {{18005, "nic/18005.2"}}, 2, 4, 3, 4, 3},
      {"both back", "", "", {{18005, "nic/18005.3"}}, 2, 2, 2, 2, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    state(s.k0, s.k1);
    ASSERT_EQ(agent_poll(), 0);
    EXPECT_EQ(kept_traps(), s.traps);
    EXPECT_EQ(phys(7, "tvkNicIfPhysAdapterStatus"), s.status0);
    EXPECT_EQ(phys(8, "tvkNicIfPhysAdapterStatus"), s.status1);
    EXPECT_EQ(logical(7, "tvkNicIfLogMapCondition"), s.logical_condition);
    // Follows the two statuses: 2 and 3 give 4, 4 and 4 give 5, and 2 and 4 give 4 again when the
    // primary is back.
    EXPECT_EQ(logical(7, "tvkNicIfLogMapStatus"), s.logical_status);
    EXPECT_EQ(overall(), s.overall);
  }
  // A standby's address is its sibling's; its board texts come from its own device.
  OBJECT_T* standby = file_row("18006.0");
  ASSERT_NE(standby, nullptr);
  EXPECT_EQ(value_int(standby, "tvkNicIfPhysAdapterPort"), 2);
  EXPECT_EQ(value_text(standby, "tvkNicIfPhysAdapterPartNumber"), "443164-001");
  std::string ip = "10.20.0.5";
  EXPECT_EQ(value_raw(standby, "ipAdEntAddr"), std::vector<uint8_t>(ip.begin(), ip.end()));
}

TEST_F(nic_connectivity, a_standby_reads_its_sibling_while_that_one_runs_on_its_backup) {
  start();
  auto mac_of = [this](int n) { return value_raw(row("nic/ifphys." + std::to_string(n)), "tvkNicIfPhysAdapterMACAddress"); };
  // The two addresses differ in the last octet alone, 0x10 and 0x11, which is enough to tell which
  // device answered.
  std::vector<uint8_t> own0 = {0x00, 0x50, 0x8B, 0xA0, 0x00, 0x10}, own1 = {0x00, 0x50, 0x8B, 0xA0, 0x00, 0x11};
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(mac_of(8), own1);
  // The key goes to the section of net0, yet the row that changes is the one of net1.
  state("using-backup = yes\n");
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(mac_of(8), own0) << "the primary's management device answered for the standby";
  EXPECT_EQ(mac_of(7), own0);
  state();
  ASSERT_EQ(agent_poll(), 0);
  // The switch is not kept: once net0 is off its backup, the next poll reads the standby's own
  // address again.
  EXPECT_EQ(mac_of(8), own1);
}

TEST_F(nic_connectivity, traps_disabled_still_write_the_objects) {
  start({"-t", "NOT_OK"});
  state("", "", "condition = 4\n");
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(kept_traps(), trap_list{});
  // The option stops the sending, not the record, so the object file has to exist although the
  // trap list is empty.
  EXPECT_NE(file_row("18006.0"), nullptr);
}

TEST_F(nic_connectivity, logical_rows_from_10_up_are_never_evaluated) {
  adapters("[adapter net11]\nifindex = 11\ndriver = bcme1\n");
  interface_rows({{11, "net11"}});
  ASSERT_EQ(init({"-i"}), 0);
  ASSERT_NE(row("nic/iflogmap.11"), nullptr);
  // The adapter loses its link after the start, a change that raises a trap for interfaces such as
  // 9.
  adapters("[adapter net11]\nifindex = 11\ndriver = bcme1\ncondition = 4\n");
  ASSERT_EQ(agent_poll(), 0);
  // Still 0, a value the evaluation does not give, which shows that the row was never computed.
  EXPECT_EQ(logical(11, "tvkNicIfLogMapCondition"), 0);
  EXPECT_EQ(value_int(row("nic/ifphys.11"), "tvkNicIfPhysAdapterState"), 1);
  EXPECT_EQ(kept_traps(), trap_list{});
  // The row's 0 does not count either: the overall condition is 2 as if the interface did not
  // exist.
  EXPECT_EQ(overall(), 2);
}

TEST_F(nic_connectivity, a_board_without_its_information_file) {
  start();
  tvk::test::stderr_capture err;
  // Called directly, with a device name that has no information file. The result is 0 because
  // missing board texts do not stop the trap.
  ASSERT_EQ(raise_nic_trap(row("nic/ifphys.9"), "text\n", 18006, "net2", "gone0"), 0);
  EXPECT_NE(err.text().find("The fopen command on /usr/lib/netcfg/info/gone0 failed.\r\n"), std::string::npos)
      << err.text();
  OBJECT_T* object = file_row("18006.0");
  EXPECT_EQ(value_text(object, "tvkSePciSlotBoardName"), "");
  EXPECT_EQ(value_text(object, "tvkNicIfPhysAdapterPartNumber"), "");
  // The identity comes from the SNMP daemon and not from the board's file, so it is filled in all
  // the same.
  EXPECT_EQ(value_text(object, "tvkSiServerSystemId"), "TVK3112A");
}

TEST(nic_trap_texts, board_part_and_server_identity) {
  EXPECT_EQ(part_number_of("NAME=net0\nDESCRIPTION=Quenro VN4270 Dual Port\n"), "443164-001");
  EXPECT_EQ(part_number_of("DESCRIPTION=Quenro VN4270\nDESCRIPTION=Quenro VN1110\n"), "402110-001")
      << "the last match wins";
  EXPECT_EQ(part_number_of("BOARD=Quenro VN4270\n"), "") << "only DESC lines";
  EXPECT_EQ(part_number_of("DESCRIPTION=VN42\n"), "");
  EXPECT_EQ(part_number_of("DESC\n"), "");
  // The limit applies to the text after "DESCRIPTION=": 50 fillers and the 6 characters of the
  // model make exactly 56.
  EXPECT_EQ(part_number_of("DESCRIPTION=" + std::string(50, 'x') + "VN4270\n"), "443164-001");
  // One filler more and the last character of the model falls outside the 56, so nothing matches.
  EXPECT_EQ(part_number_of("DESCRIPTION=" + std::string(51, 'x') + "VN4270\n"), "") << "56 characters only";
  EXPECT_EQ(part_number_of(""), "");

  // The name starts at "Quenro", so the "A " before it is dropped, and the DESCRIPTION line is not
  // used.
  EXPECT_EQ(board_name_of("NAME=net0\nBOARD=A Quenro VN4270\nDESCRIPTION=Quenro other\n"), "Quenro VN4270");
  // "Quenro " and 60 letters make 67 characters, of which 42 are kept.
  EXPECT_EQ(board_name_of("BOARD=Quenro " + std::string(60, 'b') + "\n").size(), 42u);
  EXPECT_EQ(board_name_of("BOARD=none\n"), "");

  EXPECT_EQ(server_id_of("Name: 1.3.6.1.4.1.3997711.2.2.4.17.0\nType: OCTET STRING\nValue: TVK3112A\n"), "TVK3112A");
  // The answer of a failed command has no value line, which gives an empty identity and not a
  // piece of the error message.
  EXPECT_EQ(server_id_of("getone: 127.0.0.1: no answer\n"), "");
  EXPECT_EQ(server_id_of(""), "");
}

}  // namespace
