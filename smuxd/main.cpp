// The SMUX peer daemon of a package: prerequisites, the SMUX start-up (which runs the
// manager start-up once), then the main loop. It takes no options and never returns.
#include "agentlib/log.h"
#include "smuxd/daemon.h"

int main(int /*argc*/, char** argv) {
  set_log_prefix(argv[0]);
  check_os_patches();
  start_smux();
  manager_loop();
}
