// The scheduler's periodic work with its clocks given by the test: the idle-connection
// close, the user-cache expiry, the pool release under pressure and the pass's rules for a
// private server and the port owner.
#include "web/server/scheduler.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>

#include "tests/support/test_root.h"
#include "tests/web/debug_capture.h"
#include "tests/web/server_fixture.h"
#include "web/config/options.h"
#include "web/pool/pool.h"
#include "web/records/request.h"
#include "web/security/usercaches.h"

namespace fs = std::filesystem;

namespace {

// Runs the scheduler's steps directly on a prepared working set, with no scheduler thread, so that
// each rule can be tested at its exact limit. The idle check and the pass receive fixed clock
// values, while the file tests compare real modification times with the system clock. Results are
// read from outside: the peer end of a socket, the files left on disk, the captured debug text and
// the flags. Objects that a test links into the working set by hand have to be taken out again
// before they go.
constexpr uint32_t NOW = 1700000000;
// Milliseconds on a separate scale from NOW; the header deadlines are measured against this value
// and the request ages against NOW.
constexpr uint64_t NOW_MS = 5000000;

// True when the peer's end sees the connection shut within a moment.
bool shut(int peer) {
  // A connection that stays open costs the full 200 ms. Waiting data also wakes the poll, but recv
  // then returns 1, so only an end of stream counts as shut.
  pollfd p{.fd = peer, .events = POLLIN, .revents = 0};
  if (::poll(&p, 1, 200) <= 0) return false;
  char c;
  return ::recv(peer, &c, 1, MSG_DONTWAIT) == 0;
}

// The root is declared before the fixture because members are built in that order and the fixture
// is constructed from it.
class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() : fixture(root) {}
  tvk::test::test_root root;
  tvk::test::server_fixture fixture;
};

TEST_F(SchedulerTest, SilentAndLateConnectionsAreClosedAndBusyOnesKept) {
  // Three rules decide in turn. A connection without a byte is closed after more than 10 s: 11
  // goes, 10 stays. Once bytes have arrived, the header deadline counts and the age of 40 s does
  // not. With a URL received, neither a passed deadline nor 700 s closes it.
  const struct {
    const char* name;
    uint32_t age;          // seconds since the request's stamp
    int32_t received;
    bool has_url;
    int64_t head_deadline;  // ms from now; 0: none
    bool closed;
  } cases[] = {
      {"silent 11 s", 11, 0, false, 0, true},
      {"silent 10 s", 10, 0, false, 0, false},
      {"silent just accepted", 1, 0, false, 0, false},
      {"trickled bytes, deadline ahead", 40, 12, false, 5000, false},
      {"trickled bytes past the header deadline", 40, 12, false, -1, true},
      {"url received", 700, 100, true, -1, false},
  };
  for (const auto& c : cases) {
    HTTPRequestPacket* request = fixture.new_request();
    ASSERT_NE(request, nullptr);
    request->rq_received = c.received;
    if (c.has_url) request->rq_url = rq_strdup(request, "/slow", __FILE__, __LINE__);
    // Zero is kept as the mark for no deadline. Otherwise the offset is added to the test's clock,
    // so -1 gives 4999999, just past, and 5000 gives 5005000, still ahead.
    request->rq_head_deadline = c.head_deadline == 0 ? 0 : static_cast<uint64_t>(NOW_MS + c.head_deadline);
    krno_active entry{};
    entry.ac_request = request;
    entry.ac_time = NOW - c.age;
    // The entry lives on the stack of this round, so the list is cleared again before the round
    // ends.
    fixture.ws->ws_active = &entry;
    EXPECT_EQ(scheduler_close_idle(fixture.ws, NOW, NOW_MS), c.closed ? 1u : 0u) << c.name;
    EXPECT_EQ(shut(fixture.peer), c.closed) << c.name;
    // The request's thread keeps its descriptor to close.
    EXPECT_NE(request->rq_socket, -1) << c.name;
    fixture.ws->ws_active = nullptr;
    ::close(request->rq_socket);
  }
}

// Sets a file's modification time to so many seconds ago.
void age_file(const std::string& path, int seconds) {
  time_t when = std::time(nullptr) - seconds;
  utimbuf times{.actime = when, .modtime = when};
  utime(path.c_str(), &times);
}

TEST_F(SchedulerTest, UserCachesGoOnlyWhenNothingInThemIsNewerThanTheAge) {
  std::string cache = fixture.real(std::string(tvk::test::TEST_WBEM) + "/cache");
  std::string outside = root.path() + "/outside/keep.txt";
  tvk::test::write_file(outside, "precious");
  // The newest file decides, against an age of 3600: 4000 and 3601 are old enough, 100 is not. The
  // second file is 50 s older still and makes no difference.
  const struct {
    const char* user;
    int newest;  // seconds ago of its newest file
    bool removed;
  } cases[] = {{"USER0001", 4000, true}, {"USER0002", 100, false}, {"USER0003", 3601, true}};
  for (const auto& c : cases) {
    std::string dir = cache + "/" + c.user;
    tvk::test::write_file(dir + "/PORT2301/ext/page.htm", "old");
    tvk::test::write_file(dir + "/top.htm", "old");
    // The directories, the link and the file it points to all keep fresh times. A cache that is
    // still removed shows that none of these counts as newer content.
    age_file(dir + "/PORT2301/ext/page.htm", c.newest);
    age_file(dir + "/top.htm", c.newest + 50);
    // A link planted in the cache is removed as a link, never followed.
    fs::create_directory_symlink(root.path() + "/outside", dir + "/link");
  }
  // Its name does not have the form of a user's directory, so it stays although it lies in the
  // same cache.
  tvk::test::write_file(cache + "/NOTAUSER/x.htm", "kept");
  TvkKrnoAutoDeleteUsers(fixture.ws, 3600);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(cache + "/" + c.user), c.removed) << c.user;
  EXPECT_TRUE(fs::exists(cache + "/NOTAUSER/x.htm"));
  EXPECT_EQ(tvk::test::read_file(outside), "precious");
  // Age 0 is the purge of all users.
  TvkKrnoAutoDeleteUsers(fixture.ws, 0);
  EXPECT_FALSE(fs::exists(cache + "/USER0002"));
  EXPECT_EQ(tvk::test::read_file(outside), "precious");
}

