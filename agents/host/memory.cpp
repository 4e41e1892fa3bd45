// Memory: physical size once from "/sbin/memsize", paging space on every pass from
// "swap -s" (512-byte blocks).
#include "agents/host/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agentlib/command.h"
#include "agentlib/registry.h"
#include "agents/host/host.h"
#include "agentlib/agent/runtime.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// Keeps one registry object of four megabyte counts and fills it from the output of two commands.
// The first pass of do_memory creates the object and runs memsize once; later passes find the
// object by name. Each pass then runs swap and, when that starts, takes one line through
// report_line and parse_swap_line, turns the block counts into megabytes and writes the object
// with log_data. The created flag is what tells the first pass from the later ones, and -1 marks a
// value that is not known.
struct memory_data {
  int32_t physical_size;
  int32_t physical_free;
  int32_t paging_size;
  int32_t paging_free;
};
static_assert(sizeof(memory_data) == 16);

constexpr host_attribute memory_attributes[] = {
    {.name = "tvkHoPhysicalMemorySize", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(memory_data, physical_size)},
    {.name = "tvkHoPhysicalMemoryFree", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(memory_data, physical_free)},
    {.name = "tvkHoPagingMemorySize", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(memory_data, paging_size)},
    {.name = "tvkHoPagingMemoryFree", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(memory_data, paging_free)},
};

constexpr std::size_t line_limit = 256;
bool created = false;

// The first line of a command's output that keeps at least min_length characters, or its
// last line; each line cut to line_limit characters. -1 when the command cannot be started.
int report_line(const std::string& command, std::size_t min_length, char* line) {
  // The caller's line must hold line_limit + 1 characters: a line of 300 is cut to 256 and its
  // terminator goes to line[256].
  char output[4096];
  line[0] = '\0';
  if (run_command(command.c_str(), output, sizeof output) != 0) return -1;
  const char* p = output;
  while (*p != '\0') {
    std::size_t n = std::strcspn(p, "\n");
    std::size_t kept = n > line_limit ? line_limit : n;
    std::memcpy(line, p, kept);
    line[kept] = '\0';
    // Moves on by the full length, not the kept one, so the rest of a cut line is not taken for a
    // new line.
    p += n;
    if (*p == '\n') ++p;
    if (kept >= min_length) break;
  }
  return 0;
}

// The run of digits that ends at the blanks before phrase; false when there is none.
bool number_before(const char* line, const char* phrase, uint64_t* value) {
  // In "20480 blocks used", end steps back over the blank and start over five digits, giving
  // 20480. On failure *value keeps what the caller put there.
  const char* at = std::strstr(line, phrase);
  if (at == nullptr) return false;
  const char* end = at;
  while (end > line && end[-1] == ' ') --end;
  const char* start = end;
  while (start > line && start[-1] >= '0' && start[-1] <= '9') --start;
  if (start == end) return false;
  uint64_t v = 0;
  for (const char* p = start; p < end; ++p) v = v * 10 + static_cast<uint64_t>(*p - '0');
  *value = v;
  return true;
}

int create_memory() {
  OBJECT_T* object = host_create_object("memory", 0, sizeof(memory_data), memory_attributes);
  if (object == nullptr) return -1;
  auto* data = reinterpret_cast<memory_data*>(object_data(object));
  char line[line_limit + 1];
  data->physical_size = -1;
  if (report_line(tvk::shell_quote(tvk::command_path("memsize")), 0, line) == 0)
    data->physical_size = memsize_megabytes(line);
  data->physical_free = -1;
  // Set only once the object exists, so a failed creation is tried again on the next pass, whereas
  // an unknown physical size stays -1 until memory_reset.
  created = true;
  return 0;
}

}  // namespace

int32_t memsize_megabytes(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  // Tested before strtoull, which would accept a minus sign and wrap the number round to a huge
  // one.
  if (*line < '0' || *line > '9') return -1;
  unsigned long long bytes = std::strtoull(line, nullptr, 10);
  // 268435456 bytes give 256.0, passed on as 256.5; the added half turns truncation into rounding.
  return host_to_i32(static_cast<double>(bytes) / 1048576.0 + 0.5);
}

swap_summary parse_swap_line(const char* line) {
  swap_summary s{};
  s.available_found = number_before(line, "blocks available", &s.available);
  s.used_found = number_before(line, "blocks used", &s.used);
  return s;
}

void memory_reset() { created = false; }

int do_memory() {
  if (!created && create_memory() != 0) return -1;
  char name[OBJECT_NAME_SIZE];
  std::snprintf(name, sizeof name, "%s/%s", "host", "memory");
  OBJECT_T* object = find_object(&object_list, 0, name);
  if (object == nullptr) return -1;
  auto* data = reinterpret_cast<memory_data*>(object_data(object));
  // Cleared first, so that figures from an earlier pass do not stand for this one.
  data->paging_size = -1;
  data->paging_free = -1;

  char line[line_limit + 1];
  // The minimum of 5 passes over empty or very short lines before the summary.
  if (report_line(tvk::shell_quote(tvk::command_path("swap")) + " -s", 5, line) != 0) return 0;
  swap_summary swap = parse_swap_line(line);
  if (swap.used_found) {
    // 2048 blocks make a megabyte: 204800 available and 20480 used give a size of 110 and 100
    // free.
    data->paging_size =
        host_to_i32(static_cast<double>(swap.available + swap.used) / 2048 + 0.5);
    data->paging_free = host_to_i32(static_cast<double>(swap.available) / 2048 + 0.5);
  }
  log_data(object);
  return 0;
}
