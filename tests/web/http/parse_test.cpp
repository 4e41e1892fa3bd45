// Request reading: the request line, header lines, date forms, the line reader's bounds and
// deadline, and body spooling.
#include "web/http/parse.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/http/variables.h"
#include "web/os/system.h"
#include "web/pool/pool.h"

namespace fs = std::filesystem;

namespace {

// Feeds request text to the parser at three levels: single lines handed to the line and header
// parsers, raw bytes read by the line reader, and whole requests sent through a socket pair's
// client end. The results are read from the request's fields and server variables, or from the
// answer the client receives. Whole requests too large for the socket's buffers are sent from a
// second thread, because sender and parser must run at the same time.
struct refusal_case {
  std::string request;
  const char* status_line;
};

// root_ is declared before fixture_ because the fixture is built from it and must be destroyed
// first.
class ParseTest : public ::testing::Test {
 protected:
  // Each request is answered with its refusal (a page) and its connection closed.
  void run_refusals(const std::vector<refusal_case>& cases);
  // Server variables must exist before the line is parsed, since the parser stores its results
  // there. It works on a writable copy of the text.
  HTTPRequestPacket* parsed_line(const std::string& line) {
    HTTPRequestPacket* request = fixture_.new_request();
    TvkKrnoNewServerVariables(request);
    std::string text = line;
    ParseHttpMethod(text.data(), static_cast<int32_t>(text.size()), request);
    return request;
  }
  // Works on a request from parsed_line(), as some headers depend on the method already found
  // there.
  void header(HTTPRequestPacket* request, const std::string& line) {
    std::string text = line;
    ParseHttpHeader(text.data(), static_cast<int32_t>(text.size()), request);
  }
  // A variable that was not set reads as an empty string, which the tests use to show absence.
  std::string variable(HTTPRequestPacket* request, const char* name) {
    return TvkKrnoLookupVariable(request, name);
  }
  // Lists only .tmp files, so other files in the cache directory do not count as spooled bodies.
  std::vector<std::string> spool_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fixture_.real(std::string(tvk::test::TEST_WBEM) + "/cache")))
      if (entry.path().extension() == ".tmp") names.push_back(entry.path().string());
    return names;
  }

  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
};

// A null url is not compared at all, while a null script demands that rq_script is null.
struct line_case {
  const char* line;
  int32_t method;
  const char* request_method;
  const char* url;
  const char* query;
  const char* script;
  int major;
  int minor;
};

