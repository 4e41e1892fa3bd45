// The host program's extensions against curl and raw sockets: the control block of a GET,
// a large POST read in parts, the headers of WriteClient and the support functions,
// requests that wait their turn, a raw protocol that keeps its connection, the login
// redirect, scripts, and the extension file kept across a restart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/host/host_process.h"
#include "tests/web/server_fixture.h"
#include "web/extension/exfile.h"
#include "web/isapi.h"
#include "web/pool/pool.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Splits at the first '=' only, so a value may hold more of them: "query=q=1&r=two" is kept under
// query as "q=1&r=two". Lines without '=' are passed over, and a repeated name keeps its last
// value. The answer must hold the blank line that ends its headers.
std::map<std::string, std::string> fields(const std::string& answer) {
  std::map<std::string, std::string> out;
  std::istringstream body(answer.substr(answer.find("\r\n\r\n") + 4));
  for (std::string line; std::getline(body, line);) {
    size_t equal = line.find('=');
    if (equal != std::string::npos) out[line.substr(0, equal)] = line.substr(equal + 1);
  }
  return out;
}

// Without a line end the whole answer comes back, so an empty answer fails the comparison instead
// of throwing.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The name is matched with its case and must follow a line end. A match beyond the blank line
// belongs to the body and counts as absent. The blank after the colon stays in the value, which is
// why the tests expect " text/plain".
std::string header(const std::string& answer, const std::string& name) {
  size_t at = answer.find("\r\n" + name + ":");
  if (at == std::string::npos || at > answer.find("\r\n\r\n")) return "";
  // Steps over the line end, the name and the colon: 7 characters for "Date".
  at += name.size() + 3;
  return answer.substr(at, answer.find("\r\n", at) - at);
}

// The bytes must be taken as unsigned: a signed char of 0x80 or more would be sign-extended and
// change the upper bits too. The product is meant to wrap at 32 bits.
uint32_t fnv1a(const std::string& data) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : data) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

// Each test calls start() itself, not through SetUp, so that it can first write the files the host
// is to find when it comes up, as the login test does.
class HostExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override { tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/page.htm"), "<p>page</p>"); }

  // A random port may be taken, so up to five are tried. A second call chooses a new port but
  // keeps the directory and the address, so the new host finds what the former one saved.
  void start(const std::string& extra_name = "") {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = tvk::test::random_port();
      std::vector<std::string> arguments = {"-a", address_, "-p", std::to_string(port_), "-e", tvk::test::TEST_BASE,
                                            "-x", "echo", "-x", "slow", "-x", "raw"};
      if (!extra_name.empty()) arguments.insert(arguments.end(), {"-n", extra_name});
      // The new host is built before the assignment destroys the old object, so a test that
      // restarts has to stop the first one itself.
      host_ = std::make_unique<tvk::test::host_process>(root_, arguments);
      if (host_->running()) return;
    }
    FAIL() << "no server: " << tvk::test::read_file(root_.path() + "/host.log");
  }
  std::string url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }
  // With -i the headers come ahead of the body, as status_line, header and fields expect; the time
  // limit keeps a silent server from hanging the test.
  std::string curl(std::vector<std::string> arguments) const {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "10"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string out = tvk::test::run_capture(argv);
    return out;
  }
  int open_connection() const { return tvk::test::connect_to(address_, port_); }
  static void send_all(int s, const std::string& text) { tvk::test::send_all(s, text); }
  static std::string receive(int s, std::chrono::milliseconds wait, bool* closed, size_t enough = SIZE_MAX) {
    return tvk::test::receive_for(s, wait, closed, enough);
  }
  // Sends the request exactly as written, for what curl would alter or not send by itself: two
  // Cookie lines, an odd method, a path with "..".
  std::string raw(const std::string& request) const { return tvk::test::exchange_with(address_, port_, request); }
  std::string wbem(const std::string& path) const { return root_ / (std::string(tvk::test::TEST_WBEM) + path); }
  std::vector<std::string> extension_files() const {
    std::vector<std::string> names;
    // rfind with position 0 matches only at the start, so this is a prefix test. The order of a
    // directory listing is unspecified; the tests therefore assert a single file before they
    // compare lists.
    for (const auto& entry : fs::directory_iterator(wbem("")))
      if (entry.path().filename().string().rfind("EX", 0) == 0) names.push_back(entry.path().filename().string());
    return names;
  }
  // The names of the references stored in an extension file, read back as the library does.
  static std::vector<std::string> stored_names(const std::string& data, std::string* echo_description = nullptr) {
    std::vector<std::string> names;
    // All reads share this root and group, so what the images point to can be released with one
    // call at the end.
    uint32_t root = 0;
    uint32_t group = POOL_NEW_GROUP;
    size_t offset = 0;
    // Each read moves the offset to the next image. Any result but EX_IMAGE ends the loop, the end
    // of the data as well as damage, so a caller has to compare the whole list to notice a file
    // cut short.
    for (;;) {
      KRNOIsapiReference image;
      ex_error error{};
      if (ex_read_reference(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &offset, &image, &root,
                            &group, &error) != EX_IMAGE)
        break;
      // Copied into a string, as is the description below, because the pools are freed before the
      // names are returned.
      names.push_back(image.Name);
      if (echo_description && names.back() == "/echo" && image.Description && image.Description[0].Content)
        *echo_description = image.Description[0].Content;
    }
    if (root) TvkKrnoFreePools(root, __FILE__, __LINE__);
    return names;
  }

  // Declared before host_ and so destroyed after it: the directory outlives the host object that
  // works in it.
  tvk::test::test_root root_;
  std::string address_ = tvk::test::random_loopback();
  uint16_t port_ = 0;
  std::unique_ptr<tvk::test::host_process> host_;
};

