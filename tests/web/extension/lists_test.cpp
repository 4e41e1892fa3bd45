// Deep copies of extension lists: the end row the copy always has, the count that includes
// it, texts and nested messages of the copy's own, and a release that leaves blocks the pool
// does not own alone.
#include "web/extension/lists.h"

#include <gtest/gtest.h>

#include "tests/web/extension/extension_builder.h"
#include "web/pool/pool.h"

namespace {

class ListsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (root_ != 0) TvkKrnoFreePools(root_, __FILE__, __LINE__);
  }
  tvk::test::sample_lists lists_;
  uint32_t root_ = 0;
  uint32_t group_ = POOL_NEW_GROUP;
};

TEST_F(ListsTest, ACopyEndsWithItsOwnEndRowWhereverTheCountStops) {
  KRNOMessage open[2] = {lists_.description[0], lists_.run[0]};  // no end row within the count
  struct row {
    const char* what;
    const KRNOMessage* rows;
    uint32_t count;
    int result;
    uint32_t copied;  // the copy's count, end row included
  };
  const row cases[] = {
      {"a list with its end row", lists_.description, 2, 1, 2},
      {"a count that stops before the end row", lists_.description, 1, 1, 2},
      {"rows without an end row", open, 2, 1, 3},
      {"a count of 0", lists_.description, 0, 0, 0},
      {"no rows", nullptr, 2, 0, 0},
  };
  for (const auto& c : cases) {
    KRNOMessage* copy = nullptr;
    uint32_t count = 99;
    EXPECT_EQ(TvkKrnoCopyKRNOMessage(&copy, &count, c.rows, c.count, &root_, &group_), c.result) << c.what;
    ASSERT_EQ(count, c.copied) << c.what;
    if (c.copied == 0) {
      EXPECT_EQ(copy, nullptr) << c.what;
      continue;
    }
    EXPECT_EQ(copy[c.copied - 1].Size, 0u) << c.what;
    EXPECT_EQ(copy[c.copied - 1].Content, nullptr) << c.what;
    EXPECT_STREQ(copy[0].Content, c.rows[0].Content) << c.what;
    EXPECT_NE(copy[0].Content, c.rows[0].Content) << c.what;
    TvkKrnoFreeKRNOMessage(&copy, &count);
    EXPECT_EQ(copy, nullptr) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
  }
}

TEST_F(ListsTest, PropertyRowsKeepTheirWordsAndGetMessagesOfTheirOwn) {
  KRNOPropertyList* copy = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(CopyKRNOPropertyList(&copy, &count, lists_.properties, 2, &root_, &group_), 1);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(copy[0].Name, "Run");
  EXPECT_EQ(copy[0].ReadAccess, 1u);
  EXPECT_EQ(copy[0].WriteAccess, 2u);
  ASSERT_EQ(copy[0].DescriptionCount, 2u);
  EXPECT_NE(copy[0].Description, lists_.run);
  EXPECT_STREQ(copy[0].Description[0].Content, "Run it");
  // A text the host owns, put into the copy, is not the pool's to free.
  copy[0].Name = const_cast<char*>("host's own");
  FreeKRNOPropertyList(&copy, &count);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(count, 0u);
}

}  // namespace