// A first path part of /script/ followed by a .dll is split for GET: /tool.dll goes to rq_script
// and /extra stays as the URL. HEAD keeps the path whole. Quotes and angle brackets are dropped
// from the path, but the query keeps its characters.
TEST_F(ParseTest, RequestLinesGiveMethodUrlQueryAndVersion) {
  const line_case cases[] = {
      {"GET /a%20b?x=1 HTTP/1.0", HTTP_GET, "GET", "/a%20b", "x=1", nullptr, 1, 0},
      {"get /x HTTP/1.1", HTTP_GET, "GET", "/x", "", nullptr, 1, 1},
      {"GET /a\"b<c?q=#1 HTTP/1.0", HTTP_GET, "GET", "/abc", "q=#1", nullptr, 1, 0},
      {"GET /script/tool.dll/extra HTTP/1.0", HTTP_GET, "GET", "/extra", "", "/tool.dll", 1, 0},
      {"GET /script/readme.txt HTTP/1.0", HTTP_GET, "GET", "/readme.txt", "", nullptr, 1, 0},
      {"HEAD /script/tool.dll HTTP/1.0", HTTP_HEAD, "HEAD", "/script/tool.dll", "", nullptr, 1, 0},
      {"M-POST /m HTTP/1.0", HTTP_MPOST, "M-POST", "/m", "", nullptr, 1, 0},
      {"GET /noversion", HTTP_GET, "GET", "/noversion", "", nullptr, 0, 0},
      // The version as "%d.%d" reads it: blanks and signs lead a number, both must be there.
      {"GET /v HTTP/ 2.+3", HTTP_GET, "GET", "/v", "", nullptr, 2, 3},
      {"GET /v HTTP/12.34x", HTTP_GET, "GET", "/v", "", nullptr, 12, 34},
      {"GET /v HTTP/1.", HTTP_GET, "GET", "/v", "", nullptr, 0, 0},
      {"GET /v HTTP/1", HTTP_GET, "GET", "/v", "", nullptr, 0, 0},
      {"GET /v HTTP/.1", HTTP_GET, "GET", "/v", "", nullptr, 0, 0},
      {"GET /v HTTP/1 .1", HTTP_GET, "GET", "/v", "", nullptr, 0, 0},
      {"FOO /x HTTP/1.0", HTTP_NONE, "", nullptr, "", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    HTTPRequestPacket* request = parsed_line(c.line);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(request->rq_method, c.method);
    EXPECT_EQ(variable(request, "REQUEST_METHOD"), c.request_method);
    EXPECT_EQ(variable(request, "QUERY_STRING"), c.query);
    EXPECT_EQ(request->rq_http_major, c.major);
    EXPECT_EQ(request->rq_http_minor, c.minor);
    // The stored request line is the text as it came, including characters that are dropped from
    // the URL.
    EXPECT_STREQ(request->rq_request_line, c.line);
    if (c.url) {
      EXPECT_STREQ(request->rq_url, c.url);
    }
    if (c.script)
      EXPECT_STREQ(request->rq_script, c.script);
    else
      EXPECT_EQ(request->rq_script, nullptr);
    fixture_.close_peer();
  }
}

TEST_F(ParseTest, QueriesBecomeTheBodyOfGetsAndThePostQueryOfPosts) {
  HTTPRequestPacket* get = parsed_line("GET /p?a=1&b=2 HTTP/1.0");
  EXPECT_EQ(variable(get, "PATH_INFO"), "/p");
  EXPECT_STREQ(get->rq_body, "a=1&b=2");
  // One more than the seven characters of the query.
  EXPECT_EQ(get->rq_content_length, 8);
  HTTPRequestPacket* post = parsed_line("POST /p?z=2 HTTP/1.0");
  EXPECT_STREQ(post->rq_post_query, "z=2");
  EXPECT_EQ(post->rq_body, nullptr);
  HTTPRequestPacket* head = parsed_line("HEAD /p HTTP/1.0");
  EXPECT_EQ(variable(head, "PATH_INFO"), "");  // only the served methods set it
}

// Repeated headers are treated differently by each target: HTTP_COOKIE joins the values with a
// line feed, rq_cookie keeps the last one, and ALL_HTTP lists each line separately.
TEST_F(ParseTest, HeadersFillVariablesAndRequestFields) {
  HTTPRequestPacket* request = parsed_line("POST /x HTTP/1.0");
  header(request, "Cookie: a=1");
  header(request, "cookie:   b=2");
  header(request, "Accept-Language: en");
  header(request, "Content-type: text/plain");
  header(request, "User-Agent: probe/1");
  header(request, "Authorization: Basic dXNlcjpwYXNz");
  header(request, "Torvek-WBEM-UserName: " + std::string(40, 'u'));
  header(request, "Torvek-HTTPServerVersion: 3");
  header(request, "Torvek-HTTPServerVersion: 4");
  header(request, "File-Redirect: Allowed");
  header(request, "Connection: keep-alive");
  header(request, "Content-length: 12");
  EXPECT_EQ(variable(request, "HTTP_COOKIE"), "a=1\nb=2");
  EXPECT_STREQ(request->rq_cookie, "b=2");
  EXPECT_EQ(variable(request, "CONTENT_TYPE"), "text/plain");
  EXPECT_EQ(variable(request, "USER_AGENT"), "probe/1");
  // The blank after the colon is kept here, unlike in the content type and user agent.
  EXPECT_EQ(variable(request, "CONTENT_LENGTH"), " 12");
  EXPECT_EQ(request->rq_content_length, 12);
  EXPECT_STREQ(request->rq_credentials, "user:pass");
  // A name of 40 characters is cut to 32.
  EXPECT_EQ(std::string(request->rq_wbem_user), std::string(32, 'u'));
  // The two version headers, 3 and 4, combine to 7; the second does not replace the first. The
  // redirect flag sits beside them in the same field.
  EXPECT_EQ(request->rq_request_flags, REQUEST_FILE_REDIRECT | 7u);
  EXPECT_EQ(request->rq_keep_alive, 1u);
  std::string all = variable(request, "ALL_HTTP");
  EXPECT_NE(all.find("HTTP_ACCEPT_LANGUAGE: en\n"), std::string::npos) << all;
  // Position 0 shows that the list starts with the cookies in order of arrival, with the blanks
  // before b=2 untouched.
  EXPECT_EQ(all.find("HTTP_COOKIE: a=1\nHTTP_COOKIE:   b=2\n"), 0u) << all;
  int count = 0;
  for (HTTPHeaderSymbols* h = request->rq_headers; h; h = h->next) ++count;
  // One node per header line, repeated names included.
  EXPECT_EQ(count, 12);
}

// The value is compared as a whole, so a list that merely contains Keep-Alive leaves the flag at
// 0.
TEST_F(ParseTest, OnlyAWholeKeepAliveKeepsTheConnection) {
  HTTPRequestPacket* request = parsed_line("GET / HTTP/1.0");
  header(request, "Connection: Keep-Alive, TE");
  EXPECT_EQ(request->rq_keep_alive, 0u);
  header(request, "Content-type: text/plain");
  EXPECT_EQ(variable(request, "CONTENT_TYPE"), "");  // a GET has no body type
}

struct length_case {
  const char* first;
  const char* second;
  int32_t refusal;
  int32_t length;
};

// The largest accepted body is 33554432 bytes, 32 times 1024 times 1024; one more gives 413 and
// leaves the length at 0. A number too large for any integer type gets 413 as well. A repeated
// header gives 400 even when both values agree, and the first length stays.
TEST_F(ParseTest, BodyLengthsAreBoundedAndGivenOnce) {
  const length_case cases[] = {
      {"Content-length: 100000", nullptr, 0, 100000},
      {"Content-length: -5", nullptr, 400, 0},
      {"Content-length: 5", "Content-length: 5", 400, 5},
      {"Content-length: 33554433", nullptr, 413, 0},
      {"Content-length: 99999999999999999999", nullptr, 413, 0},
      {"Content-length: 33554432", nullptr, 0, 33554432},
  };
  for (const auto& c : cases) {
    HTTPRequestPacket* request = parsed_line("POST /x HTTP/1.0");
    header(request, c.first);
    if (c.second) header(request, c.second);
    EXPECT_EQ(request->rq_refusal, c.refusal) << c.first;
    EXPECT_EQ(request->rq_content_length, c.length) << c.first;
  }
}

struct date_case {
  const char* given;
  const char* stored;
};

// Three date forms end up in one. A two-digit year 94 becomes 1994 and 69 becomes 2069, and a
// one-digit day is padded to 06. Text after the date, such as a length, is kept, and a time
// without colons is left as given.
TEST_F(ParseTest, IfModifiedSinceIsStoredInRfc1123Form) {
  const date_case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Thursday, 06-Nov-69 08:49:37 GMT", "Thu, 06 Nov 2069 08:49:37 GMT"},
      {"Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun Nov 16 08:49:37 1994", "Sun, 16 Nov 1994 08:49:37 GMT"},
      {"Sun Nov  6 08:49:37 1994; length=12", "Sun, 06 Nov 1994 08:49:37 GMT; length=12"},
      {"Sun", "Sun"},  // short: nothing at position 3 is looked at
      {"Sun Nov  6 08-49-37 1994", "Sun Nov  6 08-49-37 1994"},
      {"yesterday, around noon-ish", "yes, around noon-ish"},  // only the weekday is cut
  };
  for (const auto& c : cases) {
    HTTPRequestPacket* request = parsed_line("GET / HTTP/1.0");
    header(request, std::string("If-Modified-Since: ") + c.given);
    EXPECT_STREQ(request->rq_if_modified_since, c.stored) << c.given;
  }
}

