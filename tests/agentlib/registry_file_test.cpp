// Registry record files: the byte layout, the build's write and read forms, damaged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agentlib/build.h"
#include "agentlib/registry.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::read_file;
using tvk::test::test_root;
using tvk::test::write_file;
using bytes = std::string;

std::string reg(const std::string& rest) { return std::string(tvk::build.registry_root) + rest; }

// Stores the low byte first by shifting, so the expected image does not depend on how the host
// lays out integers.
void put32(bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(bytes& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
// Replaces as many bytes as it writes, so the image keeps its size. It adds no terminator and
// relies on the zeros already there.
void put_text(bytes& b, std::size_t at, const std::string& text) { b.replace(at, text.size(), text); }

int any_handler(int, OBJECT_T*, ITEM_T*, void*) { return 0; }

// health/misc with an UNSIGNED (handler set) and an 8-byte STRING.
OBJECT_T* sample(const std::string& path) {
  // This 412 is a mailbox number and turns up as the first word of the file. It has nothing to do
  // with the data offset 412 in expected_image.
  set_owner_mbox(412);
  OBJECT_T* o = create_object(nullptr, 7, path.c_str(), 1, 12, 2);
  ITEM_T* items = object_items(o);
  char* data = object_data(o);
  // The 12 data bytes are split into 4 for the number and 8 for the text. The handler is set so
  // that the file image can prove it is not written out.
  define_item(1, &items[0], "tvkHeThermalCondition", 4, UNSIGNED, RD, ENABLED, data, any_handler);
  define_item(2, &items[1], "tvkHeName", 8, STRING, RD_WR, ENABLED, data + 4, nullptr);
  item_set_u32(&items[0], 0x11223344);
  item_set_text(&items[1], "ab");
  return o;
}

// The header takes 252 bytes, the two descriptors 80 each and the data 12, together 424. Value
// offsets count from the start of their own descriptor, not from the start of the record.
bytes expected_image(const std::string& path) {
  bytes b(424, '\0');
  put32(b, 0, 412);
  put_text(b, 4, path);
  put_text(b, 104, "health/misc");
  put32(b, 164, 7);
  put32(b, 232, 424);
  put32(b, 236, 2);
  put32(b, 240, 12);
  // descriptor 0 at 252
  put_text(b, 252, "tvkHeThermalCondition");
  put16(b, 312, 4);
  put16(b, 314, 4);
  b[316] = 0;  // UNSIGNED
  b[317] = 2;  // RD
  b[318] = 1;  // ENABLED
  put32(b, 324, 160);  // 412 - 252; the handler slot at 320 stays 0 in the file
  put16(b, 328, 1);
  // descriptor 1 at 332
  put_text(b, 332, "tvkHeName");
  put16(b, 392, 8);
  put16(b, 394, 8);
  b[396] = 2;  // STRING
  b[397] = 0;  // RD/WR
  b[398] = 1;
  put32(b, 404, 84);  // 416 - 332
  put16(b, 408, 2);
  // data at 412
  put32(b, 412, 0x11223344);
  put_text(b, 416, "ab");
  return b;
}

// The whole file is compared, so a handler address or stray bytes in a gap between fields would
// fail the test as surely as a wrong value.
TEST(RecordFile, ByteForByteTheDocumentedLayout) {
  test_root root;
  std::string path = reg("/health/misc");
  OBJECT_T* o = sample(path);
  ASSERT_EQ(log_data(o), 0);
  EXPECT_EQ(read_file(root / path), expected_image(path));
  free_object(o);
}

TEST(RecordFile, EmptyRecordIsItsHeader) {
  test_root root;
  OBJECT_T* o = create_object(nullptr, 1, reg("/x/empty").c_str(), 0, 0, 0);
  ASSERT_EQ(log_data(o), 0);
  EXPECT_EQ(read_file(root / reg("/x/empty")).size(), 252u);
  // Objects returned by the readers lie in the readers' own buffer, so the tests do not free them,
  // only those from create_object.
  OBJECT_T* back = read_object(reg("/x/empty").c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->item_count, 0);
  free_object(o);
}

TEST(RecordFile, ReadBackGivesTheValues) {
  test_root root;
  std::string path = reg("/health/misc");
  OBJECT_T* o = sample(path);
  log_data(o);
  OBJECT_T* back = read_object(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->name, "health/misc");
  EXPECT_EQ(back->mbox, 412);
  ASSERT_EQ(back->item_count, 2);
  EXPECT_EQ(item_get_u32(&object_items(back)[0]), 0x11223344u);
  EXPECT_EQ(item_text(&object_items(back)[1]), "ab");
  EXPECT_EQ(item_set_handler(&object_items(back)[0]), nullptr);  // never a handler of a read
  free_object(o);
}

// The record is 424 bytes and goes over a file of 600. Writing in place leaves the old tail
// behind, so a reader must stop at nbytes, while the other form cuts the file to 424.
TEST(RecordFile, TheBuildsWriteForm) {
  test_root root;
  std::string path = reg("/health/misc");
  write_file(root / path, std::string(600, 'x'));  // a longer earlier record
  OBJECT_T* o = sample(path);
  ASSERT_EQ(log_data(o), 0);
  struct stat st{};
  ASSERT_EQ(stat((root / path).c_str(), &st), 0);
  if (tvk::build.record_in_place) {
    EXPECT_EQ(st.st_size, 600);  // not truncated: readers use nbytes
    EXPECT_EQ(st.st_mode & 07777, 02640u);
  } else {
    EXPECT_EQ(st.st_size, 424);
  }
  OBJECT_T* back = read_object(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->nbytes, 424);
  free_object(o);
}

// Both writers and both readers are called by name, whichever pair the build uses, so that
// processes of different builds can share one registry.
TEST(RecordFile, EveryFormReadsEveryOther) {
  test_root root;
  std::string path = reg("/health/misc");
  OBJECT_T* o = sample(path);
  using writer = int (*)(const OBJECT_T*);
  for (writer write : {&log_data_in_place, &log_data_truncate}) {
    // Emptying the file keeps the second writer from passing on the record the first one left.
    tvk::test::write_file(root / path, "");
    ASSERT_EQ(write(o), 0);
    OBJECT_T* a = read_object_attempts(path.c_str(), 21);
    ASSERT_NE(a, nullptr);
    // The value is checked before the next read, which may reuse the buffer that a points into.
    EXPECT_EQ(item_get_u32(&object_items(a)[0]), 0x11223344u);
    OBJECT_T* b = read_object_stream(path.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(item_text(&object_items(b)[1]), "ab");
  }
  free_object(o);
}

TEST(RecordFile, WriteFailureIsReported) {
  test_root root;
  OBJECT_T* o = create_object(nullptr, 1, "/blocked/dir/obj", 0, 0, 0);
  ASSERT_NE(o, nullptr);
  // create_object has made the directory, so it must go first. A plain file in its place stops the
  // write even for root, whom permission bits would not hold back.
  std::filesystem::remove_all(root / "/blocked");
  write_file(root / "/blocked", "a file where the directory should be");
  EXPECT_EQ(log_data(o), -1);
  EXPECT_EQ(read_object("/blocked/dir/obj"), nullptr);
  free_object(o);
}

// One way to spoil a sound image: apply changes the bytes in place, and what names the case in a
// failure message.
struct damage {
  const char* what;
  std::function<void(bytes&)> apply;
};

// Each case breaks one rule of an otherwise sound image. A value offset of 88 in descriptor 1
// starts at 332 + 88 = 420, and its 8 bytes end at 428, past the 424 of the record. An item count
// of 0x10000000 times 80 bytes wraps to 0 in 32 bits and would seem to fit if the product were not
// checked.
TEST(RecordFile, DamagedFilesAreRefused) {
  test_root root;
  std::string path = reg("/health/misc");
  const damage cases[] = {
      {"truncated", [](bytes& b) { b.resize(300); }},
      {"shorter than the header", [](bytes& b) { b.resize(100); }},
      {"empty", [](bytes& b) { b.clear(); }},
      {"nbytes below the header", [](bytes& b) { put32(b, 232, 200); }},
      {"nbytes below the descriptors", [](bytes& b) { put32(b, 232, 300); }},
      {"nbytes beyond the file", [](bytes& b) { put32(b, 232, 5000); }},
      {"negative nbytes", [](bytes& b) { put32(b, 232, 0xffffff00); }},
      {"negative item count", [](bytes& b) { put32(b, 236, 0xffffffff); }},
      {"huge item count", [](bytes& b) { put32(b, 236, 0x10000000); }},
      {"negative data size", [](bytes& b) { put32(b, 240, 0xfffffff0); }},
      {"index_len above 15", [](bytes& b) { put32(b, 228, 16); }},
      {"negative index_len", [](bytes& b) { put32(b, 228, 0xffffffff); }},
      {"value offset beyond the block", [](bytes& b) { put32(b, 324, 4000); }},
      {"value offset before the block", [](bytes& b) { put32(b, 324, 0xfffff000); }},
      {"value runs past the end", [](bytes& b) { put32(b, 404, 88); }},
      {"negative size", [](bytes& b) { put16(b, 392, 0xffff); }},
      {"length past the end", [](bytes& b) { put16(b, 394, 400); }},
      {"unterminated name", [](bytes& b) { b.replace(104, 60, std::string(60, 'n')); }},
      {"unterminated path", [](bytes& b) { b.replace(4, 100, std::string(100, 'p')); }},
  };
  int dir = open((root / reg("")).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (const auto& c : cases) {
    bytes image = expected_image(path);
    c.apply(image);
    write_file(root / path, image);
    EXPECT_EQ(read_object(path.c_str()), nullptr) << c.what;
    EXPECT_EQ(read_object_at(dir, "health/misc"), nullptr) << c.what;
    // An image shorter than the 252-byte header counts as refused here whatever record_is_sound
    // returns.
    EXPECT_FALSE(record_is_sound(image.data(), image.size()) && image.size() >= 252) << c.what;
  }
  // The undamaged image passes.
  write_file(root / path, expected_image(path));
  // Without this check the cases above would also pass if the readers refused every file.
  EXPECT_NE(read_object(path.c_str()), nullptr);
  EXPECT_NE(read_object_at(dir, "health/misc"), nullptr);
  close(dir);
}

// A record of a given size: one STRING of the rest, filled with its first letter.
OBJECT_T* record_of(const std::string& path, int text_size, char letter) {
  // The letters fill text_size - 1 bytes and the terminator takes the last one, so the text
  // reaches the very end of the record and a short read would show.
  OBJECT_T* o = create_object(nullptr, 1, path.c_str(), 0, text_size, 1);
  define_item(0, object_items(o), "tvkText", text_size, STRING, RD, ENABLED, object_data(o), nullptr);
  item_set_text(object_items(o), std::string(static_cast<std::size_t>(text_size - 1), letter).c_str());
  return o;
}

// A record is 252 + 80 + size bytes, so 3764 gives exactly 4096, and 3763 and 3765 lie one byte to
// either side. Neighbouring sizes in the list get different letters, so bytes left from the record
// before would be noticed.
TEST(RecordFile, RecordsOfEverySizeReadWhole) {
  test_root root;
  std::string path = reg("/t/obj");
  int dir = open((root / reg("")).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // Around the first read's size, far beyond it, and small again after the buffer grew.
  for (int size : {100, 3763, 3764, 3765, 3800, 20000, 30000, 200}) {
    OBJECT_T* o = record_of(path, size, static_cast<char>('a' + size % 26));
    ASSERT_EQ(log_data(o), 0);
    std::string text(static_cast<std::size_t>(size - 1), static_cast<char>('a' + size % 26));
    // One read at a time: each overwrites (and may move) the read buffer.
    for (int form = 0; form < 2; ++form) {
      OBJECT_T* back = form == 0 ? read_object(path.c_str()) : read_object_at(dir, "t/obj");
      ASSERT_NE(back, nullptr) << size;
      EXPECT_EQ(back->nbytes, o->nbytes) << size;
      EXPECT_EQ(item_text(object_items(back)), text) << size;
    }
    free_object(o);
  }
  EXPECT_EQ(read_object_at(dir, "t/none"), nullptr);
  close(dir);
}

}  // namespace
