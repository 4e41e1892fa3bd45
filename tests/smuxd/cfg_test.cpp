/*
 * Feeds configuration texts to read_config and compares what it leaves behind: its result, its
 * messages on stderr, and the global agent_list, alarm_Q and smux_debug. The fixture writes a text
 * to a file and captures the messages; agents() and mails() copy the global lists into vectors
 * that can be compared whole. Entries pile up from one read to the next, so clear_config has to
 * run between tests and between table rows. Inputs that end the process are run as exit tests.
 */
#include "smuxd/cfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smuxd/scan.h"
#include "tests/smuxd/conf_dir.h"

namespace {

using testing::ExitedWithCode;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using tvk::test::literal;

// A plain copy of an agent_entry; the defaulted comparison lets whole vectors be checked at once.
struct agent {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const agent&) const = default;
};

// Lets gtest print an agent when a comparison fails. Arguments are quoted, so one with a blank
// stays distinct from two: b [ "y z" ].
std::ostream& operator<<(std::ostream& out, const agent& a) {
  out << a.program << " [";
  for (const auto& arg : a.arguments) out << " \"" << arg << "\"";
  return out << " ]";
}

// Walks agent_list from its head until list_walk returns null, checking rules that hold for every
// entry on the way: mailbox is still -1 after reading, and the argument slots past argument_count
// are null. A failure here counts against the calling test.
std::vector<agent> agents() {
  std::vector<agent> out;
  list_node* cursor = agent_list;
  while (auto* e = static_cast<agent_entry*>(list_walk(&agent_list, &cursor, WALK_NEXT))) {
    agent a{e->program, {}};
    EXPECT_EQ(e->mailbox, -1);
    for (int i = 0; i < e->argument_count; ++i) a.arguments.push_back(e->arguments[i]);
    for (int i = e->argument_count; i < AGENT_MAX_ARGS; ++i) EXPECT_EQ(e->arguments[i], nullptr);
    out.push_back(a);
  }
  return out;
}

// Copies the commands in list order and checks that each entry is an enabled mail entry.
std::vector<std::string> mails() {
  std::vector<std::string> out;
  list_node* cursor = alarm_Q;
  while (auto* e = static_cast<mail_entry*>(list_walk(&alarm_Q, &cursor, WALK_NEXT))) {
    EXPECT_EQ(e->kind, KW_MAIL);
    EXPECT_EQ(e->enabled, 1);
    EXPECT_EQ(e->command, e->command_text);
    out.push_back(e->command);
  }
  return out;
}

class cfg : public tvk::test::conf_dir {
 protected:
  void SetUp() override {
    conf_dir::SetUp();
    // The base class sets up first and tears down last, with clear_config inside both ends, so
    // that a test neither inherits entries nor leaves any.
    clear_config();
  }
  void TearDown() override {
    clear_config();
    conf_dir::TearDown();
  }
  // read_config of a file with that text; its messages in err.
  int read(const std::string& text, std::string& err, const std::string& name = "config") {
    put(name, text);
    // Starts after the file is written and ends right after the read, so err holds the messages of
    // read_config alone.
    CaptureStderr();
    int result = read_config(name.c_str());
    err = GetCapturedStderr();
    return result;
  }
};

// The result and the kept state are separate expectations: after -1 the statements that were
// understood still stand. The row "debug 2" without its semicolon returns -1 and yet leaves debug
// at 2.
struct config_case {
  const char* name;
  std::string text;
  int result;
  std::vector<agent> agents;
  std::vector<std::string> mails;
  std::int32_t debug;
  std::vector<std::string> messages;  // each found in the error output, in order
};

