// The peer file reader: line forms, and the look-up through the platform root.
#include "platform/smux/peers.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_root.h"

namespace {

// Checks how one line of the peer file is parsed and how a peer is then found by name in the file
// under the test's root. The parser gives 1 for an entry, 0 for a blank or comment line and -1 for
// a line it refuses. The look-up passes over the last two kinds and gives the first entry with the
// name asked for, or null.
TEST(PeerLine, Forms) {
  struct {
    const char* line;
    int rc;
    const char* name;
    const char* password;
    // -1 where an entry gives no priority. Rows with rc 0 or -1 hold fillers, which the loop does
    // not compare.
    int priority;
  } cases[] = {
      {"\"tvgsvrsmuxd\" 1.3.6.1.4.1.3997711.99.2 \"secret\"\n", 1, "tvgsvrsmuxd", "secret", -1},
      {"  \"a\"\t1.3.6  \"pass word\"  7  # trailing comment\n", 1, "a", "pass word", 7},
      {"\"a\" 1.3.6 \"\"", 1, "a", "", -1},
      {"\"a\" .1.3.6 \"p#q\" 0", 1, "a", "p#q", 0},
      {"bare 1.3.6 \"p\"", 1, "bare", "p", -1},
      {"# a comment line\n", 0, "", "", 0},
      {"   \n", 0, "", "", 0},
      {"", 0, "", "", 0},
      {"\"a\" 1.3.6\n", -1, "", "", 0},             // no password
      {"\"a\" \"1.3.6\" \"p\"", -1, "", "", 0},      // quoted identity
      {"\"a\" 1.x.6 \"p\"", -1, "", "", 0},          // bad identity
      {"\"a\" 1.3.6 \"p", -1, "", "", 0},            // open quote
      {"\"a\" 1.3.6 \"p\" 5 6", -1, "", "", 0},      // too many fields
      {"\"a\" 1.3.6 \"p\" high", -1, "", "", 0},     // priority not a number
      {"\"a\" 1.3.6 \"p\" -2", -1, "", "", 0},       // priority below -1
      {"\"\" 1.3.6 \"p\"", -1, "", "", 0},           // empty name
      {"\"a\"1.3.6 \"p\"", -1, "", "", 0},           // quote glued to a word
  };
  for (const auto& c : cases) {
    smux_peer_entry e{};
    EXPECT_EQ(smux_parse_peer_line(c.line, &e), c.rc) << c.line;
    if (c.rc == 1) {
      EXPECT_STREQ(e.name, c.name) << c.line;
      EXPECT_STREQ(e.password, c.password) << c.line;
      EXPECT_EQ(e.priority, c.priority) << c.line;
    }
  }
}

TEST(PeerFile, FindsTheNamedPeerUnderTheRootAndSkipsBadLines) {
  tvk::test::test_root root;
  // The end of this line looks like an entry for the peer sought. The reader must drop an overlong
  // line whole, or a remainder taken as a new line could answer with the password "wrong".
  std::string long_line(3000, 'x');
  ASSERT_TRUE(tvk::test::write_file(root / "/etc/netmgt/snmpd.peers",
                                    "# peers\n"
                                    "\"broken 1.3 \"x\"\n" +
                                        long_line + " \"tvgsvrsmuxd\" 1.3.6.1 \"wrong\"\n"
                                        "\"tvgfdtnsmuxd\" 1.3.6.1.4.1.3997711.99.1 \"one\"\n"
                                        "\"tvgsvrsmuxd\" 1.3.6.1.4.1.3997711.99.2 \"two\" 3\n"
                                        "\"tvgsvrsmuxd\" 1.3.6.1.4.1.3997711.99.9 \"later\"\n"));
  smux_peer_entry* e = getsmuxEntrybyname("tvgsvrsmuxd");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->password, "two");
  EXPECT_EQ(e->priority, 3);
  ASSERT_EQ(e->identity.count, 9);
  EXPECT_EQ(e->identity.arcs[8], 2u);
  EXPECT_EQ(getsmuxEntrybyname("tvgnicsmuxd"), nullptr);
  // One letter short of a peer in the file: names must match whole.
  EXPECT_EQ(getsmuxEntrybyname("tvgsvrsmux"), nullptr);
}

TEST(PeerFile, MissingFileFindsNothing) {
  // An empty root keeps the look-up away from any peer file of the machine running the test.
  tvk::test::test_root root;
  EXPECT_EQ(getsmuxEntrybyname("tvgsvrsmuxd"), nullptr);
}

}  // namespace
