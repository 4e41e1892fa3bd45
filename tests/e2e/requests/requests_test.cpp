// A management station against a running agent through Debian's snmpd: GET, GETNEXT and
// walks answered from the skeleton agent's registry files by the server SMUX daemon, SETs
// forwarded to the agent in two phases, the agent's traps at the trap receiver and in the
// mail, MAIL_DUMP, and the platform's getone and setany.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "platform/snmp/client.h"
#include "tests/e2e/harness/snmp_installation.h"
#include "tests/support/mailpeer/mail_peer.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::count_of;
using tvk::test::process;
using tvk::test::snmp_installation;

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

class Requests : public ::testing::Test {
 protected:
  // The server daemon with the skeleton agent (rows 1, 2 and 10, the extra objects, row 2's
  // name disabled), and a mail command in config and in mailcfg.
  void SetUp() override {
    snmp_.add_skeleton("server");
    snmp_.write("/opt/torvek/server/etc/config",
                "agent \"/opt/torvek/server/bin/tvgskeletond\" \"-p\" 1 \"-x\" \"-n\" \"1,2,10\" "
                "\"-d\" 2 \"-r\" \"/tmp/traps\";\n"
                "mail \"/bin/mailx -s config cfguser\";\ndebug 0;\n");
    snmp_.write("/opt/torvek/mailcfg", "mail \"/bin/mailx -s mailcfg mcuser\";\n");
    daemon_ = &snmp_.start_daemon("server", quick);
    ASSERT_TRUE(daemon_->wait_log("skeleton: poll 1\n", 20s)) << daemon_->log();
    ASSERT_TRUE(wait_for(1, 10s)) << daemon_->log();
  }

  static std::string at(const std::string& rest) { return base_ + rest; }
  std::string registry(const std::string& object) const {
    return snmp_.root() / ("/var/spool/torvek/server/registry/skeleton/" + object);
  }

