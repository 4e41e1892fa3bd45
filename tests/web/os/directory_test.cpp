// Directory trees for the files the library writes.
#include "web/os/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;

// Builds directory trees below a test root and looks on the disk for the result. The library calls
// get paths as the system names them, while the checks put the root in front of the same paths.
// One test walks a table of paths, then looks at mode and working directory; the other puts a
// plain file where a directory is needed.
TEST(DirectoryTest, MissingDirectoriesOfThePathAreMade) {
  tvk::test::test_root root;
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  struct tree_case {
    const char* path;
    const char* made;     // the deepest directory that must exist afterwards
    const char* absent;   // what must not be made (the file name part)
  };
  const tree_case cases[] = {
      {.path = "/var/spool/torvek/wbem/cache/USER0001/PORT08FD/page.frm",
       .made = "/var/spool/torvek/wbem/cache/USER0001/PORT08FD", .absent = "/var/spool/torvek/wbem/cache/USER0001/PORT08FD/page.frm"},
      {.path = "/var/spool/torvek/wbem/a\\b\\c/", .made = "/var/spool/torvek/wbem/a/b/c", .absent = nullptr},
      {.path = "/var/spool/torvek/wbem//double//x.txt", .made = "/var/spool/torvek/wbem/double", .absent = "/var/spool/torvek/wbem/double/x.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TvkKrnoBuildDirectory(c.path), 0) << c.path;
    EXPECT_TRUE(fs::is_directory(root / c.made)) << c.path;
    if (c.absent) {
      EXPECT_FALSE(fs::exists(root / c.absent)) << c.path;
    }
  }
  // Zeroed so that a failed stat leaves mode 0, which the comparison with 0755 reports.
  struct stat status {};
  stat((root / "/var/spool/torvek/wbem/a/b").c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  // The working directory of the process is never changed.
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);
}

TEST(DirectoryTest, AFileInTheWayFails) {
  tvk::test::test_root root;
  ASSERT_TRUE(tvk::test::write_file(root / "/var/spool/torvek/wbem/plain", "x"));
  // A regular file cannot hold sub, hence -1. The path without a slash has no directory part, so
  // there is nothing to make and the answer is 0.
  EXPECT_EQ(TvkKrnoUnsafeBuildDirectory("/var/spool/torvek/wbem/plain/sub/file"), -1);
  EXPECT_EQ(TvkKrnoUnsafeBuildDirectory("nodirectory"), 0);
}

}  // namespace
