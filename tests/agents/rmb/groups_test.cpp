// The communication, event-log and board network groups on the simulated board: line words
// and flags per row, the card slot, the log's rebuild rule and its clear, and the network
// rows' addresses, duplex and DNS name.
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/comm.h"
#include "agents/rmb/ctlr.h"
#include "agents/rmb/event.h"
#include "agents/rmb/misc.h"
#include "agents/rmb/nic.h"
#include "platform/root.h"
#include "tests/agents/rmb/rmb_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using rmb_test::model3_board;
using rmb_test::raw;
using rmb_test::row;
using rmb_test::text;
using rmb_test::u32;

// Each test feeds board text to start, polls a group through run, then reads the rows back by
// name, the captured log_ or the commands the simulated board received.
class groups : public rmb_test::rmb_fixture {
 protected:
  // The board, its generation found and the controller polled (the model decides groups).
  void start(const std::string& text) {
    // The board text has to be in place before set_smif and the two polls, which read from it.
    // Their stderr goes to a local capture that is dropped, so log_ later holds just what run
    // collected.
    board(text);
    tvk::test::stderr_capture err;
    set_smif(SMIF_START);
    do_misc();
    do_ctlr();
  }
  // Calls f with stderr captured and returns its result. log_ is overwritten by each call, so a
  // test must look at it before the next run.
  template <typename F>
  int run(F f) {
    tvk::test::stderr_capture err;
    int result = f();
    log_ = err.text();
    return result;
  }
  // The leading "0" makes an empty value parse as 0 where stoi would throw. Parsing is in base 10,
  // so "03" is still 3.
  int count(const std::string& command) {
    return std::stoi("0" + value("sent", command, "count"));
  }
  std::string log_;
};

const std::string first_generation =
    "[board]\ngeneration = 1\n[status]\nflags = 0x0B\nbattery = 0x0064\n";