  // Waits until the skeleton's rows answer (the SMUX registration is done).
  bool wait_for(int row, std::chrono::milliseconds wait) {
    auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      if (snmp_.get({at(".2.1.1." + std::to_string(row))}).find("INTEGER:") != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The skeleton agent's process id, from its log lines.
  pid_t agent_pid() const {
    std::smatch m;
    std::string log = daemon_->log();
    if (!std::regex_search(log, m, std::regex("tvgskeletond\\[([0-9]+)\\]"))) return -1;
    return static_cast<pid_t>(std::stol(m[1]));
  }

  // The names of a walk's answers, in order, below the skeleton's OID.
  static std::vector<std::string> names(const std::string& walk) {
    std::vector<std::string> out;
    std::regex line("\\." + std::regex_replace(base_, std::regex("\\."), "\\.") + "(\\.[0-9.]+) = (?!No Such)");
    for (std::sregex_iterator it(walk.begin(), walk.end(), line), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
  }

  static inline const std::string base_ = snmp_installation::skeleton_oid("server");
  snmp_installation snmp_;
  process* daemon_ = nullptr;
};

TEST_F(Requests, GetAnswersScalarsAndRowsFromTheRegistryFiles) {
  struct row {
    std::vector<std::string> args;
    std::string expected;
  };
  const row rows[] = {
      {{at(".1.2.0")}, at(".1.2.0") + " = STRING: \"skeleton\""},
      // A scalar answers under any one instance component; two are no instance.
      {{"-v1", at(".1.2.5")}, at(".1.2.5") + " = STRING: \"skeleton\""},
      {{"-v1", at(".1.2.0.0")}, "noSuchName"},
      {{at(".1.3.0")}, "INTEGER: 50"},
      {{at(".2.1.1.10")}, at(".2.1.1.10") + " = INTEGER: 10"},
      {{at(".2.1.2.1")}, "STRING: \"entry\""},
      {{at(".3.1.1.1.2")}, at(".3.1.1.1.2") + " = STRING: \"pair.1.2\""},
      {{at(".3.1.2.2.1")}, "Counter32: 201"},
      {{at(".4.1.0")}, "OID: .1.3.6.1.4.1.3997711.6"},
      // No file for row 3; disabled attributes; the column itself is no row.
      {{"-v1", at(".2.1.1.3")}, "noSuchName"},
      {{"-v1", at(".1.5.0")}, "noSuchName"},
      {{"-v1", at(".2.1.2.2")}, "noSuchName"},
      {{"-v1", at(".2.1.1")}, "noSuchName"},
      // An OID attribute holding an empty text: the daemon answers badValue (its SMUX answers
      // are checked in smux_request_test.cpp), which snmpd passes on to a GET as noSuchName.
      {{"-v1", at(".4.2.0")}, "noSuchName"},
  };
  for (const auto& r : rows) {
    std::string answer = snmp_.get(r.args);
    EXPECT_NE(answer.find(r.expected), std::string::npos) << r.args.back() << ":\n" << answer;
  }
}

TEST_F(Requests, GetNextMovesThroughRowsAndObjects) {
  struct row {
    std::string from;
    std::string expected;  // the name answered, after the skeleton's OID
  };
  const row rows[] = {
      {".1.2", ".1.2.0"},          // a scalar's own OID: its .0
      {".1.2.0", ".1.3.0"},        // its .0: the next object
      {".1.4.0", ".1.6.0"},        // a disabled scalar is passed over
      {".2.1.1", ".2.1.1.1"},      // a column: its smallest row
      {".2.1.1.2", ".2.1.1.10"},   // rows in numeric order
      {".2.1.1.10", ".2.1.2.1"},   // the last row: the next column's first
      {".2.1.1.2.7", ".2.1.1.10"},  // components beyond the row's own
      {".2.1.2.1", ".2.1.3.1"},    // row 2 is disabled: the next object
      {".3.1.1.1", ".3.1.1.1.1"},  // a partial instance of a two-index row
      {".3.1.1.1.2", ".3.1.1.2.1"},
  };
  for (const auto& r : rows) {
    std::string answer = snmp_.getnext({at(r.from)});
    EXPECT_NE(answer.find(at(r.expected) + " = "), std::string::npos) << r.from << ":\n" << answer;
  }
}

TEST_F(Requests, WalksVisitRowsInNumericOrder) {
  EXPECT_EQ(names(snmp_.walk({at(".2.1")})),
            (std::vector<std::string>{".2.1.1.1", ".2.1.1.2", ".2.1.1.10", ".2.1.2.1", ".2.1.3.1", ".2.1.3.2",
                                      ".2.1.3.10"}));
  EXPECT_EQ(names(snmp_.walk({at(".3")})),
            (std::vector<std::string>{".3.1.1.1.1", ".3.1.1.1.2", ".3.1.1.2.1", ".3.1.2.1.1", ".3.1.2.1.2",
                                      ".3.1.2.2.1"}));
  // A group whose file is gone has nothing to walk.
  ASSERT_EQ(names(snmp_.walk({at(".4")})).size(), 1u);
  std::filesystem::remove(registry("ident"));
  EXPECT_TRUE(names(snmp_.walk({at(".4")})).empty());
  std::string answer = snmp_.get({"-v1", at(".4.1.0")});
  EXPECT_NE(answer.find("noSuchName"), std::string::npos) << answer;
}

TEST_F(Requests, SetsReachTheAgentAndAreAppliedOnlyWhenAllAreAccepted) {
  // A text cut to the attribute's 32 bytes, its NUL included.
  std::string answer = snmp_.set({at(".1.2.0"), "s", "a label that is longer than thirty-two characters"});
  EXPECT_EQ(answer.find("Error"), std::string::npos) << answer;
  EXPECT_NE(snmp_.get({at(".1.2.0")}).find("STRING: \"a label that is longer than thi\""), std::string::npos);

  EXPECT_NE(snmp_.set({at(".1.3.0"), "i", "70"}).find("INTEGER: 70"), std::string::npos);
  EXPECT_NE(snmp_.get({at(".1.3.0")}).find("INTEGER: 70"), std::string::npos);

  // The second value is refused by its handler: the first, accepted in the check, is not
  // applied either.
  answer = snmp_.set({at(".1.3.0"), "i", "60", at(".2.1.3.1"), "u", "5000"});
  EXPECT_NE(answer.find("badValue"), std::string::npos) << answer;
  EXPECT_NE(snmp_.get({at(".1.3.0")}).find("INTEGER: 70"), std::string::npos);
  EXPECT_NE(snmp_.get({at(".2.1.3.1")}).find("Gauge32: 0"), std::string::npos);

  answer = snmp_.set({at(".1.3.0"), "i", "61", at(".2.1.3.10"), "u", "7"});
  EXPECT_EQ(answer.find("Error"), std::string::npos) << answer;
  EXPECT_NE(snmp_.get({at(".1.3.0")}).find("INTEGER: 61"), std::string::npos);
  EXPECT_NE(snmp_.get({at(".2.1.3.10")}).find("Gauge32: 7"), std::string::npos);

  // Read-only and disabled attributes have no writable instance.
  const std::pair<const char*, const char*> refused[] = {{".1.6.0", "i"}, {".1.5.0", "u"}, {".2.1.1.1", "i"}};
  for (const auto& [name, type] : refused) {
    answer = snmp_.set({"-v1", at(name), type, "1"});
    EXPECT_NE(answer.find("noSuchName"), std::string::npos) << name << ":\n" << answer;
  }
  EXPECT_EQ(snmp_.set({at(".2.1.2.1"), "s", "renamed"}).find("Error"), std::string::npos);
  EXPECT_NE(snmp_.get({at(".2.1.2.1")}).find("STRING: \"renamed\""), std::string::npos);
}

// A value is taken only in the type a GET of the object answers; any other is refused
// before it reaches the agent, and nothing changes. snmpd hands the daemon's status to
// SNMPv2c stations as it is.
TEST_F(Requests, SetsOfAnotherTypeAreRefusedAndChangeNothing) {
  struct {
    const char* name;
    const char* type;
    const char* value;
    const char* status;  // the error status, "" when accepted
  } cases[] = {
      {".1.2.0", "i", "2", "badValue"},          // DisplayString, STRING
      {".1.2.0", "o", "1.3.6", "badValue"},
      {".1.3.0", "s", "70", "badValue"},         // INTEGER, SIGNED
      {".1.3.0", "u", "70", "badValue"},
      {".1.3.0", "t", "70", "badValue"},
      {".2.1.3.1", "i", "5", "badValue"},        // Gauge, UNSIGNED
      {".2.1.3.1", "t", "5", "badValue"},
      {".1.7.0", "i", "1", "badValue"},          // OctetString, RAW
      {".4.1.0", "s", "1.3.6.1", "badValue"},    // ObjectID, OID
      {".3.1.1.1.2", "o", "1.3.6", "badValue"},  // a two-index row
      {".1.2.0", "a", "10.1.2.3", "noSuchName"}, // a type no attribute takes
      {".1.2.0", "s", "typed", ""},
      {".1.3.0", "i", "71", ""},
      {".2.1.3.1", "u", "9", ""},
      {".4.1.0", "o", "1.3.6.1.4.1.3997711.1", ""},
      {".1.7.0", "x", "0102", ""},
  };
  for (const char* version : {"-v1", "-v2c"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(version) + " " + c.name + " " + c.type + " " + c.value);
      std::string before = snmp_.get({at(c.name)});
      std::string answer = snmp_.set({version, at(c.name), c.type, c.value});
      const char* status = c.status;
      if (*status == '\0') {
        EXPECT_EQ(answer.find("Error"), std::string::npos) << answer;
        continue;
      }
      EXPECT_NE(answer.find(status), std::string::npos) << answer;
      EXPECT_EQ(snmp_.get({at(c.name)}), before);
    }
  }
  // The refused integer did not overwrite the text with its bytes.
  EXPECT_NE(snmp_.get({at(".1.2.0")}).find("STRING: \"typed\""), std::string::npos);
  EXPECT_TRUE(daemon_->running());
}

// A value of a type that no attribute takes and that the net-snmp tools do not send
// without a MIB (Counter64, Opaque) is refused with badValue and changes nothing; the SMUX
// session stays, so that the package's objects go on answering at once.
TEST_F(Requests, SetsOfTypesNoAttributeTakesAreBadValueAndTheSessionStays) {
  struct {
    const char* what;
    uint8_t type;
    std::string content;
  } values[] = {
      {"a Counter64", SMI_COUNTER64, "\x05"},
      {"the largest Counter64", SMI_COUNTER64, std::string("\x00\xff\xff\xff\xff\xff\xff\xff\xff", 9)},
      {"an Opaque", SMI_OPAQUE, "\x01\x02"},
  };
  for (const char* name : {".1.3.0", ".2.1.3.1", ".1.2.0"}) {
    for (const auto& v : values) {
      SCOPED_TRACE(std::string(v.what) + " to " + name);
      std::string before = snmp_.get({at(name)});
      smi_pdu set;
      set.kind = SNMP_SET;
      set.request_id = 4711;
      smi_varbind vb;
      dot_to_oid(at(name).c_str(), &vb.name);
      vb.value.type = v.type;
      vb.value.octets = v.content;
      set.varbinds.push_back(vb);
      auto answer = snmp_.request(1, set, true);
      ASSERT_TRUE(answer) << daemon_->log();
      EXPECT_EQ(answer->error_status, SNMP_BAD_VALUE);
      EXPECT_EQ(answer->error_index, 1);
      EXPECT_EQ(snmp_.get({at(name)}), before);
    }
  }
  std::string log = daemon_->log();
  EXPECT_EQ(log.find("(SMUX4013)"), std::string::npos) << log;
  EXPECT_EQ(log.find("SMUX session lost"), std::string::npos) << log;
  // The daemon's coldStart (snmpd's own names another enterprise) came once.
  EXPECT_EQ(count_of(snmp_.traps(), ".1.3.6.1.6.3.1.1.5.1\t.1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.3997711"), 1)
      << "the session was opened again";
}

// A SET names its instance by the rules of a GET: where a GET answers noSuchName, so does
// the SET, and nothing is written.
TEST_F(Requests, SetsTakeTheirInstanceAsGetsDo) {
  struct {
    const char* name;
    const char* type;
    bool exists;  // a GET of the name answers
  } cases[] = {
      {".1.3", "i", false},        // a scalar without its instance
      {".1.3.0.0", "i", false},    // with two
      {".1.3.7.7.7", "i", false},  // with three
      {".1.3.0", "i", true},
      {".1.3.5", "i", true},       // one instance component, whatever its number
      {".2.1.3", "u", false},      // a column without a row
      {".2.1.3.3", "u", false},    // a row that has no file
      {".2.1.3.1", "u", true},
      {".2.1.3.9.10", "u", true},  // the row named by the last component
  };
  int value = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string get = snmp_.get({"-v1", at(c.name)});
    ASSERT_EQ(get.find("noSuchName") == std::string::npos, c.exists) << get;
    std::string before = snmp_.get({at(".1.3.0"), at(".2.1.3.1"), at(".2.1.3.10")});
    std::string answer = snmp_.set({"-v1", at(c.name), c.type, std::to_string(++value)});
    if (c.exists) {
      EXPECT_EQ(answer.find("Error"), std::string::npos) << answer;
      EXPECT_NE(snmp_.get({at(c.name)}).find(": " + std::to_string(value)), std::string::npos);
    } else {
      EXPECT_NE(answer.find("noSuchName"), std::string::npos) << answer;
      EXPECT_EQ(snmp_.get({at(".1.3.0"), at(".2.1.3.1"), at(".2.1.3.10")}), before);
    }
  }
}

// An agent that is killed is noticed at once: its end is logged with its status, the mail
// waiting for it is removed, and a SET for its objects is refused at once instead of
// waiting for an answer. The files it left behind still answer.
TEST_F(Requests, AKilledAgentIsNoticedAndItsSetsAreRefusedAtOnce) {
  pid_t agent = agent_pid();
  ASSERT_GT(agent, 0) << daemon_->log();
  tvk::test::mail_peer peer("server");
  ASSERT_TRUE(peer.open());
  kill(agent, SIGSTOP);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer.send(agent, tvk::test::mail::ping));
  kill(agent, SIGKILL);
  ASSERT_TRUE(daemon_->wait_log("(pid " + std::to_string(agent) + ", killed by signal 9)\n", 5s)) << daemon_->log();
  EXPECT_TRUE(std::regex_search(daemon_->log(), std::regex("\\[tvgsvrsmux\\] Agent ended: +tvgskeletond  \\(pid ")))
      << daemon_->log();
  EXPECT_FALSE(peer.receive(0ms, agent)) << "mail for the agent is still queued";
  auto began = std::chrono::steady_clock::now();
  std::string answer = snmp_.set({at(".1.3.0"), "i", "33"});
  EXPECT_NE(answer.find("badValue"), std::string::npos) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_NE(snmp_.get({at(".1.3.0")}).find("INTEGER: 50"), std::string::npos);
  EXPECT_NE(snmp_.get({at(".2.1.1.10")}).find("INTEGER: 10"), std::string::npos);
  EXPECT_TRUE(daemon_->running());
}

