/*
 * Checks how memory sizes are taken from the output of two commands, first through the parsers
 * alone and then through do_memory. The memory_group tests put small shell scripts in place of the
 * root's memsize and swap commands, so a script must be written before the pass that runs it.
 * do_memory has no start flag: its first call creates the row and later calls update it. A size
 * that cannot be read becomes -1 in the row and does not fail the pass.
 */
#include "agents/host/memory.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "agentlib/agent/runtime.h"
#include "platform/mem/meminfo.h"
#include "tests/agents/host/host_fixture.h"

namespace {

using host_test::file_row;
using host_test::value_i32;

TEST(memsize_megabytes, cases) {
  // Bytes are rounded to the nearest megabyte: 524288 is exactly half and gives 1, while 524287
  // gives 0. Leading blanks are accepted, text that does not begin with a number gives -1, and a
  // result too large for the type is held at 2147483647.
  struct {
    const char* line;
    int32_t megabytes;
  } cases[] = {
      {"1073741824", 1024},  {"1073741824\n", 1024}, {"524287", 0},  {"524288", 1},
      {"1572863", 1},        {"1572864", 2},          {"  2097152", 2}, {"", -1},
      {"sh: 1: /sbin/memsize: not found", -1},       {"memory 4", -1},
      {"18446744073709551615", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(memsize_megabytes(c.line), c.megabytes) << c.line;
}

TEST(parse_swap_line, numbers_before_the_phrases) {
  // Each number is the one directly before its phrase, with extra blanks allowed. The two are
  // looked up separately, so a missing used count does not hide the available one.
  struct {
    const char* line;
    bool used_found, available_found;
    uint64_t used, available;
  } cases[] = {
      {"total: 0 allocated + 1200 reserved = 1200 blocks used, 3000 blocks available", true,
       true, 1200, 3000},
      {"total: 0 allocated + 5 reserved = 5   blocks used, 7 blocks available", true, true, 5,
       7},
      {"3000 blocks available", false, true, 0, 3000},
      {"= blocks used, 3 blocks available", false, true, 0, 3},
      {"No swap devices configured", false, false, 0, 0},
      {"", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    swap_summary s = parse_swap_line(c.line);
    EXPECT_EQ(s.used_found, c.used_found);
    EXPECT_EQ(s.available_found, c.available_found);
    // The number is compared only when it was found, as it means nothing otherwise.
    if (c.used_found) {
      EXPECT_EQ(s.used, c.used);
    }
    if (c.available_found) {
      EXPECT_EQ(s.available, c.available);
    }
  }
}

TEST(parse_swap_line, reads_the_standin_format) {
  const char meminfo[] = "SwapTotal: 4096 kB\nSwapFree: 1024 kB\n";
  char line[160];
  ASSERT_GT(format_swap_summary(meminfo, sizeof meminfo - 1, line, sizeof line), 0);
  swap_summary s = parse_swap_line(line);
  ASSERT_TRUE(s.used_found && s.available_found);
  // The line counts blocks of 512 bytes, two to a kB: 4096 - 1024 = 3072 kB used gives 6144, and
  // 1024 kB free gives 2048.
  EXPECT_EQ(s.used, 6144u);
  EXPECT_EQ(s.available, 2048u);
}

class memory_group : public host_test::host_fixture {
 protected:
  // Replaces a stand-in command of the root by a script printing text.
  void command(const std::string& system_path, const std::string& text) {
    std::string path = root_ / system_path;
    // Removing the old entry first makes the script a new file, so if the path is a link its
    // target stays untouched.
    unlink(path.c_str());
    // The text becomes a printf format inside single quotes, so it must hold no single quote or
    // stray percent sign. Callers write \\n to let printf make the line end.
    ASSERT_TRUE(tvk::test::write_file(path, "#!/bin/sh\nprintf '" + text + "'\n"));
    chmod(path.c_str(), 0755);
  }
};

TEST_F(memory_group, sizes_in_megabytes) {
  command("/sbin/memsize", "1073741824\\n");
  command("/usr/sbin/swap",
          "total: 0 allocated + 1200 reserved = 1200 blocks used, 3000 blocks available\\n");
  ASSERT_EQ(do_memory(), 0);
  OBJECT_T* memory = file_row("memory");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->index_len, 0);
  EXPECT_EQ(value_i32(memory, "tvkHoPhysicalMemorySize"), 1024);
  EXPECT_EQ(value_i32(memory, "tvkHoPhysicalMemoryFree"), -1);
  // A megabyte is 2048 blocks. The size is used plus available, 4200, which gives 2.55 and is cut
  // to 2. The free part gives 1.96 and is cut to 1.
  EXPECT_EQ(value_i32(memory, "tvkHoPagingMemorySize"), 2);  // 4200 / 2048 + 0.5
  EXPECT_EQ(value_i32(memory, "tvkHoPagingMemoryFree"), 1);  // 3000 / 2048 + 0.5
}

TEST_F(memory_group, physical_size_is_read_once) {
  command("/sbin/memsize", "1073741824\\n");
  ASSERT_EQ(do_memory(), 0);
  // A second reading would give 2048, so the 1024 below shows that the first result was kept.
  command("/sbin/memsize", "2147483648\\n");
  ASSERT_EQ(do_memory(), 0);
  EXPECT_EQ(value_i32(file_row("memory"), "tvkHoPhysicalMemorySize"), 1024);
}

TEST_F(memory_group, unreadable_reports_give_minus_one) {
  command("/sbin/memsize", "");
  // The line is long enough to be taken but holds neither phrase, so both paging values are -1.
  command("/usr/sbin/swap", "swap: cannot read /proc/meminfo\\n");
  ASSERT_EQ(do_memory(), 0);
  OBJECT_T* memory = file_row("memory");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(value_i32(memory, "tvkHoPhysicalMemorySize"), -1);
  EXPECT_EQ(value_i32(memory, "tvkHoPagingMemorySize"), -1);
  EXPECT_EQ(value_i32(memory, "tvkHoPagingMemoryFree"), -1);
}

TEST_F(memory_group, paging_line_is_the_first_of_five_characters) {
  // The empty line and "abc" are too short and are passed over. The next line is used, 10 + 4086 =
  // 4096 blocks or 2 megabytes, and the one after it is ignored.
  command("/usr/sbin/swap", "\\nabc\\n= 10 blocks used, 4086 blocks available\\n"
                            "= 99 blocks used, 99 blocks available\\n");
  ASSERT_EQ(do_memory(), 0);
  EXPECT_EQ(value_i32(file_row("memory"), "tvkHoPagingMemorySize"), 2);
  EXPECT_EQ(value_i32(file_row("memory"), "tvkHoPagingMemoryFree"), 2);
}

TEST_F(memory_group, this_machine) {
  ASSERT_EQ(do_memory(), 0);  // the root's stand-ins, fed by /proc/meminfo
  OBJECT_T* memory = file_row("memory");
  ASSERT_NE(memory, nullptr);
  EXPECT_GT(value_i32(memory, "tvkHoPhysicalMemorySize"), 0);
  // Zero is allowed because a machine may have no swap.
  EXPECT_GE(value_i32(memory, "tvkHoPagingMemorySize"), 0);
  EXPECT_GE(value_i32(memory, "tvkHoPagingMemoryFree"), 0);
}

TEST_F(memory_group, poll_without_the_object_fails) {
  ASSERT_EQ(do_memory(), 0);
  delete_object(&object_list, host_test::row("host/memory"), 0);
  // Once the row has been made, its absence is an error, and the pass does not create it again.
  EXPECT_EQ(do_memory(), -1);
}

}  // namespace
