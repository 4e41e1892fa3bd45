// The skeleton agent: the smallest complete agent of the runtime, built once per package. It
// publishes a scalar group and two table rows whose attributes cover the SET cases (with
// and without a set handler, read-only, disabled), counts its polls, and raises the traps
// that a request file asks for. Tests and new agents use it as a stand-in for a real agent.
// It starts as every agent does (common options, then the single-instance lock, then its
// files), and its clean-up removes its whole directory, as the server package's agents do.
//
// Options: the common ones (-h, -p seconds, -s OK|NOT_OK, -t OK|NOT_OK, -i); -r FILE, a trap
// request file (a system path) read on every poll; -f N, the first N polls fail; -w MS, each
// poll works that many milliseconds (signals do not shorten it); -n ROWS, the entry rows (a
// comma list of numbers and ranges, "1,2,10" or "1-1000"; default "1,2"); -d ROW, that entry
// row's name attribute is disabled; -x, the extra objects: the two-index rows "pair.1.1",
// "pair.1.2", "pair.2.1" and the scalar group "ident" with OID attributes; -b MS, the start
// takes that many milliseconds once its files are written, and fails when a stop is asked
// meanwhile.
// Trap request lines: "<trap number> <object> <indices> <text>", where the object is one of
// the agent's objects ("misc", "entry.<n>", "pair.<a>.<b>", "ident") or "-", and the indices
// a comma list ("0,1") or "-". The file is removed once read; write it elsewhere and rename
// it into place.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/options.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"
#include "agentlib/files.h"
#include "agentlib/log.h"
#include "platform/fs.h"

list_node* object_list = nullptr;

