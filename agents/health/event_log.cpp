// The management event log: the refresh by the driver's change counter, the rows, the
// condition, the side effects and the SETs.
#include "agents/health/event_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agentlib/log.h"
#include "agentlib/server/segment.h"
#include "agents/health/corr_log.h"
#include "agents/health/devices.h"
#include "agents/health/event_text.h"
#include "agents/health/health.h"
#include "agents/health/report.h"
#include "platform/dev/csm.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"

namespace {

using tvk::le_get16;
using tvk::le_get32;
using tvk::le_put16;
using tvk::le_put32;

// Keeps a registry copy of the driver's event log in step with the driver. Each poll reads the
// driver's log state and compares its change counter with the saved one, then keeps the list,
// reads one entry or reloads the log. The entries in evl.list are what the condition, the
// processor flags and the traps are worked out from; the registry rows are written beside them for
// readers. A SET goes the other way: it is checked, sent to the driver as a pass-through block,
// and shown by a new poll or by a change to the row's item.
constexpr int status_size = 8;
constexpr int row_size = 420;
constexpr int desc_size = 256;
constexpr int free_size = 128;
// The last four bytes of a row: 288 + 128 = 416, and 416 + 4 = 420. No attribute covers them;
// store_event writes the number of free-form bytes it copied there.
constexpr int free_count_offset = 416;
constexpr std::size_t single_room = 294;  // a 312-byte block
constexpr std::size_t bulk_room = tvk::EVT_BULK_ROOM;
constexpr int too_small_tries = 4;  // "too small" answers before the bulk pass gives up
constexpr int log_supported = 3, log_clear = 4, repaired = 6;

// Indexes into a row's items, so the order must match row_attributes. set_event_log also compares
// ROW_SEVERITY with the index of the item being set.
enum row_attribute : int {
  ROW_NUMBER, ROW_SEVERITY, ROW_CLASS, ROW_CODE, ROW_COUNT, ROW_INITIAL, ROW_UPDATE, ROW_DESC,
  ROW_FREE
};

constexpr health_attribute status_attributes[] = {
    {.name = "tvkHeEventLogSupported", .type = SIGNED, .size = 4, .offset = 0, .access = RD_WR,
     .handler = set_event_log},
    {.name = "tvkHeEventLogCondition", .type = SIGNED, .size = 4, .offset = 4},
};
constexpr health_attribute row_attributes[] = {
    {.name = "tvkHeEventLogEntryNumber", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeEventLogEntrySeverity", .type = SIGNED, .size = 4, .offset = 4,
     .access = RD_WR, .handler = set_event_log},
    {.name = "tvkHeEventLogEntryClass", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeEventLogEntryCode", .type = SIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeEventLogEntryCount", .type = SIGNED, .size = 4, .offset = 16},
    {.name = "tvkHeEventLogInitialTime", .type = RAW, .size = 6, .offset = 20},
    {.name = "tvkHeEventLogUpdateTime", .type = RAW, .size = 6, .offset = 26},
    {.name = "tvkHeEventLogErrorDesc", .type = STRING, .size = desc_size, .offset = 32},
    {.name = "tvkHeEventLogFreeFormData", .type = RAW, .size = free_size, .offset = 288},
};

// The kinds of entry that count towards the log's condition.
constexpr struct {
  std::uint16_t event_class, code;
} counted[] = {
    {5, 1},   {5, 2},   {3, 1},   {3, 2},   {3, 3},   {3, 5},   {3, 6},  {3, 8},  {3, 9},
    {3, 10},  {3, 11},  {3, 12},  {4, 1},   {6, 1},   {7, 1},   {7, 2},  {7, 3},  {7, 4},
    {8, 1},   {9, 5},   {9, 7},   {11, 2},  {11, 3},  {11, 7},  {11, 12}, {13, 1}, {13, 2},
    {13, 3},  {14, 1},  {14, 2},  {14, 3},  {14, 4},  {20, 1},  {20, 2},
};

constexpr const char* cache_text =
    "Cache accelerator parity error occured. A cache module needs to be replaced.";

// The entries by number, each a copy of exactly its size.
using event_list = std::map<std::uint32_t, std::vector<std::uint8_t>>;

// The driver's log state as last seen: the number of the newest entry and the change counter.
struct log_state {
  std::uint32_t newest = 0;
  std::uint32_t counter = 0;
};

// What lasts from one poll to the next. memory_state and cache_state are 2 while no unrepaired
// entry of their kind is listed and 3 otherwise; starting at 2 means that an entry found by the
// first refresh already raises its trap.
struct event_log_state {
  bool first_status = true;
  bool first_refresh = true;
  log_state saved;
  bool cleared = false;
  condition_filter filter;
  written_copy status_written;
  int memory_state = 2;
  int cache_state = 2;
  event_list list;
};

event_log_state evl;

// Reads the little-endian fields of an entry in place. It owns nothing, so the block or list copy
// behind it must outlive the view and hold at least the fixed part of an entry.
struct entry_view {
  const std::uint8_t* e;
  std::uint32_t number() const { return le_get32(e + tvk::EVT_E_NUMBER); }
  int severity() const { return e[tvk::EVT_E_SEVERITY]; }
  int event_class() const { return le_get16(e + tvk::EVT_E_CLASS); }
  int code() const { return le_get16(e + tvk::EVT_E_CODE); }
  std::size_t size() const { return le_get16(e); }
};

// A pass-through block of the room, its header filled for the function and selector.
std::vector<std::uint8_t> make_block(std::size_t room, std::uint32_t function,
                                     std::uint32_t selector) {
  std::vector<std::uint8_t> block(tvk::EVT_HEADER_SIZE + room, 0);
  le_put32(block.data() + tvk::EVT_TOTAL, static_cast<std::uint32_t>(block.size()));
  le_put32(block.data() + tvk::EVT_FUNCTION, function);
  le_put32(block.data() + tvk::EVT_WORD8, 0);
  le_put32(block.data() + tvk::EVT_SELECTOR, selector);
  // The first two bytes after the header tell the driver how much room there is. In an answer the
  // same two bytes hold the entry's size, or the size needed when the room was too small.
  le_put16(block.data() + tvk::EVT_HEADER_SIZE, static_cast<std::uint32_t>(room));
  return block;
}

// The driver's answer: what the ioctl returned, or errno when it failed.
int pass_through(std::vector<std::uint8_t>* block) {
  // Callers compare one number with the EVT_ codes, whether the driver gave it as a return value
  // or through errno.
  int r = tvk::dev_ioctl(dev_tevt, tvk::EVT_PASSTHROUGH, block->data(), block->size());
  return r == -1 ? errno : r;
}

const std::uint8_t* entry_of(const std::vector<std::uint8_t>& block) {
  return block.data() + tvk::EVT_HEADER_SIZE;
}

// One read; a room too small is grown to the size the driver needs and asked once more.
int read_event(std::vector<std::uint8_t>* block, std::uint32_t selector) {
  *block = make_block(single_room, tvk::EVT_READ, selector);
  int result = pass_through(block);
  if (result == tvk::EVT_TOO_SMALL) {
    // The needed size must be taken out before the block is replaced, because the new block starts
    // out zeroed.
    std::size_t needed = le_get16(entry_of(*block));
    *block = make_block(needed + 2, tvk::EVT_READ, selector);
    // There is no third try: if the entry has outgrown the new room as well, the caller gets
    // EVT_TOO_SMALL.
    result = pass_through(block);
  }
  return result;
}

OBJECT_T* find_row(std::uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "event_log.%lu", static_cast<unsigned long>(number));
  return health_find(name);
}