TEST_F(HostExtensionsTest, AnExtensionSeesTheControlBlockOfAGetWithItsQueryCookiesAndLanguage) {
  start();
  // The names without q-values and the two separate cookies matter: the checks below depend on the
  // order and the split of these lines.
  std::string answer = raw(
      "GET /echo/page.htm?q=1&r=two HTTP/1.0\r\nCookie: a=1\r\nCookie: b=2\r\nAccept-Language: de, fr;q=0.9\r\n\r\n");
  ASSERT_EQ(status_line(answer), "HTTP/1.0 200 OK") << answer;
  auto f = fields(answer);
  // The size is the one this test was compiled with, so the test and the host have to agree on the
  // layout of the structure.
  EXPECT_EQ(f["cbSize"], std::to_string(sizeof(EXTENSION_CONTROL_BLOCK)));
  EXPECT_EQ(f["dwVersion"], "00010000");
  EXPECT_EQ(f["method"], "GET");
  EXPECT_EQ(f["query"], "q=1&r=two");
  EXPECT_EQ(f["pathinfo"], "/echo/page.htm");
  // The extension's own name is dropped from the path before it is placed under the base
  // directory, whereas pathinfo above keeps it.
  EXPECT_EQ(f["pathtranslated"], std::string(tvk::test::TEST_BASE) + "/page.htm");
  // A GET has no body, so both counts are 0, yet the data still shows the query.
  EXPECT_EQ(f["total"], "0");
  EXPECT_EQ(f["available"], "0");
  EXPECT_EQ(f["data"], "q=1&r=two");
  EXPECT_EQ(f["var.REQUEST_METHOD"], "GET");
  // The session's cookie is there already on the first request.
  EXPECT_TRUE(std::regex_match(f["var.HTTP_COOKIE"], std::regex("a=1\\\\nb=2; Torvek-KRND=[0-9A-F]{56}")))
      << f["var.HTTP_COOKIE"];
  // Here the cookies stay two entries and the session's cookie is missing, unlike in HTTP_COOKIE
  // above. The line breaks arrive as a backslash and an n; real ones would make fields() cut the
  // value short.
  EXPECT_EQ(f["var.ALL_HTTP"], "HTTP_COOKIE: a=1\\nHTTP_COOKIE: b=2\\nHTTP_ACCEPT_LANGUAGE: de, fr;q=0.9");
  EXPECT_EQ(f["var.REMOTE_ADDR"], "");
  EXPECT_EQ(f["exact"], "0 10");  // a buffer of the value's length: FALSE and the size with its NUL
  // A language without a q-value counts as 1, so "de" comes before "fr" at 0.9.
  EXPECT_EQ(f["language"], "GER");
  EXPECT_EQ(f["defaultlanguage"], "ENG");
  EXPECT_EQ(f["wbem"], tvk::test::TEST_WBEM);
  EXPECT_EQ(f["remote"].rfind("127.", 0), 0u) << f["remote"];
  int first = 0;
  int second = 0;
  // Both numbers have to be parsed before they are compared, as they would otherwise still be 0.
  ASSERT_EQ(std::sscanf(f["namespace"].c_str(), "%d %d", &first, &second), 2);
  EXPECT_GE(first, 10);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(f["reserved2"], "0");
  EXPECT_EQ(answer.find("\r\n\r\nx"), std::string::npos);  // the refused write sent nothing
}

