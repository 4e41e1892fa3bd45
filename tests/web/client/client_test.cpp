// The HTTP client against a scripted server on loopback: what it sends, what it stores of
// the answer, the login exchange, and peers that never finish or never answer.
#include "web/client/client.h"
#include "web/client/forward.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::read_file;

// A server on 127.0.0.1 that reads each request's head and answers as the script says.
class scripted_server {
 public:
  // The script gets the request head and the socket; it writes what it likes.
  using script = std::function<void(const std::string& request, int socket)>;

  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns. Random ports are tried, at most 50, until one binds.
  explicit scripted_server(script answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 50; ++i) {
      port_ = tvk::test::random_port();
      a.sin_port = htons(port_);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    }
    ::listen(listener_, 16);
    thread_ = std::thread([this] { run(); });
  }
  // run() looks at stop_ only between connections, so this waits up to 50 ms for an idle server,
  // or for the script to return when one is running. The listener is closed after the join because
  // the thread polls it until then.
  ~scripted_server() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy under the lock, since run() appends from its own thread. A head is recorded
  // before its script runs, so a client that has received an answer will find its request here.
  std::vector<std::string> requests() {
    std::lock_guard hold(lock_);
    return requests_;
  }

 private:
  // Serves one connection at a time and one request per connection. The close after the script is
  // also what ends a body sent without a Content-length.
  void run() {
    while (!stop_) {
      pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
      // The short timeout brings the loop back to stop_; a blocking accept would leave the
      // destructor waiting in join() when no client comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) continue;
      std::string head;
      char chunk[1024];
      // Reads until the blank line that ends a head. A peer that closes, or says nothing for 2
      // seconds, ends the loop early; the partial or empty head is still recorded and given to the
      // script.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{.fd = s, .events = POLLIN, .revents = 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::read(s, chunk, sizeof chunk);
        if (n <= 0) break;
        head.append(chunk, static_cast<size_t>(n));
      }
      {
        // The lock covers only the append. A script may sleep for seconds, and requests() must not
        // wait for it.
        std::lock_guard hold(lock_);
        requests_.push_back(head);
      }
      answer_(head, s);
      ::close(s);
    }
  }

  script answer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> requests_;
};

void send_text(int s, const std::string& text) { tvk::test::send_all(s, text); }

// Set by the fixture's constructor. It lets a plain "observed o;" in a test body pick up that
// test's root through its member initializer, so an observed must be created after the fixture.
const tvk::test::test_root* current_root = nullptr;

// What a progress callback saw.
struct observed {
  const tvk::test::test_root* root = current_root;
  std::vector<int> states;
  int status = 0;
  int length = 0;
  int cached = 0;
  std::string cache_file;
  std::string body;  // the cache file at state 13
  int refuse_at = -1;  // the state whose callback answers 0
  // With 1 the cache file is gone once the request ends, with 0 it stays on disk; the first test
  // checks both.
  int keep = 1;        // the state-14 answer
};

// Finds its observed through the user object, the last argument given to KRNOClientGetUrl. The
// state is recorded before refuse_at is looked at, so a refused state still appears in the list.
int observe(HTTPClientPacket* c) {
  auto* o = static_cast<observed*>(KRNOClientGetUserObject(c));
  int state = KRNOClientState(c);
  o->states.push_back(state);
  // The results are copied out here because the caller of KRNOClientGetUrl gets no packet back,
  // and the cache file may be removed after the last call.
  if (state == CLIENT_COMPLETE) {
    o->status = KRNOClientStatus(c);
    o->length = KRNOClientContentLength(c);
    o->cached = KRNOClientCacheLength(c);
    o->cache_file = KRNOClientCacheFileName(c);
    o->body = read_file(o->root->path() + o->cache_file);
  }
  if (state == o->refuse_at) return 0;
  return state == CLIENT_LAST_CALL ? o->keep : 1;
}

