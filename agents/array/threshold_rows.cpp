// The drive-threshold rows.
#include "agents/array/threshold_rows.h"

#include <cstdint>
#include <cstdio>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/array/controller.h"
#include "agents/array/drives.h"
#include "agents/array/pairs.h"
#include "agents/array/row_values.h"
#include "agents/array/templates.h"

namespace {

// Turns the control words and threshold values held per drive into threshold rows, one row for
// each drive. Pass 2 creates the rows; later passes find each by name, fill it and write its file
// if the data changed. One table drives the plain limits and another the five attributes that
// carry a violation flag, whose states also go into the slot's violated table. Everything works on
// the global current, so the controller must be selected before either function is called.
constexpr uint32_t none = 0xFFFFFFFF;
constexpr uint16_t monitored = 0x2000;
constexpr uint16_t violated = 0x1000;

// A threshold: attribute, control word, value offset and width, and a divisor.
struct limit {
  int position;
  int control;
  int value;
  bool word;
  // The raw value is divided and the remainder dropped: a THR_REF_HOURS value of 150 with divisor
  // 60 is stored as 2.
  uint32_t divisor = 1;
};
constexpr limit limits[] = {
    {THR_REF_HOURS, 0x06, 2, false, 60},
    {THR_HARD_READ_ERRS, 0x0A, 6, false},    {THR_RECV_READ_ERRS, 0x0C, 10, false},
    {THR_HARD_WRITE_ERRS, 0x12, 0x16, false}, {THR_RECV_WRITE_ERRS, 0x14, 0x1A, false},
    {THR_HSEEK_ERRS, 0x18, 0x22, false},     {THR_SEEK_ERRS, 0x18, 0x1E, false},
    {THR_DRQ_TIMEOUTS, 0x2A, 0x38, true},    {THR_OTHER_TIMEOUTS, 0x2C, 0x3A, true},
    {THR_SPINUP_RETRIES, 0x30, 0x3E, true},  {THR_BAD_RECV_READS, 0x32, 0x40, true},
    {THR_BAD_RECV_WRITES, 0x34, 0x42, true}, {THR_FORMAT_ERRS, 0x36, 0x44, true},
    {THR_POST_ERRS, 0x38, 0x46, true},       {THR_NOT_READY_ERRS, 0x3A, 0x48, false},
    {THR_REALLOC_ABORTS, 0x3C, 0x4C, false}, {THR_HOT_PLUGS, 0x42, 0x58, false},
    {THR_MEDIA_ERRS, 0x4A, 0x60, true},      {THR_HARDWARE_ERRS, 0x4C, 0x62, true},
    {THR_ABORTED_CMDS, 0x4E, 0x64, true},    {THR_SPIN_UP_ERRS, 0x50, 0x66, true},
    {THR_BAD_TARGET_ERRS, 0x52, 0x68, true}, {THR_BUS_FAULTS, 0x40, 0x54, false},
    {THR_IRQ_DEGLITCHES, 0x3E, 0x50, false},
};

// The five violation pairs, in the order of the violation states.
struct pair {
  int flag;
  int value;
  int control;
};
// An entry's place here is also its index in the slot's violated table, so reordering the entries
// changes what readers of that table see.
constexpr pair pairs[5] = {
    {THR_VI_USED_REALLOCS, THR_USED_REALLOCS, 0x28}, {THR_VI_SPINUP_TIME, THR_SPINUP_TIME, 0x1C},
    {THR_VI_FUNCT_TEST1, THR_FUNCT_TEST1, 0x20},     {THR_VI_FUNCT_TEST2, THR_FUNCT_TEST2, 0x22},
    {THR_VI_FUNCT_TEST3, THR_FUNCT_TEST3, 0x24},
};

}  // namespace

int update_threshold(int pass, int n, int instance) {
  if (pass <= 1) return 0;
  if (pass == 2) {
    if (make_threshold_object(instance) != nullptr) return 0;
    write_log(stderr, "\nThreshold initialization failed, device: %s, slot: %d, inst: %d\n",
              current.device, pair_lower_slot(current.slot), instance);
    return -1;
  }
  char name[OBJECT_NAME_SIZE];
  std::snprintf(name, sizeof name, "%s/%s.%d.%d", "qra", "threshold",
                pair_lower_slot(current.slot), instance);
  OBJECT_T* row = find_object(&object_list, 0, name);
  if (row == nullptr) {
    write_log(stderr, "\nCan't find threshold obj: %s for device: %s\n", name, current.device);
    // A row recreated here is left unfilled in this call; a later pass that finds it puts the
    // values in.
    if (make_threshold_object(instance) != nullptr) return 0;
    write_log(stderr,
              "\nThreshold initialization failed again, device: %s, slot: %d, inst: %d\n",
              current.device, pair_lower_slot(current.slot), instance);
    return -1;
  }
  row_put(row, THR_CNTLR_INDEX, static_cast<uint32_t>(current.slot));
  row_put(row, THR_INDEX, static_cast<uint32_t>(instance));
  slot_tables& s = current_slot();
  auto k = static_cast<std::size_t>(n);
  // With thresholds off, or no buffers for the drive, just the two index attributes are put and
  // the rest of the row stays as it was.
  if (!s.threshold_off && s.buffers[k]) {
    const drive_buffers& b = *s.buffers[k];
    for (const limit& l : limits) {
      // An unmonitored limit is stored as 0xFFFFFFFF, which keeps it apart from a monitored limit
      // of 0.
      uint32_t value = none;
      if ((reply_u16(b.controls, l.control) & monitored) != 0)
        value = (l.word ? reply_u16(b.thresholds, l.value) : reply_u32(b.thresholds, l.value)) /
                l.divisor;
      row_put(row, l.position, value);
    }
    for (int i = 0; i < 5; ++i) {
      uint16_t control = reply_u16(b.controls, pairs[i].control);
      // Both bits are needed: control 0x3000 gives flag 2, while 0x1000 alone gives 1 because the
      // limit is not monitored.
      bool on = (control & monitored) != 0 && (control & violated) != 0;
      row_put(row, pairs[i].flag, on ? 2 : 1);
      s.violated[k][static_cast<std::size_t>(i)] = on;
      if ((control & monitored) == 0) row_put(row, pairs[i].value, none);
    }
  }
  write_if_changed(row);
  return 0;
}

int update_thresholds(int pass) {
  for (int n = 0; n < current.drive_count && n < ARRAY_MAX_DRIVES; ++n) {
    if (!drive_in_map_flat(n, current.configured) && !drive_present(n)) continue;
    // The first failure ends the loop, so the drives after it are not handled in this pass.
    if (update_threshold(pass, n, n + drive_number_base()) != 0) {
      write_log(stderr, "\nCan't get physical drive threshold, device: %s, slot: %d\n",
                current.device, current.slot_number);
      return -1;
    }
  }
  return 0;
}
