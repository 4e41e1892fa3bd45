// Answers: phrases, MIME types, dates, the line formatter, and whole answers in their order.
#include "web/os/httpdate.h"
#include "web/http/response.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/http/pageengine.h"
#include "web/http/variables.h"

namespace {

struct phrase_case {
  int code;
  const char* phrase;
};

// The first five codes have phrases of their own. The others get a text composed from their class:
// 410 falls under Client Error and 299 under Success, while 999 and 42 lie outside the known
// classes and become Reserved.
TEST(ResponseTableTest, StatusCodesHaveTheirPhrases) {
  const phrase_case cases[] = {
      {200, "Ok"},
      {304, "Not Modified"},
      {450, "Ozk Login Required"},
      {503, "Service unavailable"},
      {510, "Not Extended"},
      {410, "Status Code Class, Client Error, Code 410"},
      {299, "Status Code Class, Success, Code 299"},
      {999, "Status Code Class, Reserved, Code 999"},
      {42, "Status Code Class, Reserved, Code 42"},
  };
  for (const auto& c : cases) {
    // The caller supplies the room for a composed phrase, so the result must be read while this
    // buffer lives.
    char phrase[HTTP_PHRASE_SIZE];
    EXPECT_STREQ(TvkKrnoGetHttpStatusPhrase(c.code, phrase), c.phrase) << c.code;
  }
}

// In the expected values, text is 1 for a text type, 2 for a binary one and 0 when the extension
// is unknown or empty and text/html is only the fallback.
struct mime_case {
  const char* extension;
  const char* type;
  int32_t text;
};

// The case of an extension does not matter, as .HTML shows. An unknown one still gets a usable
// type, and only the 0 in text tells it from a real .htm.
TEST(ResponseTableTest, ExtensionsChooseTheirMimeTypes) {
  const mime_case cases[] = {
      {".gif", "image/gif", 2},         {".HTML", "text/html", 1},
      {".htm", "text/html", 1},         {".txt", "text/plain", 1},
      {".txt2", "text/plain", 1},       {".pdf", "application/pdf", 2},
      {".dll", "application/octet-stream", 2}, {".xyz", "text/html", 0},
      {"", "text/html", 0},
  };
  for (const auto& c : cases) {
    // No case expects -1, so a call that leaves the flag unwritten fails the comparison below.
    int32_t text = -1;
    EXPECT_STREQ(TvkKrnoGetMimeType(c.extension, &text), c.type) << c.extension;
    EXPECT_EQ(text, c.text) << c.extension;
  }
}

TEST(ResponseTableTest, DatesHaveTheirFixedForms) {
  struct tm t {};
  // Years count from 1900 and months from 0, so 94 and 10 mean November 1994.
  t.tm_year = 94;
  t.tm_mon = 10;
  t.tm_mday = 6;
  t.tm_wday = 0;
  t.tm_hour = 8;
  t.tm_min = 49;
  t.tm_sec = 37;
  char text[HTTP_DATE_SIZE];
  EXPECT_STREQ(TvkKrnoHttpFormatDate(&t, text, sizeof text), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_STREQ(TvkKrnoHttpFormatLocalDate(&t, text, sizeof text), "November 06, 1994 08:49:37 AM");
  // The local form uses a twelve-hour clock, in which hour 0 is written as 12 AM.
  t.tm_hour = 0;
  EXPECT_STREQ(TvkKrnoHttpFormatLocalDate(&t, text, sizeof text), "November 06, 1994 12:49:37 AM");
  // Eight bytes hold seven characters and the terminator, so the date is cut to "Sun, 06".
  char small[8];
  TvkKrnoHttpFormatDate(&t, small, sizeof small);
  EXPECT_EQ(std::string(small).size(), 7u);
}

// The date is the text of "%s, %02d %s %04d %02d:%02d:%02d GMT", also for fields out of their
// usual range, and is cut as snprintf cuts it.
TEST(ResponseTableTest, DateFieldsAreWrittenAsPrintfWritesThem) {
  const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct date_case {
    int wday, mday, mon, year, hour, min, sec;
  };
  // Weekday and month stay in range because they index the name arrays below. The other fields go
  // to their extremes, but the year stops at 2147483647 - 1900, since adding 1900 to more would
  // overflow an int.
  const date_case cases[] = {
      {0, 6, 10, 94, 8, 49, 37},       {6, 31, 11, 8099, 23, 59, 60},  {3, 1, 0, 70, 0, 0, 0},
      {1, 0, 1, -1900, 0, 0, 0},       {2, 9, 2, -1899, 9, 9, 9},      {4, -5, 3, -1901, -1, -10, -100},
      {5, 100, 4, -3000, 100, 123, 99}, {1, 12345, 5, 2147483647 - 1900, 24, 60, 61},
      {2, -2147483647 - 1, 6, -2147483647 - 1, -2147483647 - 1, 2147483647, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    struct tm t {};
    t.tm_wday = c.wday;
    t.tm_mday = c.mday;
    t.tm_mon = c.mon;
    t.tm_year = c.year;
    t.tm_hour = c.hour;
    t.tm_min = c.min;
    t.tm_sec = c.sec;
    char expected[128];
    std::snprintf(expected, sizeof expected, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[c.wday], c.mday,
                  months[c.mon], c.year + 1900, c.hour, c.min, c.sec);
    char text[128];
    EXPECT_STREQ(TvkKrnoHttpFormatDate(&t, text, sizeof text), expected) << expected;
    // An ordinary date has 29 characters. Size 1 leaves room for the terminator alone, 29 loses
    // the last letter, 30 fits exactly and 31 has a byte to spare.
    for (size_t size : {1, 2, 5, 29, 30, 31}) {
      char cut[128];
      std::memset(cut, 'z', sizeof cut);
      TvkKrnoHttpFormatDate(&t, cut, size);
      EXPECT_EQ(std::string(cut), std::string(expected).substr(0, size - 1)) << expected << " " << size;
      // The first byte past the given size must keep its filling, which shows that the formatter
      // wrote no further than it was allowed.
      EXPECT_EQ(cut[size], 'z') << size;
    }
  }
}

// The per-thread texts of recent seconds never stand in for another second, in whatever
// order seconds are asked for.
TEST(ResponseTableTest, AMomentIsWrittenAsItsBrokenDownDate) {
  // The order matters: a second is repeated at once, asked for again after another, and followed
  // by its neighbour. Adding 30 * 86400 keeps the time of day and changes only the date, which
  // would expose a text reused on the time alone. The moment -1 lies before the epoch.
  const time_t moments[] = {784111777, 784111777, 1700000000, 784111777, 1700000000, 1700000001,
                            1700000001 + 30 * 86400, 1700000001, 0, -1, 0, 4102444800};
  for (time_t at : moments) {
    struct tm gmt {};
    gmtime_r(&at, &gmt);
    char expected[HTTP_DATE_SIZE];
    // The expected text comes from the broken-down date, a path that takes no time_t, so a wrongly
    // reused text cannot appear on both sides.
    TvkKrnoHttpFormatDate(&gmt, expected, sizeof expected);
    char text[HTTP_DATE_SIZE];
    EXPECT_STREQ(http_format_time(at, text, sizeof text), expected) << at;
    // The same moment is asked for again with a small buffer, so a remembered text must be cut to
    // seven characters as well.
    char small[8];
    http_format_time(at, small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(expected, 7)) << at;
  }
  char text[HTTP_DATE_SIZE];
  EXPECT_STREQ(http_format_time(784111777, text, sizeof text), "Sun, 06 Nov 1994 08:49:37 GMT");
}

// Each test writes its files under a root of its own, passes a request packet through the response
// functions and compares the raw bytes that arrive at the other end of the socket.
class ResponseTest : public ::testing::Test {
 protected:
  // Writes the file at its real place under the test root but returns the system path, which is
  // the form a request carries. The modification time is set explicitly so that Last-modified and
  // If-Modified-Since can be compared with fixed texts.
  std::string page(const std::string& name, const std::string& text, time_t when) {
    std::string system = std::string(tvk::test::TEST_BASE) + "/" + name;
    tvk::test::write_file(fixture_.real(system), text);
    utimbuf times{.actime = when, .modtime = when};
    utime(fixture_.real(system).c_str(), &times);
    return system;
  }
  // The answer to a request for the file with the method and If-Modified-Since.
  std::string answer_for(const std::string& file, int32_t method, const char* since) {
    HTTPRequestPacket* request = fixture_.new_request();
    request->rq_method = method;
    request->rq_http_major = 1;
    // Methods other than GET start at 405 and skip the file step below, so the answer is made from
    // the status alone.
    request->rq_status = method == HTTP_GET ? 200 : 405;
    request->rq_current_file = rq_strdup(request, file.c_str(), __FILE__, __LINE__);
    if (since) request->rq_if_modified_since = rq_strdup(request, since, __FILE__, __LINE__);
    std::string answer;
    // The reader runs while the answer is being sent; otherwise a large body could fill the
    // socket's buffer and block the sender for good.
    std::thread reader([&] { answer = fixture_.answer(); });
    if (request->rq_status == 200) ProcessHttpFile(request);
    SendHttpResponse(request);
    http_release_pages(request);
    CloseHttp(&request->rq_socket);
    // The thread writes into the local answer, so it has to be joined before that string is
    // returned. The socket is closed first, which marks the end of the answer.
    reader.join();
    return answer;
  }

  // The root is declared before the fixture because the fixture is constructed from it; members
  // are destroyed in reverse, so the root also outlives its user.
  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
};

TEST_F(ResponseTest, AFileAnswerHasItsHeadersInOrder) {
  std::string file = page("x.gif", "GIF89a-bytes", 784111777);
  std::string answer = answer_for(file, HTTP_GET, nullptr);
  // The current date can only be checked by its shape, the rest is literal. The whole answer has
  // to match, so an added, missing or reordered header fails too. The length 12 is that of
  // "GIF89a-bytes".
  std::regex form(
      "HTTP/1\\.0 200 Ok\r\n"
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n"
      "Server: TorvekHTTPServer/2\\.1\r\n"
      "Content-type: image/gif\r\n"
      "Content-length: 12\r\n"
      "Last-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "\r\n"
      "GIF89a-bytes");
  EXPECT_TRUE(std::regex_match(answer, form)) << answer;
}

TEST_F(ResponseTest, AnExactIfModifiedSinceAnswersNotModified) {
  std::string file = page("x.htm", "<p>page</p>", 784111777);
  // The length parameter after the date does not spoil the match; 11 is the size of the page.
  std::string same = answer_for(file, HTTP_GET, "Sun, 06 Nov 1994 08:49:37 GMT; length=11");
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(same.rfind("HTTP/1.0 304 Not Modified\r\n", 0), 0u) << same;
  EXPECT_EQ(same.find("Content-length"), std::string::npos);
  EXPECT_EQ(same.find("Last-modified"), std::string::npos);
  EXPECT_EQ(same.substr(same.size() - 4), "\r\n\r\n");
  // Only an exact date counts: a later one is no reason for 304.
  std::string later = answer_for(file, HTTP_GET, "Mon, 07 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(later.rfind("HTTP/1.0 200 Ok\r\n", 0), 0u);
  EXPECT_EQ(later.substr(later.size() - 11), "<p>page</p>");
}

TEST_F(ResponseTest, AMissingFileOrADirectoryAnswersTheNotFoundPage) {
  std::string missing = answer_for(std::string(tvk::test::TEST_BASE) + "/none.htm", HTTP_GET, nullptr);
  EXPECT_EQ(missing.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
  EXPECT_NE(missing.find("<title>Quenro HTTP Server Response</title>"), std::string::npos);
  EXPECT_NE(missing.find("HTTP Status 404 Not Found"), std::string::npos);
  EXPECT_EQ(missing.find("<!"), missing.find("<!DOCTYPE"));  // no template tag is left
  // The file is written only to make the directory exist; the request then names the directory
  // itself.
  page("dir/x.htm", "x", 784111777);
  std::string directory = answer_for(std::string(tvk::test::TEST_BASE) + "/dir", HTTP_GET, nullptr);
  EXPECT_EQ(directory.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
}

TEST_F(ResponseTest, HeadAnswersCarryNoBody) {
  std::string file = page("x.htm", "<p>page</p>", 784111777);
  // HEAD takes the 405 path of answer_for, so the file is not processed and the answer has to end
  // with the blank line after its headers.
  std::string answer = answer_for(file, HTTP_HEAD, nullptr);
  EXPECT_EQ(answer.rfind("HTTP/1.0 405 Method Not Allowed\r\n", 0), 0u);
  EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n");
  EXPECT_EQ(answer.find("<html>"), std::string::npos);
}

TEST_F(ResponseTest, RequestTextInAStatusPageIsEscaped) {
  HTTPRequestPacket* request = fixture_.new_request();
  request->rq_method = HTTP_GET;
  request->rq_http_major = 1;
  request->rq_status = 404;
  // The URL holds both a template tag and markup. The tag must come out as escaped text, not
  // replaced by the system name, so what a client sends is not expanded as part of the template.
  request->rq_url = rq_strdup(request, "/<!.StringSystemName><script>", __FILE__, __LINE__);
  SendHttpResponse(request);
  http_release_pages(request);
  CloseHttp(&request->rq_socket);
  std::string answer = fixture_.answer();
  EXPECT_NE(answer.find("/&lt;!.StringSystemName&gt;&lt;script&gt;"), std::string::npos) << answer;
}

struct form_case {
  const char* name;
  const char* text;
  const char* body;
};

// A text sent as a form is produced as a page in the user's cache; its name never leads
// the form file out of it.
TEST_F(ResponseTest, AFormAnswerIsProducedAndItsNameStaysInTheCache) {
  // A form name is taken out of the text and the remaining tags are expanded, so the first three
  // cases give the same body. The nine characters of "ninechars" exceed the limit for a name; that
  // text is sent untouched, with both tags still in it.
  const form_case cases[] = {
      {"unnamed", "[<!.StringSystemName>]", "[testhost]"},
      {"named", "<!.DOCFORM=mine>[<!.StringSystemName>]", "[testhost]"},
      {"a name that would leave the cache", "<!.DOCFORM=../../x>[<!.StringSystemName>]", "[testhost]"},
      {"a name too long: sent as it is", "<!.DOCFORM=ninechars>[<!.StringSystemName>]",
       "<!.DOCFORM=ninechars>[<!.StringSystemName>]"},
  };
  for (const auto& c : cases) {
    HTTPRequestPacket* request = fixture_.new_request();
    request->rq_method = HTTP_GET;
    request->rq_http_major = 1;
    request->rq_answer = rq_strdup(request, c.text, __FILE__, __LINE__);
    // Marks the answer as text to be run through the form step, together with the text/html type
    // below.
    request->rq_answer_text = 1;
    request->rq_answer_type = "text/html";
    std::string answer;
    std::thread reader([&] { answer = fixture_.answer(); });
    SendHttpResponse(request);
    http_release_pages(request);
    CloseHttp(&request->rq_socket);
    reader.join();
    // The body starts four characters after the beginning of the blank line that ends the headers.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body) << c.name;
  }
  const std::string wbem = fixture_.real(tvk::test::TEST_WBEM);
  // These are places where the file for "../../x" could land if its name were followed upwards.
  EXPECT_FALSE(std::filesystem::exists(wbem + "/cache/x.frm"));
  EXPECT_FALSE(std::filesystem::exists(wbem + "/x.frm"));
  // Once the answers are sent and their pages released, no form file may remain in the cache; only
  // the .keep placeholders are allowed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(wbem + "/cache"))
    EXPECT_FALSE(entry.is_regular_file() && entry.path().filename() != ".keep") << entry.path();
}

// Unlike the other tests, this one sets no rq_http_major. The file is still processed, but the
// send returns 0 and the client's side stays empty.
TEST_F(ResponseTest, NothingIsSentWithoutAnHttpOneVersion) {
  std::string file = page("x.htm", "x", 784111777);
  HTTPRequestPacket* request = fixture_.new_request();
  request->rq_method = HTTP_GET;
  request->rq_current_file = rq_strdup(request, file.c_str(), __FILE__, __LINE__);
  ProcessHttpFile(request);
  EXPECT_EQ(SendHttpResponse(request), 0);
  CloseHttp(&request->rq_socket);
  EXPECT_EQ(fixture_.answer(), "");
}

struct format_case {
  const char* format;
  int result;
  const char* sent;
};

TEST_F(ResponseTest, TheLineFormatterTakesStringsAndDecimalsOnly) {
  // These lengths lie on both sides of the formatter's limit. With a decimal after it, a literal
  // of 483 characters is accepted and one of 484 refused, even though the number has a single
  // digit. The same 484 characters followed by a one-letter string still go out.
  const std::string literal(484, 'L');
  const std::string fits(483, 'L');
  HTTPRequestPacket* request = fixture_.new_request();
  int* socket = &request->rq_socket;
  // An unsupported conversion, a lone percent sign at the end and null arguments are refused with
  // 0. None of them leaves a byte in the final comparison, so a refused line is not sent in part.
  EXPECT_EQ(TvkKrnoSendHttpString(socket, "%x", 1), 0);
  EXPECT_EQ(TvkKrnoSendHttpString(socket, "100%"), 0);
  EXPECT_EQ(TvkKrnoSendHttpString(nullptr, nullptr), 0);
  EXPECT_EQ(TvkKrnoSendHttpString(socket, "%s: %d", "Content-length", 5), 1);
  EXPECT_EQ(TvkKrnoSendHttpString(socket, "[%3d][%d]", 7, -2), 1);
  // An empty format still sends its line end, which is how the blank line after the headers can be
  // written.
  EXPECT_EQ(TvkKrnoSendHttpString(socket, ""), 1);
  EXPECT_EQ(TvkKrnoSendHttpString(socket, (fits + "%d").c_str(), 1), 1);
  EXPECT_EQ(TvkKrnoSendHttpString(socket, (literal + "%d").c_str(), 1), 0);
  EXPECT_EQ(TvkKrnoSendHttpString(socket, (literal + "%s").c_str(), "s"), 1);
  CloseHttp(socket);
  // After the close the line formatter reports failure with 0. TvkKrnoSendHttp below counts the
  // other way: 1 for the closed socket, and 0 when there are no bytes to send.
  EXPECT_EQ(TvkKrnoSendHttpString(socket, "x"), 0);
  int32_t sent = 7;
  EXPECT_EQ(TvkKrnoSendHttp(socket, "x", 1, &sent), 1);
  EXPECT_EQ(TvkKrnoSendHttp(socket, "x", 0, &sent), 0);
  EXPECT_EQ(fixture_.answer(), "Content-length: 5\r\n[  7][-2]\r\n\r\n" + fits + "1\r\n" + literal + "s\r\n");
}

// Decimals are written as printf's "%d" and "%3d" write them, whatever their size and sign.
TEST_F(ResponseTest, LineDecimalsAreWrittenAsPrintfWritesThem) {
  // The values sit where the number of digits changes and around the width of three: 99 is padded,
  // 999 fills the field and -100 overruns it. The smallest int is written as a difference because
  // its positive counterpart does not fit an int.
  const int values[] = {0, 1, -1, 9, -9, 10, -10, 99, -99, 100, -100, 999, -999, 1000, -1000, 65535,
                        2147483647, -2147483647 - 1};
  HTTPRequestPacket* request = fixture_.new_request();
  int* socket = &request->rq_socket;
  std::string expected;
  for (int value : values) {
    // Each number appears bare, padded and last in the line, so a wrong digit count would also
    // shift the text around it. The formatter adds the line end itself, while the snprintf format
    // below has to spell it out.
    EXPECT_EQ(TvkKrnoSendHttpString(socket, "a%db[%3d]%s:%d", value, value, "s", value), 1) << value;
    char line[128];
    std::snprintf(line, sizeof line, "a%db[%3d]%s:%d\r\n", value, value, "s", value);
    expected += line;
  }
  CloseHttp(socket);
  EXPECT_EQ(fixture_.answer(), expected);
}

TEST_F(ResponseTest, ALargeBodyIsSentWhole) {
  // Three megabytes and 17 bytes avoid a round size. The letters placed every 4093 bytes keep step
  // with no power-of-two block, so a lost, repeated or swapped block changes the body.
  std::string big(3 * 1024 * 1024 + 17, 'z');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  std::string file = page("big.txt", big, 784111777);
  std::string answer = answer_for(file, HTTP_GET, nullptr);
  size_t head = answer.find("\r\n\r\n");
  // Stops the test here if the headers have no end, because the offset below would then be
  // meaningless.
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(answer.substr(head + 4), big);
}

}  // namespace
