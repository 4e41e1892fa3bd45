// The common options of the agents and their two families of messages.
#include "agentlib/agent/options.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agentlib/usage.h"

namespace {

// A word that no setter takes: the setter refuses it and the agent reports the word.
constexpr int refused_switch = 9999;

void bad_poll(option_messages messages) {
  if (messages == option_messages::coded)
    write_log(stderr, "%s: Invalid polling rate  (SMUX3002)\n", prog_name);
  else
    write_log(stderr, "%s: Bad poll time argument\n", prog_name);
}

void bad_switch(option_messages messages, const char* what, const char* word) {
  if (messages == option_messages::coded)
    write_log(stderr, "%s: Bad %s argument: %s  (SMUX3005)\n", prog_name, what, word);
  else
    write_log(stderr, "%s: Bad %s argument: %s\n", prog_name, what, word);
}

void unknown_letter(const agent_options& options, int letter) {
  if (options.messages == option_messages::coded)
    write_log(stderr, "%s: Unknown command line option: %c  (SMUX3022)\n", prog_name, letter);
  else
    write_log(stderr, "%s: Unknown command line option: %c\n", prog_name, letter);
}

void usage(const agent_options& options) {
  if (options.usage != nullptr)
    options.usage(prog_name);
  else
    print_usage(prog_name);
}

int switch_value(const char* word) {
  if (std::strcmp(word, "OK") == 0) return 0;
  if (std::strcmp(word, "NOT_OK") == 0) return -1;
  return refused_switch;
}

// The common meaning of a letter: 0, -1 after its message, or 1 when it has none.
int common_option(const agent_options& options, int letter, const char* argument) {
  // A string that gives a valued letter no ':' leaves it without its meaning.
  if (argument == nullptr && (letter == 'p' || letter == 's' || letter == 't')) return 1;
  switch (letter) {
    case 'h':
      usage(options);
      return -1;
    case 'p': {
      int seconds = std::atoi(argument);
      if (seconds < 0) {
        bad_poll(options.messages);
        return -1;
      }
      if (options.max_poll_interval > 0 && seconds > options.max_poll_interval)
        seconds = options.max_poll_interval;
      set_poll_interval(seconds);
      return 0;
    }
    case 's':
      if (set_sets_enabled(switch_value(argument)) == 0) return 0;
      bad_switch(options.messages, "set", argument);
      return -1;
    case 't':
      if (set_traps_enabled(switch_value(argument)) == 0) return 0;
      bad_switch(options.messages, "trap", argument);
      return -1;
    case 'i':
      ignore_stop = 1;
      return 0;
    default:
      return 1;
  }
}

}  // namespace

int read_agent_options(int argc, char** argv, const agent_options& options) {
  ignore_stop = 0;
  opterr = 0;
  optind = 0;  // a full reset of getopt's own state as well
  int letter;
  while ((letter = getopt(argc, argv, options.letters)) != -1) {
    if (letter != '?' && letter != ':') {
      int verdict = options.option != nullptr ? options.option(letter, optarg) : OPTION_DECLINED;
      if (verdict == OPTION_TAKEN) continue;
      if (verdict == OPTION_LAST) return 0;
      if (verdict != OPTION_DECLINED) return -1;
      int common = common_option(options, letter, optarg);
      if (common == 0) continue;
      if (common < 0) return -1;
    }
    unknown_letter(options, letter == '?' || letter == ':' ? optopt : letter);
    usage(options);
    return -1;
  }
  return 0;
}
