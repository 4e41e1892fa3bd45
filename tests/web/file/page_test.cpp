// Pages as the host program serves them to curl, compared whole: translations, form
// arguments, includes and the recursion comment, a tag from each source in its order, the
// page search across languages, the home-page tree and an archive, and the status page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_root.h"
#include "tests/web/file/zip_builder.h"
#include "tests/web/host/host_process.h"
#include "tests/web/server_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct page_case {
  const char* name;
  std::string path;
  std::vector<std::string> headers;
  std::string page;  // the whole body
};

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base("index.htm", "<html>home</html>");
    base("trans.frm", "<title><!=Title>Default<!/Title></title> <!=Shutdown=words>Stop<!/Shutdown>.");
    base("ENG/trans.fmg", "<!=Title>English <!.StringWorkingSet=DefaultLanguage><!/Title>");
    base("ENG/words.fmg", "<!=Other>no<!/Other><!=Shutdown>Shut down<!/Shutdown>");
    base("args.frm", "[<!^Name>][<!^Color=blue>]");
    base("inc.frm", "a<!#part.htm>b");
    base("part.htm", "-<!.StringSystemName>-");
    base("self.frm", "x<!#self.htm>y");
    base("lang.frm", "none");
    base("ENG/lang.frm", "english");
    base("GER/lang.frm", "deutsch");
    base("only.frm", "only here");
    base("both.frm", "the extension's form");
    home("both.htm", "the home page's page");
    home("home.frm", "the home page's form on <!.StringSystemName>");
    base("home.frm", "the extension's form");
    home("homepage.zip", tvk::test::zip_archive({tvk::test::zip_stored("ZIPPED.FRM", "zipped <!.StringSystemName>"),
                                                 tvk::test::zip_stored("squeezed.htm", "x", 8),
                                                 tvk::test::zip_stored("later.frm", "never reached")}));
    base("prec.frm",
         "<!.Same>|<!.StringSystemName>|<!./tags/Same>|<!./tags/Nested>|<!./tags/StringSystemName>|"
         "<!./nosuch/Same>|<!.StringWorkingSet=DefaultLanguage>");
    base("plain.htm", "<!.StringSystemName>");
    start();
  }
  void base(const std::string& name, const std::string& text) {
    tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/" + name), text);
  }
  void home(const std::string& name, const std::string& text) {
    tvk::test::write_file(root_ / (std::string(tvk::test::TEST_WBEM) + "/homepage/" + name), text);
  }
  void start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = tvk::test::random_port();
      host_ = std::make_unique<tvk::test::host_process>(
          root_, std::vector<std::string>{"-a", address_, "-p", std::to_string(port_), "-H", "testhost", "-w", tvk::test::TEST_WBEM, "-e",
                                          tvk::test::TEST_BASE, "-x", "tags"});
      if (host_->running()) return;
    }
    FAIL() << "no server: " << tvk::test::read_file(root_.path() + "/host.log");
  }
  std::string get(const std::string& path, const std::vector<std::string>& headers = {}, bool with_head = false) {
    std::vector<std::string> argv = {"curl", "-s", "--http1.0", "--max-time", "10"};
    if (with_head) argv.push_back("-i");
    for (const auto& h : headers) argv.insert(argv.end(), {"-H", h});
    argv.push_back("http://" + address_ + ":" + std::to_string(port_) + path);
    return tvk::test::run_capture(argv);
  }
  // The files left in the user caches once the requests ended. An answer is complete before
  // its request ends, so the end is waited for a moment.
  std::vector<std::string> cached_files() const {
    std::vector<std::string> files = files_in_caches();
    for (int i = 0; i < 100 && !files.empty(); ++i) {
      std::this_thread::sleep_for(10ms);
      files = files_in_caches();
    }
    return files;
  }
  std::vector<std::string> files_in_caches() const {
    std::vector<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root_ / (std::string(tvk::test::TEST_WBEM) + "/cache"), error), end;
         !error && it != end; it.increment(error))
      if (it->is_regular_file() && it->path().string().find("/USER") != std::string::npos)
        files.push_back(it->path().string());
    return files;
  }

  tvk::test::test_root root_;
  std::string address_ = tvk::test::random_loopback();
  uint16_t port_ = 0;
  std::unique_ptr<tvk::test::host_process> host_;
};

