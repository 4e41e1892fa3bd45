// The host program serving on a loopback address of the test's own: files and status pages
// over HTTP/1.0 as curl and raw sockets see them, hostile clients, the request log, the
// port choice of several servers in a network namespace, and the end on SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/host/host_process.h"
#include "tests/web/server_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Given to every page by page(), so that Last-modified and the If-Modified-Since cases can be
// written as fixed text.
constexpr time_t PAGE_TIME = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// SetUp passes this value to the host, and the slow-client test derives its time bounds from it.
constexpr int HEAD_DEADLINE = 2;         // seconds, through TVK_KRNO_HEADER_DEADLINE

// One connection, closed when it goes; not copied, so no copy closes it early.
struct connection {
  explicit connection(int s) : socket(s) {}
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  // -1 stands for a connection that could not be made; nothing is closed then.
  int socket = -1;
  ~connection() {
    if (socket != -1) close(socket);
  }
};

// Many connections, closed together at the end.
struct connections {
  std::vector<int> sockets;
  ~connections() {
    for (int s : sockets)
      if (s != -1) close(s);
  }
};

class HostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setting must be in the environment before start() launches the host. A test that needs
    // another value sets it again before its own start().
    setenv("TVK_KRNO_HEADER_DEADLINE", std::to_string(HEAD_DEADLINE).c_str(), 1);
    page("a.txt", "plain text\n");
    page("index.htm", "<html>home</html>");
  }
  void TearDown() override {
    // The environment belongs to the whole test process, so a value left here would reach the
    // hosts of later tests.
    unsetenv("TVK_KRNO_HEADER_DEADLINE");
    unsetenv("TVK_KRNO_SEND_DEADLINE");
  }

  void page(const std::string& name, const std::string& text) {
    std::string real = root_ / (std::string(tvk::test::TEST_BASE) + "/" + name);
    tvk::test::write_file(real, text);
    // The time is set after the writing, because writing the file would move it to the present.
    utimbuf times{.actime = PAGE_TIME, .modtime = PAGE_TIME};
    utime(real.c_str(), &times);
  }
  // A server on the test's address, on another port while the chosen one is taken.
  void start(std::vector<std::string> extra = {}) {
    // Another server may hold the random port, in which case the host ends and running() is false;
    // each new attempt draws a new port.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = tvk::test::random_port();
      std::vector<std::string> arguments = {"-a", address_, "-p", std::to_string(port_), "-e", tvk::test::TEST_BASE};
      arguments.insert(arguments.end(), extra.begin(), extra.end());
      host_ = std::make_unique<tvk::test::host_process>(root_, arguments);
      if (host_->running()) return;
    }
    FAIL() << "no server: " << tvk::test::read_file(root_.path() + "/host.log");
  }
  // The host's URL already ends in a slash, so the path's leading one is dropped. The path must
  // therefore begin with a slash.
  std::string url(const std::string& path) const { return host_->url() + path.substr(1); }

  int open_connection() const { return tvk::test::connect_to(address_, port_); }
  // Everything the server sends until it closes, or until the wait runs out.
  static std::string read_all(int s, std::chrono::milliseconds wait = 5s, bool* closed = nullptr) {
    return tvk::test::receive_for(s, wait, closed);
  }
  // Uses a new connection for each request and reads until the server closes it. An empty result
  // means that the server sent nothing, which the marker text keeps apart from a failed connect.
  std::string raw(const std::string& request) const {
    connection c{open_connection()};
    if (c.socket == -1) return "<no connection>";
    tvk::test::send_all(c.socket, request);
    return read_all(c.socket);
  }
  // Without a line end the whole answer is returned, so an empty answer gives an empty status
  // line.
  static std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  // The test's root in this process and in the host's environment.
  std::string wbem_real(const std::string& path) const { return root_ / (std::string(tvk::test::TEST_WBEM) + path); }
  // The spooled bodies still in the cache.
  std::vector<std::string> spool_files() const {
    std::vector<std::string> spooled;
    for (const auto& entry : fs::directory_iterator(wbem_real("/cache")))
      if (entry.path().extension() == ".tmp") spooled.push_back(entry.path());
    return spooled;
  }

  // The order of the members matters: host_ comes last and is destroyed first, so the program is
  // gone before its root directory is.
  tvk::test::test_root root_;
  std::string address_ = tvk::test::random_loopback();
  uint16_t port_ = 0;
  std::unique_ptr<tvk::test::host_process> host_;
};

