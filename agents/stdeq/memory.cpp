// Memory totals: the platform's memsize report and the CMOS base-memory word.
#include "agents/stdeq/memory.h"

#include <cstdlib>
#include <string>

#include "agentlib/command.h"
#include "agents/stdeq/reads.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// Supplies total memory from the output of a platform command, cached in two file-level variables,
// and base memory from two CMOS bytes read anew on each call.
constexpr int line_size = 65;  // 64 bytes of the first line
constexpr int cmos_base_low = 0x15;
constexpr int cmos_base_high = 0x16;

bool total_known = false;
unsigned long long total_bytes = 0;

}  // namespace

std::uint32_t get_total_memory_kb() {
  if (!total_known) {
    std::string command = tvk::shell_quote(tvk::command_path("memsize"));
    char line[line_size];
    // A failed run returns before total_known is set, so the next call tries the command again.
    if (run_command(command.c_str(), line, sizeof line) != 0) return 0;
    total_bytes = std::strtoull(line, nullptr, 10);
    total_known = true;
  }
  return static_cast<std::uint32_t>(total_bytes / 1024);
}

std::uint32_t get_base_memory_kb() {
  std::uint8_t low = 0, high = 0;
  if (get_byte(cmos_base_low, &low) != 0 || get_byte(cmos_base_high, &high) != 0) return 0;
  // Low 0x80 and high 0x02 give 0x280, that is 640 KB.
  return static_cast<std::uint32_t>(high) << 8 | low;
}

void forget_memory_totals() {
  total_known = false;
  total_bytes = 0;
}
