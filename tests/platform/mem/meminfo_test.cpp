/*
 * Checks how text in the form of /proc/meminfo becomes the output of two small programs. One fixed
 * sample goes through the key lookup and both formatters, whose results can be worked out exactly
 * from it. The built programs are then run on the real machine, where only the shape of their
 * output can be checked.
 */
#include "platform/mem/meminfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/test_root.h"

namespace {

const char sample[] =
    "MemTotal:       24680656 kB\n"
    "MemFree:        23724564 kB\n"
    "SwapCached:            0 kB\n"
    "SwapTotal:       2097148 kB\n"
    "SwapFree:        1048572 kB\n";

// A key must match up to its colon and be followed by a number; otherwise the lookup returns -1.
TEST(meminfo_value, finds_whole_keys_only) {
  uint64_t kb = 0;
  EXPECT_EQ(meminfo_value(sample, sizeof sample - 1, "MemTotal", &kb), 0);
  EXPECT_EQ(kb, 24680656u);
  EXPECT_EQ(meminfo_value(sample, sizeof sample - 1, "SwapFree", &kb), 0);
  EXPECT_EQ(kb, 1048572u);
  // "Swap" is a prefix of keys, not a key.
  EXPECT_EQ(meminfo_value(sample, sizeof sample - 1, "Swap", &kb), -1);
  EXPECT_EQ(meminfo_value("MemTotal: kB\n", 13, "MemTotal", &kb), -1);
  EXPECT_EQ(meminfo_value("", 0, "MemTotal", &kb), -1);
}

TEST(format_memsize, bytes_of_mem_total) {
  char out[64];
  ASSERT_GT(format_memsize(sample, sizeof sample - 1, out, sizeof out), 0);
  // Kilobytes times 1024: 24680656 * 1024 = 25272991744.
  EXPECT_STREQ(out, "25272991744\n");
  EXPECT_EQ(format_memsize("MemFree: 1 kB\n", 14, out, sizeof out), -1);
  // Five bytes cannot hold the number, and the call fails instead of cutting it short.
  EXPECT_EQ(format_memsize(sample, sizeof sample - 1, out, 5), -1);
}

TEST(format_swap_summary, blocks_used_and_available) {
  char out[160];
  ASSERT_GT(format_swap_summary(sample, sizeof sample - 1, out, sizeof out), 0);
  // Each kB is two blocks. Used is (2097148 - 1048572) * 2 = 2097152, and available is 1048572 * 2
  // = 2097144.
  EXPECT_STREQ(out,
               "total: 2097152 allocated + 0 reserved = 2097152 blocks used, 2097144 blocks "
               "available\n");
  // Zero swap is a valid answer; a missing SwapFree line, tested below, is an error.
  const char none[] = "SwapTotal: 0 kB\nSwapFree: 0 kB\n";
  ASSERT_GT(format_swap_summary(none, sizeof none - 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "total: 0 allocated + 0 reserved = 0 blocks used, 0 blocks available\n");
  const char missing[] = "SwapTotal: 10 kB\n";
  EXPECT_EQ(format_swap_summary(missing, sizeof missing - 1, out, sizeof out), -1);
}

// Returns what the command prints on standard output, run through the shell. The exit status is
// dropped, and a failed popen gives an empty string.
std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(standins, print_this_machine) {
  std::string dir = tvk::test::build_dir() + "/platform/mem/";
  std::string memsize = run(dir + "memsize");
  ASSERT_FALSE(memsize.empty());
  EXPECT_GT(std::stoull(memsize), 0u);
  std::string swap = run(dir + "swap -s");
  EXPECT_NE(swap.find(" blocks used, "), std::string::npos) << swap;
  EXPECT_NE(swap.find(" blocks available\n"), std::string::npos) << swap;
  // Needs the exit status, so it does not go through run.
  EXPECT_NE(tvk::test::run_program({dir + "swap", "-l"}), 0);
}

}  // namespace