TEST_F(HostProgramTest, APlainFileHasItsStatusLineAndHeadersInOrder) {
  start();
  std::string answer = tvk::test::run_capture({"curl", "-s", "-i", "--http1.0", url("/a.txt")});
  // The whole answer must match, so an extra header, a changed order or a byte after the body
  // fails the test. The length 11 is the ten letters and blank of "plain text" plus the line feed.
  std::regex form(
      "HTTP/1\\.0 200 Ok\r\n"
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n"
      "Server: TorvekHTTPServer/2\\.1\r\n"
      "Content-type: text/plain\r\n"
      "Content-length: 11\r\n"
      "Last-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "Set-Cookie: Torvek-KRND=[0-9A-F]{56}; expires=[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} [0-9:]{8} GMT; "
      "path=/\r\n"
      "\r\n"
      "plain text\n");
  EXPECT_TRUE(std::regex_match(answer, form)) << answer;
  std::string home = tvk::test::run_capture({"curl", "-s", "--http1.0", url("/")});
  // A request for the directory itself is answered with its index.htm.
  EXPECT_EQ(home, "<html>home</html>");
}

struct status_case {
  const char* name;
  std::string request;
  const char* status_line;  // "" for no answer at all
  // Whether any bytes must follow the blank line that ends the headers.
  bool body;
};

TEST_F(HostProgramTest, RequestsGetTheirStatusOrNoAnswer) {
  start();
  // The first three cases write PAGE_TIME in the three date forms of HTTP and get 304. The fourth
  // is one second later than the file and still gets 200, so the date is compared for equality,
  // not for being new enough. The parent case is refused although its path would lead to an
  // existing page.
  const status_case cases[] = {
      {"rfc1123", "GET /a.txt HTTP/1.0\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
       "HTTP/1.0 304 Not Modified", false},
      {"rfc850", "GET /a.txt HTTP/1.0\r\nIf-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n\r\n",
       "HTTP/1.0 304 Not Modified", false},
      {"asctime", "GET /a.txt HTTP/1.0\r\nIf-Modified-Since: Sun Nov  6 08:49:37 1994\r\n\r\n",
       "HTTP/1.0 304 Not Modified", false},
      {"other date", "GET /a.txt HTTP/1.0\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:38 GMT\r\n\r\n",
       "HTTP/1.0 200 Ok", true},
      {"head", "HEAD /a.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 405 Method Not Allowed", false},
      {"m-get", "M-GET /a.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 510 Not Extended", true},
      {"unknown method", "BREW /a.txt HTTP/1.0\r\n\r\n", "", false},
      {"no version", "GET /a.txt\r\n\r\n", "", false},
      {"parent", "GET /x/../a.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden", true},
      {"too long to map", "GET /" + std::string(300, 'p') + ".htm HTTP/1.0\r\n\r\n",
       "HTTP/1.0 413 Request Entity Too Large", true},
      {"missing", "GET /none.htm HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", true},
  };
  for (const auto& c : cases) {
    std::string answer = raw(c.request);
    SCOPED_TRACE(c.name);
    // With no answer there is no head to look at, so the checks below are passed over.
    if (c.status_line[0] == '\0') {
      EXPECT_EQ(answer, "");
      continue;
    }
    EXPECT_EQ(status_line(answer), c.status_line);
    size_t head = answer.find("\r\n\r\n");
    // Must stop the test here, since the position is used in the next check.
    ASSERT_NE(head, std::string::npos);
    // The blank line is four bytes long, so anything beyond head + 4 is body.
    EXPECT_EQ(answer.size() > head + 4, c.body) << answer;
    // Every error that has a body carries the server's own status page; a 200 carries the file
    // instead.
    if (c.body && status_line(answer) != "HTTP/1.0 200 Ok") {
      EXPECT_NE(answer.find("Quenro HTTP Server Response"), std::string::npos);
    }
  }
}

