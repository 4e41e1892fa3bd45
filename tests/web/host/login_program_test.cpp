// Logins against the running host program: the login exchange of a client over raw HTTP,
// the administrator page before and after, and the demo's login page in a headless browser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_root.h"
#include "tests/web/host/host_process.h"
#include "tests/web/server_fixture.h"
#include "web/security/md5.h"

using namespace std::chrono_literals;

namespace {

// Runs the real host program on a random loopback address and port and logs in to it as a client
// would. SetUp writes the account file and home page below a private root, start() launches the
// host there, and the tests then send raw requests or drive a browser. A login is a chain: an
// answer hands out a session cookie, login_cookie() extends it with a digest, and the cookie of
// the login answer opens the administrator page. Cookies therefore have to be carried from one
// answer to the next request.
std::string md5(const std::string& text) {
  char out[MD5_TEXT_SIZE];
  TvkKrnoMD5Buffer(text.c_str(), out);
  return out;
}

class LoginProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The account as the demo writes it: only the digest of name and password.
    tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"),
                          "[DefaultUserGroups]\r\nAccount=administrator:{MD5}" + md5("administrator:" + password_) +
                              ";administrator\r\n");
    tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/index.htm"), "<html>home</html>");
  }
  // Picks a fresh port for each of up to five attempts and returns at the first host that is
  // running. After the fifth, the host's log goes into the failure message; FAIL leaves only this
  // function, not the calling test.
  void start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = tvk::test::random_port();
      host_ = std::make_unique<tvk::test::host_process>(
          root_, std::vector<std::string>{"-a", address_, "-p", std::to_string(port_), "-e", tvk::test::TEST_BASE,
                                          "-x", "admin"});
      if (host_->running()) return;
    }
    FAIL() << "no server: " << tvk::test::read_file(root_.path() + "/host.log");
  }
  // Each header passed in must end with its own CRLF, because the final CRLF added here is the
  // blank line that ends the head.
  std::string get(const std::string& path, const std::string& headers = "") const {
    return tvk::test::exchange_with(address_, port_, "GET " + path + " HTTP/1.0\r\n" + headers + "\r\n");
  }
  // Returns name and value together, so the result can be put straight after "Cookie: ". The value
  // must have 56 upper-case hex digits; an answer without such a cookie gives an empty string.
  static std::string cookie_of(const std::string& answer) {
    std::smatch m;
    std::regex pattern("Set-Cookie: (Torvek-KRND=[0-9A-F]{56})");
    return std::regex_search(answer, m, pattern) ? m[1].str() : "";
  }
  static std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  // The name and equals sign take 12 characters, so a session cookie is 68 long. Characters 32 to
  // 35 are replaced by 0002, the rest is kept, and a digest over prefix, user and the account
  // digest is appended. The password itself is never sent. The cookie must not be empty, since
  // substr throws when it starts past the end.
  static std::string login_cookie(const std::string& cookie, const std::string& user, const std::string& password) {
    std::string prefix = cookie.substr(0, 32) + "0002" + cookie.substr(36, 32);
    return prefix + md5(prefix + user + md5(user + ":" + password));
  }

  tvk::test::test_root root_;
  std::string address_ = tvk::test::random_loopback();
  // Letters, digits and a dash only, so the browser test can place it inside a quoted script
  // string without escaping.
  std::string password_ = "pw-" + std::to_string(tvk::test::random_port());
  uint16_t port_ = 0;
  // Declared last and so destroyed first, while the root directory object still exists.
  std::unique_ptr<tvk::test::host_process> host_;
};

