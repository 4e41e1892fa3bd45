// The host interface in the process: version checks, start-up and shutdown of a server on
// a loopback address of the test's own, what the server sees of a request, the spool of
// a body, and the process-wide counts.
#include "web/server/host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <regex>
#include <string>
#include <thread>

#include "platform/root.h"
#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/debug/debug.h"
#include "web/extension/registry.h"
#include "web/http/response.h"
#include "web/http/variables.h"
#include "web/os/thread.h"
#include "web/server/configure.h"
#include "web/server/connection.h"
#include "web/server/port.h"
#include "web/server/workers.h"

namespace fs = std::filesystem;

namespace {

// Checks the host interface by running a real server inside the test process and reading back both
// the bytes it sends and the state it leaves in its working set. The version tables need no
// server. In the other tests a fixture fills a start-up record, starts the server on an address
// and port of its own and sends raw HTTP text through a socket. A probe extension copies what it
// is given into one static view, which the test reads under a mutex once the answer has arrived. A
// test that starts a server has to shut it down again, because the instance count and the debug
// output belong to the process and would carry over into the next test.
struct version_case {
  uint32_t major;
  uint32_t minor;
  const char* function;
  int result;
  uint32_t major_after;
  uint32_t minor_after;
};

// The call takes both numbers by pointer and may overwrite them, so each case works on copies and
// compares them with the expected values afterwards. A null function name is valid input and
// appears as "-" in a failure message.
void expect_versions(std::span<const version_case> cases) {
  for (const auto& c : cases) {
    const char* name = c.function ? c.function : "-";
    uint32_t major = c.major;
    uint32_t minor = c.minor;
    EXPECT_EQ(KRNOVerifyVersion(&major, &minor, c.function), c.result) << name;
    EXPECT_EQ(major, c.major_after) << name;
    EXPECT_EQ(minor, c.minor_after) << name;
  }
}

// The numbers that come back depend on the result. Asking for 3.93 of a 3.92 library lowers them
// to 3.92; asking at 1.1 for a function that needs 1.3 raises them to 1.3; an unknown name leaves
// 1.1 as it was. The lower-case row shows that names are matched without regard to case.
TEST(VersionTest, CallersAreToldWhatTheyNeed) {
  const version_case cases[] = {
      {3, 93, "KRNOStartupHTTPServer", VERSION_LIBRARY_OLDER, 3, 92},
      {4, 0, nullptr, VERSION_LIBRARY_OLDER, 3, 92},
      {3, 92, "OSFindNextFile", VERSION_OK, 3, 92},
      {3, 92, "KRNOCheckList", VERSION_UNKNOWN_FUNCTION, 3, 92},
      {1, 0, nullptr, VERSION_OK, 1, 0},
      {1, 3, "krnoregisterarchive", VERSION_OK, 1, 3},
      {1, 1, "KRNORegisterArchive", VERSION_FUNCTION_NEWER, 1, 3},
      {1, 1, "KRNORegisterArchiveX", VERSION_UNKNOWN_FUNCTION, 1, 1},
  };
  expect_versions(cases);
}

// The client's functions are approved from the version that introduced each.
TEST(VersionTest, ClientFunctionsAreAvailableFromTheirVersion) {
  // Where the caller is too old, the version returned is the one the function itself needs and not
  // the library's: from 1.1, KRNOClientPostUrl gives 1.2 and KRNOExportHtmlTags gives 1.3.
  const version_case cases[] = {
      {3, 92, "KRNOClientGetUrl", VERSION_OK, 3, 92},
      {3, 92, "krnoclientdisablecookie", VERSION_OK, 3, 92},
      {1, 1, "KRNOClientPostUrl", VERSION_FUNCTION_NEWER, 1, 2},
      {3, 92, "KRNOStatusUpdate", VERSION_OK, 3, 92},
      {1, 3, "KRNOExportHtmlTags", VERSION_OK, 1, 3},
      {1, 1, "KRNOExportHtmlTags", VERSION_FUNCTION_NEWER, 1, 3},
      {3, 92, "KRNOGetSystemName", VERSION_OK, 3, 92},
  };
  expect_versions(cases);
}

// What the probe extension saw of its last request.
struct probe_view {
  // The probe runs on a thread of the server while the tests read from their own, so both sides
  // take this lock before they touch the other fields.
  std::mutex lock;
  std::map<std::string, std::string> variables;
  std::string spool_path;
  // Size and mode are written after a successful stat and are not reset in between, so after a
  // request without a spool they still hold the earlier values; spool_path tells whether they
  // belong to the last request. The -1 differs from the size of an empty file.
  off_t spool_size = -1;
  mode_t spool_mode = 0;
  std::string body_start;
  uint32_t total = 0;
  uint32_t available = 0;
};

// The extension entry point is a plain function with no place for a test's own pointer, so it
// reaches its results through this one static object, which is built on first use and lives across
// tests.
probe_view& seen() {
  static probe_view view;
  return view;
}

// Records everything before it sends the answer. A test that has received "probed" can therefore
// rely on the view being filled in, and the request's strings and spool file are read while the
// request still exists.
uint32_t probe(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* request = ecb->ConnID;
  {
    // The block ends before the answer is sent, so the test that this answer wakes does not find
    // the lock held through the whole send.
    std::lock_guard guard(seen().lock);
    for (const char* name : {"ALL_HTTP", "CONTENT_LENGTH", "CONTENT_TYPE", "HTTP_COOKIE", "USER_AGENT",
                             "REQUEST_METHOD", "QUERY_STRING", "PATH_INFO", "PATH_TRANSLATED", "REMOTE_ADDR"})
      seen().variables[name] = TvkKrnoLookupVariable(request, name);
    seen().total = ecb->cbTotalBytes;
    seen().available = ecb->cbAvailable;
    // Eight characters are enough to recognise the marker "BODYHEAD" at the front of a posted
    // body. A request without data gives an empty string.
    seen().body_start = ecb->lpbData ? std::string(reinterpret_cast<char*>(ecb->lpbData), 0, 8) : "";
    // The path is relative to the platform root, hence the prefix for stat below. A null path, as
    // for a GET without a body, becomes an empty string and skips the stat.
    seen().spool_path = request->rq_spool_path ? request->rq_spool_path : "";
    struct stat status {};
    if (!seen().spool_path.empty() && stat((tvk::root() + seen().spool_path).c_str(), &status) == 0) {
      seen().spool_size = status.st_size;
      // The mask drops the file type bits, so that a regular file with mode 0600 compares equal to
      // plain 0600.
      seen().spool_mode = status.st_mode & 0777;
    }
  }
  request->rq_answer = rq_strdup(request, "probed", __FILE__, __LINE__);
  request->rq_answer_text = 1;
  // Counts the characters of "probed" without the terminating zero. The answer fields have to be
  // complete before SendHttpResponse is called with the request.
  request->rq_answer_length = 6;
  request->rq_answer_type = "text/plain";
  SendHttpResponse(request);
  return HSE_STATUS_SUCCESS;
}

// Each test gets a fresh root directory, loopback address and port. The helpers share port_:
// start() may change it, and exchange() reads it at the time of the call, so requests follow the
// server to the port it really got.
class HostTest : public ::testing::Test {
 protected:
  // Fields not set here stay zero through the value initialisation. The strings are cut to their
  // arrays by snprintf, and an empty name is passed on as it is, which one test uses to make a
  // record that is refused.
  KRNOStartupRecord record(const std::string& name = "hosttest") {
    KRNOStartupRecord r{};
    r.sr_size = sizeof r;
    r.sr_flags = STARTUP_GIVEN_HOST;
    std::snprintf(r.sr_server_name, sizeof r.sr_server_name, "%s", name.c_str());
    std::snprintf(r.sr_extension_base, sizeof r.sr_extension_base, "%s", tvk::test::TEST_BASE);
    std::snprintf(r.sr_host_address, sizeof r.sr_host_address, "%s", address_.c_str());
    r.sr_preferred_port = port_;
    return r;
  }
  // Starts a server, trying other ports while the chosen one is taken.
  KRNOWorkingSet* start(KRNOStartupRecord r) {
    // The record was passed by value, so a retry changes the port in this copy and in port_ but
    // not in the caller's record. A code other than EADDRINUSE marks the test as failed yet does
    // not end the loop. After five failed attempts the result is null, which callers check with
    // ASSERT_NE before they use it.
    KRNOWorkingSet* ws = nullptr;
    for (int attempt = 0; attempt < 5; ++attempt) {
      int code = KRNOStartupHTTPServer(&r, &ws);
      if (code == 0) return ws;
      EXPECT_EQ(code, EADDRINUSE);
      EXPECT_EQ(ws, nullptr);
      r.sr_preferred_port = port_ = tvk::test::random_port();
    }
    return nullptr;
  }
  // Returns an empty string when nothing comes back, which the tests use to recognise a server
  // that is gone or a connection that was refused.
  std::string exchange(const std::string& text) { return tvk::test::exchange_with(address_, port_, text, std::chrono::seconds(5)); }
  // Has to follow start(), since the extension is registered with a running server's working set.
  // The assertion leaves just this helper, so after a failure the calling test goes on.
  void add_probe(KRNOWorkingSet* ws) {
    KRNOIsapiExtension extension{};
    extension.Size = sizeof extension;
    std::snprintf(extension.Name, sizeof extension.Name, "probe");
    // The registered prefix contains the base directory, although clients ask for plain /probe/
    // paths; PATH_TRANSLATED in the request test shows the same joined form.
    std::snprintf(extension.UrlBase, sizeof extension.UrlBase, "%s/probe/", tvk::test::TEST_BASE);
    extension.HttpExtensionProc = probe;
    ASSERT_EQ(KRNORegisterIsapiExtension(ws, &extension), REGISTER_DONE);
  }
  // Collects the temporary files in the cache directory. The existence check matters because a
  // directory_iterator on a missing directory throws, while here a missing cache simply means no
  // spool files.
  std::vector<std::string> spool_files() {
    std::vector<std::string> names;
    std::string cache = root_ / (std::string(tvk::test::TEST_WBEM) + "/cache");
    if (fs::exists(cache))
      for (const auto& entry : fs::directory_iterator(cache))
        if (entry.path().extension() == ".tmp") names.push_back(entry.path().string());
    return names;
  }

