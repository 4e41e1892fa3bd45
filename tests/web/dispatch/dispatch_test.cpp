// The dispatcher on requests of a socket pair: the login redirect and what exempts a
// request from it, scripts that are only looked up, the status of methods an extension
// does not speak, the raw handlers and "OPTIONS *" handlers in turn, the refusals before an
// extension is called, and the block rules of requests that run one after another.
#include "web/http/dispatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/config/options.h"
#include "web/extension/registry.h"
#include "web/http/parse.h"
#include "web/http/response.h"
#include "web/http/variables.h"
#include "web/os/thread.h"
#include "web/proxy/proxy.h"
#include "web/server/connection.h"

namespace {

// The handlers are plain functions with no access to the fixture, so they log their calls here.
// The list outlives a test, which is why SetUp() and the loops over rows clear it.
std::vector<std::string>& calls() {
  static std::vector<std::string> list;
  return list;
}

// The name is logged first, so a call counts even if writing fails. It is also the whole body,
// which lets a test tell from the answer's last characters who served it.
uint32_t answer_with(EXTENSION_CONTROL_BLOCK* ecb, const char* who) {
  calls().push_back(who);
  const char* headers = "Content-type: text/plain\r\n\r\n";
  auto size = static_cast<uint32_t>(std::strlen(headers));
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, nullptr, &size, const_cast<char*>(headers));
  auto count = static_cast<uint32_t>(std::strlen(who));
  ecb->WriteClient(ecb->ConnID, const_cast<char*>(who), &count, 0);
  return HSE_STATUS_SUCCESS;
}

uint32_t root_proc(EXTENSION_CONTROL_BLOCK* ecb) { return answer_with(ecb, "root"); }
uint32_t tool_proc(EXTENSION_CONTROL_BLOCK* ecb) { return answer_with(ecb, "tool"); }
uint32_t star_one(EXTENSION_CONTROL_BLOCK*) {
  calls().push_back("star one");
  return HSE_STATUS_SUCCESS;
}
uint32_t star_two(EXTENSION_CONTROL_BLOCK*) {
  calls().push_back("star two");
  return HSE_STATUS_SUCCESS;
}
// Declining passes the line on to the next raw handler in registration order.
uint32_t raw_declines(EXTENSION_CONTROL_BLOCK*) {
  calls().push_back("raw declines");
  return KRNO_RAW_DECLINED;
}
// The logged text shows what lpbData held, read as a NUL-terminated string. The return value asks
// for the connection to be kept, which the test sees in rq_keep_alive.
uint32_t raw_takes(EXTENSION_CONTROL_BLOCK* ecb) {
  calls().push_back(std::string("raw takes ") + reinterpret_cast<const char*>(ecb->lpbData));
  return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls().clear();
    KRNOWorkingSet* ws = fixture_.ws;
    std::snprintf(ws->ws_host_name, sizeof ws->ws_host_name, "testhost");
    ws->ws_extension_id = 0x4242;
    ws_set_port_word(ws, 49400);
    // This option bit is inverted: setting it turns the feature off, and BlockTest clears it to
    // turn synchronization on. OPTION_ANONYMOUS_ACCESS works the same way.
    ws_set(ws, OPTION_URL_SYNCHRONIZATION);  // off, as by default
    // "/" catches what no longer name matches, while "/tool" can also be reached as a script
    // through "/tool.dll".
    add("/", root_proc);
    add("/tool", tool_proc, 0, "/tool.dll");
  }
  // The switch is a global of the program. Resetting it here works even when an assertion ends the
  // test early; left at 1 it would make POST requests of later tests fail with 500.
  void TearDown() override { TvkKrnoForceBadPostFailure = 0; }
  void add(const char* name, KRNOHttpExtensionProc proc, uint32_t flags = 0, const char* script = "",
           const char* file = "") {
    KRNOIsapiExtension e{};
    e.Size = sizeof e;
    std::snprintf(e.Name, sizeof e.Name, "%s", name);
    std::snprintf(e.Script, sizeof e.Script, "%s", script);
    std::snprintf(e.File, sizeof e.File, "%s", file);
    e.Flags = flags;
    e.HttpExtensionProc = proc;
    // A failed ASSERT leaves only add(), not the calling test, which would go on without the
    // extension.
    ASSERT_EQ(KRNORegisterIsapiExtension(fixture_.ws, &e), REGISTER_DONE);
  }
  // The answer to one request; the request is left for the test to look at.
  std::string exchange(const std::string& text) {
    request_ = fixture_.new_request();
    fixture_.send(text);
    // The answer has to be complete when this call returns, since the next step shuts the socket
    // down.
    TvkKrnoParseHttp(request_, &request_->rq_buffer, &request_->rq_allocated, &request_->rq_received,
                     &request_->rq_position);
    // The shutdown gives the reader an end of stream; a connection that is kept alive would
    // otherwise leave it waiting. The socket is -1 when the request has already closed it.
    if (request_->rq_socket != -1) ::shutdown(request_->rq_socket, SHUT_RDWR);
    std::string answer = fixture_.answer();
    CloseHttp(&request_->rq_socket);
    return answer;
  }
  static std::string header(const std::string& answer, const std::string& name) {
    // The leading line break keeps the name from matching inside another header or its value. The
    // 4 added below counts CR, LF, colon and blank, so "Location" skips 8 + 4 = 12 characters.
    // Case must match, and a missing header gives "".
    size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return answer.substr(at, answer.find("\r\n", at) - at);
  }
  // Without a line break find() returns npos and the whole text comes back, so an empty answer
  // gives "".
  static std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
  HTTPRequestPacket* request_ = nullptr;
};

