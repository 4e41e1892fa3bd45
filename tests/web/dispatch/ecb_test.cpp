// The control block's callbacks on a request of a socket pair: server variables and their
// sizes, writing and reading, the support functions' texts and headers, name spaces and
// the renumbered headers of a relayed answer.
#include "web/http/ecb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <regex>
#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/http/variables.h"
#include "web/os/file.h"

namespace {

// Calls the callbacks directly on a request that no parser has seen. The request and the control
// block point at each other, as the callbacks take the request as their connection id and note the
// status in the block.
class EcbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request_ = fixture_.new_request();
    request_->rq_http_major = 1;
    TvkKrnoNewServerVariables(request_);
    TvkKrnoPutServerVariable(request_, "CONTENT_TYPE", nullptr, "text/plain", 1);
    // Put twice with a last argument of 0, the values are kept side by side and read back as one
    // text, joined by a line feed.
    TvkKrnoPutServerVariable(request_, "HTTP_COOKIE", nullptr, "a=1", 0);
    TvkKrnoPutServerVariable(request_, "HTTP_COOKIE", nullptr, "b=2", 0);
    ecb_.ConnID = request_;
    request_->rq_ecb = &ecb_;
  }
  // What the request sent, once its end is closed.
  std::string sent() {
    ::shutdown(request_->rq_socket, SHUT_WR);
    return fixture_.answer();
  }

  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
  HTTPRequestPacket* request_ = nullptr;
  EXTENSION_CONTROL_BLOCK ecb_{};
};

TEST_F(EcbTest, AServerVariableIsCopiedOnlyWithRoomForItsEnd) {
  struct row {
    const char* name;
    uint32_t room;
    int result;
    uint32_t size_after;
    const char* value;
  };
  // Sizes count the closing NUL: "text/plain" has 10 characters and needs 11, and "a=1\nb=2" needs
  // 7 + 1 = 8. A variable that does not fit reports the size it needs, while an absent one leaves
  // the size as it was, which lets a caller tell the two failures apart.
  const row cases[] = {
      {"CONTENT_TYPE", 64, 1, 11, "text/plain"},
      {"content_type", 11, 1, 11, "text/plain"},
      {"CONTENT_TYPE", 10, 0, 11, ""},  // exactly its length: no room for the NUL
      {"CONTENT", 64, 0, 64, ""},       // names match whole
      {"QUERY_STRING", 64, 0, 64, ""},  // empty counts as absent
      {"HTTP_COOKIE", 64, 1, 8, "a=1\nb=2"},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so an expected "" shows that a failed call wrote nothing.
    char buffer[64] = "";
    uint32_t size = c.room;
    EXPECT_EQ(GetServerVariable(request_, c.name, buffer, &size), c.result) << c.name << " " << c.room;
    EXPECT_EQ(size, c.size_after) << c.name << " " << c.room;
    EXPECT_STREQ(buffer, c.value) << c.name << " " << c.room;
  }
  uint32_t size = 8;
  EXPECT_EQ(GetServerVariable(request_, nullptr, nullptr, &size), 0);
  EXPECT_EQ(GetServerVariable(request_, "CONTENT_TYPE", nullptr, &size), 0);
}

TEST_F(EcbTest, WriteClientSendsAllOrRefusesAReservedWordItDoesNotKnow) {
  uint32_t count = 5;
  // The refused call must not send anything either: the text checked at the end begins with the
  // "hello" of the second call.
  EXPECT_EQ(WriteClient(request_, const_cast<char*>("hello"), &count, 2), 0);
  count = 5;
  EXPECT_EQ(WriteClient(request_, const_cast<char*>("hello"), &count, 0), 1);
  EXPECT_EQ(count, 5u);
  // The count, not a NUL, bounds what is sent: 3 of "abcdef" gives "abc".
  count = 3;
  EXPECT_EQ(WriteClient(request_, const_cast<char*>("abcdef"), &count, 1), 1);
  EXPECT_EQ(sent(), "helloabc");
}