  tvk::test::test_root root_;
  std::string address_ = tvk::test::random_loopback();
  uint16_t port_ = tvk::test::random_port();
};

TEST_F(HostTest, ABadRecordStartsNothing) {
  KRNOStartupRecord r = record();
  r.sr_size = sizeof r - 1;
  // Starts as a non-null value that is not a real pointer, so the null check below proves that the
  // failed start wrote the result itself.
  KRNOWorkingSet* ws = reinterpret_cast<KRNOWorkingSet*>(1);
  EXPECT_EQ(KRNOStartupHTTPServer(&r, &ws), STARTUP_BAD_RECORD);
  EXPECT_EQ(ws, nullptr);
  r = record("");
  EXPECT_EQ(KRNOStartupHTTPServer(&r, &ws), STARTUP_BAD_RECORD);
  EXPECT_EQ(KRNOStartupHTTPServer(nullptr, &ws), STARTUP_BAD_RECORD);
  // Three refused records, one with a size a byte short, one with an empty name and one null, must
  // leave no instance counted.
  EXPECT_EQ(host_instance_count(), 0u);
}

// Takes one server through its whole life: start, the state it sets up, requests, settings, and
// the stop. The steps build on each other, so the uninstall flags are tested last, just before the
// shutdown.
TEST_F(HostTest, AServerStartsServesAndStops) {
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/page.htm"), "<p>page</p>");
  KRNOWorkingSet* ws = start(record());
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(host_instance_count(), 1u);
  EXPECT_EQ(ws->ws_size, sizeof(KRNOWorkingSet));
  EXPECT_STREQ(ws->ws_server_name, "TorvekHTTPServer");
  EXPECT_EQ(ws_listen_port(ws), port_);
  for (const char* sub : {"", "/ini", "/cache", "/homepage"})
    EXPECT_TRUE(fs::is_directory(root_ / (std::string(tvk::test::TEST_WBEM) + sub))) << sub;
  ASSERT_NE(ws->ws_proxy, nullptr);
  EXPECT_STREQ(ws->ws_proxy->Name, "/");
  EXPECT_EQ(ws->ws_proxy->VersionInfo.dwExtensionVersion, 0x835C0000u);
  EXPECT_STREQ(ws->ws_proxy->VersionInfo.lpszExtensionDesc, "Torvek HTTP Server 3.92.0");
  EXPECT_STREQ(KRNOGetSystemName(ws), ws->ws_system_name);

  std::string answer = exchange("GET /page.htm HTTP/1.0\r\n\r\n");
  // rfind with position 0 can match only at the very start, so this is a prefix test; the headers
  // that follow the status line may vary.
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 Ok\r\n", 0), 0u) << answer;
  // The page is 11 characters long, so its tail must be exactly the file's content with nothing
  // added after it.
  EXPECT_EQ(answer.substr(answer.size() - 11), "<p>page</p>");
  // The server confirms the name it was started with and answers 404 for a different one, so a
  // caller can tell which server holds a port.
  answer = exchange("GET /Proxy/Verify?Name=hosttest HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 Ok\r\n", 0), 0u) << answer;
  answer = exchange("GET /Proxy/Verify?Name=other HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << answer;

  KRNOSetIsapiStackSize(ws, 65536);
  EXPECT_EQ(ws->ws_stack_size, 65536u);
  // An odd value is stored as given: 65537 is not rounded to a page or word boundary.
  KRNOSetIsapiStackSize(ws, 65537);
  EXPECT_EQ(ws->ws_stack_size, 65537u);
  EXPECT_EQ(KRNOUninstall(nullptr, nullptr, 0), UNINSTALL_NO_HANDLE);
  EXPECT_EQ(KRNOUninstall(ws, "otherdaemon", 1), 0);  // not in tool mode: nothing
  EXPECT_FALSE(ws_test(ws, WS_UNINSTALL | WS_UNINSTALL_ALL));
  // The name matches "TorvekHTTPServer" without regard to case and sets the flag. The call before
  // it also returned 0 but set neither flag, so the return value alone does not tell whether
  // anything was marked.
  EXPECT_EQ(KRNOUninstall(ws, "torvekhttpserver", 0), 0);
  EXPECT_TRUE(ws_test(ws, WS_UNINSTALL));

  // Signalling and waiting come first, and the full shutdown must still succeed afterwards. It is
  // this last call that the instance count of 0 and the unanswered request below confirm.
  EXPECT_EQ(KRNOSignalShutdown(ws), 0);
  EXPECT_EQ(KRNOWaitForShutdown(ws), 0);
  EXPECT_EQ(KRNOShutdownHTTPServer(ws), 0);
  EXPECT_EQ(host_instance_count(), 0u);
  EXPECT_EQ(exchange("GET /page.htm HTTP/1.0\r\n\r\n"), "");
}

TEST_F(HostTest, AServerTellsWhetherANameIsActiveOnItsPort) {
  // The scheduler would move the server to the well-known port, free on this address.
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"),
                        "[KRNDConfiguration]\r\nScheduler=disabled\r\n");
  KRNOWorkingSet* ws = start(record());
  ASSERT_NE(ws, nullptr);
  // Port 0 and a null name are accepted in place of explicit values and find this server; port 0
  // with another server's name does not.
  EXPECT_EQ(TvkKrnoCheckActive(ws, 0, nullptr), CHECK_ACTIVE);
  EXPECT_EQ(TvkKrnoCheckActive(ws, port_, "hosttest"), CHECK_ACTIVE);
  EXPECT_EQ(TvkKrnoCheckActive(ws, 0, "another"), 0u);
  // Picks a port that differs from the server's: 25000 gives 25001, while 39999 gives 20000.
  uint16_t unused = port_ == 39999 ? 20000 : static_cast<uint16_t>(port_ + 1);
  EXPECT_EQ(TvkKrnoCheckActive(ws, unused, nullptr), 0u);
  KRNOShutdownHTTPServer(ws);
}