// The word from bit 4 upwards times 300 is the baud rate: 0x0200 gives 32 x 300 = 9600. Bits 2-3
// pick the parity, so 0x0204 gives code 3 and 0x0208 code 4. With both low bits set, data goes
// from 3 to 2 and stop from 2 to 3. For 0x1003 a port gets 256 x 300 = 76800, while a pager drops
// the top four bits and gets 0.
TEST(comm_lines, line_words_and_parity_codes) {
  struct row_case {
    std::uint16_t word;
    comm_line port, pager;
  };
  const row_case cases[] = {
      // 9600 = 32 x 300, no parity, both flags clear
      {0x0200, {9600, 2, 3, 2}, {9600, 2, 3, 2}},
      {0x0204, {9600, 3, 3, 2}, {9600, 3, 3, 2}},
      {0x0208, {9600, 4, 3, 2}, {9600, 4, 3, 2}},
      {0x020F, {9600, 1, 2, 3}, {9600, 2, 2, 3}},  // parity code 12: other / the pager's default
      // bits 12-15 count for a port only
      {0x1003, {76800, 2, 2, 3}, {0, 2, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    comm_line p = comm_port_line(c.word), g = comm_pager_line(c.word);
    // Comparing the four fields as one vector makes a failure print the whole line setting at
    // once.
    EXPECT_EQ((std::vector<int>{p.baud_rate, p.parity, p.data_bits, p.stop_bits}),
              (std::vector<int>{c.port.baud_rate, c.port.parity, c.port.data_bits, c.port.stop_bits}));
    EXPECT_EQ((std::vector<int>{g.baud_rate, g.parity, g.data_bits, g.stop_bits}),
              (std::vector<int>{c.pager.baud_rate, c.pager.parity, c.pager.data_bits, c.pager.stop_bits}));
  }
}

// Both ports are present here, and the stored codes are shifted from the board's values: type 1 is
// stored as 3 and type 3 as 5. The traps and pages values name a port counted from 0, so traps = 1
// gives row 2 the code 2 and row 1 the code 3, and pages = 0 does the reverse.
TEST_F(groups, first_generation_flags_per_row) {
  start(first_generation +
        "[comm]\nport1-type = 1\nport1-line = 0x0201\nport1-reset = \"ATZ\"\nport2-type = 3\n"
        "port2-line = 0x0100\nport2-port-init = \"AT&F\"\ndialin = 0x5\ntraps = 1\npages = 0\n"
        "pager-line = 0x0084\n");
  ASSERT_EQ(run(do_comm), 1);
  OBJECT_T* one = row("vqmb/comm.1");
  OBJECT_T* two = row("vqmb/comm.2");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  struct attribute_case {
    const char* name;
    std::uint32_t row1, row2;
  };
  // The pager word 0x0084 gives 8 x 300 = 2400 baud and parity code 3. A row that does not page
  // stores 0 for the rate and 1 for the parity.
  const attribute_case cases[] = {
      {"tvkRmbCommPort", 1, 2},          {"tvkRmbCommType", 3, 5},
      {"tvkRmbCommBaudRate", 9600, 4800}, {"tvkRmbCommStopBits", 3, 2},
      {"tvkRmbCommDialin", 3, 2},        {"tvkRmbCommDialbackRequired", 3, 3},
      {"tvkRmbCommNonPppConnections", 3, 2}, {"tvkRmbCommSnmpTrapDelivery", 3, 2},
      {"tvkRmbCommPageDelivery", 2, 3},
      // row 1 pages (2): the pager line; row 2 does not (3): absent
      {"tvkRmbCommPagerBaudRate", 2400, 0}, {"tvkRmbCommPagerParity", 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(u32(one, c.name), c.row1);
    EXPECT_EQ(u32(two, c.name), c.row2);
  }
  EXPECT_EQ(text(one, "tvkRmbCommModemReset"), "ATZ");
  // Port 1 has no port-init in the board text, and its row then holds the literal word NULL, not
  // an empty string.
  EXPECT_EQ(text(one, "tvkRmbCommPortInit"), "NULL");
  EXPECT_EQ(text(two, "tvkRmbCommPortInit"), "AT&F");
}

// Type 0 is stored as 2 and overrides the rest of the port's settings. The line word, the reset
// string, dialin, traps and pages are all filled in for port 2, yet the codes read 1, the rate 0
// and the reset string empty.
TEST_F(groups, port_two_of_type_zero_is_absent) {
  start(first_generation + "[comm]\nport2-type = 0\nport2-line = 0x0203\nport2-reset = \"ATZ\"\n"
                           "dialin = 0xF\ntraps = 1\npages = 1\npager-line = 0x0084\n");
  ASSERT_EQ(run(do_comm), 1);
  OBJECT_T* two = row("vqmb/comm.2");
  EXPECT_EQ(u32(two, "tvkRmbCommType"), 2u);
  EXPECT_EQ(u32(two, "tvkRmbCommBaudRate"), 0u);
  for (const char* name : {"tvkRmbCommParity", "tvkRmbCommDataBits", "tvkRmbCommStopBits",
                           "tvkRmbCommDialin", "tvkRmbCommPageDelivery", "tvkRmbCommPagerParity"})
    EXPECT_EQ(u32(two, name), 1u) << name;
  EXPECT_EQ(text(two, "tvkRmbCommModemReset"), "");
}

// Slot 2 fills comm.1 and slot 3 fills comm.2, so the port is the slot minus one. Slot 1 fills no
// row and leaves a message on stderr.
TEST_F(groups, card_slot_picks_the_row_once) {
  struct slot_case {
    int slot;
    const char* filled;  // "" none
  };
  for (const slot_case& c : {slot_case{1, ""}, slot_case{2, "vqmb/comm.1"}, slot_case{3, "vqmb/comm.2"}}) {
    SCOPED_TRACE(c.slot);
    // The command counts below are absolute and the card is read once, so each slot needs a fresh
    // fixture. Without it the second pass would start from the first one's counts.
    TearDown();
    SetUp();
    std::string b = model3_board;
    // The 8 is the length of "slot = 2". Should the model text lose that line, find would return
    // npos and replace would throw.
    b.replace(b.find("slot = 2"), 8, "slot = " + std::to_string(c.slot));
    start(b);
    ASSERT_EQ(run(do_zudcomm), 1);
    bool message = log_.find("inst<" + std::to_string(c.slot) + ">, not calling init_comm") != std::string::npos;
    // The message has to appear exactly when no row is filled, so one comparison covers both
    // directions.
    EXPECT_EQ(message, *c.filled == '\0');
    ASSERT_EQ(run(do_zudcomm), 1);
    EXPECT_EQ(log_, "");  // the message once, the card read once
    EXPECT_EQ(count("54"), 1);
    // For slot 1 the controller's own read is the single one. A filled row adds two more, and the
    // second do_zudcomm adds none.
    EXPECT_EQ(count("55"), *c.filled ? 3 : 1);  // the controller reads it too
    if (*c.filled) {
      OBJECT_T* r = row(c.filled);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(u32(r, "tvkRmbCommPort"), static_cast<std::uint32_t>(c.slot - 1));
      EXPECT_EQ(text(r, "tvkRmbCommPcmciaModel"), "Vistrel 56K Modem");
      EXPECT_EQ(u32(r, "tvkRmbCommDialin"), 2u);
    }
  }
}

// Event-log sections and the board text around them.
std::string log_board(const std::string& events, const std::string& base = model3_board) {
  return base + events;
}
// Newest entry first, as the rows are expected: number 7 goes to event.0 and number 6 to event.1.
const std::string two_events =
    "[event 1]\nnumber = 7\ntime = 2003-04-05 06:07:08\ntext = \"Remote login\"\n"
    "[event 2]\nnumber = 6\ntime = 2003-04-01 00:00:00\ntext = \"Power on\"\n";

TEST_F(groups, unchanged_log_costs_one_probe_and_no_writes) {
  start(log_board(two_events));
  ASSERT_EQ(run(do_event), 1);
  OBJECT_T* first = row("vqmb/event.0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(u32(row("vqmb/entries"), "tvkRmbEventTotalEntries"), 2u);
  EXPECT_EQ(u32(first, "tvkRmbEventLogNumber"), 7u);
  EXPECT_EQ(text(first, "tvkRmbEventLogMessage"), "Remote login");
  // The year takes two bytes, high byte first: 0x07D3 is 2003. Month, day, hour, minute and second
  // follow with one byte each.
  EXPECT_EQ(raw(first, "tvkRmbEventLogDate"), (bytes{0x07, 0xD3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(u32(row("vqmb/event.1"), "tvkRmbEventLogIndex"), 1u);
  const std::string file = tvk::rooted("/var/spool/torvek/server/registry/vqmb/event.0");
  // Setting the file's time back to the clock's epoch makes a rewrite visible, since writing the
  // file again would move the time to the present.
  std::filesystem::last_write_time(file, std::filesystem::file_time_type{});
  // The count is taken as a baseline because the first poll has already sent this command; the
  // unchanged poll may add just one.
  int probes = count("15");
  ASSERT_EQ(run(do_event), 1);
  EXPECT_EQ(count("15"), probes + 1);
  EXPECT_EQ(sent("15").size(), 14u);
  EXPECT_EQ(std::filesystem::last_write_time(file), std::filesystem::file_time_type{});
}

// Three polls over changing boards, each with a different reason to rebuild: the total goes from 2
// to 3, then stays at 3 with a later first entry, then drops to 0.
TEST_F(groups, rebuilds_on_a_new_total_or_a_new_first_time) {
  start(log_board(two_events));
  ASSERT_EQ(run(do_event), 1);
  // a new entry the board returns first
  board(log_board("[event 3]\nnumber = 8\ntime = 2003-05-01 00:00:00\ntext = \"Alert\"\n" + two_events));
  ASSERT_EQ(run(do_event), 1);
  EXPECT_EQ(u32(row("vqmb/entries"), "tvkRmbEventTotalEntries"), 3u);
  EXPECT_EQ(text(row("vqmb/event.0"), "tvkRmbEventLogMessage"), "Alert");
  // The new entry pushes the older ones down, so "Power on" moves from event.1 to event.2.
  EXPECT_EQ(text(row("vqmb/event.2"), "tvkRmbEventLogMessage"), "Power on");
  // the same total, the first entry's time moved
  board(log_board("[event 3]\nnumber = 9\ntime = 2003-06-01 00:00:00\ntext = \"Later\"\n" + two_events));
  ASSERT_EQ(run(do_event), 1);
  EXPECT_EQ(u32(row("vqmb/event.0"), "tvkRmbEventLogNumber"), 9u);
  // emptied: rows gone, 0 stored, the group done
  board(model3_board);
  ASSERT_EQ(run(do_event), 1);
  EXPECT_EQ(u32(row("vqmb/entries"), "tvkRmbEventTotalEntries"), 0u);
  EXPECT_EQ(row("vqmb/event.0"), nullptr);
}

// A log with no entries still returns 1 and stores a total of 0, so the group counts as started
// without any event row.
TEST_F(groups, an_empty_log_is_a_good_start) {
  start(model3_board);
  ASSERT_EQ(run(do_event), 1);
  EXPECT_EQ(u32(row("vqmb/entries"), "tvkRmbEventTotalEntries"), 0u);
  EXPECT_EQ(row("vqmb/event.0"), nullptr);
}

// A SET comes in two steps, SET_GET to check the value and SET_SET to carry it out. Both refuse 5,
// so a caller that skips the check still cannot clear the log with a nonzero value.
TEST_F(groups, set_of_the_total_clears_only_with_zero) {
  start(log_board(two_events));
  ASSERT_EQ(run(do_event), 1);
  OBJECT_T* entries = row("vqmb/entries");
  ITEM_T* item = object_items(entries);
  std::int32_t five = 5, zero = 0;
  EXPECT_EQ(event_entries_set(SET_GET, entries, item, &five), -1);
  EXPECT_EQ(event_entries_set(SET_SET, entries, item, &five), -1);
  EXPECT_NE(row("vqmb/event.1"), nullptr);
  EXPECT_EQ(event_entries_set(SET_GET, entries, item, &zero), 0);
  EXPECT_EQ(run([&] { return event_entries_set(SET_SET, entries, item, &zero); }), 0);
  bytes written = sent("3");
  // The size must be asserted first, because bytes 12 and 13 are indexed below.
  ASSERT_GE(written.size(), 14u);
  EXPECT_EQ(written[13] & 0x02, 0x02);  // the clear bit on top of the flags
  EXPECT_EQ(written[12], 0x0B);
  // The total and the rows are already cleared when the SET returns, with no do_event in between.
  EXPECT_EQ(u32(row("vqmb/entries"), "tvkRmbEventTotalEntries"), 0u);
  EXPECT_EQ(row("vqmb/event.0"), nullptr);
  EXPECT_EQ(value("status", "", "flags"), "0xB");  // the bit is not kept
  // a board that cannot be written refuses the SET
  board(log_board(two_events) + "[errors command-3]\nnext = EIO\n[errors getsmif]\nnext = EIO*5\n"
                                "[errors reset]\nnext = EIO\n");
  // The same SET that returned 0 above now gives -1. It goes through run because the reason is
  // left on stderr.
  EXPECT_EQ(run([&] { return event_entries_set(SET_SET, entries, item, &zero); }), -1);
  EXPECT_NE(log_.find("Event log clear ioctl failed"), std::string::npos);
}

TEST_F(groups, model_six_counts_event_years_from_2000) {
  std::string six = model3_board;
  six.replace(six.find("model = 01 00"), 13, "model = 02 00");
  // The simulator packs a date from the board's own base: written as 2003, it reads 2003.
  start(log_board("[event 1]\nnumber = 1\ntime = 0x0C000000\ntext = \"x\"\n", six));
  // Confirms that the replaced model bytes took effect; otherwise the date would be decoded from
  // another base year.
  ASSERT_TRUE(ctlr_model6());
  ASSERT_EQ(run(do_event), 1);
  // 0x0C000000 is 3 shifted left by 26 bits, and 2000 + 3 is 2003. The low year byte is compared,
  // 2003 - 1792 = 211, since the high byte is 7 for any year from 1792 to 2047.
  EXPECT_EQ(raw(row("vqmb/event.0"), "tvkRmbEventLogDate")[1], 2003 - 256 * 7);
}

// Speed and duplex stand in the statistics section but end up in the configuration row, so
// do_niccfg depends on both sections.
const std::string nic_sections =
    "[nic]\nflags = 0x3\ncondition = 3\nmtu = 1500\nmac = 00 50 8B 01 02 03\n"
    "ip = 0x0A01A8C0\nmask = 0xFFFFFF00\ngateway = 0x0101A8C0\nhost = \"board1\"\nmodel = \"VQ NIC\"\n"
    "[nic-stats]\nspeed = 100\nduplex = 1\nxmit-bytes = 1000\nrecv-unknown = 4\n"
    "[dns]\nflags = 0\ndomain = \"example\"\n";

TEST_F(groups, network_rows_addresses_duplex_and_name) {
  struct model_case {
    const char* model;
    const char* dns_name;
    std::uint32_t dhcp;
    const char* duplex;
    std::uint32_t duplex_state;
  };
  // The full DNS name is filled for model 02 00 and empty for 01 00, and the DHCP code differs
  // too. The duplex code is the board's value plus 2: 1 gives 3 and 0 gives 2.
  for (const model_case& c : {model_case{"01 00", "", 2, "1", 3}, model_case{"02 00", "board1.example", 3, "0", 2}}) {
    SCOPED_TRACE(c.model);
    TearDown();
    SetUp();
    std::string b = model3_board;
    b.replace(b.find("model = 01 00"), 13, std::string("model = ") + c.model);
    std::string sections = nic_sections;
    sections.replace(sections.find("duplex = 1"), 10, std::string("duplex = ") + c.duplex);
    start(b + sections);
    ASSERT_EQ(run(do_niccfg), 1);
    ASSERT_EQ(run(do_nicstat), 1);
    OBJECT_T* cfg = row("vqmb/niccfg.2");
    OBJECT_T* stat = row("vqmb/nicstat.2");
    ASSERT_NE(cfg, nullptr);
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(raw(cfg, "tvkRmbNicIpAddress"), (bytes{0x0A, 0x01, 0xA8, 0xC0}));
    EXPECT_EQ(raw(cfg, "tvkRmbNicGatewayIpAddress"), (bytes{0x01, 0x01, 0xA8, 0xC0}));
    // Addresses are stored with the most significant byte first, so the mask 0xFFFFFF00 becomes FF
    // FF FF 00.
    EXPECT_EQ(raw(cfg, "tvkRmbNicIpSubnetMask"), (bytes{0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(raw(cfg, "tvkRmbNicMacAddress"), (bytes{0x00, 0x50, 0x8B, 0x01, 0x02, 0x03}));
    EXPECT_EQ(u32(cfg, "tvkRmbNicDuplexState"), c.duplex_state);
    EXPECT_EQ(u32(cfg, "tvkRmbNicSpeed"), 100u);
    EXPECT_EQ(u32(cfg, "tvkRmbNicCondition"), 3u);
    EXPECT_EQ(u32(cfg, "tvkRmbNicMtu"), 1500u);
    EXPECT_EQ(u32(cfg, "tvkRmbNicDhcpUse"), c.dhcp);
    EXPECT_EQ(text(cfg, "tvkRmbNicQmbFullQualDnsName"), c.dns_name);
    EXPECT_EQ(text(cfg, "tvkRmbNicModel"), "VQ NIC");
    EXPECT_EQ(u32(stat, "tvkRmbNicXmitBytes"), 1000u);
    EXPECT_EQ(u32(stat, "tvkRmbNicRecvUnknownPackets"), 4u);
    // The polls also leave the condition in the global nic_condition, not just in the row.
    EXPECT_EQ(nic_condition, 3);
  }
}

TEST_F(groups, dns_name_is_cut_to_180_characters) {
  std::string b = model3_board;
  b.replace(b.find("model = 01 00"), 13, "model = 02 00");
  // These make 49 + 1 + 79 = 129 characters, below the limit, so the first name must come through
  // uncut.
  std::string host(49, 'h'), domain(79, 'd');
  start(b + "[nic]\nhost = \"" + host + "\"\n[nic-stats]\n[dns]\ndomain = \"" + domain + "\"\n");
  ASSERT_EQ(run(do_niccfg), 1);
  EXPECT_EQ(text(row("vqmb/niccfg.2"), "tvkRmbNicQmbFullQualDnsName"), host + "." + domain);
  // a board whose texts run on without their NUL still gives at most 180 characters
  start(b + "[reply 50]\ndata = 14 01 00 00 B2 80 00 00 00 00 00 00 41*264\n[reply 61]\n"
            "data = 5C 01 00 00 BD 80 00 00 00 00 00 00 42*336\n");
  // The row from the first pass is still there. Resetting the group and deleting the row makes the
  // next do_niccfg build it anew from the raw replies, whose texts of 264 and 336 bytes contain no
  // NUL.
  nic_reset();
  delete_object(&object_list, row("vqmb/niccfg.2"), 0);
  ASSERT_EQ(run(do_niccfg), 1);
  EXPECT_EQ(text(row("vqmb/niccfg.2"), "tvkRmbNicQmbFullQualDnsName").size(), 180u);
}

}  // namespace
