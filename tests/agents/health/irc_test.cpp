// health/irc: the remote console from "!SIT" record 15 and the ROM's console call.
#include "agents/health/irc.h"

#include <string>

#include "tests/agents/health/health_fixture.h"

namespace {

using health_test::file_row;
using health_test::value_int;

// Makes a firmware fixture whose table holds a single record of type 15; data uses the fixture
// notation in which "00*8" stands for eight zero bytes.
std::string record_15(const std::string& data) { return "[sit]\n[sit-record]\ntype = 15\ndata = " + data + "\n"; }

class health_irc : public health_test::health_fixture {};

TEST_F(health_irc, status_from_the_record_and_the_rom) {
  // Eight zero bytes put the 01 at byte 8, the byte whose bit 0 decides whether a console is
  // there. The row with FE has that bit clear, and the 8-byte record ends before reaching it.
  const std::string with_console = record_15("00*8 01 00 00");
  struct row {
    const char* what;
    std::string firmware;
    std::string rom;  // added to the ROM's state
    int status;
  } rows[] = {
      {"enabled", with_console, "[remote-console]\nenabled = yes\n", IRC_ENABLED},
      {"there but disabled", with_console, "[remote-console]\n", IRC_DISABLED},
      {"another signature", with_console, "[remote-console]\nsignature = 0x2644\nenabled = yes\n",
       IRC_NOT_AVAILABLE},
      {"the ROM call reports an error", with_console, "[remote-console]\nstatus = 0x86\n", IRC_OTHER},
      {"the ROM has no console call", with_console, "", IRC_OTHER},
      {"the ROM call fails", with_console, "[remote-console]\nsignature = none\n", IRC_OTHER},
      {"bit 0 of byte 8 clear", record_15("00*8 FE 00 00"), "[remote-console]\nenabled = yes\n",
       IRC_NOT_AVAILABLE},
      {"a record of 8 bytes", record_15("00*7 01"), "[remote-console]\nenabled = yes\n",
       IRC_NOT_AVAILABLE},
      {"a record of 9 bytes", record_15("00*8 01"), "[remote-console]\nenabled = yes\n", IRC_ENABLED},
      {"no record 15", "[sit]\n[sit-record]\ntype = 12\ndata = 00*8\n", "", IRC_OTHER},
      {"no table", "[region]\nbase = 0xF0000\nsize = 16\n", "", IRC_OTHER},
  };
  // Firmware and ROM are written before start, because the status is checked right after start
  // with no later poll. The cleanup at the end lets the next row start anew; if a start fails, the
  // loop is left and TearDown cleans up.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    firmware(r.firmware);
    rom(std::string(health_test::asr_rom) + r.rom);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(value_int(file_row("irc"), "tvkHeIRCStatus"), r.status);
    agent_cleanup();
  }
}

}  // namespace