// Sends one request without a body and one with a large body through the same probe. The view is
// overwritten by the second request, so the first set of checks has to finish before the POST is
// sent.
TEST_F(HostTest, TheServerSeesTheRequestsVariablesAndSpooledBody) {
  KRNOWorkingSet* ws = start(record());
  ASSERT_NE(ws, nullptr);
  add_probe(ws);
  std::string answer = exchange(
      "GET /probe/a%20b.htm?x=1&y=2 HTTP/1.0\r\nCookie: s=1\r\nCookie: t=2\r\nUser-Agent: probe/1\r\n"
      "Accept-Language: en\r\n\r\n");
  EXPECT_EQ(answer.substr(answer.size() - 6), "probed") << answer;
  {
    std::lock_guard guard(seen().lock);
    auto& v = seen().variables;
    EXPECT_EQ(v["REQUEST_METHOD"], "GET");
    EXPECT_EQ(v["QUERY_STRING"], "x=1&y=2");
    // The escape %20 stays undecoded in both path variables, and the query is split off at the
    // question mark.
    EXPECT_EQ(v["PATH_INFO"], "/probe/a%20b.htm");
    EXPECT_EQ(v["PATH_TRANSLATED"], std::string(tvk::test::TEST_BASE) + "/probe/a%20b.htm");
    // The session's cookie is there already on the first request.
    EXPECT_TRUE(std::regex_match(v["HTTP_COOKIE"], std::regex("s=1\nt=2; Torvek-KRND=[0-9A-F]{56}")))
        << v["HTTP_COOKIE"];
    EXPECT_EQ(v["USER_AGENT"], "probe/1");
    // Header names are upper-cased, prefixed with HTTP_ and have dashes turned into underscores.
    // The two cookies stay separate entries here, and the session cookie that HTTP_COOKIE gains
    // does not appear.
    EXPECT_EQ(v["ALL_HTTP"], "HTTP_COOKIE: s=1\nHTTP_COOKIE: t=2\nHTTP_USER_AGENT: probe/1\nHTTP_ACCEPT_LANGUAGE: en");
    EXPECT_EQ(v["CONTENT_LENGTH"], "");
    EXPECT_EQ(v["REMOTE_ADDR"], "");  // never filled
    EXPECT_EQ(seen().spool_path, "");
  }

  // The marker replaces eight bytes with eight, so the body stays at the 100000 bytes that the
  // Content-length header promises.
  std::string body(100000, 'p');
  body.replace(0, 8, "BODYHEAD");
  answer = exchange("POST /probe/form HTTP/1.0\r\nContent-type: text/plain\r\nContent-length: 100000\r\n\r\n" + body);
  EXPECT_EQ(answer.substr(answer.size() - 6), "probed") << answer.substr(0, 200);
  {
    std::lock_guard guard(seen().lock);
    auto& v = seen().variables;
    EXPECT_EQ(v["REQUEST_METHOD"], "POST");
    // The space after the colon is kept for this variable, while CONTENT_TYPE comes without it.
    // Code that compares the text has to allow for that.
    EXPECT_EQ(v["CONTENT_LENGTH"], " 100000");
    EXPECT_EQ(v["CONTENT_TYPE"], "text/plain");
    EXPECT_EQ(seen().total, 100000u);
    // The extension is handed the first 49152 bytes in memory, although the total says 100000. The
    // spool file holds the whole body, not just the remaining 50848 bytes.
    EXPECT_EQ(seen().available, 49152u);
    EXPECT_EQ(seen().body_start, "BODYHEAD");
    EXPECT_NE(seen().spool_path.find("/cache/"), std::string::npos);
    EXPECT_EQ(seen().spool_size, 100000);
    EXPECT_EQ(seen().spool_mode, 0600u);
  }
  // Removed when the request ended; the answer went out before that, so wait a moment.
  for (int i = 0; i < 100 && !spool_files().empty(); ++i) OSSleep(10);
  EXPECT_TRUE(spool_files().empty());
  KRNOShutdownHTTPServer(ws);
}

