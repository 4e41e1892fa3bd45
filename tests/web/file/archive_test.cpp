// Archives: which entries are found, the headers that end the search, entry names that
// could leave the cache, and extracted files that belong to their request alone.
#include "web/file/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/web/file/page_fixture.h"
#include "tests/web/file/zip_builder.h"
#include "web/records/stacks.h"

namespace {

using tvk::test::zip_archive;
using tvk::test::zip_entry;
using tvk::test::zip_stored;

// Builds a small zip archive in the home folder, has CheckArchive look up one name in it and
// checks the copy it puts in the user's cache. The request owns such copies: http_release_pages
// deletes them, which both separates the cases and is itself under test. The first test runs
// through a table of these rows; the other two look at the copies' names, which
// archive_logical_path turns back into the path the entry stands for.
struct archive_case {
  const char* name;
  std::string archive;
  const char* wanted;
  bool found;
  const char* data;  // what the extracted file holds
};

class ArchiveTest : public ::testing::Test {
 protected:
  std::string archive_path() const { return page_.home("pages.zip"); }
  tvk::test::page_fixture page_;
};

TEST_F(ArchiveTest, EntriesAreFoundOnlyInStoredEntriesWithSoundHeaders) {
  const zip_entry page = zip_stored("page.htm", "<p>page</p>");
  const zip_entry other = zip_stored("other.htm", "<p>other</p>");
  std::string truncated = zip_archive({page});
  // A zip entry's fixed header is 30 bytes, so 34 keeps it whole and only four of the eight
  // characters of "page.htm".
  truncated.resize(34);
  // The search goes from entry to entry, and a size past the end or an entry with method 8 stops
  // it, even with the wanted page stored behind. Cutting at 40 leaves 30 + 8 bytes and two of the
  // four of the extra field. Names with a parent step, a leading slash or a backslash are refused
  // even though the archive holds exactly that name.
  const archive_case cases[] = {
      {"stored", zip_archive({page}), "/page.htm", true, "<p>page</p>"},
      {"behind another entry", zip_archive({other, page}), "/page.htm", true, "<p>page</p>"},
      {"any letter case", zip_archive({page}), "/PAGE.Htm", true, "<p>page</p>"},
      {"the form of the page", zip_archive({zip_stored("PAGE.FRM", "form")}), "/page.htm", true, "form"},
      {"with an extra field", zip_archive({zip_stored("page.htm", "x", 0, -1, "1234")}), "page.htm", true, "x"},
      {"in a folder", zip_archive({zip_stored("sub/page.htm", "deep")}), "/sub/page.htm", true, "deep"},
      {"absent", zip_archive({other}), "/page.htm", false, nullptr},
      {"a compressed entry ends the search", zip_archive({zip_stored("c.htm", "zz", 8), page}),
       "/page.htm", false, nullptr},
      {"a size beyond the end", zip_archive({zip_stored("page.htm", "x", 0, 1000)}), "/page.htm", false,
       nullptr},
      {"a size that skips past the end", zip_archive({zip_stored("o.htm", "", 0, 0x7FFFFFFF), page}),
       "/page.htm", false, nullptr},
      {"a name beyond the end", truncated, "/page.htm", false, nullptr},
      {"an extra field beyond the end",
       tvk::test::zip_local_entry(zip_stored("page.htm", "x", 0, -1, "1234")).substr(0, 40), "/page.htm", false,
       nullptr},
      {"not an archive", "PK\x05\x06 nothing here at all, not even a header", "/page.htm", false, nullptr},
      {"a parent step", zip_archive({zip_stored("../up.htm", "up")}), "/../up.htm", false, nullptr},
      {"a parent step inside", zip_archive({zip_stored("a/../../up.htm", "up")}), "/a/../../up.htm", false,
       nullptr},
      {"an absolute name", zip_archive({zip_stored("/abs.htm", "abs")}), "//abs.htm", false, nullptr},
      {"a backslash", zip_archive({zip_stored("..\\up.htm", "up")}), "/..\\up.htm", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_.write(archive_path(), c.archive);
    std::string extracted;
    EXPECT_EQ(CheckArchive(page_.request, archive_path().c_str(), c.wanted, "/", &extracted), c.found ? 1 : 0);
    if (c.found) {
      EXPECT_EQ(extracted.rfind(page_.cache() + "/", 0), 0u) << extracted;
      EXPECT_EQ(page_.read(extracted), c.data);
    }
    // Deletes the copy, so the next case starts with none of this one's.
    http_release_pages(page_.request);
  }
  // Nothing was ever written outside the user's cache.
  EXPECT_FALSE(std::filesystem::exists(page_.root / (page_.cache() + "/../up.htm")));
  EXPECT_FALSE(std::filesystem::exists(page_.root / (std::string(tvk::test::TEST_WBEM) + "/cache/up.htm")));
}

TEST_F(ArchiveTest, AnExtractedEntryIsTheRequestsOwnAndGoesWithIt) {
  page_.write(archive_path(), zip_archive({zip_stored("PAGE.FRM", "form")}));
  std::string first;
  std::string again;
  std::string other;
  // A second request alive at the same time, to show that copies are not shared between requests.
  HTTPRequestPacket* second = page_.another_request();
  ASSERT_EQ(CheckArchive(page_.request, archive_path().c_str(), "/page.htm", "/", &first), 1);
  ASSERT_EQ(CheckArchive(page_.request, archive_path().c_str(), "/page.htm", "/", &again), 1);
  ASSERT_EQ(CheckArchive(second, archive_path().c_str(), "/page.htm", "/", &other), 1);
  EXPECT_EQ(again, first);  // asked again by the same request: the same file
  EXPECT_NE(other, first);
  // Each keeps the stored name at its end and stands for it.
  EXPECT_TRUE(first.ends_with("-PAGE.FRM")) << first;
  // The part in front of "-PAGE.FRM" keeps the copies of two requests apart; the logical path
  // leaves it out.
  EXPECT_EQ(archive_logical_path(page_.request, first), page_.cache() + "/PAGE.FRM");
  // Ends the second request first, while the first still needs its own copy.
  http_release_pages(second);
  EXPECT_EQ(page_.read(first), "form");  // the other request's end leaves this one's file
  EXPECT_FALSE(std::filesystem::exists(page_.root / other));
  http_release_pages(page_.request);
  EXPECT_EQ(page_.cached_files(), std::vector<std::string>{});
}

TEST_F(ArchiveTest, AnAliasPutsItsEntriesInAFolderOfItsOwn) {
  page_.write(archive_path(), zip_archive({zip_stored("page.htm", "x")}));
  std::string extracted;
  // With "/" the entry stood directly in the cache; here the alias adds its folder "tool".
  ASSERT_EQ(CheckArchive(page_.request, archive_path().c_str(), "page.htm", "/tool", &extracted), 1);
  EXPECT_EQ(archive_logical_path(page_.request, extracted), page_.cache() + "/tool/page.htm");
}

}  // namespace