TEST_F(ParseTest, LinesEndAtLineFeedsCarriageReturnsAndNuls) {
  HTTPRequestPacket* request = fixture_.new_request();
  // The explicit length of 16 is needed because the text contains a NUL, which would otherwise end
  // it.
  fixture_.send(std::string("one\r\ntwo\nthr\0ee\n", 16));
  fixture_.close_peer();
  const char* expected[] = {"one", "two", "thr", "ee"};
  // Lengths include the line end: 5 for "one" with CR and LF, which count as one end, and 4 for
  // "thr" with its NUL. Together they make up the 16 bytes sent.
  const int32_t lengths[] = {5, 4, 4, 3};
  for (int i = 0; i < 4; ++i) {
    char* line = nullptr;
    int32_t length = 0;
    // The reading position is kept in the request, so each call goes on where the last one
    // stopped. The buffer and its counters are passed by address because reading may change them.
    ASSERT_EQ(GetHttpElement(request, &request->rq_socket, &fixture_.ws->ws_root, &request->rq_group,
                             &request->rq_buffer, &request->rq_allocated, &request->rq_received,
                             &request->rq_position, &line, &length, 0),
              0);
    EXPECT_STREQ(line, expected[i]);
    EXPECT_EQ(length, lengths[i]);
  }
  char* line = nullptr;
  int32_t length = 0;
  int error = GetHttpElement(request, &request->rq_socket, &fixture_.ws->ws_root, &request->rq_group,
                             &request->rq_buffer, &request->rq_allocated, &request->rq_received,
                             &request->rq_position, &line, &length, 0);
  EXPECT_NE(error, 0);  // the end of the connection is never a line
  EXPECT_EQ(request->rq_socket, -1);
}