// The 6-byte time of the row: the year as a big-endian number, then the rest unchanged.
void put_time(ITEM_T* item, const std::uint8_t* t) {
  // The first two bytes are the century and the year within it: 20 and 24 give 2024, which is
  // 0x07E8 and is stored as 07 E8. Two bytes replace two bytes, so the other four keep their
  // places.
  unsigned year = 100u * t[0] + t[1];
  char* v = item_value(item);
  v[0] = static_cast<char>(year >> 8);
  v[1] = static_cast<char>(year & 0xFF);
  std::memcpy(v + 2, t + 2, 4);
  item->len = 6;
}

// Writes the entry's row and puts a copy into the list. An entry whose size is below the
// header or beyond the room it came in is refused. 0, or -1 when refused or the row cannot
// be made.
int store_event(const std::uint8_t* e, std::size_t room, event_list* list) {
  entry_view v{e};
  // The lower bound keeps the subtraction of EVT_ENTRY_MIN below from wrapping round; the upper
  // bound keeps the copies inside the block that was read.
  if (v.size() < tvk::EVT_ENTRY_MIN || v.size() > room) {
    write_log(stderr, "ERROR: event %lu has a size of %lu bytes, refused\n",
              static_cast<unsigned long>(v.number()), static_cast<unsigned long>(v.size()));
    return -1;
  }
  // A row that exists is written over, so an entry whose count or severity changed keeps its
  // object.
  OBJECT_T* row = find_row(v.number());
  if (row == nullptr) {
    char file[32];
    std::snprintf(file, sizeof file, "event_log.%lu", static_cast<unsigned long>(v.number()));
    row = health_create(file, 1, row_size, row_attributes);
  }
  if (row == nullptr) return -1;
  ITEM_T* items = object_items(row);
  item_set_i32(&items[ROW_NUMBER], static_cast<std::int32_t>(v.number()));
  item_set_i32(&items[ROW_SEVERITY], v.severity());
  item_set_i32(&items[ROW_CLASS], v.event_class());
  item_set_i32(&items[ROW_CODE], v.code());
  item_set_i32(&items[ROW_COUNT], static_cast<std::int32_t>(le_get32(e + tvk::EVT_E_COUNT)));
  put_time(&items[ROW_INITIAL], e + tvk::EVT_E_INITIAL);
  put_time(&items[ROW_UPDATE], e + tvk::EVT_E_UPDATE);
  char text[desc_size];
  event_entry_text(e, text, sizeof text);
  item_set_text(&items[ROW_DESC], text);
  // With the 28-byte fixed part that event_entry_text assumes, an entry of 60 bytes gives 32
  // free-form bytes, and one of 200 bytes is cut to 128.
  std::size_t copied = std::min<std::size_t>(v.size() - tvk::EVT_ENTRY_MIN, free_size);
  std::memcpy(item_value(&items[ROW_FREE]), e + tvk::EVT_ENTRY_MIN, copied);
  // The item's length is 128 whatever was copied; the count stored next tells how many bytes came
  // from this entry.
  items[ROW_FREE].len = free_size;
  le_put32(reinterpret_cast<std::uint8_t*>(object_data(row)) + free_count_offset,
           static_cast<std::uint32_t>(copied));
  // The list takes the entry only after its row is written. During a reload, an entry that fails
  // here is missing from the fresh list, so a row it had before is deleted by the merge.
  if (log_data(row) != 0) return -1;
  (*list)[v.number()].assign(e, e + v.size());
  return 0;
}

