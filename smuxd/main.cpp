// The SMUX peer daemon of a package: prerequisites, the SMUX start-up (which runs the
// manager start-up once), then the main loop. It takes no options and never returns. Its
// lines carry no log prefix: each message names the program itself.
#include "smuxd/daemon.h"

int main() {
  check_os_patches();
  start_smux();
  manager_loop();
}
