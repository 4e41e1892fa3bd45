// The host agent started by the foundation SMUX daemon, walked by a station through
// Debian's snmpd: a row for every processor and real file system of this machine, the
// memory and identity of this machine, the misc group with the demo server's firmware and
// the software table, SETs through both phases and the user trap at the trap receiver.
#include <gtest/gtest.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/agentlib/hw/firmware.h"
#include "tests/e2e/harness/snmp_installation.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::count_of;
using tvk::test::snmp_installation;

const std::string host_os = ".1.3.6.1.4.1.3997711.11";
// The dot at the end closes the column number, so a search or count for column 2 cannot match a
// column such as 20. The row number follows directly.
const std::string cpu_util_min = host_os + ".4.1.1.2.";
const std::string filesys_desc = host_os + ".5.1.1.2.";
const std::string system_role = host_os + ".6.6.0";
const std::string misc = host_os + ".2";
const std::string swver_entry = host_os + ".8.1.1";

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

// Processors as the agent counts them: highest number + 1, one when above 16.
int processors() {
  std::ifstream in("/proc/stat");
  // Starting at -1 makes the result 0 when no numbered processor line is found.
  int highest = -1;
  for (std::string line; std::getline(in, line);) {
    // The summary line "cpu  ..." has a space as its fourth character and is skipped; "cpu0 ..."
    // passes.
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(line[3])) continue;
    // atoi stops at the first character that is no digit, so "cpu12 345 ..." gives 12.
    int n = std::atoi(line.c_str() + 3);
    if (n > highest) highest = n;
  }
  // Highest number 7 gives 8 and 15 gives 16, but 16 would give 17 and so returns 1. A gap in the
  // numbering still counts: cpu0 and cpu2 alone give 3.
  return highest + 1 > 16 ? 1 : highest + 1;
}

// Mount points that must have rows: those of a file system with blocks.
std::set<std::string> real_mount_points() {
  const std::set<std::string> pseudo = {
      "proc",   "sysfs",  "devtmpfs", "devpts",     "tmpfs",     "ramfs",    "cgroup",
      "cgroup2", "cpuset", "securityfs", "debugfs", "tracefs",  "pstore",   "bpf",
      "mqueue", "hugetlbfs", "configfs", "fusectl",  "nsfs",      "autofs",   "binfmt_misc",
      "efivarfs", "rpc_pipefs", "selinuxfs", "nfsd"};
  // A set, so several mounts on the same directory count as one mount point.
  std::set<std::string> out;
  std::FILE* table = setmntent("/proc/self/mounts", "r");
  // If the table could not be opened the loop body never runs and the result is empty. getmntent
  // reuses its storage on the next call, which is why the directory is copied into the set at
  // once.
  while (struct mntent* m = table ? getmntent(table) : nullptr)
    if (pseudo.count(m->mnt_type) == 0) out.insert(m->mnt_dir);
  if (table) endmntent(table);
  return out;
}

long mem_total_kb() {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);) {
    long kb = 0;
    // A result of 1 means the number was read; other lines fail on the literal text and are passed
    // over.
    if (std::sscanf(line.c_str(), "MemTotal: %ld kB", &kb) == 1) return kb;
  }
  return -1;
}

// Each case gets its own installation and foundation daemon. SetUp returns only after the daemon
// has logged the agent's connection, so a case can query at once. The helpers return the output of
// the station's commands as text, and the cases search that text.
class host_agent_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threshold agent's MIB would join the status array: these cases are the host
    // agent's alone (tests/e2e/thresh has both).
    std::filesystem::remove(snmp_.root().path() + "/opt/torvek/foundation/bin/tvgthreshd");
    // Taken before the agent starts; the walk test compares it with a second reading to allow for
    // mounts that come and go.
    mounts_at_start_ = real_mount_points();
    ASSERT_TRUE(tvk::test::install_firmware(
        snmp_.root(), tvk::test::read_file(tvk::test::source_dir() + "/sim/demo-server/firmware.txt")));
    daemon_ = &snmp_.start_daemon("foundation", quick);
    // The agent waits 5 seconds, creates its rows, then registers with the daemon.
    ASSERT_TRUE(daemon_->wait_log("Connect agent:            tvghostd", 40s)) << daemon_->log();
  }
  std::string walk() { return snmp_.snmp("snmpwalk", {host_os}); }
  // Sets one object, with snmpset's timeout raised to 15 seconds by -t15. The caller has to look
  // in the returned text for the new value or the error name, since nothing is checked here.
  std::string set(const std::string& oid, const char* type, const std::string& value) {
    return snmp_.snmp("snmpset", {"-t15", oid, type, value}, true);
  }
  std::string registry_file(const std::string& name) const {
    return snmp_.root().path() + "/var/spool/torvek/foundation/registry/host/" + name;
  }

  snmp_installation snmp_;
  // Points to the process that start_daemon hands back by reference; the fixture does not delete
  // it.
  tvk::test::process* daemon_ = nullptr;
  std::set<std::string> mounts_at_start_;
};

