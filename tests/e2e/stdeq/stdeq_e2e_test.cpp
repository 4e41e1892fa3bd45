// The standard equipment agent started by the server SMUX daemon on the demo server's
// devices and on the EISA server's, walked and set by a station through Debian's snmpd, and
// its shared segment awaiting the health agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "agents/stdeq/reboot_codes.h"
#include "platform/dev/fwimage.h"
#include "platform/dev/pcisys.h"
#include "tests/e2e/harness/snmp_installation.h"
#include "tests/support/healthpeer/health_peer.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::health_peer;
using tvk::test::snmp_installation;
namespace shm = tvk::test::shm;

// The OID strings start with a dot and end without one. The tables below hold only the rest of
// each line, such as ".1.1.0 = INTEGER: 1", and the tests append that to a prefix, so a trailing
// dot here would break the matches.
const std::string std_equipment = ".1.3.6.1.4.1.3997711.1";
const std::string poll_freq = std_equipment + ".2.2.0";
const std::string system_info = ".1.3.6.1.4.1.3997711.2";
const std::string sinfo_group = system_info + ".3";

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

// A simulated server's devices and firmware in the installation's /dev.
void install_server(const snmp_installation& snmp, const std::string& server) {
  // This has to run before the daemon starts, because the agent that the daemon launches finds its
  // devices in these files. The function returns void because the ASSERT_ macros need that.
  std::string fixture = tvk::test::source_dir() + "/sim/" + server;
  std::filesystem::copy(fixture + "/dev", snmp.root() / "/dev",
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing);
  std::vector<std::uint8_t> image;
  std::string reason;
  ASSERT_EQ(tvk::fw_build(tvk::test::read_file(fixture + "/firmware.txt"), &image, &reason), 0)
      << reason;
  // The firmware image is built from the fixture's text and becomes the content of /dev/mem. The
  // string is made from a pair of iterators, so zero bytes in the image are kept and do not end
  // it.
  ASSERT_TRUE(snmp.write("/dev/mem", std::string(image.begin(), image.end())));
}

// Gives each test its own installation with a running daemon and an agent that already answers.
// The shared segment is a System V object outside the installation's directory, so it needs its
// own removal. A derived class picks another server by overriding SetUp and calling start()
// itself. The override replaces this SetUp, so start() runs once per test.
class stdeq_e2e : public ::testing::Test {
 protected:
  void SetUp() override { start("demo-server"); }
  // pci_state: the PCI BIOS's state in place of the server's, when not empty.
  void start(const std::string& server, const std::string& pci_state = "") {
    install_server(snmp_, server);
    if (!pci_state.empty()) {
      // Written after install_server, which copies the fixture's /dev over existing files and
      // would otherwise put the server's own state back.
      ASSERT_TRUE(snmp_.write("/dev/pcibios", pci_state));
    }
    // A poll a second, so that a posting is consumed at once.
    snmp_.write("/opt/torvek/server/etc/config",
                "agent \"/opt/torvek/server/bin/tvgstdeqd\" \"-p\" 1;\ndebug 0;\n");
    // The configuration must be on disk by now, since the daemon takes the agent's command line
    // from it. The process belongs to snmp_, and daemon_ only points at it.
    daemon_ = &snmp_.start_daemon("server", quick);
    // The log line shows that the agent has connected, not that a station can read its values yet.
    // That is why wait_answers() follows.
    ASSERT_TRUE(daemon_->wait_log("Connect agent:           tvgstdeqd", 30s)) << daemon_->log();
    ASSERT_TRUE(wait_answers()) << daemon_->log();
  }
  // A System V segment outlives the processes that used it, so one left behind would be found by
  // the next test. GoogleTest calls this also when SetUp has failed or skipped the test.
  void TearDown() override { health_peer::remove(); }