TEST_F(LoginProgramTest, OnlyTheRightPasswordOpensTheAdministratorPage) {
  start();
  std::string first = get("/admin");
  EXPECT_EQ(status_of(first), "HTTP/1.0 302 Moved Temporarily") << first;
  EXPECT_NE(first.find("Location: /tvklogin.htm?RedirectUrl=/admin"), std::string::npos) << first;
  // The login page, exempt from login, gives the session its cookie.
  std::string cookie = cookie_of(get("/tvklogin.htm"));
  // Fatal, because login_cookie() below cannot cut up an empty cookie.
  ASSERT_FALSE(cookie.empty());

  // A wrong password: the answer names no user, and the page stays closed.
  std::string wrong = get("/Proxy/LoginResponse", "Cookie: " + login_cookie(cookie, "administrator", "nope") +
                                                      "\r\nTorvek-WBEM-UserName: administrator\r\n");
  EXPECT_EQ(status_of(wrong), "HTTP/1.0 400 Bad Request") << wrong;
  // The second attempt builds on the cookie of the refusal, not on the one from the login page.
  cookie = cookie_of(wrong);
  EXPECT_EQ(status_of(get("/admin", "Cookie: " + cookie + "\r\n")), "HTTP/1.0 302 Moved Temporarily");

  std::string right = get("/Proxy/LoginResponse", "Cookie: " + login_cookie(cookie, "administrator", password_) +
                                                      "\r\nTorvek-WBEM-UserName: administrator\r\n");
  // The login answer spells its status "Ok", the page below "OK"; the comparison is
  // case-sensitive.
  EXPECT_EQ(status_of(right), "HTTP/1.0 200 Ok") << right;
  std::string logged = cookie_of(right);
  std::string page = get("/admin", "Cookie: " + logged + "\r\n");
  EXPECT_EQ(status_of(page), "HTTP/1.0 200 OK") << page;
  EXPECT_NE(page.find("administrator page\nrights=80000003"), std::string::npos) << page;

  // The same cookie with a forged token, or cut short, is a stranger's.
  for (const std::string& bad : {logged.substr(0, 36) + std::string(32, '0'), logged.substr(0, 40)}) {
    std::string answer = get("/admin", "Cookie: " + bad + "\r\n");
    EXPECT_EQ(status_of(answer), "HTTP/1.0 302 Moved Temporarily") << bad;
  }
  // The access list holds the digest, for the owner only.
  struct stat status {};
  ASSERT_EQ(stat((root_ / (std::string(tvk::test::TEST_WBEM) + "/TVKKRND.ACL")).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_size, 25 + 3 * 266);
  // Logging out closes the page again.
  get("/tvklogout.htm", "Cookie: " + logged + "\r\n");
  EXPECT_EQ(status_of(get("/admin", "Cookie: " + logged + "\r\n")), "HTTP/1.0 302 Moved Temporarily");
}

// The demo's login page in a real browser: a driver page of the same origin types the
// account into it, submits, and reports what /admin answered afterwards.
TEST_F(LoginProgramTest, TheLoginPageLogsInFromABrowser) {
  std::string chromium;
  // No break: with both present, the later candidate is used.
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(candidate, X_OK) == 0) chromium = candidate;
  if (chromium.empty()) GTEST_SKIP() << "no chromium here";
  std::string base = root_ / std::string(tvk::test::TEST_BASE);
  // TVK_SOURCE_DIR must be set in the environment, as a string cannot be built from a null
  // pointer.
  tvk::test::write_file(base + "/tvklogin.htm",
                        tvk::test::read_file(std::string(std::getenv("TVK_SOURCE_DIR")) + "/tools/demo.d/web/tvklogin.htm"));
  // The frame's onload runs after each page load. A page with a password field is filled in and
  // submitted; the first one without it is taken as the result, and done keeps later loads from
  // replacing it. Reading contentDocument needs both pages to share one origin.
  tvk::test::write_file(base + "/driver.htm",
                        "<html><body><pre id=out>waiting</pre><iframe id=f src='/tvklogin.htm?RedirectUrl=/admin'>"
                        "</iframe><script>\n"
                        "var f = document.getElementById('f'), done = false;\n"
                        "f.onload = function () {\n"
                        "  var d = f.contentDocument;\n"
                        "  if (d.getElementById('password')) {\n"
                        "    d.getElementById('password').value = '" + password_ + "';\n"
                        "    d.getElementById('submit').click();\n"
                        "  } else if (!done) {\n"
                        "    done = true;\n"
                        "    document.getElementById('out').textContent = 'RESULT ' + d.body.textContent;\n"
                        "  }\n"
                        "};\n"
                        "</script></body></html>\n");
  start();
  std::string profile = root_.path() + "/chromium";
  std::string out = root_.path() + "/dom.txt";
  std::string command = chromium + " --headless --no-sandbox --disable-gpu --user-data-dir=" + profile +
                        " --virtual-time-budget=15000 --dump-dom " + host_->url() + "driver.htm > " + out +
                        " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string dom = tvk::test::read_file(out);
  // The dump also contains the driver's script, where RESULT is followed by a quote. Only the text
  // with the page's own words proves that the login worked.
  EXPECT_NE(dom.find("RESULT administrator page"), std::string::npos) << dom;
}

}  // namespace
