// The single-instance lock and the clean-up rule it decides: only the process that holds the
// lock may remove a directory of the registry.
#include "agentlib/agent/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "platform/fs.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;
using tvk::test::test_root;

// Relies on flock treating two separate opens of one file as rivals, even inside one process. A
// second descriptor can therefore play another process, either holding the lock (held_elsewhere)
// or probing for it (lockable_elsewhere). The code under test keeps its lock outside the fixture,
// so SetUp and TearDown both release it. The tests compare what take_instance_lock and
// owns_registry answer with whether the row file outlives remove_agent_tree.
class instance_lock : public ::testing::Test {
 protected:
  void SetUp() override {
    prog_name = "tvgtestd";
    release_instance_lock();
    ASSERT_TRUE(tvk::test::write_file(root / "/var/spool/test/rows/row.1", "running copy"));
  }
  void TearDown() override {
    release_instance_lock();
    if (other >= 0) close(other);
  }

  // Another process's lock: a description of the file of its own.
  void held_elsewhere() {
    std::string path = instance_lock_path("tvgtestd");
    make_dirs(path.c_str(), 0);
    other = tvk::fs_open(path.c_str(), O_RDWR | O_CREAT, 0640);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  }
  bool lockable_elsewhere() const {
    // Without O_CREAT a missing file also gives false, so false means "held" only where the file
    // is known to exist.
    int fd = tvk::fs_open(instance_lock_path("tvgtestd").c_str(), O_RDWR);
    bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
  }
  bool rows_there() const { return fs::exists(root / "/var/spool/test/rows/row.1"); }

  test_root root;
  int other = -1;
};

TEST_F(instance_lock, TheFileIsNamedByTheProgramUnderTheRoot) {
  EXPECT_EQ(instance_lock_path("tvghostd"), "/var/run/tvghostd.lock");
  ASSERT_EQ(take_instance_lock(), 0);
  EXPECT_TRUE(fs::exists(root / "/var/run/tvgtestd.lock"));
  EXPECT_FALSE(lockable_elsewhere());
  EXPECT_EQ(take_instance_lock(), 0) << "taken again by its holder";
  release_instance_lock();
  EXPECT_TRUE(lockable_elsewhere());
}

TEST_F(instance_lock, ARefusedCopyRemovesNoDirectory) {
  held_elsewhere();
  EXPECT_EQ(take_instance_lock(), -1);
  EXPECT_EQ(owns_registry(), 0);
  // The result is 0 whether or not the directory goes, so only the row file shows the difference.
  EXPECT_EQ(remove_agent_tree("/var/spool/test/rows"), 0);
  EXPECT_TRUE(rows_there());

  // Closing the sole descriptor of this open file drops its flock.
  close(other);
  other = -1;
  ASSERT_EQ(take_instance_lock(), 0);
  EXPECT_EQ(owns_registry(), 1);
  release_instance_lock();
  EXPECT_EQ(owns_registry(), 1) << "a clean-up may release the lock first";
  EXPECT_EQ(remove_agent_tree("/var/spool/test/rows"), 0);
  EXPECT_FALSE(rows_there());
}

TEST_F(instance_lock, ALockFileThatCannotBeMadeDoesNotStopTheAgent) {
  // "/var/run" is a file: no lock file can be made below it.
  ASSERT_TRUE(tvk::test::write_file(root / "/var/run", "not a directory"));
  EXPECT_EQ(take_instance_lock(), 0);
  EXPECT_EQ(owns_registry(), 1);
}

TEST_F(instance_lock, AForkedChildThatGivesItUpLeavesTheAgentsLock) {
  ASSERT_EQ(take_instance_lock(), 0);
  // The child inherits the same open file description. An explicit LOCK_UN there would free the
  // parent's lock too, while closing the child's descriptor leaves it held.
  pid_t child = fork();
  if (child == 0) {
    release_instance_lock();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(lockable_elsewhere());
}

}  // namespace
