// The debug file ring, categories by name and by form, hex dumps and their secrets, the
// choice of the debug file at start-up and the removal of old ones.
#include "web/debug/debug.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/debug_capture.h"
#include "web/http/ecb.h"
#include "web/os/file.h"
#include "web/records/request.h"
#include "web/records/workingset.h"
#include "web/server/housekeeping.h"
#include "web/startup.h"

namespace {

namespace fs = std::filesystem;
using tvk::test::debug_capture;
using tvk::test::read_file;
using tvk::test::write_file;

const std::string WBEM = "/var/spool/torvek/wbem";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

long ring_offset(const std::string& file) { return std::strtol(file.substr(0, 8).c_str(), nullptr, 16); }

class DebugTest : public ::testing::Test {
 protected:
  tvk::test::test_root root_;
};

TEST_F(DebugTest, NewFileRecordsWhereTheNextLineGoes) {
  debug_capture capture(root_);
  std::string text = capture.text();
  ASSERT_GE(text.size(), 9u);
  EXPECT_EQ(text[8], '\n');
  EXPECT_EQ(text.substr(9, 15), "\nDebug Started ");
  EXPECT_EQ(ring_offset(text), static_cast<long>(text.size()));
  EXPECT_EQ(DebugOutput("line %d\n", 1), 7);
  text = capture.text();
  EXPECT_EQ(text.substr(text.size() - 7), "line 1\n");
  EXPECT_EQ(ring_offset(text), static_cast<long>(text.size()));
  struct stat status {};
  stat(capture.real_path().c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DebugTest, RingWrapsAtItsLimitAndIsCutAtTheLastWrite) {
  debug_capture capture(root_);
  // Writes of 300000 bytes: the 27th ends beyond the limit and the next starts at 9.
  std::string big(300000, 'x');
  long end = 0;
  for (int i = 0; i < 27; ++i) DebugOutput("%s", big.c_str());
  end = ring_offset(capture.text());
  EXPECT_GT(end, MaximumDebugFileSize);
  EXPECT_EQ(static_cast<long>(fs::file_size(capture.real_path())), end);

  std::string marker(100000, 'y');
  DebugOutput("%s", marker.c_str());
  std::string text = capture.text();
  EXPECT_EQ(ring_offset(text), 9 + 100000);
  EXPECT_EQ(text.substr(9, 100000), marker);
  EXPECT_EQ(text[9 + 100000], 'x');  // older lines stay behind the newest
  // The second round ends beyond the limit earlier than the first: the file is cut there.
  for (int i = 1; i < 80; ++i) DebugOutput("%s", marker.c_str());
  long second = 9 + 80L * 100000;
  EXPECT_EQ(ring_offset(capture.text()), second);
  EXPECT_EQ(static_cast<long>(fs::file_size(capture.real_path())), second);
}

TEST_F(DebugTest, OutputOffWritesNothingAndAnUnwritableFileGivesMinusOne) {
  DebugSupportClose();
  EXPECT_EQ(DebugOutput("nothing\n"), 0);
  fs::create_directories(root_ / (WBEM + "/cache/blocked.bug"));
  debug_capture capture(root_, WBEM + "/cache/blocked.bug");
  EXPECT_EQ(DebugOutput("lost\n"), -1);
}

TEST_F(DebugTest, ManyThreadsWriteWholeLines) {
  debug_capture capture(root_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        if (i % 2)
          DebugOutput("writer %d line %d\n", t, i);
        else
          TvkKrnoUnsafeDebugOutput("writer %d line %d\n", t, i);
      }
    });
  for (auto& thread : threads) thread.join();
  std::string text = capture.text();
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 200; ++i) {
      std::string line = "writer " + std::to_string(t) + " line " + std::to_string(i) + "\n";
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  EXPECT_EQ(ring_offset(text), static_cast<long>(text.size()));
}

