// The tape drive and tape counter rows.
#include "agents/array/tape_rows.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/array/row_values.h"
#include "agents/array/tape_inventory.h"
#include "agents/array/templates.h"

namespace {

// Publishes the drives of the inventory nodes as two registry objects each, one for state and one
// for counters. Both classes go through refresh, which walks tape_nodes, gets the object from
// drive_row and lets a fill function copy the record before write_if_changed logs it; a
// tape_family supplies what differs. Only update_tape_drives builds or updates the inventory, so
// it has to run before update_tape_counters in a poll, or the counters come from older records.
constexpr int create_pass = 3;
constexpr std::size_t name_shown = 18;
constexpr std::size_t serial_shown = 64;
constexpr std::size_t firmware_shown = 9;

// make_failed takes no argument, while missing has a %s for the object name.
struct tape_family {
  const char* name;
  OBJECT_T* (*make)(int controller, int bus, int target, int lun);
  const char* make_failed;
  const char* missing;
};
constexpr tape_family drive_rows{.name = "tapedrv",
                                 .make = make_tapedrv_object,
                                 .make_failed = "\nTape drive initialization failed\n",
                                 .missing = "\nCan't find tape drive obj: %s\n"};
constexpr tape_family counter_rows{.name = "tapecnt",
                                   .make = make_tapecnt_object,
                                   .make_failed = "Tape counter initialization failed\n",
                                   .missing = "\nCan't find tape counter obj: %s\n"};

std::string row_name(const tape_family& f, const tape_drive& d) {
  char name[OBJECT_NAME_SIZE];
  // The bus stays counted from 0 here: controller 2, bus 0, target 5, lun 0 gives
  // qra/tapedrv.2.0.5.0. The lookup in drive_row relies on this agreeing with the path the
  // constructor makes.
  std::snprintf(name, sizeof name, "qra/%s.%u.%d.%d.%d", f.name, d.controller, d.bus, d.target,
                d.lun);
  return name;
}

// The drive's row of the family: made on the create pass, found later; a drive found after
// the create pass gets its row when first refreshed. NULL after the message.
OBJECT_T* drive_row(const tape_family& f, const tape_drive& d, int pass) {
  std::string name = row_name(f, d);
  OBJECT_T* row = find_object(&object_list, 0, name.c_str());
  // An existing row is reused on the create pass too: it skips both null checks below and is
  // returned unchanged, so no second object is made.
  if (row != nullptr && pass > create_pass) return row;
  if (row == nullptr)
    row = f.make(static_cast<int>(d.controller), d.bus, d.target, d.lun);
  if (row == nullptr)
    write_log(stderr, pass == create_pass ? f.make_failed : f.missing, name.c_str());
  return row;
}

// The view points into text and must not outlive it. A shorter text is returned whole; a
// 20-character name cut to 18 has no terminator after the cut.
std::string_view head(const std::string& text, std::size_t n) {
  return std::string_view(text).substr(0, n);
}

void fill_drive(OBJECT_T* row, const tape_drive& d) {
  row_put(row, TAPE_CNTLR_INDEX, d.controller);
  row_put(row, TAPE_BUS_INDEX, d.bus);
  row_put(row, TAPE_SCSI_ID_INDEX, d.target);
  row_put(row, TAPE_LUN_INDEX, d.lun);
  row_put_text(row, TAPE_NAME, head(d.name, name_shown));
  row_put_text(row, TAPE_SERIAL_NUMBER, head(d.serial, serial_shown));
  row_put_text(row, TAPE_FW_REV, head(d.firmware, firmware_shown));
  row_put_int(row, TAPE_STATUS, d.status);
  // The published condition is overall_condition; the record's own condition field goes into
  // neither row.
  row_put_int(row, TAPE_CONDITION, d.overall_condition);
  row_put_int(row, TAPE_FW_SUBTYPE, d.firmware_subtype);
  row_put_int(row, TAPE_TYPE, d.type);
  row_put_int(row, TAPE_CLEAN_REQ, d.cleaning_required);
  row_put_int(row, TAPE_CLEAN_TAPE_REPL, d.cleaning_tape_replace);
  row_put_int(row, TAPE_CLEAN_TAPE_COUNT, d.cleaning_tape_count);
  row_put_int(row, TAPE_LIBRARY_DRIVE, d.library_drive);
  row_put_int(row, TAPE_MAG_SIZE, d.magazine_size);
  row_put_int(row, TAPE_HOT_PLUG, d.hot_plug);
  row_put_int(row, TAPE_PLACEMENT, d.placement);
  row_put_int(row, TAPE_CURRENT_WIDTH, d.width);
  row_put_int(row, TAPE_CURRENT_SPEED, d.speed);
  row_put_int(row, TAPE_PROTOCOL, d.protocol);
  row_put_int(row, TAPE_NEGOTIATED_LINK_RATE, d.link_rate);
}

void fill_counters(OBJECT_T* row, const tape_drive& d) {
  row_put(row, TAPECNT_CNTLR_INDEX, d.controller);
  // The column counts buses from 1, so bus 0 is published as 1, while the object name keeps 0.
  row_put(row, TAPECNT_BUS_INDEX, d.bus + 1u);
  row_put(row, TAPECNT_SCSI_ID_INDEX, d.target);
  row_put(row, TAPECNT_LUN_INDEX, d.lun);
  row_put_int(row, TAPECNT_REWRITES, d.rewrites);
  row_put_int(row, TAPECNT_REREADS, d.rereads);
  row_put_int(row, TAPECNT_TOTAL_ERRORS, d.total_errors);
  row_put_int(row, TAPECNT_TOTAL_UNCORRECTABLE, d.total_uncorrectable);
  row_put_int(row, TAPECNT_TOTAL_BYTES, d.total_bytes);
}

// The rows of every drive: made on the create pass, filled and written from the next on.
int refresh(const tape_family& f, int pass, void (*fill)(OBJECT_T*, const tape_drive&)) {
  int result = 0;
  for (tape_node& node : tape_nodes)
    for (const tape_drive& d : node.drives) {
      OBJECT_T* row = drive_row(f, d, pass);
      if (row == nullptr) {
        // One missing row makes the whole refresh report -1, but the remaining drives are still
        // served.
        result = -1;
        continue;
      }
      if (pass == create_pass) continue;
      fill(row, d);
      // A failed write does not change the result; write_if_changed keeps no copy then, so the
      // next poll writes again.
      write_if_changed(row);
    }
  return result;
}

}  // namespace

int update_tape_drives(int pass) {
  if (pass < create_pass) return 0;
  if (pass == create_pass) build_tape_nodes();
  else update_tape_inventory();
  if (refresh(drive_rows, pass, fill_drive) == 0) return 0;
  write_log(stderr, "\nCan't get tape info\n");
  return -1;
}

int update_tape_counters(int pass) {
  // The pass test comes first, so passes 1 and 2 make no rows.
  if (pass < create_pass || refresh(counter_rows, pass, fill_counters) == 0) return 0;
  write_log(stderr, "\nCan't get tape counter info\n");
  return -1;
}
