// sysi86: the machine-specific requests, one row per command. A request the agents come to
// need is a handler in the unit of the device it concerns and a row here.
#include <array>
#include <cerrno>

#include "platform/dev/sdi.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr std::array si86_requests{
    si86_request{.command = SI86IOPL, .handler = si86_iopl},
    si86_request{.command = SI86SDIDEV, .handler = si86_sdidev},
};

int run(si86_call call) {
  for (const auto& r : si86_requests) {
    if (r.command != call.command) continue;
    int err = r.handler(call);
    if (err == 0) return call.result;
    errno = err;
    return -1;
  }
  errno = EINVAL;
  return -1;
}

}  // namespace

int sysi86(int command, int argument) {
  return run({.command = command, .value = argument, .address = nullptr});
}

int sysi86(int command, void* argument) {
  return run({.command = command, .value = 0, .address = argument});
}

}  // namespace tvk
