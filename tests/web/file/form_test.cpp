// The template language on pages produced in this process: what is copied, dropped and
// replaced, translations and their end tags, the tables in their order, includes, the
// recursion comment and the depth bound.
#include "web/file/form.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "tests/web/file/page_fixture.h"
#include "web/file/page.h"
#include "web/records/stacks.h"

namespace {

// Each test writes a template and its companion files below the extension base, has the engine
// produce the page, and compares the resulting file with the expected text. The renders of one
// test share one fixture and so one request: what a test sets on it, such as the URL, the
// language, the query string or a pushed tag, must be set before the render and stays for the
// later ones. Each render takes a new template name, so its files are not mixed up with those of
// an earlier one.
struct form_case {
  const char* name;
  std::string page;                          // the template
  std::map<std::string, std::string> files;  // below the extension base; '%' is the template's name
  std::string expected;
};

uint32_t user_system_name(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t) {
  writer(ecb, "user");
  return 0;
}
// The name is longer than the system tag StringSystemName on purpose: a page asking for the
// shorter name matches this entry as a shortened form. The null entry ends the table.
const KRNOHtmlTags user_table[] = {
    {.Name = "StringSystemNameOfUser", .Function = user_system_name},
    {.Name = nullptr, .Function = nullptr},
};

class FormTest : public ::testing::Test {
 protected:
  // The page the template gives, processed as the top level of a request.
  std::string render(const std::string& page, const std::map<std::string, std::string>& files = {},
                     const KRNOHtmlTags* tags = nullptr) {
    // Numbering starts at 1 for each test, because each has its own fixture object. The recursion
    // test relies on this to know its template's path beforehand.
    ++count_;
    std::string name = "p" + std::to_string(count_);
    page_.write(page_.base(name + ".frm"), page);
    for (const auto& [file, text] : files) {
      std::string path = file;
      // Only the first % is replaced: in the first render, ENG/%.fmg becomes ENG/p1.fmg, the
      // translation file looked up when a tag names none.
      if (size_t mark = path.find('%'); mark != std::string::npos) path.replace(mark, 1, name);
      page_.write(page_.base(path), text);
    }
    uint32_t change = 0;
    // The page is asked for by its .htm name although only the .frm template was written; the
    // output path is then read from rq_current_file.
    TvkKrnoProcessHtmlForm(page_.ecb, HSE_REQ_SEND_GENERIC_FORM, 1, page_.base(name + ".htm").c_str(), tags, nullptr,
                           &change, 0);
    EXPECT_EQ(change & 1, 1u);
    return page_.read(page_.request->rq_current_file);
  }
  tvk::test::page_fixture page_;
  int count_ = 0;
};

TEST_F(FormTest, TextAndTagsAreCopiedDroppedOrReplaced) {
  const form_case cases[] = {
      {"plain text", "<p>a  b</p>\r\n\t\\", {}, "<p>a  b</p>\r\n\t\\"},
      {"a plain tag stays", "<!DOCVERSION \"1.2\">x<!-- note -->", {}, "<!DOCVERSION \"1.2\">x<!-- note -->"},
      {"an empty tag stays and runs nothing", "<!>x<!.>", {}, "<!>x"},
      {"the form's name is dropped", "<!.DOCFORM=tvkhsrf>x", {}, "x"},
      {"an unknown tag gives nothing", "a<!.NoSuchTag>b<!./NoSuchExtension/Tag>c", {}, "abc"},
      {"a system tag, by a shortened name too", "<!.StringSystemName> <!.StringSys>", {}, "testhost testhost"},
      {"a tag's argument", "<!.StringWorkingSet=DefaultLanguage>", {}, "ENG"},
      {"a tag's output runs as a template", "<!#inc.htm>", {{"inc.htm", "[<!.StringSystemName>]"}}, "[testhost]"},
      {"a default without a translation", "<!=Title>default<!/Title>.", {}, "default."},
      {"a translation replaces the default", "<!=Title>default<!/Title>.",
       {{"ENG/%.fmg", "junk<!=Other>o<!/Other><!=Title>translated <!.StringSystemName><!/Title>junk"}},
       "translated testhost."},
      {"a named translation file", "<!=Title=words>default<!/Title>", {{"ENG/words.fmg", "<!=title>named<!/TITLE>"}},
       "named"},
      {"only its own end tag ends the skipping", "<!=T=words>d<!/U>e<!/T>f", {{"ENG/words.fmg", "<!=T>t<!/T>"}}, "tf"},
      {"a missing end tag skips to the end", "a<!=T=words>d<!.StringSystemName>e", {{"ENG/words.fmg", "<!=T>t<!/T>"}},
       "at"},
      {"an end tag alone is never copied", "a<!/T>b", {}, "ab"},
      {"request text is shown, never run", "<!.StringHttpRequest=Url>", {}, "/&lt;!.StringSystemName&gt;"},
  };
  // Needed by the last case alone, whose URL holds a tag: it must come out escaped, not as
  // testhost.
  page_.request->rq_url = rq_strdup(page_.request, "/<!.StringSystemName>", __FILE__, __LINE__);
  for (const auto& c : cases) EXPECT_EQ(render(c.page, c.files), c.expected) << c.name;
}

TEST_F(FormTest, WithoutALanguageTheDefaultStays) {
  // The translation file exists and has a matching entry, so only the missing language can keep
  // the default in place.
  page_.request->rq_language = nullptr;
  EXPECT_EQ(render("<!=T=words>default<!/T>", {{"ENG/words.fmg", "<!=T>t<!/T>"}}), "default");
}

TEST_F(FormTest, FormTagsComeBeforeTheExtensionsTableAndTheSystemTable) {
  // The extension's longer name wins over the exact name in the system table, so the order of the
  // tables decides before the closeness of the match.
  EXPECT_EQ(render("<!.StringSystemName>", {}, user_table), "user");
  TvkKrnoPushTag(page_.request, &page_.request->rq_tag_stack, "StringSystemName", "stack");
  // The pushed tag now hides the extension's entry, while StringWorkingSet, found in neither,
  // still reaches the system table.
  EXPECT_EQ(render("<!.StringSystemName>|<!.StringWorkingSet=DefaultLanguage>", {}, user_table), "stack|ENG");
}

TEST_F(FormTest, FormArgumentsAreShownAsTextAndDefaultsTakeTheirPlace) {
  page_.ecb->lpszQueryString = rq_strdup(page_.request, "Name=a%3Cb%3E%26c&Name=%22last%22&Empty=", __FILE__, __LINE__);
  // The last of two equal names wins, in any letter case. Empty= counts as given, so its default x
  // is not used, whereas None is absent and yields its default, or nothing without one.
  EXPECT_EQ(render("[<!^Name>][<!^name=x>][<!^Empty=x>][<!^None=d e>][<!^None>]"),
            "[&quot;last&quot;][&quot;last&quot;][][d e][]");
  EXPECT_EQ(render("[<!^Missing=dflt>]"), "[dflt]");
}

TEST_F(FormTest, ATemplateInsideItselfGetsTheRecursionComment) {
  std::string self = page_.base("p1.frm");
  EXPECT_EQ(render("a<!#p1.htm>b"), "a<!-- Error; recursion or other error parsing " + self + " -->b");
  // A missing include gives the same comment as recursion, but with the .htm path that was asked
  // for instead of a .frm one. In both cases the text after the tag is still copied.
  EXPECT_EQ(render("a<!#none.htm>b"), "a<!-- Error; recursion or other error parsing " + page_.base("none.htm") + " -->b");
}

TEST_F(FormTest, TagsWithinTagsStopAtTheDepthBound) {
  TvkKrnoPushTag(page_.request, &page_.request->rq_tag_stack, "Loop", "x<!.Loop>");
  std::string page = render("<!.Loop>");
  // Each level writes one x before going deeper, and the count is one below the limit: a limit of
  // 4 would give xxx and then the comment. Matching the whole page also shows that nothing follows
  // it.
  std::regex form("(x){" + std::to_string(FORM_DEPTH_LIMIT - 1) +
                  "}<!-- Error; recursion or other error parsing [^ ]+\\.frm -->");
  EXPECT_TRUE(std::regex_match(page, form)) << page;
}

}  // namespace
