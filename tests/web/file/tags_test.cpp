// Exported tag tables: what a host's export registers, replaces and leaves in place, and
// how a tag's name finds its row.
#include "web/file/tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/web/file/page_fixture.h"

namespace {

// Nothing in this file calls these two; the tests compare their addresses to see which row was
// found.
uint32_t one(EXTENSION_CONTROL_BLOCK*, KRNOWriter, uint32_t) { return 1; }
uint32_t two(EXTENSION_CONTROL_BLOCK*, KRNOWriter, uint32_t) { return 2; }

class TagsTest : public ::testing::Test {
 protected:
  // The exported names in list order, each as "extension:tag,tag".
  std::vector<std::string> exported() const {
    std::vector<std::string> out;
    // Follows the working set's own list, so the result also shows the order in which the entries
    // stand.
    for (const krno_exported* e = page_.server.ws->ws_exported_tags; e; e = e->ex_next) {
      std::string line = std::string(e->ex_name) + ":";
      // A table has no stored length: the row with a null Name ends it.
      for (const KRNOHtmlTags* row = e->ex_table; row->Name; ++row) {
        EXPECT_NE(row->Function, nullptr);
        line += std::string(row == e->ex_table ? "" : ",") + row->Name;
      }
      out.push_back(line);
    }
    return out;
  }
  tvk::test::page_fixture page_;
};

TEST_F(TagsTest, AnExportReplacesTheExtensionsTableAndKeepsOnlyRowsWithAFunction) {
  KRNOWorkingSet* ws = page_.server.ws;
  const KRNOHtmlTags first[] = {{.Name = "A", .Function = one}, {.Name = "B", .Function = one}, {.Name = nullptr, .Function = nullptr}};
  const KRNOHtmlTags other[] = {{.Name = "X", .Function = two}, {.Name = nullptr, .Function = nullptr}};
  // The row without a function stands in the middle, so D shows that such a row is skipped and
  // does not end the table.
  const KRNOHtmlTags holed[] = {{.Name = "C", .Function = two},
                                {.Name = "NoFunction", .Function = nullptr},
                                {.Name = "D", .Function = two},
                                {.Name = nullptr, .Function = nullptr}};
  // The null Name ends this table at its first row, even though that row carries a function.
  const KRNOHtmlTags empty[] = {{.Name = nullptr, .Function = one}};
  EXPECT_EQ(KRNOExportHtmlTags(ws, "/tool", first), EXPORT_DONE);
  EXPECT_EQ(KRNOExportHtmlTags(ws, "/other", other), EXPORT_DONE);
  EXPECT_EQ(exported(), (std::vector<std::string>{"/tool:A,B", "/other:X"}));
  // The code reports the dropped row, yet the export takes effect: A,B gives way to C,D, and the
  // entry now stands behind /other.
  EXPECT_EQ(KRNOExportHtmlTags(ws, "/tool", holed), EXPORT_ROW_WITHOUT_FUNCTION);
  EXPECT_EQ(exported(), (std::vector<std::string>{"/other:X", "/tool:C,D"}));
  EXPECT_EQ(KRNOExportHtmlTags(ws, "/tool", empty), EXPORT_DONE);  // no rows: the table stays
  EXPECT_EQ(exported(), (std::vector<std::string>{"/other:X", "/tool:C,D"}));
  // A null working set is answered with the same code as a dropped row.
  EXPECT_EQ(KRNOExportHtmlTags(nullptr, "/tool", first), EXPORT_ROW_WITHOUT_FUNCTION);
}

TEST_F(TagsTest, ATagsNameFindsTheFirstRowItBegins) {
  const KRNOHtmlTags table[] = {{.Name = "StringUser", .Function = one},
                                {.Name = "StringSystem", .Function = two},
                                {.Name = nullptr, .Function = nullptr}};
  struct lookup_case {
    const char* name;
    KRNOTagFunction function;
  };
  // The name asked for may be a shortened form of the row's Name, in either case. "String" begins
  // both rows and gets the first, so the order of the table decides. "StringSystemName" is longer
  // than the row it resembles and finds nothing, and the empty name finds nothing although it
  // begins every Name.
  const lookup_case cases[] = {
      {"StringSystem", two}, {"stringsys", two}, {"String", one}, {"StringSystemName", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    const KRNOHtmlTags* row = tag_find(table, c.name);
    EXPECT_EQ(row ? row->Function : nullptr, c.function) << c.name;
  }
  ASSERT_EQ(KRNOExportHtmlTags(page_.server.ws, "/Tool", table), EXPORT_DONE);
  bool exported = false;
  // The table was exported as "/Tool" and is asked for as "/tool": the extension's name matches
  // whatever its case.
  EXPECT_EQ(tag_exported(page_.server.ws, "/tool", "StringS", &exported), two);
  EXPECT_TRUE(exported);
  // The flag tells whether the extension has a table at all, so it stays true for a tag that the
  // table lacks.
  EXPECT_EQ(tag_exported(page_.server.ws, "/tool", "Other", &exported), nullptr);
  EXPECT_TRUE(exported);
  EXPECT_EQ(tag_exported(page_.server.ws, "/none", "String", &exported), nullptr);
  EXPECT_FALSE(exported);
}

}  // namespace