// Linux lists one entry per live thread in /proc/self/task, and the iterator leaves out the dot
// entries, so the distance is the thread count.
size_t threads_of_this_process() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST_F(HostTest, ARequestThreadServesConnectionAfterConnectionAndEndsWithTheServer) {
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/page.htm"), "<p>page</p>");
  // The scheduler's own registration requests would take threads of their own.
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"),
                        "[KRNDConfiguration]\r\nScheduler=disabled\r\n");
  KRNOWorkingSet* ws = start(record());
  ASSERT_NE(ws, nullptr);
  // Taken with the server already running, so its fixed threads are included and any growth comes
  // from serving requests.
  size_t before = threads_of_this_process();
  for (int i = 0; i < 20; ++i) {
    std::string answer = exchange("GET /page.htm HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 Ok\r\n", 0), 0u) << i;
    // The count is of live requests: it drops once the thread is ready for the next one.
    for (int wait = 0; wait < 200 && ws->ws_request_threads != 0; ++wait) OSSleep(10);
    EXPECT_EQ(ws->ws_request_threads, 0u) << i;
  }
  // Twenty connections one after another add a single thread. That holds because the loop waits
  // for the live count to reach 0 each time; a connection made sooner could find the thread busy
  // and cause a second one.
  EXPECT_EQ(threads_of_this_process(), before + 1);
  EXPECT_EQ(request_workers_alive(ws), 1u);
  KRNOShutdownHTTPServer(ws);
  EXPECT_EQ(request_workers_alive(ws), 0u);  // the pointer is only compared
}

