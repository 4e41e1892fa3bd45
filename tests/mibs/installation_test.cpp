// The installation data of the four packages: every subtree a daemon registers is in its
// object definitions, every registry.mib entry names an object with a value there and every
// such object is bound, and the configuration files read without error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
      EXPECT_TRUE(oid_is_prefix(oid_arcs(*enterprise), subtree->id.span()) ||
                  oid_cmp(oid_arcs(*transmission), subtree->id.span()) == 0)
          << name;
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

// The aggregates a definition file declares (tables and entries: syntax Aggregate), and the
// parent each object names, read from its lines as docs/smux-daemons.md gives them.
struct definitions {
  std::set<std::string> aggregates;
  std::map<std::string, std::string> parent;
};
definitions read_definitions(const std::string& file) {
  definitions d;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name, oid, syntax;
    if (!(words >> name >> oid) || name.starts_with("--")) continue;
    if (words >> syntax && syntax == "Aggregate") d.aggregates.insert(name);
    d.parent[name] = oid.substr(0, oid.find('.'));
  }
  return d;
}

// Every object with a value below a subtree the daemon registers is bound by a registry.mib
// entry, so nothing is published that can only answer noSuchName; every entry binds an
// object the daemon serves, a column of a table (an object whose parent is an entry) as
// TABLE and any other object as SCALAR. Groups, tables and entries carry no value; an
// object outside the subtrees (sysName, named in traps) is the SNMP daemon's.
TEST(Installation, EveryPublishedObjectIsBound) {
  unsetenv("TVK_ROOT");
  std::vector<std::string> unbound, misplaced;
  for (int i = 0; i < 4; ++i) {
    const daemon_traits& d = daemon_table[i];
    std::string pkg = packages[i];
    std::string defs = data(pkg, std::string(d.program) + ".defs");
    ASSERT_EQ(readobjects(defs.c_str()), 0) << mib_error();
    definitions shape = read_definitions(defs);
    auto served = [&](const mib_object* object) {
      for (const char* name : d.subtrees) {
        if (name == nullptr) break;
        const mib_object* subtree = text2obj(name);
        if (subtree != nullptr && oid_is_prefix(subtree->id.span(), object->id.span())) return true;
      }
      return false;
    };
    ASSERT_EQ(read_registry_mib(data(pkg, "registry.mib").c_str()), 0) << pkg;
    std::map<std::string, bool> bound;  // name: bound as TABLE
    list_node* cursor = mib_queue;
    for (int n = 0; n < mib_count; ++n) {
      auto* entry = static_cast<mib_entry*>(list_walk(&mib_queue, &cursor, WALK_NEXT));
      ASSERT_NE(entry, nullptr);
      bound[entry->name] = entry->table != 0;
    }
    free_mib_queue();
    for (const auto& [name, table] : bound) {
      mib_object* object = text2obj(name.c_str());
      bool column = shape.aggregates.count(shape.parent[name]) != 0;
      if (object == nullptr || !served(object) || column != table)
        misplaced.push_back(pkg + " " + name + (table ? " TABLE" : " SCALAR"));
    }
    for (mib_object* o = mib_first(); o != nullptr; o = o->next)
      if (o->syntax != nullptr && served(o) && bound.count(o->name) == 0)
        unbound.push_back(pkg + " " + o->name);
  }
  EXPECT_THAT(unbound, testing::IsEmpty());
  EXPECT_THAT(misplaced, testing::IsEmpty());
}

// A name that two packages' definitions carry (another MIB's object that a trap of one
// package names) has one OID in both.
TEST(Installation, ObjectsOfSeveralPackagesAgree) {
  unsetenv("TVK_ROOT");
  std::map<std::string, std::pair<std::string, std::vector<uint32_t>>> seen;  // name: package, OID
  std::vector<std::string> differ;
  for (int i = 0; i < 4; ++i) {
    std::string pkg = packages[i];
    ASSERT_EQ(readobjects(data(pkg, std::string(daemon_table[i].program) + ".defs").c_str()), 0) << mib_error();
    for (mib_object* o = mib_first(); o != nullptr; o = o->next) {
      const std::vector<uint32_t>& arcs = o->id.arcs;
      auto [at, fresh] = seen.try_emplace(o->name, pkg, arcs);
      if (!fresh && at->second.second != arcs) differ.push_back(o->name + (" of " + at->second.first) + " and " + pkg);
    }
  }
  EXPECT_THAT(differ, testing::IsEmpty());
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
