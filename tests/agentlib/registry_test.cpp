// Registry records in memory: naming, lists, descriptors, deletion and the dump.
#include "agentlib/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/build.h"
#include "agentlib/log.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::test_root;
namespace fs = std::filesystem;

std::string reg(const std::string& rest) { return std::string(tvk::build.registry_root) + rest; }

// The index is read from the numeric parts at the end of the name and stops at the first part that
// is no number: "temp.x.1" gives only 1. With parse 0 the same path gives no index. The name is
// the path below the registry root, and a path outside it, such as "misc", is kept as it is.
TEST(CreateObject, NameAndInstanceFromThePath) {
  test_root root;
  struct row {
    std::string path;
    int parse;
    const char* name;
    std::vector<int> index;
  } rows[] = {
      {reg("/health/misc"), 1, "health/misc", {}},
      {reg("/health/fan.1.2"), 1, "health/fan.1.2", {1, 2}},
      {reg("/health/fan.1.2"), 0, "health/fan.1.2", {}},
      {reg("/qra/lgc.-1"), 1, "qra/lgc.-1", {-1}},
      {reg("/health/temp.x.1"), 1, "health/temp.x.1", {1}},
      {"misc", 1, "misc", {}},
  };
  for (const auto& r : rows) {
    OBJECT_T* o = create_object(nullptr, 1, r.path.c_str(), r.parse, 0, 0);
    ASSERT_NE(o, nullptr) << r.path;
    EXPECT_STREQ(o->name, r.name);
    EXPECT_EQ(std::vector<int>(o->TableIndex, o->TableIndex + o->index_len), r.index) << r.path;
    // With no items and no data the record is only its header.
    EXPECT_EQ(o->nbytes, OBJECT_HEADER_SIZE);
    EXPECT_EQ(o->items, 0u);
    free_object(o);
  }
  // create_object makes the directory at once, although no record file has been written yet.
  EXPECT_TRUE(fs::is_directory(root / reg("/health")));
}

TEST(CreateObject, RefusesWhatDoesNotFitItsField) {
  test_root root;
  std::string long_path = reg("/health/") + std::string(70, 'p');
  EXPECT_EQ(create_object(nullptr, 1, long_path.c_str(), 0, 0, 0), nullptr);
  // These 72 characters fit the 100 bytes of the path field but not the 60 of the name field, so
  // the name's limit is tested apart from the path's.
  std::string long_name = "/" + std::string(40, 'a') + "/" + std::string(30, 'b');
  EXPECT_EQ(create_object(nullptr, 1, long_name.c_str(), 0, 0, 0), nullptr);
}

