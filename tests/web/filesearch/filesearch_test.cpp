// The file search on a fixture tree with a symbolic-link loop, through the host's calls,
// and the empty MOF parser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/filesearch/filesearch.h"
#include "web/filesearch/mof.h"
#include "web/os/thread.h"

namespace {

// One call of the progress function, with the accessors' answers copied so that they can be
// checked after the search.
struct report {
  int state;
  uint32_t node;
  std::string name;
  intptr_t size;
  void* user;
};

// What the progress function saw, and what it answers.
std::vector<report> reports;
// The answers are globals because the progress function receives only the working set; a test sets
// them before it searches.
int answer_found = 1;
int answer_first = 1;
bool stop_on_found = false;

// Reads everything through the public accessors, as a host's own progress function would, and
// stores the report before it chooses an answer.
int record(KRNOWorkingSet* ws) {
  // Not every state has a file to name, so a null name is stored as an empty string.
  const char* name = reinterpret_cast<const char*>(KRNOGetFileInfo(ws, FILE_INFO_ABSOLUTE_NAME));
  int state = KRNOCheckListState(ws);
  reports.push_back({state, KRNOGetFileNode(ws), name ? name : "", KRNOGetFileInfo(ws, FILE_INFO_SIZE),
                     KRNOGetCheckListUserObject(ws)});
  if (state == CHECK_SEARCHING) return answer_first;
  // Starts a shutdown from inside the callback, while the caller of KRNOCheckList is still
  // waiting. The stopping flag is set under the working set's section.
  if (state == CHECK_FOUND && stop_on_found) {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ws_set(ws, WS_STOPPING);
  }
  return state == CHECK_FOUND ? answer_found : 1;
}

class FileSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reports and answers outlive a fixture, so each test has to start by resetting them.
    reports.clear();
    answer_found = answer_first = 1;
    stop_on_found = false;
    OSInitializeCriticalSections();
    file("/srch/a/LS", "12345");
    file("/srch/b/ls", "1");
    // This name only begins with the one searched for and must not be reported.
    file("/srch/b/ls.txt", "");
    file("/srch/c/deep/er/Ls", "123");
    // This link leads from /srch/b back to /srch. A walk that followed it would meet the same
    // files again and again.
    symlink("..", (root_ / "/srch/b/loop").c_str());
    symlink("/srch", (root_ / "/srch/c/up").c_str());
    file_search_set_root("/srch");
  }
  void TearDown() override {
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      // The order matters: the flag is set first, then the thread is woken to see it, and the
      // search data is released only after the wait for the thread to end.
      ws_set(ws(), WS_STOPPING);
    }
    TvkKrnoSignalSearchThread(ws());
    for (int i = 0; i < 500 && ws()->ws_search_thread != 0; ++i) OSSleep(10);
    EXPECT_EQ(ws()->ws_search_thread, 0u);
    file_search_release(ws());
    file_search_set_root("/");
  }
  void file(const std::string& path, const std::string& text) { ASSERT_TRUE(tvk::test::write_file(root_ / path, text)); }
  KRNOWorkingSet* ws() { return server_.ws; }
  std::vector<std::string> found() const {
    std::vector<std::string> names;
    for (const report& r : reports)
      if (r.state == CHECK_FOUND) names.push_back(r.name);
    // The order in which a directory lists its entries is not fixed, so the names are sorted
    // before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The server is built from the root, so the root must be declared first; it is then also
  // destroyed last.
  tvk::test::test_root root_{false};
  tvk::test::server_fixture server_{root_};
};

TEST_F(FileSearchTest, EveryFileOfTheNameIsReportedOnceWhateverItsCase) {
  FileListNode missing{nullptr, "NoSuchFile", 9};
  // Only the last part of the path counts: the files are found under /srch, not in /usr/bin. The
  // list goes on to the missing name, which gets no report of its own.
  FileListNode ls{&missing, "/usr/bin/ls", 7};
  int user = 0;
  EXPECT_EQ(KRNOCheckList(ws(), &ls, record, &user), 0);
  EXPECT_EQ(found(), (std::vector<std::string>{"/srch/a/LS", "/srch/b/ls", "/srch/c/deep/er/Ls"}));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().state, CHECK_SEARCHING);
  EXPECT_EQ(reports.back().state, CHECK_COMPLETE);
  for (const report& r : reports) {
    EXPECT_EQ(r.user, &user);
    if (r.state != CHECK_FOUND) continue;
    // The node's own number comes back with each find, so a host can tell which entry of its list
    // was matched.
    EXPECT_EQ(r.node, 7u);
    EXPECT_EQ(r.size, r.name == "/srch/a/LS" ? 5 : r.name == "/srch/b/ls" ? 1 : 3);
  }
  EXPECT_EQ(KRNOGetFileInfo(ws(), 15), 0);
}