TEST_F(HostExtensionsTest, APostOf100000BytesIsReadThroughReadClientInTwoParts) {
  start();
  std::string body(100000, '\0');
  // Gives a pattern that starts with a NUL and runs through non-text bytes: i = 1 gives 7919 >> 3
  // = 989, cut to the byte 0xDD. Handling the body as text anywhere on the way would show in the
  // hash.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 3);
  std::string file = root_.path() + "/body.bin";
  tvk::test::write_file(file, body);
  std::string answer = curl({"--data-binary", "@" + file, "-H", "Content-type: application/octet-stream",
                             url("/echo/post")});
  ASSERT_EQ(status_line(answer), "HTTP/1.0 200 OK") << answer.substr(0, 300);
  auto f = fields(answer);
  EXPECT_EQ(f["method"], "POST");
  EXPECT_EQ(f["contenttype"], "application/octet-stream");
  EXPECT_EQ(f["total"], "100000");
  EXPECT_EQ(f["available"], "49152");
  // The first 49152 bytes come with the request, and ReadClient delivers the remaining 100000 -
  // 49152 = 50848.
  EXPECT_EQ(f["parts"], "49152,50848");
  EXPECT_EQ(f["read"], "100000");
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08X", fnv1a(body));
  // The counts alone would not reveal parts swapped or overwritten; the hash depends on every byte
  // and its place.
  EXPECT_EQ(f["fnv"], hash);
}

TEST_F(HostExtensionsTest, WriteClientAndTheSupportFunctionsWriteTheAnswersHeaders) {
  start();
  std::string answer = curl({url("/echo/x")});
  EXPECT_EQ(status_line(answer), "HTTP/1.0 200 OK");
  EXPECT_EQ(header(answer, "Content-type"), " text/plain");
  EXPECT_EQ(header(answer, "X-Echo"), " header");
  EXPECT_NE(header(answer, "Date"), "");
  EXPECT_EQ(header(answer, "Server"), " TorvekHTTPServer/2.1");

  answer = curl({url("/echo/x?mode=form")});
  // The reason phrase is "Ok" here and "OK" in the plain mode above; the comparison is exact, so
  // the two are not interchangeable.
  EXPECT_EQ(status_line(answer), "HTTP/1.0 200 Ok");
  EXPECT_EQ(header(answer, "Content-type"), " text/html");
  EXPECT_EQ(header(answer, "X-Echo"), "  added");  // "%s: %s" of the value as it came, blank included
  std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_EQ(header(answer, "Content-length"), " " + std::to_string(body.size()));
  EXPECT_EQ(body.rfind("cbSize=", 0), 0u);

  answer = curl({url("/echo/page.htm?mode=file")});
  EXPECT_EQ(status_line(answer), "HTTP/1.0 200 Ok");
  EXPECT_EQ(header(answer, "Content-type"), " text/x-echo");
  EXPECT_EQ(header(answer, "X-Echo"), "  file");
  // The last 11 characters are the length of the page that SetUp wrote.
  EXPECT_EQ(answer.substr(answer.size() - 11), "<p>page</p>");

  answer = curl({url("/echo/x?mode=redirect")});
  EXPECT_EQ(status_line(answer), "HTTP/1.0 302 Moved Temporarily");
  EXPECT_EQ(header(answer, "Location"), " /echo/target");

  // An M- prefix marks a request that insists on an HTTP extension, and this one declares none.
  EXPECT_EQ(status_line(raw("M-GET /echo/x HTTP/1.1\r\n\r\n")), "HTTP/1.0 510 Not Extended");
}

TEST_F(HostExtensionsTest, RequestsOfASerialisedExtensionWaitTheirTurn) {
  start();
  // The async policy starts a thread at once; a deferred call would not send its request before
  // get(). The path is captured by value because the lambda outlives the call that made it.
  auto ask = [this](const std::string& path) { return std::async(std::launch::async, [this, path] { return raw("GET " + path + " HTTP/1.0\r\n\r\n"); }); };
  auto began = std::chrono::steady_clock::now();
  auto one = ask("/slow/a?ms=500");
  auto two = ask("/slow/b?ms=500");
  // Gives both slow requests time to arrive, so that the echo is asked while they are under way.
  std::this_thread::sleep_for(100ms);
  // Another extension is not held up by them.
  std::string echo = raw("GET /echo/x HTTP/1.0\r\n\r\n");
  auto echo_time = std::chrono::steady_clock::now() - began;
  std::string first = one.get();
  std::string second = two.get();
  auto both = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(fields(first)["active"], "1") << first;
  EXPECT_EQ(fields(second)["active"], "1") << second;
  // Two calls of 500 ms in turn need at least 1000 ms; side by side they would finish after about
  // half of that.
  EXPECT_GE(both, 1000ms);
  EXPECT_EQ(status_line(echo), "HTTP/1.0 200 OK");
  // The clock started before the first slow request, so an echo back within 500 ms was answered
  // before either slow call could have ended.
  EXPECT_LT(echo_time, 500ms);
}