// The ids 5, 3, 5 come out as b, a, c: the lower id first, and equal ids in the order they were
// created. Ids may repeat but names may not, so a second "t/a" is refused even under the unused id
// 9.
TEST(ObjectList, OrderedByIdAndNamesUnique) {
  test_root root;
  list_node* list = nullptr;
  OBJECT_T* a = create_object(&list, 5, reg("/t/a").c_str(), 0, 0, 0);
  OBJECT_T* b = create_object(&list, 3, reg("/t/b").c_str(), 0, 0, 0);
  OBJECT_T* c = create_object(&list, 5, reg("/t/c").c_str(), 0, 0, 0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(create_object(&list, 9, reg("/t/a").c_str(), 0, 0, 0), nullptr);
  // The walk starts with the cursor at the list head and ends when list_walk returns null.
  list_node* cursor = list;
  std::vector<std::string> order;
  while (auto* o = static_cast<OBJECT_T*>(list_walk(&list, &cursor, WALK_NEXT)))
    order.push_back(o->name);
  EXPECT_EQ(order, (std::vector<std::string>{"t/b", "t/a", "t/c"}));
  // An id of 0 means search by name, and a null name means search by id.
  EXPECT_EQ(find_object(&list, 0, "t/c"), c);
  EXPECT_EQ(find_object(&list, 3, nullptr), b);
  EXPECT_EQ(find_object(&list, 4, nullptr), nullptr);
  EXPECT_EQ(find_object(&list, 0, "t/zz"), nullptr);
  delete_object(&list, nullptr, 0);
  EXPECT_EQ(list, nullptr);
}

TEST(ObjectIds, CounterStartsAtOne) {
  uint32_t first = next_object_id();
  // Other tests in the same process may already have drawn ids, so the first value is only known
  // to be at least 1.
  EXPECT_GE(first, 1u);
  EXPECT_EQ(next_object_id(), first + 1);
}

// The arguments select what goes: an id alone, an object with id 0, an object without a list, or,
// with neither object nor id, the entire list. An id that is not in the list gives -1, but with no
// list at all the call succeeds.
TEST(DeleteObject, ByItsArguments) {
  test_root root;
  list_node* list = nullptr;
  OBJECT_T* a = create_object(&list, 1, reg("/d/a").c_str(), 0, 0, 0);
  OBJECT_T* b = create_object(&list, 2, reg("/d/b").c_str(), 0, 0, 0);
  create_object(&list, 3, reg("/d/c").c_str(), 0, 0, 0);
  // Only a and b get a file. The third object exists in memory alone, so deleting the whole list
  // must also cope with a record that was never written.
  for (OBJECT_T* o : {a, b}) log_data(o);
  ASSERT_TRUE(fs::exists(root / reg("/d/a")));

  EXPECT_EQ(delete_object(&list, nullptr, 99), -1);  // id not present
  EXPECT_EQ(delete_object(&list, nullptr, 2), 0);    // by id: file unlinked
  EXPECT_FALSE(fs::exists(root / reg("/d/b")));
  EXPECT_EQ(delete_object(&list, a, 0), 0);          // by the object's id
  EXPECT_FALSE(fs::exists(root / reg("/d/a")));
  EXPECT_EQ(find_object(&list, 1, nullptr), nullptr);

  OBJECT_T* loose = create_object(nullptr, 7, reg("/d/loose").c_str(), 0, 0, 0);
  log_data(loose);
  EXPECT_EQ(delete_object(nullptr, loose, 0), 0);    // outside a list: tree removal
  EXPECT_FALSE(fs::exists(root / reg("/d/loose")));
  EXPECT_EQ(delete_object(nullptr, nullptr, 5), 0);
  EXPECT_EQ(delete_object(&list, nullptr, 0), 0);    // the whole list
  EXPECT_EQ(list, nullptr);
}

int accept_all(int, OBJECT_T*, ITEM_T*, void*) { return 1; }

TEST(DefineItem, DescriptorFieldsAndLookup) {
  test_root root;
  OBJECT_T* o = create_object(nullptr, 1, reg("/h/misc").c_str(), 0, 8, 2);
  ASSERT_NE(o, nullptr);
  ITEM_T* items = object_items(o);
  char* data = object_data(o);
  std::string sixty(60, 'n');
  define_item(4, &items[0], sixty.c_str(), 4, UNSIGNED, RD_WR, ENABLED, data, accept_all);
  define_item(5, &items[1], "tvkHeOther", 4, SIGNED, RD, DISABLED, data + 4, nullptr);
  // A value's offset counts from its own descriptor. The first value lies 2 * 80 = 160 bytes after
  // descriptor 0. The second lies 4 bytes further on, but its descriptor does too by 80, so its
  // offset is 84.
  EXPECT_EQ(items[0].offset, OBJECT_HEADER_SIZE + 2 * ITEM_SIZE - OBJECT_HEADER_SIZE);
  EXPECT_EQ(items[1].offset, 2 * ITEM_SIZE + 4 - ITEM_SIZE);
  EXPECT_EQ(items[0].size, 4);
  EXPECT_EQ(items[0].len, 4);
  EXPECT_EQ(items[0].index, 4);
  EXPECT_EQ(item_name(&items[0]), sixty);  // 60 characters, no terminator
  EXPECT_EQ(item_set_handler(&items[0]), &accept_all);
  EXPECT_EQ(item_set_handler(&items[1]), nullptr);
  // The result is the position in the record, 1, not the index 5 given to define_item.
  EXPECT_EQ(lookup_item(o, "tvkHeOther"), 1);
  EXPECT_EQ(lookup_item(o, sixty.c_str()), 0);
  EXPECT_EQ(lookup_item(o, "tvkHeOth"), -1);
  // The stored name fills all 60 bytes without a terminator, so a comparison of those bytes alone
  // would wrongly accept this name of 61.
  EXPECT_EQ(lookup_item(o, (sixty + "x").c_str()), -1);
  free_object(o);
}

TEST(ItemValues, TextIsBoundedAndPadded) {
  test_root root;
  OBJECT_T* o = create_object(nullptr, 1, reg("/h/s").c_str(), 0, 8, 1);
  ITEM_T* item = object_items(o);
  define_item(0, item, "tvkText", 8, STRING, RD_WR, ENABLED, object_data(o), nullptr);
  // The fill makes leftover bytes visible. The long text is cut to 7 characters and a terminator,
  // and the shorter one after it must clear the remaining six bytes, or old text would go into the
  // record file.
  std::memset(object_data(o), 'z', 8);
  item_set_text(item, "abcdefghijk");
  EXPECT_EQ(item_text(item), "abcdefg");
  item_set_text(item, "ab");
  EXPECT_EQ(item_text(item), "ab");
  EXPECT_EQ(std::string(object_data(o), 8), std::string("ab\0\0\0\0\0\0", 8));
  free_object(o);
}

// Prints to a temporary file and reads it back; the rewind is needed between writing and reading
// the same stream. Lines are collected first because a stamp can stand anywhere in the text.
std::string dump(const OBJECT_T* o) {
  std::FILE* tmp = std::tmpfile();
  print_object(tmp, o, 1);
  std::rewind(tmp);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, tmp)) text += buf;
  std::fclose(tmp);
  // Drop each piece's time stamp ("Mon dd hh:mm:ss ", 16 characters) and prefix.
  const std::string prefix = log_prefix;
  std::string plain;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = text.find(prefix, pos);
    if (at == std::string::npos) {
      plain += text.substr(pos);
      break;
    }
    // The text ends where the next stamp begins, 16 characters before the prefix. For the first
    // piece pos is 0 and the prefix is at 16, so nothing is added.
    plain += text.substr(pos, at - 16 - pos);
    pos = at + prefix.size();
  }
  return plain;
}

