// A fresh installation root per test with the foundation daemon's peer entry, the agent's
// SNMP query answered from a table the test fills, and every unit's state forgotten
// afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agentlib/registry.h"
#include "agents/thresh/alarm.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_root.h"

namespace thresh_test {

using tvk::test::stderr_capture;

// A variable that no registry entry binds: read through the SNMP query.
inline const std::string snmp_variable = "1.3.6.1.4.1.99.1.0";

// The SNMP daemon as the agent's query sees it: OID text -> value; others do not answer.
extern std::map<std::string, int> answers;
extern std::vector<std::string> asked;

// A kept trap (no SMUX daemon here): its number, attribute positions and text.
struct trap {
  int number;
  std::vector<int> indices;
  std::string text;
};

class thresh_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // agent_init with the words after the program name.
  int init(std::vector<std::string> args);
  // A file of the threshold directory: its real path, and the record read back (NULL).
  std::string threshold_file(const std::string& name) const;
  bool threshold_file_exists(const std::string& name) const;
  static OBJECT_T* file_row(const std::string& name);

  // The traps kept since the last call, oldest first; they are forgotten.
  static std::vector<trap> take_traps();

  tvk::test::test_root root_;
};

// A SET as the SMUX daemon forwards it to the runtime: the object's name, the attribute's
// position, the phase (SET_GET check, SET_SET apply) and the value bytes. process_set's
// result: 0 accepted, -1 refused.
int set_attribute(const std::string& object, int index, int phase, const std::string& value);
// Both phases, as a station's SET that snmpd commits: 0 when both accepted.
int set_both(const std::string& object, int index, const std::string& value);
// Four bytes of an integer as the daemon sends them; a text with its NUL.
std::string integer_bytes(int32_t value);
std::string text_bytes(const std::string& text);

// "threshold/entry.N".
std::string entry_name(int index);
// The row of that index in the alarm list, NULL when none.
alarm_row* row_at(int index);

// An alarm made by a station's protocol: read the next index, create request, the columns
// given (column -> value bytes), status valid. Its index, or -1 when a SET was refused.
int create_alarm(const std::map<int, std::string>& columns);

}  // namespace thresh_test
