// The system information objects, the remote reboot's offer and SETs, and the other writable
// system information attributes.
#include "agents/stdeq/sinfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "agentlib/agent/runtime.h"
#include "agents/stdeq/reboot.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using namespace std::chrono_literals;
using stdeq_test::file_row;
using stdeq_test::value_int;
using stdeq_test::value_raw;
using stdeq_test::value_text;

// Bit 0 of TKHCIM is clear here, so the form factor starts at 1 and a SET of 7 can be seen turning
// 10 00 into 11 00.
constexpr const char* form_factor_rom = "[variable TKHCIM]\nvalue = 10 00\n";
// The two variables added to TKHCIM are what the offer with the utility depends on. TKTBT1 starts
// at 00 00, so any other value found later was written by a SET.
constexpr const char* reboot_rom =
    "[variable TKHCIM]\nvalue = 10 00\n"
    "[variable TKTBT1]\nvalue = 00 00\n"
    "[variable TKHUV]\nvalue = 01 00 00 00\n";

// The tests prepare the files under root_ (ROM variables, mount table, utility) before init(),
// because the start probes them and fixes what the reboot attributes offer. SETs then go straight
// to sinfo_set on the live object, and their effects are read back from three places: the object's
// items, the ROM file and the shutdown log. agent_cleanup() has to come before the next init().
class stdeq_sinfo : public stdeq_test::stdeq_fixture {
 protected:
  // The configuration utility on a file system the agent can reach.
  void utility_at(const std::string& system_path) {
    ASSERT_TRUE(tvk::test::write_file(root_ / system_path, "MZ"));
  }
  void mount_table(const std::string& lines) {
    ASSERT_TRUE(tvk::test::write_file(root_ / "/etc/mtab", lines));
  }
  // The position is one of the SINFO_ constants, which index the item array of sinfo directly.
  // This reads the live object, whereas file_row() gives the written one.
  int attribute_int(int position) { return item_get_i32(&object_items(sinfo)[position]); }
  // sinfo_set on the attribute with a 4-byte value.
  int set(int operation, int position, std::int32_t value) {
    // The handler receives the full attribute buffer even for a number, so the value is copied
    // into the first four bytes and the rest stays zero.
    unsigned char buffer[SINFO_TEXT_SIZE + 1] = {};
    std::memcpy(buffer, &value, sizeof value);
    return sinfo_set(operation, sinfo, &object_items(sinfo)[position], buffer);
  }
  int set_text(int operation, int position, const std::string& text) {
    unsigned char buffer[SINFO_TEXT_SIZE + 1] = {};
    // Longer text is cut at SINFO_TEXT_SIZE. The buffer has one byte more, so the text still ends
    // in a zero.
    std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), SINFO_TEXT_SIZE));
    return sinfo_set(operation, sinfo, &object_items(sinfo)[position], buffer);
  }
  std::string shutdown_log() const { return tvk::test::read_file(root_ / "/var/log/shutdown.log"); }
  // The shutdown runs in the background: its line arrives a moment after the handler.
  std::string shutdown_log_with(const std::string& text) const {
    // This waits at most 100 times 20 ms, about two seconds. If the text never arrives, the log is
    // returned as it stands and the caller's comparison shows what was there.
    for (int i = 0; i < 100 && shutdown_log().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(20ms);
    return shutdown_log();
  }
  std::string tktbt1() const {
    // Returns the value exactly as the ROM file spells it, for example "30 00", low byte first. A
    // missing variable gives a text that no value can equal, so it cannot pass for zero.
    std::string rom = tvk::test::read_file(root_ / "/dev/vrom");
    std::size_t at = rom.find("[variable TKTBT1]\nvalue = ");
    if (at == std::string::npos) return "<absent>";
    at += std::strlen("[variable TKTBT1]\nvalue = ");
    return rom.substr(at, rom.find('\n', at) - at);
  }
};