class ClientTest : public ::testing::Test {
 protected:
  // The limits are kept small so that tests of stalled peers finish in seconds: 1 s without
  // traffic, 3 s for an answer, and 1 << 20 = 1048576 bytes of body.
  ClientTest() : fixture(root) {
    current_root = &root;
    client_set_limits({.connect_ms = 2000, .io_ms = 1000, .answer_ms = 3000, .body_bytes = 1 << 20});
  }
  // The limits are not held by the fixture object, so they are put back to the defaults of an
  // empty struct for the tests that follow.
  ~ClientTest() override { client_set_limits({}); }
  tvk::test::test_root root;
  tvk::test::server_fixture fixture;
};

bool contains(const std::vector<int>& states, int state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

TEST_F(ClientTest, AGetSendsItsRequestAndStoresTheBody) {
  scripted_server server([](const std::string&, int s) {
    // The body is longer than its stated length: of "hello and more" only the first 5 bytes,
    // "hello", may reach the cache file.
    send_text(s, "HTTP/1.0 200 OK\r\nContent-length: 5\r\nSet-Cookie: S=abc; path=/\r\n\r\nhello and more");
  });
  observed o;
  EXPECT_EQ(KRNOClientGetUrl(fixture.ws, server.url("/x").c_str(), observe, &o), 0);
  ASSERT_EQ(server.requests().size(), 1u);
  // The whole head is compared, which also shows that no Cookie header is sent while the jar has
  // nothing for this host.
  EXPECT_EQ(server.requests()[0], "GET /x HTTP/1.0\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.length, 5);
  EXPECT_EQ(o.cached, 5);
  EXPECT_EQ(o.body, "hello");
  // The exact sequence is compared, so a state that is added, lost or moved fails the test. 13 is
  // where observe() copies the results and 14 is the last call.
  const std::vector<int> order = {0, 19, 1, 16, 2, 3, 4, 5, 5, 6, 8, 10, 11, 13, 14};
  EXPECT_EQ(o.states, order);
  // The cache file goes unless the last call keeps it; the cookie comes back next time.
  EXPECT_NE(::access(fixture.real(o.cache_file).c_str(), F_OK), 0);
  observed again;
  again.keep = 0;
  KRNOClientGetUrl(fixture.ws, server.url("/y").c_str(), observe, &again);
  // The stored cookie has path=/, which begins /y, so it is sent; the path attribute itself is
  // left out of the header.
  EXPECT_EQ(server.requests()[1], "GET /y HTTP/1.0\r\nAccept: */*\r\nCookie: S=abc\r\n\r\n");
  EXPECT_EQ(read_file(fixture.real(again.cache_file)), "hello");
}

TEST_F(ClientTest, ABodyWithoutLengthRunsToTheEndAndARefusalStopsIt) {
  // Declared before the server so that it outlives the server's thread, which reads it through the
  // lambda's reference until the destructor has joined.
  std::string large(100000, 'b');
  scripted_server server([&](const std::string&, int s) { send_text(s, "HTTP/1.0 200 OK\r\n\r\n" + large); });
  observed whole;
  KRNOClientGetUrl(fixture.ws, server.url("/big").c_str(), observe, &whole);
  EXPECT_EQ(whole.cached, 100000);
  EXPECT_TRUE(whole.body == large);
  EXPECT_TRUE(contains(whole.states, CLIENT_RECEIVE_ENDED));
  observed refused;
  // Answering 0 at this state stops the request before the cache is opened: the server offers the
  // same 100000 bytes as before, yet none are stored and no file is left.
  refused.refuse_at = CLIENT_BEFORE_CACHE;
  KRNOClientGetUrl(fixture.ws, server.url("/big").c_str(), observe, &refused);
  EXPECT_EQ(refused.cached, 0);
  EXPECT_FALSE(contains(refused.states, CLIENT_CACHE_OPEN));
  EXPECT_NE(::access(fixture.real(refused.cache_file).c_str(), F_OK), 0);
}

// Each case runs into a different limit. The silent peer sleeps 2.5 s against the 1 s limit on
// traffic; the header peer keeps sending, so only the 3 s limit on the whole answer ends it; the
// body peer offers 2000 * 4096 = 8192000 bytes against a limit of 1048576. Only the last counts as
// complete, with its body cut.
TEST_F(ClientTest, SilentAndEndlessPeersEndWithinTheirLimits) {
  const struct {
    const char* name;
    scripted_server::script script;
    bool completes;
  } cases[] = {
      {"silent", [](const std::string&, int) { std::this_thread::sleep_for(2500ms); }, false},
      {"endless headers",
       [](const std::string&, int s) {
         send_text(s, "HTTP/1.0 200 OK\r\n");
         // A line every 100 ms stays well inside the 1 s traffic limit, and 40 of them last about
         // 4 s, longer than the 3 s allowed for the answer.
         for (int i = 0; i < 40; ++i) {
           // The client is expected to hang up while this loop runs. MSG_NOSIGNAL turns the write
           // to a closed connection into an error return; without it SIGPIPE would end the test
           // process.
           if (::send(s, "X-Drip: 1\r\n", 11, MSG_NOSIGNAL) <= 0) break;
           std::this_thread::sleep_for(100ms);
         }
       },
       false},
      {"endless body",
       [](const std::string&, int s) {
         send_text(s, "HTTP/1.0 200 OK\r\n\r\n");
         std::string chunk(4096, 'z');
         for (int i = 0; i < 2000; ++i)
           if (::send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
       },
       true},
  };
  for (const auto& c : cases) {
    scripted_server server(c.script);
    observed o;
    auto start = std::chrono::steady_clock::now();
    KRNOClientGetUrl(fixture.ws, server.url("/").c_str(), observe, &o);
    // The time is taken before the server's destructor runs at the end of the iteration, so the
    // wait for the script's remaining sleep is not charged to the client.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4500ms) << c.name;
    EXPECT_EQ(contains(o.states, CLIENT_COMPLETE), c.completes) << c.name;
    if (c.completes) {
      EXPECT_LE(o.cached, 1 << 20) << c.name;
    }
  }
}

TEST_F(ClientTest, ARedirectToTheLoginPageRunsTheLoginExchangeAndTheRequestAgain) {
  // Counts only requests that are not part of the login exchange, so the first GET /page is
  // redirected and the second gets the page. It is atomic because the script runs on the server's
  // thread, and declared first so that it outlives that thread.
  std::atomic<int> gets{0};
  scripted_server server([&](const std::string& request, int s) {
    if (request.rfind("GET /tvklogin.htm", 0) == 0 || request.rfind("GET /Proxy/LoginResponse", 0) == 0) {
      send_text(s, "HTTP/1.0 200 OK\r\nContent-length: 2\r\n\r\nok");
    } else if (gets++ == 0) {
      send_text(s, "HTTP/1.0 302 Moved\r\nLocation: /tvklogin.htm?Url=/page\r\n\r\n");
    } else {
      send_text(s, "HTTP/1.0 200 OK\r\nContent-length: 4\r\n\r\npage");
    }
  });
  fixture.ws->ws_ports[0] = server.port();
  observed o;
  EXPECT_EQ(KRNOClientGetUrl(fixture.ws, server.url("/page").c_str(), observe, &o), 0);
  std::vector<std::string> requests = server.requests();
  // The four are /page (answered 302), the login page, the login response and /page again. The
  // caller sees only the outcome of the last one: status 200 and the body "page".
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "GET /tvklogin.htm?Url=/page HTTP/1.0");
  EXPECT_EQ(requests[2].substr(0, requests[2].find("\r\n")), "GET /Proxy/LoginResponse HTTP/1.0");
  // The pattern ends in a blank line, so the user name must be the last header of the head.
  EXPECT_NE(requests[2].find("\r\nTorvek-WBEM-UserName: administrator\r\n\r\n"), std::string::npos);
  EXPECT_EQ(requests[3].substr(0, requests[3].find("\r\n")), "GET /page HTTP/1.0");
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.body, "page");
}

TEST_F(ClientTest, ConnectsToThisProcessItselfOnlyOnceAllowed) {
  scripted_server server([](const std::string&, int s) { send_text(s, "HTTP/1.0 200 OK\r\n\r\n"); });
  // Gives the working set the scripted server's port as its own, so that a connection to the
  // server counts as one to this process. The direct connect is refused, while KRNOClientGetUrl to
  // the same port goes through.
  fixture.ws->ws_port = server.port();
  EXPECT_EQ(TvkKrnoClientConnect(fixture.ws, nullptr, htonl(INADDR_LOOPBACK), server.port()), nullptr);
  observed o;
  KRNOClientGetUrl(fixture.ws, server.url("/self").c_str(), observe, &o);
  EXPECT_EQ(o.status, 200);
  // run() records an accepted connection even when it sends nothing, so a count of 1 also shows
  // that the refused connect never reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ClientTest, AClientProxyCarriesRequestsForOtherHostsOnly) {
  scripted_server proxy([](const std::string&, int s) { send_text(s, "HTTP/1.0 204 None\r\n\r\n"); });
  // ws_client_proxy points into this string, and the fixture outlives it, which is why the pointer
  // is cleared at the end of the test.
  std::string setting = "http://127.0.0.1:" + std::to_string(proxy.port());
  fixture.ws->ws_client_proxy = setting.data();
  fixture.ws->ws_address = inet_addr("127.0.0.1");
  observed o;
  KRNOClientGetUrl(fixture.ws, "http://192.0.2.7:8080/x", observe, &o);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].substr(0, proxy.requests()[0].find("\r\n")), "GET http://192.0.2.7:8080/x HTTP/1.0");
  observed direct;
  KRNOClientGetUrl(fixture.ws, proxy.url("/direct").c_str(), observe, &direct);
  EXPECT_EQ(proxy.requests()[1].substr(0, proxy.requests()[1].find("\r\n")), "GET /direct HTTP/1.0");
  fixture.ws->ws_client_proxy = nullptr;
}