// Clients that connect at once, many times over, while the listening socket is shut and
// made again: every request is answered (those refused by the gap are asked again), the
// threads stay within the limit, and all of them end with the server.
TEST_F(HostTest, ConcurrentClientsAreAnsweredAcrossAReconnectionAndEveryThreadEndsWithTheServer) {
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/page.htm"), "<p>page</p>");
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"),
                        "[KRNDConfiguration]\r\nScheduler=disabled\r\n");
  // Taken before the server starts, unlike in the test above, so returning to this number at the
  // end shows that the server's own threads are gone as well as the request threads.
  size_t before_start = threads_of_this_process();
  KRNOWorkingSet* ws = start(record());
  ASSERT_NE(ws, nullptr);
  constexpr int CLIENTS = 24;
  constexpr int REQUESTS = 40;
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c)
    clients.emplace_back([&] {
      // The time limit turns a server that stops answering into a failed count below; without it a
      // client would retry forever and the join would hang.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (int i = 0; i < REQUESTS && std::chrono::steady_clock::now() < until;) {
        std::string answer = exchange("GET /page.htm HTTP/1.0\r\n\r\n");
        // The counter is left alone, so the same request is asked again. A reply that arrives
        // damaged is counted as wrong and is not retried.
        if (answer.empty()) continue;  // refused or reset while the socket is made again
        bool whole = answer.rfind("HTTP/1.0 200 Ok\r\n", 0) == 0 && answer.ends_with("<p>page</p>");
        if (!whole) ++wrong;
        ++answered;
        ++i;
      }
    });
  // Waits for 320 of the 960 answers, so that the socket is remade in the middle of the traffic
  // and not before or after it.
  for (int wait = 0; wait < 500 && answered.load() < CLIENTS * REQUESTS / 3; ++wait) OSSleep(10);
  // Read before the port is marked; read later, it might already include the run that the test
  // wants to see.
  uint32_t runs = ws->ws_configuration_runs;
  {
    // The same port again, as after a lost port.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ws_set_port_word(ws, ws_port_word(ws) | PORT_TRY_AGAIN);
  }
  ReconfigureHttpServer(ws);
  for (std::thread& client : clients) client.join();
  EXPECT_GT(ws->ws_configuration_runs, runs);  // the accept thread made the socket again
  EXPECT_EQ(answered.load(), CLIENTS * REQUESTS);
  EXPECT_EQ(wrong.load(), 0);
  for (int wait = 0; wait < 200 && ws->ws_request_threads != 0; ++wait) OSSleep(10);
  EXPECT_EQ(ws->ws_request_threads, 0u);
  EXPECT_GE(request_workers_alive(ws), 1u);
  EXPECT_LE(request_workers_alive(ws), CONNECTION_LIMIT);
  // One more request after all clients have finished shows that the socket made during the run
  // still serves.
  EXPECT_EQ(exchange("GET /page.htm HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200 Ok\r\n", 0), 0u);
  KRNOShutdownHTTPServer(ws);
  EXPECT_EQ(request_workers_alive(ws), 0u);  // the pointer is only compared
  // The process's thread count may fall a little after the shutdown returns, so it is polled
  // before the exact comparison.
  for (int wait = 0; wait < 200 && threads_of_this_process() > before_start; ++wait) OSSleep(10);
  EXPECT_EQ(threads_of_this_process(), before_start);
}

