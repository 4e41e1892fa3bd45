// do_qra: the discovery pass, the per-controller order of a pass and the class pass
// counters.
#include "agents/array/cycle.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agentlib/registry.h"
#include "agentlib/settings.h"
#include "agents/array/accel_rows.h"
#include "agents/array/boards.h"
#include "agents/array/box_rows.h"
#include "agents/array/controller.h"
#include "agents/array/ctlr_rows.h"
#include "agents/array/discovery.h"
#include "agents/array/errlog_rows.h"
#include "agents/array/identify.h"
#include "agents/array/logdrv_rows.h"
#include "agents/array/pairs.h"
#include "agents/array/phys_rows.h"
#include "agents/array/tape_inventory.h"
#include "agents/array/tape_rows.h"
#include "agents/array/tape_transport.h"
#include "agents/array/spare_rows.h"
#include "agents/array/threshold_rows.h"

// Drives one poll of the array agent each time do_qra is called. The first pass discovers the
// controllers and identifies them without making controller rows; from the second on, visit
// selects each controller into current, identifies it and runs the class updates in a fixed order,
// so that later classes can use what earlier ones left in the slot's tables. The tape classes
// follow once after the loop. discovery_pass and the per-class counters tell the steps how far the
// agent has come, and they move on at the end of a pass, so a failed discovery is repeated by the
// next call.
uint8_t discovery_pass = 1;
// Handed to identify_controller. It stays 1 through both the discovery pass and the first full
// pass, and do_qra clears it at the end of the latter.
int first_identify = 1;

// The cycle calls the classes through this table, and a null entry is skipped, both in run and in
// storage_boxes.
array_class_updates class_updates = {.physical = update_physical_drives,
                                     .threshold = update_thresholds,
                                     .logical = update_logical_drives,
                                     .spare = update_spares,
                                     .port_box = update_scsi_box,
                                     .sas_box = update_sas_box,
                                     .error_log = update_error_logs,
                                     .controller = update_controller,
                                     .accelerator = update_accel,
                                     .controller_perf = update_ctlr_perf,
                                     .tape_drives = update_tape_drives,
                                     .tape_counters = update_tape_counters};