TEST_F(PageTest, TemplatesAreServedAsTheirPages) {
  const std::string self = std::string(tvk::test::TEST_BASE) + "/self.frm";
  const page_case cases[] = {
      {"a plain page is sent as it is", "/", {}, "<html>home</html>"},
      {"translations of the page's own file and of a file named", "/trans.htm", {},
       "<title>English ENG</title> Shut down."},
      {"no translation in the request's language: the defaults", "/trans.htm", {"Accept-Language: de"},
       "<title>Default</title> Stop."},
      {"arguments and a default", "/args.htm?Name=a%20b&Color=red", {}, "[a b][red]"},
      {"no arguments: nothing and the default", "/args.htm", {}, "[][blue]"},
      {"an argument is shown, never run", "/args.htm?Name=%3C!.StringSystemName%3E%3Cscript%3E", {},
       "[&lt;!.StringSystemName&gt;&lt;script&gt;][blue]"},
      {"an include, whose own tags run", "/inc.htm", {}, "a-testhost-b"},
      {"an include of the page itself", "/self.htm", {},
       "x<!-- Error; recursion or other error parsing " + self + " -->y"},
      {"the request's language first", "/lang.htm", {"Accept-Language: de"}, "deutsch"},
      {"then English", "/lang.htm", {"Accept-Language: fr"}, "english"},
      {"then no language", "/only.htm", {"Accept-Language: de"}, "only here"},
      {"the extension's form over the home page's page", "/both.htm", {}, "the extension's form"},
      {"the home page's form over the extension's", "/home.htm", {}, "the home page's form on testhost"},
      {"a form from the home page's archive", "/zipped.htm", {}, "zipped testhost"},
      {"form tags, the extension's table, exported tags, system tags", "/tags/prec.htm", {},
       "from the extension's table|the extension's own system name|exported|[ENG]|"
       "the extension's own system name||ENG"},
      {"a form tag before the extension's table", "/tags/prec.htm?stack=pushed", {},
       "pushed|the extension's own system name|exported|[ENG]|the extension's own system name||ENG"},
      {"an .htm page sent as a form is sent as it is", "/tags/plain.htm", {}, "<!.StringSystemName>"},
      {"an .htm page sent to be processed is", "/tags/plain.htm?code=2013", {}, "the extension's own system name"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.path, c.headers), c.page) << c.name;
  EXPECT_EQ(cached_files(), std::vector<std::string>{});
}

// Plain files go through the same search: the request's language, then English, then no
// language, the home page's tree first; a language that has no directory (or a file in its
// place) holds nothing, and a file is sent as it is at the time of its request.
TEST_F(PageTest, PlainFilesAreFoundAcrossLanguagesAndSentWhole) {
  base("ENG/text.txt", "english text");
  base("text.txt", "plain text");
  base("other.txt", "only the plain one");
  home("ENG/home.txt", "the home page's english one");
  base("home.txt", "the extension's one");
  home("GER", "a file where a language directory would be");
  base("GER/german.txt", "deutsch");
  base("german.txt", "not this");
  const page_case cases[] = {
      {"English before no language", "/text.txt", {}, "english text"},
      {"no language when English has none", "/other.txt", {}, "only the plain one"},
      {"a language without a directory: English", "/text.txt", {"Accept-Language: fr"}, "english text"},
      {"a file in a language directory's place: English", "/text.txt", {"Accept-Language: de"}, "english text"},
      {"the extension's language directory all the same", "/german.txt", {"Accept-Language: de"}, "deutsch"},
      {"the home page's tree before the extension's", "/home.txt", {}, "the home page's english one"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.path, c.headers), c.page) << c.name;
  base("text.txt", "changed, and longer than before");
  base("ENG/text.txt", "shorter");
  EXPECT_EQ(get("/text.txt"), "shorter");
  fs::remove(root_ / (std::string(tvk::test::TEST_BASE) + "/ENG/text.txt"));
  EXPECT_EQ(get("/text.txt"), "changed, and longer than before");
}

