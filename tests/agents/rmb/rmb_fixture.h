// A fresh installation root per test with a simulated board, a stand-in SMUX daemon on the
// server queue that receives the agent's traps, and the board agent's process state
// forgotten afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agentlib/registry.h"
#include "platform/dev/state.h"
#include "tests/support/mailpeer/mail_peer.h"
#include "tests/support/test_root.h"

namespace rmb_test {

// A healthy second-generation board of model 3: every value set, nothing failing.
extern const char* const model3_board;

// A trap the agent handed over.
struct trap {
  int number;
  std::string object;        // record name, "" for none
  std::vector<int> indices;  // attributes sent with it
  std::string text;          // the agent's text, after the package's "Trap-ID" line
  bool operator==(const trap&) const = default;
};
void PrintTo(const trap& t, std::ostream* out);

class rmb_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the board's state file (and opens the board the first time, unless the agent's
  // start is to open it: opens_board_ false).
  void board(const std::string& text);
  // The board's state as the simulator keeps it.
  tvk::dev_state state();
  // A value of the board's state, "" when absent.
  std::string value(const std::string& kind, const std::string& id, const std::string& key);
  // The last packet the board was handed for a command ("" for any).
  std::vector<std::uint8_t> sent(const std::string& command);
  // Traps received since the last call.
  std::vector<trap> traps();

  tvk::test::test_root root_;
  tvk::test::mail_peer peer_{"server"};
  bool opens_board_ = true;
};

// An attribute of a record by name (the test fails when it is absent).
std::uint32_t u32(const OBJECT_T* object, const char* attribute);
std::string text(const OBJECT_T* object, const char* attribute);
std::vector<std::uint8_t> raw(const OBJECT_T* object, const char* attribute);
// The record of that name in the agent's list, NULL when none.
OBJECT_T* row(const std::string& name);

}  // namespace rmb_test
