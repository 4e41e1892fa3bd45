// A fresh installation root per test, the host agent's sources pointed at fixtures, and
// every group's state forgotten afterwards.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <map>
#include <string>

#include "agentlib/registry.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_root.h"

namespace host_test {

// Mount points the injected statvfs knows; others fail with ENOENT.
extern std::map<std::string, struct statvfs> volumes;
int fake_statvfs(const char* path, struct statvfs* result);
struct statvfs volume(unsigned long frsize, unsigned long blocks, unsigned long available,
                      unsigned long files = 0, unsigned long free_files = 0);

using tvk::test::stderr_capture;

class host_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void write_stat(const std::string& text);
  void write_mounts(const std::string& text);
  // A file of the host directory under the root.
  std::string host_file(const std::string& name) const;
  bool host_file_exists(const std::string& name) const;

  tvk::test::test_root root_;
  std::string stat_path_;
  std::string mounts_path_;
};

// The row of that name in the agent's list, NULL when none.
OBJECT_T* row(const std::string& name);
// Values of a row's attribute by name (the test fails when it is absent).
int32_t value_i32(const OBJECT_T* object, const char* attribute);
std::string value_text(const OBJECT_T* object, const char* attribute);
// The record read back from the row's file, NULL when absent.
OBJECT_T* file_row(const std::string& file_name);

// A SET as the SMUX daemon forwards it to the runtime: the object's name, the attribute's
// position, the phase (SET_GET check, SET_SET apply) and the value bytes, whose count is the
// value's length. process_set's result: 0 accepted, -1 refused.
int set_attribute(const char* object, int index, int phase, const std::string& value);
// Four bytes of a SIGNED value as the daemon sends them.
std::string integer_bytes(int32_t value);

}  // namespace host_test