TEST_F(EcbTest, ReadClientReadsTheSpooledBodyAfterItsFirstPart) {
  char buffer[16] = "x";
  uint32_t size = sizeof buffer;
  // A request without a spool file is not an error: it reads as an empty body, and the buffer is
  // ended at its first byte.
  EXPECT_EQ(ReadClient(request_, buffer, &size), 1);  // no spool file
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer[0], '\0');
  std::string path = fixture_.real(std::string(tvk::test::TEST_WBEM) + "/cache/body.tmp");
  tvk::test::write_file(path, "FIRSTsecond-part");
  request_->rq_spool_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ::lseek(request_->rq_spool_fd, 5, SEEK_SET);  // the first part went with the block
  // Reading goes on from the file position. Of the 11 bytes "second-part" the first call takes 7
  // and the next the remaining 4, although it has room for 16.
  size = 7;
  EXPECT_EQ(ReadClient(request_, buffer, &size), 1);
  EXPECT_EQ(std::string(buffer, size), "second-");
  size = sizeof buffer;
  EXPECT_EQ(ReadClient(request_, buffer, &size), 1);
  EXPECT_EQ(std::string(buffer, size), "part");
  size = sizeof buffer;
  // The end of the body is a success with size 0, so callers have to stop on the size and not on
  // the result.
  EXPECT_EQ(ReadClient(request_, buffer, &size), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ReadClient(request_, nullptr, &size), 0);
  ::close(request_->rq_spool_fd);
  // Back to the value for no spool file, since the closed number may soon belong to another
  // descriptor.
  request_->rq_spool_fd = -1;
}

TEST_F(EcbTest, TextsAreReturnedWithTheRoomTheyNeed) {
  char buffer[64] = "untouched";
  uint32_t size = 3;
  // Unlike GetServerVariable, this returns 1 even when the room is too small. Only the size tells:
  // "ENG" needs 4 bytes with its NUL, more than the 3 offered, and the buffer is left alone.
  EXPECT_EQ(ServerSupportFunction(request_, HSE_REQ_DEFAULT_LANGUAGE, nullptr, &size, buffer), 1);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buffer, "untouched");
  size = sizeof buffer;
  EXPECT_EQ(ServerSupportFunction(request_, HSE_REQ_DEFAULT_LANGUAGE, nullptr, &size, buffer), 1);
  EXPECT_STREQ(buffer, "ENG");
  size = sizeof buffer;
  ServerSupportFunction(request_, HSE_REQ_CONFIGURATION_BASE, nullptr, &size, buffer);
  EXPECT_STREQ(buffer, tvk::test::TEST_WBEM);
  uint32_t address = 0;
  // The address is stored as a 32-bit word in network byte order. No size is passed, so the target
  // must have room for it.
  ServerSupportFunction(request_, HSE_REQ_GET_REMOTE_ADDRESS, nullptr, nullptr, &address);
  EXPECT_EQ(address, htonl(0x7F000001));
  void* handle = nullptr;
  ServerSupportFunction(request_, HSE_REQ_GET_HTTP_HANDLE, nullptr, nullptr, &handle);
  // The handle is the working set itself and not a copy.
  EXPECT_EQ(handle, fixture_.ws);
  // No cookie: the needed size, 0, goes to the word at the buffer.
  uint32_t needed = 99;
  size = 0;
  ServerSupportFunction(request_, HSE_REQ_GET_COOKIE, &needed, &size, buffer);
  EXPECT_EQ(needed, 0u);
  request_->rq_set_cookie = rq_strdup(request_, "Torvek-KRND=1", __FILE__, __LINE__);
  size = 4;
  ServerSupportFunction(request_, HSE_REQ_GET_COOKIE, &needed, &size, buffer);
  // The cookie has 13 characters, so 14 bytes are needed. For this request the need is written to
  // the word passed as the buffer, not to the size as for the language.
  EXPECT_EQ(needed, 14u);
  size = sizeof buffer;
  ServerSupportFunction(request_, HSE_REQ_GET_COOKIE, &needed, &size, buffer);
  EXPECT_STREQ(buffer, "Torvek-KRND=1");
  char name[64];
  EXPECT_STREQ(GetSupportFunction(HSE_REQ_GET_NAMESPACE, name), "HSE_REQ_GET_NAMESPACE");
  // Not every code that the support function accepts has a name here; one without a name gives an
  // empty text, not null.
  EXPECT_STREQ(GetSupportFunction(HSE_REQ_GET_REMOTE_ADDRESS, name), "");
}

