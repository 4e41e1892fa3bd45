/*
 * Gives each test a known starting state and takes the agent's global state down again afterwards.
 * A test first writes its adapters and the answers of the SNMP daemon into the temporary root,
 * then calls init, which runs the agent's real start on those files. The answers work through a
 * small script placed where the agent looks for its query tool, so both the table and the script
 * must be there before the start. Afterwards the tests look at the agent's list in memory, at the
 * record files, and at the traps that could not be sent.
 */
#include "tests/agents/nic/nic_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "agentlib/agent/runtime.h"
#include "agentlib/community.h"
#include "agentlib/queue.h"
#include "agents/nic/nic.h"

namespace nic_test {

namespace {

// getone HOST COMMUNITY OID, answered from the table: one "OID VALUE" a line.
constexpr const char* getone_script = R"sh(#!/bin/sh
table="$TVK_ROOT/etc/test-snmp-values"
value=$(awk -v oid="$3" '$1 == oid { sub(/^[^ ]+ /, ""); print; found = 1; exit } END { exit !found }' "$table") || {
  echo "getone: error: noSuchName (index 1)" >&2; exit 1; }
printf 'Name: %s\nType: OCTET STRING\nValue: %s\n' "$3" "$value"
)sh";

}  // namespace

// These globals belong to the process, not to the test, so values left by an earlier test are
// overwritten before the agent starts.
void nic_fixture::SetUp() {
  setenv("TVK_NET_MACHINE", (root_.path() + "/no-machine").c_str(), 1);
  unsetenv("TVK_SNMP_ADDR");
  prog_name = "tvgnicd";
  poll_interval = 30;
  sets_disabled = 0;
  traps_disabled = 0;
  ignore_stop = 0;
}

void nic_fixture::TearDown() {
  // The root is still there at this point, because members are destroyed only after TearDown.
  agent_cleanup();
  alarm(0);
  reset_community_search();
  // Called only for its effect: it empties the backlog and frees the packets, so the next test
  // does not find them.
  kept_traps();
  unsetenv("TVK_NET_MACHINE");
}

int nic_fixture::init(std::vector<std::string> args) {
  args.insert(args.begin(), "tvgnicd");
  // The pointers go into the strings of args, so they are taken only after the program name has
  // been inserted, which may move the strings. They hold only until this function returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return agent_init(static_cast<int>(args.size()), argv.data());
}

std::string nic_fixture::nic_file(const std::string& name) const {
  return root_ / (std::string(nic_directory()) + "/" + name);
}

bool nic_fixture::nic_file_exists(const std::string& name) const {
  return std::filesystem::exists(nic_file(name));
}

void nic_fixture::adapters(const std::string& state) const {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/nic", state));
}

void nic_fixture::snmp_answers(const std::vector<std::pair<std::string, std::string>>& values) const {
  // The script stops at the first line whose OID matches, so a value given later for this same OID
  // is not seen.
  std::string table = "1.3.6.1.2.1.1.1.0 the test's SNMP daemon\n";
  for (const auto& [oid, value] : values) table += oid + " " + value + "\n";
  ASSERT_TRUE(tvk::test::write_file(root_ / "/etc/test-snmp-values", table));
  ASSERT_TRUE(tvk::test::write_file(root_ / "/etc/netmgt/snmpd.comm", "ip public 127.0.0.1 READ\n"));
  std::string getone = root_ / "/usr/sbin/getone";
  ASSERT_TRUE(tvk::test::write_file(getone, getone_script));
  // Without the execute permission the script could not be run as a command.
  ASSERT_EQ(chmod(getone.c_str(), 0755), 0);
}

void nic_fixture::interface_rows(const std::vector<std::pair<int, std::string>>& rows,
                                 std::vector<std::pair<std::string, std::string>> more) const {
  // A row {5, "net5"} adds two answers, "5" under the index column and "net5" under the
  // description column, both ending in ".5".
  for (const auto& [n, name] : rows) {
    more.emplace_back("1.3.6.1.2.1.2.2.1.1." + std::to_string(n), std::to_string(n));
    more.emplace_back("1.3.6.1.2.1.2.2.1.2." + std::to_string(n), name);
  }
  snmp_answers(more);
}

std::vector<std::pair<int, std::string>> nic_fixture::kept_traps() const {
  std::vector<std::pair<int, std::string>> out;
  while (void* kept = list_remove(&trap_backlog, LIST_HEAD)) {
    // Each kept block starts with an int, and the packet follows it. Taking the block off the list
    // makes it ours, so it is freed once the number and the name have been copied.
    const char* packet = static_cast<const char*>(kept) + sizeof(int);
    out.emplace_back(packet_get_i32(packet, PKT_OBJ_ID), std::string(packet + PKT_OBJ_NAME));
    std::free(kept);
  }
  return out;
}

OBJECT_T* row(const std::string& name) { return find_object(&object_list, 0, name.c_str()); }

OBJECT_T* file_row(const std::string& name) {
  return read_object((std::string(nic_directory()) + "/" + name).c_str());
}

}  // namespace nic_test