// A handler that keeps a value at the length it was given: what a GET answers afterwards.
TEST_F(Requests, AHandlerKnowsTheLengthOfItsValue) {
  struct {
    const char* hex;
    const char* answer;
  } cases[] = {
      {"01 02 03", "Hex-STRING: 01 02 03"},
      {"41", "STRING: \"A\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    std::string answer = snmp_.set({at(".1.8.0"), "x", c.hex});
    EXPECT_EQ(answer.find("Error"), std::string::npos) << answer;
    std::string value = snmp_.get({at(".1.8.0")});
    EXPECT_NE(value.find(c.answer), std::string::npos) << c.hex << ": " << value;
  }
}

TEST_F(Requests, SilentAgentMakesTheSetAnswerBadValueAfterTenSeconds) {
  pid_t agent = agent_pid();
  ASSERT_GT(agent, 0) << daemon_->log();
  kill(agent, SIGSTOP);
  auto began = std::chrono::steady_clock::now();
  std::string answer = snmp_.set({"-t30", at(".1.3.0"), "i", "33"});
  auto took = std::chrono::steady_clock::now() - began;
  kill(agent, SIGCONT);
  EXPECT_NE(answer.find("badValue"), std::string::npos) << answer;
  EXPECT_GE(took, 9500ms);
  EXPECT_LE(took, 13s);
  // The late answer to the check changes nothing; the daemon and the agent go on.
  std::this_thread::sleep_for(1500ms);
  EXPECT_NE(snmp_.get({at(".1.3.0")}).find("INTEGER: 50"), std::string::npos);
  EXPECT_EQ(snmp_.set({at(".1.3.0"), "i", "34"}).find("Error"), std::string::npos);
  EXPECT_NE(snmp_.get({at(".1.3.0")}).find("INTEGER: 34"), std::string::npos);
}

TEST_F(Requests, TrapsReachTheStationAndEveryMailCommand) {
  std::string requests = snmp_.root() / "/tmp/traps";
  ASSERT_TRUE(tvk::test::write_file(requests + ".new",
                                    "6016 entry.10 0,1,2 Fan failed\n6017 pair.1.2 1,0 Pair changed\n"));
  std::filesystem::rename(requests + ".new", requests);
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.6017", 1, 15s)) << snmp_.traps() << daemon_->log();
  std::string traps = snmp_.traps();
  // Enterprise-specific traps of the enterprise, with sysName.0, the server's extra
  // variable (0: no foundation daemon answers it here) and the attributes with the row's
  // instance.
  std::string first = traps.substr(traps.find(".1.3.6.1.4.1.3997711.0.6016"));
  first = first.substr(0, first.find('\n'));
  for (const std::string& part :
       {std::string(".1.3.6.1.2.1.1.5.0 = STRING: "), std::string(".1.3.6.1.4.1.3997711.11.2.11.1.0 = INTEGER: 0"),
        at(".2.1.1.10 = INTEGER: 10"), at(".2.1.2.10 = STRING: \"entry\""), at(".2.1.3.10 = Counter32: 0"),
        std::string(".1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.3997711")})
    EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;
  std::string second = traps.substr(traps.find(".1.3.6.1.4.1.3997711.0.6017"));
  second = second.substr(0, second.find('\n'));
  std::size_t text = second.find(at(".3.1.2.1.2 = Counter32: 102"));
  std::size_t count = second.find(at(".3.1.1.1.2 = STRING: \"pair.1.2\""));
  ASSERT_NE(text, std::string::npos) << second;
  ASSERT_NE(count, std::string::npos) << second;
  EXPECT_LT(text, count) << "the attributes in the order the trap gives";
  for (const char* box : {"/var/mail/cfguser", "/var/mail/mcuser"}) {
    std::string mail = tvk::test::read_file(snmp_.root() / box);
    EXPECT_NE(mail.find("Server Agents Trap-ID=6016\n\nFan failed\n"), std::string::npos) << box << "\n" << mail;
    EXPECT_NE(mail.find("Server Agents Trap-ID=6017\n\nPair changed\n"), std::string::npos) << box;
  }
  // No board here: nothing about it is logged.
  EXPECT_EQ(daemon_->log().find("PPP"), std::string::npos) << daemon_->log();
}

TEST_F(Requests, MailDumpPrintsTheRecord) {
  tvk::test::mail_peer peer("server");
  ASSERT_TRUE(peer.open());
  ASSERT_TRUE(peer.send(1, tvk::test::mail::dump, tvk::test::text_value("skeleton/entry.10")));
  ASSERT_TRUE(peer.send(1, tvk::test::mail::dump, tvk::test::text_value("skeleton/none")));
  ASSERT_TRUE(daemon_->wait_log("Can't find object: skeleton/none", 5s)) << daemon_->log();
  std::string log = daemon_->log();
  EXPECT_NE(log.find("*** skeleton/entry.10 - /var/spool/torvek/server/registry/skeleton/entry.10"),
            std::string::npos)
      << log;
  // The value follows the daemon's time stamp, which carries no prefix of its own.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("\"     skelEntryNumber\"    SIGNED ENABLED    RD: [A-Z][a-z]{2} [ 0-9][0-9] "
                      "[0-9]{2}:[0-9]{2}:[0-9]{2} 10\n")))
      << log;
}