TEST_F(SchedulerTest, DeleteFilesTakesWhatItsFlagsName) {
  std::string dir = fixture.real(std::string(tvk::test::TEST_WBEM) + "/cache/USER0009");
  std::string pattern = std::string(tvk::test::TEST_WBEM) + "/cache/USER0009/*.*";
  // The four columns tell what must still exist after the call. Plain files go in each case, while
  // hidden files, read-only files and directories each need their own flag.
  const struct {
    uint32_t flags;
    bool plain, hidden, read_only, directory;
  } cases[] = {
      {0, false, true, true, true},
      {DELETE_DIRECTORIES, false, true, true, false},
      {DELETE_HIDDEN | DELETE_READ_ONLY, false, false, false, true},
  };
  for (const auto& c : cases) {
    // The set is made anew for each case, since the one before may have deleted any of it. The
    // mode of the locked file is set back at the end of the round, so that the next round can
    // write it again.
    tvk::test::write_file(dir + "/plain.htm", "x");
    tvk::test::write_file(dir + "/.hidden", "x");
    tvk::test::write_file(dir + "/locked.htm", "x");
    ::chmod((dir + "/locked.htm").c_str(), 0444);
    tvk::test::write_file(dir + "/sub/inner.htm", "x");
    EXPECT_EQ(TvkKrnoDeleteFiles(fixture.ws, 0, pattern.c_str(), c.flags), 1);
    EXPECT_EQ(fs::exists(dir + "/plain.htm"), c.plain) << c.flags;
    EXPECT_EQ(fs::exists(dir + "/.hidden"), c.hidden) << c.flags;
    EXPECT_EQ(fs::exists(dir + "/locked.htm"), c.read_only) << c.flags;
    EXPECT_EQ(fs::exists(dir + "/sub"), c.directory) << c.flags;
    ::chmod((dir + "/locked.htm").c_str(), 0644);
  }
  // The last case has left the fresh directory sub as the one match. A limit a minute ago is older
  // than it and gives 0; a limit a minute ahead gives 1 when the last argument is 1, and 0 when it
  // is 0.
  EXPECT_EQ(TvkKrnoVerifyFiles(fixture.ws, 0, pattern.c_str(), std::time(nullptr) - 60, 1), 0);
  EXPECT_EQ(TvkKrnoVerifyFiles(fixture.ws, 0, pattern.c_str(), std::time(nullptr) + 60, 1), 1);
  EXPECT_EQ(TvkKrnoVerifyFiles(fixture.ws, 0, pattern.c_str(), std::time(nullptr) + 60, 0), 0);
}

// A private server, registered, not listening: a pass does only the pool release.
class PassTest : public SchedulerTest {
 protected:
  PassTest() {
    fixture.record->sr_flags |= STARTUP_PRIVATE;
    fixture.ws->ws_registered = 1;
    fixture.ws->ws_port = 49501;
    fixture.ws->ws_ports[0] = 2301;
    // AutoDeleteUsers off.
    fixture.ws->ws_flags |= OPTION_AUTO_DELETE_USERS;
  }
};

TEST_F(PassTest, ManyRequestThreadsOrPressureReleaseFreePoolsAtOnce) {
  tvk::test::debug_capture capture(root);
  const struct {
    uint32_t threads;
    bool pressure;
    bool message;
  } cases[] = {{31, false, true}, {30, false, false}, {0, true, false}};
  // The limit lies between 30 and 31 threads, and the message belongs to that rule alone: memory
  // pressure with no threads writes nothing of the kind.
  for (const auto& c : cases) {
    fixture.ws->ws_request_threads = c.threads;
    if (c.pressure) fixture.ws->ws_flags |= WS_MEMORY_PRESSURE;
    // A new state for each case, so that each runs as the first pass and no clock is carried over.
    scheduler_pass_state state;
    state.now = NOW;
    state.now_ms = NOW_MS;
    // The captured text grows from case to case, so only what was written after this point is
    // searched; otherwise the message of the first case would be found again.
    size_t before = capture.text().size();
    EXPECT_TRUE(scheduler_pass(fixture.ws, &state));
    EXPECT_EQ(state.pass, 1u);
    std::string written = capture.text().substr(before);
    EXPECT_EQ(written.find("KRNOScheduler: Too many active requests(31), release memory now!") != std::string::npos,
              c.message)
        << written;
    // The pass clears the pressure flag once it has acted on it, so a single report leads to a
    // single release.
    EXPECT_FALSE(ws_test(fixture.ws, WS_MEMORY_PRESSURE));
  }
  // The count was set by hand with no threads behind it, so it goes back to 0 before the fixture
  // is taken down.
  fixture.ws->ws_request_threads = 0;
}

// The false result is what tells the calling loop to end; a normal pass, as in the test above,
// returns true.
TEST_F(PassTest, AStoppingServerEndsThePassLoop) {
  fixture.ws->ws_flags |= WS_STOPPING;
  scheduler_pass_state state;
  EXPECT_FALSE(scheduler_pass(fixture.ws, &state));
}

}  // namespace