  // Asks for one scalar up to 100 times with 100 ms between tries, so it gives up after 10 seconds
  // plus the time the queries take. It returns at the first right answer.
  bool wait_answers() {
    for (int i = 0; i < 100; ++i) {
      if (snmp_.get({std_equipment + ".1.1.0"}).find("INTEGER: 1") != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Constructed before SetUp and destroyed after TearDown, so daemon_ stays valid through both.
  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
};

TEST_F(stdeq_e2e, station_walks_misc_and_the_module_row) {
  std::string out = snmp_.walk({std_equipment});
  // An entry matches as a substring of the walk, so it fixes the start of a value and not its end.
  const char* expected[] = {
      ".1.1.0 = INTEGER: 1",
      ".1.2.0 = INTEGER: 19",
      ".1.3.0 = INTEGER: 2",
      ".2.1.1.1.1 = INTEGER: 1",
      ".2.1.1.2.1 = STRING: \"Standard Equipment Agent for UnixWare 7\"",
      ".2.1.1.3.1 = STRING: \"1.0\"",
      ".2.1.1.4.1 = Hex-STRING: 00 00 00 00 00 00 00",
      ".2.1.1.5.1 = STRING: \"To gather Standard Equipment data for UnixWare.\"",
      ".2.2.0 = INTEGER: 1",
      ".3.6.0 = Gauge32: 640",
      ".3.8.0 = STRING: \"VGA-compatible Adapter\"",
      ".3.13.0 = STRING: \"2.3\"",
  };
  for (const char* line : expected)
    EXPECT_NE(out.find(std_equipment + line), std::string::npos) << line << "\n" << out;
  // These two are checked only in part: .3.7.0 for its type, with no value given, and .3.10.0 for
  // its first four bytes.
  EXPECT_NE(out.find(std_equipment + ".3.7.0 = Gauge32: "), std::string::npos) << out;
  EXPECT_NE(out.find(std_equipment + ".3.10.0 = Hex-STRING: 00 30 00 12"), std::string::npos) << out;
}

// The fixture starts the agent with "-p" 1, so 1 is the value that must survive the refused sets.
// Only the set to 45 may change it.
TEST_F(stdeq_e2e, poll_frequency_set_in_both_phases) {
  for (const char* refused : {"0", "-1"}) {
    std::string set = snmp_.set({poll_freq, "i", refused});
    // An accepted set prints the variable with its new value, so the missing "= INTEGER:" line is
    // the sign of refusal. The get that follows shows that the stored value has not moved either.
    EXPECT_EQ(set.find(poll_freq + " = INTEGER:"), std::string::npos) << refused << "\n" << set;
    EXPECT_NE(snmp_.get({poll_freq}).find("INTEGER: 1"), std::string::npos) << refused;
  }
  // A value of another type is refused before it reaches the agent.
  EXPECT_EQ(snmp_.set({poll_freq, "s", "45"}).find(poll_freq + " = "), std::string::npos);
  std::string set = snmp_.set({poll_freq, "i", "45"});
  EXPECT_NE(set.find(poll_freq + " = INTEGER: 45"), std::string::npos) << set;
  EXPECT_NE(snmp_.get({poll_freq}).find("INTEGER: 45"), std::string::npos);
  // The daemon is running still.
  EXPECT_NE(snmp_.get({std_equipment + ".1.1.0"}).find("INTEGER: 1"), std::string::npos);
}

TEST_F(stdeq_e2e, segment_awaits_the_health_agent) {
  health_peer peer;
  ASSERT_TRUE(peer.attach());
  EXPECT_EQ(peer.byte(shm::valid), 1);
  EXPECT_EQ(peer.byte(shm::stdeq_ready), 1);
  // The count is expected to be 1 although the peer is attached as well, so the peer's own
  // attachment is not part of it.
  EXPECT_EQ(peer.byte(shm::attach_count), 1);
  EXPECT_EQ(peer.word(shm::eisa_unavailable), -1);  // the demo server is no EISA machine
  EXPECT_EQ(peer.word(shm::system_id_status), -1);
  // A posting is consumed on the agent's next tick, and another may follow.
  ASSERT_TRUE(peer.post({}));
  // The first posting must be consumed before the second is made. With a poll a second, 5 seconds
  // leave room for several ticks.
  EXPECT_TRUE(peer.wait_consumed(5s));
  ASSERT_TRUE(peer.post({{1, 1}}));
  EXPECT_TRUE(peer.wait_consumed(5s));
  // The peer lets go before the daemon is stopped, because a System V segment marked for removal
  // lives on until its last user detaches.
  peer.detach();

  // The agent ends with its daemon: its files and its segment go with it.
  daemon_->signal(SIGTERM);
  // The checks below follow the daemon's exit without a further wait, so the agent's own clean-up
  // must be finished by the time the daemon is gone.
  EXPECT_TRUE(daemon_->wait_exit(30s).has_value());
  EXPECT_FALSE(std::filesystem::exists(snmp_.root() / "/var/spool/torvek/server/registry/stdeq"));
  EXPECT_FALSE(health_peer::exists());
}

TEST_F(stdeq_e2e, a_second_copy_leaves_the_running_one_alone) {
  // Starts at a value that the check below does not accept, so a run that never sets the status
  // cannot pass for an exit with 0.
  int status = -2;
  std::string out = tvk::test::run_capture(
      {snmp_.root() / "/opt/torvek/server/bin/tvgstdeqd", "-p", "5"}, &status);
  // The second copy exits with 0 even though it declines to run, so the message is what tells this
  // from a normal end.
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("tvgstdeqd: Already Running"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(snmp_.root() / "/var/spool/torvek/server/registry/stdeq/misc"));
  EXPECT_NE(snmp_.get({std_equipment + ".3.8.0"}).find("VGA-compatible Adapter"), std::string::npos);
  health_peer peer;
  ASSERT_TRUE(peer.attach());
  // A second copy that had attached before noticing the first would show up here as a count of 2.
  EXPECT_EQ(peer.byte(shm::attach_count), 1);
}

// The program itself, started by hand: a start that fails ends through the exit path and
// leaves neither registry files nor a segment.
TEST(stdeq_program, failed_starts_end_cleanly) {
  tvk::test::test_root root;
  std::string program = root / "/opt/torvek/server/bin/tvgstdeqd";
  // One failing start per row. The rows share one root directory, so whatever a row sets up has to
  // be undone before the next one.
  struct row {
    const char* what;
    std::vector<std::string> args;
    // When true, /dev gets the demo server's firmware image and its xram file. When false, /dev
    // stays empty and the program finds no signature.
    bool demo_server;
    // When true, a segment already stands under the health agent's key before the program starts.
    bool foreign_segment;
    const char* message;
  } rows[] = {
      {"bad option", {"-x"}, true, false, "tvgstdeqd: Unknown command line option: x  (SMUX3022)"},
      {"no maker's signature", {"-p", "5"}, false, false,
       "Cannot run this utility on a non-Torvek machine"},
      {"segment cannot be made", {"-p", "5"}, true, true, "shmget failed, key = "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Emptied for each row, or the second row, which needs a machine without a signature, would
    // still see the first row's /dev/mem.
    std::filesystem::remove_all(root / "/dev");
    std::filesystem::create_directories(root / "/dev");
    if (r.demo_server) {
      std::string fixture = tvk::test::source_dir() + "/sim/demo-server";
      std::vector<std::uint8_t> image;
      std::string reason;
      ASSERT_EQ(tvk::fw_build(tvk::test::read_file(fixture + "/firmware.txt"), &image, &reason), 0);
      ASSERT_TRUE(tvk::test::write_file(root / "/dev/mem", std::string(image.begin(), image.end())));
      std::filesystem::copy_file(fixture + "/dev/xram", root / "/dev/xram");
    }
    int foreign = -1;
    // The segment is only 16 bytes long and holds the key, which puts it in the way of the
    // program's own shmget.
    if (r.foreign_segment) foreign = shmget(health_peer::key(), 16, IPC_CREAT | 0600);
    int status = -2;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    std::string out = tvk::test::run_capture(argv, &status);
    // Even a failed start is expected to exit with 0, so the rows are told apart by the text of
    // their messages.
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(root / "/var/spool/torvek/server/registry/stdeq"));
    EXPECT_FALSE(health_peer::exists());
    // The test made this segment and so removes it. In rows without one, foreign is still -1 and
    // nothing is called.
    if (foreign >= 0) shmctl(foreign, IPC_RMID, nullptr);
  }
}


// Counts the lines of a walk's output that begin with the OID prefix.
int rows_under(const std::string& walk, const std::string& prefix) {
  // The result is a number of cells, not of table rows, since a walk prints one line per column
  // and row: a table of 3 columns and 2 rows gives 6. The dot added to the prefix keeps ".6.1.1"
  // from also counting ".6.1.10". A match counts only at the start of the text or after a newline,
  // so an OID inside a value is ignored.
  int n = 0;
  for (std::size_t at = walk.find(prefix + "."); at != std::string::npos; at = walk.find(prefix + ".", at + 1))
    if (at == 0 || walk[at - 1] == '\n') ++n;
  return n;
}

TEST_F(stdeq_e2e, system_information_of_the_demo_server) {
  std::string out = snmp_.walk({system_info});
  const char* expected[] = {
      ".1.1.0 = INTEGER: 1",
      ".1.2.0 = INTEGER: 23",
      ".2.1.1.2.1 = STRING: \"Torvek Standard Equipment Agent for UnixWare 7\"",
      ".2.1.1.3.1 = STRING: \"1.0\"",
      ".2.2.0 = INTEGER: 60",
      ".2.4.17.0 = STRING: \"TVK0580\"",  // where the network interface agent reads it
      ".3.1.0 = INTEGER: 3",   // the ROM has the reboot's variables, the utility is not there
      ".3.8.0 = INTEGER: 3",
      ".3.19.0 = INTEGER: 7",  // a rack-mount enclosure
      ".3.20.0 = STRING: \"N/A\"",
      ".3.26.0 = INTEGER: 1",
      ".3.28.0 = INTEGER: 43",  // with the reboot line TKHRBL
  };
  for (const char* line : expected)
    EXPECT_NE(out.find(system_info + line), std::string::npos) << line << "\n" << out;
}

TEST_F(stdeq_e2e, identification_ports_disks_and_security_of_the_demo_server) {
  std::string equipment = snmp_.walk({std_equipment});
  std::string info = snmp_.walk({system_info + ".3"});
  // The expected counts here and in the later tests are written as columns times rows, so a device
  // added to the fixture changes the second factor only.
  EXPECT_EQ(rows_under(equipment, std_equipment + ".6.1.1"), 3 * 2) << equipment;  // COM1, COM2
  EXPECT_EQ(rows_under(equipment, std_equipment + ".6.2.1"), 3 * 1) << equipment;  // LPT1
  EXPECT_EQ(rows_under(equipment, std_equipment + ".6.3.1"), 2 * 2) << equipment;  // two USB
  EXPECT_EQ(rows_under(equipment, std_equipment + ".7.1.1"), 2 * 1) << equipment;
  EXPECT_EQ(rows_under(equipment, std_equipment + ".7.2.1"), 6 * 1) << equipment;
  // Each line is paired with the prefix it belongs to, because two walks are searched. The second
  // walk covers only group .3 of the system information, so an entry from another group would not
  // be found. In .3.6.0 the bytes 07 D3 are 2003, followed by 04 and 0F for 4 and 15, the same day
  // as the 04/15/2003 in .3.5.0.
  const std::pair<std::string, const char*> expected[] = {
      {std_equipment, ".3.5.0 = STRING: \"P27, 04/15/2003,  Type NV\""},
      {std_equipment, ".3.9.0 = STRING: \"101-Key Enhanced Keyboard\""},
      {std_equipment, ".6.1.1.3.2 = STRING: \"COM2 (Address 0x2F8)\""},
      {std_equipment, ".6.2.1.3.1 = STRING: \"LPT1 (Address 0x378)\""},
      {std_equipment, ".7.1.1.2.0 = INTEGER: 5"},
      {std_equipment, ".7.2.1.6.0 = INTEGER: 504"},
      {system_info, ".3.3.0 = STRING: \"TVK3112A0042\""},
      {system_info, ".3.5.0 = STRING: \"ProServe DL580 1.0\""},
      // A DisplayString in the MIB: the station sees it up to its first zero byte.
      {system_info, ".3.6.0 = Hex-STRING: 07 D3 04 0F "},
      {system_info, ".3.7.0 = INTEGER: 3"},   // flash ROM
      {system_info, ".3.9.0 = INTEGER: 3"},   // power-on password on
      {system_info, ".3.10.0 = INTEGER: 2"},  // network server mode off
      {system_info, ".3.16.0 = INTEGER: 2"},  // parallel port disabled
      {system_info, ".3.17.0 = INTEGER: 3"},
      {system_info, ".3.29.0 = STRING: \"SVC-DL580-0042\""},
      {system_info, ".3.32.0 = STRING: \"281862-B21\""},
  };
  for (const auto& [base, line] : expected)
    EXPECT_NE((base == std_equipment ? equipment : info).find(base + line), std::string::npos)
        << line << "\n" << equipment << info;
}

// The PCI scan of the demo server: board devices, two filled slots and an empty one, a
// bridge in slot 3 whose adapter takes the slot, a disabled device, a 64-bit register.
TEST_F(stdeq_e2e, pci_tables_of_the_demo_server) {
  std::string pci = snmp_.walk({std_equipment + ".8"});
  // 13 columns for 9 slots make 117 lines. The next two tables have 11 functions and 13 registers.
  EXPECT_EQ(rows_under(pci, std_equipment + ".8.1.1"), 13 * 9) << pci;
  EXPECT_EQ(rows_under(pci, std_equipment + ".8.2.1"), 10 * 11) << pci;
  EXPECT_EQ(rows_under(pci, std_equipment + ".8.3.1"), 7 * 13) << pci;
  // The numbers after the column are the row's index. In the .8.2 table they are bus, device and
  // function, and .8.3 adds the register. Column 3 of .8.1 is the slot's number, so row 0.3 is
  // slot 1 and row 1.0, on the bus behind the bridge, is slot 3. The address 0xF0000000 is
  // 4026531840, which a signed 32-bit INTEGER shows as 4026531840 - 4294967296 = -268435456.
  const char* expected[] = {
      ".8.1.1.5.0.2 = STRING: \"Torvek Integrated Array Controller\"",
      ".8.1.1.5.0.3 = STRING: \"Torvek 10/100 PCI Ethernet Adapter\"",
      ".8.1.1.4.0.3 = STRING: \"TVK6030\"",
      ".8.1.1.3.0.3 = Gauge32: 1",
      ".8.1.1.8.0.3 = INTEGER: 3",    // the maker's slot record
      ".8.1.1.5.0.4 = STRING: \"(Empty)\"",
      ".8.1.1.4.0.4 = Hex-STRING: FF FF FF FF FF FF FF",
      ".8.1.1.7.0.5 = INTEGER: 5",    // slot 3 is PCI-X
      ".8.1.1.12.0.5 = INTEGER: 133",
      ".8.1.1.3.1.0 = Gauge32: 3",    // behind the bridge in slot 3
      ".8.1.1.5.1.0 = STRING: \"Torvek Dual Channel Ultra3 SCSI Adapter\"",
      ".8.2.1.5.0.6.0 = STRING: \"disabled\"",
      ".8.2.1.10.0.6.0 = INTEGER: 3",
      ".8.2.1.5.0.7.0 = STRING: \"Display controller - VGA compatible controller\"",
      ".8.2.1.5.0.1.2 = STRING: \"Serial bus controller - USB\"",
      ".8.2.1.9.0.3.0 = Gauge32: 10",
      ".8.3.1.5.0.1.2.0 = INTEGER: 57344",                // the USB controller's ports at 0xE000
      ".8.3.1.5.0.2.0.2 = INTEGER: -268435456",           // 0xF0000000, a 64-bit register
      ".8.3.1.6.0.3.0.2 = INTEGER: 4",                    // the adapter's ROM
  };
  for (const char* line : expected)
    EXPECT_NE(pci.find(std_equipment + line), std::string::npos) << line << "\n" << pci;
  // The board name where the network interface agent's traps name it.
  EXPECT_NE(snmp_.get({".1.3.6.1.4.1.3997711.1.8.1.1.5.0.3"}).find("Ethernet Adapter"), std::string::npos);

  health_peer peer;
  ASSERT_TRUE(peer.attach());
  EXPECT_EQ(peer.byte(shm::stdeq_ready), 1);
  EXPECT_EQ(peer.byte(shm::pci_bus_count), 2);
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro's arguments at the comma in {0, 1}.
  EXPECT_EQ(peer.bytes(shm::pci_bus, 2), (std::vector<std::uint8_t>{0, 1}));
  peer.detach();
}

// This machine's PCI devices through the PCI BIOS (what TVK_SIM_PCI=sys gives the demo).
class stdeq_machine_pci_e2e : public stdeq_e2e {
 protected:
  // Skips before start(), so a machine whose PCI devices cannot be read never launches a daemon.
  // The state read here takes the place of the fixture's /dev/pcibios, while the firmware is still
  // the demo server's.
  void SetUp() override {
    std::string state, reason;
    if (tvk::pci_state_from_sys("/sys/bus/pci", &state, &reason) != 0) GTEST_SKIP() << reason;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pci/devices")) {
      std::string name = entry.path().filename().string();
      // Only functions of PCI domain 0000 are kept, since the table's index has bus, device and
      // function but no place for a domain.
      if (name.rfind("0000:", 0) == 0) functions_.push_back(name);
    }
    start("demo-server", state);
  }
  // Names as sysfs spells them, such as "0000:03:1f.2". The test cuts them at fixed positions.
  std::vector<std::string> functions_;
};

TEST_F(stdeq_machine_pci_e2e, tables_show_this_machines_devices) {
  std::string pci = snmp_.walk({std_equipment + ".8.2"});
  // Counts column 1 alone, which gives one line per function, so there is no column factor here.
  EXPECT_EQ(rows_under(pci, std_equipment + ".8.2.1.1"), static_cast<int>(functions_.size())) << pci;
  for (const auto& name : functions_) {
    // The fields are hexadecimal in the name and decimal in the OID. "0000:03:1f.2" gives "03",
    // "1f" and "2", so the instance is .3.31.2 and its column 1 must read 3, the bus.
    int bus = std::stoi(name.substr(5, 2), nullptr, 16), device = std::stoi(name.substr(8, 2), nullptr, 16),
        function = std::stoi(name.substr(11, 1), nullptr, 16);
    std::string instance = "." + std::to_string(bus) + "." + std::to_string(device) + "." + std::to_string(function);
    EXPECT_NE(pci.find(std_equipment + ".8.2.1.1" + instance + " = INTEGER: " + std::to_string(bus)),
              std::string::npos)
        << name << "\n" << pci;
  }
}

TEST_F(stdeq_e2e, form_factor_and_rack_sets_applied_or_refused) {
  // Reads the variable straight from the simulated ROM's text file, past the agent. The 26 is the
  // length of the text searched for, 17 characters for the bracketed name, 1 for the newline and 8
  // for "value = ", so the two must change together. The 5 characters taken are two hex bytes,
  // such as "10 00". A missing variable gives an empty string.
  auto tkhcim = [this] {
    std::string rom = tvk::test::read_file(snmp_.root() / "/dev/vrom");
    std::size_t at = rom.find("[variable TKHCIM]\nvalue = ");
    return at == std::string::npos ? std::string() : rom.substr(at + 26, 5);
  };
  // The station's answer comes before snmpd's commit reaches the agent (SMUX commits are not
  // answered): an applied value is waited for.
  auto tkhcim_becomes = [&](const std::string& want) {
    // Waits up to 5 seconds and then returns what the ROM holds, wanted or not, so a failed
    // expectation prints the real value.
    for (int i = 0; i < 100 && tkhcim() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return tkhcim();
  };
  const std::string form_factor = sinfo_group + ".19.0";
  // The form factor already reads 7 on this server, so reading it back after the first set would
  // prove nothing. The ROM variable does: 7 turns its first byte from 10 to 11, and 5 turns it
  // back to 10.
  ASSERT_EQ(tkhcim(), "10 00");
  EXPECT_NE(snmp_.set({form_factor, "i", "7"}).find(form_factor + " = INTEGER: 7"), std::string::npos);
  EXPECT_EQ(tkhcim_becomes("11 00"), "11 00");
  // A refused value must leave both places alone, the ROM variable at "11 00" and the value the
  // station reads at 7.
  for (const char* refused : {"8", "1"}) {
    std::string set = snmp_.set({form_factor, "i", refused});
    EXPECT_NE(set.find("badValue"), std::string::npos) << refused << "\n" << set;
    EXPECT_EQ(tkhcim(), "11 00") << refused;
    EXPECT_NE(snmp_.get({form_factor}).find("INTEGER: 7"), std::string::npos) << refused;
  }
  EXPECT_NE(snmp_.set({form_factor, "i", "5"}).find("INTEGER: 5"), std::string::npos);
  EXPECT_EQ(tkhcim_becomes("10 00"), "10 00");

  const std::string role = sinfo_group + ".26.0", master = sinfo_group + ".27.0";
  EXPECT_NE(snmp_.set({role, "i", "4"}).find("badValue"), std::string::npos);
  // Both variables travel in one request, and the get below checks that both were stored.
  EXPECT_NE(snmp_.set({role, "i", "3", master, "s", "rack-master-01"}).find("INTEGER: 3"), std::string::npos);
  std::string got = snmp_.get({role, master});
  EXPECT_NE(got.find(role + " = INTEGER: 3"), std::string::npos) << got;
  EXPECT_NE(got.find(master + " = STRING: \"rack-master-01\""), std::string::npos) << got;
}

TEST_F(stdeq_e2e, a_reboot_reaches_only_the_stand_in) {
  const std::string reboot = sinfo_group + ".1.0";
  const std::string log = snmp_.root() / "/var/log/shutdown.log";
  // The code that needs the configuration utility is refused: it is not on this server.
  EXPECT_NE(snmp_.set({reboot, "i", std::to_string(REBOOT_WITH_UTILITY)}).find("badValue"), std::string::npos);
  EXPECT_NE(snmp_.set({reboot, "i", "12"}).find("badValue"), std::string::npos);
  // Neither refused code may have run a command. This has to be checked before the accepted set,
  // which fills the log.
  EXPECT_EQ(tvk::test::read_file(log), "");
  // The codes come from the agent's own header, so the test follows if their numbers change.
  std::string set = snmp_.set({reboot, "i", std::to_string(REBOOT_NOW)});
  EXPECT_NE(set.find(reboot + " = INTEGER: " + std::to_string(REBOOT_NOW)), std::string::npos) << set;
  // The shutdown at once, the broadcast and the reboot's shutdown from the next tick on (the
  // stand-ins run in the background, so their lines may come in either order).
  std::string text;
  // Polls for up to 10 seconds and stops at the "-i6" line. The loop gives no verdict of its own,
  // since the expectations after it report whatever is missing.
  for (int i = 0; i < 100; ++i) {
    text = tvk::test::read_file(log);
    if (text.find("shutdown -i6 -y -g1\n") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  for (const char* line : {"shutdown -y\n", "wall\n",
                           "The system is shutting down due to a Vistrel Console reboot command.  "
                           "Shutdown in progress.\n",
                           "shutdown -i6 -y -g1\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The other command, "shutdown -i6 -y -g1", does not contain "shutdown -y", so it does not add
  // to this count.
  EXPECT_EQ(tvk::test::count_of(text, "shutdown -y\n"), 1) << text;  // once, from the handler
  EXPECT_NE(snmp_.get({reboot}).find("INTEGER: " + std::to_string(REBOOT_NOW)), std::string::npos);
  // The daemon and the agent are still there.
  EXPECT_NE(snmp_.get({std_equipment + ".1.1.0"}).find("INTEGER: 1"), std::string::npos);
}

TEST_F(stdeq_e2e, processors_caches_memory_and_micro_patches_of_the_demo_server) {
  std::string cpu = snmp_.walk({std_equipment + ".4"});
  EXPECT_EQ(rows_under(cpu, std_equipment + ".4.1.1"), 14 * 2) << cpu;
  EXPECT_EQ(rows_under(cpu, std_equipment + ".4.2.1"), 6 * 2) << cpu;
  EXPECT_EQ(rows_under(cpu, std_equipment + ".4.3.1"), 6 * 2) << cpu;
  // The two outputs are joined into one text. rows_under() counts a line only after a newline, so
  // the first output must end with one for the second's first line to be counted.
  std::string info = snmp_.walk({system_info + ".4"}) + snmp_.walk({system_info + ".6"});
  EXPECT_EQ(rows_under(info, system_info + ".4.1.1"), 13 * 2) << info;
  EXPECT_EQ(rows_under(info, system_info + ".6.1.1"), 4 * 2) << info;
  const std::pair<std::string, const char*> expected[] = {
      // The last processor structure is unit 0; the maker's place structure gives its socket.
      {std_equipment, ".4.1.1.3.0 = STRING: \"Intel Xeon\""},
      {std_equipment, ".4.1.1.4.0 = Gauge32: 2800"},
      {std_equipment, ".4.1.1.6.0 = Gauge32: 2"},
      {std_equipment, ".4.1.1.8.0 = Gauge32: 2"},
      {std_equipment, ".4.1.1.9.0 = Gauge32: 2"},
      {std_equipment, ".4.1.1.9.1 = Gauge32: 1"},
      {std_equipment, ".4.2.1.4.1.0 = STRING: \"FPU\""},
      {std_equipment, ".4.3.1.3.0.2 = Gauge32: 512"},
      {system_info, ".4.1.1.2.0.2 = INTEGER: 2"},
      {system_info, ".4.1.1.3.0.1 = INTEGER: 1048576"},
      {system_info, ".4.1.1.13.0.1 = INTEGER: 266"},
      {system_info, ".6.1.1.1.1 = INTEGER: 2"},
      {system_info, ".6.1.1.2.0 = INTEGER: 23"},
      {system_info, ".6.1.1.3.0 = Hex-STRING: 05 12 07 D3 00 00 00"},
  };
  for (const auto& [base, line] : expected)
    EXPECT_NE((base == std_equipment ? cpu : info).find(base + line), std::string::npos)
        << line << "\n" << cpu << info;
}

// The same fixture on the other simulated server, for what the demo server lacks: EISA tables,
// board revisions and a processor table in the ROM.
class stdeq_eisa_e2e : public stdeq_e2e {
 protected:
  void SetUp() override { start("eisa-server"); }
};

TEST_F(stdeq_eisa_e2e, every_eisa_table_and_the_board_revisions) {
  std::string eisa = snmp_.walk({std_equipment + ".5"});
  // Each table stands at .5.<arc>.1 and must have exactly columns times rows lines. The functions,
  // for example, are at .5.2.1 with 7 * 14 = 98.
  struct table {
    const char* what;
    int arc;
    int columns;
    int rows;
  } tables[] = {
      {"slots", 1, 6, 6},     {"functions", 2, 7, 14}, {"memory", 3, 11, 5}, {"interrupts", 4, 6, 4},
      {"DMA", 5, 8, 2},       {"ports", 6, 6, 5},      {"free form", 7, 3, 5}, {"initialisation", 8, 8, 3},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.what);
    std::string prefix = std_equipment + ".5." + std::to_string(t.arc) + ".1";
    EXPECT_EQ(rows_under(eisa, prefix), t.columns * t.rows) << eisa;
  }
  // Some values are easier to recognise in hexadecimal: 655360 is 0xA0000, or 640 KB, 1016 is port
  // 0x3F8, and 305419896 is 0x12345678.
  const char* expected[] = {
      ".5.1.1.3.0 = STRING: \"TVK0710\"",
      ".5.1.1.4.0 = STRING: \"Torvek Vistrel 6000 System Board\"",
      ".5.1.1.4.2 = STRING: \"VXN1101 - Vexon Systems\"",
      ".5.1.1.4.3 = STRING: \"(Empty)\"",
      ".5.1.1.4.5 = STRING: \"Embedded Video Controller\"",
      ".5.1.1.5.0 = STRING: \"2.18\"",
      ".5.1.1.6.5 = Gauge32: 4",
      ".5.2.1.4.0.4 = STRING: \"OTH,ISA;MAP\"",
      ".5.3.1.4.0.0.0 = Gauge32: 0",
      ".5.3.1.5.0.0.0 = Gauge32: 655360",
      ".5.4.1.4.1.0.0 = INTEGER: 15",
      ".5.5.1.7.2.0.0 = INTEGER: 32",
      ".5.6.1.4.0.1.0 = INTEGER: 1016",
      ".5.8.1.7.0.3.2 = Gauge32: 305419896",
  };
  for (const char* line : expected)
    EXPECT_NE(eisa.find(std_equipment + line), std::string::npos) << line << "\n" << eisa;

  // Walks the whole system information, because the lines below come from both group .3 and the
  // revision table in group .5.
  std::string info = snmp_.walk({system_info});
  const char* revisions[] = {
      ".3.1.0 = INTEGER: 2",  // the configuration utility is in a partition: reboot with it
      ".3.5.0 = STRING: \"Vistrel 6000\"",
      ".3.20.0 = STRING: \"03/12/99\"",
      ".3.21.0 = STRING: \"05/05/98\"",
      ".3.28.0 = INTEGER: 14",
      ".5.1.1.3.0.0 = STRING: \"System Board\"",
      ".5.1.1.4.0.0 = STRING: \"B ver 5\"",
      ".5.1.1.5.0.0 = STRING: \"B ver 1\"",
      ".5.1.1.3.5.0 = STRING: \"Slot 4\"",  // ROM slot 4 is logical slot 5
      ".5.1.1.3.6.1 = STRING: \"Processor 1\"",
      ".5.1.1.5.6.1 = STRING: \"C ver 1\"",
      ".5.1.1.5.2.0 = STRING: \"N/A\"",
  };
  for (const char* line : revisions)
    EXPECT_NE(info.find(system_info + line), std::string::npos) << line << "\n" << info;
  EXPECT_EQ(rows_under(info, system_info + ".5.1.1"), 5 * 9) << info;
}

// Without a routing table the PCI slots come from the EISA configuration: the system
// board's built-in slots and its PCI slot map. The board's I/O controller gives the port
// and disk controls.
TEST_F(stdeq_eisa_e2e, pci_slots_from_the_eisa_configuration_and_the_io_controller) {
  std::string pci = snmp_.walk({std_equipment + ".8"});
  EXPECT_EQ(rows_under(pci, std_equipment + ".8.1.1"), 13 * 5) << pci;
  EXPECT_EQ(rows_under(pci, std_equipment + ".8.2.1"), 10 * 4) << pci;
  // Column 3 holds the slot numbers 11 to 14. The first three are on bus 0 in rows 0.6 to 0.8, and
  // slot 14 is row 1.0 on bus 1.
  const char* expected[] = {
      ".8.1.1.3.0.6 = Gauge32: 11",
      ".8.1.1.5.0.6 = STRING: \"Torvek 10/100 PCI Ethernet Adapter\"",
      ".8.1.1.3.0.7 = Gauge32: 12",
      ".8.1.1.5.0.7 = STRING: \"(Empty)\"",
      ".8.1.1.3.0.8 = Gauge32: 13",
      ".8.1.1.3.1.0 = Gauge32: 14",
      ".8.2.1.5.0.0.0 = STRING: \"Bridge device - PCI/EISA bridge\"",
  };
  for (const char* line : expected)
    EXPECT_NE(pci.find(std_equipment + line), std::string::npos) << line << "\n" << pci;
  std::string info = snmp_.walk({sinfo_group});
  // These lines are relative to sinfo_group, one level deeper than the system_info lines in the
  // other tests.
  const char* controls[] = {".14.0 = INTEGER: 3", ".15.0 = INTEGER: 3", ".16.0 = INTEGER: 2",
                            ".17.0 = INTEGER: 3", ".18.0 = INTEGER: 3"};
  for (const char* line : controls)
    EXPECT_NE(info.find(sinfo_group + line), std::string::npos) << line << "\n" << info;
}

TEST_F(stdeq_eisa_e2e, processors_from_the_rom_and_memory_from_the_scan_chain) {
  std::string cpu = snmp_.walk({std_equipment + ".4"});
  // Unit 1 shows 6 in column 2 and 2 in column 9, its slot and socket. The trap test below posts
  // its flag for this same pair.
  const char* expected[] = {
      ".4.1.1.3.0 = STRING: \"Pentium II\"", ".4.1.1.5.0 = Gauge32: 3", ".4.1.1.5.1 = Gauge32: 4",
      ".4.1.1.2.1 = Gauge32: 6",              ".4.1.1.9.1 = Gauge32: 2", ".4.1.1.10.0 = Gauge32: 2",
      ".4.3.1.3.1.2 = Gauge32: 512",          ".4.3.1.6.1.2 = Gauge32: 4",
  };
  for (const char* line : expected)
    EXPECT_NE(cpu.find(std_equipment + line), std::string::npos) << line << "\n" << cpu;
  std::string memory = snmp_.walk({system_info + ".4"});
  EXPECT_EQ(rows_under(memory, system_info + ".4.1.1"), 13 * 3) << memory;
  // The last two numbers of an index tell the modules apart: 8.0, 8.1 and 8.2 are the three rows
  // counted above.
  const char* modules[] = {".4.1.1.3.8.0 = INTEGER: 8192", ".4.1.1.3.8.1 = INTEGER: 2048",
                           ".4.1.1.3.8.2 = INTEGER: 32768", ".4.1.1.4.8.2 = INTEGER: 4",
                           ".4.1.1.5.8.1 = INTEGER: 80"};
  for (const char* line : modules)
    EXPECT_NE(memory.find(system_info + line), std::string::npos) << line << "\n" << memory;
}

// The health agent's flag for a processor of the ROM's table: one trap 1005, the row and the
// agent's condition move, and clearing the flag brings them back.
TEST_F(stdeq_eisa_e2e, a_posted_threshold_flag_raises_trap_1005) {
  const std::string trap = ".1.3.6.1.4.1.3997711.0.1005";
  const std::string status = std_equipment + ".4.1.1.6.1";
  const std::string passed = std_equipment + ".4.1.1.10.1";
  const std::string condition = std_equipment + ".1.3.0";
  auto value = [this](const std::string& oid) { return snmp_.get({oid}); };
  health_peer peer;
  ASSERT_TRUE(peer.attach());
  // Lets the agent finish with whatever is in the segment first, so that the wait after the
  // posting is about that posting.
  ASSERT_TRUE(peer.wait_consumed(5s));
  ASSERT_TRUE(peer.post({{6, 2}}));  // unit 1: slot 6, socket 2
  ASSERT_TRUE(peer.wait_consumed(5s));
  // Consumption only shows that the agent took the flag. The trap still has to travel to the
  // station, so it gets a wait of its own.
  ASSERT_TRUE(snmp_.wait_traps(trap, 1, 20s)) << snmp_.traps() << daemon_->log();
  // The row's status, its column 10 and the agent's overall condition must move together, from 2
  // to 3 and later back to 2.
  EXPECT_NE(value(status).find("Gauge32: 3"), std::string::npos) << value(status);
  EXPECT_NE(value(passed).find("Gauge32: 3"), std::string::npos) << value(passed);
  EXPECT_NE(value(condition).find("INTEGER: 3"), std::string::npos) << value(condition);
  std::string traps = snmp_.traps();
  EXPECT_NE(traps.find("Pentium II"), std::string::npos) << traps;

  // An empty posting carries no flag for the processor, and that is what clears it.
  ASSERT_TRUE(peer.post({}));
  ASSERT_TRUE(peer.wait_consumed(5s));
  // Longer than the one-second poll, so a full tick passes before the values are read and a second
  // trap would have time to arrive.
  std::this_thread::sleep_for(1500ms);
  EXPECT_NE(value(status).find("Gauge32: 2"), std::string::npos) << value(status);
  EXPECT_NE(value(passed).find("Gauge32: 2"), std::string::npos) << value(passed);
  EXPECT_NE(value(condition).find("INTEGER: 2"), std::string::npos) << value(condition);
  // Still a single trap: clearing the flag brings the values back without sending another.
  EXPECT_EQ(tvk::test::count_of(snmp_.traps(), trap), 1) << snmp_.traps();
  peer.detach();
}

}  // namespace
