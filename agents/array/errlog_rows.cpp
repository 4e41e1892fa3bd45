// The error-log rows.
#include "agents/array/errlog_rows.h"

#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/array/controller.h"
#include "agents/array/drives.h"
#include "agents/array/pairs.h"
#include "agents/array/row_values.h"
#include "agents/array/templates.h"

namespace {

// Error log reply.
constexpr int el_entry_length = 0;
constexpr int el_capacity = 1;  // u16
constexpr int el_next = 3;
constexpr int el_logged = 4;    // u32
// Entries follow the 8-byte header back to back, entry p at 8 + p * length.
constexpr int el_entries = 8;

// The position of a text matters twice: the code tables below refer to it by index, and the rows
// store index + 1 in ERR_DESC. Moving or inserting a text changes the numbers in the rows. The 11
// texts give 1 to 11; 12 and 13 stand for unlisted sense codes and CAM statuses.
constexpr const char* descriptions[] = {
    "Drive Failure",
    "Communication Failure",
    "Drive I/O Error",
    "SCSI Communication Error",
    "Torvek EISA Configuration Utility or OS upgrade required",
    "Drive Write Protected - Check Drive Jumpers",
    "Invalid Request",
    "SCSI Message Error",
    "Controller Failure",
    "Internal/External Conflict on Port 1",
    "Internal Drive Failure",
};

// Pairs a status byte with the index of its text in descriptions.
struct coded {
  uint8_t code;
  int8_t index;
};
constexpr coded sense_codes[] = {
    {0x01, 0},  {0x03, 0},  {0x06, 0},  {0x19, 0},  {0x1C, 0},  {0x30, 0},  {0x31, 0},
    {0x32, 0},  {0x40, 0},  {0x41, 0},  {0x42, 0},  {0x44, 0},  {0x05, 1},  {0x08, 1},
    {0x1B, 1},  {0x29, 1},  {0x2A, 1},  {0x2C, 1},  {0x45, 1},  {0x47, 1},  {0x4A, 1},
    {0x4B, 1},  {0x10, 2},  {0x11, 2},  {0x12, 2},  {0x13, 2},  {0x14, 2},  {0x16, 2},
    {0x17, 2},  {0x18, 2},  {0x1D, 2},  {0x1E, 2},  {0x33, 2},  {0x3F, 2},  {0x20, 3},
    {0x22, 3},  {0x24, 3},  {0x25, 3},  {0x26, 3},  {0x37, 3},  {0x39, 3},  {0x3D, 3},
    {0x21, 4},  {0x27, 5},  {0x5A, 5},  {0x02, 10}, {0x04, 10}, {0x09, 10}, {0x0C, 10},
    {0x15, 10}, {0x1A, 10}, {0x43, 10}, {0x48, 10}, {0x49, 10}, {0x4E, 10}, {0x62, 10},
};
constexpr coded cam_statuses[] = {
    {0x0B, 0}, {0x0A, 1}, {0x0F, 1}, {0x10, 1}, {0x12, 1}, {0x1D, 1}, {0x22, 1}, {0x0E, 2},
    {0x14, 3}, {0x19, 3}, {0x06, 6}, {0x0D, 7}, {0x1A, 8}, {0x1B, 8}, {0x1F, 9}, {0x13, 10},
    {0x1C, 10},
};

template <std::size_t size>
int lookup(const coded (&table)[size], uint8_t code) {
  for (const coded& c : table)
    if (c.code == code) return c.index;
  return -1;
}

// Code 0x05 finds index 1 and gives "Communication Failure" with ERR_DESC 2. Unlisted 0x55 gives
// "SCSI Error, Sense Code =0x55" with 12, and code 0 goes the same way.
void describe_sense(OBJECT_T* row, uint8_t code) {
  int index = sense_description(code);
  if (index < 0) {
    char text[64];
    std::snprintf(text, sizeof text, "SCSI Error, Sense Code =0x%x", code);
    row_put_text(row, ERR_USER_DESC, text);
    row_put(row, ERR_DESC, 12);
    return;
  }
  row_put_text(row, ERR_USER_DESC, error_description(index));
  row_put(row, ERR_DESC, static_cast<uint32_t>(index + 1));
}

// SAS boxes, or the buses of the other controllers.
int bus_count() {
  int count = current.family == array_family::sas ? current.id_ctlr[IDC_SAS_BOXES] + 1
                                                  : current.id_ctlr[IDC_BUSES];
  return count > ARRAY_MAX_BUSES ? ARRAY_MAX_BUSES : count;
}

}  // namespace

