// Any bytes, read as a config file and as a registry.mib file. A fatal error unwinds back
// here instead of ending the process; nothing may crash, read out of bounds or leak.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "agentlib/log.h"
#include "smuxd/cfg.h"
#include "smuxd/parse.h"
#include "smuxd/reg.h"

namespace {

struct fatal_unwind {};
[[noreturn]] void unwind(int) { throw fatal_unwind{}; }

int input_fd = -1;
char input_path[64];

template <typename Read>
void read_guarded(Read read) {
  try {
    read(input_path);
  } catch (const fatal_unwind&) {
  }
  parse_close();  // after an unwind the file is still open
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("TVK_ROOT");  // the input's /proc path stays as it is
  fatal_exit_action = unwind;
  // The parser's messages go to stderr; libFuzzer took its own copy of the stream already.
  stderr = std::fopen("/dev/null", "w");
  input_fd = memfd_create("conf", 0);
  if (input_fd < 0) std::abort();
  std::snprintf(input_path, sizeof input_path, "/proc/self/fd/%d", input_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(input_fd, 0) != 0 ||
      pwrite(input_fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  read_guarded(read_config);
  read_guarded(read_registry_mib);
  clear_config();
  free_mib_queue();
  mib_table_index = 0;
  return 0;
}
