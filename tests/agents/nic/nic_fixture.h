// A fresh installation root per test whose only network adapters are the simulated ones of
// its "/dev/nic", and the network interface agent's process state forgotten afterwards.
// The local SNMP daemon is played by a getone of the root that answers from a table, so the
// agent's interface numbers and the server identity are the test's to give.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agentlib/registry.h"
#include "tests/support/test_root.h"

namespace nic_test {

class nic_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The agent's start with these options after the program name.
  static int init(std::vector<std::string> args);
  // A file of the agent's directory ("misc"), or of the registry root ("../transmission").
  std::string nic_file(const std::string& name) const;
  bool nic_file_exists(const std::string& name) const;
  void adapters(const std::string& state) const;
  // The answers of the root's getone, OID (dotted, no leading dot) and value, and a
  // community file naming its community; sysDescr.0 always answers.
  void snmp_answers(const std::vector<std::pair<std::string, std::string>>& values) const;
  // The interface table of the daemon: ifIndex.N and ifDescr.N for each {N, name}.
  void interface_rows(const std::vector<std::pair<int, std::string>>& rows,
                      std::vector<std::pair<std::string, std::string>> more = {}) const;
  // The trap packets the runtime kept (no SMUX daemon here): their trap numbers and object
  // names in order; the list is emptied.
  std::vector<std::pair<int, std::string>> kept_traps() const;

  tvk::test::test_root root_;
};

// The record of that name in the agent's list, NULL when none.
OBJECT_T* row(const std::string& name);

// A record file of the agent's directory as read back ("ifphys.7"), NULL when it does not
// read. Valid until the next read.
OBJECT_T* file_row(const std::string& name);

}  // namespace nic_test
