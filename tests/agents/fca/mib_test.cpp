// The agent's attribute tables against the storage package's installation data: each
// attribute is the MIB object of its name at the place the numbering rule gives it, with the
// syntax and access of its type, bound in registry.mib to its family's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "agentlib/list.h"
#include "agentlib/registry.h"
#include "agents/fca/tables.h"
#include "platform/smux/mib.h"
#include "smuxd/reg.h"
#include "tests/support/test_root.h"

namespace {

std::string oid_text(const oid_value& oid) {
  char text[256] = {};
  oid_to_dot(&oid, text, sizeof text);
  return text;
}

std::string oid_of(const char* name) {
  const mib_object* o = text2obj(name);
  return o != nullptr ? oid_text(o->id.value()) : std::string("(none: ") + name + ")";
}

TEST(fca_mib, every_attribute_is_its_mib_object_and_bound) {
  unsetenv("TVK_ROOT");
  const std::string data = tvk::test::source_dir() + "/mibs/storage/";
  ASSERT_EQ(readobjects((data + "tvgstorsmuxd.defs").c_str()), 0) << mib_error();
  ASSERT_EQ(read_registry_mib((data + "registry.mib").c_str()), 0);
  std::map<std::string, const mib_entry*> bound;
  list_node* cursor = mib_queue;
  for (int n = 0; n < mib_count; ++n) {
    auto* e = static_cast<const mib_entry*>(list_walk(&mib_queue, &cursor, WALK_NEXT));
    bound[e->name] = e;
  }
  const std::string fibre = oid_of("tvkFibreArray"), storage = oid_of("tvkSsStorageSys");
  // Each family the next arc from 2 below the fibre array, from 3 below the storage
  // systems (after the storage boxes' .2), in the order of the tables.
  int fibre_arc = 2, storage_arc = 3;
  for (const fca_group& g : fca_groups) {
    const bool storage_family = g.family >= fca_family::chassis;
    const std::string group = storage_family ? storage + "." + std::to_string(storage_arc++)
                                             : fibre + "." + std::to_string(fibre_arc++);
    for (std::size_t i = 0; i < g.attributes.size(); ++i) {
      const fca_attribute& a = g.attributes[i];
      SCOPED_TRACE(a.name);
      const std::string column = std::to_string(i + 1);
      std::string want = g.instances == 0 ? group + "." + column : group + ".1.1." + column;
      if (g.family == fca_family::misc && i < 3) want = oid_of("tvkFcaMibRev") + "." + column;  // the revision group
      EXPECT_EQ(oid_of(a.name), want);
      const mib_object* o = text2obj(a.name);
      ASSERT_NE(o, nullptr);
      ASSERT_NE(o->syntax, nullptr);
      std::string syntax = a.type == STRING ? "DisplayString" : a.type == RAW ? "OctetString" : "Gauge";
      if (g.family == fca_family::misc && i < 3) syntax = "INTEGER";
      EXPECT_EQ(std::string(o->syntax->name), syntax);
      EXPECT_EQ(o->access, a.access == RD_WR ? MIB_READ_WRITE : MIB_READ_ONLY);
      ASSERT_EQ(bound.count(a.name), 1u);
      const mib_entry* e = bound[a.name];
      EXPECT_EQ(std::string(e->sub_path), std::string("fca/") + g.file);
      EXPECT_EQ(e->table, g.instances > 0 ? 1 : 0);
      EXPECT_EQ(e->table_index, g.instances > 0 ? g.instances : e->table_index);
    }
  }
  free_mib_queue();
}

}  // namespace
