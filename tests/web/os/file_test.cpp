// Directory search, the locking open of shared files, directories, the working directory
// and the runtime file functions, all in a root of their own.
#include "web/os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "tests/support/test_root.h"
#include "web/os/system.h"

namespace {

namespace fs = std::filesystem;
using tvk::test::read_file;
using tvk::test::write_file;

// Runs the file functions against real files below a test root. Tests hand the library system
// paths such as those under WBEM, and use real() to reach the same file directly, so each result
// is checked from outside the library. Locking is tried from forked children, whose exit status
// carries the outcome back. Working directory and creation mask belong to the whole process, so
// the tests that change them have to put them back.
const std::string WBEM = "/var/spool/torvek/wbem";

// The count includes ".", ".." and the descriptor opendir itself holds. That surplus is the same
// at each call, so compare two counts and do not read one as a number of open files.
int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// Runs the check in a child process: its exit status (0 = passed).
int in_child(const std::function<int()>& check) {
  pid_t child = fork();
  // _exit ends the child without running exit handlers or the parent's fixture clean-up a second
  // time. The check's result must fit an exit status, 0 to 255.
  if (child == 0) _exit(check());
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which matches none of the results the checks return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps a root and the starting working directory for each test. TearDown runs before the members
// are destroyed, so the process has gone back to cwd_ by the time root_ goes.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr); }
  void TearDown() override { EXPECT_EQ(chdir(cwd_), 0); }
  std::string real(const std::string& system_path) const { return root_ / system_path; }
  mode_t mode_of(const std::string& system_path) const {
    struct stat status {};
    // lstat reports on a link itself, not its target. If the path is missing, the zeroed status
    // gives mode 0, which no test expects.
    lstat(real(system_path).c_str(), &status);
    return status.st_mode & 07777;
  }
  tvk::test::test_root root_;
  char cwd_[4096] = "";
};

TEST_F(FileTest, StarDotStarFindsEveryEntryWithItsValues) {
  const std::string dir = WBEM + "/find";
  ASSERT_TRUE(write_file(real(dir + "/a.txt"), "12345"));
  ASSERT_TRUE(write_file(real(dir + "/noextension"), "1"));
  fs::create_directory(real(dir + "/sub"));
  fs::create_directory_symlink(real(dir + "/sub"), real(dir + "/link"));

  FindFileInformation record{};
  OSFindHandle handle = OSFindFirstFile((dir + "/*.*").c_str(), &record);
  ASSERT_NE(handle, FIND_NONE);
  // "*.*" is turned into "*". Matched literally it would need a dot in the name and miss
  // "noextension" and "sub".
  EXPECT_STREQ(record.ff_pattern, "*");
  std::map<std::string, FindFileInformation> found;
  // OSFindFirstFile has already filled the record with the first entry, so it is stored before the
  // next one is asked for; a plain while loop would lose it.
  do found[record.ff_name] = record;
  while (OSFindNextFile(handle, &record) == 0);
  EXPECT_EQ(OSFindClose(handle), 0);

  std::set<std::string> names;
  for (const auto& [name, entry] : found) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "noextension", "sub", "link"}));
  struct stat status {};
  stat(real(dir + "/a.txt").c_str(), &status);
  EXPECT_EQ(found["a.txt"].ff_size, 5u);
  EXPECT_EQ(found["a.txt"].ff_write_time, static_cast<uint32_t>(status.st_mtime));
  EXPECT_EQ(found["a.txt"].ff_serial, static_cast<uint32_t>(status.st_ino));
  EXPECT_EQ(found["a.txt"].ff_attributes, 0u);
  EXPECT_EQ(found["sub"].ff_attributes, FIND_DIRECTORY);
  EXPECT_EQ(found["."].ff_attributes, FIND_DIRECTORY);
  // A link is itself, not the directory it names.
  EXPECT_EQ(found["link"].ff_attributes, 0u);
}

