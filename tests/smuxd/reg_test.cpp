/*
 * Writes registry.mib texts, has them read, and compares the entries queued, the registry
 * directory, the result and the messages with what each text should give. The reader works on
 * global state: the queue with its count and the table index last from one read to the next, while
 * the directory is cleared by each read. Tests must therefore reset the queue and index
 * themselves. Counted errors let reading go on and give -1 at the end; missing parts of an entry
 * exit at once and are tested in a child process.
 */
#include "smuxd/reg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/smuxd/conf_dir.h"

namespace {

using testing::ExitedWithCode;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using tvk::test::literal;

// Copies the fields that depend on the text, so that whole queues can be compared as vectors.
struct entry {
  std::string name;
  std::string sub_path;
  int table;
  int table_index;
  bool operator==(const entry&) const = default;
};

// Lets a failed comparison print entries readably; it has to stay in the namespace of entry to be
// found.
std::ostream& operator<<(std::ostream& out, const entry& e) {
  return out << "{" << e.name << ", " << e.sub_path << ", " << e.table << ", " << e.table_index
             << "}";
}

std::vector<entry> entries() {
  std::vector<entry> out;
  list_node* cursor = mib_queue;
  while (auto* e = static_cast<mib_entry*>(list_walk(&mib_queue, &cursor, WALK_NEXT))) {
    // No statement in these texts sets these three, so each entry must still hold its starting
    // values.
    EXPECT_EQ(e->get_method, nullptr);
    EXPECT_EQ(e->set_method, nullptr);
    EXPECT_EQ(e->attr_index, -1);
    out.push_back({e->name, e->sub_path, e->table, e->table_index});
  }
  // The separate count must agree with the entries actually reached by walking the queue.
  EXPECT_EQ(static_cast<int>(out.size()), mib_count);
  return out;
}

class reg : public tvk::test::conf_dir {
 protected:
  void SetUp() override {
    conf_dir::SetUp();
    // The globals outlive a test, so whatever ran earlier in this process must not leak into the
    // expected entries.
    free_mib_queue();
    mib_table_index = 0;
  }
  void TearDown() override {
    free_mib_queue();
    conf_dir::TearDown();
  }
  // Runs the reader in the test process, so it suits only texts without a fatal error; those need
  // EXPECT_EXIT.
  int read(const std::string& text, std::string& err) {
    put("registry.mib", text);
    CaptureStderr();
    int result = read_registry_mib("registry.mib");
    err = GetCapturedStderr();
    return result;
  }
};

constexpr const char* root_line = "registry \"/var/spool/torvek/foundation/registry\"\n";

struct registry_case {
  const char* name;
  std::string text;
  int result;
  std::string directory;
  // Checked even when the result is -1: entries read before and after a counted error stay queued.
  std::vector<entry> entries;
  std::vector<std::string> messages;
};

TEST_F(reg, statement_table) {
  // Names, sub-paths and directories hold at most 59 characters, but going over has different
  // effects. A sub-path of 60 drops its entry, while a MIB name or a directory is cut to 59 and
  // used; all three give -1. A directory of a slash and 59 letters thus keeps the slash and 58.
  const std::string at59(59, 's');
  const std::string at60(60, 's');
  const registry_case cases[] = {
      {"no entries", root_line, 0, "/var/spool/torvek/foundation/registry", {}, {}},
      {"an installed file",
       std::string(root_line) +
           "/* host objects */\n"
           "\"host/misc\"   \"tvkHoMibCondition\"  SCALAR\n"
           "table_index 1\n"
           "\"host/cpu\"    \"tvkHoCpuUtilMin\"    TABLE\n"
           "\"host/cpu\"    \"tvkHoCpuUtilMax\"    TABLE\n",
       0,
       "/var/spool/torvek/foundation/registry",
       {{"tvkHoMibCondition", "host/misc", 0, 0},
        {"tvkHoCpuUtilMin", "host/cpu", 1, 1},
        {"tvkHoCpuUtilMax", "host/cpu", 1, 1}},
       {}},
      {"= after the keywords; table_index only for later TABLE entries",
       "registry = /r\n\"a/t\" \"early\" TABLE table_index = 2 \"a/t\" \"late\" TABLE "
       "\"a/s\" \"scalar\" SCALAR",
       0,
       "/r",
       {{"early", "a/t", 1, 0}, {"late", "a/t", 1, 2}, {"scalar", "a/s", 0, 0}},
       {}},
      {"table_index keeps its low byte", "registry /r table_index 0x102 \"a\" \"t\" TABLE", 0,
       "/r", {{"t", "a", 1, 2}}, {}},
      {"a second registry statement replaces the directory",
       "registry /one \"a\" \"x\" SCALAR registry /two \"b\" \"y\" SCALAR",
       0,
       "/two",
       {{"x", "a", 0, 0}, {"y", "b", 0, 0}},
       {}},
      {"ITEM and DISABLED start no statement",
       "registry /r\nITEM\n\"a\" \"x\" SCALAR\nDISABLED",
       -1,
       "/r",
       {{"x", "a", 0, 0}},
       {"tvgfdtnsmuxd: registry.mib: line 2: keyword \"ITEM\" not found  (SMUX4026)\n",
        "tvgfdtnsmuxd: registry.mib: line 4: keyword \"DISABLED\" not found  (SMUX4026)\n"}},
      {"ENABLED starts no statement", "registry /r ENABLED", -1, "/r", {},
       {"keyword \"ENABLED\" not found"}},
      {"a sub-path of 59 characters fits",
       "registry /r \"" + at59 + "\" \"x\" SCALAR",
       0,
       "/r",
       {{"x", at59, 0, 0}},
       {}},
      {"a sub-path of 60 characters is refused; the next entry is read",
       "registry /r\n\"" + at60 + "\" \"x\" SCALAR\n\"b\" \"y\" TABLE",
       -1,
       "/r",
       {{"y", "b", 1, 0}},
       {"tvgfdtnsmuxd: registry.mib: line 2: \"" + std::string(51, 's') +
        "...\" range 1-59 characters\n  (SMUX4026)\n"}},
      {"a MIB name of 60 characters is cut",
       "registry /r \"a\" \"" + std::string(60, 'n') + "\" SCALAR",
       -1,
       "/r",
       {{std::string(59, 'n'), "a", 0, 0}},
       {"range 1-59 characters"}},
      {"a directory of 60 characters is cut",
       "registry /" + std::string(59, 'd') + " \"a\" \"x\" SCALAR",
       -1,
       "/" + std::string(58, 'd'),
       {{"x", "a", 0, 0}},
       {"range 1-59 characters"}},
  };
  for (const registry_case& c : cases) {
    std::string err;
    EXPECT_EQ(read(c.text, err), c.result) << c.name;
    EXPECT_EQ(mib_registry_dir, c.directory) << c.name;
    EXPECT_EQ(entries(), c.entries) << c.name;
    tvk::test::expect_messages(err, c.messages, c.name);
    // SetUp runs once for the whole table. Without this reset, the index 2 left by the 0x102 case
    // (258, low byte 2) would turn up in the later TABLE entry that expects 0.
    free_mib_queue();
    mib_table_index = 0;
  }
}

TEST_F(reg, table_index_is_kept_between_reads_the_directory_is_not) {
  std::string err;
  ASSERT_EQ(read("registry /r table_index 3", err), 0);
  // This text has no table_index of its own; the 3 comes from the read before.
  EXPECT_EQ(read("registry /s \"a\" \"t\" TABLE", err), 0);
  EXPECT_EQ(entries(), (std::vector<entry>{{"t", "a", 1, 3}}));
  // The directory starts empty again with each read.
  put("registry.mib", "\"a\" \"t\" TABLE");
  EXPECT_EXIT(read_registry_mib("registry.mib"), ExitedWithCode(1),
              literal("tvgfdtnsmuxd: Data registry path required\n"));
}

TEST_F(reg, entries_accumulate_over_reads) {
  std::string err;
  ASSERT_EQ(read("registry /r \"a\" \"x\" SCALAR", err), 0);
  // Reading appends and does not empty the queue, so entries keep the order of the reads.
  ASSERT_EQ(read("registry /r \"b\" \"y\" SCALAR", err), 0);
  EXPECT_EQ(entries(), (std::vector<entry>{{"x", "a", 0, 0}, {"y", "b", 0, 0}}));
}

// The pieces of an error output, found in order.
std::string in_order(const std::vector<std::string>& pieces) {
  std::string pattern;
  // Pieces {"a", "b"} give a.*b, with special characters such as the parentheses in (SCALAR/TABLE)
  // escaped. The dot of a POSIX extended expression also matches a newline, so pieces may lie on
  // different lines.
  for (const std::string& piece : pieces) pattern += (pattern.empty() ? "" : ".*") + literal(piece);
  return pattern;
}

struct fatal_case {
  const char* name;
  std::string text;
  std::vector<std::string> output;
};

TEST_F(reg, fatal_table) {
  // A directory may stand without quotes, but an entry starts only with a quoted string. In the
  // second case host/misc is thus counted as an unknown start, the quoted name is then taken for a
  // sub-path, and SCALAR stands where the name should be, which is fatal.
  const fatal_case cases[] = {
      {"entry before any registry statement", "\"host/misc\" \"tvkHoMibCondition\" SCALAR",
       {"tvgfdtnsmuxd: Data registry path required\n"}},
      {"an unquoted sub-path is an unknown start; the name then lacks its own name",
       "registry /r\nhost/misc \"tvkHoMibCondition\" SCALAR",
       {"line 2: keyword \"host/misc\" not found  (SMUX4026)\n",
        "tvgfdtnsmuxd: Mib entry name required\n"}},
      {"no MIB name", "registry /r \"a\" SCALAR", {"tvgfdtnsmuxd: Mib entry name required\n"}},
      {"an unquoted MIB name is no name", "registry /r \"a\" name SCALAR",
       {"tvgfdtnsmuxd: Mib entry name required\n"}},
      {"empty sub-path", "registry /r \"\" \"x\" SCALAR",
       {"tvgfdtnsmuxd: Data registry file sub-path required\n"}},
      {"no kind", "registry /r \"a\" \"x\"\n\"b\" \"y\" SCALAR",
       {"tvgfdtnsmuxd: Entry type required (SCALAR/TABLE)\n"}},
      {"table_index without a number", "registry /r table_index \"3\"",
       {"tvgfdtnsmuxd: registry.mib: line 1: Expect number  (SMUX4026)\n\n"}},
      {"registry without a string leaves no directory", "registry ; \"a\" \"x\" SCALAR",
       {"line 1: Expect string  (SMUX4026)\n", "tvgfdtnsmuxd: Data registry path required\n"}},
      {"three unknown starts", "a b c", {"\nToo many errors, exiting...\n"}},
  };
  for (const fatal_case& c : cases) {
    put("registry.mib", c.text);
    // Each read happens in a child, so the queue and index here stay untouched and need no reset
    // between cases.
    EXPECT_EXIT(read_registry_mib("registry.mib"), ExitedWithCode(1), in_order(c.output))
        << c.name;
  }
}

}  // namespace