TEST_F(EcbTest, TheSupportFunctionsWriteTheirHeadersOnlyForAnHttp1Request) {
  request_->rq_http_major = 0;
  uint32_t size = 3;
  // The call still reports success, but it sends nothing and leaves the status at 0, so an
  // extension need not know the version.
  EXPECT_EQ(ServerSupportFunction(request_, HSE_REQ_SEND_URL_REDIRECT_RESP, const_cast<char*>("/x"), &size, nullptr), 1);
  EXPECT_EQ(ecb_.dwHttpStatusCode, 0u);

  request_->rq_http_major = 1;
  EXPECT_EQ(ServerSupportFunction(request_, HSE_REQ_SEND_URL_REDIRECT_RESP, const_cast<char*>("/there"), nullptr, nullptr), 1);
  EXPECT_EQ(ecb_.dwHttpStatusCode, 302u);
  const char* headers = "Content-type: text/plain\r\n\r\n";
  size = static_cast<uint32_t>(std::strlen(headers));
  // Cleared so that the 302 left by the redirect cannot affect the next status line, which is to
  // come from the text "201 Made".
  ecb_.dwHttpStatusCode = 0;
  EXPECT_EQ(ServerSupportFunction(request_, HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("201 Made"), &size,
                                  const_cast<char*>(headers)),
            1);
  EXPECT_EQ(size, std::strlen(headers));
  ecb_.dwHttpStatusCode = 404;
  // Without a status text the line is made from the control block's code, here 404, and without
  // headers no Date or Server line is added.
  EXPECT_EQ(ServerSupportFunction(request_, HSE_REQ_SEND_RESPONSE_HEADER, nullptr, nullptr, nullptr), 1);
  // The dates vary, so they are matched by pattern. The whole stream has to match, which also
  // proves that the first call, with version 0, wrote nothing.
  std::regex expected(
      "HTTP/1\\.0 302 Moved Temporarily\r\nDate: [^\r]+ GMT\r\nServer: TorvekHTTPServer/2\\.1\r\n"
      "Location: /there\r\n\r\n"
      "HTTP/1\\.0 201 Made\r\nDate: [^\r]+\r\nServer: TorvekHTTPServer/2\\.1\r\nContent-type: text/plain\r\n\r\n"
      "HTTP/1\\.0 404 Not Found\r\n\r\n");
  std::string text = sent();
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(EcbTest, NameSpacesStartAtRandomAboveNineAndCountOn) {
  uint16_t first = TvkKrnoGetNameSpace(request_);
  EXPECT_GE(first, 10);
  EXPECT_LT(first, 100);
  EXPECT_EQ(TvkKrnoGetNameSpace(request_), first + 1);
  // The largest 16-bit value: the next number wraps to 10 and not to 0, so a name space has at
  // least two digits.
  request_->rq_name_space = 65535;
  EXPECT_EQ(TvkKrnoGetNameSpace(request_), 10);
}

TEST_F(EcbTest, ARelayedAnswersNameSpacesAreRenumbered) {
  HTTPHeaderSymbols* answer = nullptr;
  for (const char* line : {"Ext: ok", "Opt: \"http://x/schema\"; ns=15", "15-Color: blue", "16-Size: big",
                           "15-Shape: round"})
    TvkKrnoAddHeaderToTable(-1, &fixture_.ws->ws_root, &request_->rq_group, &answer, nullptr, line);
  // The next name space is then 42. The answer's Opt header declares 15, so "15-" becomes "42-" in
  // its headers, while "16-Size", which no declaration covers, and the plain "Ext" are not passed
  // on.
  request_->rq_name_space = 41;
  TvkKrnoAddClientExtensionHeaders(answer, request_);
  std::vector<std::string> added;
  for (HTTPHeaderSymbols* h = request_->rq_extra_headers; h; h = h->next) added.push_back(std::string(h->name) + ":" + h->value);
  EXPECT_EQ(added, (std::vector<std::string>{"Opt: \"http://x/schema\"; ns=42", "42-Color: blue", "42-Shape: round"}));
}

}  // namespace