TEST_F(host_agent_e2e, station_walks_this_machines_host_objects) {
  std::string out = walk();
  for (int n = 0; n < processors(); ++n)
    EXPECT_NE(out.find(cpu_util_min + std::to_string(n) + " = INTEGER: "), std::string::npos)
        << "processor " << n << "\n" << out;
  // The loop above proves that no processor is missing; the exact count proves that there are no
  // extra rows.
  EXPECT_EQ(count_of(out, cpu_util_min), processors()) << out;
  // Not yet running five minutes: the longer averages are not served yet.
  EXPECT_NE(out.find(host_os + ".4.1.1.3.0 = INTEGER: -1"), std::string::npos) << out;

  // Other programs of the machine may mount or unmount while the test runs: every mount
  // there from start to walk has its row, and no row is more than ever was mounted.
  std::set<std::string> now = real_mount_points();
  // "always" becomes the intersection of the two readings and "ever" their union. With "/" and
  // "/a" at the start and "/" and "/b" now, "always" is "/" alone, "ever" has three entries, and 1
  // to 3 rows are accepted.
  std::set<std::string> always, ever = now;
  for (const auto& dir : mounts_at_start_) {
    ever.insert(dir);
    if (now.count(dir) != 0) always.insert(dir);
  }
  // Without this, an unreadable mount table would leave the loop below with nothing to check.
  ASSERT_FALSE(always.empty());
  for (const auto& dir : always)
    EXPECT_NE(out.find("STRING: \"" + dir + " on "), std::string::npos) << dir << "\n" << out;
  EXPECT_GE(count_of(out, filesys_desc), static_cast<int>(always.size())) << out;
  EXPECT_LE(count_of(out, filesys_desc), static_cast<int>(ever.size())) << out;

  // Kilobytes to bytes, then to megabytes rounded to the nearest by adding half a megabyte first.
  // 2047700 kB is about 1999.7 MB and gives 2000, where plain division would give 1999.
  long megabytes = (mem_total_kb() * 1024 + 524288) / 1048576;
  EXPECT_NE(out.find(host_os + ".7.1.0 = INTEGER: " + std::to_string(megabytes)),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(host_os + ".7.2.0 = INTEGER: -1"), std::string::npos) << out;

  struct utsname names{};
  uname(&names);
  EXPECT_NE(out.find("STRING: \"Host Name: " + std::string(names.nodename) + "\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(host_os + ".6.4.0 = INTEGER: 5"), std::string::npos) << out;
  EXPECT_NE(out.find(host_os + ".3.1.1.2.1 = STRING: \"Torvek UNIXWARE Host OS MIB\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(host_os + ".3.1.1.3.1 = STRING: \"1.0\""), std::string::npos) << out;
}

TEST_F(host_agent_e2e, system_role_set_reads_back) {
  // An empty string is printed as a bare pair of quotes without the STRING type, hence the
  // different search text.
  EXPECT_NE(snmp_.snmp("snmpget", {system_role}).find("= \"\""), std::string::npos);
  std::string set = snmp_.snmp("snmpset", {system_role, "s", "database server"}, true);
  EXPECT_NE(set.find("STRING: \"database server\""), std::string::npos) << set;
  // Read again with a separate request, because the answer to the SET only repeats the value that
  // was sent.
  std::string get = snmp_.snmp("snmpget", {system_role});
  EXPECT_NE(get.find("STRING: \"database server\""), std::string::npos) << get;
  // Read-only attributes are refused.
  std::string refused =
      snmp_.snmp("snmpset", {host_os + ".6.1.0", "s", "Other"}, true);
  // The value would be printed if the SET were accepted, so its absence shows the refusal; the
  // read that follows confirms the old value is still there.
  EXPECT_EQ(refused.find("STRING: \"Other\""), std::string::npos) << refused;
  EXPECT_NE(snmp_.snmp("snmpget", {host_os + ".6.1.0"}).find("STRING: \"UnixWare\""),
            std::string::npos);
}

TEST_F(host_agent_e2e, station_walks_the_misc_group_and_the_software_table) {
  std::string out = snmp_.walk({misc});
  // Only this agent's MIB answers here: the status array has its entry alone.
  EXPECT_NE(out.find(misc + ".11.1.0 = Hex-STRING: 01 01 08 00 00 00 00 00"), std::string::npos) << out;
  // Hex strings are printed 16 bytes to a line. These are 16 bytes, so they match only as one
  // whole printed line: twelve zero bytes, then the entry.
  EXPECT_NE(out.find("00 00 00 00 00 00 00 00 00 00 00 00 01 01 01 15"), std::string::npos) << out;
  // The line break in the expected text is snmpwalk's own after the sixteenth byte; 06 is the
  // seventeenth.
  EXPECT_NE(out.find(misc + ".12.0 = Hex-STRING: 4C 4C 45 44 00 42 10 80 38 31 B1 C0 4F 33 32 31 \n06"),
            std::string::npos)
      << out;
  for (const std::string& line :
       {misc + ".4.0 = INTEGER: 30", misc + ".6.0 = STRING: \"1.0\"",
        misc + ".7.0 = STRING: \"generic trap data\"", misc + ".8.0 = Hex-STRING: FF FF 00 00 00 00 00",
        misc + ".14.0 = INTEGER: 2301"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(out.find(misc + ".1.0"), std::string::npos) << "the revision is tvkHoMibRev's\n" << out;

  std::string table = snmp_.walk({swver_entry});
  // Counting one column counts the rows.
  int rows = count_of(table, swver_entry + ".1.");
  EXPECT_GE(rows, 11) << table;  // six built-in rows and the system's five packages
  // The count object comes from the first walk and the rows from the second, so the two agree only
  // if the table stays the same in between.
  EXPECT_NE(out.find(misc + ".5.0 = INTEGER: " + std::to_string(rows)), std::string::npos) << out;
  for (const std::string& line :
       {swver_entry + ".4.0 = STRING: \"ptftvkw\"", swver_entry + ".3.2 = INTEGER: 4",
        swver_entry + ".8.2 = STRING: \"0.0\"", swver_entry + ".2.2 = INTEGER: 1",
        swver_entry + ".4.6 = STRING: \"",
        std::string("STRING: \"UW7tvgfdtn\""), std::string("STRING: \"Quenro Vistrel Foundation Agent\"")})
    EXPECT_NE(table.find(line), std::string::npos) << line << "\n" << table;
}

TEST_F(host_agent_e2e, generic_data_set_raises_the_user_trap) {
  std::string out = set(misc + ".7.0", "s", "hello");
  EXPECT_NE(out.find("STRING: \"hello\""), std::string::npos) << out;
  // The trap arrives separately from the answer to the SET, so it has to be waited for.
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.11003", 1, 15s)) << snmp_.traps() << daemon_->log();
  std::string trap = snmp_.traps();
  // Drops everything before this trap, so that values in an earlier one cannot satisfy the
  // searches below. The wait above must have succeeded: substr throws if find returns npos.
  trap = trap.substr(trap.find(".1.3.6.1.4.1.3997711.0.11003"));
  // Besides the agent's own objects, the trap is searched for the standard sysName and
  // snmpTrapEnterprise objects.
  for (const std::string& part :
       {std::string(".1.3.6.1.2.1.1.5.0 = STRING: "), misc + ".11.1.0 = Hex-STRING: 01 01 08 00",
        misc + ".7.0 = STRING: \"hello\"", std::string(".1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.3997711")})
    EXPECT_NE(trap.find(part), std::string::npos) << part << "\n" << trap;
  EXPECT_NE(snmp_.get({misc + ".7.0"}).find("STRING: \"hello\""), std::string::npos);
}

TEST_F(host_agent_e2e, poll_frequency_set_changes_the_poll_spacing_at_once) {
  // 1 is refused and 2 accepted, which pins the lower limit of the frequency.
  EXPECT_NE(set(misc + ".4.0", "i", "1").find("badValue"), std::string::npos);
  std::string out = set(misc + ".4.0", "i", "2");
  ASSERT_NE(out.find("INTEGER: 2"), std::string::npos) << out;
  // The group is written on every poll: two writes 2 seconds apart, not 30.
  std::string file = registry_file("misc");
  // The file's modification time in nanoseconds. The structure starts zeroed, so a file that does
  // not exist yet reads as time 0 and its first appearance counts as a write.
  auto written_at = [&] {
    struct stat st{};
    stat(file.c_str(), &st);
    return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  };
  // Returns the time of the next write later than "after", or "after" itself when 10 seconds pass
  // without one, so the caller recognises a timeout by an unchanged value.
  auto wait_write = [&](std::chrono::nanoseconds after) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto at = written_at();
      if (at > after) return at;
      std::this_thread::sleep_for(50ms);
    }
    return after;
  };
  // The first wait only lines up with a write; the spacing is then measured from that write to the
  // next, not from the SET. Both times come from the file, so the 50 ms sampling does not add to
  // the difference.
  auto first = wait_write(written_at());
  auto second = wait_write(first);
  ASSERT_GT(second, first) << "no second poll within 10 seconds";
  // Twice the 2 seconds that were set, which leaves room for a slow machine yet stays far below
  // 30.
  EXPECT_LT(second - first, std::chrono::nanoseconds(4s));
  EXPECT_NE(snmp_.get({misc + ".4.0"}).find("INTEGER: 2"), std::string::npos);
}

TEST_F(host_agent_e2e, software_row_type_name_and_location_sets_read_back) {
  const std::string row = ".0";
  EXPECT_NE(set(swver_entry + ".3" + row, "i", "5").find("badValue"), std::string::npos);
  // Three columns of the row go in a single request, so this also covers a SET with several
  // objects.
  std::string out = snmp_.snmp("snmpset", {"-t15", swver_entry + ".3" + row, "i", "1", swver_entry + ".4" + row,
                                           "s", "System drivers", swver_entry + ".7" + row, "s", "rack 4, slot 2"},
                               true);
  // snmpset reports a refused request with a line that begins "Error in packet".
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  std::string got = snmp_.get({swver_entry + ".3" + row, swver_entry + ".4" + row, swver_entry + ".7" + row});
  EXPECT_NE(got.find(swver_entry + ".3.0 = INTEGER: 1"), std::string::npos) << got;
  EXPECT_NE(got.find(swver_entry + ".4.0 = STRING: \"System drivers\""), std::string::npos) << got;
  EXPECT_NE(got.find(swver_entry + ".7.0 = STRING: \"rack 4, slot 2\""), std::string::npos) << got;
  // Read-only columns stay so.
  EXPECT_EQ(set(swver_entry + ".8" + row, "s", "9.9").find("STRING: \"9.9\""), std::string::npos);
}

TEST_F(host_agent_e2e, agent_stops_with_its_daemon_and_leaves_no_rows) {
  std::string dir = snmp_.root().path() + "/var/spool/torvek/foundation/registry/host";
  // Shows that the file was there while the agent ran; otherwise its absence at the end would
  // prove nothing.
  EXPECT_TRUE(std::ifstream(dir + "/memory").good());
  // Only the daemon gets the signal; ending the agent is left to it.
  daemon_->signal(SIGTERM);
  EXPECT_TRUE(daemon_->wait_exit(30s).has_value());
  // Looked at once, straight after the daemon's exit, so the agent's files have to be gone before
  // the daemon itself ends.
  EXPECT_FALSE(std::ifstream(dir + "/memory").good());
}

}  // namespace
