// The request's stacks: form tags unique by name in any letter case, file stacks that take
// a path once, keep a missing file only when asked, and remove their files at the end.
#include "web/records/stacks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"

namespace {

// Exercises the tag and file stacks of one request made by the server fixture. New elements go on
// top, so the tests read a stack from newest to oldest. The members must stay in this order,
// because server_ is built from root_ and request_ from server_.
class StacksTest : public ::testing::Test {
 protected:
  // With make false the path is only named and nothing is written, which gives the tests their
  // missing files.
  std::string file(const std::string& name, bool make) {
    std::string path = std::string(tvk::test::TEST_BASE) + "/" + name;
    if (make) tvk::test::write_file(root_ / path, "x");
    return path;
  }
  tvk::test::test_root root_;
  tvk::test::server_fixture server_{root_};
  HTTPRequestPacket* request_ = server_.new_request();
};

TEST_F(StacksTest, AFormTagIsSetOnce) {
  TagStack* stack = nullptr;
  EXPECT_EQ(TvkKrnoPushTag(request_, &stack, "Name", "first"), 0);
  // Returns 0 just as the first push does, so only the stack shows that the second value was
  // dropped.
  EXPECT_EQ(TvkKrnoPushTag(request_, &stack, "NAME", "second"), 0);
  EXPECT_EQ(TvkKrnoPushTag(request_, &stack, "Other", nullptr), 0);
  ASSERT_NE(stack, nullptr);
  EXPECT_STREQ(stack->ts_name, "Other");
  EXPECT_STREQ(stack->ts_value, "");
  ASSERT_NE(stack->ts_next, nullptr);
  EXPECT_STREQ(stack->ts_next->ts_value, "first");
  EXPECT_EQ(stack->ts_next->ts_next, nullptr);
}

// The result is 1 for an existing file that is pushed, -1 for a missing one pushed because
// keep_missing is set, and 0 when nothing is pushed.
struct push_case {
  const char* name;
  std::string path;
  int keep_missing;
  int result;
  bool pushed;
};

TEST_F(StacksTest, APathIsPushedOnceAndAMissingFileOnlyWhenKept) {
  FileNameStack* stack = nullptr;
  const std::string there = file("a.frm", true);
  const push_case cases[] = {
      {"existing", there, 0, 1, true},
      {"the same path again", there, 1, 0, false},
      {"the same with a backslash", std::string(tvk::test::TEST_BASE) + "\\a.frm", 0, 0, false},
      {"another letter case is another file", file("A.frm", true), 0, 1, true},
      {"missing", file("c.frm", false), 0, 0, false},
      {"missing, kept", file("b.frm", false), 1, -1, true},
      {"too long", "/" + std::string(KRNO_PATH_SIZE, 'p'), 1, 0, false},
  };
  int depth = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(TvkKrnoPushFileName(request_, &stack, c.path.c_str(), c.keep_missing), c.result) << c.name;
    depth += c.pushed;
  }
  int counted = 0;
  for (const FileNameStack* f = stack; f; f = f->fs_next) ++counted;
  EXPECT_EQ(counted, depth);
  // Three rows push, in the order a.frm, A.frm, b.frm, so a.frm lies two links below the top.
  EXPECT_EQ(file_stack_find(stack, there.c_str()), stack->fs_next->fs_next);
  for (int i = 0; i < depth; ++i) TvkKrnoPopFileName(request_, &stack);
  EXPECT_EQ(stack, nullptr);
  TvkKrnoPopFileName(request_, &stack);  // an empty stack stays empty
}

TEST_F(StacksTest, TheRequestsFilesGoAtItsEndButNotOneItForgot) {
  const std::string removed = file("r.htm", true);
  const std::string forgotten = file("f.htm", true);
  TvkKrnoPushFileName(request_, &request_->rq_file_stack, removed.c_str(), 0);
  TvkKrnoPushFileName(request_, &request_->rq_file_stack, forgotten.c_str(), 0);
  // Has to come before the removal: without it both files would be deleted, while the stack ends
  // up null either way.
  file_stack_forget(request_->rq_file_stack, forgotten.c_str());
  file_stack_remove_all(request_);
  EXPECT_EQ(request_->rq_file_stack, nullptr);
  EXPECT_FALSE(std::filesystem::exists(root_ / removed));
  EXPECT_TRUE(std::filesystem::exists(root_ / forgotten));
}

}  // namespace
