// Template files: reading through the buffer, the unread of the byte just read, and the way
// out when the process runs out of file handles (under a lowered RLIMIT_NOFILE): the oldest
// read stream is closed and reopens at its offset, then the oldest writer, which appends.
#include "web/file/extfile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/web/file/page_fixture.h"
#include "web/os/thread.h"

namespace {

// The descriptor limit under which exactly so many more descriptors can be opened: the
// lowest numbers free are the ones a new open takes.
rlim_t limit_for(int more) {
  std::set<int> open;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* entry = readdir(d))
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) open.insert(std::atoi(entry->d_name));
    closedir(d);
  }
  int number = 0;
  for (int free = 0;; ++number)
    if (!open.count(number) && ++free == more) break;
  return static_cast<rlim_t>(number + 1);
}

// A text whose every position can be told from its neighbours.
std::string numbered(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
  text.resize(size);
  return text;
}

ExtendedFile* open_file(HTTPRequestPacket* request, const std::string& path, const char* mode) {
  os_section_guard hold(KRNO_CS_TEMPLATES);
  return OpenExtendedFile(request, path.c_str(), mode);
}

void close_file(ExtendedFile** file) {
  os_section_guard hold(KRNO_CS_TEMPLATES);
  TvkKrnoCloseExtendedFile(file);
}

std::string read(ExtendedFile* file, size_t count) {
  std::string out;
  for (int c; out.size() < count && (c = ReadExtendedFile(file)) >= 0;) out += static_cast<char>(c);
  return out;
}

// Room for exactly this many more descriptors. While it holds, the tests touch no member of
// their fixture: the sanitizers' type checks need descriptors of their own.
void allow(int more) {
  rlimit lowered{};
  getrlimit(RLIMIT_NOFILE, &lowered);
  lowered.rlim_cur = limit_for(more);
  setrlimit(RLIMIT_NOFILE, &lowered);
}

class ExtendedFileTest : public ::testing::Test {
 protected:
  ExtendedFile* open(const std::string& path, const char* mode) { return open_file(page_.request, path, mode); }
  void close(ExtendedFile** file) { close_file(file); }
  tvk::test::page_fixture page_;
};

TEST_F(ExtendedFileTest, BytesComeUnsignedAndOnlyTheByteJustReadIsUnread) {
  std::string text = "a\xFF" + numbered(20000);
  page_.write(page_.base("t.frm"), text);
  ExtendedFile* file = open(page_.base("t.frm"), "rb");
  EXPECT_EQ(ReadExtendedFile(file), 'a');
  EXPECT_EQ(ReadExtendedFile(file), 0xFF);
  UnReadExtendedFile(file, 'x');  // not the byte just read: nothing happens
  int next = ReadExtendedFile(file);
  EXPECT_EQ(next, text[2]);
  UnReadExtendedFile(file, next);
  EXPECT_EQ(read(file, text.size()), text.substr(2));
  EXPECT_EQ(ReadExtendedFile(file), -1);
  EXPECT_EQ(file->ef_state, EXTENDED_END);
  close(&file);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(page_.server.ws->ws_templates, nullptr);
}

TEST_F(ExtendedFileTest, AMissingFileReadsAsEmptyAndAWriterAppendsItsWrites) {
  page_.write(page_.base("other.frm"), "");
  ExtendedFile* missing = open(page_.base("none.frm"), "rb");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->ef_state, ENOENT);
  EXPECT_EQ(ReadExtendedFile(missing), -1);
  ExtendedFile* writer = open(page_.base("out.htm"), "wb");
  EXPECT_EQ(ExtendedFileWrite(writer, "one "), 4);
  EXPECT_EQ(ExtendedFileWrite(writer, ""), 0);
  EXPECT_EQ(ExtendedFileWrite(writer, "two"), 3);
  EXPECT_EQ(ExtendedFileWrite(missing, "x"), -1);
  close(&writer);
  close(&missing);
  EXPECT_EQ(page_.read(page_.base("out.htm")), "one two");
}