int sense_description(uint8_t code) { return code == 0 ? -1 : lookup(sense_codes, code); }

int cam_description(uint8_t status) { return status == 0 ? -1 : lookup(cam_statuses, status); }

const char* error_description(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(descriptions))) return "";
  return descriptions[index];
}

// The log is a ring, with next just past the newest entry. Until more than capacity entries were
// logged, the positions simply run backwards: 4 logged gives 3, 2, 1, 0. After that the order
// starts below next and wraps: capacity 10, 25 logged and next 3 give 2, 1, 0, then 9 down to 3.
std::vector<int> error_log_order(const uint8_t* reply) {
  std::vector<int> order;
  uint32_t logged = reply_u32(reply, el_logged);
  int capacity = reply_u16(reply, el_capacity);
  int length = reply[el_entry_length];
  // This bound lets the caller index the reply by any returned position: 31 entries of 32 bytes
  // need 1000 of the 1024 bytes, 32 entries would need 1032.
  if (logged == 0 || length * capacity + el_entries > ERROR_LOG_SIZE) return order;
  int m = logged < static_cast<uint32_t>(capacity) ? static_cast<int>(logged) : capacity;
  int next = reply[el_next];
  if (logged == static_cast<uint32_t>(m)) {
    for (int p = m - 1; p >= 0; --p) order.push_back(p);
    return order;
  }
  if (next > m) return order;
  for (int p = next - 1; p >= 0; --p) order.push_back(p);
  for (int p = m - 1; p >= next; --p) order.push_back(p);
  return order;
}

int update_error_entry(int pass, int n, int k, const uint8_t* entry) {
  if (pass <= 1) return 0;
  int owner = pair_lower_slot(current.slot);
  // Pass 2 makes the row and returns; the values of the entry are put into it from pass 3 on.
  if (pass == 2) {
    if (make_phys_err_object(n, static_cast<uint16_t>(k)) != nullptr) return 0;
    write_log(stderr,
              "\nError log initialization failed, device: %s, slot: %d, drive id: %d, error log "
              "number: %d\n",
              current.device, owner, n, k);
    return -1;
  }
  char name[OBJECT_NAME_SIZE];
  // Owner 3, drive 7 and the newest entry give "qra/phys_err.3.7.0".
  std::snprintf(name, sizeof name, "%s/%s.%d.%d.%d", "qra", "phys_err", owner, n, k);
  OBJECT_T* row = find_object(&object_list, 0, name);
  // A log can grow between passes, so an entry that has no row yet gets one here.
  if (row == nullptr && (row = make_phys_err_object(n, static_cast<uint16_t>(k))) == nullptr) {
    write_log(stderr,
              "\nCan't create new error log object, device: %s, drive id: %d, error log number: "
              "%d\n",
              current.device, n, k);
    return -1;
  }
  row_put(row, ERR_CNTLR_INDEX, static_cast<uint32_t>(current.slot));
  row_put(row, ERR_ID_INDEX, static_cast<uint32_t>(n));
  row_put(row, ERR_INDEX, static_cast<uint32_t>(k));
  uint8_t type = entry[0];
  // Types 0, 1 and 2 are stored as 2, 3 and 4, a higher type as 1.
  row_put(row, ERR_TYPE, type <= 2 ? type + 2u : 1u);
  // Relies on six consecutive column numbers starting at ERR_SCSI_OP.
  for (int i = 0; i < 6; ++i) row_put(row, ERR_SCSI_OP + i, entry[1 + i]);
  row_put(row, ERR_BLOCK_VALID, entry[7] == 1 ? 2 : 1);
  row_put(row, ERR_BLOCK, reply_u32(entry, 8));
  // Integer division drops the remainder: 7250 becomes 120.
  row_put(row, ERR_TIME, reply_u32(entry, 12) / 60);
  uint8_t cam = entry[3], sense = entry[6];
  if (type == 1) {
    describe_sense(row, sense);
  } else if (type == 2) {
    // With these three CAM statuses the sense code describes the error; the others go through the
    // CAM table.
    if (cam == 0x04 || cam == 0x80 || cam == 0x84) {
      describe_sense(row, sense);
    } else if (int index = cam_description(cam); index < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "CAM Error, CAM status =%xh", cam);
      row_put_text(row, ERR_USER_DESC, text);
      row_put(row, ERR_DESC, 13);
    } else {
      row_put_text(row, ERR_USER_DESC, error_description(index));
      row_put(row, ERR_DESC, static_cast<uint32_t>(index + 1));
    }
  }
  write_if_changed(row);
  return 0;
}

