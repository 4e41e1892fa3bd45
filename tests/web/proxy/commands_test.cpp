// The Proxy's commands on a request of a socket pair, whose peer address the test chooses:
// the commands of the host's own processes refuse any other sender before they act.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/http/ecb.h"
#include "web/http/pageengine.h"
#include "web/http/variables.h"
#include "web/proxy/commands.h"
#include "web/proxy/proxy.h"
#include "web/proxy/status.h"

namespace {

// Calls the Proxy's entry point directly with a request built by hand, so no client connection
// decides the sender's address. The control block and path buffer are members that successive runs
// of one test reuse.
class ProxyCommandsTest : public ::testing::Test {
 protected:
  // The answer of the Proxy to a GET of the URL and query from the peer address.
  std::string run(const char* url, const char* query, const uint8_t (&peer)[4], uint32_t* result) {
    HTTPRequestPacket* request = fixture_.new_request();
    request->rq_http_major = 1;
    request->rq_method = HTTP_GET;
    // Has to be set before the Proxy is called, since this address is what tells the host's own
    // processes from a stranger.
    for (int i = 0; i < 4; ++i) request->rq_peer_address[i] = peer[i];
    request->rq_url = rq_strdup(request, url);
    request->rq_body = rq_strdup(request, query);
    // The query is supplied as the request's body, as a server variable and in the control block,
    // so the command finds the same text whichever of them it reads.
    TvkKrnoNewServerVariables(request);
    TvkKrnoPutServerVariable(request, "REQUEST_METHOD", nullptr, "GET", 1);
    TvkKrnoPutServerVariable(request, "QUERY_STRING", nullptr, query, 1);
    ecb_prepare(&ecb_, request);
    request->rq_ecb = &ecb_;
    ecb_.lpszMethod = rq_strdup(request, "GET");
    ecb_.lpszPathInfo = rq_strdup(request, url);
    ecb_.lpszQueryString = rq_strdup(request, query);
    // Cleared on each run, because the buffer outlives the call and could still hold the path of
    // an earlier command.
    path_[0] = '\0';
    ecb_.lpszPathTranslated = path_;
    *result = TvkKrnoGenericProxyServer(&ecb_);
    http_release_pages(request);  // as the request's end does: its form section goes
    ::shutdown(request->rq_socket, SHUT_WR);
    // With the write side shut down first, the reader at the other end of the pair meets an end of
    // stream after the last byte of the answer.
    return fixture_.answer();
  }

  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
  EXTENSION_CONTROL_BLOCK ecb_{};
  char path_[260] = "";
};

TEST_F(ProxyCommandsTest, TheProcessesCommandsAreRefusedFromAnyOtherAddress) {
  const uint8_t stranger[4] = {10, 1, 2, 3};
  const uint8_t loopback[4] = {127, 0, 0, 1};
  const char* urls[][2] = {
      {"/Proxy/Reconnect", "Flag=Reselect"}, {"/Proxy/Registration", ""},       {"/Proxy/LookupTag/beta", "Tag"},
      {"/Proxy/TranslateTag/beta", "Title"}, {"/Proxy/RegisterKRNA", "Port=1"}, {"/Proxy/UnRegisterKRNA", "Port=1"},
  };
  // Taken before the refused commands. A Reconnect that acted in spite of its 403 would change
  // this word, which is why it is compared after every URL.
  uint32_t port_word = ws_port_word(fixture_.ws);
  for (const auto& url : urls) {
    uint32_t result = 0;
    std::string answer = run(url[0], url[1], stranger, &result);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 403 Forbidden") << url[0];
    // The refusal is an answer the Proxy wrote itself, so the extension still reports success to
    // its caller.
    EXPECT_EQ(result, HSE_STATUS_SUCCESS) << url[0];
    EXPECT_EQ(ws_port_word(fixture_.ws), port_word) << url[0];
  }
  // From this host the same reconnect acts.
  uint32_t result = 0;
  run("/Proxy/Reconnect", "Flag=Reselect", loopback, &result);
  // This run comes last because it does change the port word: PORT_LOST is set and the return
  // value asks for a reconnect.
  EXPECT_EQ(result, static_cast<uint32_t>(KRNO_RECONNECT));
  EXPECT_NE(ws_port_word(fixture_.ws) & PORT_LOST, 0u);
}

TEST_F(ProxyCommandsTest, AReconnectNamesANewerVersion) {
  struct row {
    const char* version;
    bool newer;
  };
  const row rows[] = {
      {"3.92.0.1", false}, {"3.92.0.2", true}, {"3.92.1.0", true}, {"3.93.0.0", true}, {"4.0.0.0", true},
      {"3.91.9.9", false}, {"2.99.99.99", false}, {"3.92", false}, {"x", false}, {"", false},
  };
  for (const row& r : rows) EXPECT_EQ(proxy_newer_version(r.version), r.newer) << r.version;
}

TEST_F(ProxyCommandsTest, TheCommandTableMatchesWholeUrlsAndTheLookUpPrefixes) {
  struct row {
    const char* url;
    const char* command;
  };
  // Matching ignores case and yields the table's own spelling, so "/proxy/verify" gives
  // "/Proxy/Verify". Only the two tag look-ups accept a further path segment; a tail on another
  // command, as in "/Proxy/Verify/x" or "/tvklogin.html", makes it no command at all.
  const row rows[] = {
      {"/proxy/verify", "/Proxy/Verify"},
      {"/Proxy/Verify/x", nullptr},
      {"/Proxy/LookupTag/beta", "/Proxy/LookupTag"},
      {"/PROXY/TRANSLATETAG", "/Proxy/TranslateTag"},
      {"/Proxy/StatusReport", "/Proxy/StatusReport"},
      {"/Proxy/XEStatusReport", "/Proxy/XEStatusReport"},
      {"/tvklogin.htm", "/tvklogin.htm"},
      {"/tvklogin.html", nullptr},
      {"/beta/page", nullptr},
      {"", nullptr},
  };
  for (const row& r : rows) {
    const char* found = proxy_command(r.url);
    if (r.command == nullptr) {
      EXPECT_EQ(found, nullptr) << r.url;
    } else {
      EXPECT_STREQ(found, r.command) << r.url;
    }
  }
}

TEST_F(ProxyCommandsTest, TheFirstLinkOfADescriptionIsItsRootUrl) {
  struct row {
    const char* text;
    const char* url;
  };
  // A quoted link runs to its closing quote, an unquoted one to a space or '>', so "/a b" gives
  // "/a". Spaces after '=' are skipped, and a link whose quote is left open runs to the end of the
  // text.
  const row rows[] = {
      {"<A HREF=\"/beta/index.htm\">Beta</A>", "/beta/index.htm"},
      {"<a href='/q'>x</a>", "/q"},
      {"<a href=  /plain>x</a>", "/plain"},
      {"<a href=/a b>x</a>", "/a"},
      {"<a href=\"/open", "/open"},
      {"no link", ""},
      {"<a href=", ""},
  };
  for (const row& r : rows) EXPECT_EQ(TvkKrnoFindUrl(r.text), r.url) << r.text;
}

}  // namespace