TEST_F(stdeq_sinfo, initial_values_are_written) {
  ASSERT_EQ(init({}), 0);
  // The row is read back from its file, so this checks what init() has written and not just the
  // object in memory.
  OBJECT_T* written = file_row("sinfo");
  ASSERT_NE(written, nullptr);
  struct row {
    const char* attribute;
    int value;
  } ints[] = {
      // The collectors' values: without a ROM date no flash ROM (2); a machine id the
      // feature table lacks has every feature, here off (2).
      {"tvkSiSystemId", 0},        {"tvkSiProductId", 0},          {"tvkSiFlashRomSupport", 2},
      {"tvkSiAuxiliaryInput", 3},  {"tvkSiPowerOnPassword", 2},    {"tvkSiFixedDiskControl", 1},
      {"tvkSiFormFactor", 1},      {"tvkSiMibRevMajor", 1},        {"tvkSiMibRevMinor", 23},
      {"tvkSiMibCondition", 1},    {"tvkSiOsCommonPollFreq", 60},  {"tvkSiRackServerShutdownRole", 1},
  };
  for (const auto& r : ints) EXPECT_EQ(value_int(written, r.attribute), r.value) << r.attribute;
  EXPECT_EQ(value_text(written, "tvkSiCurRevDate"), "N/A");
  EXPECT_EQ(value_text(written, "tvkSiPrevRevDate"), "N/A");
  EXPECT_EQ(value_text(written, "tvkSiRackServerMasterName"), "");
  // A date that is not known is seven zero bytes, not an empty value.
  EXPECT_EQ(value_raw(written, "tvkSiRadovOdivRomDate"), std::vector<std::uint8_t>(7, 0));

  OBJECT_T* module = file_row("sinfo1.1");
  ASSERT_NE(module, nullptr);
  // The name sinfo1.1 carries one index, the module index checked on the next line.
  EXPECT_EQ(module->index_len, 1);
  EXPECT_EQ(value_int(module, "tvkSiOsCommonModuleIndex"), 1);
  EXPECT_EQ(value_text(module, "tvkSiOsCommonModuleName"), "Torvek Standard Equipment Agent for UnixWare 7");
  EXPECT_EQ(value_text(module, "tvkSiOsCommonModuleVersion"), "1.0");  // swver of mibs/server
  EXPECT_EQ(value_raw(module, "tvkSiOsCommonModuleDate"), std::vector<std::uint8_t>(7, 0));
  EXPECT_EQ(value_text(module, "tvkSiOsCommonModulePurpose"), "To gather Standard Equipment data for UnixWare.");
}

TEST_F(stdeq_sinfo, version_from_the_agents_line) {
  // The version is the text between the colon after "Agents" and the next colon or line end, cut
  // to 6 bytes: "7.123456789" becomes "7.1234". A later line replaces an earlier one only if it
  // has a text, so "Agents::" leaves "1.0" in place.
  struct row {
    const char* output;
    const char* version;
  } rows[] = {
      {"Server Agents:1.0:tvgstdeqd\n", "1.0"},
      {"Server Package:tvgsvr:\nServer Agents:2.10b\n", "2.10b"},
      {"Agents:7.123456789:x\n", "7.1234"},                 // the first 6 bytes
      {"Agents:1.0\nAgents:1.1\n", "1.1"},                  // the last line wins
      {"Agents:1.0\nAgents no colon\nAgents::\n", "1.0"},   // lines without a text are ignored
      {"Server Package:tvgsvr:\n", ""},
      {"", ""},
      {"0123456789012345678901234567890123456789012345678901234567890123456789012345678Agents:9\n", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.output);
    // The buffer starts with other text, so the rows that expect "" prove that the function
    // empties it even when it finds no version.
    char version[SINFO1_VERSION_SIZE + 1] = "junk";
    swver_version(r.output, version);
    EXPECT_EQ(std::string(version), r.version);
  }
}

