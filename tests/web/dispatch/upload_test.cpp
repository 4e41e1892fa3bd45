// Uploads through the host program's upload extension with curl: where a file lands for
// each kind of name a client may send, a link planted in the target directory, a body read
// on through ReadClient, a part that never ends, and the 413, 403 and 500 pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_root.h"
#include "tests/web/host/host_process.h"
#include "tests/web/server_fixture.h"

namespace fs = std::filesystem;

namespace {

// Unlike the fixture for the other extensions, this one starts its host in SetUp, as no test here
// needs to prepare files before that.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = tvk::test::random_port();
      host_ = std::make_unique<tvk::test::host_process>(
          root_, std::vector<std::string>{"-a", address_, "-p", std::to_string(port_), "-w", tvk::test::TEST_WBEM,
                                          "-e", tvk::test::TEST_BASE, "-x", "upload"});
      if (host_->running()) break;
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a live
    // host.
    ASSERT_TRUE(host_ && host_->running()) << tvk::test::read_file(root_.path() + "/host.log");
    // Lies under the test's root but not below the upload target, so a file that escapes would
    // show up here.
    fs::create_directories(outside());
  }
  std::string url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }
  // Leaves out -i, so the output is the body alone and can be compared whole.
  std::string curl(std::vector<std::string> arguments) const {
    std::vector<std::string> argv = {"curl", "-s", "--http1.0", "--max-time", "20"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return tvk::test::run_capture(argv);
  }
  // Uploads the text as the part's file under the name; the extension's answer.
  std::string upload(const std::string& field, const std::string& name, const std::string& text,
                     const std::string& query = "") {
    // curl reads the text from one local file but announces it under the given name, so names that
    // could not exist on this machine can be sent too.
    std::string local = root_.path() + "/part.bin";
    tvk::test::write_file(local, text);
    return curl({"-F", field + "=@" + local + ";filename=\"" + name + "\"", url("/upload" + query)});
  }
  // The slash at the end matters: stored() cuts off this length to get names such as
  // "sub/below.txt".
  std::string target(const std::string& relative = "") const {
    return root_ / (std::string(tvk::test::TEST_WBEM) + "/upload/" + relative);
  }
  std::string outside() const { return root_.path() + "/outside"; }
  // Errors go into a code instead of being thrown, so a target directory that does not exist yet
  // yields an empty list. Sorting makes up for the unspecified order of the listing.
  std::vector<std::string> stored() const {
    std::vector<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(target(), error), end; !error && it != end; it.increment(error))
      if (!it->is_directory()) files.push_back(it->path().string().substr(target().size()));
    std::sort(files.begin(), files.end());
    return files;
  }

  tvk::test::test_root root_;
  std::string address_ = tvk::test::random_loopback();
  uint16_t port_ = 0;
  std::unique_ptr<tvk::test::host_process> host_;
};

struct name_case {
  std::string name;    // the file name the client sends
  const char* stored;  // where it lands below the target, or "" for nowhere
};

