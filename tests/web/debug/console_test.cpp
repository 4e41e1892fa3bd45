// The debug console on standard input: its commands, the end of input, and labels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/test_root.h"
#include "tests/web/debug_capture.h"
#include "web/debug/debug.h"

namespace {

// Standard input replaced by the given text for the fixture's lifetime.
class ConsoleTest : public ::testing::Test {
 protected:
  void feed(const std::string& input) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(write(pipe_ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(pipe_ends[1]);
    if (saved_ < 0) saved_ = dup(STDIN_FILENO);
    dup2(pipe_ends[0], STDIN_FILENO);
    close(pipe_ends[0]);
  }
  void TearDown() override {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    }
    DebugSupportClose();
    DebugSetCategoryForm("category=512&DebugByteLimit=0");
  }
  // Debug output to a file with console input, which runs the console at once.
  std::string run_console(const std::string& input) {
    feed(input);
    DebugSupportClose();
    DebugSetCategoryForm("category=512&DebugByteLimit=0");
    DebugSupportOpen(nullptr, file_.c_str(), 1);
    return tvk::test::read_file(root_ / file_);
  }
  tvk::test::test_root root_;
  std::string file_ = "/var/spool/torvek/wbem/cache/CONSOLE0.bug";
  int saved_ = -1;
};

TEST_F(ConsoleTest, CommandsChangeTheSettingsAndEndOfInputLeaves) {
  std::string text = run_console("h\n32\nc\nsock\n\nq\n\x01\n");
  EXPECT_EQ(debug_byte_limit(), 32u);
  EXPECT_TRUE(DebugCategory(DEBUG_SOCKET));
  EXPECT_FALSE(debug_input_active());  // the end of input acts as 'g'
  EXPECT_TRUE(debug_output_active());
  EXPECT_NE(text.find("Enter a command character and <ENTER>\n"), std::string::npos);
  EXPECT_NE(text.find("hex dump limit was 0\nhex dump limit = hex dump limit is 32\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nsocket        is ENABLED\n\n"), std::string::npos);
  EXPECT_NE(text.find("Debug: q\n"), std::string::npos);
  EXPECT_NE(text.find("Debug: <0001>\n"), std::string::npos);
  EXPECT_NE(text.find("go, input/output disabled\n"), std::string::npos);
}

TEST_F(ConsoleTest, EmptyAnswersKeepTheSettings) {
  run_console("h\n\nl\n\ng\n");
  EXPECT_EQ(debug_byte_limit(), 0u);
  std::string text = tvk::test::read_file(root_ / file_);
  EXPECT_NE(text.find("printer = LPT1:\n\nselect printer = printer = enabled\n\n"), std::string::npos)
      << text;
}

TEST_F(ConsoleTest, DisablingOutputEndsTheConsole) {
  run_console("z\nh\n5\n");
  EXPECT_FALSE(debug_output_active());
  EXPECT_FALSE(debug_input_active());
  EXPECT_EQ(debug_byte_limit(), 0u);  // nothing after 'z' was read as a command
}

TEST_F(ConsoleTest, LabelsStopOnlyWhileStepping) {
  run_console("s\n");  // step to the next label
  // The console has run once; it is active again for the label.
  EXPECT_TRUE(debug_input_active());
  feed("h\n7\ng\n");
  DebugBreakPoint("/src/web/server/unit.cpp", 42, "at %s\n", "work");
  EXPECT_EQ(debug_byte_limit(), 7u);
  std::string text = tvk::test::read_file(root_ / file_);
  EXPECT_NE(text.find("Label: unit.cpp#42\nat work\n"), std::string::npos) << text;
  // 'g' turned stepping on but input off: later labels pass.
  size_t size = text.size();
  DebugBreakPoint("unit.cpp", 43, "later\n");
  EXPECT_EQ(tvk::test::read_file(root_ / file_).size(), size);
}

// A printer that cannot seek (a serial line, a spooler's pipe) gets every line in turn.
TEST_F(ConsoleTest, PrinterOnAPipeGetsTheLines) {
  const std::string printer = "/var/spool/torvek/wbem/lp0";
  std::filesystem::create_directories(root_ / "/var/spool/torvek/wbem");
  ASSERT_EQ(mkfifo((root_ / printer).c_str(), 0600), 0);
  int reader = open((root_ / printer).c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  run_console("l\n" + printer + "\ng\n");
  DebugOutput("to the printer\n");
  // Back to the usual printer while the pipe still has its reader.
  run_console("l\nLPT1:\ng\n");
  std::string printed;
  char buffer[4096];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<size_t>(n));
  close(reader);
  EXPECT_NE(printed.find("printer = enabled\n\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("to the printer\n"), std::string::npos) << printed;
}

}  // namespace