// The bulk pass: every entry's row, by position. The driver's last answer; "too small"
// answers end it after a few.
int read_all() {
  // Only the rows matter in this pass; the list is a throwaway that store_event needs, and reload
  // builds the lasting one.
  event_list pass;
  int result = tvk::EVT_NONE;
  int too_small = 0;
  for (std::uint32_t k = 0;;) {
    std::vector<std::uint8_t> block = make_block(bulk_room, tvk::EVT_READ, k);
    result = pass_through(&block);
    if (result == tvk::EVT_ENTRY) {
      store_event(entry_of(block), bulk_room, &pass);
      ++k;
    } else if (result == tvk::EVT_TOO_SMALL) {
      write_log(stderr, "FAILURE Event log buffer is too small.\n");
      // The position does not advance, so the same entry is asked for again. The count is never
      // set back, so the limit of four holds for the whole pass.
      if (++too_small >= too_small_tries) break;
    } else {
      if (result != tvk::EVT_NONE) write_log(stderr, " Invalid error code returned.\n");
      break;
    }
  }
  return result;
}

// The worst condition among the counted kinds, or CONDITION_OK for an empty list. A counted entry
// of severity 9 beside an uncounted one of severity 15 gives CONDITION_DEGRADED.
int list_condition(const event_list& list) {
  int condition = CONDITION_OK;
  for (const auto& [number, copy] : list) {
    entry_view v{copy.data()};
    if (event_counts(v.event_class(), v.code()))
      condition = std::max(condition, severity_condition(v.severity()));
  }
  return condition;
}