TEST_F(FileSearchTest, ARefusedSearchStaysQueuedForTheNext) {
  FileListNode ls{nullptr, "ls", 1};
  // Refusing at the first report, before anything is found, ends the call with the abort code and
  // leaves no search thread behind.
  answer_first = CHECK_USER_ABORT;
  EXPECT_EQ(KRNOCheckList(ws(), &ls, record, nullptr), CHECK_USER_ABORT);
  EXPECT_EQ(ws()->ws_search_thread, 0u);
  EXPECT_TRUE(found().empty());
  answer_first = 1;
  FileListNode deep{nullptr, "LS", 2};
  EXPECT_EQ(KRNOCheckList(ws(), &deep, record, nullptr), 0);
  int first = 0, second = 0;
  // Node 1 belongs to the refused request and node 2 to the new one; each must find all three
  // files in the single later search.
  for (const report& r : reports)
    if (r.state == CHECK_FOUND) ++(r.node == 1 ? first : second);
  EXPECT_EQ(first, 3) << "the refused request was served by the next search";
  EXPECT_EQ(second, 3);
}

TEST_F(FileSearchTest, AProgressAnsweringZeroAbortsItsRequestOnly) {
  FileListNode ls{nullptr, "ls", 1};
  // The zero is given at the first find, so that request stops after one of the three files, while
  // the call itself still returns 0.
  answer_found = 0;
  EXPECT_EQ(KRNOCheckList(ws(), &ls, record, nullptr), 0);
  EXPECT_EQ(found().size(), 1u);
  answer_found = 1;
  EXPECT_EQ(KRNOCheckList(ws(), &ls, record, nullptr), 0) << "the thread serves the next request";
  // The reports are not cleared between the calls: one find from the aborted request and three
  // from the full one make four.
  EXPECT_EQ(found().size(), 4u);
}

TEST_F(FileSearchTest, AShutdownLetsTheWaitingCallerGo) {
  FileListNode ls{nullptr, "ls", 1};
  stop_on_found = true;
  EXPECT_EQ(KRNOCheckList(ws(), &ls, record, nullptr), 0);
  // The stop is seen right after the first find; the other two files are not reported.
  EXPECT_EQ(found().size(), 1u);
  for (int i = 0; i < 500 && ws()->ws_search_thread != 0; ++i) OSSleep(10);
  EXPECT_EQ(ws()->ws_search_thread, 0u);
}

TEST_F(FileSearchTest, TheWalkFromTheRootPassesOverProcSysAndDev) {
  // "/var/procs" resembles an excluded name without being one, so its file must still be found.
  for (const char* d : {"/proc", "/sys", "/dev", "/usr/bin", "/var/procs"}) file(std::string(d) + "/ls", "");
  file_search_set_root("/");
  FileListNode ls{nullptr, "ls", 1};
  EXPECT_EQ(KRNOCheckList(ws(), &ls, record, nullptr), 0);
  std::vector<std::string> names = found();
  EXPECT_EQ(names, (std::vector<std::string>{"/srch/a/LS", "/srch/b/ls", "/srch/c/deep/er/Ls", "/usr/bin/ls",
                                             "/var/procs/ls"}));
}

TEST_F(FileSearchTest, TheAccessorsAnswerNothingBeforeASearch) {
  EXPECT_EQ(KRNOCheckListState(ws()), 0);
  EXPECT_EQ(KRNOCheckListError(ws()), 0);
  EXPECT_EQ(KRNOGetCheckListUserObject(ws()), nullptr);
  EXPECT_EQ(KRNOGetFileNode(ws()), 0u);
  for (uint32_t kind = 0; kind < 16; ++kind) EXPECT_EQ(KRNOGetFileInfo(ws(), kind), 0) << kind;
}

int mof_calls = 0;
KRNOMofState seen{};
int mof_callback(KRNOMofState* state) {
  ++mof_calls;
  // The state is copied because the test examines it after the parser has returned.
  seen = *state;
  return 1;
}

TEST(MofParser, ParsesNothingAndAnswersEmpty) {
  // The buffer starts with text so that the parser's emptying of it can be seen; the numbers and
  // strings below are preset for the same reason.
  char out[16] = "old";
  int user = 0;
  EXPECT_EQ(KRNOMofParser("class X {};", out, mof_callback, &user), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(mof_calls, 1);
  for (uint8_t b : seen.bytes) EXPECT_EQ(b, 0);
  // A user object was passed to the parser, yet the state answers null for it.
  EXPECT_EQ(KRNOMofParseGetUserObject(&seen), nullptr);
  EXPECT_EQ(KRNOMofParseState(&seen), 0);
  uint32_t n = 5, h[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(KRNOMofParseError(&seen, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(KRNOMofParseGetHeader(&seen, &h[0], &h[1], &h[2], &h[3], &h[4]), 0);
  for (uint32_t v : h) EXPECT_EQ(v, 0u);
  char a[4] = "a", b[4] = "b", c[4] = "c", d[4] = "d";
  EXPECT_EQ(KRNOMofParseGetProperty(&seen, a, b, c, d), 0);
  EXPECT_STREQ(a, "");
  EXPECT_STREQ(b, "");
  EXPECT_STREQ(c, "");
  EXPECT_STREQ(d, "");
  EXPECT_EQ(KRNOMofParseResetProperty(&seen), 0);
}

}  // namespace