namespace {

// Attribute positions of the scalar group "skeleton/misc".
enum misc_index : int {
  misc_polls = 0,  // UNSIGNED RD: polls made
  misc_label,      // STRING 32 RD/WR, no handler
  misc_level,      // SIGNED RD/WR, handler: 0..100, the file rewritten by the runtime
  misc_mark,       // SIGNED WR, handler: stores and returns 1 (no rewrite by the runtime)
  misc_hidden,     // UNSIGNED RD/WR DISABLED
  misc_locked,     // SIGNED RD with a handler that would accept
  misc_blob,       // RAW 2000 RD/WR, no handler: larger than any message's value
  misc_note,       // RAW 64 RD/WR, handler: keeps the value at the length it was given
  misc_count
};

// Attribute positions of the rows "skeleton/entry.<n>".
enum entry_index : int {
  entry_number = 0,  // SIGNED RD
  entry_name,        // STRING 16 RD/WR, no handler
  entry_value,       // UNSIGNED RD/WR, handler: at most 1000
  entry_count
};

// Attribute positions of the two-index rows "skeleton/pair.<a>.<b>".
enum pair_index : int {
  pair_text = 0,  // STRING 16 RD/WR, no handler
  pair_count,     // UNSIGNED RD: a * 100 + b
  pair_items
};

// Attribute positions of the scalar group "skeleton/ident".
enum ident_index : int {
  ident_oid = 0,  // OID 64 RD/WR, no handler
  ident_empty,    // OID 64 RD, holding an empty text
  ident_items
};

constexpr int label_size = 32;
constexpr int blob_size = 2000;
constexpr int note_size = 64;
constexpr int entry_name_size = 16;
constexpr int pair_text_size = 16;
constexpr int ident_size = 64;
constexpr int max_rows = 100000;
constexpr int pair_rows[][2] = {{1, 1}, {1, 2}, {2, 1}};

OBJECT_T* misc = nullptr;
std::vector<int> entry_rows = {1, 2};
int disabled_row = 0;
bool extra_objects = false;
std::string registry_dir;
std::string trap_requests;
unsigned polls = 0;
int polls_to_fail = 0;
int poll_work_ms = 0;
int start_pause_ms = 0;

int level_handler(int operation, OBJECT_T*, ITEM_T* item, void* value) {
  int32_t level;
  std::memcpy(&level, value, sizeof level);
  if (level < 0 || level > 100) return -1;
  if (operation == SET_SET) item_set_i32(item, level);
  return 0;
}

int mark_handler(int operation, OBJECT_T*, ITEM_T* item, void* value) {
  int32_t mark;
  std::memcpy(&mark, value, sizeof mark);
  if (operation == SET_SET) item_set_i32(item, mark);
  return 1;
}

int accept_handler(int, OBJECT_T*, ITEM_T*, void*) { return 0; }

// A value of any length up to the size, answered at that length.
int note_handler(int operation, OBJECT_T*, ITEM_T* item, void* value) {
  int length = set_value_length();
  if (length < 0 || length > item->size) return -1;
  if (operation == SET_SET) {
    std::memset(item_value(item), 0, static_cast<std::size_t>(item->size));
    std::memcpy(item_value(item), value, static_cast<std::size_t>(length));
    item->len = static_cast<int16_t>(length);
  }
  return 0;
}

int entry_value_handler(int operation, OBJECT_T*, ITEM_T* item, void* value) {
  uint32_t v;
  std::memcpy(&v, value, sizeof v);
  if (v > 1000) return -1;
  if (operation == SET_SET) item_set_u32(item, v);
  return 0;
}

struct item_row {
  const char* name;
  int size;
  int type;
  int access;
  int status;
  set_func handler;
};

constexpr item_row misc_items[misc_count] = {
    {.name = "skelPolls",
     .size = 4,
     .type = UNSIGNED,
     .access = RD,
     .status = ENABLED,
     .handler = nullptr},
    {.name = "skelLabel",
     .size = label_size,
     .type = STRING,
     .access = RD_WR,
     .status = ENABLED,
     .handler = nullptr},
    {.name = "skelLevel",
     .size = 4,
     .type = SIGNED,
     .access = RD_WR,
     .status = ENABLED,
     .handler = level_handler},
    {.name = "skelMark",
     .size = 4,
     .type = SIGNED,
     .access = WR,
     .status = ENABLED,
     .handler = mark_handler},
    {.name = "skelHidden",
     .size = 4,
     .type = UNSIGNED,
     .access = RD_WR,
     .status = DISABLED,
     .handler = nullptr},
    {.name = "skelLocked",
     .size = 4,
     .type = SIGNED,
     .access = RD,
     .status = ENABLED,
     .handler = accept_handler},
    {.name = "skelBlob",
     .size = blob_size,
     .type = RAW,
     .access = RD_WR,
     .status = ENABLED,
     .handler = nullptr},
    {.name = "skelNote",
     .size = note_size,
     .type = RAW,
     .access = RD_WR,
     .status = ENABLED,
     .handler = note_handler},
};

constexpr item_row entry_items[entry_count] = {
    {.name = "skelEntryNumber",
     .size = 4,
     .type = SIGNED,
     .access = RD,
     .status = ENABLED,
     .handler = nullptr},
    {.name = "skelEntryName",
     .size = entry_name_size,
     .type = STRING,
     .access = RD_WR,
     .status = ENABLED,
     .handler = nullptr},
    {.name = "skelEntryValue",
     .size = 4,
     .type = UNSIGNED,
     .access = RD_WR,
     .status = ENABLED,
     .handler = entry_value_handler},
};

constexpr item_row pair_rows_items[pair_items] = {
    {.name = "skelPairText",
     .size = pair_text_size,
     .type = STRING,
     .access = RD_WR,
     .status = ENABLED,
     .handler = nullptr},
    {.name = "skelPairCount",
     .size = 4,
     .type = UNSIGNED,
     .access = RD,
     .status = ENABLED,
     .handler = nullptr},
};

constexpr item_row ident_items_rows[ident_items] = {
    {.name = "skelIdent",
     .size = ident_size,
     .type = OID,
     .access = RD_WR,
     .status = ENABLED,
     .handler = nullptr},
    {.name = "skelIdentEmpty",
     .size = ident_size,
     .type = OID,
     .access = RD,
     .status = ENABLED,
     .handler = nullptr},
};

// A record whose values lie one after another in its data area, in descriptor order.
template <std::size_t N>
OBJECT_T* make_object(const std::string& path, int parse_flag, const item_row (&rows)[N]) {
  int data_size = 0;
  for (const auto& row : rows) data_size += row.size;
  OBJECT_T* object = create_object(&object_list, next_object_id(), path.c_str(), parse_flag,
                                   data_size, static_cast<int>(N));
  if (object == nullptr) return nullptr;
  char* value = object_data(object);
  for (std::size_t i = 0; i < N; ++i) {
    define_item(static_cast<int>(i), object_items(object) + i, rows[i].name, rows[i].size,
                rows[i].type, rows[i].access, rows[i].status, value, rows[i].handler);
    value += rows[i].size;
  }
  return object;
}

void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [-h] [-p seconds] [-s OK|NOT_OK] [-t OK|NOT_OK] [-i] [-r file] "
               "[-f polls] [-w ms] [-n rows] [-d row] [-x] [-b ms]\n",
               program);
}

// "1,2,10" or "1-1000" (or both mixed) into rows; false when a piece does not parse.
bool parse_rows(const char* text, std::vector<int>* rows) {
  rows->clear();
  std::string list(text);
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string piece = list.substr(at, end - at);
    int first = 0;
    int last = 0;
    char tail = 0;
    int n = std::sscanf(piece.c_str(), "%d-%d%c", &first, &last, &tail);
    if (n == 1) last = first;
    if ((n != 1 && n != 2) || first < 0 || last < first ||
        rows->size() + static_cast<std::size_t>(last - first) >= max_rows)
      return false;
    for (int row = first; row <= last; ++row) rows->push_back(row);
    at = end + 1;
  }
  return !rows->empty();
}

// The skeleton's own letters; the common ones are the runtime's.
int skeleton_option(int letter, const char* argument) {
  switch (letter) {
    case 'r':
      trap_requests = argument;
      return OPTION_TAKEN;
    case 'f':
      polls_to_fail = std::atoi(argument);
      return OPTION_TAKEN;
    case 'w':
      poll_work_ms = std::atoi(argument);
      return OPTION_TAKEN;
    case 'n':
      if (parse_rows(argument, &entry_rows)) return OPTION_TAKEN;
      write_log(stderr, "%s: bad -n argument: %s\n", prog_name, argument);
      return OPTION_REFUSED;
    case 'd':
      disabled_row = std::atoi(argument);
      return OPTION_TAKEN;
    case 'x':
      extra_objects = true;
      return OPTION_TAKEN;
    case 'b':
      start_pause_ms = std::atoi(argument);
      return OPTION_TAKEN;
    default:
      return OPTION_DECLINED;
  }
}

