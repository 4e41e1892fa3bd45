// The agents' common usage text, one log line per option line.
#include "agentlib/usage.h"

#include <cstdio>

#include "agentlib/log.h"

namespace {

// Prints the shared option help through write_log, one call per table line, which is why each
// entry carries its own newline.
constexpr const char* usage_lines[] = {
    "  -p arg : Poll frequency (in seconds)\n",
    "  -i     : Ignore SMUX Peer stop message\n",
    "  -s arg : Configure MIB item 'sets':\n",
    "             OK     - enable sets\n",
    "             NOT_OK - disable sets\n",
    "  -t arg : Configure traps:\n",
    "             OK     - enable traps\n",
    "             NOT_OK - disable traps\n",
};

}  // namespace

void print_usage(const char* program) {
  write_log(stderr, "USAGE %s: \n", program);
  // The line is an argument, not the format, so a percent sign in it would print as it stands.
  for (const char* line : usage_lines) write_log(stderr, "%s", line);
}
