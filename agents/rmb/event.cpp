// The board's event log. A probe of one entry tells the log's total and its first entry's
// time; only when either moved are the rows deleted and written afresh from one read.
#include "agents/rmb/event.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/ctlr.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/le.h"

namespace {

using namespace tvk;

constexpr int date_size = 7;
constexpr int message_size = 100;
constexpr int row_size = 4 + 4 + date_size + message_size;

constexpr rmb_attribute entries_attributes[] = {
    {.name = "tvkRmbEventTotalEntries", .size = 4, .type = SIGNED, .access = RD_WR, .offset = 0,
     .handler = event_entries_set},
};
constexpr rmb_attribute event_attributes[] = {
    {.name = "tvkRmbEventLogIndex", .size = 4, .type = SIGNED, .access = RD, .offset = 0},
    {.name = "tvkRmbEventLogNumber", .size = 4, .type = SIGNED, .access = RD, .offset = 4},
    {.name = "tvkRmbEventLogDate", .size = date_size, .type = RAW, .access = RD, .offset = 8},
    {.name = "tvkRmbEventLogMessage", .size = message_size, .type = STRING, .access = RD, .offset = 15},
};
static_assert(15 + message_size == row_size);

constexpr const char* entries_name = "vqmb/entries";
constexpr std::size_t probe_length = QMB_EV_ENTRIES + QMB_EV_ENTRY_SIZE;  // 124
constexpr std::size_t first_time = QMB_EV_ENTRIES + 4;                     // 20

bool first_call = true;
bool force = true;          // the next update rebuilds whatever the probe says
int kept_total = 0;         // the total the last rebuild wrote rows for
int written_rows = 0;       // rows 0 to written_rows - 1 exist
std::uint32_t kept_time = 0;

OBJECT_T* find_row(int row) { return rmb_find_row("event", row); }

// Command 15 asking for n entries into reply (16 + 108 n bytes).
int read_entries(int n, std::uint8_t* reply) {
  std::uint8_t request[QMB_EVENT_REQUEST] = {};
  qmb_put_header(request, {.length = QMB_EVENT_REQUEST, .seq_id = 0, .type = QMB_CMD_EVENTS,
                           .zero = 0, .status = 0});
  le_put32(request + QMB_HDR_STATUS, 0xFFFFFFFFu);
  le_put16(request + QMB_EV_ASKED, static_cast<std::uint32_t>(n));
  std::size_t length = QMB_EV_ENTRIES + static_cast<std::size_t>(n) * QMB_EV_ENTRY_SIZE;
  qmb_packet packet = qmb_make_packet(request, sizeof request, reply, length);
  return qmb_send_packet(qmb_fd, QMB_SENDPKT, &packet);
}

void store_total(int total) {
  OBJECT_T* entries = find_object(&object_list, 0, entries_name);
  if (entries == nullptr) return;
  item_set_i32(object_items(entries), total);
  log_data(entries);
}

// Rows 0 to written_rows - 1; a row already gone counts as deleted. false when one could
// not be deleted.
bool delete_rows(bool stop_on_failure) {
  bool all = true;
  for (int n = 0; n < written_rows; ++n) {
    OBJECT_T* row = find_row(n);
    if (row == nullptr) continue;
    if (delete_object(&object_list, row, 0) != 0) {
      write_log(stderr, "tvgrmbd : delete_obj() failed\n");
      all = false;
      if (stop_on_failure) return false;
    }
  }
  return all;
}

int update() {
  std::uint8_t probe[probe_length];
  int read = read_entries(1, probe);
  if (read == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : rmb_cntrl_set():QMB_SENDPKT ioctl failed\n");
    return 0;
  }
  if (read == QMB_ERROR_RESPONSE) return 2;
  int total = std::min<int>(le_get16(probe + QMB_EV_TOTAL), EVENT_MAX_ENTRIES);
  std::uint32_t time = le_get32(probe + first_time);
  if (!force && total == kept_total && time == kept_time) return 1;

  std::vector<std::uint8_t> reply;
  int rows = 0;
  if (total > 0) {
    reply.resize(QMB_EV_ENTRIES + static_cast<std::size_t>(total) * QMB_EV_ENTRY_SIZE);
    read = read_entries(total, reply.data());
    if (read == QMB_FAILED) {
      write_log(stderr, "tvgrmbd : rmb_cntrl_set():QMB_SENDPKT ioctl failed\n");
      return 0;
    }
    if (read == QMB_ERROR_RESPONSE) return 2;
    // One total serves the rebuild: what this read returned of what was asked for.
    std::size_t returned = le_get16(reply.data() + QMB_HDR_LENGTH);
    std::size_t whole = returned > QMB_EV_ENTRIES ? (returned - QMB_EV_ENTRIES) / QMB_EV_ENTRY_SIZE : 0;
    rows = std::min({static_cast<int>(le_get16(reply.data() + QMB_EV_TOTAL)), total, static_cast<int>(whole)});
    time = le_get32(reply.data() + first_time);
  }
  if (!delete_rows(true)) return 0;
  force = false;
  store_total(rows);
  written_rows = 0;
  // A read that returned fewer entries than the probe counted differs from the next probe,
  // and so is read again.
  kept_total = rows;
  kept_time = time;
  for (int n = 0; n < rows; ++n) {
    OBJECT_T* row = find_row(n);
    if (row == nullptr) row = event_init(n);
    if (row == nullptr) {
      write_log(stderr, "tvgrmbd : event_init() :fail to create obj for event no: <%d>\n", n);
      return 1;
    }
    written_rows = n + 1;
    const std::uint8_t* entry = reply.data() + QMB_EV_ENTRIES + static_cast<std::size_t>(n) * QMB_EV_ENTRY_SIZE;
    ITEM_T* items = object_items(row);
    item_set_i32(&items[0], n);
    item_set_i32(&items[1], static_cast<std::int32_t>(le_get32(entry)));
    qmb_date_octets(le_get32(entry + 4), ctlr_year_base(), reinterpret_cast<std::uint8_t*>(item_value(&items[2])));
    const char* text = reinterpret_cast<const char*>(entry + QMB_EV_TEXT);
    item_set_text(&items[3], std::string_view(text, strnlen(text, message_size - 1)));
    log_data(row);
  }
  return 1;
}

// The board's log cleared: the status flags written back with the clear bit.
bool clear_board_log() {
  std::uint8_t status[QMB_STATUS_MAX];
  int result = qmb_read_status(status);
  if (result == QMB_DONE) {
    std::uint8_t block[QMB_STATUS_MAX];
    std::size_t length = qmb_parameter_block(
        status, static_cast<std::uint16_t>(le_get16(status + QMB_ST_FLAGS) | QMB_FLAG_CLEAR_LOG), 0, block);
    std::uint8_t reply[QMB_REPLY_HEADER];
    qmb_packet packet = qmb_make_packet(block, length, reply, sizeof reply);
    result = qmb_send_packet(qmb_fd, QMB_SENDPKT, &packet);
  }
  if (result == QMB_FAILED) write_log(stderr, "tvgrmbd : rmb_cntrl_set():QMB_SENDPKT ioctl failed\n");
  return result == QMB_DONE;
}

}  // namespace