namespace {

constexpr uint8_t last_pass = 9;
constexpr int default_no_device_wait_ms = 30000;
constexpr int subsys_info_size = 1024;
constexpr int subsystem_text_bytes = 33;
constexpr int subsystem_text_at[2] = {44, 76};
constexpr uint32_t perf_read_blocks = 0x100;
constexpr uint32_t perf_control_blocks = 1;
constexpr int box_attached = 36;      // bus parameter record: 1 = a box on the bus
constexpr int sas_box_present = 266;  // box record: non-zero = the box is there
constexpr int role_active = 3;

// The value handed to each class's update. For the controller class, non-zero means make the rows
// and 0 means refresh them, so a wrong step here would make controller rows twice or look for rows
// that do not exist.
uint8_t pass_counter[ARRAY_CLASSES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

uint8_t pass_of(array_class c) { return pass_counter[static_cast<int>(c)]; }

int send(uint8_t code, void* data, int length, uint32_t parameter, uint8_t direction) {
  return qra_command(current.fd, current.driver_index, code, data, length, 0, parameter,
                     direction, 0, nullptr);
}

// One class update, its failure logged with the controller's device and slot.
void run(int (*update)(int), array_class c, const char* failure) {
  // The failure text must take a string and then an integer, for the device and the slot number. A
  // failed class is logged and the pass goes on.
  if (update != nullptr && update(pass_of(c)) != 0)
    write_log(stderr, failure, current.device, current.slot_number);
}

// Step 1 b: the per-controller tables the discovery pass sets up.
void init_controller_tables() {
  // for_each_slot also sets the untouched tables, so a slot first used on a later pass starts with
  // the same previous states of 2.
  for_each_slot([](slot_tables& s) {
    std::memset(s.subsystem_text, 0, sizeof s.subsystem_text);
    s.subsystem_read[0] = s.subsystem_read[1] = false;
    s.perf_read_failed = false;
    std::memset(s.box_previous, 2, sizeof s.box_previous);
    std::memset(s.log_previous_status, 2, sizeof s.log_previous_status);
  });
  clear_pairs();
}

// One family with controllers is enough to go on. With none, the call sleeps before it returns -1,
// which blocks the caller and spaces out the retries, since do_qra leaves discovery_pass at 1.
int discovery() {
  int found = 0;
  if (discover_qra_controllers() == 0) ++found;
  if (discover_vxis_controllers() == 0) ++found;
  if (discover_sas_controllers() == 0) ++found;
  init_controller_tables();
  if (found == 0) {
    write_log(stderr, "Terminating: Can't open any qra device(s) in this system.\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(no_device_wait_ms()));
    return -1;
  }
  probe_tape_devices();
  return 0;
}

// Step 3 b: a controller that cannot be identified. Its own controller object, when it has
// one and it is active, is published as failed.
void mark_failed(array_family family, int driver_index) {
  write_log(stderr, "\nController initialization failed, device: %s, slot: %d\n", current.device,
            current.slot_number);
  int slot = identified_slot(family, driver_index);
  if (slot < 0) return;
  char name[OBJECT_NAME_SIZE];
  std::snprintf(name, sizeof name, "%s/%s.%d", "qra", "ctlr", slot);
  OBJECT_T* object = find_object(&object_list, 0, name);
  if (object == nullptr) {
    write_log(stderr, "\nCan't find controller obj: %s for device: %s\n", name, current.device);
    return;
  }
  int role = lookup_item(object, "tvkDaCntlrCurrentRole");
  int status = lookup_item(object, "tvkDaCntlrBoardStatus");
  int condition = lookup_item(object, "tvkDaCntlrBoardCondition");
  if (role < 0 || status < 0 || condition < 0) return;
  ITEM_T* items = object_items(object);
  // The role is then changed from 3 to 4, so a controller that keeps failing is published once:
  // the next failure finds a role other than active and returns here. The three items are looked
  // up beforehand so that the object is not changed in part.
  if (item_get_i32(&items[role]) != role_active) return;
  item_set_i32(&items[role], 4);
  item_set_i32(&items[status], 3);
  item_set_i32(&items[condition], 4);
  log_data(object);
}

// Steps 3 d and e: the subsystem texts and performance monitoring on the first full pass,
// then the performance read of every pass.
void performance_monitoring() {
  if (!current.performance) return;
  slot_tables& s = current_slot();
  if (discovery_pass == 2) {
    if ((board_features(current.board_id) & BOARD_SUBSYSTEM_INFO) != 0) {
      uint8_t info[subsys_info_size] = {};
      if (send(SENSE_SUBSYS_INFO, info, sizeof info, 0, DIRECTION_IN) < 0) {
        write_log(stderr, "\nCan't get qra sense subsys info, device: %s, slot: %d\n",
                  current.device, current.slot_number);
      } else {
        for (int t = 0; t < 2; ++t) {
          std::memset(s.subsystem_text[t], 0, SUBSYSTEM_TEXT_SIZE);
          const uint8_t* text = info + subsystem_text_at[t];
          // Stops at a zero byte or after 33 bytes. The 80-byte destination was just cleared, so
          // the text stays terminated either way.
          for (int k = 0; k < subsystem_text_bytes && text[k] != 0; ++k)
            s.subsystem_text[t][k] = static_cast<char>(text[k]);
          s.subsystem_read[t] = true;
        }
      }
    }
    // Monitoring is stopped before it is started again. A failure of either command is logged, and
    // the read below is still tried.
    if (send(STOP_PERF_MONITOR, current.perf_buffer, PERFORMANCE_SIZE, perf_control_blocks,
             DIRECTION_OUT) < 0)
      write_log(stderr,
                "\nCan't stop controller performance monitoring, device: %s, slot: %d\n",
                current.device, current.slot_number);
    if (send(START_PERF_MONITOR, current.perf_buffer, PERFORMANCE_SIZE, perf_control_blocks,
             DIRECTION_OUT) < 0)
      write_log(stderr,
                "\nCan't start controller performance monitoring, device: %s, slot: %d\n",
                current.device, current.slot_number);
  }
  // The command comes first in the condition, so it is sent on every full pass; the flag silences
  // repeated messages, not the read. Testing the flag first would end the reads after one failure.
  if (send(READ_PERF, current.perf_buffer, PERFORMANCE_SIZE, perf_read_blocks, DIRECTION_IN) <
          0 &&
      !s.perf_read_failed) {
    write_log(stderr, "\nCan't read controller performance, device: %s, slot: %d\n",
              current.device, current.slot_number);
    s.perf_read_failed = true;
  }
}

// Step 3 f, the storage boxes: those on the SCSI ports of a QRA or VXIS controller with
// extended firmware, or the boxes of a SAS controller.
void storage_boxes() {
  bool sas = current.family == array_family::sas;
  auto update = sas ? class_updates.sas_box : class_updates.port_box;
  if (update == nullptr || (!sas && !current.extended_firmware)) return;
  // A SAS controller reports its highest box number and two more are looked at: 3 gives a count of
  // 5, while 7 gives 9 and is cut to 8. Index i holds box or bus number i + 1, which is what the
  // update receives.
  int count = sas ? current.id_ctlr[IDC_SAS_BOXES] + 2 : current.id_ctlr[IDC_BUSES];
  if (count > ARRAY_MAX_BUSES) count = ARRAY_MAX_BUSES;  // the identification logged it
  for (int i = 0; i < count; ++i) {
    const uint8_t* record = current.bus_params[i];
    if (sas ? record[sas_box_present] == 0 : record[box_attached] != 1) continue;
    if (update(pass_of(array_class::storage_box), i + 1) != 0)
      write_log(stderr,
                "Can't get storage subsystem info., device: %s, slot: %d, bus number: %d\n",
                current.device, current.slot_number, i + 1);
  }
}

// Step 3 for one controller.
void visit(array_family family, int driver_index) {
  const array_device& d = family_device(family);
  // The family, descriptor and device path are set before the identification, because a failure is
  // reported with the device path in current.
  current.family = family;
  current.fd = d.fd;
  std::memcpy(current.device, d.path, sizeof current.device);
  if (identify_controller(driver_index, first_identify) != 0) {
    mark_failed(family, driver_index);
    return;
  }
  if (discovery_pass == 1) return;
  // Runs before the controller classes, which take the serial number from the subsystem text and
  // the performance row from perf_buffer.
  performance_monitoring();
  uint32_t low = current.board_id & 0xFF;
  // A standby controller skips the drive, spare, box and error log classes, but still gets its
  // controller, accelerator and performance updates below.
  if (!is_standby(current.slot)) {
    run(class_updates.physical, array_class::physical,
        "\nPhysical drive initialization failed, device: %s, slot: %d\n");
    if (!current_slot().threshold_off)
      run(class_updates.threshold, array_class::threshold,
          "\nCan't get physical drive threshold info., device: %s, slot: %d\n");
    run(class_updates.logical, array_class::logical,
        "\nCan't get logical drive info., device: %s, slot: %d\n");
    if (low == 0x10 || current.extended_firmware)
      run(class_updates.spare, array_class::spare,
          "\nCan't get spare drive info., device: %s, slot: %d\n");
    storage_boxes();
    if (current.extended_firmware)
      run(class_updates.error_log, array_class::error_log,
          "\nCan't get error log, device: %s, slot: %d\n");
  }
  // Comes after the boxes, logical drives and spares because the controller condition is rolled up
  // from theirs.
  run(class_updates.controller, array_class::controller,
      "\nCan't get controller info., device: %s, slot: %d\n");
  if ((low == 2 || current.extended_firmware) && current_slot().accel_off == 0)
    run(class_updates.accelerator, array_class::accelerator,
        "\nCan't get accel status, device: %s, slot: %d\n");
  if (current.performance)
    run(class_updates.controller_perf, array_class::controller,
        "\nCan't get controller performance info., device: %s, slot: %d\n");
}

// Steps 6 and 7: the counters for the next pass.
void advance_counters() {
  // Going from 1 to 2 returns early: the controllers' classes did not run on the discovery pass,
  // so the first full pass must still see 1. After it the controller class drops to 0 for good,
  // while the others count 2, 3 and so on up to 9 and stay there.
  if (discovery_pass < last_pass) ++discovery_pass;
  if (discovery_pass == 2) return;
  for (int c = 0; c < ARRAY_CLASSES; ++c) {
    if (c == static_cast<int>(array_class::controller))
      pass_counter[c] = 0;
    else if (pass_counter[c] < last_pass)
      ++pass_counter[c];
  }
}

}  // namespace

uint8_t class_pass(array_class c) { return pass_of(c); }

int no_device_wait_ms() {
  return env_milliseconds("TVK_ARRAY_NO_DEVICE_WAIT_MS", default_no_device_wait_ms);
}

int do_qra() {
  if (discovery_pass == 1 && discovery() != 0) return -1;
  pair_count = 0;
  // slot_if_used keeps this from creating tables for a slot that has had no controller.
  for (int slot : {10, 11})
    if (slot_tables* s = slot_if_used(slot)) s->identified = s->identify_failed = false;

  // A driver index names a controller of each family's driver; the families are visited in
  // the order VXIS, SAS, QRA.
  constexpr array_family order[] = {array_family::vxis, array_family::sas, array_family::qra};
  // The driver index is the outer loop, so index 0 of all three families is visited before index 1
  // of any.
  for (int i = 0; i < ARRAY_DRIVER_INDEXES; ++i)
    for (array_family family : order)
      if (device_has_controller(family, i)) visit(family, i);

  if (discovery_pass >= 2) first_identify = 0;
  // These are not held back on the discovery pass as the controllers' classes are, so they can run
  // while controller_contexts is still empty, and they see counter 1 on that pass and on the next.
  if (tape_drives_present || tape_counters_present) {
    run(class_updates.tape_drives, array_class::tape_drive,
        "\nCan't get tape drive info., device: %s, slot: %d\n");
    run(class_updates.tape_counters, array_class::tape_counter,
        "\nCan't get tape counter info., device: %s, slot: %d\n");
  }
  advance_counters();
  return 0;
}

// Returns the cycle to its starting state, so the next do_qra discovers the controllers again. The
// slot tables and the controller list have reset functions of their own.
void reset_cycle() {
  discovery_pass = 1;
  first_identify = 1;
  tape_drives_present = tape_counters_present = false;
  close_sdi_passthrough();
  reset_tape_inventory();
  for (uint8_t& p : pass_counter) p = 1;
}
