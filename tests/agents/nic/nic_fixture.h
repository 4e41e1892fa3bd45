// A fresh installation root per test whose only network adapters are the simulated ones of
// its "/dev/nic", and the network interface agent's process state forgotten afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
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

  tvk::test::test_root root_;
};

// The record of that name in the agent's list, NULL when none.
OBJECT_T* row(const std::string& name);

}  // namespace nic_test