TEST_F(DebugTest, DebugIniTogglesCategoriesByTheirNames) {
  debug_capture capture(root_);
  write_file(root_ / (WBEM + "/homepage/debug.ini"),
             "memory\nisapicalls  \n\n   \nEnablePrinterOutput\nhttp\r\nnothing\n");
  RunDebugIni(WBEM.c_str());
  EXPECT_TRUE(DebugCategory(DEBUG_MEMORY));
  EXPECT_FALSE(DebugCategory(DEBUG_MEMORYSUMMARY | DEBUG_MEMORYTRACE));
  EXPECT_TRUE(DebugCategory(DEBUG_ISAPICALLS));
  EXPECT_FALSE(DebugCategory(DEBUG_ISAPI));
  EXPECT_TRUE(DebugCategory(DEBUG_HTTP));
  EXPECT_TRUE(DebugCategory(DEBUG_BASIC));
  std::string text = capture.text();
  EXPECT_NE(text.find("debug.ini: memory        is ENABLED\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DebugShowCategories\nmemory        is ENABLED\nhttp          is ENABLED\n"),
            std::string::npos);
  // A second pass toggles them back.
  RunDebugIni(WBEM.c_str());
  EXPECT_FALSE(DebugCategory(DEBUG_MEMORY | DEBUG_ISAPICALLS | DEBUG_HTTP));
}

TEST_F(DebugTest, CategoryFormSetsExactlyTheSubmittedCategories) {
  debug_capture capture(root_);
  DebugSetCategoryForm("category=2&category=16");
  EXPECT_EQ(DebugCategory(0xFFFFFFFF), DEBUG_HTTP | DEBUG_SOCKET);
  DebugSetCategoryForm("DebugByteLimit=16");
  EXPECT_EQ(DebugCategory(0xFFFFFFFF), DEBUG_HTTP | DEBUG_SOCKET);
  EXPECT_EQ(debug_byte_limit(), 16u);

  std::string page;
  DebugCategoryForm(&page, tvk::test::append_to_string);
  EXPECT_EQ(page.find("<p>\r\n<input type=checkbox name=category value=1>memory\r\n"), 0u);
  EXPECT_NE(page.find("value=2 checked>http\r\n"), std::string::npos);
  EXPECT_NE(page.find("value=134217728>formsummary\r\n</p>\r\n"), std::string::npos);
  EXPECT_NE(page.find("name=DebugByteLimit size=5 value=16>"), std::string::npos);

  DebugSetCategoryForm("DebugInput=reset file");
  EXPECT_FALSE(fs::exists(capture.real_path()));
}

TEST_F(DebugTest, HexDumpWithALimitShowsTheFirstAndLastBytes) {
  debug_capture capture(root_);
  unsigned char data[100];
  for (int i = 0; i < 100; ++i) data[i] = static_cast<unsigned char>('A' + i % 26);
  DebugSetCategoryForm("DebugByteLimit=16");
  size_t before = capture.text().size();
  DebugHexDump("request", data, sizeof data);
  std::vector<std::string> lines = lines_of(capture.text().substr(before));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "request (100 bytes)");
  auto base = reinterpret_cast<unsigned long>(data);
  char expect[128];
  std::snprintf(expect, sizeof expect, "%08lX: %-48s- %-16s", base,
                "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ", "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(lines[1], expect);
  EXPECT_EQ(lines[2], "...");
  std::snprintf(expect, sizeof expect, "%08lX: ", base + 80);
  EXPECT_EQ(lines[3].substr(0, std::strlen(expect)), expect);
  std::snprintf(expect, sizeof expect, "%08lX: %-48s- %-16s", base + 96, "53 54 55 56 ", "STUV");
  EXPECT_EQ(lines[4], expect);

  DebugSetCategoryForm("DebugByteLimit=0");
  before = capture.text().size();
  DebugHexDump(nullptr, nullptr, 3);
  lines = lines_of(capture.text().substr(before));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": FF FF FF "), std::string::npos);
  EXPECT_NE(lines[0].find("- ..."), std::string::npos);
}