int update_error_logs(int pass) {
  if (!any_configured_drive()) return 0;
  bool sas = current.family == array_family::sas;
  int per_bus = sas ? 16 : current.drives_per_bus;
  for (int b = 0; b < bus_count(); ++b) {
    for (int t = 0; t < per_bus; ++t) {
      int n = sas ? b * 16 + t : b * per_bus + t;
      // SAS counts 16 places a box, so box 2, place 3 is drive 35. Numbers past drive_count are
      // skipped before the presence map is asked.
      if (n >= current.drive_count || n >= ARRAY_MAX_DRIVES || !drive_present(n)) continue;
      uint8_t reply[ERROR_LOG_SIZE] = {};
      // The drive number travels in the top byte, with 0x80 added for big maps: drive 5 is
      // 0x85000000 there and 0x05000000 with small maps. SAS sends 0 and names the drive by the
      // separate drive argument.
      uint32_t drive_byte = static_cast<uint32_t>(n | (big_maps() ? 0x80 : 0)) << 24;
      if (qra_command(current.fd, current.driver_index, RET_ERROR_LOG, reply, sizeof reply, 0,
                      sas ? 0 : drive_byte, DIRECTION_IN, static_cast<uint16_t>(n),
                      nullptr) < 0) {
        write_log(stderr, "\nCan't return error log info, device: %s, slot: %d\n",
                  current.device, current.slot_number);
        return -1;
      }
      // Sorted out first, because error_log_order also returns an empty list for an unused log,
      // which would then be reported as a bad next position.
      if (reply_u32(reply, el_logged) == 0) continue;
      int length = reply[el_entry_length];
      if (length * reply_u16(reply, el_capacity) + el_entries > ERROR_LOG_SIZE) {
        write_log(stderr, "\nError log buffer overflow, device: %s, slot: %d\n", current.device,
                  current.slot_number);
        continue;
      }
      std::vector<int> order = error_log_order(reply);
      if (order.empty()) {
        write_log(stderr,
                  "\nError log next position %d beyond its %d entries, device: %s, slot: %d\n",
                  reply[el_next], reply_u16(reply, el_capacity), current.device,
                  current.slot_number);
        continue;
      }
      uint8_t entry[16] = {};
      int k = 0;
      for (int p : order) {
        // Entries shorter than 16 bytes are padded with zeros, so a length of 12 leaves the time
        // field 0; longer ones are cut to 16.
        std::memset(entry, 0, sizeof entry);
        int at = el_entries + p * length;
        std::memcpy(entry, reply + at, static_cast<std::size_t>(length < 16 ? length : 16));
        // k counts from the newest entry, so one new error moves the contents of the older rows up
        // by one ordinal.
        if (update_error_entry(pass, n, k++, entry) != 0) {
          write_log(stderr, "\nCan't get error log info., device: %s, slot: %d\n",
                    current.device, current.slot_number);
          return -1;
        }
      }
    }
  }
  return 0;
}