TEST_F(cfg, statement_table) {
  const std::string ten_args = "a1 a2 a3 a4 a5 a6 a7 a8 a9 a10";
  const config_case cases[] = {
      {"empty file", "", 0, {}, {}, 0, {}},
      {"debug", "debug 1;", 0, {}, {}, 1, {}},
      {"debug with =", "debug = 1;", 0, {}, {}, 1, {}},
      {"debug in hex, over lines", "debug\n=\n0x10\n;", 0, {}, {}, 16, {}},
      {"debug without ; at the end",
       "debug 2",
       -1,
       {},
       {},
       2,
       {"tvgfdtnsmuxd: config: line 1: Found \"EOF\" Missing ';'  (SMUX4026)\n"}},
      {"agent with arguments",
       "agent /opt/torvek/foundation/bin/tvghostd -i -p 60;",
       0,
       {{"/opt/torvek/foundation/bin/tvghostd", {"-i", "-p", "60"}}},
       {},
       0,
       {}},
      {"agent with =, several per line, comments",
       "agent = a x; /* two */ agent b \"y z\" ;agent c;",
       0,
       {{"a", {"x"}}, {"b", {"y z"}}, {"c", {}}},
       {},
       0,
       {}},
      {"numbers become their decimal text",
       "agent a 007 0x10 12-3;",
       0,
       {{"a", {"7", "16", "12"}}},
       {},
       0,
       {}},
      {"twelve arguments: the first ten are kept, the rest dropped silently",
       "agent prog " + ten_args + " a11 a12;",
       0,
       {{"prog", {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"}}},
       {},
       0,
       {}},
      {"a comma after the program: no argument, one error, the word dropped",
       "agent /bin/prog , word;",
       -1,
       {{"/bin/prog", {}}},
       {},
       0,
       {"tvgfdtnsmuxd: config: line 1: Expect string  (SMUX4026)\n"}},
      {"an argument of 255 characters is copied whole",
       "agent p " + std::string(255, 'x') + ";",
       0,
       {{"p", {std::string(255, 'x')}}},
       {},
       0,
       {}},
      {"a program of 80 characters is cut to 79",
       "agent " + std::string(80, 'p') + " a;",
       -1,
       {{std::string(79, 'p'), {"a"}}},
       {},
       0,
       {"range 1-79 characters\n  (SMUX4026)\n"}},
      {"mail command with blank and ; and a word where the ; belongs",
       "\n\nmail\n\"cat >> /tmp/traps; sync\"\nfoo mail b;",
       -1,
       {},
       {"cat >> /tmp/traps; sync", "b"},
       0,
       {"tvgfdtnsmuxd: config: line 3: Found \"foo\" Missing ';'  (SMUX4026)\n"}},
      {"mail with = and bare commands, in file order",
       "mail = /usr/bin/logger; mail /bin/mailx;",
       0,
       {},
       {"/usr/bin/logger", "/bin/mailx"},
       0,
       {}},
      {"ENABLED and DISABLED start no statement; the line is the statement's",
       "ENABLED\n\n  DISABLED",
       -1,
       {},
       {},
       0,
       {"tvgfdtnsmuxd: config: line 1: keyword \"ENABLED\" not found  (SMUX4026)\n",
        "tvgfdtnsmuxd: config: line 3: keyword \"DISABLED\" not found  (SMUX4026)\n"}},
      {"a capital Agent is a word",
       "Agent;",
       -1,
       {},
       {},
       0,
       {"keyword \"Agent\" not found", "keyword \";\" not found"}},
      {"a long unknown word is shortened in its message",
       std::string(200, 'u'),
       -1,
       {},
       {},
       0,
       {"line 1: keyword \"" + std::string(56, 'u') + "...\" not found  (SMUX4026)\n"}},
  };
  for (const config_case& c : cases) {
    std::string err;
    EXPECT_EQ(read(c.text, err), c.result) << c.name;
    EXPECT_EQ(agents(), c.agents) << c.name;
    EXPECT_EQ(mails(), c.mails) << c.name;
    EXPECT_EQ(smux_debug, c.debug) << c.name;
    tvk::test::expect_messages(err, c.messages, c.name);
    // Without this the next row would find this row's agents and mail commands still in the lists.
    clear_config();
  }
}

TEST_F(cfg, lists_accumulate_over_config_and_mailcfg) {
  std::string err;
  // Written first but read second: the order in the lists follows the calls of read_config, so the
  // entries of config come first.
  put("../../mailcfg", "mail /bin/second; agent /bin/tvgthreshd -i;");
  EXPECT_EQ(read("mail /bin/first; agent /bin/tvghostd;", err), 0);
  CaptureStderr();
  // Captured and discarded, to keep any messages of the second read out of the test output.
  EXPECT_EQ(read_config("../../mailcfg"), 0);
  GetCapturedStderr();
  EXPECT_EQ(mails(), (std::vector<std::string>{"/bin/first", "/bin/second"}));
  EXPECT_EQ(agents(),
            (std::vector<agent>{{"/bin/tvghostd", {}}, {"/bin/tvgthreshd", {"-i"}}}));
}

TEST_F(cfg, errors_name_the_file_as_given) {
  std::string err;
  put("../../mailcfg", "\nbogus;");
  CaptureStderr();
  EXPECT_EQ(read_config("../../mailcfg"), -1);
  err = GetCapturedStderr();
  EXPECT_NE(err.find("tvgfdtnsmuxd: ../../mailcfg: line 2: keyword \"bogus\" not found  (SMUX4026)"),
            std::string::npos)
      << err;
}

struct fatal_case {
  const char* name;
  std::string text;
  std::string message;
};

// A value debug cannot use, an illegal character and an unreadable file end the process at once;
// other errors do so at the third. In "a; b;" the three are a, the semicolon after it, and b,
// since a semicolon where a statement should start is itself an unknown keyword.
TEST_F(cfg, fatal_table) {
  const fatal_case cases[] = {
      {"debug without a number", "debug;",
       "tvgfdtnsmuxd: config: line 1: Expect number  (SMUX4026)\n\n"},
      {"debug = word", "debug = on;",
       "tvgfdtnsmuxd: config: line 1: Expect number  (SMUX4026)\n\n"},
      {"agent statement missing its ; repeats the error until the third",
       "agent /bin/a", "\nToo many errors, exiting...\n"},
      {"three unknown statement starts", "a; b;", "\nToo many errors, exiting...\n"},
      {"carriage-return line ends", "agent a;\r\n",
       "tvgfdtnsmuxd: config: line 1: illegal character 0xd  (SMUX4026)\n\n"},
      {"file cannot be opened", "", "parse: Can't open configuration file missing  (SM1106)\n"},
  };
  for (const fatal_case& c : cases) {
    // The row that expects SM1106 reads a name for which no file is written; the others go through
    // config.
    std::string name = c.message.find("SM1106") != std::string::npos ? "missing" : "config";
    if (name == "config") put(name, c.text);
    // EXPECT_EXIT runs the read in a child process, so neither its exit nor its list entries reach
    // this one, and no clear_config is needed between rows. The expected text is matched as a
    // pattern, while the messages contain dots and parentheses that are meant as themselves, hence
    // literal().
    EXPECT_EXIT(read_config(name.c_str()), ExitedWithCode(1), literal(c.message)) << c.name;
  }
}

}  // namespace