bool any_entry(const event_list& list, int event_class, int code) {
  for (const auto& [number, copy] : list) {
    entry_view v{copy.data()};
    // Severity 6 is what mark_repaired sets, so a repaired entry no longer matches.
    if (v.severity() > 6 && v.event_class() == event_class && v.code() == code) return true;
  }
  return false;
}

// The processors' threshold flags, posted only while the standard equipment agent has
// consumed the last ones.
void post_cpu_flags(const event_list& list) {
  stdeq_shm* shm = segment_attach_existing();
  if (shm == nullptr) return;
  if (!segment_consumed(shm)) {
    segment_detach(shm);
    return;
  }
  // The count comes from shared memory, so it is capped at the size of the arrays.
  int cpus = std::min<int>(shm->cpu_count, SEGMENT_CPUS);
  // Flags are rebuilt from nothing, which is how a processor loses its flag once its entry is
  // repaired or gone.
  for (int i = 0; i < cpus; ++i) shm->cpu_threshold_passed[i] = 0;
  for (const auto& [number, copy] : list) {
    entry_view v{copy.data()};
    if (v.severity() <= 6 || v.event_class() != 5 || v.code() != 1) continue;
    // The match needs two free-form bytes, the socket in byte 0 and the slot in byte 1.
    if (copy.size() < tvk::EVT_ENTRY_MIN + 2) continue;
    const std::uint8_t* data = copy.data() + tvk::EVT_ENTRY_MIN;
    for (int i = 0; i < cpus; ++i) {
      // The casts make both sides unsigned bytes, so values above 127 still compare equal if the
      // segment's fields are signed.
      if (static_cast<std::uint8_t>(shm->cpu_slot[i]) == data[1] &&
          static_cast<std::uint8_t>(shm->cpu_socket[i]) == data[0]) {
        shm->cpu_threshold_passed[i] = 1;
        break;
      }
    }
  }
  // Posted only after the flags are complete, so the reader is not told of a half-written set.
  segment_post_done(shm);
  segment_detach(shm);
}

void scan_event_list(const event_list& list) {
  post_cpu_flags(list);
  int memory = any_entry(list, 3, 1) ? 3 : 2;
  // The trap goes out on the step from 2 to 3 only. Further entries of the kind stay silent until
  // a scan finds none unrepaired and the state falls back to 2.
  if (evl.memory_state == 2 && memory != 2) corr_replacement_trap();
  evl.memory_state = memory;
  int cache = any_entry(list, 4, 1) ? 3 : 2;
  if (evl.cache_state == 2 && cache != 2)
    send_trap(nullptr, nullptr, 0, cache_text, CACHE_PARITY_TRAP);
  evl.cache_state = cache;
}