TEST_F(DispatchTest, ARequestThatNeedsALoginIsRedirectedToTheLoginPage) {
  ws_set(fixture_.ws, OPTION_ANONYMOUS_ACCESS);  // anonymous access off
  struct row {
    const char* request;
    const char* location;  // "" when the extension answers
  };
  // The query is encoded twice to survive two decodings: '=' becomes %3D and then %253D, '&'
  // becomes %26 and then %2526. For the two pages of the first rows the Login argument is cut out,
  // up to '&' or ';', so "a=1&Login=x" leaves "a=1&"; for "/tool/page.htm" it stays. A request
  // without a query gets no RedirectQueryString.
  const row cases[] = {
      {"GET /tvkopts.htm?a=1&Login=x HTTP/1.0\r\n\r\n",
       "/tvklogin.htm?RedirectUrl=/tvkopts.htm&RedirectQueryString=a%253D1%2526"},
      {"GET /TVKDEV.HTM?Login=u:p;b=2 HTTP/1.0\r\n\r\n",
       "/tvklogin.htm?RedirectUrl=/TVKDEV.HTM&RedirectQueryString=b%253D2"},
      {"GET /tool/page.htm?q=a+b&Login=kept HTTP/1.0\r\n\r\n",
       "/tvklogin.htm?RedirectUrl=/tool/page.htm&RedirectQueryString=q%253Da+b%2526Login%253Dkept"},
      {"POST /tool/form HTTP/1.0\r\nContent-length: 0\r\n\r\n", "/tvklogin.htm?RedirectUrl=/tool/form"},
      {"GET /tvklogin.htm?RedirectUrl=/x HTTP/1.0\r\n\r\n", ""},
      {"GET /Proxy/Verify?Name=x HTTP/1.0\r\n\r\n", ""},
      {"GET /webzol.gif HTTP/1.0\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    // Cleared for every row, so the size below counts this request alone.
    calls().clear();
    std::string answer = exchange(c.request);
    if (c.location[0] == '\0') {
      EXPECT_EQ(calls().size(), 1u) << c.request;
      EXPECT_EQ(status_line(answer), "HTTP/1.0 200 Ok") << c.request;
    } else {
      EXPECT_TRUE(calls().empty()) << c.request;
      EXPECT_EQ(status_line(answer), "HTTP/1.0 302 Moved Temporarily") << c.request;
      EXPECT_EQ(header(answer, "Location"), c.location) << c.request;
    }
  }
}

TEST_F(DispatchTest, LocalAccessAndTheLoginUrlListExemptAndAForwardedRequestIsNeverLocal) {
  KRNOWorkingSet* ws = fixture_.ws;
  ws_set(ws, OPTION_ANONYMOUS_ACCESS);
  // Entries of the list are set off by ';', so this one holds the single prefix "/open".
  ws->ws_login_urls = ws_strdup(ws, ";/open", __FILE__, __LINE__);
  // The body of root_proc ends the answer, so the last four characters name it. The length check
  // keeps the subtraction from wrapping around on an empty answer.
  auto answered = [this](const std::string& request) {
    std::string answer = exchange(request);
    return answer.size() > 4 && answer.substr(answer.size() - 4) == "root";
  };
  EXPECT_TRUE(answered("GET /open/page HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(answered("GET /opening HTTP/1.0\r\n\r\n"));  // a prefix, as written
  EXPECT_EQ(status_line(exchange("GET /closed HTTP/1.0\r\n\r\n")), "HTTP/1.0 302 Moved Temporarily");
  // "/closed" was redirected a moment ago. Now the option is on, the peer is this host and the
  // preferred port equals the port word from SetUp(), 49400, so it is answered without a login.
  ws_set(ws, OPTION_LOCAL_SECURITY_ACCESS);
  fixture_.record->sr_preferred_port = 49400;  // the port it holds is the one it was configured for
  EXPECT_TRUE(answered("GET /closed HTTP/1.0\r\n\r\n"));
  // The File-Redirect header marks a forwarded request. Its peer address is that of the forwarder,
  // so it must not earn the local exemption.
  EXPECT_EQ(status_line(exchange("GET /closed HTTP/1.0\r\nFile-Redirect: x\r\n\r\n")), "HTTP/1.0 302 Moved Temporarily");
  fixture_.record->sr_preferred_port = 0;  // configured for the well-known port: not local
  EXPECT_EQ(status_line(exchange("GET /closed HTTP/1.0\r\n\r\n")), "HTTP/1.0 302 Moved Temporarily");
}

TEST_F(DispatchTest, AScriptIsServedOnlyByTheExtensionRegisteredForIt) {
  size_t before = 0;
  // The registrations are counted before and after, because looking up an unknown script must not
  // leave a new entry in the list.
  for (KRNOIsapiReference* r = fixture_.ws->ws_extensions; r; r = r->Next) ++before;
  std::string answer = exchange("GET /script/tool.dll/extra HTTP/1.0\r\n\r\n");
  EXPECT_EQ(calls(), (std::vector<std::string>{"tool"}));
  // The extension sees only what follows the script's name: "/script/tool.dll" has been taken off
  // the URL.
  EXPECT_STREQ(request_->rq_url, "/extra");
  answer = exchange("GET /script/unknown.dll/extra HTTP/1.0\r\n\r\n");
  EXPECT_EQ(status_line(answer), "HTTP/1.0 404 Not Found");
  // The log was not cleared, so this is still the one call of "tool"; the root extension did not
  // step in for the unknown script.
  EXPECT_EQ(calls().size(), 1u);
  size_t after = 0;
  for (KRNOIsapiReference* r = fixture_.ws->ws_extensions; r; r = r->Next) ++after;
  EXPECT_EQ(after, before);
}

// A request that no extension and no file answers is not found: never a 200 that carries
// nothing. "/script" alone names no script.
TEST_F(DispatchTest, WhatNothingAnswersIsNotFound) {
  for (const char* request : {"GET /script HTTP/1.0\r\n\r\n", "POST /script HTTP/1.0\r\nContent-length: 0\r\n\r\n"}) {
    calls().clear();
    std::string answer = exchange(request);
    EXPECT_EQ(status_line(answer), "HTTP/1.0 404 Not Found") << request << answer;
    EXPECT_EQ(header(answer, "Content-type"), "text/html") << request << answer;
    EXPECT_NE(answer.find("</html>"), std::string::npos) << request << answer;
    // Although "/" is registered, its extension is not asked for a bare "/script".
    EXPECT_TRUE(calls().empty()) << request;
  }
}

TEST_F(DispatchTest, MethodsAndRefusalsGetTheirStatusWithoutTheExtension) {
  // Registered with a file but no procedure, so a request for it has nothing to call and must end
  // in 404.
  add("/module", nullptr, 0, "", "/tmp/module.so");
  TvkKrnoForceBadPostFailure = 0;
  struct row {
    const char* request;
    const char* status;
  };
  // Apart from the module, the URLs start with "/tool", which is registered and would answer a
  // plain GET. The empty log therefore shows that the method or the ".." was refused before the
  // extension was called.
  const row cases[] = {
      {"M-GET /tool/x HTTP/1.1\r\n\r\n", "HTTP/1.0 510 Not Extended"},
      {"HEAD /tool/x HTTP/1.0\r\n\r\n", "HTTP/1.0 405 Method Not Allowed"},
      {"OPTIONS /tool/x HTTP/1.0\r\n\r\n", "HTTP/1.0 510 Not Extended"},
      {"GET /tool/../secret HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden"},
      {"GET /module/x HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found"},
  };
  for (const auto& c : cases) {
    calls().clear();
    EXPECT_EQ(status_line(exchange(c.request)), c.status) << c.request;
    EXPECT_TRUE(calls().empty()) << c.request;
  }
  // With the switch on, a well-formed POST to a working extension fails with 500 before the
  // extension is called.
  TvkKrnoForceBadPostFailure = 1;
  EXPECT_EQ(status_line(exchange("POST /tool/x HTTP/1.0\r\nContent-length: 0\r\n\r\n")),
            "HTTP/1.0 500 Internal Server Error");
  EXPECT_TRUE(calls().empty());
}

TEST_F(DispatchTest, OptionsStarAndRawLinesAreOfferedToTheirHandlersInTurn) {
  add("/star1", star_one, ISAPI_OPTIONS_STAR);
  add("/star2", star_two, ISAPI_OPTIONS_STAR);
  std::string answer = exchange("OPTIONS * HTTP/1.0\r\n\r\n");
  // A success from the first handler does not end the round, unlike a raw handler that takes its
  // line. Neither handler writes anything, so the 200 below comes from the dispatcher.
  EXPECT_EQ(calls(), (std::vector<std::string>{"star one", "star two"}));
  EXPECT_EQ(status_line(answer), "HTTP/1.0 200 Ok");

  calls().clear();
  EXPECT_EQ(exchange("HELLO there\r\n"), "");  // no raw handler: no answer
  EXPECT_EQ(request_->rq_keep_alive, 0u);
  add("/raw1", raw_declines, ISAPI_RAW_HANDLER);
  add("/raw2", raw_takes, ISAPI_RAW_HANDLER);
  // The same function under a second name: if the dispatcher went on after a handler had taken the
  // line, "raw takes" would be logged twice.
  add("/raw3", raw_takes, ISAPI_RAW_HANDLER);
  exchange("HELLO there\r\n");
  // The line reaches the handler without its CR and LF.
  EXPECT_EQ(calls(), (std::vector<std::string>{"raw declines", "raw takes HELLO there"}));
  // Set by the handler's HSE_STATUS_SUCCESS_AND_KEEP_CONN; without a handler it was 0 above.
  EXPECT_EQ(request_->rq_keep_alive, 1u);
}

TEST_F(DispatchTest, ARegistrationAnnouncementIsTakenOnlyFromThisHost) {
  // The handler is called directly, without the parser, so the version, method, peer and control
  // block it relies on are filled in by hand.
  request_ = fixture_.new_request();
  request_->rq_http_major = 1;
  request_->rq_method = HTTP_GET;
  const uint8_t elsewhere[4] = {10, 1, 2, 3};
  std::memcpy(request_->rq_peer_address, elsewhere, 4);
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.ConnID = request_;
  ecb.lpszPathInfo = const_cast<char*>("/Proxy/Registration");
  request_->rq_ecb = &ecb;
  uint32_t runs = fixture_.ws->ws_configuration_runs;
  // The refusal is itself a complete answer, so the handler reports success and the 403 shows only
  // in the request's status and on the wire.
  EXPECT_EQ(TvkKrnoGenericProxyServer(&ecb), HSE_STATUS_SUCCESS);
  EXPECT_EQ(request_->rq_status, 403);
  EXPECT_EQ(fixture_.ws->ws_configuration_runs, runs);  // no reconfiguration
  CloseHttp(&request_->rq_socket);
  EXPECT_EQ(status_line(fixture_.answer()), "HTTP/1.0 403 Forbidden");
}

// The name arrives form-encoded: as the library's own check writes it (blank '+', '&' and
// '=' encoded to survive the arguments' decoding) or as a browser does.
TEST_F(DispatchTest, VerifyComparesTheNameDecoded) {
  // The name holds the characters that mean something in a query: a blank, '&' and '='.
  std::snprintf(fixture_.record->sr_server_name, sizeof fixture_.record->sr_server_name, "my server&co=1");
  struct row {
    const char* query;
    int status;
  };
  // In the first row %2526 decodes to %26 and then to '&', and %253D to %3D and then to '='. The
  // third row shows that the name runs to the end of the query, past a bare '&'. The comparison is
  // of whole names, so a shorter or longer one fails, and the argument must be spelled "Name".
  const row cases[] = {
      {"Name=my+server%2526co%253D1", 200},
      {"Name=my%20server%26co%3D1", 200},
      {"Name=my server&co=1", 200},
      {"Name=my+server", 404},
      {"Name=my+server%2526co%253D10", 404},
      {"name=my+server%2526co%253D1", 404},
      {"", 404},
  };
  for (const auto& c : cases) {
    request_ = fixture_.new_request();
    request_->rq_http_major = 1;
    request_->rq_method = HTTP_GET;
    EXTENSION_CONTROL_BLOCK ecb{};
    ecb.ConnID = request_;
    ecb.lpszPathInfo = const_cast<char*>("/Proxy/Verify");
    // This points at a string literal, so the handler must decode into memory of its own and not
    // in place.
    ecb.lpszQueryString = const_cast<char*>(c.query);
    request_->rq_ecb = &ecb;
    EXPECT_EQ(TvkKrnoGenericProxyServer(&ecb), HSE_STATUS_SUCCESS);
    EXPECT_EQ(request_->rq_status, c.status) << c.query;
    CloseHttp(&request_->rq_socket);
  }
}

class BlockTest : public DispatchTest {
 protected:
  // The order of the calls sets the age: a request made active earlier is the older one. A null
  // URL stands for a connection whose URL is not yet known.
  HTTPRequestPacket* active(const char* url) {
    HTTPRequestPacket* request = fixture_.new_request();
    request->rq_url = url ? rq_strdup(request, url, __FILE__, __LINE__) : nullptr;
    AddRequestToActive(request);
    added_.push_back(request);
    return request;
  }
  void TearDown() override {
    // The active list is shared, so requests are taken off it with the section held. This happens
    // before the fixture that made them is destroyed, so the list is not left pointing at them.
    OSCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
    for (HTTPRequestPacket* r : added_) RemoveRequestFromActive(r);
    OSEndCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
    DispatchTest::TearDown();
  }
  std::vector<HTTPRequestPacket*> added_;
};

TEST_F(BlockTest, AnOlderRequestOfTheBlockHoldsANewerOneUntilTheDeadline) {
  HTTPRequestPacket* older = active("/SLOW/a");
  HTTPRequestPacket* me = active("/slow/b");
  active("/slow/c");  // newer: never waited for
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // "/SLOW/a" belongs to the block "/slow", so the prefix is compared without regard to case. The
  // result 1 means wait, 0 means go ahead.
  EXPECT_EQ(CheckForRequestBlock(me, "/slow", now + REQUEST_BLOCK_SECONDS, 1), 1);
  EXPECT_EQ(CheckForRequestBlock(me, "/slow", now - 1, 0), 0);  // waited long enough
  // Neither older nor newer requests are under "/other", and without a block, as in the next line,
  // there is nothing to wait for.
  EXPECT_EQ(CheckForRequestBlock(me, "/other", now + REQUEST_BLOCK_SECONDS, 1), 0);
  EXPECT_EQ(CheckForRequestBlock(me, nullptr, now + REQUEST_BLOCK_SECONDS, 1), 0);
  OSCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
  older->rq_url = nullptr;  // an older connection that has sent no URL yet
  OSEndCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
  // An unknown URL might turn out to belong to the block, so it holds the newer request too, but
  // again only until the deadline.
  EXPECT_EQ(CheckForRequestBlock(me, "/other", now + REQUEST_BLOCK_SECONDS, 1), 1);
  EXPECT_EQ(CheckForRequestBlock(me, "/other", now - 1, 0), 0);
}

TEST_F(BlockTest, TheBlockIsTheExtensionsNameItsUrlOrNone) {
  HTTPRequestPacket* request = active("/tool/page.htm");
  KRNOIsapiReference extension{};
  std::snprintf(extension.Name, sizeof extension.Name, "/tool");
  request->rq_extension = &extension;
  // No serial flag and synchronization off: the request belongs to no block and runs beside
  // others.
  EXPECT_EQ(UrlProcessControl(request), nullptr);
  extension.Flags = ISAPI_SERIAL_EXTENSION;
  // The extension's name is the block, so requests for different pages of one serial extension
  // wait for each other; with ISAPI_SERIAL_URL below only those for the same URL do.
  EXPECT_STREQ(UrlProcessControl(request), "/tool");
  extension.Flags = ISAPI_SERIAL_URL;
  EXPECT_STREQ(UrlProcessControl(request), "/tool/page.htm");
  extension.Flags = 0;
  ws_clear(fixture_.ws, OPTION_URL_SYNCHRONIZATION);  // UrlSynchronization on
  // The option alone makes the URL the block, whatever the flags say, and also when no extension
  // was found, as the last case shows.
  EXPECT_STREQ(UrlProcessControl(request), "/tool/page.htm");
  request->rq_extension = nullptr;
  EXPECT_STREQ(UrlProcessControl(request), "/tool/page.htm");
}

}  // namespace
