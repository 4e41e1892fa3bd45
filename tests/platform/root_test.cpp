// The platform root: how system paths, caller buffers and command paths resolve.
#include "platform/root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fs.h"
#include "tests/support/test_root.h"

namespace {

// Sets TVK_ROOT (nullptr: unset) for one case and puts the previous value back.
class root_setting {
 public:
  explicit root_setting(const char* value) {
    if (const char* old = std::getenv("TVK_ROOT")) previous_ = old, had_ = true;
    if (value != nullptr)
      setenv("TVK_ROOT", value, 1);
    else
      unsetenv("TVK_ROOT");
  }
  ~root_setting() {
    if (had_)
      setenv("TVK_ROOT", previous_.c_str(), 1);
    else
      unsetenv("TVK_ROOT");
  }

 private:
  std::string previous_;
  bool had_ = false;
};

TEST(root, system_paths_resolve_under_the_root) {
  struct row {
    const char* root;  // nullptr: unset
    const char* path;
    const char* expected;
  } rows[] = {
      {nullptr, "/etc/netmgt/snmpd.peers", "/etc/netmgt/snmpd.peers"},
      {"", "/etc/netmgt/snmpd.peers", "/etc/netmgt/snmpd.peers"},
      {"/r", "/etc/netmgt/snmpd.peers", "/r/etc/netmgt/snmpd.peers"},
      {"/r//", "/dev/vrom", "/r/dev/vrom"},
      {"/", "/dev/vrom", "/dev/vrom"},
      {"/r", "server.defs", "server.defs"},  // relative: the working directory's
      {"/r", "", ""},
  };
  for (const auto& r : rows) {
    root_setting setting(r.root);
    std::string what = std::string(r.root ? r.root : "(unset)") + " " + r.path;
    EXPECT_EQ(tvk::rooted(r.path), r.expected) << what;
    // The caller-buffer form joins the same, an unset or empty root included.
    char out[64];
    EXPECT_EQ(tvk::rooted_path(out, sizeof out, r.path), 0) << what;
    EXPECT_STREQ(out, r.expected) << what;
  }
}

TEST(root, a_caller_buffer_gets_the_whole_path_or_nothing) {
  root_setting setting("/r");
  const std::string full = "/r/dev/vrom";
  struct row {
    std::size_t size;
    int result;
  } rows[] = {
      {64, 0},
      {full.size() + 1, 0},  // exactly the path and its NUL
      {full.size(), -1},     // one short
      {1, -1},
  };
  for (const auto& r : rows) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(tvk::rooted_path(out, r.size, "/dev/vrom"), r.result) << r.size;
    EXPECT_STREQ(out, r.result == 0 ? full.c_str() : "") << r.size;
  }
  char untouched = 'x';
  EXPECT_EQ(tvk::rooted_path(&untouched, 0, "/dev/vrom"), -1);
  EXPECT_EQ(untouched, 'x');
}

TEST(root, commands_resolve_through_the_root) {
  root_setting setting("/r");
  EXPECT_EQ(tvk::command_path("pkginfo"), "/r/usr/bin/pkginfo");
  EXPECT_EQ(tvk::command_path("mailx"), "/r/bin/mailx");
  EXPECT_EQ(tvk::command_path("getone"), "/r/usr/sbin/getone");
  EXPECT_EQ(tvk::command_path("uname"), "/r/usr/bin/uname");
  EXPECT_EQ(tvk::command_path("rm"), "");
}

TEST(root, file_calls_take_system_paths) {
  tvk::test::test_root root;
  ASSERT_TRUE(tvk::test::write_file(root / "/var/spool/a", "x"));
  // Both names of a rename are system paths.
  ASSERT_EQ(tvk::fs_rename("/var/spool/a", "/var/spool/b"), 0);
  struct stat st{};
  EXPECT_EQ(tvk::fs_stat("/var/spool/b", &st), 0);
  EXPECT_EQ(::stat((root / "/var/spool/b").c_str(), &st), 0);
  EXPECT_NE(tvk::fs_stat("/var/spool/a", &st), 0);
}


// The root is found again after every kind of change to the environment, in the order a
// test or tool makes them, and each thread sees the change at its next look.
TEST(root, every_change_of_the_environment_is_seen_at_the_next_look) {
  root_setting setting("/first");
  static char put_entry[] = "TVK_ROOT=/put";
  struct row {
    const char* what;
    void (*change)();
    const char* expected;
  } rows[] = {
      {"setenv of a new value", [] { setenv("TVK_ROOT", "/second", 1); }, "/second/x"},
      {"the same value again", [] { setenv("TVK_ROOT", "/second", 1); }, "/second/x"},
      {"a variable before it added and removed",
       [] {
         setenv("TVK_ROOT_TEST_EARLIER", "1", 1);
         unsetenv("TVK_ROOT_TEST_EARLIER");
       },
       "/second/x"},
      {"many variables added (the array moves)",
       [] {
         for (int i = 0; i < 200; ++i) setenv(("TVK_ROOT_TEST_" + std::to_string(i)).c_str(), "v", 1);
       },
       "/second/x"},
      {"a value seen before", [] { setenv("TVK_ROOT", "/first", 1); }, "/first/x"},
      {"variables before it removed (the entries shift)",
       [] {
         for (int i = 0; i < 200; ++i) unsetenv(("TVK_ROOT_TEST_" + std::to_string(i)).c_str());
       },
       "/first/x"},
      {"putenv", [] { putenv(put_entry); }, "/put/x"},
      {"putenv's text changed in place", [] { std::memcpy(put_entry + 9, "/pup", 4); }, "/pup/x"},
      {"unset", [] { unsetenv("TVK_ROOT"); }, "/x"},
      {"set again", [] { setenv("TVK_ROOT", "/third//", 1); }, "/third/x"},
  };
  // A thread that lives through every change, so that what it found before is in play.
  std::mutex lock;
  std::condition_variable turn;
  int asked = 0;
  int answered = 0;
  bool done = false;
  std::string seen;
  std::thread other([&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      turn.wait(hold, [&] { return done || asked > answered; });
      if (done) return;
      seen = tvk::rooted("/x");
      ++answered;
      turn.notify_all();
    }
  });
  for (const auto& r : rows) {
    std::unique_lock<std::mutex> hold(lock);
    r.change();
    EXPECT_EQ(tvk::rooted("/x"), r.expected) << r.what;
    ++asked;
    turn.notify_all();
    turn.wait(hold, [&] { return answered == asked; });
    EXPECT_EQ(seen, r.expected) << r.what << " (another thread)";
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  turn.notify_all();
  other.join();
}

}  // namespace