TEST_F(ClientTest, UrlsThatAreNotHttpSendNothing) {
  // In turn: another scheme, no scheme, a port below 1, a port above 65535, and no text at all.
  const char* urls[] = {"ftp://127.0.0.1/x", "127.0.0.1/x", "http://127.0.0.1:0/x", "http://127.0.0.1:99999/x", ""};
  for (const char* url : urls) {
    observed o;
    EXPECT_EQ(KRNOClientGetUrl(fixture.ws, url, observe, &o), 0) << url;
    // The return value is 0 for a request that succeeds too, so it proves nothing here; the empty
    // list shows that the callback was not called even once.
    EXPECT_TRUE(o.states.empty()) << url;
  }
}


// A transaction answered 200 is queued once under its id with the caller's callback; the
// id and the transaction URL travel as headers.
TEST_F(ClientTest, ATransactionAnsweredIsQueuedUnderItsIdUntilTaken) {
  const struct {
    const char* answer;
    bool queued;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-length: 2\r\n\r\nok", true},
      {"HTTP/1.0 404 Not Found\r\n\r\n", false},
  };
  // The id writes this number as six digits in base 32: 33 = 1 * 32 + 1, which gives "000011"
  // after "EX".
  fixture.ws->ws_extension_id = 33;
  fixture.ws->ws_ports[0] = 2301;
  for (const auto& c : cases) {
    scripted_server server([&](const std::string&, int s) { send_text(s, c.answer); });
    // Static because the callback below must convert to a plain function pointer and so cannot
    // capture. Both cases share the string, and each overwrites it when its request is opened.
    static std::string id;
    observed o;
    o.refuse_at = -1;
    // The callback makes the request a transaction when it is opened.
    auto opened = [](HTTPClientPacket* client) -> int {
      if (KRNOClientState(client) == CLIENT_OPENED) {
        const char* text = nullptr;
        // Done in the opened state, before the request is sent, because the id has to travel in
        // its headers. The text is copied into id for use after the request has ended.
        KRNOClientAddCallback(client, &text);
        id = text;
      }
      return observe(client);
    };
    KRNOClientGetUrl(fixture.ws, server.url("/t").c_str(), opened, &o);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(id.size(), 2u + 6 + 1 + 8 + 1 + 8) << id;
    EXPECT_EQ(id.substr(0, 9), "EX000011-");
    const std::string sent = server.requests()[0];
    EXPECT_NE(sent.find("\r\nTorvek-WBEM-Transaction-Id: " + id + "\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\nTorvek-WBEM-Transaction-Url: /Proxy/Transaction?Port=2301&Isapi=EX000011\r\n"),
              std::string::npos)
        << sent;
    EXPECT_EQ(contains(o.states, CLIENT_TRANSACTION_QUEUED), c.queued);
    // The first take succeeds only for the 200 answer and removes the entry, so the second take
    // finds nothing and the delete answers 0 in both cases.
    EXPECT_EQ(client_take_transaction(fixture.ws, id.c_str()) != nullptr, c.queued);
    EXPECT_EQ(client_take_transaction(fixture.ws, id.c_str()), nullptr);
    EXPECT_EQ(KRNOClientDeleteCallback(fixture.ws, id.c_str()), 0);
  }
  client_drop_transactions(fixture.ws);
}

