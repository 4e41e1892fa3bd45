// The network commands as the agent asks them: the rules that read each answer, tried on
// texts, and the queries run against the platform's stand-in tools on simulated adapters.
#include "agents/nic/netcmd.h"

#include <filesystem>
#include <string>

#include "tests/agents/nic/nic_fixture.h"

namespace {

// The suites differ in name because GoogleTest does not allow TEST and TEST_F in one suite. The
// rules need only texts, while these tests need an installation root with adapters.
class nic_netcmd : public nic_test::nic_fixture {};

// Only the last line counts, and within it an 'N' outweighs a 'Y'. A missing final newline does no
// harm, but an empty last line hides the answer before it.
TEST(nic_netcmd_rules, yes_no_answers_read_the_last_line) {
  struct {
    const char* output;
    int answer;
  } cases[] = {
      {"Y\n", ND_YES},    {"N\n", ND_NO},      {"", ND_OTHER},       {"\n", ND_OTHER},
      {"Y\nN\n", ND_NO},  {"N\nY\n", ND_YES},  {"YN\n", ND_NO},      // 'N' is looked for first
      {"maybe\n", ND_OTHER}, {"Y", ND_YES},   {"Y\n\n", ND_OTHER},  // an empty last line
  };
  for (const auto& c : cases) EXPECT_EQ(nd_yes_no_of(c.output), c.answer) << '"' << c.output << '"';
}

// Two readers of the same answer are compared here. The first accepts only a line containing
// "net", and the second takes the last line whatever it holds.
TEST(nic_netcmd_rules, sibling_answers) {
  struct {
    const char* output;
    int found;
    const char* sibling;
  } cases[] = {
      {"net1\n", 1, "net1"},
      {"", 0, ""},
      {"\n", 0, ""},
      {"eth0\nnet1\n", 1, "net1"},
      {"net1\neth0\n", 0, ""},  // a line without "net" empties what came before
      {"team-net\n", 1, "team-net"},
  };
  for (const auto& c : cases) {
    std::string sibling;
    EXPECT_EQ(nd_sibling_of(c.output, &sibling), c.found) << c.output;
    EXPECT_EQ(sibling, c.sibling) << c.output;
  }
  std::string long_name;
  // The name has 203 characters and is cut to 99 without being treated as an error.
  EXPECT_EQ(nd_sibling_of("net" + std::string(200, 'x') + "\n", &long_name), 1);
  EXPECT_EQ(long_name.size(), 99u);

  struct {
    const char* output;
    int result;
    const char* sibling;
  } names[] = {{"net0\n", ND_SIBLING_FOUND, "net0"}, {"", ND_SIBLING_NONE, ""}, {"\n", ND_SIBLING_NONE, ""},
               {"a\nb\n", ND_SIBLING_FOUND, "b"}, {"eth3\n", ND_SIBLING_FOUND, "eth3"}};
  // "eth3" is a sibling here, though the reader above would report none. An empty line still means
  // that there is no sibling.
  for (const auto& c : names) {
    std::string sibling;
    EXPECT_EQ(nd_sibling_name_of(c.output, &sibling), c.result) << c.output;
    EXPECT_EQ(sibling, c.sibling) << c.output;
  }
}

TEST(nic_netcmd_rules, first_line_and_strict_answers) {
  std::string line;
  // Unlike the readers above, this one takes the first line and leaves its newline on, so a caller
  // comparing names has to allow for it.
  EXPECT_EQ(nd_first_line_of("net0\nnet1\n", &line), 0);
  EXPECT_EQ(line, "net0\n") << "newline kept";
  EXPECT_EQ(nd_first_line_of("net0", &line), 0);
  EXPECT_EQ(line, "net0");
  // The line has 101 characters with its newline; the cut at 69 loses the newline too.
  EXPECT_EQ(nd_first_line_of(std::string(100, 'n') + "\n", &line), 0);
  EXPECT_EQ(line.size(), 69u);
  // With no output at all the call fails and leaves the caller's string as it was.
  line = "kept";
  EXPECT_EQ(nd_first_line_of("", &line), -1);
  EXPECT_EQ(line, "kept");

  struct {
    const char* output;
    int result;
  } strict[] = {{"Y\n", 0}, {"Yes\n", 0}, {"N\nY\n", -1}, {"", -1}, {" Y\n", -1}, {"\n", -1}};
  // Success is 0 here, and the decision rests on the very first character: "Yes" passes, " Y" does
  // not. "N\nY\n" fails, although the last-line rule would call it a yes.
  for (const auto& c : strict) EXPECT_EQ(nd_strict_yes_of(c.output), c.result) << c.output;
}

TEST(nic_netcmd_rules, management_device_names) {
  struct {
    const char* output;
    const char* name;
  } cases[] = {
      {"e1008g0\n", "e1008gmgmt0"},
      {"bcme12\n", "bcme1mgmt2"},
      {"old\nqnfl3\n", "qnflmgmt3"},
      {"", ""},
      {"abcdefghijklmnopqrstuvwxyz\n", "abcdefghijklmnopqmgmtr"},  // 18 characters, then the move
  };
  // The last character of the last line is moved behind "mgmt", so only one digit of a unit moves:
  // "bcme12" becomes "bcme1mgmt2". The long name is first cut to "abcdefghijklmnopqr", and then
  // its 'r' moves.
  for (const auto& c : cases) EXPECT_EQ(nd_mdi_name_of(c.output), c.name) << c.output;
}

TEST(nic_netcmd_rules, device_list_fits_49_characters_then_the_loopback) {
  // Each name is followed by a blank, the last one included, and the loopback is added even to an
  // empty list.
  EXPECT_EQ(device_list_of("net0\nnet1\nnet2\n"), "net0 net1 net2 lo0 ");
  EXPECT_EQ(device_list_of(""), "lo0 ");
  // Five names of 9 characters take 50 with their blanks: the fifth is left out, and so is
  // every later one.
  EXPECT_EQ(device_list_of("abcdefgh1\nabcdefgh2\nabcdefgh3\nabcdefgh4\nabcdefgh5\nx\n"),
            "abcdefgh1 abcdefgh2 abcdefgh3 abcdefgh4 lo0 ");
  // Four names take 40 characters and the fifth takes 9 with its blank, which makes exactly 49, so
  // it still fits. The loopback comes on top of that limit.
  EXPECT_EQ(device_list_of("abcdefgh1\nabcdefgh2\nabcdefgh3\nabcdefgh4\nabcdefg5\n"),
            "abcdefgh1 abcdefgh2 abcdefgh3 abcdefgh4 abcdefg5 lo0 ");
}

TEST(nic_netcmd_rules, speeds_octets_and_addresses) {
  struct {
    const char* output;
    uint32_t speed;
  } speeds[] = {{"1000\n", 1000000000u}, {"100\n", 100000000u}, {"10\n", 10000000u}, {"10000\n", 1000000000u},
                {"unknown\n", 0}, {"", 0}, {"9\n", 0}, {"100\n1000\n", 100000000u}};
  // The answer in megabits is turned into bits per second, and anything not recognised gives 0. Of
  // two lines the first decides, so "100\n1000\n" is 100000000.
  for (const auto& c : speeds) EXPECT_EQ(speed_of(c.output), c.speed) << c.output;

  // Here the last line wins, in contrast to the speeds.
  EXPECT_EQ(octets_of("5\n7\n"), 7);
  EXPECT_EQ(octets_of(""), 0);
  // 4294967295 has all 32 bits set, which reads as -1 in a signed number.
  EXPECT_EQ(octets_of("4294967295\n"), -1) << "32 bits, wrapping";

  struct {
    const char* output;
    const char* address;
  } addresses[] = {
      {"net0: flags=4163<UP>  mtu 1500\n        inet 10.20.0.5  netmask 255.255.255.0\n", "10.20.0.5"},
      // The address is the token after "inet ", never the text of an inet6 line.
      {"x: flags=1\n        inet6 fe80::1  prefixlen 64\n        inet 10.0.0.1  netmask 255.0.0.0\n", "10.0.0.1"},
      {"x: flags=1\n        inet6 fe80::250:8bff:fea0:10  prefixlen 64\n", ""},
      {"        inet 192.168.100.200\n", "192.168.100.200"},
      {"", ""},
  };
  for (const auto& c : addresses) EXPECT_EQ(ipv4_of(c.output), c.address) << c.output;
}

// net0 and net1 form a team and name each other as siblings; net2 stands alone and has neither
// role nor sibling. net1 is given no speed and no IPv4 address, so the queries for those have an
// empty case to meet.
const char* team_and_single =
    "[adapter net0]\nifindex = 7\ndriver = e1008g0\nrole = primary\nsibling = net1\nspeed = 1000\n"
    "ipv4 = 10.20.0.5\nnetmask = 255.255.255.0\nin-octets = 187226108\nout-octets = 41983020\n"
    "[adapter net1]\nifindex = 8\ndriver = e1008g1\nrole = standby\nsibling = net0\nusing-backup = yes\n"
    "[adapter net2]\nifindex = 9\ndriver = bcme0\nspeed = 100\n";

TEST_F(nic_netcmd, queries_of_the_platform_tools) {
  adapters(team_and_single);
  EXPECT_EQ(is_primary("net0"), ND_YES);
  EXPECT_EQ(is_primary("net1"), ND_NO);
  // An adapter without a team counts as primary.
  EXPECT_EQ(is_primary("net2"), ND_YES);
  EXPECT_EQ(is_primary("net9"), ND_OTHER) << "the tool's complaint is not an answer";
  std::string sibling;
  EXPECT_EQ(find_sibling("net1", &sibling), 1);
  EXPECT_EQ(sibling, "net0");
  // The two sibling queries report "none" differently: 0 here, ND_SIBLING_NONE from sibling_name.
  EXPECT_EQ(find_sibling("net2", &sibling), 0);
  EXPECT_EQ(sibling_name("net2", &sibling), ND_SIBLING_NONE);
  EXPECT_EQ(sibling_name("net0", &sibling), ND_SIBLING_FOUND);
  EXPECT_EQ(sibling, "net1");
  std::string line;
  EXPECT_EQ(first_sibling_line("net1", &line), 0);
  EXPECT_EQ(line, "net0\n");
  EXPECT_EQ(using_backup("net1"), ND_YES);
  EXPECT_EQ(using_backup("net0"), ND_NO);
  // The strict form returns 0 for yes and -1 for no, so its result cannot be tested like a truth
  // value.
  EXPECT_EQ(using_backup_strict("net1"), 0);
  EXPECT_EQ(using_backup_strict("net0"), -1);
  EXPECT_EQ(associated_mdi("net0"), "e1008gmgmt0");
  EXPECT_EQ(associated_mdi("net9"), "");
  EXPECT_EQ(link_speed("net0"), 1000000000u);
  EXPECT_EQ(link_speed("net2"), 100000000u);
  EXPECT_EQ(link_speed("net1"), 0u);
  // The flag chooses the direction: false reads the octets received, true those sent.
  EXPECT_EQ(ndstat_octets("net0", false), 187226108);
  EXPECT_EQ(ndstat_octets("net0", true), 41983020);
  EXPECT_EQ(interface_ipv4("net0"), "10.20.0.5");
  EXPECT_EQ(interface_ipv4("net1"), "");
  EXPECT_NE(device_list().find("net0 net1 net2 lo0 "), std::string::npos);
}

TEST_F(nic_netcmd, device_names_reach_the_shell_quoted) {
  adapters(team_and_single);
  // The file lies inside the test's own root, so it cannot be there from an earlier run.
  std::string mark = root_ / "/tmp/ran";
  // Each name tries another way out of a shell word: a semicolon, the two forms of command
  // substitution, and a single quote that would close the quoting.
  for (std::string name : {"net0; touch " + mark, "$(touch " + mark + ")", "`touch " + mark + "`",
                           "net0' ; touch " + mark + " ; '"}) {
    EXPECT_EQ(is_primary(name), ND_OTHER) << name;
    EXPECT_EQ(link_speed(name), 0u) << name;
    EXPECT_EQ(ndstat_octets(name, true), 0) << name;
    EXPECT_EQ(interface_ipv4(name), "") << name;
  }
  // All four queries with all four names share the one mark, so a single check at the end covers
  // the 16 commands.
  EXPECT_FALSE(std::filesystem::exists(mark));
}

}  // namespace