// The bytes a dump shows in its hex column, read back.
std::string dumped_bytes(const std::string& dump) {
  std::string bytes;
  for (const std::string& line : lines_of(dump)) {
    size_t colon = line.find(": ");
    size_t dash = line.find("- ", colon);
    if (colon == std::string::npos || dash == std::string::npos) continue;
    std::istringstream hex(line.substr(colon + 2, dash - colon - 2));
    for (unsigned value; hex >> std::hex >> value;) bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

TEST_F(DebugTest, HexDumpNeverShowsSecrets) {
  debug_capture capture(root_);
  const std::string request =
      "GET /index.htm HTTP/1.0\r\n"
      "Authorization: Basic YWRtaW46aHVudGVyMg==\r\n"
      "Cookie: Torvek-KRND=0000ABCD00010000000100010123456789ABCDEF0123456789ABCDEF\r\n"
      "Torvek-WBEM-UserName: administrator\r\n"
      "\r\n"
      "user=admin&password=hunter2&digest=5F4DCC3B5AA765D61D8327DEB882CF99&go=1";
  size_t before = capture.text().size();
  DebugHexDump("recv", request.data(), static_cast<int>(request.size()));
  std::string dump = capture.text().substr(before);
  std::string shown = dumped_bytes(dump);
  ASSERT_EQ(shown.size(), request.size());
  for (const char* secret : {"YWRtaW46aHVudGVyMg", "hunter2", "0123456789ABCDEF0123456789ABCDEF",
                             "5F4DCC3B5AA765D61D8327DEB882CF99", "0000ABCD0001"}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
    // The character column, which a secret crosses line by line, shows none of it either.
    for (size_t cut = 0; cut + 6 <= std::strlen(secret); cut += 6)
      EXPECT_EQ(dump.find(std::string(secret, cut, 6)), std::string::npos) << secret;
  }
  EXPECT_NE(shown.find("GET /index.htm HTTP/1.0"), std::string::npos);
  EXPECT_NE(shown.find("Torvek-WBEM-UserName: administrator"), std::string::npos);
  EXPECT_NE(shown.find("user=admin&password=*******&"), std::string::npos);
}

TEST_F(DebugTest, DebugLinesNeverShowSecrets) {
  debug_capture capture(root_);
  DebugOutput("header '%s'\n", "Cookie: Torvek-KRND=00000001000200000003000112345678");
  DebugOutput("%s: digest %s\n", "TvkKrnoGetPasswordHash", "5F4DCC3B5AA765D61D8327DEB882CF99");
  std::string text = capture.text();
  EXPECT_EQ(text.find("00000001000200000003"), std::string::npos);
  EXPECT_EQ(text.find("5F4DCC3B5AA765D61D8327DEB882CF99"), std::string::npos);
  EXPECT_NE(text.find("TvkKrnoGetPasswordHash: digest ****"), std::string::npos);
}

KRNOStartupRecord record_with(const char* debug) {
  KRNOStartupRecord record{};
  record.sr_size = sizeof record;
  std::snprintf(record.sr_server_name, sizeof record.sr_server_name, "test");
  std::snprintf(record.sr_debug, sizeof record.sr_debug, "%s", debug);
  return record;
}

std::vector<std::string> debug_files(const tvk::test::test_root& root) {
  std::vector<std::string> names;
  std::string cache = root / (WBEM + "/cache");
  if (!fs::exists(cache)) return names;
  for (const auto& entry : fs::directory_iterator(cache)) names.push_back(entry.path().filename());
  return names;
}

TEST_F(DebugTest, StartUpWithoutConsoleInputOpensAFreshDebugFile) {
  DebugSupportClose();
  KRNOStartupRecord record = record_with("<i>");
  TvkKrnoOpenDebugFile(&record);
  EXPECT_TRUE(debug_output_active());
  EXPECT_FALSE(debug_input_active());
  std::vector<std::string> files = debug_files(root_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].size(), 12u);  // eight base-32 characters and ".bug"
  EXPECT_EQ(files[0].substr(8), ".bug");
  char name[300];
  KRNOWorkingSet ws{};
  ws.ws_startup = &record;
  HTTPRequestPacket request{};
  request.rq_ws = &ws;
  EXPECT_EQ(TvkKrnoHTTPGetDebugFile(&request, name, sizeof name), 1);
  EXPECT_EQ(std::string(name), WBEM + "/cache/" + files[0]);
  DebugOutput("traced\n");
  std::string real = root_ / name;
  std::string text = read_file(real);
  // The file made at start-up is kept, with its first line, so that its name stays taken.
  EXPECT_EQ(text.substr(9, 22 + std::strlen(name)),
            std::string("TvkKrnoOpenDebugFile: ") + name);
  EXPECT_NE(text.find(" opened at "), std::string::npos);
  EXPECT_EQ(ring_offset(text), static_cast<long>(text.size()));
  EXPECT_EQ(text.substr(text.size() - 7), "traced\n");
  EXPECT_EQ(sopen(name, O_CREAT | O_EXCL, F_WRLCK, 0), -1);
  struct stat status {};
  stat(real.c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  DebugSupportClose();
}

TEST_F(DebugTest, StartUpOpensNoDebugFileUnlessAskedOrTheFormIsThere) {
  DebugSupportClose();
  KRNOStartupRecord empty = record_with("");
  TvkKrnoOpenDebugFile(&empty);
  TvkKrnoOpenDebugFile(nullptr);
  EXPECT_FALSE(debug_output_active());
  EXPECT_TRUE(debug_files(root_).empty());

  write_file(root_ / (WBEM + "/homepage/debug.frm"), "<html>");
  char directory[300];
  EXPECT_EQ(TvkKrnoIsDebugFormAvailable(directory, sizeof directory), 1);
  EXPECT_EQ(std::string(directory), WBEM);
  TvkKrnoOpenDebugFile(&empty);  // the form turns the empty text into "<i>"
  EXPECT_TRUE(debug_output_active());
  EXPECT_FALSE(debug_input_active());
  EXPECT_EQ(debug_files(root_).size(), 1u);
  DebugSupportClose();
}

TEST_F(DebugTest, OldDebugFilesAreRemoved) {
  std::string cache = root_ / (WBEM + "/cache");
  for (const char* name : {"OLD00000.bug", "NEW00000.bug", "OLD00000.txt"}) write_file(cache + "/" + name, "x");
  utimbuf old{.actime = std::time(nullptr) - 9 * 3600, .modtime = std::time(nullptr) - 9 * 3600};
  utime((cache + "/OLD00000.bug").c_str(), &old);
  utime((cache + "/OLD00000.txt").c_str(), &old);
  debug_capture capture(root_, WBEM + "/trace.log");
  DebugSetCategoryForm("category=4096");
  KRNOStartupRecord record{};
  std::snprintf(record.sr_wbem_directory, sizeof record.sr_wbem_directory, "%s", WBEM.c_str());
  KRNOWorkingSet ws{};
  ws.ws_startup = &record;
  ws.ws_port = 2301;
  DeleteOldDebugFiles(&ws);
  EXPECT_FALSE(fs::exists(cache + "/OLD00000.bug"));
  EXPECT_TRUE(fs::exists(cache + "/NEW00000.bug"));
  EXPECT_TRUE(fs::exists(cache + "/OLD00000.txt"));
  std::string text = capture.text();
  EXPECT_NE(text.find("DeleteOldDebugFiles[2301w]: /var/spool/torvek/wbem/cache/*.bug\n"),
            std::string::npos);
  EXPECT_NE(text.find("DeleteOldDebugFiles[2301w]: ----- NEW00000.bug  newer\n"), std::string::npos)
      << text;
}

}  // namespace