OBJECT_T* entries_init() { return rmb_create_object("entries", 0, 4, entries_attributes); }

OBJECT_T* event_init(int row) { return rmb_create_row("event", row, row_size, event_attributes); }

int do_event() {
  rmb_trace("tvgrmbd : Updating Event Group variables  \n");
  if (first_call) {
    OBJECT_T* entries = entries_init();
    if (entries == nullptr || log_data(entries) != 0) {
      write_log(stderr, "tvgrmbd : entries_init() : failed \n");
      return -1;
    }
    first_call = false;
  }
  return update() == 0 ? 0 : 1;
}

int event_entries_set(int operation, OBJECT_T*, ITEM_T* item, void* value) {
  if (item->index != 0) {
    write_log(stderr, "tvgrmbd : set for event entries failed \n");
    return -1;
  }
  rmb_trace("tvgrmbd : tvkRmbEventEntries set routine is called \n");
  std::int32_t entries = 0;
  std::memcpy(&entries, value, sizeof entries);
  // Only a clear is taken; any other number is refused before anything is done.
  if (entries != 0) return -1;
  if (operation != SET_SET) return 0;
  if (!clear_board_log()) {
    write_log(stderr, "tvgrmbd : Event log clear ioctl failed\n");
    return -1;
  }
  rmb_trace("tvgrmbd : Deleting Logical objects for Event Group Variables \n");
  delete_rows(false);
  written_rows = 0;
  force = true;
  update();
  return 0;
}

void event_reset() {
  first_call = true;
  force = true;
  kept_total = 0;
  written_rows = 0;
  kept_time = 0;
}
