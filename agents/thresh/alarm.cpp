// Alarm rows: creation with the template's defaults, the set handler with its accept table
// and row states, and removal.
#include "agents/thresh/alarm.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agents/thresh/misc.h"
#include "agents/thresh/thresh.h"

namespace {

// The data area in attribute order, without gaps: byte arrays only, so nothing pads it.
struct alarm_data {
  char index[4];
  char interval[4];
  char variable[alarm_text_size];
  char sample_type[4];
  char value[4];
  char startup[4];
  char rising[4];
  char falling[4];
  char permanence[4];
  char owner[alarm_text_size];
  char status[4];
  char severity[4];
  char description[alarm_text_size];
};
// Ten 4-byte fields and three texts make 40 + 3 * alarm_text_size. new_alarm_row requests
// alarm_data_size bytes but places values by offsetof, so a field added without changing the
// constant has to stop the build.
static_assert(sizeof(alarm_data) == alarm_data_size);

struct column_row {
  const char* name;
  int size;
  int type;
  int access;
  std::size_t offset;
};

// The position in this array is the column number that alarm_get, alarm_set and set_alarm work
// with, so the order must match the alarm_ column constants. Columns with access RD get no set
// handler in new_alarm_row.
constexpr column_row columns[alarm_columns] = {
    {.name = "tvkMeAlarmIndex", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(alarm_data, index)},
    {.name = "tvkMeAlarmInterval", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(alarm_data, interval)},
    {.name = "tvkMeAlarmVariable", .size = alarm_text_size, .type = OID, .access = RD_WR,
     .offset = offsetof(alarm_data, variable)},
    {.name = "tvkMeAlarmSampleType", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(alarm_data, sample_type)},
    {.name = "tvkMeAlarmValue", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(alarm_data, value)},
    {.name = "tvkMeAlarmStartupAlarm", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(alarm_data, startup)},
    {.name = "tvkMeAlarmRisingThreshold", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(alarm_data, rising)},
    {.name = "tvkMeAlarmFallingThreshold", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(alarm_data, falling)},
    {.name = "tvkMeAlarmPermanence", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(alarm_data, permanence)},
    {.name = "tvkMeAlarmOwner", .size = alarm_text_size, .type = STRING, .access = RD_WR,
     .offset = offsetof(alarm_data, owner)},
    {.name = "tvkMeAlarmStatus", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(alarm_data, status)},
    {.name = "tvkMeAlarmSeverity", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(alarm_data, severity)},
    {.name = "tvkMeAlarmExtendedDescription", .size = alarm_text_size, .type = STRING,
     .access = RD_WR, .offset = offsetof(alarm_data, description)},
};

// Accepted by mib_name: it begins with a letter and holds only letters, digits and dots.
constexpr const char* default_variable = "enterprises.3997711.1.2.5.4.1.1";

// Template defaults of the numeric columns (the texts but the variable are empty).
struct default_row {
  int column;
  int32_t value;
};
// The status starts as invalid because status_ok then lets a create request through. new_alarm_row
// stores these directly, without alarm_value_ok, which is how the interval can be 1 although a SET
// of 1 is refused.
constexpr default_row defaults[] = {
    {.column = alarm_interval, .value = 1},
    {.column = alarm_sample_type, .value = sample_absolute},
    {.column = alarm_startup, .value = startup_rising},
    {.column = alarm_permanence, .value = permanence_dropped},
    {.column = alarm_status, .value = status_invalid},
    {.column = alarm_severity, .value = 1},
};

// Kept in ascending index order, which lowest_free_index depends on. A list keeps the addresses of
// its other elements valid on insertion and removal, so an alarm_row pointer lasts until its own
// row is erased.
std::list<alarm_row> rows;

// The template is not flagged in the row itself: moving alarm_next_index on turns the former
// template into an ordinary row.
bool is_template(const alarm_row& row) { return row.index == alarm_next_index(); }

alarm_row* row_of(const OBJECT_T* object) {
  for (alarm_row& row : rows)
    if (row.object == object) return &row;
  return nullptr;
}

// Frees nothing; the row stays in the list and in object_list until free_alarm_row is called for
// it.
void mark_for_deletion(alarm_row& row) {
  row.marked = true;
  row.countdown = deletion_countdown;
}

int32_t integer_value(const void* value) {
  int32_t n;
  std::memcpy(&n, value, sizeof n);
  return n;
}

// Requires a NUL within the smaller of size and alarm_text_size. With a limit of 4, "abc" passes
// (3 < 4), while four characters without a NUL give 4 and fail. A size of zero or less is refused
// before it is converted to size_t.
bool text_fits(const void* value, int size) {
  int limit = size < alarm_text_size ? size : alarm_text_size;
  return limit > 0 && strnlen(static_cast<const char*>(value), static_cast<std::size_t>(limit)) <
                          static_cast<std::size_t>(limit);
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Accepts "1.3.6" and ".1.3.6", one leading dot being skipped. "1..3" fails at its second dot,
// where no digit came before, and "1.3." fails at the final return; "" and "." fail at the first
// test.
bool dotted_decimal(const char* text) {
  const char* p = text[0] == '.' ? text + 1 : text;
  if (*p == '\0') return false;
  bool digit_before = false;
  for (; *p != '\0'; ++p) {
    if (*p == '.') {
      if (!digit_before) return false;
      digit_before = false;
    } else if (std::isdigit(static_cast<unsigned char>(*p))) {
      digit_before = true;
    } else {
      return false;
    }
  }
  return digit_before;
}

// The leading letter keeps names apart from dotted numbers, and also refuses the empty text, which
// alarm_variable_ok accepts by itself.
bool mib_name(const char* text) {
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (!is_name_char(*p)) return false;
  return true;
}

// The status column: 1, 2 and 4 only; a create request only on a row that is neither valid
// (1, 5) nor under creation (3).
bool status_ok(const alarm_row& row, int32_t value) {
  if (value != status_valid && value != status_create_request && value != status_invalid)
    return false;
  int32_t now = alarm_get(row, alarm_status);
  return !(value == status_create_request &&
           (now == status_valid || now == status_under_creation || now == status_unreadable));
}

// Whether a refused value of the column turns a row under creation invalid.
bool refusal_invalidates(int column) {
  // The thresholds are not listed because alarm_value_ok takes any 4-byte value for them, and
  // set_alarm passes a size of at least 4. A refused status returns from set_alarm before this is
  // asked.
  switch (column) {
    case alarm_interval:
    case alarm_variable:
    case alarm_sample_type:
    case alarm_startup:
    case alarm_permanence:
    case alarm_owner:
    case alarm_severity:
    case alarm_description:
      return true;
    default:
      return false;
  }
}

// Expects a value that status_ok has accepted, so the default case stands for status_invalid
// alone.
int apply_status(alarm_row& row, int32_t value) {
  int32_t was = alarm_get(row, alarm_status);
  switch (value) {
    case status_valid:
      // A fresh first reading on the next pass, unless the row was valid already.
      if (was != status_valid && was != status_unreadable) row.baseline = false;
      alarm_set(row, alarm_status, status_valid);
      return 0;
    case status_create_request:
      // Set before the new template is made, and kept if that fails; the row's file is then
      // written with the changed status before -1 is returned.
      alarm_set(row, alarm_status, status_under_creation);
      if (new_alarm_row(1) == nullptr) {
        log_data(row.object);
        return -1;
      }
      do_thresh_misc();  // publishes the new template's index at once
      return 0;
    default:
      // The template must not be marked, since the next create request needs it; free_alarm_row
      // refuses it as well.
      if (!is_template(row)) mark_for_deletion(row);
      alarm_set(row, alarm_status, status_invalid);
      return 0;
  }
}

}  // namespace

std::list<alarm_row>& alarm_rows() { return rows; }

const ITEM_T* alarm_item(const alarm_row& row, int column) {
  return object_items(row.object) + column;
}

// For the 4-byte columns only; the text columns are reached through alarm_item.
int32_t alarm_get(const alarm_row& row, int column) {
  return item_get_i32(object_items(row.object) + column);
}

void alarm_set(alarm_row& row, int column, int32_t value) {
  item_set_i32(object_items(row.object) + column, value);
}

int lowest_free_index() {
  // Rows are kept in index order.
  int n = 1;
  // With rows 1, 2 and 4, n goes from 1 to 3 and the scan stops at 4, giving 3. An empty list
  // gives 1. This works only while the rows are in ascending order.
  for (const alarm_row& row : rows) {
    if (row.index > n) break;
    if (row.index == n) ++n;
  }
  return n;
}

alarm_row* new_alarm_row(int renumber) {
  // Has to come before the new row exists: the number is searched among the present rows, and
  // is_template then recognises the new row by it. With renumber 0, as at start-up, the index
  // already set is used.
  if (renumber != 0) set_alarm_next_index(lowest_free_index());
  int index = alarm_next_index();
  char path[OBJECT_PATH_SIZE];
  if (std::snprintf(path, sizeof path, "%s/%s.%d", threshold_directory(), "entry", index) >=
      static_cast<int>(sizeof path))
    return nullptr;
  OBJECT_T* object =
      create_object(&object_list, next_object_id(), path, 1, alarm_data_size, alarm_columns);
  if (object == nullptr) return nullptr;
  ITEM_T* items = object_items(object);
  char* data = object_data(object);
  for (int i = 0; i < alarm_columns; ++i)
    define_item(i, &items[i], columns[i].name, columns[i].size, columns[i].type,
                columns[i].access, ENABLED, data + columns[i].offset,
                columns[i].access == RD ? nullptr : set_alarm);
  item_set_i32(&items[alarm_index], index);
  item_set_text(&items[alarm_variable], default_variable);
  for (const default_row& d : defaults) item_set_i32(&items[d.column], d.value);

  auto at = rows.begin();
  while (at != rows.end() && at->index <= index) ++at;
  // Goes in behind all rows with an index up to its own, so 3 added to 1, 2 and 4 lands before 4
  // and the order holds.
  alarm_row& row = *rows.insert(at, alarm_row{.index = index, .object = object});
  log_data(object);
  return &row;
}

// The row must still be alive, because is_template reads it before the list is searched. On
// success the caller's pointer is dangling.
int free_alarm_row(alarm_row* row) {
  if (row == nullptr || is_template(*row)) return -1;
  for (auto at = rows.begin(); at != rows.end(); ++at) {
    if (&*at != row) continue;
    // Done before the erase, which destroys the node that at->object is read from.
    delete_object(&object_list, at->object, 0);
    rows.erase(at);
    return 0;
  }
  return -1;
}

bool alarm_variable_ok(const char* text, int size) {
  if (!text_fits(text, size)) return false;
  return text[0] == '\0' || dotted_decimal(text) || mib_name(text);
}

bool alarm_value_ok(int column, const void* value, int size) {
  int32_t n = size >= 4 ? integer_value(value) : 0;
  switch (column) {
    case alarm_interval:
      // Compared as unsigned: 0 and 1 are refused.
      return size >= 4 && static_cast<uint32_t>(n) > 1;
    case alarm_variable:
      return alarm_variable_ok(static_cast<const char*>(value), size);
    case alarm_sample_type:
      return size >= 4 && n >= sample_absolute && n <= sample_no_falling;
    case alarm_startup:
      return size >= 4 && n >= 1 && n <= 3;
    case alarm_rising:
    case alarm_falling:
      return size >= 4;
    case alarm_permanence:
      return size >= 4 && (n == permanence_dropped || n == permanence_kept);
    case alarm_owner:
    case alarm_description:
      return text_fits(value, size);
    case alarm_severity:
      return size >= 4 && n >= 1 && n <= 6;
    default:
      return false;
  }
}

// Any operation but SET_SET is a check that stores no new value. A refusal can still change the
// row, though, even during a check.
int set_alarm(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  alarm_row* row = row_of(object);
  if (row == nullptr) return -1;
  int column = item->index;
  // The runtime's value buffer holds at least the attribute's size and a NUL.
  int size = item->size > 4 ? item->size : 4;
  // Handled apart from the other columns because what is allowed depends on the row's present
  // status and not on the value alone; alarm_value_ok would refuse this column.
  if (column == alarm_status) {
    int32_t n = integer_value(value);
    if (!status_ok(*row, n)) return -1;
    return operation == SET_SET ? apply_status(*row, n) : 0;
  }
  if (!alarm_value_ok(column, value, size)) {
    // A severity of 9 sent to a row under creation makes it invalid, marks it for deletion and
    // writes its file. The same value sent to a valid row is only refused, and the row stays as it
    // was.
    if (refusal_invalidates(column) && alarm_get(*row, alarm_status) == status_under_creation &&
        !is_template(*row)) {
      alarm_set(*row, alarm_status, status_invalid);
      mark_for_deletion(*row);
      log_data(row->object);
    }
    return -1;
  }
  if (operation != SET_SET) return 0;
  if (item->type == STRING || item->type == OID)
    item_set_text(item, static_cast<const char*>(value));
  else
    item_set_i32(item, integer_value(value));
  return 0;
}

// Drops the rows but not their objects; agent_cleanup has emptied object_list before it calls
// this.
void alarm_rows_reset() { rows.clear(); }
