// The name rule of uploads and the decoding of form arguments, in this process.
#include "web/http/multiform.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/web/file/page_fixture.h"
#include "web/http/arguments.h"

namespace {

struct target_case {
  const char* name;
  bool stored;
  const char* relative;
};

TEST(MultiFormTest, AnUploadKeepsOnlyWhatLiesBelowTheTargetDirectory) {
  const char* directory = "/wbem/homepage/";
  const target_case cases[] = {
      {"x.htm", true, "x.htm"},
      {"/wbem/homepage/sub/x.htm", true, "sub/x.htm"},
      {"\\wbem\\HOMEPAGE\\sub\\x.htm", true, "sub/x.htm"},  // any letter case, either separator
      {"/wbem/homepage/x.htm", true, "x.htm"},
      {"/wbem/homepagex/x.htm", true, "x.htm"},            // a component boundary, not a text prefix
      {"wbem/homepage/sub/x.htm", true, "x.htm"},          // relative: not below an absolute directory
      {"/wbem/homepage/sub/../../../x.htm", true, "x.htm"},
      {"/wbem/homepage/./x.htm", true, "x.htm"},
      {"a\\b/../../x.txt", true, "x.txt"},
      {"C:\\dir\\x.txt", true, "x.txt"},
      {"", false, ""},
      {"..", false, ""},
      {"a/.", false, ""},
      {"a\\", false, ""},
      {"/", false, ""},
  };
  for (const auto& c : cases) {
    std::string relative = "unchanged";
    EXPECT_EQ(multiform_target(c.name, directory, &relative), c.stored) << c.name;
    if (c.stored) {
      EXPECT_EQ(relative, c.relative) << c.name;
    }
  }
}

TEST(MultiFormTest, AQuotedStringEndsAtItsSecondQuote) {
  char text[] = " name=\"File1\"; filename=\"a.txt\"";
  EXPECT_STREQ(TvkKrnoGetQuotedString(text), "File1");
  char open[] = "\"no end";
  EXPECT_STREQ(TvkKrnoGetQuotedString(open), "no end");
  char none[] = "bare";
  EXPECT_EQ(TvkKrnoGetQuotedString(none), nullptr);
}

struct method_case {
  const char* method;
  const char* query;
  const char* body;
  const char* arguments;  // null: none
};

TEST(FormArgumentsTest, ArgumentsAreDecodedOncePerRequestForTheExactMethod) {
  const method_case cases[] = {
      {"GET", "a=%41b+c&u=%2541", "", "a=Ab c&u=%41"},
      {"POST", "", "v=100%&w=x%2", "v=100%&w=x%2"},
      {"post", "", "v=1", nullptr},
      {"HEAD", "a=1", "", nullptr},
  };
  for (const auto& c : cases) {
    tvk::test::page_fixture page;
    EXTENSION_CONTROL_BLOCK* ecb = page.ecb;
    std::string method = c.method;
    std::string query = c.query;
    std::string body = c.body;
    ecb->lpszMethod = method.data();
    ecb->lpszQueryString = query.data();
    ecb->lpbData = reinterpret_cast<unsigned char*>(body.data());
    ecb->cbAvailable = static_cast<uint32_t>(body.size());
    char* first = TvkKrnoParseMethod(ecb);
    if (c.arguments == nullptr) {
      EXPECT_EQ(first, nullptr) << c.method;
      continue;
    }
    EXPECT_STREQ(first, c.arguments) << c.method;
    // A second read is the same text, not decoded again; the control block's text is as it came.
    EXPECT_EQ(TvkKrnoParseMethod(ecb), first);
    EXPECT_STREQ(first, c.arguments);
    EXPECT_EQ(query, c.query);
    EXPECT_EQ(body, c.body);
    // Support code 2007 hands the same text to an extension (it answers only on an open
    // HTTP/1.x connection; the code itself never touches the socket).
    ecb->ConnID->rq_socket = 1000;
    ecb->ConnID->rq_http_major = 1;
    char* data = nullptr;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_PARSE_METHOD, nullptr, nullptr, &data);
    ecb->ConnID->rq_socket = -1;
    EXPECT_EQ(data, first);
  }
}

TEST(FormArgumentsTest, TheLastMatchingArgumentIsFound) {
  tvk::test::page_fixture page;
  std::string query = "Url=a&url=b&Urlx=c";
  page.ecb->lpszQueryString = query.data();
  EXPECT_STREQ(LookupParameter(page.ecb, "Url="), "b");
  EXPECT_EQ(LookupParameter(page.ecb, "None="), nullptr);
}

}  // namespace