// A request opened for a thread of its own is answered there and freed by it; one freed
// before it was sent ends its thread as well.
TEST_F(ClientTest, AThreadedRequestReadsItsAnswerOnItsOwnThreadAndFreesItself) {
  scripted_server server([](const std::string&, int s) {
    // Longer than the 150 ms allowed to the send below, so a send that waited for the answer would
    // fail the test.
    std::this_thread::sleep_for(200ms);
    send_text(s, "HTTP/1.0 200 OK\r\nContent-length: 4\r\n\r\nbody");
  });
  // Static because the completion cannot capture, atomic because it is written on the request's
  // thread. The reset keeps a repeated run of the test from seeing the previous result.
  static std::atomic<int> done_status{0};
  done_status = 0;
  HTTPClientPacket* c = TvkKrnoClientConnect(fixture.ws, nullptr, htonl(INADDR_LOOPBACK), server.port());
  ASSERT_NE(c, nullptr);
  TvkKrnoClientOpenRequest(c, "GET", "/threaded", nullptr, 0,
                           [](HTTPClientPacket* client) { done_status = KRNOClientStatus(client); });
  // The thread exists from the moment the request is opened, before anything is sent.
  EXPECT_EQ(client_thread_count(fixture.ws), 1u);
  auto start = std::chrono::steady_clock::now();
  // From here on the packet belongs to its thread, which frees it, so c must not be used again.
  TvkKrnoClientSendRequest(c, nullptr, 0, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);  // not waited for here
  // Waits up to 300 * 10 ms = 3 s. Once the count is 0 the completion has already run, so
  // done_status can be checked without further waiting.
  for (int i = 0; i < 300 && client_thread_count(fixture.ws) != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(client_thread_count(fixture.ws), 0u);
  EXPECT_EQ(done_status.load(), 200);

  HTTPClientPacket* unsent = TvkKrnoClientConnect(fixture.ws, nullptr, htonl(INADDR_LOOPBACK), server.port());
  ASSERT_NE(unsent, nullptr);
  TvkKrnoClientOpenRequest(unsent, "GET", "/never", nullptr, 0, nullptr);
  // The thread is already waiting for a request that will not be sent. Freeing the packet must
  // wake and end it, or the count would stay at 1 through the whole wait.
  TvkKrnoClientFreeResources(unsent);
  for (int i = 0; i < 300 && client_thread_count(fixture.ws) != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(client_thread_count(fixture.ws), 0u);
}

// Forwarding sends the request line to a process of this host and hands the answer to the
// completion; an address of another host is never reached.
TEST_F(ClientTest, ForwardingReachesOnlyThisHostAndHandsTheAnswerOn) {
  scripted_server server([](const std::string&, int s) { send_text(s, "HTTP/1.0 200 OK\r\nContent-length: 3\r\n\r\nfwd"); });
  HTTPRequestPacket* request = fixture.new_request();
  ASSERT_NE(request, nullptr);
  // Static for the same reason as in the tests above: the two callbacks are plain function
  // pointers. Both are cleared so that a repeated run starts afresh.
  static int relayed_status = 0;
  static std::vector<int> seen;
  relayed_status = 0;
  seen.clear();
  auto progress = [](HTTPClientPacket* c) -> int {
    seen.push_back(KRNOClientState(c));
    return 1;
  };
  auto relay = [](HTTPClientPacket* c) { relayed_status = KRNOClientStatus(c); };
  const struct {
    const char* address;
    bool reached;
  } cases[] = {{"127.0.0.1", true}, {"192.0.2.9", false}};
  for (const auto& c : cases) {
    size_t before = server.requests().size();
    EXPECT_EQ(TvkKrnoProxy(request, inet_addr(c.address), server.port(), "GET /Proxy/Remote?x=1 HTTP/1.0", progress,
                           nullptr, relay),
              0);
    EXPECT_EQ(server.requests().size(), before + (c.reached ? 1 : 0)) << c.address;
  }
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "GET /Proxy/Remote?x=1 HTTP/1.0\r\n\r\n");
  // Read after both cases, so it also shows that the unreachable address did not replace the first
  // case's status with another.
  EXPECT_EQ(relayed_status, 200);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], CLIENT_OPENED);
  EXPECT_EQ(seen[1], CLIENT_CONNECTED);
}

