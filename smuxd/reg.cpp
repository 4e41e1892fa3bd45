// Statements of the registry.mib language.
#include "smuxd/reg.h"

#include <cstdlib>

#include "agentlib/log.h"
#include "smuxd/parse.h"

// Parses registry.mib through parse_file, which picks a handler by each statement's first token.
// The registry and table_index handlers set globals that the entry handler reads, so they must
// precede the entries relying on them. Each accepted entry is copied to the heap and appended to
// mib_queue, which build_pairs_table later drains.
char mib_registry_dir[REGISTRY_DIR_SIZE] = "";
std::uint8_t mib_table_index = 0;
list_node* mib_queue = nullptr;
int mib_count = 0;

namespace {

constexpr keyword_row registry_keywords[] = {
    {.text = "registry", .code = KW_REGISTRY},
    {.text = "table_index", .code = KW_TABLE_INDEX},
    {.text = "ITEM", .code = KW_ITEM},
    {.text = "SCALAR", .code = KW_SCALAR},
    {.text = "TABLE", .code = KW_TABLE},
    {.text = "ENABLED", .code = KW_ENABLED},
    {.text = "DISABLED", .code = KW_DISABLED},
};

[[noreturn]] void entry_fatal(const char* reason) { fatal_exit("%s: %s", parse_program(), reason); }

// sub-path [name] [SCALAR | TABLE], beginning at a string token.
void parse_registry_entry(int) {
  if (mib_registry_dir[0] == '\0') entry_fatal("Data registry path required");
  mib_entry entry{};
  entry.attr_index = -1;
  // The field holds 59 characters; a longer sub-path would name another file, so the
  // entry is refused (after the range error) rather than cut.
  bool refused = expect_string(entry.sub_path, sizeof entry.sub_path, 1) == EXPECT_CUT;
  // Only a TOKEN_STRING is taken as the name; a bare word lexes as TOKEN_WORD, leaves the name
  // empty and ends the program below.
  if (parse_kind() == TOKEN_STRING) expect_string(entry.name, sizeof entry.name, 1);
  bool kind = false;
  if (parse_kind() == KW_SCALAR || parse_kind() == KW_TABLE) {
    kind = true;
    entry.table = parse_kind() == KW_TABLE ? 1 : 0;
    // Copied now, so a later table_index statement leaves this entry alone: after "table_index 2",
    // a TABLE gets 2 and a SCALAR 0.
    entry.table_index = entry.table ? mib_table_index : 0;
    parse_next();
  }
  if (entry.name[0] == '\0') entry_fatal("Mib entry name required");
  if (entry.sub_path[0] == '\0') entry_fatal("Data registry file sub-path required");
  if (!kind) entry_fatal("Entry type required (SCALAR/TABLE)");
  // Returning only here means the entry's tokens are consumed and parsing resumes at the next
  // statement.
  if (refused) return;

  // No memory: the entry is abandoned without a message.
  auto* queued = static_cast<mib_entry*>(std::malloc(sizeof(mib_entry)));
  if (queued == nullptr) return;
  *queued = entry;
  if (list_insert(&mib_queue, queued, LIST_TAIL) == nullptr) {
    std::free(queued);
    fatal_exit("%s: Can't insert on queue: %s", parse_program(), entry.name);
  }
  // Must match the queue length, since build_pairs_table sizes its array by it.
  ++mib_count;
}

// registry [=] directory
void parse_registry(int) {
  parse_after_keyword();
  expect_string(mib_registry_dir, sizeof mib_registry_dir, 1);
}

// table_index [=] number
void parse_table_index(int) {
  parse_after_keyword();
  // Only the low byte is stored: 300 becomes 44.
  expect_number(&mib_table_index, NUMBER_BYTE, 1);
}

constexpr statement_row registry_statements[] = {
    {.code = KW_REGISTRY, .parse = parse_registry},
    {.code = KW_TABLE_INDEX, .parse = parse_table_index},
    {.code = TOKEN_STRING, .parse = parse_registry_entry},
};

}  // namespace

int read_registry_mib(const char* path) {
  // Without this, an entry ahead of this file's registry statement would pass the check using the
  // previous file's directory.
  mib_registry_dir[0] = '\0';
  return parse_file(path, registry_keywords, registry_statements);
}

void free_mib_queue() {
  while (mib_queue != nullptr) std::free(list_remove(&mib_queue, LIST_HEAD));
  mib_count = 0;
}
