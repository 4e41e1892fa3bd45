// The stored form of extension references: the byte layout, the read back, and damaged
// images that must all be refused without reading past the data.
#include "web/extension/exfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/web/extension/extension_builder.h"

namespace {

// Stores one sample reference in SetUp and checks the bytes from both sides. The layout test reads
// words straight out of stored_ at fixed offsets; the others hand stored_, or an altered copy, to
// read(), which runs the reader on a buffer of exact length. Reads within a test draw on the same
// root_ and group_, so TearDown can release what they took. Offsets come from the EX_ constants
// for the image itself and the SAMPLE_ constants for the lists behind it.
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Runs from the highest byte down, so F4 07 00 00 gives 0x07F4 = 2036. The cast to uint8_t
  // matters where char is signed: 0xF4 would otherwise widen to a negative number and set the
  // upper bits.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

void put32(std::string& s, size_t at, uint32_t v) {
  // Writes the low byte first, the order le32 reads; the four bytes must already exist, since the
  // string is not grown.
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

class ExFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sample_ keeps pointers into lists_, so lists_ is a member too and lives as long.
    tvk::test::fill_sample(&sample_, &lists_);
    ex_append_reference(stored_, sample_);
  }
  void TearDown() override {
    // The layout test never reads, so both ids keep their starting values there and nothing is
    // released. Otherwise the group is cleared before its root is freed.
    if (group_ != POOL_NEW_GROUP) TvkKrnoClearPool(root_, group_, __FILE__, __LINE__);
    if (root_ != 0) TvkKrnoFreePools(root_, __FILE__, __LINE__);
  }
  // offset goes in as the place to start and comes back past the image on success, so repeated
  // calls walk through a string of images.
  ex_status read(const std::string& data, KRNOIsapiReference* out, size_t* offset, ex_error* error) {
    // A copy of exactly the data's length, so that the sanitizer sees any read past it.
    bytes_.assign(data.begin(), data.end());
    return ex_read_reference(bytes_.data(), bytes_.size(), offset, out, &root_, &group_, error);
  }

  tvk::test::sample_lists lists_;
  KRNOIsapiReference sample_{};
  std::string stored_;
  std::vector<uint8_t> bytes_;
  uint32_t root_ = 0;
  uint32_t group_ = POOL_NEW_GROUP;
};

TEST_F(ExFileTest, TheImageHasTheStoredLayout) {
  ASSERT_EQ(stored_.size(), tvk::test::SAMPLE_LENGTH);
  EXPECT_EQ(le32(stored_, EX_SIZE), 2036u);
  // The length is given so that the closing NUL is compared as well; a bare literal would end
  // before it.
  EXPECT_EQ(stored_.substr(EX_NAME, 6), std::string("/tool\0", 6));
  EXPECT_EQ(stored_.substr(EX_SCRIPT, 10), std::string("/tool.dll\0", 10));
  EXPECT_EQ(le32(stored_, EX_FLAGS), 0x24u);
  EXPECT_EQ(le32(stored_, EX_DESCRIPTION_COUNT), 2u);
  EXPECT_EQ(le32(stored_, EX_DESCRIPTION), 1u);  // only whether it is 0 counts
  EXPECT_EQ(le32(stored_, EX_PROPERTIES_COUNT), 2u);
  EXPECT_EQ(le32(stored_, EX_STATUS_COUNT), 2u);
  for (uint32_t slot : {EX_GET_EXTENSION_VERSION, EX_HTTP_EXTENSION_PROC, EX_TERMINATE_EXTENSION, EX_NEXT})
    EXPECT_EQ(le32(stored_, slot), 0u) << slot;
  EXPECT_EQ(le32(stored_, EX_VERSION_INFO), 0x00020001u);
  EXPECT_EQ(stored_.substr(EX_HOST_INET_PORT, 6), std::string("49400\0", 6));
  // Description rows: 12 bytes each, the end row included, then their texts.
  size_t rows = tvk::test::SAMPLE_DESCRIPTION_ROWS;
  // Rows start at 2036, the end row at 2048 and the texts at 2060. The stored 12 is the row's size
  // in the file; once read back, Size is sizeof(KRNOMessage) instead.
  EXPECT_EQ(le32(stored_, rows), 12u);
  EXPECT_EQ(le32(stored_, rows + 12), 0u);
  // Four bytes for the language, five for the content, and one NUL for each of the end row's two
  // empty texts: 11.
  EXPECT_EQ(stored_.substr(rows + 24, 11), std::string("ENG\0Tool\0\0\0", 11));
  size_t properties = tvk::test::SAMPLE_PROPERTY_ROWS;
  EXPECT_EQ(le32(stored_, properties), 24u);
  EXPECT_EQ(le32(stored_, properties + 8), 2u);   // its messages
  EXPECT_EQ(le32(stored_, properties + 16), 1u);  // read access
  EXPECT_EQ(le32(stored_, properties + 20), 2u);  // write access
  EXPECT_EQ(le32(stored_, properties + 24), 0u);  // end row
  EXPECT_EQ(stored_.substr(properties + 48, 4), std::string("Run\0", 4));
  size_t status = tvk::test::SAMPLE_STATUS_ROWS;
  EXPECT_EQ(le32(stored_, status + 16), 2u);  // condition
  EXPECT_EQ(le32(stored_, status + 20), 3u);  // status
}