// The walk by number and the merge: rows of entries no longer there are deleted. 0, or the
// driver's answer that ended the walk.
int reload() {
  int bulk = read_all();
  // "Too small" does not stop the reload, because the walk below can enlarge its room for each
  // entry.
  if (bulk != tvk::EVT_NONE && bulk != tvk::EVT_TOO_SMALL) return bulk;
  event_list fresh;
  std::uint32_t selector = 0;
  for (;;) {
    std::vector<std::uint8_t> block;
    int result = read_event(&block, selector);
    if (result == tvk::EVT_NONE) break;
    if (result != tvk::EVT_ENTRY) return result;
    entry_view v{entry_of(block)};
    // The walk continues after the number the driver returned, not the one asked for, so gaps in
    // the numbering are skipped.
    std::uint32_t next = v.number() + 1;
    store_event(v.e, block.size() - tvk::EVT_HEADER_SIZE, &fresh);
    if (next == 0) break;  // the highest number there is
    selector = next;
  }
  // Reached only when the walk ran to its end. A walk broken off by an error has returned already,
  // so it deletes no rows and leaves the old list in place.
  for (const auto& [number, copy] : evl.list) {
    if (fresh.count(number) != 0) continue;
    OBJECT_T* row = find_row(number);
    if (row == nullptr) {
      write_log(stderr, "Error: cannot find event log entry object in %s/event_log.%lu\n",
                registry_dir, static_cast<unsigned long>(number));
      continue;
    }
    delete_object(&object_list, row, 0);
  }
  evl.list = std::move(fresh);
  return 0;
}

int refresh_event_list(int* condition) {
  std::uint8_t block[tvk::EVT_STATE_SIZE] = {};
  if (tvk::dev_ioctl(dev_tevt, tvk::EVT_JALOG, block, sizeof block) != 0) {
    write_log(stderr, "ERROR: ioctl dev_tevt EVT_JALOG failed!\n");
    return -1;
  }
  log_state now{.newest = le_get32(block), .counter = le_get32(block + 5)};
  bool single = false;
  if (evl.first_refresh) {
    evl.first_refresh = false;
    evl.list.clear();
  } else {
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFFF to 0 the difference is 1.
    // A difference of 1 reads just the newest entry; a larger one reloads the log.
    std::uint32_t d = now.counter - evl.saved.counter;
    if (d == 0 && !evl.cleared) {
      *condition = list_condition(evl.list);
      return 0;
    }
    single = d == 1;
  }
  evl.saved = now;
  if (single) {
    std::vector<std::uint8_t> read;
    // Returning 0 without touching *condition lets the status still be updated, with the
    // CONDITION_OTHER that poll_event_log started from.
    if (read_event(&read, now.newest) != tvk::EVT_ENTRY) return 0;
    entry_view v{entry_of(read)};
    // The driver can answer with an entry other than the one asked for, so the number is checked
    // before the entry is stored.
    if (v.number() != now.newest) {
      write_log(stderr, "ERROR: event number %lu not found!\n",
                static_cast<unsigned long>(now.newest));
      return 0;
    }
    store_event(v.e, read.size() - tvk::EVT_HEADER_SIZE, &evl.list);
  } else if (reload() != 0) {
    return 0;
  }
  scan_event_list(evl.list);
  *condition = list_condition(evl.list);
  return 0;
}

int update_event_log_status(int condition) {
  OBJECT_T* status = nullptr;
  if (evl.first_status) {
    status = health_create("event_log_status", 0, status_size, status_attributes);
    // Cleared only once the object exists, so a failed creation is tried again at the next poll.
    if (status != nullptr) evl.first_status = false;
  } else {
    status = health_find("event_log_status");
  }
  if (status == nullptr) return -1;
  ITEM_T* items = object_items(status);
  item_set_i32(&items[0], log_supported);
  item_set_i32(&items[1], condition);
  report_filtered(&evl.filter, condition, SLOT_EVENT_LOG);
  evl.status_written.write_if_changed(status);
  return 0;
}