TEST_F(HostProgramTest, OversizedHeadsAreRefusedAndTheServerGoesOn) {
  start();
  // The huge body is only announced and never sent, so its refusal has to come from the header
  // alone. Two different lengths are refused rather than one of them being chosen.
  const status_case cases[] = {
      {"long request line", "GET /" + std::string(10000, 'a') + " HTTP/1.0\r\n\r\n",
       "HTTP/1.0 414 Request Uri Too Large", true},
      {"long header", "GET /a.txt HTTP/1.0\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n",
       "HTTP/1.0 400 Bad Request", true},
      {"negative length", "POST /a.txt HTTP/1.0\r\nContent-length: -1\r\n\r\n", "HTTP/1.0 400 Bad Request", true},
      {"two lengths", "POST /a.txt HTTP/1.0\r\nContent-length: 3\r\nContent-length: 4\r\n\r\nabcd",
       "HTTP/1.0 400 Bad Request", true},
      {"huge body", "POST /a.txt HTTP/1.0\r\nContent-length: 2000000000\r\n\r\n",
       "HTTP/1.0 413 Request Entity Too Large", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_line(raw(c.request)), c.status_line);
    // A plain request after each refusal shows that the refused one did no harm to the server.
    EXPECT_EQ(status_line(raw("GET /a.txt HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 Ok");
  }
  // None of the refused posts may leave a spooled body in the cache.
  EXPECT_TRUE(spool_files().empty());
}

TEST_F(HostProgramTest, APostBodyIsSpooledAndItsFileRemoved) {
  start();
  // The body is larger than the head limits tested above, yet it is accepted; the answer is the
  // page itself, and its last 11 bytes are the file's text.
  std::string answer = raw("POST /a.txt HTTP/1.0\r\nContent-length: 100000\r\n\r\n" + std::string(100000, 'q'));
  EXPECT_EQ(status_line(answer), "HTTP/1.0 200 Ok");
  EXPECT_EQ(answer.substr(answer.size() - 11), "plain text\n");
  // Removed when the request ended; the answer went out before that, so wait a moment.
  for (int i = 0; i < 100 && !spool_files().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(spool_files().empty());
}

TEST_F(HostProgramTest, SlowAndSilentClientsAreClosedAtTheDeadlineWithoutHoldingOthers) {
  start();
  // A connection can be neither copied nor moved, so the vector holds pointers to them.
  std::vector<std::unique_ptr<connection>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<connection>(open_connection()));
  connection trickle{open_connection()};
  ASSERT_NE(trickle.socket, -1);
  auto began = std::chrono::steady_clock::now();
  bool closed = false;
  const std::string head = "GET /a.txt HTTP/1.0\r\nX-Slow: ";
  // The head has 29 bytes and 40 more may follow, each with a wait of up to 150 ms. That is about
  // ten seconds of sending, well beyond the deadline of two, and the blank line that would
  // complete the head is never sent.
  for (size_t i = 0; i < head.size() + 40 && !closed; ++i) {
    char c = i < head.size() ? head[i] : 'z';
    if (write(trickle.socket, &c, 1) != 1) break;
    // Others are served while the slow ones hold their connections.
    if (i % 8 == 0) {
      EXPECT_EQ(status_line(raw("GET /a.txt HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 Ok");
    }
    // The wait sets the pace of the sending and also notices when the server closes.
    read_all(trickle.socket, 150ms, &closed);
  }
  auto lasted = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(closed);
  // The clock here starts after the connection was made, so the server may close slightly before
  // two seconds have passed on it; the 200 ms allow for that.
  EXPECT_GE(lasted, std::chrono::seconds(HEAD_DEADLINE) - 200ms);
  EXPECT_LT(lasted, std::chrono::seconds(HEAD_DEADLINE) + 2s);
  for (auto& c : silent) {
    bool ended = false;
    // The silent clients are closed without a status page: not a single byte arrives.
    EXPECT_EQ(read_all(c->socket, 3s, &ended), "");
    EXPECT_TRUE(ended);
  }
  EXPECT_EQ(status_line(raw("GET /a.txt HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 Ok");
}

// A connection from the given loopback address of the client's, or -1; a receive buffer
// size other than 0 is set before the connection is made.
int connect_from(const std::string& source, const std::string& address, uint16_t port, int receive_buffer = 0) {
  // The close-on-exec flag keeps the socket out of the programs that the test starts, which would
  // otherwise hold the connection open.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s == -1) return -1;
  // The size has to be set before connecting, because TCP settles its window scaling in the
  // handshake.
  if (receive_buffer != 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  // The port stays zero, so the system picks a free one; only the source address is fixed.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr(source.c_str());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet_addr(address.c_str());
  to.sin_port = htons(port);
  // Binding first is what makes the server see the chosen client address. Linux accepts any
  // 127.x.x.x address for this without configuration.
  if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
    return s;
  close(s);
  return -1;
}

TEST_F(HostProgramTest, ABurstFarAboveTheLimitIsAnsweredWholeAndTheServerServesAtOnceAfter) {
  // The burst of 16 follows directly on that of 300, and its time limit shows that nothing of the
  // large burst still holds the server up.
  start();
  // More than the requests served at once: the rest wait their turn, none is turned away.
  for (int burst : {300, 16}) {
    connections clients;
    // All connections are open before the first request is sent, so they really compete.
    for (int i = 0; i < burst; ++i) {
      clients.sockets.push_back(open_connection());
      ASSERT_NE(clients.sockets.back(), -1) << i;
    }
    auto began = std::chrono::steady_clock::now();
    for (int c : clients.sockets) tvk::test::send_all(c, "GET /a.txt HTTP/1.0\r\n\r\n");
    int answered = 0;
    // The answers are read one after another; those not yet read wait in the socket buffers
    // meanwhile.
    for (int c : clients.sockets) {
      std::string answer = read_all(c, 10s);
      // Both ends of the answer are checked, so one that was cut short does not count.
      if (status_line(answer) == "HTTP/1.0 200 Ok" && answer.ends_with("plain text\n")) ++answered;
    }
    EXPECT_EQ(answered, burst);
    if (burst == 16) {
      EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    }
  }
}

TEST_F(HostProgramTest, ClientsKeepingManyConnectionsWaitingLoseThoseAndOthersAreServed) {
  // The whole head's time and the pause allowed within it far beyond the test's span: only
  // the share of waiting connections an address may hold lets others in.
  setenv("TVK_KRNO_HEADER_DEADLINE", "60", 1);
  start();
  std::string slow_address = tvk::test::random_loopback();
  std::string other_address = tvk::test::random_loopback();
  connections slow;
  for (int i = 0; i < 500; ++i) {
    slow.sockets.push_back(connect_from(slow_address, address_, port_));
    ASSERT_NE(slow.sockets.back(), -1) << i;
    // The head is left unfinished, so each of these connections goes on waiting for more of it.
    tvk::test::send_all(slow.sockets.back(), "GET /a.txt HTTP/1.0\r\nX-Slow: ");
  }
  for (int i = 0; i < 3; ++i) {
    auto began = std::chrono::steady_clock::now();
    // Comes from a second address, so it is not counted with the 500 waiting connections and must
    // be answered within two seconds.
    connection c{connect_from(other_address, address_, port_)};
    ASSERT_NE(c.socket, -1);
    tvk::test::send_all(c.socket, "GET /a.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(read_all(c.socket, 5s)), "HTTP/1.0 200 Ok");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << i;
  }
  // The slow address keeps its share: some of its connections still wait for their heads.
  int open = 0;
  for (int c : slow.sockets) {
    pollfd p{.fd = c, .events = POLLIN, .revents = 0};
    // Zero from poll means neither data nor a close has arrived, so the connection is still open.
    // One that the server closed would be readable or report an error.
    if (poll(&p, 1, 0) == 0) ++open;
  }
  EXPECT_GE(open, 8);
}

TEST_F(HostProgramTest, AClientThatDoesNotReadItsAnswerLosesTheConnectionAtTheSendDeadline) {
  setenv("TVK_KRNO_SEND_DEADLINE", "1", 1);
  // Sixteen megabytes are far more than the socket buffers should take up, so the server cannot
  // finish sending while the client does not read.
  page("big.txt", std::string(16 * 1024 * 1024, 'b'));
  start();
  // The small receive buffer makes the server's sending stall early.
  connection idle{connect_from(tvk::test::random_loopback(), address_, port_, 4096)};
  ASSERT_NE(idle.socket, -1);
  tvk::test::send_all(idle.socket, "GET /big.txt HTTP/1.0\r\n\r\n");
  // Three seconds lie well past the send deadline of one, so the connection should have ended
  // before the client reads at all.
  std::this_thread::sleep_for(3s);
  // Others were never held up, and the connection was ended: what is left to read runs out.
  EXPECT_EQ(status_line(raw("GET /a.txt HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 Ok");
  bool closed = false;
  std::string got = read_all(idle.socket, 5s, &closed);
  EXPECT_TRUE(closed);
  // Fewer bytes than the file holds show that the answer was broken off and not merely delayed.
  EXPECT_LT(got.size(), size_t{16} * 1024 * 1024);
}

TEST_F(HostProgramTest, RequestLoggingWritesALinePerAnswer) {
  // The settings file is in place before the host starts.
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"),
                        "; options\r\n[KRNDConfiguration]\r\nRequestLogging=enabled\r\n");
  start();
  raw("GET /a.txt HTTP/1.0\r\n\r\n");
  raw("GET /none.htm HTTP/1.0\r\n\r\n");
  // The log is read without a wait, so each line has to be written by the time its connection
  // closes.
  std::string log = tvk::test::read_file(wbem_real("/TVKKRND.LOG"));
  // The match covers the whole log: one line for each of the two requests, in order and nothing
  // else, with the failed request logged just like the served one.
  std::regex line("[0-9A-F]{8}\\[ *\\d+\\] 200 / :anonymous anonymous GET /a\\.txt HTTP/1\\.0\r\n"
                  "[0-9A-F]{8}\\[ *\\d+\\] 404 / :anonymous anonymous GET /none\\.htm HTTP/1\\.0\r\n");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST_F(HostProgramTest, SigtermEndsTheServerWithinSecondsDespiteAnOpenConnection) {
  start();
  connection idle{open_connection()};
  ASSERT_NE(idle.socket, -1);
  // An unfinished request line keeps the connection waiting in the server when the signal arrives.
  ASSERT_EQ(write(idle.socket, "GET /a", 6), 6);
  // Gives the server time to accept the connection and read the six bytes first.
  std::this_thread::sleep_for(100ms);
  auto began = std::chrono::steady_clock::now();
  // stop() returns -1 when the limit passes, so 0 proves that the program ended by itself with
  // success.
  EXPECT_EQ(host_->stop(SIGTERM, 5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  bool ended = false;
  // The client must see its connection closed, although its request was never completed.
  read_all(idle.socket, 1s, &ended);
  EXPECT_TRUE(ended);
  EXPECT_NE(tvk::test::read_file(root_.path() + "/host.log").find("tvkwebhost: stopped"), std::string::npos);
}

TEST_F(HostProgramTest, ABadOptionOrATakenPortEndsTheHostWithAReason) {
  // Exit status 2 stands for a bad option, and 1, further down, for a server that could not start.
  EXPECT_EQ(tvk::test::run_program({tvk::test::build_dir() + "/web/host/tvkwebhost", "-a", "not-an-address"}), 2);
  start();
  // Started directly and not through start(), which would try another port and so hide the
  // conflict.
  tvk::test::host_process second(root_, {"-a", address_, "-p", std::to_string(port_), "-n", "second"});
  EXPECT_FALSE(second.running());
  EXPECT_EQ(second.exit_status(), 1);
  // 98 is EADDRINUSE on Linux, the error for binding an address already in use.
  EXPECT_NE(tvk::test::read_file(root_.path() + "/host.log").find("did not start (98: "), std::string::npos);
}


TEST_F(HostProgramTest, AConnectionThatSendsNothingIsClosedWithinSecondsLongBeforeTheHeaderDeadline) {
  // Both the pause rule of the head and the scheduler's idle close take it.
  setenv("TVK_KRNO_HEADER_DEADLINE", "120", 1);
  start();
  connection silent{open_connection()};
  ASSERT_NE(silent.socket, -1);
  auto opened = std::chrono::steady_clock::now();
  bool closed = false;
  // The limit of 20 seconds lies beyond the expected window, so a late close is measured and
  // reported as such.
  EXPECT_EQ(read_all(silent.socket, 20s, &closed), "");
  EXPECT_TRUE(closed);
  auto waited = std::chrono::steady_clock::now() - opened;
  EXPECT_GE(waited, 10s);
  EXPECT_LT(waited, 14s);
  // The server goes on serving.
  EXPECT_EQ(status_line(raw("GET /a.txt HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 Ok");
  host_->stop();
}

// A network namespace of the test's own: its loopback is the only one its servers see, so
// the well-known port of the machine is never touched.
class namespace_guard {
 public:
  namespace_guard() {
    std::random_device seed;
    // The process id and a random number keep test runs on the same machine from using each
    // other's namespace.
    name_ = "tvkweb" + std::to_string(getpid()) + "x" + std::to_string(seed() % 100000);
    made_ = tvk::test::run_program({"/usr/sbin/ip", "netns", "add", name_}) == 0 &&
            tvk::test::run_program({"/usr/sbin/ip", "netns", "exec", name_, "/usr/sbin/ip", "link", "set", "lo", "up"}) == 0;
  }
  ~namespace_guard() { tvk::test::run_program({"/usr/sbin/ip", "netns", "del", name_}); }
  namespace_guard(const namespace_guard&) = delete;
  namespace_guard& operator=(const namespace_guard&) = delete;
  bool made() const { return made_; }
  // Put in front of a command, this runs it inside the namespace; the hosts and curl both need it.
  std::vector<std::string> prefix() const { return {"/usr/sbin/ip", "netns", "exec", name_}; }

 private:
  std::string name_;
  bool made_ = false;
};

TEST_F(HostProgramTest, ServersOfOneHostTakeTheWellKnownPortThenTheirRanges) {
  // Declared before the hosts, so it is destroyed after them and they have ended by the time the
  // namespace is deleted.
  namespace_guard space;
  if (!space.made()) GTEST_SKIP() << "no network namespace can be made here";
  // No port is given here, which leaves the choice to each server.
  std::vector<std::string> common = {"-a", "127.0.0.1", "-e", tvk::test::TEST_BASE};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = common;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  {
    // The constructor waits for the host's URL, so each server has its port before the next one
    // starts. That fixes the outcome: the first gets 2301, the second, finding it taken, 49400,
    // and the one with -P 49501.
    tvk::test::host_process first(root_, with({"-n", "first"}), space.prefix());
    tvk::test::host_process second(root_, with({"-n", "second"}), space.prefix());
    tvk::test::host_process hidden(root_, with({"-n", "hidden", "-P"}), space.prefix());
    EXPECT_EQ(first.url(), "http://127.0.0.1:2301/");
    EXPECT_EQ(second.url(), "http://127.0.0.1:49400/");
    EXPECT_EQ(hidden.url(), "http://127.0.0.1:49501/");
    std::vector<std::string> get = space.prefix();
    // curl has to run inside the namespace as well, since these ports do not exist outside it.
    get.insert(get.end(), {"curl", "-s", "--http1.0", "http://127.0.0.1:49400/a.txt"});
    EXPECT_EQ(tvk::test::run_capture(get), "plain text\n");
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
    EXPECT_EQ(hidden.stop(), 0);
  }
}


TEST_F(HostProgramTest, AServerOnARangePortTakesTheWellKnownPortWhenItsOwnerStops) {
  namespace_guard space;
  if (!space.made()) GTEST_SKIP() << "no network namespace can be made here";
  std::vector<std::string> common = {"-a", "127.0.0.1", "-e", tvk::test::TEST_BASE};
  auto with = [&](const char* name) {
    std::vector<std::string> all = common;
    all.insert(all.end(), {"-n", name});
    return all;
  };
  std::vector<std::string> get = space.prefix();
  // The two-second limit for each try keeps one hanging connection from using up the whole wait.
  get.insert(get.end(), {"curl", "-s", "--http1.0", "-m", "2", "http://127.0.0.1:2301/a.txt"});
  tvk::test::host_process owner(root_, with("owner"), space.prefix());
  tvk::test::host_process second(root_, with("second"), space.prefix());
  ASSERT_EQ(owner.url(), "http://127.0.0.1:2301/");
  ASSERT_EQ(second.url(), "http://127.0.0.1:49400/");
  EXPECT_EQ(owner.stop(), 0);
  auto stopped = std::chrono::steady_clock::now();
  std::string answer;
  // curl prints nothing while no server holds the port, so an empty answer means try again. The
  // loop runs longer than the five seconds allowed below, so a late takeover fails on its time and
  // not on a missing answer.
  while (answer.empty() && std::chrono::steady_clock::now() - stopped < 8s) {
    std::this_thread::sleep_for(200ms);
    answer = tvk::test::run_capture(get);
  }
  EXPECT_EQ(answer, "plain text\n");
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
  // The server that took over the port must still stop cleanly.
  EXPECT_EQ(second.stop(), 0);
}


// Each server registers once with the owner of the well-known port (the owner with itself
// too); an accepted registration is not repeated.
TEST_F(HostProgramTest, EveryServerRegistersOnceWithThePortOwner) {
  namespace_guard space;
  if (!space.made()) GTEST_SKIP() << "no network namespace can be made here";
  // Request logging is switched on because the log is where the test counts the registrations.
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"),
                        "[KRNDConfiguration]\r\nRequestLogging=enabled\r\n");
  std::vector<std::string> common = {"-a", "127.0.0.1", "-e", tvk::test::TEST_BASE};
  auto with = [&](const char* name) {
    std::vector<std::string> all = common;
    all.insert(all.end(), {"-n", name});
    return all;
  };
  // Reads the log anew at each call and counts the registration requests answered with 200; a
  // refused one is not counted.
  auto registrations = [&] {
    std::string log = tvk::test::read_file(wbem_real("/TVKKRND.LOG"));
    std::regex line(" 200 / :anonymous anonymous GET /Proxy/Registration HTTP/1\\.0\r\n");
    return std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
  };
  tvk::test::host_process owner(root_, with("owner"), space.prefix());
  tvk::test::host_process second(root_, with("second"), space.prefix());
  ASSERT_EQ(owner.url(), "http://127.0.0.1:2301/");
  ASSERT_EQ(second.url(), "http://127.0.0.1:49400/");
  // Waits up to five seconds for both servers to register, and goes on as soon as they have.
  for (int i = 0; i < 50 && registrations() < 2; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(registrations(), 2);
  // A repeated registration would show up in this pause as a third line, so the count is checked a
  // second time.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(registrations(), 2);
  EXPECT_EQ(second.stop(), 0);
  EXPECT_EQ(owner.stop(), 0);
}

}  // namespace