TEST_F(ExFileTest, AStoredReferenceReadsBackWithItsLists) {
  std::string two = stored_ + stored_;
  KRNOIsapiReference back;
  size_t offset = 0;
  ex_error error{};
  ASSERT_EQ(read(two, &back, &offset, &error), EX_IMAGE);
  // One image with its lists takes 2036 + 35 + 52 + 38 + 92 = 2253 bytes, and the second copy
  // behind it is left unread.
  EXPECT_EQ(offset, stored_.size());
  EXPECT_EQ(back.Size, sizeof(KRNOIsapiReference));
  EXPECT_STREQ(back.Name, "/tool");
  EXPECT_STREQ(back.UrlBase, "/opt/torvek/web/tool");
  EXPECT_STREQ(back.HostName, "testhost");
  EXPECT_STREQ(back.VersionInfo.lpszExtensionDesc, "Sample tool");
  EXPECT_EQ(back.Flags, 0x24u);
  EXPECT_EQ(back.HttpExtensionProc, nullptr);
  EXPECT_EQ(back.Next, nullptr);
  ASSERT_EQ(back.DescriptionCount, 2u);
  EXPECT_EQ(back.Description[0].Size, sizeof(KRNOMessage));
  EXPECT_STREQ(back.Description[0].Language, "ENG");
  EXPECT_STREQ(back.Description[0].Content, "Tool");
  EXPECT_EQ(back.Description[1].Size, 0u);
  EXPECT_EQ(back.Description[1].Content, nullptr);
  ASSERT_EQ(back.PropertiesCount, 2u);
  EXPECT_STREQ(back.Properties[0].Name, "Run");
  EXPECT_EQ(back.Properties[0].WriteAccess, 2u);
  ASSERT_EQ(back.Properties[0].DescriptionCount, 2u);
  EXPECT_STREQ(back.Properties[0].Description[0].Content, "Run it");
  EXPECT_EQ(back.Properties[1].Size, 0u);
  ASSERT_EQ(back.StatusCount, 2u);
  EXPECT_STREQ(back.Status[0].Name, "State");
  EXPECT_EQ(back.Status[0].Condition, 2u);
  EXPECT_EQ(back.Status[0].Status, 3u);
  // Starts at 2253 and ends at 4506, the end of the data, so the next read finds no bytes left and
  // reports EX_END rather than an error.
  ASSERT_EQ(read(two, &back, &offset, &error), EX_IMAGE);
  EXPECT_EQ(read(two, &back, &offset, &error), EX_END);
}