// Each request sees the trees as they are when it comes, whatever the request before found:
// files and language directories made, replaced and removed between two requests, and the
// whole platform root replaced by another directory of its name.
TEST_F(PageTest, EachRequestFindsTheFilesAsTheyAreThen) {
  const std::string base_dir = root_ / std::string(tvk::test::TEST_BASE);
  const std::string home_dir = root_ / (std::string(tvk::test::TEST_WBEM) + "/homepage");
  auto replace_root = [this](const std::function<void(const std::string&)>& change) {
    // A copy of the tree, changed, then moved into the root's place.
    const std::string fresh = root_.path() + ".fresh";
    const std::string old = root_.path() + ".old";
    // The server makes and removes its own files in the tree meanwhile: one that goes while
    // it is copied is left out, and a walk that loses its way starts again.
    std::error_code error;
    for (int attempt = 0; attempt < 5; ++attempt) {
      fs::remove_all(fresh);
      fs::create_directory(fresh);
      error.clear();
      for (fs::recursive_directory_iterator it(root_.path(), error), end; !error && it != end; it.increment(error)) {
        const std::string to = fresh + it->path().string().substr(root_.path().size());
        std::error_code gone;
        if (it->is_symlink(gone))
          fs::copy_symlink(it->path(), to, gone);
        else if (it->is_directory(gone))
          fs::create_directory(to, gone);
        else
          fs::copy_file(it->path(), to, gone);
      }
      if (!error) break;
    }
    ASSERT_FALSE(error) << error.message();
    change(fresh);
    fs::rename(root_.path(), old);
    fs::rename(fresh, root_.path());
    fs::remove_all(old);
  };
  const struct {
    const char* what;
    std::function<void()> change;  // made before the request
    const char* page;              // nullptr: not found
  } steps[] = {
      {"only the extension's file", [&] { base("step.txt", "base"); }, "base"},
      {"the home page's file made", [&] { home("step.txt", "home"); }, "home"},
      {"the home page's English directory made", [&] { home("ENG/step.txt", "home english"); }, "home english"},
      {"that directory replaced by a file",
       [&] {
         fs::remove_all(home_dir + "/ENG");
         home("ENG", "not a directory");
       },
       "home"},
      {"the home page's file removed", [&] { fs::remove(home_dir + "/step.txt"); }, "base"},
      {"the extension's English file", [&] { base("ENG/step.txt", "base english"); }, "base english"},
      {"the root replaced by a changed copy",
       [&] {
         replace_root([](const std::string& fresh) {
           tvk::test::write_file(fresh + tvk::test::TEST_BASE + "/ENG/step.txt", "new root");
         });
       },
       "new root"},
      {"then changed in place", [&] { fs::remove_all(base_dir + "/ENG"); }, "base"},
      {"the home page's tree removed", [&] { fs::remove_all(home_dir); }, "base"},
      {"a directory in the file's place", [&] {
         fs::remove(base_dir + "/step.txt");
         fs::create_directories(base_dir + "/step.txt");
       },
       nullptr},
      {"the root replaced once more, the file back",
       [&] {
         replace_root([](const std::string& fresh) {
           fs::remove_all(fresh + tvk::test::TEST_BASE + "/step.txt");
           tvk::test::write_file(fresh + tvk::test::TEST_BASE + "/step.txt", "back");
         });
       },
       "back"},
      {"the home page's tree made again", [&] { home("step.txt", "home again"); }, "home again"},
  };
  for (const auto& step : steps) {
    step.change();
    std::string answer = get("/step.txt", {}, true);
    if (step.page == nullptr) {
      EXPECT_EQ(answer.rfind("HTTP/1.0 404", 0), 0u) << step.what << ": " << answer;
    } else {
      EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << step.what << ": " << answer;
      EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), step.page) << step.what;
    }
  }
}

TEST_F(PageTest, AStatusPageIsTheResponseTemplateFilledIn) {
  std::string answer = get("/none.htm?x", {}, true);
  EXPECT_EQ(answer.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << answer;
  std::string page = answer.substr(answer.find("\r\n\r\n") + 4);
  std::regex form(
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n\r\n<html>\r\n<head>\r\n"
      "<title>Quenro HTTP Server Response</title>\r\n"
      "<meta http-equiv=\"pragma\" content=\"no-cache\">\r\n"
      "<meta http-equiv=\"expires\" content=\"Tue, 01 Jan 1981 01:00:00 GMT\">\r\n"
      "<meta http-equiv=\"content-type\" content=\"text/html; charset=iso-8859-1\">\r\n"
      "</head>\r\n<body bgcolor=\"#FFFFFF\" background=\"/webzol.gif\">\r\n"
      "<table border=0 width=100%>\r\n<tr>\r\n<td valign=top>\r\n"
      "<b>HTTP Status 404 Not Found</b><br>\r\n"
      "User: [0-9A-F]{4}<br>\r\nGroup: anonymous<br>\r\nRequest URL: /none.htm<br>\r\n"
      "</td>\r\n<td valign=top align=right>\r\ntesthost<br>\r\n"
      "<script language=\"JavaScript\">\r\n<!--\r\n"
      "function ObjectIpAddresses\\(\r\nAddress\\)\r\n\\{\r\nthis.Address = Address;\r\n\\}\r\n"
      "NetworkIpAddresses = new Array\\(\\);\r\nvar NetworkIpAddressCount = 0;\r\n"
      "(NetworkIpAddresses\\[\\d+\\] = new ObjectIpAddresses\\(\"[0-9.]+\"\\);\r\n)+"
      "NetworkIpAddressCount = \\d+;\r\n\r\n"
      "for \\(var i = 0; i < NetworkIpAddresses.length; i\\+\\+\\)\r\n"
      " document.writeln\\(NetworkIpAddresses\\[i\\].Address \\+ \"<br>\"\\);\r\n"
      "document.writeln\\(new Date\\(\\).toLocaleString\\(\\)\\);\r\n// -->\r\n</script>\r\n\r\n"
      "</td>\r\n</tr>\r\n</table>\r\n"
      "<a href=\"/\">Device Home</a>\r\n"
      "<a href=\"javascript:history.back\\(\\)\">Previous Page</a>\r\n\r\n<hr>\r\n"
      "HTTP Server Version 3.92.0\r\n</body>\r\n</html>\r\n");
  EXPECT_TRUE(std::regex_match(page, form)) << page;
  EXPECT_EQ(cached_files(), std::vector<std::string>{});
}

TEST_F(PageTest, AnEntryBehindACompressedOneIsNeverFound) {
  std::string answer = get("/later.htm", {}, true);
  EXPECT_EQ(answer.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << answer;
}

}  // namespace
