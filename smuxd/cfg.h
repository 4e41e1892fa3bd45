// The config and mailcfg language: agent, mail and debug statements, and the records they
// leave for the daemon (the agent list, alarm_Q, the debug flag), which accumulate over
// every file read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agentlib/list.h"

inline constexpr int AGENT_MAX_ARGS = 10;
inline constexpr std::size_t AGENT_PROGRAM_SIZE = 256;
inline constexpr std::size_t AGENT_PROGRAM_FIELD = 80;  // at most 79 characters from a file
inline constexpr std::size_t MAIL_COMMAND_SIZE = 512;

// One agent statement; later also one connected agent.
struct agent_entry {
  std::int32_t mailbox;               // -1 from the configuration; the agent's once connected
  char program[AGENT_PROGRAM_SIZE];   // the program path as written; the agent's name
  char* arguments[AGENT_MAX_ARGS];    // malloc'd copies in order; null after the last
  std::uint8_t argument_count;
};

// One mail statement: a command that receives every trap text.
struct mail_entry {
  std::uint8_t kind;     // the statement's keyword code, KW_MAIL
  std::uint8_t enabled;  // 1
  char* command;         // command_text
  char command_text[MAIL_COMMAND_SIZE];
};

extern list_node* agent_list;  // agent_entry, in file order
extern list_node* alarm_Q;     // mail_entry, in file order
extern std::int32_t smux_debug;  // the debug statement's value; 0 unless set

// Reads one file of the language: 0, or -1 when an error was reported or the keyword table
// could not be loaded.
int read_config(const char* path);

// A zeroed entry with mailbox -1, or nullptr when no memory is left; free_agent_entry
// releases it with its argument copies.
agent_entry* new_agent_entry();
void free_agent_entry(void* entry);

// Empties the agent list and alarm_Q and clears the debug flag.
void clear_config();
