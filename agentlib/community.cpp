// Community search and single-value reads. No text from the community file or a caller
// reaches a shell unquoted: getone gets its community and OID as separate arguments.
#include "agentlib/community.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agentlib/build.h"
#include "agentlib/command.h"
#include "agentlib/log.h"
#include "platform/fs.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// Finds a community string that the local SNMP daemon answers to and reads single values with it.
// A search parses the community file into local and remote entries and runs getone with them,
// taking output that holds the value mark as an answer. The reads go through query_value, which
// searches on first use and then keeps the community for later reads. The kept string and the
// count of failed searches last for the process until reset_community_search clears them.
constexpr const char* community_file = "/etc/netmgt/snmpd.comm";
constexpr int failure_limit = 50;
constexpr int line_size = 128;    // lines of at most 127 characters
constexpr int output_size = 512;  // getone's collected output
// The leading newline means the mark is found only at the start of a line after the first; its 7
// characters are what query_value's offset of 8 builds on.
constexpr const char* value_mark = "\nValue:";

// Counts whole searches that found nothing, not single entries that failed their test.
int failures = 0;
char* kept = nullptr;

struct entry {
  std::string community;
  bool local;
  bool write;
};

// One counting line: "ip COMMUNITY ADDRESS ACCESS"; false for comments, other lines and
// entries with access NONE.
bool parse_line(const char* line, entry* out) {
  if (line[0] == '#') return false;
  char words[4][line_size];
  // Each width of 127 leaves room for the NUL in a word of line_size bytes, so the format must
  // change together with line_size.
  int n = std::sscanf(line, "%127s %127s %127s %127s", words[0], words[1], words[2], words[3]);
  if (n < 4 || std::strcmp(words[0], "ip") != 0) return false;
  std::string access(words[3]);
  // Access words match in either case, so "write" counts as WRITE, while the leading "ip" must be
  // lower case.
  for (char& c : access) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (access == "NONE") return false;
  out->community = words[1];
  out->local = std::strcmp(words[2], "127.0.0.1") == 0 || std::strcmp(words[2], "0.0.0.0") == 0;
  out->write = access == "WRITE";
  return true;
}

bool answered(const char* output) { return std::strstr(output, value_mark) != nullptr; }

bool test_common(const std::string& community) {
  std::string getone = tvk::command_path("getone");
  const char* argv[] = {getone.c_str(), "127.0.0.1", community.c_str(), "1.3.6.1.2.1.1.1.0",
                        nullptr};
  char output[output_size];
  return run_program(argv, output, sizeof output) == 0 && answered(output);
}

bool test_foundation(const std::string& community) {
  std::string su = tvk::command_path("su");
  // su -c takes one string that a shell parses again, so the path and the community are each
  // quoted; run_program alone would not need it.
  std::string command = tvk::shell_quote(tvk::command_path("getone")) + " 127.0.0.1 " +
                        tvk::shell_quote(community) + " 1.3.6.1.2.1.1.6.0";
  const char* argv[] = {su.c_str(), "root", "-c", command.c_str(), nullptr};
  char output[output_size];
  return run_program(argv, output, sizeof output) == 0 && answered(output);
}

char* give(const std::string& community) { return strdup(community.c_str()); }

char* fail(const char* oid) {
  // The test is for equality so that the message appears once: the 51st failure logs it, and from
  // then on the searches return before they get here.
  if (++failures == failure_limit + 1)
    write_log(stderr,
              "\nFailed to find a valid Community String from %s,\nPlease fix it and verify "
              "the following command works:\n   \"getone 127.0.0.1 your_community_string "
              "%s\n",
              community_file, oid);
  return nullptr;
}

// Local entries in file order; remote ones as candidates, the last read first.
bool read_entries(std::vector<entry>* local, std::vector<entry>* remote) {
  std::FILE* file = tvk::fs_fopen(community_file, "r");
  if (file == nullptr) return false;
  char line[line_size];
  entry e;
  while (std::fgets(line, sizeof line, file)) {
    if (!parse_line(line, &e)) continue;
    // With local A and remote B, C, D in file order, the candidates are tried as A, D, C, B.
    if (e.local)
      local->push_back(e);
    else
      remote->insert(remote->begin(), e);
  }
  std::fclose(file);
  return true;
}

}  // namespace

char* find_community_common() {
  constexpr const char* oid = "1.3.6.1.2.1.1.1.0";
  if (failures > failure_limit) return nullptr;
  std::vector<entry> local, remote;
  if (!read_entries(&local, &remote)) return fail(oid);
  // The first that answers, local entries first.
  for (const auto* group : {&local, &remote})
    for (const entry& each : *group)
      if (test_common(each.community)) return give(each.community);
  return fail(oid);
}

char* find_community_foundation() {
  constexpr const char* oid = "1.3.6.1.2.1.1.6.0";
  if (failures > failure_limit) return nullptr;
  std::vector<entry> local, remote;
  if (!read_entries(&local, &remote)) return fail(oid);
  // The last "WRITE" community that answers wins; without one, the first that answers.
  std::string found;
  // Once something has answered, only WRITE entries are still tested. If a READ entry answers
  // first and two WRITE entries answer later, the second WRITE entry is returned.
  bool have = false;
  for (const auto* group : {&local, &remote})
    for (const entry& each : *group)
      if ((!have || each.write) && test_foundation(each.community)) {
        found = each.community;
        have = true;
      }
  return have ? give(found) : fail(oid);
}

char* find_community() {
  if constexpr (tvk::build.pkg == tvk::package::foundation) return find_community_foundation();
  return find_community_common();
}

void reset_community_search() {
  failures = 0;
  // The kept string came from strdup in give, so free is its match; query_value owns it and
  // callers never see the pointer.
  std::free(kept);
  kept = nullptr;
}

namespace {

// The text after "\nValue:" and one separating character, or nullptr.
const char* query_value(const char* oid, char* output) {
  // A failed search leaves kept null, so the next read searches again; a failed read leaves the
  // kept community in place.
  if (kept == nullptr && (kept = find_community()) == nullptr) return nullptr;
  std::string getone = tvk::command_path("getone");
  const char* argv[] = {getone.c_str(), "127.0.0.1", kept, oid, nullptr};
  if (run_program(argv, output, output_size) != 0) return nullptr;
  const char* mark = std::strstr(output, value_mark);
  if (mark == nullptr) return nullptr;
  std::size_t rest = std::strlen(mark);
  // "\nValue: 42\n" yields "42\n". When the output ends right after the mark, rest is 7 and the
  // result is an empty string instead of a pointer past the NUL.
  return rest >= 8 ? mark + 8 : mark + rest;
}

}  // namespace

int snmp_get_text(const char* oid, char* buffer) {
  char output[output_size];
  const char* value = query_value(oid, output);
  if (value == nullptr) return -1;
  // output holds at most 511 characters and the mark with its separator takes 8, so 503 is the
  // longest value possible after a separator.
  std::size_t n = strnlen(value, 503);
  std::memcpy(buffer, value, n);
  buffer[n] = '\0';
  return 0;
}

int snmp_get_int(const char* oid, int* result) {
  char output[output_size];
  const char* value = query_value(oid, output);
  if (value == nullptr) return -1;
  *result = std::atoi(value);
  return 0;
}