TEST_F(ExFileTest, DamagedImagesAreRefusedWhereTheyStopMakingSense) {
  struct damage {
    const char* what;
    std::function<void(std::string&)> change;
    ex_status expected;
  };
  using tvk::test::SAMPLE_DESCRIPTION_ROWS;
  using tvk::test::SAMPLE_PROPERTY_ROWS;
  using tvk::test::SAMPLE_STATUS_ROWS;
  // Cuts and words are placed by the sample's offsets. Keeping 2036 + 24 + 6 bytes leaves the
  // language and two letters of the content; 0x10000000 rows of 24 bytes need 0x180000000 bytes,
  // more than 32 bits can hold; 5000 messages of 12 bytes need 60000 where the whole data has
  // 2253.
  const damage cases[] = {
      {"nothing at all", [](std::string& s) { s.clear(); }, EX_END},
      {"a size of 0 ends", [](std::string& s) { put32(s, EX_SIZE, 0); }, EX_END},
      {"two bytes", [](std::string& s) { s.resize(2); }, EX_TRUNCATED},
      {"another size", [](std::string& s) { put32(s, EX_SIZE, 2035); }, EX_SIZE_ERROR},
      {"an image cut short", [](std::string& s) { s.resize(2000); }, EX_TRUNCATED},
      {"a name without its end", [](std::string& s) { s.replace(EX_NAME, 260, 260, 'A'); }, EX_TEXT_ERROR},
      {"a port without its end", [](std::string& s) { s.replace(EX_HOST_INET_PORT, 8, 8, '9'); }, EX_TEXT_ERROR},
      {"descriptions counted but absent", [](std::string& s) { put32(s, EX_DESCRIPTION, 0); }, EX_DESCRIPTION_ERROR},
      {"descriptions there but not counted", [](std::string& s) { put32(s, EX_DESCRIPTION_COUNT, 0); },
       EX_DESCRIPTION_ERROR},
      {"more description rows than bytes", [](std::string& s) { put32(s, EX_DESCRIPTION_COUNT, 0xFFFFFFFF); },
       EX_TRUNCATED},
      {"rows without their texts", [](std::string& s) { s.resize(SAMPLE_DESCRIPTION_ROWS + 24); }, EX_TRUNCATED},
      {"a text cut before its end", [](std::string& s) { s.resize(SAMPLE_DESCRIPTION_ROWS + 24 + 6); }, EX_TRUNCATED},
      {"properties counted but absent", [](std::string& s) { put32(s, EX_PROPERTIES, 0); }, EX_PROPERTIES_ERROR},
      {"more property rows than bytes", [](std::string& s) { put32(s, EX_PROPERTIES_COUNT, 0x10000000); },
       EX_TRUNCATED},
      {"a property's messages not counted", [](std::string& s) { put32(s, SAMPLE_PROPERTY_ROWS + 8, 0); },
       EX_PROPERTIES_LIST_ERROR},
      {"a property's messages beyond the data", [](std::string& s) { put32(s, SAMPLE_PROPERTY_ROWS + 8, 5000); },
       EX_TRUNCATED},
      {"status counted but absent", [](std::string& s) { put32(s, EX_STATUS, 0); }, EX_STATUS_ERROR},
      {"a status item's messages absent", [](std::string& s) { put32(s, SAMPLE_STATUS_ROWS + 12, 0); },
       EX_STATUS_LIST_ERROR},
      {"the last text without its end", [](std::string& s) { s.pop_back(); }, EX_TRUNCATED},
  };
  for (const auto& c : cases) {
    std::string data = stored_;
    c.change(data);
    KRNOIsapiReference out;
    size_t offset = 0;
    ex_error error{};
    EXPECT_EQ(read(data, &out, &offset, &error), c.expected) << c.what;
    // A refusal, and EX_END too, leaves offset at the start of the image.
    EXPECT_EQ(offset, 0u) << c.what;
    if (c.expected != EX_END) {
      // Every line, the list errors' too, begins with the reader's name.
      std::string line = ex_error_text("Reader", c.expected, error);
      EXPECT_EQ(line.rfind("Reader: ", 0), 0u) << c.what << ": " << line;
    }
  }
}

TEST_F(ExFileTest, ListsWithoutAnEndRowStillEndWhenReadBack) {
  // A last stored row that is no end row: the rows read back end all the same.
  std::string data = stored_;
  // Offset 2048 holds the second row's size; 12 in place of 0 turns the end row into an ordinary
  // one with two empty texts.
  put32(data, tvk::test::SAMPLE_DESCRIPTION_ROWS + 12, 12);
  KRNOIsapiReference back;
  size_t offset = 0;
  ex_error error{};
  ASSERT_EQ(read(data, &back, &offset, &error), EX_IMAGE);
  EXPECT_EQ(back.Description[1].Size, sizeof(KRNOMessage));
  // Two rows were stored, yet index 2 can be read: the reader adds an end row beyond them.
  EXPECT_EQ(back.Description[2].Size, 0u);
}

}  // namespace
