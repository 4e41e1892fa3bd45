// The Proxy extension between two servers of one host, on a loopback address of the test's
// own: the owner of the well-known port forwards another server's extension and relays its
// answer as it came, with the user's rights and none of the client's forged headers; the
// page engine's remote tag look-ups; and the table of the Proxy's commands with the rights
// each needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "tests/web/two_servers.h"
#include "web/extension/registry.h"
#include "web/file/tags.h"
#include "web/proxy/proxy.h"
#include "web/records/request.h"
#include "web/security/md5.h"
#include "web/security/session.h"
#include "web/server/host.h"

namespace fs = std::filesystem;

namespace {

std::string md5(const std::string& text) {
  char out[MD5_TEXT_SIZE];
  TvkKrnoMD5Buffer(text.c_str(), out);
  return out;
}

// What the other server's extension saw of the last request.
struct seen_request {
  // The extension fills the record on a thread of the server while the test reads it on its own,
  // so both hold this lock.
  std::mutex lock;
  std::string user;
  uint32_t rights = 0;
  std::string all_http;
  std::string body;
};
// Global because the extension is a plain function pointer and has no way to reach the test
// object.
seen_request seen;

// The other server's answer, written whole by its extension: status line, headers and a
// body of every byte value, longer than one piece of the relay.
std::string beta_answer() {
  std::string body;
  // 7 and 256 share no factor, so every run of 256 bytes holds each value once, zero, CR and LF
  // included. A relay that treated the body as text would therefore alter or cut it.
  for (int i = 0; i < 10000; ++i) body += static_cast<char>(i * 7 % 256);
  return "HTTP/1.0 203 Relayed\r\nContent-Type: application/x-beta\r\nX-Beta: one two\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The entry with Size 0 closes the list and is included in the count of 2 that the property gives
// for it.
KRNOMessage beta_description[] = {
    {.Size = sizeof(KRNOMessage), .Language = const_cast<char*>("ENG"), .Content = const_cast<char*>("Beta")},
    {.Size = 0, .Language = nullptr, .Content = nullptr},
};
// "Settings" is the name `beta_proc` asks about when it checks the user's rights, so the two must
// stay the same.
KRNOPropertyList beta_properties[] = {
    {.Size = sizeof(KRNOPropertyList), .Name = const_cast<char*>("Settings"), .DescriptionCount = 2,
     .Description = beta_description, .ReadAccess = 4, .WriteAccess = 4},
    {.Size = 0, .Name = nullptr, .DescriptionCount = 0, .Description = nullptr, .ReadAccess = 0, .WriteAccess = 0},
};

// Records user, rights, headers and body first and sends the answer only after the lock is
// released. A test that has received the answer therefore finds the record complete and the lock
// free.
uint32_t beta_proc(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* request = ecb->ConnID;
  {
    std::lock_guard hold(seen.lock);
    const auto* session = static_cast<const HttpSession*>(request->rq_session);
    seen.user = session ? session->user_name : "";
    uint32_t size = sizeof seen.rights;
    // Reset on each request, so that a check that fails cannot leave the rights of an earlier user
    // in the record.
    seen.rights = 0;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_CHECK_SECURITY, const_cast<char*>("Settings"), &size, &seen.rights);
    char text[8192] = "";
    uint32_t length = sizeof text;
    ecb->GetServerVariable(ecb->ConnID, "ALL_HTTP", text, &length);
    seen.all_http = text;
    // The control block holds only the part of the body that has already arrived; the loop below
    // fetches the rest until a read fails or yields nothing. Both parts are needed for a body such
    // as the 70000 bytes of the forwarding test.
    seen.body.assign(reinterpret_cast<const char*>(ecb->lpbData), ecb->cbAvailable);
    char chunk[4096];
    for (;;) {
      uint32_t n = sizeof chunk;
      if (!ecb->ReadClient(ecb->ConnID, chunk, &n) || n == 0) break;
      seen.body.append(chunk, n);
    }
  }
  std::string answer = beta_answer();
  auto count = static_cast<uint32_t>(answer.size());
  // The answer contains zero bytes, so its length goes along in `count` and is not taken from a
  // terminator.
  ecb->WriteClient(ecb->ConnID, answer.data(), &count, 0);
  return HSE_STATUS_SUCCESS;
}

// An exported tag of the other server: its argument, marked.
uint32_t beta_tag(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t) {
  const char* argument = ecb->ConnID->rq_tag_argument;
  // The argument is written as received, without escaping. A tag without an argument gives
  // "[beta-tag:]" and not a null passed to the format.
  writer(ecb, "[beta-tag:%s]", argument ? argument : "");
  return 0;
}
const KRNOHtmlTags beta_tags[] = {{.Name = "BetaTag", .Function = beta_tag}, {.Name = nullptr, .Function = nullptr}};

// Without a line end find() gives npos and the whole text comes back, so a broken answer shows up
// in full in the failure message.
std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string body_of(const std::string& answer) {
  // The blank line that ends the headers is four bytes long. An answer without one counts as
  // having no body.
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Each test calls `start_both` itself, after writing any extra page it needs with `base`. `beta_`
// stands for the other server, which owns the extension, and `alpha_` for the owner of the
// well-known port, which forwards to it.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No scheduler: the other server would take the well-known port over if it were free
    // for a pass before the owner starts.
    base("tvkkrnd.ini", "[KRNDConfiguration]\r\nScheduler=disabled\r\n[DefaultUserGroups]\r\nAccount=administrator:{MD5}" +
                            md5("administrator:" + password_) + ";administrator\r\n");
    // The home page's text "home" is what the logout row of the command test looks for.
    base("default.htm", "<html>home</html>");
    // The three tags are one that is exported, one the extension does not export and one of an
    // extension nobody registered. The parentheses keep the place of each visible when it yields
    // nothing.
    base("lookup.frm", "(<!./beta/BetaTag=one two>)(<!./beta/NoSuchTag>)(<!./gamma/BetaTag>)");
  }
  void TearDown() override {
    // A server that was not started, or that a test shut down itself, is null here and skipped.
    for (KRNOWorkingSet* ws : {alpha_, beta_})
      if (ws) KRNOShutdownHTTPServer(ws);
  }
  void base(const std::string& name, const std::string& text) {
    tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/" + name), text);
  }
  std::string wbem(const std::string& name) const { return root_ / (std::string(tvk::test::TEST_WBEM) + "/" + name); }
  KRNOWorkingSet* start(const char* name, uint16_t port) { return tvk::test::start_server(address_, name, port); }
  // The other server with its extension and exported tags, then the owner of the
  // well-known port, told of it.
  void start_both() {
    // The port is chosen at random and stored in `beta_port_`, which `prefix` and the direct
    // look-ups use, so they are meaningful only after this call.
    beta_ = tvk::test::start_server_on_random_port(address_, "beta", &beta_port_);
    ASSERT_NE(beta_, nullptr);
    KRNOIsapiExtension e{};
    e.Size = sizeof e;
    std::snprintf(e.Name, sizeof e.Name, "/beta");
    // The count covers the closing entry of Size 0 as well.
    e.PropertiesCount = 2;
    e.Properties = beta_properties;
    e.HttpExtensionProc = beta_proc;
    ASSERT_EQ(KRNORegisterIsapiExtension(beta_, &e), REGISTER_DONE);
    ASSERT_EQ(KRNOExportHtmlTags(beta_, "/beta", beta_tags), EXPORT_DONE);
    alpha_ = start("alpha", WELL_KNOWN_PORT);
    ASSERT_NE(alpha_, nullptr);
    // Asked over loopback, since Registration is refused from any other address. Forwarding to
    // /beta depends on it: without it the owner would not know of an extension registered in
    // another server.
    ASSERT_EQ(status_of(get("/Proxy/Registration")), "HTTP/1.0 200 Ok");
  }
  std::string request(const std::string& text, uint16_t port = WELL_KNOWN_PORT) const {
    return tvk::test::exchange_with(address_, port, text);
  }
  // `headers` must be empty or end each of its lines with CR LF, because only the closing blank
  // line is added here.
  std::string get(const std::string& path, const std::string& headers = "", uint16_t port = WELL_KNOWN_PORT) const {
    return request("GET " + path + " HTTP/1.0\r\n" + headers + "\r\n", port);
  }
  // Gives the name and value together, 12 characters of "Torvek-KRND=" and 56 hexadecimal digits,
  // or an empty text when the answer sets no such cookie.
  static std::string cookie_of(const std::string& answer) {
    std::smatch m;
    std::regex pattern("Set-Cookie: (Torvek-KRND=[0-9A-F]{56})");
    return std::regex_search(answer, m, pattern) ? m[1].str() : "";
  }
  // The header that makes a request the administrator's on the owner's server.
  std::string administrator() {
    std::string cookie = cookie_of(get("/tvklogin.htm"));
    // Positions count from the start of "Torvek-KRND=", so 32 characters are the name and 20
    // digits. The four digits after them are replaced by 0002 and the last 32 are kept: 20 + 4 +
    // 32 again makes 56.
    std::string prefix = cookie.substr(0, 32) + "0002" + cookie.substr(36, 32);
    // The inner hash is the one `SetUp` wrote to the configuration, so both must be built from the
    // same "administrator:" text and password. The outer hash covers the cookie's prefix too,
    // which ties the proof to this session; the password itself is not sent.
    std::string proof = prefix + md5(prefix + "administrator" + md5("administrator:" + password_));
    std::string answer = get("/Proxy/LoginResponse", "Cookie: " + proof + "\r\nTorvek-WBEM-UserName: administrator\r\n");
    EXPECT_EQ(status_of(answer), "HTTP/1.0 200 Ok") << answer;
    return "Cookie: " + cookie_of(answer) + "\r\n";
  }
  std::string prefix() const {
    std::string text = "/Proxy/" + address_ + "/" + std::to_string(beta_port_);
    for (char& c : text)
      if (c == '.') c = '_';
    return text;
  }