TEST_F(HostExtensionsTest, ARawProtocolHandlerKeepsItsConnection) {
  start();
  int s = open_connection();
  ASSERT_NE(s, -1);
  bool closed = false;
  send_all(s, "PING\r\n");
  // Stops at the 6 characters of the reply, since the connection stays open and no end of stream
  // will come.
  EXPECT_EQ(receive(s, 5s, &closed, 6), "PONG\r\n");
  send_all(s, "PING\r\n");
  EXPECT_EQ(receive(s, 5s, &closed, 6), "PONG\r\n");
  EXPECT_FALSE(closed);
  send_all(s, "QUIT\r\n");
  EXPECT_EQ(receive(s, 5s, &closed), "BYE\r\n");
  EXPECT_TRUE(closed);
  close(s);

  // A line no handler takes gets no answer and the connection ends.
  s = open_connection();
  send_all(s, "HELLO\r\n");
  EXPECT_EQ(receive(s, 5s, &closed), "");
  EXPECT_TRUE(closed);
  close(s);
}

TEST_F(HostExtensionsTest, WithAnonymousAccessOffARequestIsRedirectedToTheLoginPage) {
  // Both files have to be in place before the host starts.
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"),
                        "[KRNDConfiguration]\r\nAnonymousAccess=disabled\r\n");
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/tvklogin.htm"), "<p>login</p>");
  start();
  std::string answer = curl({url("/echo/x?a=1")});
  EXPECT_EQ(status_line(answer), "HTTP/1.0 302 Moved Temporarily");
  // The query is encoded twice: '=' becomes %3D, and its '%' then becomes %25, which gives %253D.
  // The path is left as it is.
  EXPECT_EQ(header(answer, "Location"), " /tvklogin.htm?RedirectUrl=/echo/x&RedirectQueryString=a%253D1");
  EXPECT_EQ(answer.find("cbSize"), std::string::npos);
  answer = curl({url("/tvkopts.htm?a=1&Login=x")});
  // The Login parameter is taken out but the '&' before it remains, and encoded twice it ends the
  // value as %2526.
  EXPECT_EQ(header(answer, "Location"), " /tvklogin.htm?RedirectUrl=/tvkopts.htm&RedirectQueryString=a%253D1%2526");
  // The login page itself has to be exempt, or the redirect would lead back to itself for ever.
  answer = curl({url("/tvklogin.htm")});
  EXPECT_EQ(status_line(answer), "HTTP/1.0 200 Ok");
  EXPECT_EQ(answer.substr(answer.size() - 12), "<p>login</p>");
}

TEST_F(HostExtensionsTest, AScriptIsServedByItsExtensionAndAnUnknownOneRegistersNothing) {
  start();
  std::string answer = raw("GET /script/echo.dll/abc HTTP/1.0\r\n\r\n");
  // For a script the path info begins after the script's name, while a directly addressed
  // extension sees its own name in it.
  EXPECT_EQ(fields(answer)["pathinfo"], "/abc");
  auto files = extension_files();
  ASSERT_EQ(files.size(), 1u);
  // Taken after the good request and before the bad ones, so any difference later comes from the
  // latter.
  std::string stored = tvk::test::read_file(wbem("/" + files[0]));
  std::string config = tvk::test::read_file(wbem("/TVKKRND.CFG"));
  EXPECT_EQ(status_line(raw("GET /script/other.dll/abc HTTP/1.0\r\n\r\n")), "HTTP/1.0 404 Not Found");
  EXPECT_EQ(status_line(raw("GET /script/../../bin/sh.cgi HTTP/1.0\r\n\r\n")), "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(extension_files(), files);
  EXPECT_EQ(tvk::test::read_file(wbem("/" + files[0])), stored);
  EXPECT_EQ(tvk::test::read_file(wbem("/TVKKRND.CFG")).size(), config.size());
}

TEST_F(HostExtensionsTest, TheExtensionFileIsSavedAndKeptAcrossARestart) {
  start();
  auto files = extension_files();
  ASSERT_EQ(files.size(), 1u);
  std::string description;
  // The root reference comes first, then the extensions in the order of the -x arguments.
  EXPECT_EQ(stored_names(tvk::test::read_file(wbem("/" + files[0])), &description),
            (std::vector<std::string>{"/", "/echo", "/slow", "/raw"}));
  EXPECT_EQ(description, "Echo");
  EXPECT_EQ(host_->stop(), 0);

  start();
  EXPECT_EQ(extension_files(), files);  // the same identity
  EXPECT_EQ(stored_names(tvk::test::read_file(wbem("/" + files[0]))),
            (std::vector<std::string>{"/", "/echo", "/slow", "/raw"}));
  std::string config = tvk::test::read_file(wbem("/TVKKRND.CFG"));
  // Checked after the second start, so an entry that the restart added once more would show in the
  // size.
  EXPECT_EQ(config.size(), 144u + 348u);
  EXPECT_EQ(fields(raw("GET /echo/x HTTP/1.0\r\n\r\n"))["method"], "GET");
}

}  // namespace
