// The agents' command line: the options every agent shares (-h, -p, -s, -t, -i) read in
// one place, with the messages of the agent's family, and the agent's own letters handed
// to a handler of its own.
#pragma once

// Results of an agent's option handler.
inline constexpr int OPTION_TAKEN = 0;     // the agent's letter, done; reading goes on
inline constexpr int OPTION_REFUSED = -1;  // a bad option: the handler has logged why
inline constexpr int OPTION_DECLINED = 1;  // not the agent's: the common meaning applies
inline constexpr int OPTION_LAST = 2;      // taken, and nothing after it is read as an option

// The texts of the common options' errors.
enum class option_messages {
  // "%s: Invalid polling rate  (SMUX3002)\n", "%s: Bad %s argument: %s  (SMUX3005)\n",
  // "%s: Unknown command line option: %c  (SMUX3022)\n"
  coded,
  // "%s: Bad poll time argument\n", "%s: Bad %s argument: %s\n",
  // "%s: Unknown command line option: %c\n"
  plain,
};

// What an agent reads: its getopt string and how the common letters behave for it.
struct agent_options {
  // The getopt string with the common letters and the agent's own ("hp:s:t:ix:"); a
  // common letter that is missing from it is unknown to the agent.
  const char* letters;
  option_messages messages = option_messages::coded;
  // A -p above this is cut to it; 0: no limit.
  int max_poll_interval = 0;
  // Asked first for every letter of the string that getopt returns, with its argument
  // (nullptr for a letter without one); OPTION_DECLINED hands a common letter to its common
  // meaning and makes any other letter unknown. nullptr: the agent has no letters of its own.
  int (*option)(int letter, const char* argument) = nullptr;
  // The usage text of -h and of an unknown letter; nullptr: print_usage (agentlib/usage.h).
  void (*usage)(const char* program) = nullptr;
};

// Reads the options of argv (getopt from a full reset, so a second start reads them
// again), after clearing ignore_stop. The common letters:
//   -h            the usage text, and the start fails
//   -p seconds    negative: the poll message, the start fails; else set_poll_interval
//                 (0 stored as 1) of the seconds, cut to max_poll_interval
//   -s OK|NOT_OK  set_sets_enabled(0 / -1); another word: the "set" message, the start fails
//   -t OK|NOT_OK  set_traps_enabled the same way, with "trap"
//   -i            ignore_stop = 1
// An unknown letter, or a letter whose argument is missing, logs the unknown-option message
// with the letter and the usage text. Messages go through write_log to standard error with
// prog_name first. 0 when every option was read (or a handler said OPTION_LAST), -1 at the
// first bad one; options read before it keep their effect. Words after the options
// (operands) are left alone; optind points at the first of them.
int read_agent_options(int argc, char** argv, const agent_options& options);