// The redirect check reads the extension's recorded address and port, and only another
// process than this one counts.
TEST_F(ClientTest, TheRedirectCheckNamesOnlyAnotherProcess) {
  HTTPRequestPacket* request = fixture.new_request();
  ASSERT_NE(request, nullptr);
  KRNOIsapiReference reference{};
  // The check is given only the control block and gets to the recorded address and port through
  // it: ConnID leads to the request, and rq_extension to the reference filled in below.
  request->rq_extension = &reference;
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.ConnID = request;
  fixture.ws->ws_address = inet_addr("127.0.0.1");
  fixture.ws->ws_port = 49400;
  const struct {
    const char* address;
    const char* port;
    int other;
    uint32_t want_port;
  } cases[] = {
      {"127.0.0.1", "49401", 1, 49401},
      {"127.0.0.1", "49400", 0, 0},
      {"127.0.0.2", "49400", 1, 49400},
      {"", "", 0, 0},
      {"127.0.0.1", "-1", 0, 0},
      // Fields that fill their arrays without an end: only the first 31 and 7 bytes count.
      {"127.0.0.1", "00049401", 1, 4940},
      {"127.0.0.1", "4940199", 1, 4940199 & 0xFFFF},
      {"127.0.00000000000000000000000.2", "49400", 1, 49400},
      {"127.0.000000000000000000000000.2", "49400", 0, 0},
  };
  // The whole array, without an end when the text is as long as it.
  auto fill = [](char* field, size_t size, const char* text) {
    // Zeroed first so that a short text is terminated and nothing of the previous case remains
    // behind it.
    std::memset(field, 0, size);
    std::memcpy(field, text, std::min(std::strlen(text), size));
  };
  for (const auto& c : cases) {
    fill(reference.HostInetAddress, sizeof reference.HostInetAddress, c.address);
    fill(reference.HostInetPort, sizeof reference.HostInetPort, c.port);
    uint32_t address = 0;
    uint32_t port = 0;
    EXPECT_EQ(TvkKrnoClientCheckRedirect(&ecb, &address, &port), c.other) << c.address << ":" << c.port;
    if (c.other) {
      EXPECT_EQ(address, inet_addr(c.address));
      EXPECT_EQ(port, c.want_port);
    }
  }
}

}  // namespace
