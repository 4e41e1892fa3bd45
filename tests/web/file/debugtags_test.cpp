// The debug family's helpers in this process: the hold list, and the memory dump that reads
// only the pools' used blocks and masks secrets.
#include "web/file/debugtags.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/web/file/page_fixture.h"
#include "web/pool/pool.h"

namespace {

// Output from the code under test is gathered by a printf-style writer into one string shared by
// the whole process, so the dump tests clear it before a call and then search it or compare it
// whole. The hold list is checked by walking its chain from the working set into a vector, which
// makes the order of the entries count too.
std::string captured;

// Text beyond 4095 characters in one call is cut from captured, although the returned count is
// still the full length.
int capture(void*, const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  captured += buffer;
  return n;
}

std::vector<std::string> held(const KRNOWorkingSet* ws) {
  std::vector<std::string> urls;
  for (const krno_hold* h = ws->ws_holds; h; h = h->ho_next) urls.push_back(h->ho_url);
  return urls;
}

TEST(DebugTagsTest, TheHoldListKeepsEachUrlOnceInAnyLetterCase) {
  tvk::test::page_fixture page;
  HTTPRequestPacket* r = page.request;
  EXPECT_EQ(AddHoldRequest(r, "/a.htm"), 0);
  EXPECT_EQ(AddHoldRequest(r, "/B.htm"), 0);
  EXPECT_EQ(AddHoldRequest(r, "/A.HTM"), 0);
  EXPECT_EQ(AddHoldRequest(r, ""), 0);
  // New entries go to the head, hence /B.htm first. The repeat in capitals and the empty URL also
  // return 0 but add nothing, and the first spelling stays.
  EXPECT_EQ(held(r->rq_ws), (std::vector<std::string>{"/B.htm", "/a.htm"}));
  RemoveHoldRequest(r, "/b.HTM");
  RemoveHoldRequest(r, "/none.htm");
  EXPECT_EQ(held(r->rq_ws), std::vector<std::string>{"/a.htm"});
  RemoveHoldRequest(r, "/a.htm");
  EXPECT_EQ(held(r->rq_ws), std::vector<std::string>{});
}

TEST(DebugTagsTest, TheMemoryDumpShowsOnlyUsedPoolBytesAndMasksSecrets) {
  tvk::test::page_fixture page;
  auto* block = static_cast<char*>(rq_alloc(page.request, 32));
  std::memcpy(block, "Authorization: Basic c2VjcmV0\r\n", 31);
  char arguments[128];
  // From 16 bytes before the block (its header, never shown) to its end.
  std::snprintf(arguments, sizeof arguments, "Address=%p&Size=48", static_cast<void*>(block - 16));
  captured.clear();
  MemoryHexDump(page.ecb, capture, arguments);
  char heading[128];
  std::snprintf(heading, sizeof heading, "Display <b>48</b> bytes starting at <b>%016lX</b>\r\n",
                reinterpret_cast<unsigned long>(block - 16));
  ASSERT_EQ(captured.rfind(heading, 0), 0u) << captured;
  EXPECT_NE(captured.find(": FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF - ................\r\n"),
            std::string::npos)
      << captured;
  // The second row is the block's first 16 bytes: 15 for the header name, colon and space, then
  // the mask (2A), so even the scheme word is hidden.
  EXPECT_NE(captured.find("41 75 74 68 6F 72 69 7A 61 74 69 6F 6E 3A 20 2A - Authorization: *"), std::string::npos)
      << captured;
  EXPECT_EQ(captured.find("c2VjcmV0"), std::string::npos) << captured;
  // The secret must be missing from the hex column as well; its first four bytes are at offsets 21
  // to 24 of the block, within one row, so a row break could not hide them.
  EXPECT_EQ(captured.find("63 32 56 6A"), std::string::npos) << captured;
}

TEST(DebugTagsTest, DumpRowsEndWithAShortRow) {
  tvk::test::page_fixture page;
  const unsigned char data[] = "0123456789abcdef<x";
  captured.clear();
  // 18 leaves out the array's terminating null and gives one full row and one of two bytes, padded
  // in both columns. The escaped < counts as one character of the padding.
  tag_dump_rows(page.ecb, capture, data, 18, 0, false);
  EXPECT_EQ(captured,
            "00000000: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 - 0123456789abcdef\r\n"
            "00000010: 3C 78                                           - &lt;x              \r\n");
}

}  // namespace
