// Statements of the config and mailcfg language.
#include "smuxd/cfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "smuxd/parse.h"

list_node* agent_list = nullptr;
list_node* alarm_Q = nullptr;
std::int32_t smux_debug = 0;

namespace {

constexpr keyword_row config_keywords[] = {
    {.text = "agent", .code = KW_AGENT},
    {.text = "debug", .code = KW_DEBUG},
    {.text = "mail", .code = KW_MAIL},
    {.text = "ENABLED", .code = KW_ENABLED},
    {.text = "DISABLED", .code = KW_DISABLED},
};

// The ';' that ends a mail or debug statement; anything else there is named and skipped.
void end_statement(int line) {
  if (parse_kind() != TOKEN_SEMICOLON)
    parse_error_quoted("Found \"", parse_text(), "\" Missing ';'", line, 0);
  parse_next();
}

// agent [=] program {argument} ;
// The statement is read whole into local storage first, so nothing is allocated before it
// is complete (a fatal error on the way leaves nothing behind).
void parse_agent(int) {
  parse_after_keyword();
  char program[AGENT_PROGRAM_FIELD] = "";
  expect_string(program, sizeof program, 1);
  char arguments[AGENT_MAX_ARGS][TOKEN_SIZE];
  int count = 0;
  while (count < AGENT_MAX_ARGS) {
    if (is_string_kind(parse_kind())) {
      std::snprintf(arguments[count], TOKEN_SIZE, "%s", parse_text());
    } else if (parse_kind() == TOKEN_NUMBER) {
      std::snprintf(arguments[count], TOKEN_SIZE, "%d", static_cast<int>(parse_value()));
    } else {
      break;
    }
    ++count;
    parse_next();
  }
  // Up to the ';' every token is taken as a string and dropped.
  char dropped[AGENT_PROGRAM_FIELD];
  while (parse_kind() != TOKEN_SEMICOLON) expect_string(dropped, sizeof dropped, 1);
  parse_next();

  // No memory: the statement is abandoned without a message.
  agent_entry* entry = new_agent_entry();
  if (entry == nullptr) return;
  std::memcpy(entry->program, program, sizeof program);
  for (int i = 0; i < count; ++i) {
    entry->arguments[i] = strdup(arguments[i]);
    if (entry->arguments[i] == nullptr) {
      free_agent_entry(entry);
      return;
    }
    entry->argument_count = static_cast<std::uint8_t>(i + 1);
  }
  if (list_insert(&agent_list, entry, LIST_TAIL) == nullptr) free_agent_entry(entry);
}

// mail [=] command ;
void parse_mail(int line) {
  parse_after_keyword();
  char command[MAIL_COMMAND_SIZE] = "";
  expect_string(command, sizeof command, 1);
  auto* entry = static_cast<mail_entry*>(std::malloc(sizeof(mail_entry)));
  if (entry == nullptr) {
    char detail[PARSE_DETAIL_SIZE];
    std::snprintf(detail, sizeof detail, "Can't malloc space: %d bytes\n",
                  static_cast<int>(sizeof(mail_entry)));
    parse_error(detail, line, 0);
    return;
  }
  entry->kind = KW_MAIL;
  entry->enabled = 1;
  entry->command = entry->command_text;
  std::memcpy(entry->command_text, command, sizeof command);
  if (list_insert(&alarm_Q, entry, LIST_TAIL) == nullptr) {
    std::free(entry);
    parse_error("Can't insert on alarm_Q\n", line, 0);
    return;
  }
  end_statement(line);
}

// debug [=] number ;
void parse_debug(int line) {
  parse_after_keyword();
  expect_number(&smux_debug, NUMBER_LONG, 1);
  end_statement(line);
}

constexpr statement_row config_statements[] = {
    {.code = KW_AGENT, .parse = parse_agent},
    {.code = KW_MAIL, .parse = parse_mail},
    {.code = KW_DEBUG, .parse = parse_debug},
};

}  // namespace

int read_config(const char* path) {
  return parse_file(path, config_keywords, config_statements);
}

agent_entry* new_agent_entry() {
  auto* entry = static_cast<agent_entry*>(std::calloc(1, sizeof(agent_entry)));
  if (entry != nullptr) entry->mailbox = -1;
  return entry;
}

void free_agent_entry(void* entry) {
  auto* agent = static_cast<agent_entry*>(entry);
  if (agent == nullptr) return;
  for (char* argument : agent->arguments) std::free(argument);
  std::free(agent);
}

void clear_config() {
  while (agent_list != nullptr) free_agent_entry(list_remove(&agent_list, LIST_HEAD));
  while (alarm_Q != nullptr) std::free(list_remove(&alarm_Q, LIST_HEAD));
  smux_debug = 0;
}