TEST(PrintObject, EveryTypeAsTheDumpShowsIt) {
  test_root root;
  // dump finds the stamps by this prefix, so it must be set and must not occur in the names or
  // values printed.
  set_log_prefix("tvgtest");
  OBJECT_T* o = create_object(nullptr, 1, reg("/h/misc").c_str(), 0, 20, 4);
  ITEM_T* items = object_items(o);
  char* data = object_data(o);
  define_item(0, &items[0], "tvkU", 4, UNSIGNED, RD, ENABLED, data, nullptr);
  define_item(1, &items[1], "tvkS", 4, SIGNED, RD_WR, ENABLED, data + 4, nullptr);
  define_item(2, &items[2], "tvkR", 4, RAW, WR, DISABLED, data + 8, nullptr);
  define_item(3, &items[3], "tvkO", 8, OID, RD, ENABLED, data + 12, nullptr);
  // Above the range of a signed 32-bit number, so printing it as signed would show a negative
  // value.
  item_set_u32(&items[0], 4000000000u);
  item_set_i32(&items[1], -5);
  std::memcpy(data + 8, "\x0a\xff\x01\x02", 4);
  // A RAW value prints len bytes, not size, so the fourth byte does not appear. The bytes are in
  // hex without leading zeros: "A FF 1".
  items[2].len = 3;
  item_set_text(&items[3], "1.3.6");
  EXPECT_EQ(dump(o),
            "\n*** h/misc - " + reg("/h/misc") + "\n" +
                "\"                tvkU\"  UNSIGNED ENABLED    RD: 4000000000\n"
                "\"                tvkS\"    SIGNED ENABLED RD/WR: -5\n"
                "\"                tvkR\"       RAW DISABLED    WR: \nA FF 1 \n"
                "\"                tvkO\"       OID ENABLED    RD: \n1.3.6\n");
  free_object(o);
}

}  // namespace
