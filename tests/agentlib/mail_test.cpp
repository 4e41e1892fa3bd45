// The mail sender: delivery through the root's su and mail command, the private mail file,
// and command texts that survive any root path.
#include "agentlib/mail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;
using tvk::test::read_file;
using tvk::test::test_root;
using tvk::test::write_file;

// The quotes are part of the command text and keep the subject together as one argument.
constexpr const char* mailx = "/bin/mailx -s 'Quenro Management Agents Trap Alert' root";

// The name holds the pid of the process that calls send_mail, which is the test itself, so the
// tests can work it out beforehand.
std::string mail_file(const test_root& root) {
  return root / ("/tmp/mail." + std::to_string(getpid()));
}

TEST(SendMail, DeliversTheTextAndRemovesTheFile) {
  test_root root;
  ASSERT_EQ(send_mail(mailx, "Server Agents Trap-ID=6016\n\nFan failed\n"), 0);
  std::string box = read_file(root / "/var/mail/root");
  EXPECT_NE(box.find("Subject: Quenro Management Agents Trap Alert"), std::string::npos) << box;
  EXPECT_NE(box.find("Server Agents Trap-ID=6016\n\nFan failed"), std::string::npos) << box;
  EXPECT_FALSE(fs::exists(mail_file(root)));
}

TEST(SendMail, TheFileIsPrivateAndNoLinkIsFollowed) {
  test_root root;
  // The mail command records what its standard input is.
  ASSERT_TRUE(write_file(root / "/usr/bin/inspect",
                         "#!/bin/sh\nstat -L -c '%a %F' /dev/stdin > \"$TVK_ROOT/seen\"\n"
                         "cat > \"$TVK_ROOT/body\"\n"));
  // The script is run as the mail command and so needs execute permission.
  fs::permissions(root / "/usr/bin/inspect", fs::perms::owner_all);
  ASSERT_TRUE(write_file(root / "/victim", "untouched"));
  // A link already waits under the name of the mail file. Writing through it would change /victim,
  // so the link has to be replaced by a new file.
  fs::create_symlink(root / "/victim", mail_file(root));

  ASSERT_EQ(send_mail("/usr/bin/inspect", "secret trap text"), 0);
  // Mode 600 lets the owner alone read and write. stat -L looks through /dev/stdin at the file
  // behind it.
  EXPECT_EQ(read_file(root / "/seen"), "600 regular file\n");
  EXPECT_EQ(read_file(root / "/body"), "secret trap text");
  EXPECT_EQ(read_file(root / "/victim"), "untouched");
}

TEST(SendMail, AFileThatCannotBeReplacedIsRefused) {
  test_root root;
  // A directory with something in it cannot be unlinked or removed with rmdir, so the name stays
  // occupied whatever user runs the test.
  fs::create_directories(mail_file(root) + "/keep");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(send_mail(mailx, "text"), -1);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      log.find("send_mail: Can't open file: /tmp/mail." + std::to_string(getpid()) + " (SMUX3020)"),
      std::string::npos)
      << log;
  // The failure comes before the mail command is run, so no mailbox appears.
  EXPECT_FALSE(fs::exists(root / "/var/mail/root"));
}

TEST(SendMail, ARootWithBlanksAndQuotesStillDelivers) {
  // The blanks and both kinds of quote would split or unbalance a shell command that used the path
  // unquoted. It is an array because mkdtemp replaces the X's in place.
  char templ[] = "/tmp/tvk mail 'q\"-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  std::string dir = templ;
  ASSERT_EQ(tvk::test::run_program(
                {tvk::test::source_dir() + "/tools/mkroot", dir, tvk::test::build_dir()}),
            0);
  const char* old = std::getenv("TVK_ROOT");
  // The value is copied, since setenv may invalidate the pointer that getenv gave. Afterwards the
  // pointer just tells whether the variable was set.
  std::string saved = old ? old : "";
  setenv("TVK_ROOT", dir.c_str(), 1);
  int result = send_mail(mailx, "odd root");
  // The mailbox is read before the directory is deleted, and the checks wait until the environment
  // is back in order.
  std::string box = read_file(dir + "/var/mail/root");
  if (old)
    setenv("TVK_ROOT", saved.c_str(), 1);
  else
    unsetenv("TVK_ROOT");
  std::error_code ec;
  // With an error code the removal does not throw, so a failed cleanup does not fail the test.
  fs::remove_all(dir, ec);
  EXPECT_EQ(result, 0);
  EXPECT_NE(box.find("odd root"), std::string::npos) << box;
}

TEST(MakeMailText, AppendsANewline) {
  // The text is allocated for the caller, who releases it with std::free. An empty message still
  // becomes one newline.
  char* text = make_mail_text("Fan failed");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Fan failed\n");
  std::free(text);
  text = make_mail_text("");
  EXPECT_STREQ(text, "\n");
  std::free(text);
}

}  // namespace