TEST_F(ParseTest, ALineLongerThanTheLimitIsRefusedWithoutWaitingForItsEnd) {
  HTTPRequestPacket* request = fixture_.new_request();
  // No line end is sent and the connection stays open, so a reader that waited for one would not
  // return. Sending from a thread keeps a full socket buffer from blocking the test.
  std::thread writer([&] { fixture_.send(std::string(HTTP_LINE_LIMIT + 100, 'a')); });
  char* line = nullptr;
  int32_t length = 0;
  EXPECT_EQ(GetHttpElement(request, &request->rq_socket, &fixture_.ws->ws_root, &request->rq_group,
                           &request->rq_buffer, &request->rq_allocated, &request->rq_received,
                           &request->rq_position, &line, &length, 0),
            HTTP_LINE_TOO_LONG);
  // Memory stays bounded too: the buffer may exceed the line limit by two receive steps at most.
  EXPECT_LE(request->rq_allocated, HTTP_LINE_LIMIT + 2 * HTTP_RECEIVE_STEP);
  writer.join();
}

TEST_F(ParseTest, AHeadThatDoesNotComeInTimeEndsTheConnection) {
  HTTPRequestPacket* request = fixture_.new_request();
  // The deadline is an absolute monotonic time, here 300 ms ahead. The head sent below lacks its
  // blank line, so only the deadline can end the wait.
  request->rq_head_deadline = os_monotonic_ms() + 300;
  fixture_.send("GET / HTTP/1.0\r\n");
  uint64_t start = os_monotonic_ms();
  EXPECT_EQ(TvkKrnoParseHttp(request, &request->rq_buffer, &request->rq_allocated, &request->rq_received,
                             &request->rq_position),
            0);
  // The lower bound leaves 50 ms of slack for the clock; the upper one shows that the wait did not
  // run on.
  EXPECT_GE(os_monotonic_ms() - start, 250u);
  EXPECT_LT(os_monotonic_ms() - start, 2000u);
  EXPECT_EQ(request->rq_socket, -1);
  // A late head gets no refusal page, just a closed connection.
  EXPECT_EQ(fixture_.answer(), "");
}

