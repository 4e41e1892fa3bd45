/*
 * Tests the file helpers: removing trees, copying files, making directories and listing them. Each
 * test that touches the disk has its own scratch root. The helpers are given plain absolute paths,
 * and the results are looked up under that root, which also shows that the paths were mapped
 * there.
 */
#include "agentlib/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "agentlib/build.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;
using tvk::test::read_file;
using tvk::test::test_root;
using tvk::test::write_file;

// Asking to remove the registry root itself returns 0 but deletes nothing, while a directory below
// it goes as usual.
TEST(RemoveTree, KeepsTheRegistryRoot) {
  test_root root;
  std::string reg = tvk::build.registry_root;
  write_file(root / (reg + "/health/misc"), "x");
  EXPECT_EQ(remove_tree(reg.c_str()), 0);
  EXPECT_TRUE(fs::exists(root / (reg + "/health/misc")));
  EXPECT_EQ(remove_tree((reg + "/health").c_str()), 0);
  EXPECT_FALSE(fs::exists(root / (reg + "/health")));
  EXPECT_TRUE(fs::exists(root / reg));
}

// If a shell saw this name, it would split at the blank and the semicolon and create victim, so
// both the root and the working directory are checked for it.
TEST(RemoveTree, PathTextIsNeverInterpreted) {
  test_root root;
  write_file(root / "/data/a b;touch victim/f", "x");
  write_file(root / "/data/keep", "x");
  EXPECT_EQ(remove_tree("/data/a b;touch victim"), 0);
  EXPECT_FALSE(fs::exists(root / "/data/a b;touch victim"));
  EXPECT_TRUE(fs::exists(root / "/data/keep"));
  EXPECT_FALSE(fs::exists(root / "/data/victim"));
  EXPECT_FALSE(fs::exists("victim"));
}

TEST(RemoveTree, WildcardInTheLastComponent) {
  test_root root;
  write_file(root / "/reg/host/filesys.1", "x");
  write_file(root / "/reg/host/filesys.2", "x");
  write_file(root / "/reg/host/misc", "x");
  EXPECT_EQ(remove_tree("/reg/host/filesys.*"), 0);
  EXPECT_FALSE(fs::exists(root / "/reg/host/filesys.1"));
  EXPECT_FALSE(fs::exists(root / "/reg/host/filesys.2"));
  EXPECT_TRUE(fs::exists(root / "/reg/host/misc"));
}

TEST(RemoveTree, MissingPathIsNoError) {
  test_root root;
  EXPECT_EQ(remove_tree("/no/such/tree"), 0);
}

// Only the files directly inside are copied: an existing target is overwritten and the
// subdirectory is left out.
TEST(CopyFiles, DirectoryFilesAndSingleFile) {
  test_root root;
  write_file(root / "/from/a", "A");
  write_file(root / "/from/b c", "B");
  write_file(root / "/from/sub/d", "D");
  write_file(root / "/to/a", "old");
  EXPECT_EQ(copy_dir_files("/from", "/to"), 0);
  EXPECT_EQ(read_file(root / "/to/a"), "A");
  EXPECT_EQ(read_file(root / "/to/b c"), "B");
  EXPECT_FALSE(fs::exists(root / "/to/sub"));

  EXPECT_EQ(copy_file("/from/a", "/to/renamed"), 0);
  EXPECT_EQ(read_file(root / "/to/renamed"), "A");
  // The target is now an existing directory, so the file goes inside it under its own name.
  fs::create_directories(root / "/into");
  EXPECT_EQ(copy_file("/from/b c", "/into"), 0);
  EXPECT_EQ(read_file(root / "/into/b c"), "B");
  EXPECT_EQ(copy_file("/from/none", "/to/x"), -1);
}

// With 0 the last component counts as a file name and is not created; with 1 it becomes a
// directory too.
TEST(MakeDirs, EveryLevelOptionallyTheLast) {
  test_root root;
  make_dirs("/var/x/y/z/file", 0);
  EXPECT_TRUE(fs::is_directory(root / "/var/x/y/z"));
  EXPECT_FALSE(fs::exists(root / "/var/x/y/z/file"));
  struct stat st{};
  ASSERT_EQ(stat((root / "/var/x/y").c_str(), &st), 0);
  // The mask drops the file type bits, leaving just the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  make_dirs("/var/x/w", 1);
  EXPECT_TRUE(fs::is_directory(root / "/var/x/w"));
}

TEST(DirEntries, IteratesAndReportsEmptiness) {
  test_root root;
  fs::create_directories(root / "/d");
  EXPECT_EQ(dir_is_empty("/d"), 1);
  // A missing directory counts as empty, not as an error.
  EXPECT_EQ(dir_is_empty("/missing"), 1);
  write_file(root / "/d/one", "");
  write_file(root / "/d/two", "");
  EXPECT_EQ(dir_is_empty("/d"), 0);

  std::set<std::string> seen;
  char name[256];
  // Null starts a new scan, and the open directory is kept here between calls. The scan sets it
  // back to null at its end, so the same variable can serve the next one.
  DIR* handle = nullptr;
  while (next_dir_entry("/d", name, sizeof name, &handle) == 0) seen.insert(name);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(seen, (std::set<std::string>{"one", "two"}));
  EXPECT_EQ(next_dir_entry("/missing", name, sizeof name, &handle), -1);
}

TEST(CopyMem, CopiesAndCounts) {
  // Zeroed, because only three bytes are copied and the fourth has to end the text.
  char to[4] = {};
  EXPECT_EQ(copy_mem(to, "abc", 3), 3);
  EXPECT_STREQ(to, "abc");
}

}  // namespace
