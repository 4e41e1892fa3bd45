/*
 * Checks the processor counters at two levels. The parser is first given text directly and fills a
 * table supplied by the caller; then the open, get and close calls are run against a stat file
 * that the fixture writes and the tests replace between calls. The path of that file is shared by
 * the whole process, so the fixture puts /proc/stat back before the last test reads the real
 * machine.
 */
#include "platform/mas/mas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_root.h"

namespace {

struct parse_case {
  const char* name;
  const char* text;
  int result;
  // Highest accepted processor number plus one, not the number of lines: cpu0 and cpu2 alone give
  // 3, with entry 1 not present.
  int ncpu;
  int cpu;  // processor checked
  bool present;
  // User includes nice, and system includes irq, softirq and steal. For cpu1 in the first case,
  // user is 10 + 20 = 30 and system is 30 + 60 + 70 + 80 = 240.
  uint32_t idle, wait, user, system;
};

// Fields: user nice system idle iowait irq softirq steal guest guest_nice.
const parse_case parse_cases[] = {
    {"two processors", "cpu  9 9 9 9 9 9 9 9 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\n"
                       "cpu1 10 20 30 40 50 60 70 80 0 0\nintr 1 2 3\n",
     0, 2, 1, true, 40, 50, 30, 30 + 60 + 70 + 80},
    {"short line reads missing fields as 0", "cpu0 5 0 7 100\n", 0, 1, 0, true, 100, 0, 5,
     7},
    {"gap in numbering", "cpu0 1 1 1 1 1 1 1 1\ncpu2 2 2 2 2 2 2 2 2\n", 0, 3, 1, false, 0,
     0, 0, 0},
    {"last line without line end", "cpu0 1 1 1 1\ncpu1 3 0 4 9", 0, 2, 1, true, 9, 0, 3, 4},
    {"counters wrap to 32 bits", "cpu0 4294967297 0 0 4294967296\n", 0, 1, 0, true, 0, 0, 1,
     0},
    {"only the all-processor line", "cpu  1 2 3 4\n", -1, 0, 0, false, 0, 0, 0, 0},
    {"no processor lines", "intr 1 2\nctxt 5\n", -1, 0, 0, false, 0, 0, 0, 0},
    {"empty", "", -1, 0, 0, false, 0, 0, 0, 0},
    {"damaged line is skipped", "cpu0 1 x 3\ncpu1 1 1 1 1\n", 0, 2, 0, false, 0, 0, 0, 0},
    {"number beyond the table ignored", "cpu0 1 1 1 1\ncpu99999999999 1 1 1 1\n", 0, 1, 0,
     true, 1, 0, 2, 1},
};

TEST(mas_parse_stat, cases) {
  for (const auto& c : parse_cases) {
    SCOPED_TRACE(c.name);
    // Fresh entries for each case, so a processor the parser skips still reads as absent with zero
    // counters. Eight entries also put cpu99999999999 out of range.
    std::vector<mas_cpu_counters> cpu(8);
    mas_reading reading{.ncpu = 0, .cpu = cpu.data(), .capacity = cpu.size()};
    EXPECT_EQ(mas_parse_stat(c.text, std::strlen(c.text), &reading), c.result);
    EXPECT_EQ(reading.ncpu, c.ncpu);
    const mas_cpu_counters& got = cpu[static_cast<std::size_t>(c.cpu)];
    EXPECT_EQ(got.present, c.present);
    EXPECT_EQ(got.idle, c.idle);
    EXPECT_EQ(got.wait, c.wait);
    EXPECT_EQ(got.user, c.user);
    EXPECT_EQ(got.system, c.system);
  }
}

TEST(mas_parse_stat, ends_at_first_line_after_processors) {
  // A processor-like line after the interrupt lines is not read.
  const char text[] = "cpu0 1 1 1 1\nintr 5\ncpu1 1 1 1 1\n";
  std::vector<mas_cpu_counters> cpu(4);
  mas_reading reading{.ncpu = 0, .cpu = cpu.data(), .capacity = cpu.size()};
  // The length leaves out the terminating NUL, which is not part of the text.
  ASSERT_EQ(mas_parse_stat(text, sizeof text - 1, &reading), 0);
  EXPECT_EQ(reading.ncpu, 1);
}

// The processor count, -1 when not served.
int count_of(int md) {
  // The count is served as 16 bits, unlike the 32-bit counters, and only under index 0.
  const void* count = mas_get_met(md, MAS_NCPU, 0);
  if (count == nullptr) return -1;
  uint16_t n;
  std::memcpy(&n, count, sizeof n);
  return n;
}

uint32_t u32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// SetUp names the stat file but does not create it, so a test that has not called write sees a
// missing file.
class mas_file : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = root_.path() + "/stat";
    mas_set_stat_path(path_.c_str());
  }
  void TearDown() override { mas_set_stat_path("/proc/stat"); }
  void write(const std::string& text) { ASSERT_TRUE(tvk::test::write_file(path_, text)); }
  tvk::test::test_root root_;
  std::string path_;
};

