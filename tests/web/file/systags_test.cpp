// The system form tags on pages the host program serves to curl: a table of tags with their
// arguments and output, request text that comes back escaped, the function tags' headers, the
// tag table, and a page whose scripts build on the tags' objects in a headless browser.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_root.h"
#include "tests/web/host/host_process.h"
#include "tests/web/server_fixture.h"

namespace {

class SystemTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = tvk::test::random_port();
      host_ = std::make_unique<tvk::test::host_process>(
          root_, std::vector<std::string>{"-a", address_, "-p", std::to_string(port_), "-H", "testhost", "-w",
                                          tvk::test::TEST_WBEM, "-e", tvk::test::TEST_BASE, "-x", "tags"});
      if (host_->running()) break;
    }
    ASSERT_TRUE(host_ && host_->running()) << tvk::test::read_file(root_.path() + "/host.log");
  }
  void page(const std::string& name, const std::string& text) {
    tvk::test::write_file(root_ / (std::string(tvk::test::TEST_BASE) + "/" + name), text);
  }
  std::string url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }
  std::string get(const std::string& path, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"curl", "-s", "--http1.0", "--max-time", "10"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url(path));
    return tvk::test::run_capture(argv);
  }
  // The output of the template text as a page, asked for with the query and curl's arguments.
  std::string produce(const std::string& text, const std::string& query = "", const std::vector<std::string>& extra = {}) {
    page("probe.frm", text);
    return get("/probe.htm" + query, extra);
  }

  tvk::test::test_root root_;
  std::string address_ = tvk::test::random_loopback();
  uint16_t port_ = 0;
  std::unique_ptr<tvk::test::host_process> host_;
};

struct tag_case {
  const char* tag;       // the template
  const char* query;     // of the request
  std::string output;    // the whole page
};