TEST_F(FileTest, PatternsMatchShellStyleAndCaseSensitive) {
  const std::string dir = WBEM + "/pattern";
  for (const char* name : {"a1.bug", "a2.BUG", "b.bug", "x*y"}) write_file(real(dir + "/" + name), "");
  struct pattern_case {
    const char* pattern;
    std::set<std::string> names;
  };
  // Case counts in the pattern: "*.bug" passes over a2.BUG, while "a?.*" takes it because its
  // extension is free. Were the backslash an escape, "x\*y" would find the file x*y.
  const pattern_case cases[] = {
      {.pattern = "*.bug", .names = {"a1.bug", "b.bug"}},
      {.pattern = "a?.*", .names = {"a1.bug", "a2.BUG"}},
      {.pattern = "[ab]*.bug", .names = {"a1.bug", "b.bug"}},
      {.pattern = "*.Bug", .names = {}},
      {.pattern = "x\\*y", .names = {}},  // a backslash is no escape
      {.pattern = "x*y", .names = {"x*y"}},
  };
  for (const auto& c : cases) {
    FindFileInformation record{};
    std::set<std::string> names;
    OSFindHandle handle = OSFindFirstFile((dir + "/" + c.pattern).c_str(), &record);
    // With no match the handle is FIND_NONE, the record holds no entry and the set stays empty.
    // The close below is still called, since it accepts FIND_NONE.
    if (handle != FIND_NONE) {
      do names.insert(record.ff_name);
      while (OSFindNextFile(handle, &record) == 0);
    }
    OSFindClose(handle);
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

TEST_F(FileTest, FailedSearchLeavesNothingOpen) {
  // One search finds no matching name, the other no directory. Neither gives the caller a handle
  // to close, so whatever a search opened it must have closed itself.
  int before = open_descriptors();
  FindFileInformation record{};
  EXPECT_EQ(OSFindFirstFile((WBEM + "/*.nothing").c_str(), &record), FIND_NONE);
  EXPECT_EQ(OSFindFirstFile((WBEM + "/missing/*").c_str(), &record), FIND_NONE);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(OSFindNextFile(FIND_NONE, &record), -1);
  EXPECT_EQ(OSFindNextFile(0, &record), -1);
  EXPECT_EQ(OSFindClose(FIND_NONE), 0);
}

TEST_F(FileTest, PathWithoutSlashSearchesTheWorkingDirectory) {
  write_file(real(WBEM + "/here.txt"), "x");
  ASSERT_EQ(OSSetCurrentDirectory(WBEM.c_str()), 0);
  char cwd[512];
  ASSERT_NE(OSGetCurrentDirectory(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), WBEM);  // the system's own path, without the root
  FindFileInformation record{};
  OSFindHandle handle = OSFindFirstFile("here.*", &record);
  ASSERT_NE(handle, FIND_NONE);
  EXPECT_STREQ(record.ff_name, "here.txt");
  EXPECT_STREQ(record.ff_pattern, "here.*");
  OSFindClose(handle);
}

TEST_F(FileTest, FullPathJoinsTheWorkingDirectory) {
  ASSERT_EQ(OSSetCurrentDirectory(WBEM.c_str()), 0);
  struct full_case {
    const char* path;
    const char* full;
  };
  // From /var/spool/torvek/wbem, "../../x" drops wbem and torvek and leaves /var/spool/x. An
  // absolute path ignores the working directory.
  const full_case cases[] = {
      {.path = "/etc/x", .full = "/etc/x"},
      {.path = "./a", .full = "/var/spool/torvek/wbem/a"},
      {.path = "../../x", .full = "/var/spool/x"},
      {.path = "b/c", .full = "/var/spool/torvek/wbem/b/c"},
  };
  for (const auto& c : cases) {
    char buffer[260];
    ASSERT_NE(_fullpath(buffer, c.path, sizeof buffer), nullptr) << c.path;
    EXPECT_STREQ(buffer, c.full) << c.path;
  }
  // The joined path /var/spool/torvek/wbem/b/c needs 27 bytes with its terminator; in 8 bytes the
  // call answers null instead of a cut path.
  char small[8];
  EXPECT_EQ(_fullpath(small, "b/c", sizeof small), nullptr);
}

TEST_F(FileTest, ExclusiveCreateMissingFileAndAppend) {
  const std::string path = WBEM + "/shared.dat";
  // The flags name no write access, yet the write below succeeds, so sopen must add it to the
  // flags it is given.
  int fd = sopen(path.c_str(), O_CREAT | O_EXCL, F_WRLCK, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "one", 3), 3);
  close(fd);
  EXPECT_EQ(sopen(path.c_str(), O_CREAT | O_EXCL, F_WRLCK, 0), -1);
  EXPECT_EQ(errno, EEXIST);

  const std::string missing = WBEM + "/missing.dat";
  EXPECT_EQ(sopen(missing.c_str(), 0, F_RDLCK, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(real(missing)));

  fd = sopen(path.c_str(), O_APPEND, F_WRLCK, 0);
  ASSERT_GE(fd, 0);
  // Append mode moves each write to the end of the file, so this seek must have no effect. Without
  // it "two" would replace "one".
  lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(write(fd, "two", 3), 3);
  close(fd);
  EXPECT_EQ(read_file(real(path)), "onetwo");
}

TEST_F(FileTest, CreatedFilesThatHoldSecretsAreOwnerOnly) {
  // With no mask, the modes seen below come from sopen alone. Each file is asked for with 0664:
  // the names that hold secrets end up 0600, the others lose group write and end up 0644.
  mode_t old_mask = umask(0);
  const std::pair<const char*, mode_t> cases[] = {
      {"TVKKRND.ACL", 0600}, {"COOKIE.DAT", 0600}, {"tvkkrnd.ini", 0600}, {"cache/ABC.bug", 0600},
      {"cache/ABC.tmp", 0600}, {"TVKKRND.CFG", 0644}, {"discover.dat", 0644},
  };
  fs::create_directories(real(WBEM + "/cache"));
  for (const auto& [name, mode] : cases) {
    std::string path = WBEM + "/" + name;
    int fd = sopen(path.c_str(), O_CREAT, F_WRLCK, 0664);
    ASSERT_GE(fd, 0) << name;
    close(fd);
    EXPECT_EQ(mode_of(path), mode) << name;
  }
  // An older 0664 access list is narrowed when it is next opened with create.
  chmod(real(WBEM + "/TVKKRND.ACL").c_str(), 0664);
  close(sopen((WBEM + "/TVKKRND.ACL").c_str(), O_CREAT, F_WRLCK, 0664));
  EXPECT_EQ(mode_of(WBEM + "/TVKKRND.ACL"), 0600u);
  umask(old_mask);
}

TEST_F(FileTest, OpenDoesNotFollowSymbolicLinks) {
  write_file(real("/tmp/target"), "secret");
  fs::create_symlink(real("/tmp/target"), real(WBEM + "/COOKIE.DAT"));
  // Following the link with O_TRUNC would empty the target, so the contents are checked as well as
  // the error.
  EXPECT_EQ(sopen((WBEM + "/COOKIE.DAT").c_str(), O_CREAT | O_TRUNC, F_WRLCK, 0), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(read_file(real("/tmp/target")), "secret");
}

TEST_F(FileTest, LocksExcludeOtherProcessesWithoutWaiting) {
  const std::string path = WBEM + "/TVKKRND.CFG";
  int held = sopen(path.c_str(), O_CREAT, F_WRLCK, 0);
  ASSERT_GE(held, 0);
  auto try_open = [&](int lock) {
    // The inner lambda runs after try_open has returned, so it must hold lock by value. It yields
    // 0 when the open succeeds, 1 when a lock refuses it and 2 for some other error, which keeps a
    // missing file from passing as a held lock.
    return [&, lock] {
      int fd = sopen(path.c_str(), 0, lock, 0);
      if (fd >= 0) return 0;
      return errno == EAGAIN || errno == EACCES ? 1 : 2;
    };
  };
  EXPECT_EQ(in_child(try_open(F_WRLCK)), 1);
  EXPECT_EQ(in_child(try_open(F_RDLCK)), 1);
  EXPECT_EQ(in_child(try_open(F_UNLCK)), 0);  // no lock asked, none refused
  // Closing the descriptor gives the lock up; the same open that was refused above now succeeds.
  close(held);
  EXPECT_EQ(in_child(try_open(F_WRLCK)), 0);

  int reader = sopen(path.c_str(), 0, F_RDLCK, 0);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(in_child(try_open(F_RDLCK)), 0);  // readers share
  EXPECT_EQ(in_child(try_open(F_WRLCK)), 1);
  close(reader);
}

// Classic fcntl record locks belong to the process: they vanish when it closes any descriptor of
// the file, and they never refuse its own second open. Both checks here need a lock that belongs
// to the single open instead.
TEST_F(FileTest, ClosingAnotherDescriptorKeepsTheLock) {
  const std::string path = WBEM + "/TVKKRND.ACL";
  int held = sopen(path.c_str(), O_CREAT, F_WRLCK, 0);
  ASSERT_GE(held, 0);
  // Another part of the process reads the same file and closes it again.
  close(::open(real(path).c_str(), O_RDONLY));
  EXPECT_EQ(in_child([&] { return sopen(path.c_str(), 0, F_WRLCK, 0) >= 0 ? 0 : 1; }), 1);
  // And a second open in this process is refused as well: threads exclude each other.
  EXPECT_EQ(sopen(path.c_str(), 0, F_WRLCK, 0), -1);
  close(held);
}

TEST_F(FileTest, RefusedTruncatingOpenLeavesTheContents) {
  const std::string path = WBEM + "/tvkkrnd.ini";
  int held = sopen(path.c_str(), O_CREAT, F_WRLCK, 0);
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, "[DefaultUserGroups]\n", 20), 20);
  // The lock has to be won before the file is cut. If O_TRUNC went straight to the system's open,
  // the contents would be gone by the time the lock was refused.
  EXPECT_EQ(in_child([&] { return sopen(path.c_str(), O_TRUNC, F_WRLCK, 0) >= 0 ? 0 : 1; }), 1);
  EXPECT_EQ(read_file(real(path)), "[DefaultUserGroups]\n");
  close(held);
  int fd = sopen(path.c_str(), O_TRUNC, F_WRLCK, 0);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(read_file(real(path)), "");
}

TEST_F(FileTest, MakeDirectoryIgnoresTheCreationMask) {
  // Under this mask a mode of 0755 given to mkdir alone would end up as 0700, so the directory
  // needs its mode set separately.
  mode_t old_mask = umask(077);
  const std::string dir = WBEM + "/homepage";
  EXPECT_EQ(_mkdir(dir.c_str()), 0);
  EXPECT_EQ(mode_of(dir), 0755u);
  EXPECT_EQ(_mkdir(dir.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  umask(old_mask);
}

TEST_F(FileTest, RuntimeFunctionsOnOpenFiles) {
  const std::string path = WBEM + "/runtime.dat";
  int fd = sopen(path.c_str(), O_CREAT, F_UNLCK, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "abcdef", 6), 6);
  EXPECT_EQ(filelength(fd), 6);
  // The position is still where the write left it, so measuring the length has not moved it.
  EXPECT_EQ(tell(fd), 6);
  // chsize works both ways: it cuts the six bytes to 2, then extends the file to 10, the size
  // found again after the close.
  EXPECT_EQ(chsize(fd, 2), 0);
  EXPECT_EQ(filelength(fd), 2);
  EXPECT_EQ(chsize(fd, 10), 0);
  EXPECT_EQ(filelength(fd), 10);
  close(fd);

  struct stat status {};
  EXPECT_EQ(OSFileStatistics(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 10);
  EXPECT_NE(OSFileStatistics((WBEM + "/none").c_str(), &status), 0);
  EXPECT_STREQ(OSGetFileStatistics("keep"), "keep");
  // The two times differ by a second, so a mix-up of access and modification time would show in
  // st_mtime.
  utimbuf times{.actime = 1000000000, .modtime = 1000000001};
  EXPECT_EQ(OSSetFileTime(path.c_str(), &times), 0);
  OSFileStatistics(path.c_str(), &status);
  EXPECT_EQ(status.st_mtime, 1000000001);

  char text[] = "a\\b\\c";
  EXPECT_STREQ(OSFileAffinity(text), "a/b/c");
}

// Two calls must add up to one text, so the second may not truncate what the first wrote.
TEST_F(FileTest, ConsoleFileCollectsTextOwnerOnly) {
  OSOutputConsole("first\n");
  OSOutputConsole("second\n");
  EXPECT_EQ(read_file(real(WBEM + "/console.bug")), "first\nsecond\n");
  EXPECT_EQ(mode_of(WBEM + "/console.bug"), 0600u);
}

}  // namespace