TEST_F(mas_file, serves_count_and_counters) {
  write("cpu  0 0 0 0\ncpu0 1 2 3 4 5 6 7 8\ncpu1 0 0 0 9\n");
  int md = mas_open("/var/adm/metreg.data", 2);
  ASSERT_GE(md, 0);
  EXPECT_EQ(count_of(md), 2);
  EXPECT_EQ(u32(mas_get_met(md, MAS_CPU_IDLE, 0)), 4u);
  EXPECT_EQ(u32(mas_get_met(md, MAS_CPU_WAIT, 0)), 5u);
  EXPECT_EQ(u32(mas_get_met(md, MAS_CPU_USER, 0)), 3u);
  // The fields are 3 (system), 6 (irq), 7 (softirq) and 8 (steal), 24 in all; iowait, 5, is served
  // separately.
  EXPECT_EQ(u32(mas_get_met(md, MAS_CPU_SYSTEM, 0)), 3u + 6 + 7 + 8);
  EXPECT_EQ(u32(mas_get_met(md, MAS_CPU_IDLE, 1)), 9u);
  // Null answers a processor past the count, an unserved metric number, a nonzero index for the
  // count and, further down, a closed descriptor.
  EXPECT_EQ(mas_get_met(md, MAS_CPU_IDLE, 2), nullptr);
  EXPECT_EQ(mas_get_met(md, 70, 0), nullptr);
  EXPECT_EQ(mas_get_met(md, MAS_NCPU, 1), nullptr);
  EXPECT_EQ(mas_close(md), 0);
  EXPECT_EQ(mas_get_met(md, MAS_CPU_IDLE, 0), nullptr);
}

// Asking for a metric a second time starts a new pass. Until then the values come from one
// reading, so idle and wait belong to the same moment.
TEST_F(mas_file, one_reading_per_pass) {
  write("cpu0 1 0 1 10 0\n");
  int md = mas_open("/var/adm/metreg.data", 2);
  ASSERT_GE(md, 0);
  EXPECT_EQ(u32(mas_get_met(md, MAS_CPU_IDLE, 0)), 10u);
  write("cpu0 2 0 2 20 7\n");
  // Not yet served from this reading: still the old one.
  EXPECT_EQ(u32(mas_get_met(md, MAS_CPU_WAIT, 0)), 0u);
  // Asked again: a new reading.
  EXPECT_EQ(u32(mas_get_met(md, MAS_CPU_IDLE, 0)), 20u);
  // Comes from the reading that the repeated idle request took, hence 7 and not 0.
  EXPECT_EQ(u32(mas_get_met(md, MAS_CPU_WAIT, 0)), 7u);
  mas_close(md);
}

// A missing file and a file without processor lines both make the open fail.
TEST_F(mas_file, open_fails_without_counters) {
  EXPECT_EQ(mas_open("/var/adm/metreg.data", 2), -1);
  write("intr 0\n");
  EXPECT_EQ(mas_open("/var/adm/metreg.data", 2), -1);
}

TEST(mas_machine, reads_this_machine) {
  int md = mas_open("/var/adm/metreg.data", 2);
  ASSERT_GE(md, 0);
  EXPECT_GE(count_of(md), 1);
  EXPECT_NE(mas_get_met(md, MAS_CPU_IDLE, 0), nullptr);
  mas_close(md);
}

}  // namespace
