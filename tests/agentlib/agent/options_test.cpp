// The agents' common option reader: the common letters with both families of messages, the
// poll limit, and an agent's own letters through its handler.
#include "agentlib/agent/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"

namespace {

// Runs read_agent_options over a table of command lines and compares its result, the runtime's
// global switches, the text on standard error and the letters the handler recorded. Four option
// sets vary the letters, message family, poll limit, handler and usage function. The switches and
// this vector are shared by all cases, so the loop resets them before each reading; otherwise one
// case's effects would show up in the next.
std::vector<std::string> taken;  // "<letter>=<argument>" as the handler saw them

// Covers the handler's four answers. Refused and declined letters return before the push at the
// end, so they leave no trace in taken: "-s NOT_OK" is declined and sets_disabled still becomes -1
// through the common reading, while "-s maybe" is recorded as "s=maybe".
int agent_letters(int letter, const char* argument) {
  std::string arg = argument != nullptr ? argument : "";
  switch (letter) {
    case 'x':
      if (arg == "bad") return OPTION_REFUSED;
      break;
    case 'c':
      // Recorded here because OPTION_LAST returns past the common push below.
      taken.push_back("c=" + arg);
      return OPTION_LAST;
    case 's':  // a common letter the agent reads in its own way: any word but OK disables
      if (arg == "OK" || arg == "NOT_OK") return OPTION_DECLINED;
      set_sets_enabled(-1);
      break;
    case 'd':
      break;
    default:
      return OPTION_DECLINED;
  }
  taken.push_back(std::string(1, static_cast<char>(letter)) + "=" + arg);
  return OPTION_TAKEN;
}

void short_usage(const char* program) { std::fprintf(stderr, "usage of %s\n", program); }

// With no handler, "-x" is an unknown letter here, although health_like accepts it. The limit of
// 60 turns "-p 90" into 60.
const agent_options host_like = {.letters = "hp:s:t:i",
                                 .messages = option_messages::coded,
                                 .max_poll_interval = 60,
                                 .option = nullptr,
                                 .usage = nullptr};
// A max_poll_interval of 0 means no limit, so "-p 90" stays 90.
const agent_options health_like = {.letters = "hp:s:t:ix:",
                                   .messages = option_messages::coded,
                                   .max_poll_interval = 0,
                                   .option = agent_letters,
                                   .usage = nullptr};
// The "d" has no colon and so takes no argument; the handler's null check turns that into the
// record "d=".
const agent_options scsi_like = {.letters = "dhp:s:t:i",
                                 .messages = option_messages::plain,
                                 .max_poll_interval = 0,
                                 .option = agent_letters,
                                 .usage = short_usage};
const agent_options fca_like = {.letters = "hp:c:s:t:i",
                                .messages = option_messages::plain,
                                .max_poll_interval = 0,
                                .option = agent_letters,
                                .usage = nullptr};

// Takes args by value because the argument vector needs writable strings that live through the
// call. The program name goes in before any pointer is taken, since inserting can move the
// strings. The closing null is not counted in the size passed.
int read(const agent_options& options, std::vector<std::string> args) {
  args.insert(args.begin(), "tvgtestd");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return read_agent_options(static_cast<int>(args.size()), argv.data(), options);
}

// The defaults describe a reading that changed nothing but cleared ignore_stop, so a case names
// only the fields it expects to differ.
struct outcome {
  int interval = 30;
  int sets = 0;
  int traps = 0;
  int ignore = 0;
};

TEST(AgentOptions, CommonAndOwnLettersOfEveryFamily) {
  struct {
    const char* what;
    const agent_options* options;
    std::vector<std::string> args;
    int result;
    outcome after;
    const char* message;  // on standard error, "" for nothing
    std::vector<std::string> taken;
  } cases[] = {
      {"poll cut to the limit", &host_like, {"-p", "90"}, 0, {.interval = 60}, "", {}},
      {"poll without a limit", &health_like, {"-p", "90"}, 0, {.interval = 90}, "", {}},
      {"poll 0 is 1", &host_like, {"-p", "0"}, 0, {.interval = 1}, "", {}},
      {"negative poll, coded", &host_like, {"-p", "-1"}, -1, {},
       "tvgtestd: Invalid polling rate  (SMUX3002)\n", {}},
      {"negative poll, plain", &scsi_like, {"-p", "-1"}, -1, {},
       "tvgtestd: Bad poll time argument\n", {}},
      {"switches", &host_like, {"-s", "NOT_OK", "-t", "NOT_OK", "-i"}, 0,
       {.sets = -1, .traps = -1, .ignore = 1}, "", {}},
      {"bad set word, coded", &host_like, {"-s", "maybe"}, -1, {},
       "tvgtestd: Bad set argument: maybe  (SMUX3005)\n", {}},
      {"bad trap word, plain", &scsi_like, {"-t", "ok"}, -1, {},
       "tvgtestd: Bad trap argument: ok\n", {}},
      {"unknown letter, coded, with the usage", &host_like, {"-x"}, -1, {},
       "tvgtestd: Unknown command line option: x  (SMUX3022)\n", {}},
      {"missing argument", &host_like, {"-p"}, -1, {},
       "tvgtestd: Unknown command line option: p  (SMUX3022)\n", {}},
      {"unknown letter, plain, the agent's usage", &scsi_like, {"-q"}, -1, {},
       "tvgtestd: Unknown command line option: q\nusage of tvgtestd\n", {}},
      {"-h", &host_like, {"-h"}, -1, {}, "USAGE tvgtestd: \n", {}},
      {"-h, the agent's usage", &scsi_like, {"-h"}, -1, {}, "usage of tvgtestd\n", {}},
      {"own letter with an argument", &health_like, {"-x", "9", "-p", "5"}, 0, {.interval = 5},
       "", {"x=9"}},
      {"own letter without one", &scsi_like, {"-d", "-i"}, 0, {.ignore = 1}, "", {"d="}},
      {"own letter refused", &health_like, {"-x", "bad", "-p", "5"}, -1, {}, "", {}},
      {"a common letter read the agent's way", &scsi_like, {"-s", "maybe"}, 0, {.sets = -1}, "",
       {"s=maybe"}},
      {"the agent's way declined", &scsi_like, {"-s", "NOT_OK"}, 0, {.sets = -1}, "", {}},
      {"a letter that ends the options", &fca_like, {"-p", "7", "-c", "/dev/hba/a", "-s", "x"},
       0, {.interval = 7}, "", {"c=/dev/hba/a"}},
      {"options read before a bad one keep their effect", &host_like, {"-i", "-p", "-3"}, -1,
       {.ignore = 1}, "tvgtestd: Invalid polling rate", {}},
  };
  prog_name = "tvgtestd";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    poll_interval = 30;
    sets_disabled = 0;
    traps_disabled = 0;
    ignore_stop = 1;  // cleared by every reading
    taken.clear();
    testing::internal::CaptureStderr();
    int result = read(*c.options, c.args);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(poll_interval, c.after.interval);
    EXPECT_EQ(sets_disabled, c.after.sets);
    EXPECT_EQ(traps_disabled, c.after.traps);
    EXPECT_EQ(ignore_stop, c.after.ignore);
    EXPECT_EQ(taken, c.taken);
    // An empty message demands complete silence; any other text need only occur somewhere in the
    // output, so a case may give just the start of a line.
    if (*c.message == '\0') {
      EXPECT_EQ(err, "");
    } else {
      // Each log line carries its time stamp; compare the messages without them.
      std::string text;
      for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        // The newline stays with its line, so a message spanning two lines, such as an error
        // followed by the usage, can still be matched. An unfinished last line is taken to the
        // end.
        std::string line = err.substr(at, end == std::string::npos ? end : end - at + 1);
        // A stamp is 16 characters with blanks at positions 3 and 15. A line such as "usage of
        // tvgtestd" has "g" at position 3 and is kept whole.
        text += line.size() > 16 && line[3] == ' ' && line[15] == ' ' ? line.substr(16) : line;
        at = end == std::string::npos ? err.size() : end + 1;
      }
      EXPECT_NE(text.find(c.message), std::string::npos) << err;
    }
  }
}

// The first reading stops at a bad letter. A reader that kept its place in the arguments would
// begin the second one past "-p" and leave the interval at 30 instead of 12.
TEST(AgentOptions, ASecondReadingStartsAfresh) {
  prog_name = "tvgtestd";
  testing::internal::CaptureStderr();
  EXPECT_EQ(read(host_like, {"-x"}), -1);
  testing::internal::GetCapturedStderr();
  poll_interval = 30;
  EXPECT_EQ(read(host_like, {"-p", "12"}), 0);
  EXPECT_EQ(poll_interval, 12);
}

}  // namespace
