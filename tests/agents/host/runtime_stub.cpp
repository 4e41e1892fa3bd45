// The runtime state the host agent's groups read, for tests that run them without the
// runtime's main.
#include "agents/host/runtime_names.h"

const char* prog_name = "tvghostd";
int poll_interval = 30;
unsigned char ignore_stop = 0;
int stub_sets_disabled = 0;
int stub_traps_disabled = 0;

int set_poll_interval(int seconds) {
  poll_interval = seconds == 0 ? 1 : seconds;
  return 0;
}

int set_sets_enabled(int value) {
  if (value != 0 && value != -1) return -1;
  stub_sets_disabled = value;
  return 0;
}

int set_traps_enabled(int value) {
  if (value != 0 && value != -1) return -1;
  stub_traps_disabled = value;
  return 0;
}