constexpr agent_options skeleton_options = {.letters = "hp:s:t:ir:f:w:n:d:xb:",
                                            .messages = option_messages::coded,
                                            .max_poll_interval = 0,
                                            .option = skeleton_option,
                                            .usage = usage};

OBJECT_T* request_object(const std::string& word) {
  std::string name = "skeleton/" + word;
  return find_object(&object_list, 0, name.c_str());
}

void raise_requested_traps() {
  if (trap_requests.empty()) return;
  std::FILE* file = tvk::fs_fopen(trap_requests.c_str(), "r");
  if (file == nullptr) return;
  char line[1024];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    int number = 0;
    char object_word[64] = {};
    char index_word[256] = {};
    int used = 0;
    if (std::sscanf(line, "%d %63s %255s %n", &number, object_word, index_word, &used) < 3)
      continue;
    std::vector<int> indices;
    if (std::strcmp(index_word, "-") != 0) {
      for (char* piece = std::strtok(index_word, ","); piece != nullptr;
           piece = std::strtok(nullptr, ","))
        indices.push_back(std::atoi(piece));
    }
    send_trap(request_object(object_word), indices.empty() ? nullptr : indices.data(),
              static_cast<int>(indices.size()), line + used, number);
  }
  std::fclose(file);
  tvk::fs_unlink(trap_requests.c_str());
}

// Stands for a collection that takes a while, whatever signals arrive meanwhile.
void work() {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(poll_work_ms);
  while (std::chrono::steady_clock::now() < end) {
    struct timespec step {
      .tv_sec = 0, .tv_nsec = 10000000
    };
    nanosleep(&step, nullptr);
  }
}

}  // namespace

int agent_init(int argc, char** argv) {
  registry_dir = std::string(tvk::build.registry_root) + "/skeleton";
  if (read_agent_options(argc, argv, skeleton_options) != 0) return -1;
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }
  misc = make_object(registry_dir + "/misc", 0, misc_items);
  if (misc == nullptr) return -1;
  item_set_text(object_items(misc) + misc_label, "skeleton");
  item_set_i32(object_items(misc) + misc_level, 50);
  for (int row : entry_rows) {
    OBJECT_T* entry = make_object(registry_dir + "/entry." + std::to_string(row), 1, entry_items);
    if (entry == nullptr) return -1;
    item_set_i32(object_items(entry) + entry_number, row);
    item_set_text(object_items(entry) + entry_name, "entry");
    if (row == disabled_row) object_items(entry)[entry_name].status = DISABLED;
    if (log_data(entry) != 0) return -1;
  }
  if (extra_objects) {
    for (const auto& pair : pair_rows) {
      std::string suffix = "." + std::to_string(pair[0]) + "." + std::to_string(pair[1]);
      OBJECT_T* row = make_object(registry_dir + "/pair" + suffix, 1, pair_rows_items);
      if (row == nullptr) return -1;
      item_set_text(object_items(row) + pair_text, "pair" + suffix);
      item_set_u32(object_items(row) + pair_count, static_cast<uint32_t>(pair[0] * 100 + pair[1]));
      if (log_data(row) != 0) return -1;
    }
    OBJECT_T* ident = make_object(registry_dir + "/ident", 0, ident_items_rows);
    if (ident == nullptr) return -1;
    item_set_text(object_items(ident) + ident_oid, "1.3.6.1.4.1.3997711.6");
    item_set_text(object_items(ident) + ident_empty, "");
    if (log_data(ident) != 0) return -1;
  }
  if (log_data(misc) != 0) return -1;
  if (start_pause_ms > 0) {
    write_log(stderr, "skeleton: start pauses\n");
    if (agent_pause(start_pause_ms) != 0) {
      write_log(stderr, "skeleton: start stopped\n");
      return -1;
    }
  }
  return 0;
}

int agent_poll() {
  ++polls;
  if (poll_work_ms > 0) {
    write_log(stderr, "skeleton: poll %u begins\n", polls);
    work();
  }
  if (polls_to_fail > 0) {
    --polls_to_fail;
    write_log(stderr, "skeleton: poll %u failed\n", polls);
    return -1;
  }
  item_set_u32(object_items(misc) + misc_polls, polls);
  log_data(misc);
  write_log(stderr, "skeleton: poll %u\n", polls);
  raise_requested_traps();
  return 0;
}

int agent_cleanup() {
  delete_object(&object_list, nullptr, 0);
  // The whole directory, as the server package's agents remove theirs; a copy that was
  // refused at start leaves the running copy's directory alone.
  if (!registry_dir.empty()) remove_agent_tree(registry_dir.c_str());
  write_log(stderr, "skeleton: cleanup\n");
  return 0;
}