TEST_F(Requests, PlatformToolsReadAndSetThroughTheLocalDaemon) {
  const auto& v = snmp_.values();
  int status = -1;
  std::string out = snmp_.platform_tool({"getone", "127.0.0.1", v.read_community, at(".2.1.2.10")}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Name: " + at(".2.1.2.10") + "\nType: OCTET STRING\nValue: entry\n");
  out = snmp_.platform_tool({"setany", "127.0.0.1", v.write_community, at(".1.3.0"), "i", "42"}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\nValue: 42\n"), std::string::npos) << out;
  out = snmp_.platform_tool({"getone", "127.0.0.1", v.read_community, at(".1.3.0")}, &status);
  EXPECT_NE(out.find("\nValue: 42\n"), std::string::npos) << out;
  // Errors print no value line.
  out = snmp_.platform_tool({"getone", "127.0.0.1", v.read_community, at(".2.1.1.4")}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.find("Value:"), std::string::npos) << out;
  EXPECT_NE(out.find("noSuchName"), std::string::npos) << out;
  out = snmp_.platform_tool({"getone", "127.0.0.1", "not-a-community", "1.3.6.1.2.1.1.1.0"}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.find("Value:"), std::string::npos) << out;
  out = snmp_.platform_tool({"getone", "127.0.0.1", v.read_community}, &status);
  EXPECT_EQ(status, 2) << out;
  // Names that begin with a standard label, as the agents hand them, reach the same objects.
  std::string enterprise = "1.3.6.1.4.1";
  ASSERT_EQ(at("").compare(0, enterprise.size(), enterprise), 0);
  std::string named = "enterprises" + at(".1.3.0").substr(enterprise.size());
  out = snmp_.platform_tool({"setany", "127.0.0.1", v.write_community, named, "i", "43"}, &status);
  EXPECT_EQ(status, 0) << out;
  out = snmp_.platform_tool({"getone", "127.0.0.1", v.read_community, "." + at(".1.3.0")}, &status);
  EXPECT_EQ(out, "Name: " + at(".1.3.0") + "\nType: INTEGER\nValue: 43\n");
  out = snmp_.platform_tool({"getone", "127.0.0.1", v.read_community, "system.5.0"}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.rfind("Name: 1.3.6.1.2.1.1.5.0\nType: OCTET STRING\nValue: ", 0), 0u) << out;
}

}  // namespace
