// Look-ups from the kept root descriptor see the tree the root path names at each request:
// files changed below it, the root moved away and another put in its place, the root
// removed and made again, TVK_ROOT changed, and no root at all.
#include "web/os/rootlookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace {

// What a request sees of "/data/file.txt": its text's length, or -1 when it is not there.
long seen(const char* path = "/data/file.txt") {
  os_root_lookup lookup = os_root_begin();
  struct stat status {};
  return os_root_stat(lookup, path, &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

TEST(RootLookup, EachRequestSeesTheTreeTheRootNamesThen) {
  tvk::test::test_root root(false);
  tvk::test::test_root other(false);  // now TVK_ROOT names this one
  const std::string first = root.path();
  const std::string second = other.path();
  auto use = [](const std::string& path) { setenv("TVK_ROOT", path.c_str(), 1); };
  use(first);
  const struct {
    const char* what;
    std::function<void()> change;
    long length;  // of "/data/file.txt" as the request after the change sees it
  } steps[] = {
      {"nothing there", [] {}, -1},
      {"a file made", [&] { tvk::test::write_file(first + "/data/file.txt", "1"); }, 1},
      {"the file rewritten", [&] { tvk::test::write_file(first + "/data/file.txt", "22"); }, 2},
      {"the root moved away, another in its place",
       [&] {
         fs::rename(first, first + ".old");
         tvk::test::write_file(first + "/data/file.txt", "333");
       },
       3},
      {"the old root gone as well", [&] { fs::remove_all(first + ".old"); }, 3},
      {"the root removed and made again, empty",
       [&] {
         fs::remove_all(first);
         fs::create_directories(first);
       },
       -1},
      {"then filled", [&] { tvk::test::write_file(first + "/data/file.txt", "4444"); }, 4},
      {"TVK_ROOT names another root", [&] { use(second); }, -1},
      {"which gets the file", [&] { tvk::test::write_file(second + "/data/file.txt", "55555"); }, 5},
      {"back to the first", [&] { use(first); }, 4},
      {"TVK_ROOT with a trailing slash", [&] { use(first + "/"); }, 4},
      {"the root a link to the other", [&] {
         fs::rename(first, first + ".moved");
         fs::create_directory_symlink(second, first);
         use(first);
       },
       5},
      {"the link turned to the moved one", [&] {
         fs::remove(first);
         fs::create_directory_symlink(first + ".moved", first);
       },
       4},
      {"the root missing", [&] {
         fs::remove(first);
         fs::remove_all(first + ".moved");
       },
       -1},
      {"no root: the machine's own paths", [&] { unsetenv("TVK_ROOT"); }, -1},
  };
  for (const auto& step : steps) {
    step.change();
    // Twice: the request that finds a changed root and the one after it.
    EXPECT_EQ(seen(), step.length) << step.what;
    EXPECT_EQ(seen(), step.length) << step.what;
  }
  use(second);
  // Leading slashes doubled, and the root itself.
  EXPECT_EQ(seen("//data/file.txt"), 5);
  EXPECT_GE(seen("/"), 0);
}

}  // namespace