// A reader's buffer is as large as its file and one byte more, up to the most read at a time:
// each size around that bound and far beyond it reads back whole, then nothing.
TEST_F(ExtendedFileTest, FilesOfEverySizeAroundTheBufferReadBackWhole) {
  struct size_case {
    size_t size;
    int32_t capacity;
  };
  const size_case cases[] = {
      {0, 1}, {1, 2}, {8191, EXTENDED_BUFFER}, {8192, EXTENDED_BUFFER}, {8193, EXTENDED_BUFFER}, {100000, EXTENDED_BUFFER},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = page_.base("s" + std::to_string(c.size) + ".frm");
    const std::string text = numbered(c.size);
    page_.write(path, text);
    ExtendedFile* file = open(path, "rb");
    EXPECT_EQ(file->ef_capacity, c.capacity);
    EXPECT_EQ(read(file, c.size + 1), text);
    EXPECT_EQ(ReadExtendedFile(file), -1);
    EXPECT_EQ(file->ef_state, EXTENDED_END);
    close(&file);
  }
}

class ExtendedFileLimitTest : public ExtendedFileTest {
 protected:
  void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0); }
  void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved_); }
  rlimit saved_{};
};

TEST_F(ExtendedFileLimitTest, OutOfHandlesTheOldestReaderMakesRoomAndGoesOnAtItsOffset) {
  const std::string first = numbered(3 * EXTENDED_BUFFER);
  const std::string second = numbered(EXTENDED_BUFFER + 100);
  page_.write(page_.base("a.frm"), first);
  page_.write(page_.base("b.frm"), second);
  HTTPRequestPacket* request = page_.request;
  const std::string a_path = page_.base("a.frm");
  const std::string b_path = page_.base("b.frm");
  const std::string missing_path = page_.base("none.frm");
  allow(1);
  ExtendedFile* a = open_file(request, a_path, "rb");
  EXPECT_EQ(read(a, 100), first.substr(0, 100));
  ASSERT_NE(a->ef_stream, nullptr);  // a full buffer: more to come

  // No handle is left: b's open closes a's stream, which a reopens for its next buffer.
  ExtendedFile* b = open_file(request, b_path, "rb");
  EXPECT_EQ(b->ef_state, 0);
  EXPECT_EQ(a->ef_stream, nullptr);
  EXPECT_EQ(read(b, 10), second.substr(0, 10));
  EXPECT_EQ(read(a, first.size()), first.substr(100));
  EXPECT_EQ(b->ef_stream, nullptr);  // taken for a's refills
  EXPECT_EQ(read(b, second.size()), second.substr(10));
  close_file(&a);
  close_file(&b);

  // With a handle to spare, a file that is missing closes nothing.
  allow(2);
  ExtendedFile* kept = open_file(request, a_path, "rb");
  ExtendedFile* missing = open_file(request, missing_path, "rb");
  EXPECT_EQ(missing->ef_state, ENOENT);
  EXPECT_NE(kept->ef_stream, nullptr);
  close_file(&kept);
  close_file(&missing);
}

TEST_F(ExtendedFileLimitTest, AWriterClosedForRoomReopensToAppend) {
  const std::string text = numbered(2 * EXTENDED_BUFFER);
  page_.write(page_.base("r.frm"), text);
  HTTPRequestPacket* request = page_.request;
  const std::string reader_path = page_.base("r.frm");
  const std::string writer_path = page_.base("w.htm");
  allow(1);
  ExtendedFile* writer = open_file(request, writer_path, "wb");
  EXPECT_EQ(ExtendedFileWrite(writer, "before "), 7);
  // Only the writer holds a stream: it is closed for the reader.
  ExtendedFile* reader = open_file(request, reader_path, "rb");
  EXPECT_EQ(writer->ef_stream, nullptr);
  EXPECT_EQ(writer->ef_mode[0], 'a');
  EXPECT_EQ(read(reader, 10), text.substr(0, 10));
  EXPECT_EQ(ExtendedFileWrite(writer, "after"), 5);  // takes the reader's stream in turn
  EXPECT_EQ(reader->ef_stream, nullptr);
  EXPECT_EQ(read(reader, text.size()), text.substr(10));
  close_file(&writer);
  close_file(&reader);
  allow(16);
  EXPECT_EQ(page_.read(writer_path), "before after");
}

}  // namespace