TEST_F(HostTest, AShutdownDoesNotWaitForSilentClients) {
  KRNOWorkingSet* ws = start(record());
  ASSERT_NE(ws, nullptr);
  std::vector<int> silent;
  for (int i = 0; i < 5; ++i) {
    int s = tvk::test::connect_to(address_, port_);
    ASSERT_NE(s, -1);
    silent.push_back(s);
  }
  // Connections that send nothing are taken once the accept deferral has run out.
  for (int i = 0; i < (ACCEPT_DEFER_SECONDS + 3) * 100 && ws->ws_request_threads < 5; ++i) OSSleep(10);
  // All five have to be held by request threads before the clock starts; otherwise the shutdown
  // would not be tested against waiting reads.
  ASSERT_EQ(ws->ws_request_threads, 5u);
  auto start_time = std::chrono::steady_clock::now();
  KRNOShutdownHTTPServer(ws);
  EXPECT_LT(std::chrono::steady_clock::now() - start_time, std::chrono::seconds(2));
  for (int s : silent) {
    char c;
    // A result of 0 is an orderly end of the stream. A reset would give -1, and data would give 1.
    EXPECT_EQ(read(s, &c, 1), 0);  // the server ended the connection
    close(s);
  }
}

// A connection is taken when its request begins to arrive, or after the deferral without
// it: a client that pauses before its request, shorter or longer than that, is served alike.
TEST_F(HostTest, AClientThatPausesBeforeItsRequestIsAnswered) {
  tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/page.htm"), "<p>page</p>");
  KRNOWorkingSet* ws = start(record());
  ASSERT_NE(ws, nullptr);
  using std::chrono::milliseconds;
  const milliseconds pauses[] = {milliseconds(0), milliseconds(300),
                                 milliseconds(ACCEPT_DEFER_SECONDS * 1000 + 700)};
  std::vector<std::thread> clients;
  // Sized before the threads start, so each one writes to its own element and the vector never
  // reallocates; this is why no lock is needed. The index is captured by value because the loop
  // goes on changing it.
  std::vector<std::string> answers(std::size(pauses));
  for (size_t i = 0; i < std::size(pauses); ++i)
    clients.emplace_back([&, i] {
      int s = tvk::test::connect_to(address_, port_);
      // Leaves the answer empty, and the check after the joins then fails with this client's pause
      // in the message.
      if (s == -1) return;
      std::this_thread::sleep_for(pauses[i]);
      tvk::test::send_all(s, "GET /page.htm HTTP/1.0\r\n\r\n");
      answers[i] = tvk::test::receive_for(s, std::chrono::seconds(5));
      close(s);
    });
  for (std::thread& client : clients) client.join();
  for (size_t i = 0; i < std::size(pauses); ++i)
    EXPECT_TRUE(answers[i].starts_with("HTTP/1.0 200 Ok\r\n") && answers[i].ends_with("<p>page</p>"))
        << pauses[i].count() << " ms: " << answers[i];
  KRNOShutdownHTTPServer(ws);
}

