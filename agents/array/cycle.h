// One collection cycle over the array controllers: the discovery pass on the first call,
// then per controller its identification and the class updates in their order, and the
// pass counters that tell each object class to set up, create or refresh its objects.
#pragma once

#include <cstdint>

// The number of the current do_qra call, from 1, held at 9 once reached.
extern uint8_t discovery_pass;
// Handed to the identification: set for the first two calls (the discovery pass and the
// first full cycle), then cleared.
extern int first_identify;

// The object classes, each with its pass counter. The controller class creates its objects
// on a non-zero pass and refreshes them on 0; every other class sets up its tables on 1,
// creates its objects on 2 and refreshes them from 3 on.
enum class array_class : uint8_t {
  controller,  // also the controller performance rows
  accelerator,
  logical,
  spare,
  storage_box,
  physical,
  threshold,
  error_log,
  tape_drive,
  tape_counter,
};
inline constexpr int ARRAY_CLASSES = 10;
uint8_t class_pass(array_class c);

// The class updates of a pass, each given its class's pass counter; the box updates also
// take the bus (boxes on SCSI ports) or box (SAS) number, from 1. 0, or non-zero after a
// failure, which the pass logs and goes on. A null update is not run.
struct array_class_updates {
  int (*physical)(int pass);
  int (*threshold)(int pass);
  int (*logical)(int pass);
  int (*spare)(int pass);
  int (*port_box)(int pass, int bus);
  int (*sas_box)(int pass, int box);
  int (*error_log)(int pass);
  int (*controller)(int pass);
  int (*accelerator)(int pass);
  int (*controller_perf)(int pass);
  int (*tape_drives)(int pass);
  int (*tape_counters)(int pass);
};
extern array_class_updates class_updates;

// The tape classes run while the start-up probe's presence flags are set (tape_transport.h).

// One pass over the controllers: 0, or -1 when the discovery pass finds no array device
// (after its message and a wait of no_device_wait_ms()).
int do_qra();

// Milliseconds the discovery pass waits before failing when no array device is there:
// 30000, or TVK_ARRAY_NO_DEVICE_WAIT_MS when set (a test setting).
int no_device_wait_ms();

// The pass state of a fresh start: discovery pass, counters, flags.
void reset_cycle();
