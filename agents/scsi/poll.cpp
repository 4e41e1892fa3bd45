// The collection cycle of every alarm tick.
#include "agents/scsi/poll.h"

#include "agents/scsi/agent_objects.h"
#include "agents/scsi/box.h"
#include "agents/scsi/cd.h"
#include "agents/scsi/controller.h"
#include "agents/scsi/disk.h"
#include "agents/scsi/scsi.h"
#include "agents/scsi/sdi.h"
#include "agents/scsi/tape.h"
#include "agents/scsi/target.h"

int pass_counter = 0;
int tick_counter = 0;
bool first_pass = true;
bool scsi_debug = false;
int polled_tvksc_slots = POLL_SLOTS;
int merged_controllers[POLL_SLOTS] = {-1, -1, -1, -1, -1, -1, -1};

void settle_slot_plan() {
  // Counting stops at the first -1, so n is both the number of tvksc slots and the first place
  // open to adst70 adapters.
  int n = 0;
  while (n < POLL_SLOTS && controller_lists[TAG_TVKSC][n] != -1) ++n;
  polled_tvksc_slots = n;
  int* adst70 = controller_lists[TAG_ADST70];
  if (n != 0) {
    // Going down from the last place moves each entry before its place is overwritten. With n = 2,
    // the list 5, 6, -1 becomes -1, -1, 5, 6.
    for (int k = SDI_SLOTS - 1; k >= 0; --k) {
      if (k + n < SDI_SLOTS) adst70[k + n] = adst70[k];
      adst70[k] = -1;
    }
  }
  for (int s = 0; s < POLL_SLOTS; ++s) {
    int tvksc = controller_lists[TAG_TVKSC][s];
    merged_controllers[s] = tvksc != -1 ? tvksc : adst70[s];
  }
}

void poll_slot(int slot, int kind) {
  // The SDI layer picks its controller list by this global, so it must be set before the slot's
  // first request.
  current_driver_kind = kind;
  if (masked_step_due(MASK_CONTROLLERS)) {
    discover_controller(slot);
    if (first_pass) return;
  }
  controller* c = controller_slots[slot].get();
  if (c == nullptr || c->ha.object == nullptr || c->lost) return;
  read_controller_statistics(c);
  // Taken once, so a trap raised by a step below cannot change which inventory steps this poll
  // still runs. With mask 1 they are due on even ticks.
  bool inventory = masked_step_due(MASK_INVENTORY);
  if (box_count != -1) {
    if (inventory) take_box_inquiry(c);
    update_box_status(c);
  }
  if (inventory) take_target_inventory(c);
  read_negotiation_values(c);
  if (inventory) take_disk_inventory(c);
  update_disk_status(c);
  if (take_cd_inventory(c) == 1) update_cd_library_status(c);
  take_tape_inventory(c);
  update_tape_status(c);
}

void collect() {
  if (first_pass) read_slot_table();
  for (int s = 0; s < polled_tvksc_slots; ++s) poll_slot(s, DRIVER_TVKSC);
  // Settled between the two loops, so that the first adst70 loop already starts behind the tvksc
  // slots and reads the shifted list.
  if (first_pass) settle_slot_plan();
  if (adst70_count >= 1)
    for (int s = polled_tvksc_slots; s < POLL_SLOTS; ++s) poll_slot(s, DRIVER_ADST70);
  for (int s = 0; s < POLL_SLOTS; ++s) finish_controller(s);
  update_mib_condition();
  ++pass_counter;
  ++tick_counter;
  first_pass = false;
}

void poll_reset() {
  pass_counter = 0;
  tick_counter = 0;
  first_pass = true;
  scsi_debug = false;
  polled_tvksc_slots = POLL_SLOTS;
  for (int& m : merged_controllers) m = -1;
}
