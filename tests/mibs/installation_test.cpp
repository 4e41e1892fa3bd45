// The installation data of the four packages: every subtree a daemon registers is in its
// object definitions, every registry.mib entry names an object with a value there, and the
// configuration files read without error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "agentlib/list.h"
#include "platform/smux/mib.h"
#include "smuxd/cfg.h"
#include "smuxd/daemon.h"
#include "smuxd/reg.h"
#include "tests/support/test_root.h"

namespace {

const char* packages[] = {"foundation", "server", "storage", "nic"};

std::string data(const std::string& package, const std::string& file) {
  return tvk::test::source_dir() + "/mibs/" + package + "/" + file;
}

TEST(Installation, SubtreesAndRegistryEntriesAreInTheDefinitions) {
  unsetenv("TVK_ROOT");
  for (int i = 0; i < 4; ++i) {
    const daemon_traits& d = daemon_table[i];
    std::string pkg = packages[i];
    ASSERT_EQ(readobjects(data(pkg, std::string(d.program) + ".defs").c_str()), 0) << mib_error();
    for (const char* name : d.subtrees) {
      if (name == nullptr) break;
      mib_object* subtree = text2obj(name);
      ASSERT_NE(subtree, nullptr) << name;
      oid_value* enterprise = text2oid("tvk");
      oid_value* transmission = text2oid("mib-2.10");
      EXPECT_TRUE(oid_is_prefix(enterprise, &subtree->id) || oid_cmp(transmission, &subtree->id) == 0) << name;
      free_oid(enterprise);
      free_oid(transmission);
    }
    ASSERT_EQ(read_registry_mib(data(pkg, "registry.mib").c_str()), 0) << pkg;
    EXPECT_EQ(std::string(mib_registry_dir), "/var/spool/torvek/" + pkg + "/registry");
    EXPECT_GT(mib_count, 0) << pkg;
    list_node* cursor = mib_queue;
    for (int n = 0; n < mib_count; ++n) {
      auto* entry = static_cast<mib_entry*>(list_walk(&mib_queue, &cursor, WALK_NEXT));
      ASSERT_NE(entry, nullptr);
      mib_object* object = text2obj(entry->name);
      ASSERT_NE(object, nullptr) << pkg << " " << entry->name;
      EXPECT_NE(object->syntax, nullptr) << entry->name;
    }
    free_mib_queue();
  }
}

TEST(Installation, ConfigurationFilesRead) {
  unsetenv("TVK_ROOT");
  clear_config();
  EXPECT_EQ(read_config(data("foundation", "config").c_str()), 0);
  EXPECT_EQ(read_config(data("server", "config").c_str()), 0);
  EXPECT_EQ(read_config((tvk::test::source_dir() + "/mibs/mailcfg").c_str()), 0);
  int agents = 0;
  while (agent_list != nullptr) {
    auto* entry = static_cast<agent_entry*>(list_remove(&agent_list, LIST_HEAD));
    EXPECT_EQ(entry->program[0], '/') << entry->program;
    EXPECT_GE(entry->argument_count, 1) << entry->program;
    free_agent_entry(entry);
    ++agents;
  }
  EXPECT_EQ(agents, 5);
  clear_config();
}

}  // namespace