TEST_F(SystemTagsTest, EachTagWritesItsValue) {
  const std::vector<tag_case> cases = {
      {"<!.StringWorkingSet=HTTPServerVersion>", "", "3.92.0"},
      {"<!.StringWorkingSet=DefaultLanguage>", "", "ENG"},
      {"<!.StringWorkingSet=NoSuchOption>", "", ""},
      {"<!.StringW=DefaultLanguage>", "", "ENG"},  // a shortened name reaches the first row it begins
      {"<!.StringHttpRequest=StatusCode>", "", "200"},
      {"<!.StringHttpRequest=Url>", "", "/probe.htm"},
      {"<!.StringChecked=SleepModeCheck>", "", "checked"},
      {"<!.StringChecked=RequestLogging>", "", ""},
      {"<!.StringChecked=ClientProxySet>", "", ""},
      {"<!.StringChecked=NoSuchOption>", "", ""},
      {"<!.StringCheckSecurity=Debug>", "", "NoAccess"},  // the anonymous user may not debug
      {"<!.StringCheckSecurity>", "", ""},
      {"<!.StringIsapiAlias>", "", "/"},
      {"<!.StringSystemName>", "", "testhost"},
      {"<!.StringQueryString>", "?a=1&b=2", "a=1&amp;b=2"},
      {"<!.StringLocalAccess>", "", "false"},
      {"<!.StringUserExpirationDays>|<!.StringReleaseFreeMemoryMinutes>", "", "30|30"},
      {"<!.StringIsapiECB=lpszMethod>|<!.StringIsapiECB=cbTotalBytes>|<!.StringIsapiECB=lpszPathInfo>", "",
       "GET|0|/probe.htm"},
      {"<!.StringIsapiECB=lpbData>", "?ab", "lpbData (0 cbAvailable bytes)\r\n"},
      {"<!.StringRedirectUrl>", "", "probe.htm"},
      {"<!.StringRedirectQueryString>", "?x=%2541+b", "x%253DA+b"},
      {"<!.VariablesProxyConfiguration>", "", "var ProxyConfigurationLoginRequired = \"no\";\r\n"},
      {"<!.ObjectIsapiStatus>", "",
       "function ObjectIsapiStatus(\r\nName,\r\nDescription,\r\nCondition,\r\nStatus)\r\n{\r\nthis.Name = Name;\r\n"
       "this.Description = Description;\r\nthis.Condition = Condition;\r\nthis.Status = Status;\r\n}\r\n"
       "IsapiStatus = new Array();\r\nvar IsapiStatusCount = 0;\r\n"},
      // Without the Debug right the debug tags act on nothing and write nothing.
      {"[<!.DebugFormAvailable>][<!.DebugFileInformation>][<!.DebugMemoryHexDump>][<!.DebugHoldRequests>]"
       "[<!.DebugSearchPaths>][<!.DebugCategoriesForm>]",
       "?Address=0&Size=16", "[][][][][][]"},
      {"<!.ObjectNavigationTag>", "",
       "<SCRIPT LANGUAGE=JavaScript>   \r\n<!-- hide the script           \r\n// START <ObjectNavigationTag> \r\n"
       " \r\n// END <ObjectNavigationTag>\r\n// stop hiding script -->\r\n</SCRIPT>\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(produce(c.tag, c.query), c.output) << c.tag;
}

TEST_F(SystemTagsTest, TheSessionKeyIsTheRequestsOwnSessionCookie) {
  std::string key = produce("<!.StringSessionKey>");
  EXPECT_EQ(key.rfind("Torvek-KRND=", 0), 0u) << key;
  EXPECT_GT(key.size(), std::string("Torvek-KRND=").size() + 24) << key;
}

TEST_F(SystemTagsTest, RequestTextComesBackEscapedForItsContext) {
  const char* attack = "?q=%3Cscript%3Ealert(1)%3C/script%3E%22%27%5C";
  EXPECT_EQ(produce("[<!^q>]", attack), "[&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&#92;]");
  EXPECT_EQ(produce("[<!.StringIsapiECB=lpszQueryString>]", "?v='a\\"), "[v=&#39;a&#92;]");
  EXPECT_EQ(produce("[<!.StringUserCookie>]", "", {"-H", "Cookie: a=\"<!.StringSystemName>\""}),
            "[a=&quot;&lt;!.StringSystemName&gt;&quot;]");
  // The request object never shows credentials: neither the Authorization header nor its value.
  std::string object = produce("<!.ObjectHTTPRequest>", "?x=1", {"-H", "Authorization: Basic c2VjcmV0OnNlY3JldA=="});
  EXPECT_EQ(object.find("c2VjcmV0"), std::string::npos) << object;
  EXPECT_NE(object.find("this.Credentials = \"\";\r\n"), std::string::npos) << object;
  EXPECT_NE(object.find("this.FullUri = \"/probe.htm\";\r\n"), std::string::npos) << object;
  EXPECT_NE(object.find("HTTPRequest = new ObjectHTTPRequest();\r\n"), std::string::npos) << object;
}

TEST_F(SystemTagsTest, TheFunctionTagsSetTheAnswersTypeAndHeaders) {
  std::string answer = produce("<!.FunctionContentType=text/plain><!.FunctionAddHeader=X-Probe: yes>body", "", {"-i"});
  EXPECT_NE(answer.find("\r\nContent-type: text/plain\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nX-Probe:"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "body");
}

TEST_F(SystemTagsTest, TheTagTableListsEverySystemTagWithItsHelp) {
  std::string table = produce("<!.TableDisplayTags>");
  const char* names[] = {"ObjectIsapiECB", "ObjectHTTPRequest", "ObjectWorkingSet", "ObjectIsapiExtension",
                         "ObjectDiscoveryData", "ObjectManagementServers", "ObjectConnectionData",
                         "ObjectIsapiProperties", "ObjectKRNDProperties", "ObjectIsapiStatus", "ObjectIpAddresses",
                         "VariablesProxyConfiguration", "StringUserCookie", "StringSessionKey",
                         "StringResponseCookie", "StringSystemName", "StringIsapiAlias", "StringQueryString",
                         "StringUserAccountName", "StringUserAccountGroup", "StringRedirectUrl",
                         "StringRedirectQueryString", "StringChecked", "StringUserExpirationDays",
                         "StringDiscoveryInterval", "StringWorkingSet", "StringIsapiECB", "StringHttpRequest",
                         "StringLocalAccess", "StringCheckSecurity", "StringReleaseFreeMemoryMinutes",
                         "FunctionAddHeader", "FunctionContentType", "DebugFormAvailable", "DebugFileInformation",
                         "DebugPoolInformation", "DebugMemoryHexDump", "DebugCategoriesForm", "DebugAppletConsole",
                         "DebugActiveRequests", "DebugMemoryObject", "DebugSearchPaths", "DebugHoldRequests",
                         "TableDisplayTags", "ObjectNavigationTag"};
  size_t at = table.find("System Tags");
  ASSERT_NE(at, std::string::npos) << table;
  for (const char* name : names) {
    size_t row = table.find(std::string("<tr> <td>&lt;!.") + name + "&gt; </td> <td> <pre>", at);
    EXPECT_NE(row, std::string::npos) << name;
    if (row != std::string::npos) at = row;
  }
  // Without the debug pages the first of the debug family are reserved.
  EXPECT_NE(table.find("&lt;!.DebugFileInformation&gt; </td> <td> <pre>This is a reserved tag for internal use only."),
            std::string::npos);
  EXPECT_NE(table.find("&lt;!.StringWorkingSet&gt; </td> <td> <pre></pre>&lt;!.StringWorkingSet=[options]&gt;"),
            std::string::npos);

  // The extension's own table and the exported one.
  page("tags.frm", "<!.TableDisplayTags>");
  std::string own = get("/tags/tags.htm?stack=pushed");
  EXPECT_NE(own.find("Process Tags"), std::string::npos);
  EXPECT_NE(own.find("<tr> <td>&lt;!.Same&gt; </td> <td>pushed </td></tr>"), std::string::npos) << own;
  EXPECT_NE(own.find("User Defined Tags"), std::string::npos);
  EXPECT_NE(own.find("<tr> <td colspan=2>&lt;!./tags/Nested&gt; </td></tr>"), std::string::npos) << own;
}

TEST_F(SystemTagsTest, APagesScriptsBuildOnTheTagsObjects) {
  page("objects.frm",
       "<html><body><p id=out></p><script>\r\n<!.ObjectIsapiExtension><!.ObjectHTTPRequest><!.ObjectWorkingSet>"
       "<!.ObjectIsapiECB>\r\nvar names = [];\r\nfor (var i = 0; i < IsapiExtensionCount; i++) "
       "names.push(IsapiExtension[i].Name);\r\n"
       "document.getElementById('out').textContent = names.join(',') + '|' + HTTPRequest.FullUri + '|' + "
       "WorkingSet.SystemName + '|' + IsapiECB.lpszQueryString + '|' + IsapiECB.lpszMethod;\r\n"
       "</script></body></html>");
  std::string dom = tvk::test::run_capture({"timeout", "60", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                            "--dump-dom", url("/objects.htm?q=%22%3C/script%3E")});
  EXPECT_NE(dom.find("<p id=\"out\">/,/tags|/objects.htm|testhost|q=%22%3C/script%3E|GET</p>"),
            std::string::npos)
      << dom;
}

}  // namespace