TEST_F(ParseTest, APostBodyIsSpooledToAPrivateFileAndItsFirstPartReadBack) {
  HTTPRequestPacket* request = fixture_.new_request();
  std::string body(100000, 'b');
  // A mark every 1000 bytes makes pieces written in the wrong place show up in the comparison.
  for (size_t i = 0; i < body.size(); i += 1000) body[i] = 'x';
  std::thread writer([&] {
    fixture_.send("POST /form HTTP/1.0\r\nContent-length: 100000\r\n\r\n" + body);
  });
  TvkKrnoParseHttp(request, &request->rq_buffer, &request->rq_allocated, &request->rq_received,
                   &request->rq_position);
  // Joined before the first ASSERT, since a failed one returns from the test and destroying a
  // running std::thread ends the process.
  writer.join();
  ASSERT_NE(request->rq_spool_path, nullptr);
  std::string real = fixture_.real(request->rq_spool_path);
  EXPECT_EQ(tvk::test::read_file(real), body);
  struct stat status {};
  ASSERT_EQ(stat(real.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(request->rq_spooled, 100000);
  // Only the first part is held in memory; the file has all 100000 bytes.
  EXPECT_EQ(request->rq_available, HTTP_BODY_BUFFER);
  EXPECT_EQ(std::string(request->rq_body, 16), body.substr(0, 16));
  EXPECT_EQ(request->rq_spool_error, 0);
  ::close(request->rq_spool_fd);
}

TEST_F(ParseTest, ARefusedBodyLengthSpoolsNothing) {
  HTTPRequestPacket* request = fixture_.new_request();
  // The declared length exceeds the 33554432 limit while only three bytes follow, so the refusal
  // must come from the header alone.
  fixture_.send("POST /form HTTP/1.0\r\nContent-length: 40000000\r\n\r\nabc");
  TvkKrnoParseHttp(request, &request->rq_buffer, &request->rq_allocated, &request->rq_received,
                   &request->rq_position);
  std::string answer = fixture_.answer();
  // rfind with position 0 tests for a prefix: it looks nowhere but at the start of the answer.
  EXPECT_EQ(answer.rfind("HTTP/1.0 413 Request Entity Too Large\r\n", 0), 0u) << answer;
  EXPECT_EQ(request->rq_spool_path, nullptr);
  EXPECT_TRUE(spool_files().empty());
}

// An overlong line gives 414 as the request line but 400 as a header. The texts are built by
// lambdas called on the spot.
TEST_F(ParseTest, OversizedHeadsAreAnsweredAndClosed) {
  const std::vector<refusal_case> cases = {
      {"GET /" + std::string(9000, 'a') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 414 Request Uri Too Large\r\n"},
      {"GET / HTTP/1.0\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
      {[] {
         // 101 short headers come to less than 1000 bytes, so it is their number that is refused,
         // not their size.
         std::string many = "GET / HTTP/1.0\r\n";
         for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
         return many + "\r\n";
       }(),
       "HTTP/1.0 400 Bad Request\r\n"},
      {[] {
         // Nine headers of 8005 bytes each add up to about 72 KB, so here the head's total size
         // counts and not the number of lines.
         std::string big = "GET / HTTP/1.0\r\n";
         for (int i = 0; i < 9; ++i) big += "X: " + std::string(8000, 'a') + "\r\n";
         return big + "\r\n";
       }(),
       "HTTP/1.0 400 Bad Request\r\n"},
  };
  run_refusals(cases);
}

// A request line of a served method that names no URL is a bad request.
TEST_F(ParseTest, ARequestLineWithoutAUrlIsABadRequest) {
  // The URL is missing in three ways: a second blank in its place, the end of the line, and a
  // query with no path before it.
  const std::vector<refusal_case> cases = {
      {"GET  HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
      {"GET \r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
      {"POST ?a=1 HTTP/1.0\r\nContent-length: 0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
  };
  run_refusals(cases);
}

// Sends each request from a thread while the parser runs here, then checks that the server's
// socket is closed and that the client got the expected status line and a complete page.
void ParseTest::run_refusals(const std::vector<refusal_case>& cases) {
  for (const auto& c : cases) {
    // Only the first 40 characters, as some requests are many kilobytes long.
    SCOPED_TRACE(c.request.substr(0, 40));
    HTTPRequestPacket* request = fixture_.new_request();
    std::thread writer([&] {
      fixture_.send(c.request);
      // Closes the sending direction only: the parser sees the end of the input, and the peer can
      // still receive the answer.
      shutdown(fixture_.peer, SHUT_WR);
    });
    TvkKrnoParseHttp(request, &request->rq_buffer, &request->rq_allocated, &request->rq_received,
                     &request->rq_position);
    writer.join();
    // The parser itself must have closed the connection; the client's end is still open here.
    EXPECT_EQ(request->rq_socket, -1);
    std::string answer = fixture_.answer();
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer.substr(0, 80);
    EXPECT_NE(answer.find("</html>"), std::string::npos);
    fixture_.close_peer();
  }
}

}  // namespace