TEST_F(UploadTest, ANameFromTheClientNeverLeavesTheTargetDirectory) {
  std::string wbem_target = std::string(tvk::test::TEST_WBEM) + "/upload/";
  // A name that begins with the full target path keeps its subdirectory; any other is reduced to
  // its last component, with both slashes as separators. A ".." after the prefix loses the
  // subdirectory as well, and "uploadx" shows that the prefix has to match up to its slash. Names
  // ending in "..", "." or a slash leave no file name and are refused.
  const std::vector<name_case> cases = {
      {"plain.txt", "plain.txt"},
      {"../../../outside/dots.txt", "dots.txt"},
      {"..\\..\\outside\\back.txt", "back.txt"},
      {"a\\b/../../c\\..\\..\\mixed.txt", "mixed.txt"},
      {"/etc/passwd", "passwd"},
      {"C:\\Windows\\win.ini", "win.ini"},
      {wbem_target + "sub/below.txt", "sub/below.txt"},
      {wbem_target + "sub/../../escape.txt", "escape.txt"},
      {std::string(tvk::test::TEST_WBEM) + "/uploadx/prefix.txt", "prefix.txt"},
      {"..", ""},
      {"sub/.", ""},
      {"dir/", ""},
  };
  for (const auto& c : cases) {
    // The text carries the name that was sent, so a file can be traced to its own upload.
    std::string answer = upload("File1", c.name, "data of " + c.name);
    if (c.stored[0] == '\0') {
      EXPECT_EQ(answer, "result=11\npath=\n") << c.name;
      continue;
    }
    // The answer names the path as the host's configuration has it, while the file is looked up
    // below the test's root.
    EXPECT_EQ(answer, "result=0\npath=" + wbem_target + c.stored + "\n") << c.name;
    EXPECT_EQ(tvk::test::read_file(target(c.stored)), "data of " + c.name) << c.name;
    struct stat info {};
    ASSERT_EQ(stat(target(c.stored).c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0664u) << c.name;
  }
  // Nine files for twelve names, three being refused; a stray or temporary file left behind would
  // also break the match.
  EXPECT_EQ(stored(), (std::vector<std::string>{"back.txt", "dots.txt", "escape.txt", "mixed.txt", "passwd",
                                                "plain.txt", "prefix.txt", "sub/below.txt", "win.ini"}));
  EXPECT_TRUE(fs::is_empty(outside()));
}

TEST_F(UploadTest, ALinkPlantedInTheTargetIsNeverFollowed) {
  fs::create_directories(target());
  tvk::test::write_file(outside() + "/victim.txt", "keep me");
  // One link stands in the place of the file itself, the other in the place of a directory on the
  // way to it, so both positions are tried.
  fs::create_symlink(outside() + "/victim.txt", target("link.txt"));
  fs::create_directory_symlink(outside(), target("dirlink"));
  std::string wbem_target = std::string(tvk::test::TEST_WBEM) + "/upload/";
  EXPECT_EQ(upload("File1", "link.txt", "overwritten"), "result=11\npath=\n");
  // Needs the full target path: a bare "dirlink/victim.txt" would be reduced to "victim.txt" and
  // never meet the link.
  EXPECT_EQ(upload("File1", wbem_target + "dirlink/victim.txt", "overwritten"), "result=11\npath=\n");
  EXPECT_EQ(tvk::test::read_file(outside() + "/victim.txt"), "keep me");
  // The link is still there, so the upload was refused and did not replace it.
  EXPECT_TRUE(fs::is_symlink(target("link.txt")));
}

TEST_F(UploadTest, PartsAreStoredWithoutTheLineEndBeforeTheirBoundaryAndTheFlagsSetTheirMode) {
  // A body far beyond the first piece the request holds is read on from the client.
  std::string big;
  // Every line brings its own CRLF, so only the one that belongs to the boundary may be taken off
  // and the rest has to survive.
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\r\n";
  big += "\x00\xff no line end";
  EXPECT_EQ(upload("FileBig", "big.bin", big, "?flags=2"),
            "result=0\npath=" + std::string(tvk::test::TEST_WBEM) + "/upload/big.bin\n");
  EXPECT_EQ(tvk::test::read_file(target("big.bin")), big);
  struct stat info {};
  ASSERT_EQ(stat(target("big.bin").c_str(), &info), 0);
  // With flags=2 the file is read-only for all, where an upload without flags gets 0664.
  EXPECT_EQ(info.st_mode & 0777, 0444u);

  // Without the prefix, or without a file name, nothing is stored.
  EXPECT_EQ(curl({"-F", "Other=@" + target("big.bin"), url("/upload")}), "result=11\npath=\n");
  EXPECT_EQ(curl({"-F", "File1=text only", url("/upload")}), "result=11\npath=\n");
}

TEST_F(UploadTest, APartThatNeverEndsIsStoredAsFarAsTheBodyGoes) {
  // Written by hand for what curl would not send: a preamble, a header name in lower case, the
  // file name ahead of the field name, and no closing boundary.
  std::string body =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"Field\"\r\n\r\nvalue\r\n"
      "--XyZ\r\nContent-Type: text/plain\r\ncontent-disposition: form-data; filename=\"open.txt\"; name=\"File2\"\r\n"
      "\r\nfirst\r\nsecond\r\n";
  tvk::test::write_file(root_.path() + "/body", body);
  // Needs --data-binary, because -d would strip the line ends from the file.
  EXPECT_EQ(curl({"-H", "Content-Type: multipart/form-data; boundary=XyZ", "--data-binary", "@" + root_.path() + "/body",
                  url("/upload")}),
            "result=0\npath=" + std::string(tvk::test::TEST_WBEM) + "/upload/open.txt\n");
  // The last CRLF is dropped even though no boundary follows: 15 bytes were sent and 13 are
  // stored.
  EXPECT_EQ(tvk::test::read_file(target("open.txt")), "first\r\nsecond");
  // A body that is no multipart body at all stores nothing.
  EXPECT_EQ(curl({"-d", "a=1", url("/upload")}), "result=11\npath=\n");
}

TEST_F(UploadTest, TheErrorPagesCarryTheirStatusAndExplanation) {
  struct page_case {
    std::vector<std::string> arguments;
    const char* status;
    const char* text;
  };
  std::string pad(100000, 'a');
  tvk::test::write_file(root_.path() + "/pad", pad);
  // The first case announces 40000000 bytes but sends one, so the refusal has to come from the
  // header alone. In the second, --path-as-is stops curl from folding the path to "/x.htm" before
  // it is sent.
  const std::vector<page_case> cases = {
      {{"-H", "Content-Type: multipart/form-data; boundary=XyZ", "-H", "Content-Length: 40000000", "-d", "x",
        url("/upload")},
       "HTTP/1.0 413 Request Entity Too Large",
       "One of the component elements of the request is too long and has exceeded an internal limit."},
      {{"--path-as-is", url("/upload/../x.htm")},
       "HTTP/1.0 403 Forbidden",
       "Remove any parent directory references (denoted by '..') and try the request again."},
      {{"-H", "File-Redirect: 1", "--data-binary", "@" + root_.path() + "/pad", url("/upload")},
       "HTTP/1.0 500 Internal Server Error",
       "For the operation to be successful a newer version of the agent must be installed."},
  };
  for (const auto& c : cases) {
    // The status line is needed here, so -i is added for this test.
    std::vector<std::string> arguments = {"-i"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::string answer = curl(arguments);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status) << answer;
    EXPECT_NE(answer.find(c.text), std::string::npos) << answer;
    // Skips the 9 characters of "HTTP/1.0 ", so the page has to repeat the code and the phrase, as
    // in "413 Request Entity Too Large".
    EXPECT_NE(answer.find(std::string("<b>HTTP Status ") + (c.status + 9) + "</b>"), std::string::npos) << answer;
  }
  EXPECT_EQ(stored(), std::vector<std::string>{});
}

}  // namespace