TEST_F(HostTest, ABlockedUnloadKeepsTheDebugOutputOpenPastTheLastShutdown) {
  KRNOStartupRecord r = record();
  std::snprintf(r.sr_debug, sizeof r.sr_debug, "<i>");
  KRNOWorkingSet* ws = start(r);
  ASSERT_NE(ws, nullptr);
  EXPECT_TRUE(debug_output_active());
  // The block has to be in place before the shutdown, since the last server to stop would
  // otherwise close the debug output. The matching allow call is then what closes it.
  KRNOBlockUnload();
  EXPECT_EQ(host_unload_blocks(), 1u);
  KRNOShutdownHTTPServer(ws);
  EXPECT_TRUE(debug_output_active());
  KRNOAllowUnload();
  EXPECT_FALSE(debug_output_active());
  KRNOAllowUnload();  // never below 0
  EXPECT_EQ(host_unload_blocks(), 0u);
}

TEST_F(HostTest, TheLastShutdownEndsTheProcessProtocolOfTheHost) {
  EXPECT_EQ(TvkKrnoTestServerShutdown(), nullptr);
  TvkKrnoOpenHttpServer();
  ASSERT_NE(TvkKrnoTestServerShutdown(), nullptr);
  // The waiter is there before the server starts and has to be released by the shutdown; the join
  // below would hang if the wait did not return.
  std::thread waiter([] { TvkKrnoWaitForServerShutdown(); });
  KRNOWorkingSet* ws = start(record());
  ASSERT_NE(ws, nullptr);
  auto began = std::chrono::steady_clock::now();
  KRNOShutdownHTTPServer(ws);  // returns once the host's thread has closed the event
  waiter.join();
  EXPECT_EQ(TvkKrnoTestServerShutdown(), nullptr);
  // The clock started before the shutdown, so the three seconds cover both the shutdown and the
  // release of the waiting thread.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

}  // namespace