  tvk::test::test_root root_;
  std::string address_ = tvk::test::random_loopback();
  std::string password_ = "pw-" + std::to_string(tvk::test::random_port());
  KRNOWorkingSet* alpha_ = nullptr;
  KRNOWorkingSet* beta_ = nullptr;
  uint16_t beta_port_ = 0;
};

TEST_F(ProxyTest, AnotherServersExtensionIsForwardedAndItsAnswerRelayedByteForByte) {
  start_both();
  // The short URL leaves it to the owner to find the server of /beta, the long one names it. The
  // answer must be equal down to the status line and headers, so nothing may be added on the way.
  for (const std::string& url : {std::string("/beta/page"), prefix() + "/beta/page"})
    EXPECT_EQ(get(url), beta_answer()) << url;

  // A prefix that no registered extension carries names no process to connect to.
  for (const std::string& url : {std::string("/Proxy/10_1_2_3/80/beta/page"),
                                 "/Proxy/" + prefix().substr(7, prefix().rfind('/') - 7) + "/1/beta/page"}) {
    // The first URL has a foreign address, the second the right address with port 1: cutting
    // `prefix` between its seventh character and its last '/' leaves just the address. Both must
    // end in 404, as neither matches a registration.
    std::string answer = get(url);
    EXPECT_EQ(status_of(answer), "HTTP/1.0 404 Not Found") << url << answer;
  }

  // A body goes along whole.
  std::string body;
  // Far longer than the 4096 bytes the extension reads at a time, so it crosses in many pieces.
  // The running alphabet would reveal a piece that was lost, doubled or out of order.
  for (int i = 0; i < 70000; ++i) body += static_cast<char>('a' + i % 26);
  std::string answer = request("POST /beta/post HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(answer, beta_answer());
  std::lock_guard hold(seen.lock);
  EXPECT_EQ(seen.body.size(), body.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of 70000 bytes.
  EXPECT_TRUE(seen.body == body);
}

TEST_F(ProxyTest, TheForwardedRequestCarriesTheUsersRightsAndNoneOfTheClientsOwnLibraryHeaders) {
  start_both();
  struct row {
    const char* what;
    std::string headers;
    const char* user;
    uint32_t rights;
  };
  // These are headers the library gives a meaning of its own between servers. Sent by a client
  // they must neither name a user nor reach the extension with the client's values.
  std::string forged = "Torvek-WBEM-UserName: administrator\r\nFile-Redirect: Forged\r\nTorvek-WBEM-Flags: x\r\n";
  std::vector<row> rows = {
      {"anonymous", "", "anonymous", 0},
      {"forged user header", forged, "anonymous", 0},
      {"short cookie", "Cookie: Torvek-KRND=1\r\n" + forged, "anonymous", 0},
      {"forged token", "Cookie: Torvek-KRND=" + std::string(24, '0') + "0003" + std::string(100, 'F') + "\r\n",
       "anonymous", 0},
      {"administrator", administrator(), "administrator", 0x80000003},
      {"administrator and forged header", administrator() + "Torvek-WBEM-UserName: anonymous\r\n", "administrator",
       0x80000003},
  };
  // Every row goes through the owner, which decides the user from the session cookie alone. The
  // last row proves the order of precedence: an administrator's cookie wins over a header that
  // names anonymous.
  for (const row& r : rows) {
    // The double space in X-Client shows that the client's ordinary headers are passed on without
    // being tidied up.
    EXPECT_EQ(get("/beta/page", r.headers + "X-Client: kept as  sent\r\n"), beta_answer()) << r.what;
    std::lock_guard hold(seen.lock);
    EXPECT_EQ(seen.user, r.user) << r.what;
    // Only the two low bits are compared: 0x80000003 leaves 3 for the administrator and 0 is
    // expected for everyone else.
    EXPECT_EQ(seen.rights & 0x3, r.rights & 0x3) << r.what;
    // The library's headers once, with its own values.
    EXPECT_NE(seen.all_http.find("HTTP_FILE_REDIRECT: Allowed"), std::string::npos) << r.what << seen.all_http;
    EXPECT_EQ(seen.all_http.find("Forged"), std::string::npos) << r.what;
    // ALL_HTTP spells names in capitals with underscores, so this is how a forwarded
    // Torvek-WBEM-Flags header would appear.
    EXPECT_EQ(seen.all_http.find("TORVEK_WBEM_FLAGS"), std::string::npos) << r.what << seen.all_http;
    EXPECT_NE(seen.all_http.find("HTTP_X_CLIENT: kept as  sent\n"), std::string::npos) << r.what << seen.all_http;
    // The line end belongs to the search text, so a longer user name that merely begins the same
    // way does not match.
    std::string named = std::string("HTTP_TORVEK_WBEM_USERNAME: ") + r.user + "\n";
    EXPECT_NE(seen.all_http.find(named), std::string::npos) << r.what << seen.all_http;
  }
}

TEST_F(ProxyTest, AServerThatDoesNotAnswerIsReportedWithTheUrlAsText) {
  start_both();
  // The server goes away after its extension was registered, so the owner still knows /beta and
  // tries to connect. That is why 503 is expected and not the 404 of an unknown URL.
  KRNOShutdownHTTPServer(beta_);
  // Keeps `TearDown` from shutting the same server down a second time.
  beta_ = nullptr;
  std::string answer = get("/beta/a&b");
  EXPECT_EQ(status_of(answer), "HTTP/1.0 503 Service unavailable") << answer;
  // The '&' of the URL has to come back as &amp;, since the address is printed inside an HTML
  // page.
  EXPECT_NE(answer.find("<B>/beta/a&amp;b</B> is not responding. Try again later."), std::string::npos) << answer;
}

// A page names the user its session logged in, whatever account header the request carries.
TEST_F(ProxyTest, APageNamesTheUserOfItsSession) {
  // The template is stored as .frm and requested as .htm. The brackets make the comparison exact,
  // so an empty name would show as "[]".
  base("who.frm", "[<!.StringUserAccountName>]");
  start_both();
  std::string admin = administrator();
  EXPECT_EQ(body_of(get("/who.htm", admin)), "[administrator]");
  EXPECT_EQ(body_of(get("/who.htm", admin + "Torvek-WBEM-UserName: operator\r\n")), "[administrator]");
}

TEST_F(ProxyTest, APageAsksTheOtherServerForItsExportedTags) {
  start_both();
  std::string answer = get("/lookup.htm");
  EXPECT_EQ(status_of(answer), "HTTP/1.0 200 Ok") << answer;
  // Only the first tag is answered by the other server. An unknown tag and an unknown extension
  // leave nothing in their places and do not spoil the page, whose status stays 200.
  EXPECT_EQ(body_of(answer), "([beta-tag:one two])()()") << answer;
  // The look-up as another process sends it; a stranger's is refused before anything runs.
  EXPECT_EQ(body_of(get("/Proxy/LookupTag/beta?BetaTag=x%3C!y", "", beta_port_)), "[beta-tag:x&lt;!y]");
  EXPECT_EQ(body_of(get("/Proxy/LookupTag/beta?BetaTag=z")), "[beta-tag:z]");  // forwarded by the owner
  // An argument of 600 characters is refused with an error and not shortened, so a tag does not
  // run on half of its argument.
  EXPECT_EQ(status_of(get("/Proxy/LookupTag/beta?BetaTag=" + std::string(600, 'x'), "", beta_port_)),
            "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(status_of(get("/Proxy/TranslateTag/gamma?Title")), "HTTP/1.0 404 Not Found");
}

// Every command of the Proxy as a user sends it: the status and what it did.
TEST_F(ProxyTest, TheCommandsAnswerWithTheRightsTheyNeed) {
  start_both();
  std::string admin = administrator();
  // A cache directory for one user, port and extension, which gives both forms of Purge something
  // to remove.
  fs::create_directories(wbem("cache/USER0042/PORT0001/beta"));
  tvk::test::write_file(wbem("outside/keep.txt"), "keep");
  // The link leads out of the cache. A purge has to delete the link itself and not follow it, or
  // keep.txt would be lost.
  fs::create_directory_symlink(wbem("outside"), wbem("cache/USER0042/PORT0001/beta/link"));
  struct row {
    // An empty `body_has` and a null `effect` mean that there is nothing to check. `effect` is
    // called after the answer has arrived, so it sees the files as the command left them.
    std::string url;
    bool administrator;
    std::string status;
    std::string body_has;
    std::function<bool()> effect;
  };
  const std::string ok = "HTTP/1.0 200 Ok";
  const std::string login = "HTTP/1.0 302 Moved Temporarily";
  // Both helpers return a predicate and do not look at the disk yet. Evaluated while the table is
  // built, they would describe the state before any command ran.
  auto exists = [this](const char* name) { return [this, name] { return fs::exists(wbem(name)); }; };
  auto gone = [this](const char* name) { return [this, name] { return !fs::exists(wbem(name)); }; };
  // The order matters, as the rows share one cache: purges that are refused or malformed come
  // first and must find everything still there, then the one for /beta removes its directory, and
  // User=All finally removes the rest.
  std::vector<row> rows = {
      {"/Proxy/Verify?Name=alpha", false, ok, "", nullptr},
      {"/Proxy/Verify?Name=beta", false, "HTTP/1.0 404 Not Found", "", nullptr},
      {"/Proxy/Version", false, ok, "", nullptr},
      {"/Proxy/Reconnect?Version=3.92.0.1", false, "HTTP/1.0 400 Bad Request", "", nullptr},
      {"/Proxy/Reconnect?Version=1.0.0.0", false, "HTTP/1.0 400 Bad Request", "", nullptr},
      {"/Proxy/ShutdownHttp", false, login, "", nullptr},
      {"/Proxy/ShutdownProxy", false, login, "", nullptr},
      {"/Proxy/Upload", false, login, "", nullptr},
      {"/Proxy/Purge?User=All", false, login, "", exists("cache/USER0042")},
      {"/Proxy/Purge?Extension=/beta", false, login, "", exists("cache/USER0042/PORT0001/beta")},
      {"/Proxy/Purge?Extension=/../outside", true, ok, "Unknown option", exists("outside/keep.txt")},
      {"/Proxy/Purge?Extension=/", true, ok, "Unknown option", exists("cache/USER0042")},
      {"/Proxy/Purge?Bogus=%3C!.StringSystemName%3E", false, ok, "'Bogus=&lt;!.StringSystemName&gt;'", nullptr},
      {"/Proxy/Purge?Extension=/beta", true, ok, "Purge Extension=/beta complete",
       [this] { return !fs::exists(wbem("cache/USER0042/PORT0001/beta")) && fs::exists(wbem("outside/keep.txt")); }},
      {"/Proxy/Purge?User=All", true, ok, "Purge all complete", gone("cache/USER0042")},
      {"/Proxy/Debug", false, ok, "Upload File to Homepage", nullptr},
      {"/Proxy/StatusReport?Type=none", false, ok, "", nullptr},
      {"/ActiveDiscovery", false, ok, "", nullptr},
      {"/tvklogout.htm", false, ok, "home", nullptr},
  };
  for (const row& r : rows) {
    // Rows without the administrator send no cookie at all. For the commands that need rights this
    // leads to a redirect with status 302 and not to a 403.
    std::string answer = get(r.url, r.administrator ? admin : "");
    EXPECT_EQ(status_of(answer), r.status) << r.url << "\n" << answer;
    if (!r.body_has.empty()) {
      EXPECT_NE(answer.find(r.body_has), std::string::npos) << r.url << "\n" << answer;
    }
    if (r.effect) {
      EXPECT_TRUE(r.effect()) << r.url;
    }
  }
}

TEST_F(ProxyTest, AnUploadLandsInTheHomePageDirectoryUnderItsLastNameOnly) {
  start_both();
  std::string admin = administrator();
  // Builds a form with a single file part. `headers` goes in before the Content-Type line, so it
  // must be empty or end with CR LF, as the text from `administrator` does.
  auto upload = [this](const std::string& headers, const std::string& file_name) {
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"HomePageFile\"; filename=\"" + file_name +
                       "\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n--XyZ--\r\n";
    return request("POST /Proxy/Upload HTTP/1.0\r\n" + headers +
                   "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
  };
  EXPECT_EQ(status_of(upload("", "plain.txt")), "HTTP/1.0 302 Moved Temporarily");
  // Checked before the administrator's uploads, since the first of them stores a file of this very
  // name.
  EXPECT_FALSE(fs::exists(wbem("homepage/plain.txt")));
  struct row {
    const char* sent;
    const char* stored;
  };
  // Both '/' and '\' separate directories and only the last name counts, so "a\b/../../up.txt" is
  // stored as up.txt.
  const row rows[] = {{"plain.txt", "plain.txt"}, {"a\\b/../../up.txt", "up.txt"}, {"..\\..\\back.txt", "back.txt"}};
  for (const row& r : rows) {
    std::string answer = upload(admin, r.sent);
    EXPECT_NE(answer.find("Uploaded file as"), std::string::npos) << r.sent << answer;
    // The content is exactly "hello": the CR LF in front of the closing boundary belongs to the
    // boundary and not to the file.
    EXPECT_EQ(tvk::test::read_file(wbem(std::string("homepage/") + r.stored)), "hello") << r.sent;
  }
  // Taken literally, the path with ".." would have put up.txt here, one directory above the home
  // page's.
  EXPECT_FALSE(fs::exists(wbem("up.txt")));
  EXPECT_FALSE(fs::exists(wbem("back.txt")));
}

TEST_F(ProxyTest, TheSettingsPagesChangeTheHostWideRulesOnlyForTheAdministrator) {
  start_both();
  std::string admin = administrator();
  // Reads the rule straight from the working set of the owner, which runs in this process, so the
  // test does not rely on what a page says about it.
  auto login_required = [this] { return (alpha_->ws_flags & 0x10) != 0; };
  bool before = login_required();
  struct row {
    std::string url;
    bool administrator;
    std::string status;
    bool required;
  };
  // The first row asks for the opposite of the present value, so a change by a stranger would show
  // whichever way the rule was set. The later rows build on each other: the administrator's "no"
  // fixes a known state, against which the anonymous "yes" must have no effect.
  std::vector<row> rows = {
      {"/tvklogin.htm?LoginRequired=" + std::string(before ? "no" : "yes"), false, "", before},
      {"/tvkopts.htm?LoginRequired=no", true, "", false},
      {"/tvkopts.htm?LoginRequired=yes", false, "", false},
      {"/tvkopts.htm?LoginRequired=yes", true, "HTTP/1.0 302 Moved Temporarily", true},
      {"/tvkopts.htm?LoginRequired=no", true, "", false},
  };
  for (const row& r : rows) {
    std::string answer = get(r.url, r.administrator ? admin : "");
    // An empty status means the answer is left open and only the rule's state counts.
    if (!r.status.empty()) {
      EXPECT_EQ(status_of(answer), r.status) << r.url;
    }
    EXPECT_EQ(login_required(), r.required) << r.url;
  }
  // The device identifier, likewise.
  std::string device = alpha_->ws_device_id;
  get("/tvkdev.htm?DeviceId=stranger");
  EXPECT_EQ(std::string(alpha_->ws_device_id), device);
}

TEST_F(ProxyTest, TheSummaryReportListsTheOtherExtensions) {
  start_both();
  std::string answer = get("/Proxy/StatusReport?Type=summary");
  EXPECT_EQ(status_of(answer), "HTTP/1.0 200 Ok") << answer;
  // The owner's Proxy and the other server's are walked too.
  EXPECT_EQ(body_of(answer), "ISAPIExtension=/beta\r\nExtensionCount=3\r\n") << answer;
  // The owner is asked, yet KRNOName=beta names the server that holds the extension, so the
  // details come from across the two servers.
  EXPECT_EQ(body_of(get("/Proxy/StatusReport?Type=detail")),
            "ISAPIExtension=/beta\r\nProxy=No\r\nState=Running\r\nKRNOName=beta\r\nKRNOType=0\r\n"
            "HTTPServer=Torvek HTTP Server 3.92.0 \r\n");
}

}  // namespace