int clear_log() {
  std::vector<std::uint8_t> block;
  // This read shows whether the log holds an entry at all, and its block gives the size for the
  // clear request.
  if (read_event(&block, 0) != tvk::EVT_ENTRY) return -1;  // nothing to clear
  block = make_block(block.size() - tvk::EVT_HEADER_SIZE, tvk::EVT_CLEAR, 0);
  if (int r = pass_through(&block); r != 0) {
    write_log(stderr, "set_action: EVT_PASSTHROUGH CLEAR ioctl failed! err=%dh\n", r);
    return -1;
  }
  // Keeps refresh_event_list from taking its early exit if the counter has not moved, so the poll
  // that follows reads from the driver again.
  evl.cleared = true;
  return poll_event_log();
}

int mark_repaired(OBJECT_T* row, ITEM_T* item) {
  std::uint32_t number = static_cast<std::uint32_t>(item_get_i32(&object_items(row)[ROW_NUMBER]));
  std::vector<std::uint8_t> block;
  // The entry is read back first because the modify request sends it whole, with only the severity
  // changed.
  if (read_event(&block, number) != tvk::EVT_ENTRY) return -1;
  entry_view v{entry_of(block)};
  if (v.number() != number) return -1;
  // Noted now because v looks into the block, which the modify call hands to the driver again.
  bool post_entry = v.event_class() == 10;
  le_put32(block.data() + tvk::EVT_FUNCTION, tvk::EVT_MODIFY);
  le_put32(block.data() + tvk::EVT_WORD8, 0);
  le_put32(block.data() + tvk::EVT_SELECTOR, number);
  block[tvk::EVT_HEADER_SIZE + tvk::EVT_E_SEVERITY] = repaired;
  if (int r = pass_through(&block); r != 0) {
    write_log(stderr, "set_action: EVT_PASSTHROUGH MODIFY ioctl failed! err=%dh\n", r);
    return -1;
  }
  if (post_entry) {
    const std::uint8_t zeros[9] = {};
    // A failure here is only logged: the driver has already accepted the repair, so the SET still
    // succeeds.
    if (write_rom_variable("TKHPMS", zeros, sizeof zeros) != 0)
      write_log(stderr, "reset POST EV TKHPMS failed!\n");
  }
  item_set_i32(item, repaired);
  return 0;
}

}  // namespace

// The repaired severity, 6, falls below both limits and gives CONDITION_OK, so a repaired entry
// stops weighing on the log's condition.
int severity_condition(int severity) {
  if (severity >= 15) return CONDITION_FAILED;
  if (severity >= 9) return CONDITION_DEGRADED;
  return CONDITION_OK;
}

bool event_counts(int event_class, int code) {
  for (const auto& c : counted)
    if (c.event_class == event_class && c.code == code) return true;
  return false;
}

int poll_event_log() {
  if (dev_tevt < 0) return 0;
  // Stays in the status when the refresh succeeds without working out a condition.
  int condition = CONDITION_OTHER;
  if (refresh_event_list(&condition) != 0) return -1;
  return update_event_log_status(condition);
}

int set_event_log(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  if (value == nullptr) return -1;
  std::int32_t wanted = 0;
  // Copied rather than cast, since the pointer need not be aligned; it must point to at least four
  // bytes.
  std::memcpy(&wanted, value, sizeof wanted);
  switch (item->index) {
    // Index 0 can only be the status object's first item here, because a row's item 0, its number,
    // has no set handler.
    case 0:
      if (wanted != log_clear) return -1;
      // Other operations only check the value; nothing reaches the driver before SET_SET.
      return operation == SET_SET ? clear_log() : 0;
    case ROW_SEVERITY:
      if (wanted != repaired) return -1;
      return operation == SET_SET ? mark_repaired(object, item) : 0;
    default:
      return -1;
  }
}

// Puts first_refresh and first_status back to true, so the next poll reloads the whole log and
// creates the status object anew. The rows in the registry are not deleted here.
void forget_event_log() { evl = event_log_state{}; }