TEST_F(stdeq_sinfo, reboot_offer) {
  // Reboot 3 with flags 10 is the offer without the utility and 2 with 14 the offer with it, which
  // adds bit 0x04 to the flags. The TKHRBL line turns 10 into 43 and leaves reboot at 3. Either
  // NOT_OK option gives 1, 0 and no support, even with the utility in place.
  struct row {
    const char* what;
    std::vector<std::string> args;
    std::string rom;
    // Runs after the cleaning at the top of the loop and before init(), since the probe at the
    // start looks at these files.
    std::function<void()> arrange;
    int reboot;
    int flags;
    int support;
    const char* message;  // on standard error, "" for none
  } rows[] = {
      {"no reboot variables", {}, form_factor_rom, [] {}, 3, 10, 1, ""},
      {"the reboot line", {}, std::string(form_factor_rom) + "[variable TKHRBL]\nvalue = 01 00\n", [] {},
       3, 43, 1, ""},
      {"variables, no utility", {}, reboot_rom, [] {}, 3, 10, 1, ""},
      {"reboot switched off", {"-r", "NOT_OK"}, reboot_rom, [this] { utility_at("/dev/dsk/c0t0d0p1/zq.exe"); },
       1, 0, 0, ""},
      {"SETs switched off", {"-s", "NOT_OK"}, reboot_rom, [this] { utility_at("/dev/dsk/c0t0d0p1/zq.exe"); },
       1, 0, 0, ""},
      {"utility on a mounted DOS file system", {}, reboot_rom,
       [this] {
         // The root line comes first and is not a DOS type, so the probe must get past it to the
         // vfat line. The utility lies two directories down, which shows that the search is not
         // limited to the top of the file system.
         mount_table("/dev/sda2 / ext4 rw 0 0\n/dev/sda1 /mnt/dos vfat ro 0 0\n");
         utility_at("/mnt/dos/TORVEK/BIN/zq.exe");
       },
       2, 14, 1, ""},
      {"utility on another kind of file system", {}, reboot_rom,
       [this] {
         // The utility is present and readable here. The ext4 type alone keeps it from being
         // found.
         mount_table("/dev/sda1 /mnt/dos ext4 ro 0 0\n");
         utility_at("/mnt/dos/zq.exe");
       },
       3, 10, 1, ""},
      {"utility in a directory partition", {}, reboot_rom, [this] { utility_at("/dev/dsk/c0b0t0d0p2/DOS/zq.exe"); },
       2, 14, 1, ""},
      {"a partition that would need a mount", {}, reboot_rom,
       [this] {
         // A plain file stands where the previous row had a directory. Its contents cannot be
         // reached without a mount, so the probe reports it and goes on without the utility.
         ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/dsk/c0b0t0d0p1", "a FAT partition"));
         utility_at("/dev/dsk/c1b0t0d0p1/zq.exe");  // not a partition of controller 0
       },
       3, 10, 1, "probe_reboot_support: /dev/dsk/c0b0t0d0p1 not searched: partitions are not mounted here\n"},
      {"a directory named like the utility", {}, reboot_rom,
       [this] { std::filesystem::create_directories(root_ / "/dev/dsk/c0b0t0d0p1/zq.exe"); }, 3, 10, 1, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The rows share one root_, so what the previous one arranged must go first; a utility left
    // behind would turn the next expected 3 into a 2.
    std::filesystem::remove_all(root_ / "/dev/dsk");
    std::filesystem::remove_all(root_ / "/mnt");
    std::filesystem::remove(root_ / "/etc/mtab");
    rom(r.rom);
    r.arrange();
    // Cleared by hand so that the "-s NOT_OK" row cannot influence the rows after it.
    sets_disabled = 0;
    // Capturing begins before init() because the probe prints its message during the start.
    tvk::test::stderr_capture err;
    ASSERT_EQ(init(r.args), 0);
    EXPECT_EQ(value_int(file_row("sinfo"), "tvkSiReboot"), r.reboot);
    EXPECT_EQ(value_int(file_row("sinfo"), "tvkSiRebootFlags"), r.flags);
    EXPECT_EQ(reboot_support, r.support);
    // The state must agree with the offer: reboot 2 is given exactly when the utility was found.
    EXPECT_EQ(utility_state, r.reboot == 2 ? UTILITY_FOUND : UTILITY_NOT_FOUND);
    std::string text = err.text();
    // An empty message forbids text from the probe but tolerates other output of the start.
    if (*r.message == '\0')
      EXPECT_EQ(text.find("probe_reboot_support"), std::string::npos) << text;
    else
      EXPECT_NE(text.find(r.message), std::string::npos) << text;
    agent_cleanup();
  }
}

TEST_F(stdeq_sinfo, reboot_sets) {
  // SET_GET is the check phase: it gives the verdict but must change nothing. SET_SET applies the
  // value. The ROM word is stored low byte first, so the 30 codes leave "30 00" and the 100 codes
  // "00 01". The codes accepted in a SET differ from the values the attribute reports: 3 can be
  // read as an offer but is refused as a request.
  struct row {
    const char* what;
    bool utility;    // the configuration utility was found
    bool reboot_on;  // started without -r NOT_OK
    int operation;
    int attribute;
    std::int32_t value;
    int result;
    const char* tktbt1;  // afterwards
  } rows[] = {
      {"R1 without the utility", false, true, SET_SET, SINFO_REBOOT, REBOOT_WITH_UTILITY, -1, "00 00"},
      {"R1 with it", true, true, SET_SET, SINFO_REBOOT, REBOOT_WITH_UTILITY, 0, "00 00"},
      {"R2", false, true, SET_SET, SINFO_REBOOT, REBOOT_PLAIN, 0, "00 00"},
      {"R2 checked", false, true, SET_GET, SINFO_REBOOT, REBOOT_PLAIN, 0, "00 00"},
      {"no code", true, true, SET_GET, SINFO_REBOOT, 3, -1, "00 00"},
      {"R2 with reboot switched off", true, false, SET_GET, SINFO_REBOOT, REBOOT_PLAIN, -1, "00 00"},
      {"F1 without the utility", false, true, SET_SET, SINFO_REBOOT_FLAGS, REBOOT_FLAGS_UTILITY_1, -1, "00 00"},
      {"F2 with it", true, true, SET_SET, SINFO_REBOOT_FLAGS, REBOOT_FLAGS_UTILITY_2, 0, "10 00"},
      {"F3", false, true, SET_SET, SINFO_REBOOT_FLAGS, REBOOT_FLAGS_30_1, 0, "30 00"},
      {"F4", false, true, SET_SET, SINFO_REBOOT_FLAGS, REBOOT_FLAGS_30_2, 0, "30 00"},
      {"F6", false, true, SET_SET, SINFO_REBOOT_FLAGS, REBOOT_FLAGS_100_1, 0, "00 01"},
      {"F7 checked", false, true, SET_GET, SINFO_REBOOT_FLAGS, REBOOT_FLAGS_100_2, 0, "00 00"},
      {"a reboot code as flags", true, true, SET_GET, SINFO_REBOOT_FLAGS, REBOOT_PLAIN, -1, "00 00"},
      {"F3 with reboot switched off", true, false, SET_SET, SINFO_REBOOT_FLAGS, REBOOT_FLAGS_30_1, -1, "00 00"},
      {"F5 with reboot switched off", true, false, SET_SET, SINFO_REBOOT_FLAGS, REBOOT_FLAGS_NOW, -1, "00 00"},
      {"R3 with reboot switched off", true, false, SET_SET, SINFO_REBOOT, REBOOT_NOW, -1, "00 00"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The utility must not survive from an earlier row, or the cases that expect a refusal without
    // it would succeed.
    std::filesystem::remove_all(root_ / "/dev/dsk");
    if (r.utility) utility_at("/dev/dsk/c0b0t0d0p1/zq.exe");
    // Rewriting the ROM brings TKTBT1 back to 00 00, so the value compared at the end belongs to
    // this row.
    rom(reboot_rom);
    ASSERT_EQ(init(r.reboot_on ? std::vector<std::string>{} : std::vector<std::string>{"-r", "NOT_OK"}), 0);
    // Taken after init(), because the start has already replaced the value with its offer. A
    // refused or merely checked SET must leave that offer alone.
    int before = attribute_int(r.attribute);
    // Both flags are globals that an applied SET raises, so they are cleared right before the
    // call.
    reboot_pending = 0;
    alarm_flag = 0;
    tvk::test::stderr_capture err;
    EXPECT_EQ(set(r.operation, r.attribute, r.value), r.result);
    // A request counts as applied if it succeeded in the SET phase; a successful check must look
    // like a refusal from the outside.
    bool applied = r.result == 0 && r.operation == SET_SET;
    EXPECT_EQ(reboot_pending, applied ? 1 : 0);
    EXPECT_EQ(alarm_flag, applied ? 1 : 0);
    EXPECT_EQ(attribute_int(r.attribute), applied ? r.value : before);
    EXPECT_EQ(tktbt1(), r.tktbt1);
    // The message reports the value received, so it is expected for refused and checked values
    // too, as long as reboot is switched on.
    if (r.attribute == SINFO_REBOOT && r.reboot_on) {
      EXPECT_NE(err.text().find("\n The Set_Reboot got a value of " + std::to_string(r.value) + "\n"),
                std::string::npos);
    }
    // None of these shuts the system down from the handler.
    std::this_thread::sleep_for(50ms);
    // The pause gives a background shutdown time to show itself. The applied requests here just
    // mark the reboot as pending and leave the rest to a later poll.
    EXPECT_EQ(shutdown_log(), "");
    agent_cleanup();
  }
}

TEST_F(stdeq_sinfo, immediate_shutdown_at_once_and_the_broadcast_at_the_next_tick) {
  struct row {
    int attribute;
    std::int32_t value;
    const char* tktbt1;
  } rows[] = {{SINFO_REBOOT, REBOOT_NOW, "00 00"}, {SINFO_REBOOT_FLAGS, REBOOT_FLAGS_NOW, "00 01"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    // The log is compared as a whole, so lines from the previous row would break the comparison.
    std::filesystem::remove(root_ / "/var/log/shutdown.log");
    rom(reboot_rom);
    ASSERT_EQ(init({}), 0);
    // The check phase runs nothing.
    EXPECT_EQ(set(SET_GET, r.attribute, r.value), 0);
    EXPECT_EQ(reboot_pending, 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(shutdown_log(), "");

    // The handler must return without waiting for the shutdown it starts; two seconds is a
    // generous limit for that.
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(set(SET_SET, r.attribute, r.value), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    // Equality, not a search: up to the next tick there must be no broadcast and no second
    // shutdown in the log.
    EXPECT_EQ(shutdown_log_with("shutdown -y\n"), "shutdown -y\n");
    EXPECT_EQ(tktbt1(), r.tktbt1);
    EXPECT_EQ(reboot_pending, 1);

    // The poll finds the reboot pending, so it sends the wall message and then the delayed
    // shutdown. Waiting for the last line ensures that the whole sequence is there before it is
    // compared.
    EXPECT_EQ(agent_poll(), 0);
    std::string log = shutdown_log_with("shutdown -i6 -y -g1\n");
    EXPECT_EQ(log,
              "shutdown -y\n"
              "wall\n"
              "The system is shutting down due to a Vistrel Console reboot command.  Shutdown in progress.\n"
              "shutdown -i6 -y -g1\n");
    agent_cleanup();
    // The flag is a global: left at 1, it would fail the check after SET_GET in the next row.
    reboot_pending = 0;
  }
}

TEST_F(stdeq_sinfo, form_factor_and_rack_settings) {
  // Form factors 2 to 7 and rack roles 1 to 3 are accepted. A form factor of 1 can be reported but
  // not set, and -1 is refused because as an unsigned number it lies far above 7. Form factor 7
  // alone sets bit 0 of TKHCIM; a check of 7 succeeds but leaves both the attribute and the ROM as
  // they were.
  struct row {
    const char* what;
    int attribute;
    int operation;
    std::int32_t value;
    int result;
    int stored;           // the attribute afterwards
    const char* tkhcim;   // the ROM's TKHCIM afterwards
  } rows[] = {
      {"form factor 7", SINFO_FORM_FACTOR, SET_SET, 7, 0, 7, "11 00"},
      {"form factor 5", SINFO_FORM_FACTOR, SET_SET, 5, 0, 5, "10 00"},
      {"form factor 2", SINFO_FORM_FACTOR, SET_SET, 2, 0, 2, "10 00"},
      {"form factor 7 checked", SINFO_FORM_FACTOR, SET_GET, 7, 0, 1, "10 00"},
      {"form factor 1", SINFO_FORM_FACTOR, SET_SET, 1, -1, 1, "10 00"},
      {"form factor 8", SINFO_FORM_FACTOR, SET_SET, 8, -1, 1, "10 00"},
      {"form factor -1 (unsigned)", SINFO_FORM_FACTOR, SET_SET, -1, -1, 1, "10 00"},
      {"rack role 1", SINFO_RACK_ROLE, SET_SET, 1, 0, 1, "10 00"},
      {"rack role 3", SINFO_RACK_ROLE, SET_SET, 3, 0, 3, "10 00"},
      {"rack role 3 checked", SINFO_RACK_ROLE, SET_GET, 3, 0, 1, "10 00"},
      {"rack role 0", SINFO_RACK_ROLE, SET_SET, 0, -1, 1, "10 00"},
      {"rack role 4", SINFO_RACK_ROLE, SET_SET, 4, -1, 1, "10 00"},
      {"a read-only attribute", SINFO_SYSTEM_ID, SET_SET, 5, -1, 0, "10 00"},
      {"the poll frequency has no handler here", SINFO_POLL_FREQ, SET_SET, 5, -1, 60, "10 00"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    rom(form_factor_rom);
    ASSERT_EQ(init({}), 0);
    EXPECT_EQ(set(r.operation, r.attribute, r.value), r.result);
    EXPECT_EQ(attribute_int(r.attribute), r.stored);
    // form_factor_rom holds a single variable, so searching for the value without its name is
    // enough.
    EXPECT_NE(tvk::test::read_file(root_ / "/dev/vrom").find(std::string("value = ") + r.tkhcim),
              std::string::npos);
    agent_cleanup();
  }
  // Without TKHCIM the flag cannot be set: the SET is refused and nothing changes.
  rom("");
  ASSERT_EQ(init({}), 0);
  // The check phase accepts the value because it does not try the ROM; the missing variable shows
  // up only in the SET below.
  EXPECT_EQ(set(SET_GET, SINFO_FORM_FACTOR, 7), 0);
  EXPECT_EQ(set(SET_SET, SINFO_FORM_FACTOR, 7), -1);
  EXPECT_EQ(attribute_int(SINFO_FORM_FACTOR), 1);
}

TEST_F(stdeq_sinfo, rack_master_name_below_256_characters) {
  ASSERT_EQ(init({}), 0);
  // The limit is the same in both phases: 255 characters pass and 256 are refused. One start
  // serves all the rows, so the 255-character name must outlast both refusals until the empty name
  // replaces it, and the final check of 10 characters must leave it empty.
  struct row {
    std::size_t length;
    int operation;
    int result;
  } rows[] = {{255, SET_SET, 0}, {256, SET_GET, -1}, {256, SET_SET, -1}, {0, SET_SET, 0}, {10, SET_GET, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.length);
    // A copy of the text is needed, since the SET that follows may change the item it comes from.
    const std::string before(item_text(&object_items(sinfo)[SINFO_RACK_MASTER_NAME]));
    std::string name(r.length, 'm');
    EXPECT_EQ(set_text(r.operation, SINFO_RACK_MASTER_NAME, name), r.result);
    std::string after(item_text(&object_items(sinfo)[SINFO_RACK_MASTER_NAME]));
    EXPECT_EQ(after, r.result == 0 && r.operation == SET_SET ? name : before);
  }
}

}  // namespace
