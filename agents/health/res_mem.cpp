// Memory protection through the management processor: health/res_mem, the cartridge and
// module rows, their code tables and traps.
#include "agents/health/res_mem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agents/health/corr_log.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"
#include "agents/health/passthru.h"
#include "agents/health/report.h"
#include "platform/dev/le.h"

namespace {

// Polls memory protection through pass-through commands and turns the replies into a status
// object, cartridge rows and module rows. poll_memory_protection runs poll_res_mem first, because
// that reads the counts which open the way to poll_cartridges; there fill_cartridge gathers one
// cartridge and calls poll_modules for its modules. Replies are read as little-endian words at
// fixed offsets, mapped through the code tables and copied as whole structs into the objects. The
// shared state mp carries the counts and the last seen words, so that traps follow changes rather
// than every cycle.
constexpr int max_cartridges = 5;
constexpr int max_modules = 8;
constexpr int res_mem_size = 36;
constexpr int cartridge_size = 36;
constexpr int module_size = 304;
constexpr int part_number_size = 32;
constexpr int spd_size = 256;

enum command : int {
  CMD_STATUS = 1700,
  CMD_MODE = 1701,
  CMD_CARTRIDGE = 1702,
  CMD_CARTRIDGE_STATE = 1705,
  CMD_MODULE = 1706,
  CMD_MODULE_STATE = 1707,
  CMD_REBUILD = 1708,
};

constexpr health_attribute res_mem_attributes[] = {
    {.name = "tvkHeResilientMemTypeActive", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeResilientMemTypeAvailable", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeResilientMemStatus", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeResilientMemCondition", .type = SIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeResilientMemHotPlug", .type = SIGNED, .size = 4, .offset = 16},
    {.name = "tvkHeResilientMemOperatingSpeed", .type = SIGNED, .size = 4, .offset = 20},
    {.name = "tvkHeResilientMemOsMemSize", .type = SIGNED, .size = 4, .offset = 24},
    {.name = "tvkHeResilientMemTotalMemSize", .type = SIGNED, .size = 4, .offset = 28},
    {.name = "tvkHeResilientMemRivState", .type = SIGNED, .size = 4, .offset = 32},
};
constexpr health_attribute cartridge_attributes[] = {
    {.name = "tvkHeResMemBoardSlotIndex", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeResMemBoardOnlineStatus", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeResMemBoardErrorStatus", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeResMemBoardLocked", .type = SIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeResMemBoardNumSockets", .type = SIGNED, .size = 4, .offset = 16},
    {.name = "tvkHeResMemBoardOsMemSize", .type = SIGNED, .size = 4, .offset = 20},
    {.name = "tvkHeResMemBoardTotalMemSize", .type = SIGNED, .size = 4, .offset = 24},
    {.name = "tvkHeResMemBoardCondition", .type = SIGNED, .size = 4, .offset = 28},
    {.name = "tvkHeResMemBoardHotPlug", .type = SIGNED, .size = 4, .offset = 32},
};
constexpr health_attribute module_attributes[] = {
    {.name = "tvkHeResMemBoardIndex", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeResMemModuleIndex", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeResMemModuleSparePartNo", .type = STRING, .size = part_number_size, .offset = 8},
    {.name = "tvkHeResMemModuleStatus", .type = SIGNED, .size = 4, .offset = 40},
    {.name = "tvkHeResMemModuleCondition", .type = SIGNED, .size = 4, .offset = 44},
    {.name = "tvkHeResMemModuleSpd", .type = RAW, .size = spd_size, .offset = 48},
};
static_assert(48 + spd_size == module_size);

// The values of the three kinds of object, in their attribute order.
struct res_mem_values {
  // The defaults are what the object shows when a command fails, so each value must make sense
  // without a reply.
  std::int32_t active = 1, available = 0, status = 1, condition = 1, hot_plug = 1, speed = 0,
               os_size = 0, total_size = 0, rebuild = 1;
};
struct cartridge_values {
  std::int32_t slot = 0, online = 1, error = 1, locked = 1, sockets = 0, os_size = 0,
               total_size = 0, condition = 1, hot_plug = 1;
};
struct module_values {
  std::int32_t board = 0, module = 0;
  char part_number[part_number_size] = {};
  std::int32_t status = 1, condition = 1;
  std::uint8_t spd[spd_size] = {};
};
// The structs are copied byte for byte into object data, so field order and size must match the
// attribute offsets. A new field needs its attribute, its offset and the size constant changed
// together.
static_assert(sizeof(res_mem_values) == res_mem_size && sizeof(cartridge_values) == cartridge_size);
static_assert(sizeof(module_values) == module_size);

constexpr int ONLINE_REMOVED = 3;
constexpr int ONLINE_INSERTED = 2;
// This is a value of the error field, not of the online field, yet cartridge_word holds both
// kinds. cartridge_error gives it for code 4.
constexpr int BUS_ERROR = 6;
// module_state gives this status for code 9.
constexpr int MODULE_REPLACE = 11;

struct res_mem_state {
  // True until the status object has been created; a failed creation leaves it set, so the next
  // cycle tries to create again.
  bool first = true;
  // Serves as the switch for cartridge polling, while poll_cartridges takes the number of rows
  // from a fresh status reply.
  int cartridges = 0;
  int modules = 0;
  int previous_condition = 0;
  // Indexed by the loop's slot and not by the cartridge number c, which can reach 5 when the base
  // is 1 and would then run past the array. 0 means not seen yet.
  int cartridge_word[max_cartridges] = {};
  // The last module status by slot and module, 0 before the first sight. Every status a module can
  // get is at least 1, so 0 stays free for this.
  int module_word[max_cartridges][max_modules] = {};
  written_copy written;
};

res_mem_state mp;

std::uint32_t word_at(const std::uint8_t* reply, int offset) { return tvk::le_get32(reply + offset); }

int command(int cmd, std::uint8_t* reply, int length, int param1, int param2) {
  // Clearing the reply first makes words that the processor leaves unwritten read as 0, not as
  // stack contents.
  std::memset(reply, 0, static_cast<std::size_t>(length));
  return mp_pass_through(mp_fd, cmd, reply, length, param1, param2);
}

void engaged_trap(int mode) {
  // The mirrored trap is also the fallback: modes 1, 2, 6 and 7 have no branch below and send
  // 6051.
  int trap = 6051;
  const char* text = "The Memshield subsystem has engaged the Mirrored memory .\n";
  if (mode == 3) {
    trap = 6047;
    text = "The Memshield subsystem has engaged the online spare memory .\n";
  } else if (mode == 5) {
    trap = 6052;
    text = "The Memshield subsystem has engaged the advance ECC memory .\n";
  } else if (mode == 8) {
    trap = 6053;
    text = "The Memshield subsystem has engaged the XOR memory .\n";
  }
  send_trap(nullptr, nullptr, 0, text, trap);
}

void cartridge_trap(OBJECT_T* row, int trap, int slot) {
  const char* form = nullptr;
  if (trap == 6057)
    form = "Server Agents : An Memvault subsystem board or cartridge \t                   has been "
           "removed into the system into slot# %d.\n";
  else if (trap == 6058)
    form = "Server Agents : An Memvault subsystem board or cartridge \t                   has been "
           "inserted into the system into slot# %d.\n";
  else
    form = "Server Agents : An Memvault sub-system board or cartridge                            "
           "bus error has been detected in slot# %d.\n";
  char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The form is chosen at run time, so the compiler cannot check it. Each of the three forms must
  // keep exactly one %d for the slot.
  std::snprintf(text, sizeof text, form, slot);
#pragma GCC diagnostic pop
  const int index = 0;
  send_trap(row, &index, 1, text, trap);
}

void module_trap(OBJECT_T* row, int c, int m) {
  if (mp.cartridges == 0) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "Correctable memory errors require a replacement of the                  memory "
                "module in slot %d, socket %d",
                c + 1, m + 1);
  // Positions in module_attributes: board, module, spare part number and SPD. They must be
  // adjusted when that table is reordered.
  const int indices[] = {0, 1, 2, 5};
  send_trap(row, indices, 4, text, CORR_REPLACEMENT_TRAP);
}

void copy_into(OBJECT_T* row, const void* values, std::size_t size) {
  std::memcpy(object_data(row), values, size);
  for (int i = 0; i < row->item_count; ++i) {
    ITEM_T* item = &object_items(row)[i];
    // A RAW item carries its own length, which the copy of the values does not set. It is always
    // the full size, even when the bytes are all zero.
    if (item->type == RAW) item->len = item->size;
  }
}

int fill_module(module_values* v, int c, int m) {
  *v = module_values{};
  int result = 0;
  std::uint8_t reply[382];
  // Cartridges are passed counting from 0 but modules from 1. On failure the row keeps its
  // defaults, and the result 1 is not negative, so poll_modules still writes the row.
  if (command(CMD_MODULE, reply, sizeof reply, c, m + 1) != 0) return 1;
  v->board = static_cast<std::int32_t>(word_at(reply, 0));
  v->module = static_cast<std::int32_t>(word_at(reply, 4));
  std::memcpy(v->part_number, reply + 90, part_number_size);
  // The field in the reply fills all 32 bytes and need not end in a zero, so at most 31 characters
  // are kept.
  v->part_number[part_number_size - 1] = '\0';
  // The word at 122 tells whether SPD bytes follow. They end at 126 + 256 = 382, exactly the size
  // of the reply buffer.
  if (word_at(reply, 122) != 0) std::memcpy(v->spd, reply + 126, spd_size);
  std::uint8_t state[56];
  if (command(CMD_MODULE_STATE, state, sizeof state, c, m + 1) != 0) {
    v->status = 1;
    v->condition = 1;
    result = 1;
  } else {
    status_pair p = module_state(word_at(state, 12));
    v->status = p.status;
    v->condition = p.condition;
  }
  return result;
}

int poll_modules(int c, int slot) {
  int result = 0;
  // The limit keeps m inside module_word, whatever count the processor reported.
  int count = std::min(mp.modules, max_modules);
  for (int m = 0; m < count; ++m) {
    module_values v;
    result = fill_module(&v, c, m);
    int& word = mp.module_word[slot][m];
    // The word takes the current status before the trap test below, so a module already at
    // MODULE_REPLACE when first seen sends no module trap.
    if (word == 0) {
      // First sight: from now on the module traps replace the log's own.
      word = v.status;
      suppress_corr_replacement_trap();
    }
    char name[32];
    std::snprintf(name, sizeof name, "module.%d.%d", c + 1, m + 1);
    OBJECT_T* row = health_row(name, module_size, module_attributes);
    if (row == nullptr) return -1;
    copy_into(row, &v, sizeof v);
    log_data(row);
    // The word is not set back when the status recovers, so each module sends this trap at most
    // once until forget_res_mem.
    if (v.status == MODULE_REPLACE && word != MODULE_REPLACE) {
      module_trap(row, c, m);
      word = MODULE_REPLACE;
    }
  }
  return result;
}

// fill_cartridge's result when a module row could not be made.
constexpr int ROW_MISSING = -2;

// Fills the values from two commands and then polls the modules, which are skipped when either
// command fails. The result -1 leaves the values not yet read at their defaults, and
// poll_cartridges still writes the row; only ROW_MISSING stops it.
int fill_cartridge(cartridge_values* v, int c, int slot) {
  *v = cartridge_values{};
  std::uint8_t reply[152];
  if (command(CMD_CARTRIDGE, reply, sizeof reply, c, 1) != 0) return -1;
  v->slot = static_cast<std::int32_t>(word_at(reply, 0));
  v->sockets = static_cast<std::int32_t>(word_at(reply, 4));
  v->os_size = static_cast<std::int32_t>(word_at(reply, 140));
  v->total_size = static_cast<std::int32_t>(word_at(reply, 148));
  std::uint8_t state[60];
  if (command(CMD_CARTRIDGE_STATE, state, sizeof state, c, 1) != 0) return -1;
  std::uint32_t online = word_at(state, 4);
  // Code 0 becomes 3 (removed), 1 and 2 become 2 (inserted), and others become 1, which raises no
  // insertion or removal trap.
  v->online = online == 0 ? 3 : (online == 1 || online == 2) ? 2 : 1;
  std::uint32_t lock = word_at(state, 16);
  v->locked = lock == 0 ? 3 : lock == 1 ? 2 : 1;
  status_pair e = cartridge_error(word_at(state, 12));
  v->error = e.status;
  v->condition = e.condition;
  v->hot_plug = word_at(state, 8) != 0 ? 3 : 2;
  if (poll_modules(c, slot) < 0) return ROW_MISSING;
  // The first online status becomes the starting point, so a cartridge present at start-up sends
  // no insertion trap. After a failed command the word stays 0 and the next good reply sets it.
  if (mp.cartridge_word[slot] == 0) mp.cartridge_word[slot] = v->online;
  return 0;
}

// Finds whether the cartridges are numbered from 0 or 1 by asking for number 1. The base is 0 when
// the command fails, the total size is 0, or the reply gives slot 0 with sockets; otherwise it is
// 1.
int cartridge_base() {
  std::uint8_t reply[152];
  if (command(CMD_CARTRIDGE, reply, sizeof reply, 1, 1) != 0) return 0;
  if (word_at(reply, 148) == 0) return 0;
  if (word_at(reply, 0) == 0 && word_at(reply, 4) != 0) return 0;
  return 1;
}

}  // namespace

int active_mode(const std::uint8_t* r) {
  // The first word that is not zero wins, so the order is a priority: with words 28 and 24 both
  // set the mode is 3, not 8.
  constexpr std::pair<int, int> order[] = {{28, 3}, {88, 5}, {32, 6}, {96, 7}, {24, 8}};
  for (auto [offset, mode] : order)
    if (word_at(r, offset) != 0) return mode;
  return 2;
}

int available_modes(const std::uint8_t* r) {
  constexpr std::pair<int, int> bits[] = {{16, 0x01}, {84, 0x04}, {20, 0x08}, {92, 0x10}, {12, 0x20}};
  int available = 0;
  for (auto [offset, bit] : bits)
    if (word_at(r, offset) != 0) available |= bit;
  return available;
}

status_pair mode_code(std::uint32_t code) {
  constexpr status_pair table[] = {{2, 2}, {3, 2}, {4, 3}, {4, 3}, {5, 2},  {6, 2},
                                   {7, 3}, {8, 2}, {9, 3}, {10, 2}, {11, 3}, {12, 2}};
  // The code is unsigned, so one test covers every value outside the table. Code 6 gives status 7
  // and condition 3, while code 12 gives 1 and 1.
  return code < std::size(table) ? table[code] : status_pair{1, 1};
}

int rebuild_state(std::uint32_t code) {
  switch (code) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: case 5: case 6: return 5;
    default: return 1;
  }
}

status_pair cartridge_error(std::uint32_t code) {
  // The status is the code plus 2, except that codes 6, 7, 8 and 10 count as no error and give 2
  // and 2.
  constexpr status_pair table[] = {{2, 2}, {3, 4}, {4, 4}, {5, 4},  {6, 4}, {7, 4},
                                   {2, 2}, {2, 2}, {2, 2}, {11, 4}, {2, 2}, {13, 4}};
  return code < std::size(table) ? table[code] : status_pair{1, 1};
}

status_pair module_state(std::uint32_t code) {
  // The status is the code plus 2. Code 0 has condition 1, so it counts as neither ok nor
  // degraded.
  constexpr status_pair table[] = {{2, 1}, {3, 2}, {4, 2}, {5, 2},  {6, 2},
                                   {7, 3}, {8, 3}, {9, 3}, {10, 3}, {11, 3}};
  return code < std::size(table) ? table[code] : status_pair{1, 1};
}

int poll_res_mem() {
  OBJECT_T* object = mp.first ? health_create("res_mem", 0, res_mem_size, res_mem_attributes)
                              : health_find("res_mem");
  if (object == nullptr) return -1;
  bool first = mp.first;
  mp.first = false;
  res_mem_values v;
  std::uint8_t status[108];
  if (command(CMD_STATUS, status, sizeof status, 1, 1) != 0) {
    v.active = 1;
  } else {
    // The counts are read only on the cycle that creates the object. If the status command fails
    // then, they stay 0 and no cartridges are polled until forget_res_mem.
    if (first) {
      if (word_at(status, 4) != 0) mp.cartridges = static_cast<int>(word_at(status, 4));
      if (word_at(status, 0) != 0) mp.modules = static_cast<int>(word_at(status, 0));
    }
    v.active = active_mode(status);
    v.available = available_modes(status);
    v.hot_plug = word_at(status, 8) != 0 ? 2 : 3;
    std::uint8_t rebuild[12];
    // The rebuild command is sent only when the word at 68 is set; otherwise, or when it fails,
    // the state stays 1.
    if (word_at(status, 68) != 0 && command(CMD_REBUILD, rebuild, sizeof rebuild, 1, 1) == 0)
      v.rebuild = rebuild_state(word_at(rebuild, 4));
  }
  std::uint8_t mode[24];
  int result = command(CMD_MODE, mode, sizeof mode, 1, 1);
  if (result == 0) {
    status_pair p = mode_code(word_at(mode, 0));
    v.status = p.status;
    v.condition = p.condition;
    v.speed = static_cast<std::int32_t>(word_at(mode, 4));
    v.os_size = static_cast<std::int32_t>(word_at(mode, 8));
    v.total_size = static_cast<std::int32_t>(word_at(mode, 16));
  } else {
    // Without a mode reply the active and available modes are withdrawn too, even if the status
    // command gave them. Hot-plug and rebuild keep what was read.
    v.active = 1;
    v.available = 0;
    v.status = 1;
    v.condition = 1;
  }
  std::memcpy(object_data(object), &v, sizeof v);
  mp.written.write_if_changed(object);
  // Only the step into degraded sends a trap: conditions 2, 3, 3 send one. The stored condition
  // starts at 0, so being degraded on the first cycle sends one as well.
  if (mp.previous_condition != CONDITION_DEGRADED && v.condition == CONDITION_DEGRADED)
    engaged_trap(v.active);
  mp.previous_condition = v.condition;
  return result;
}

int poll_cartridges() {
  std::uint8_t status[108];
  int k = command(CMD_STATUS, status, sizeof status, 1, 1) == 0 ? static_cast<int>(word_at(status, 4)) : 0;
  int base = cartridge_base();
  // The state words hold five cartridges: more are not handled.
  k = std::clamp(k, 0, max_cartridges);
  for (int slot = 0; slot < k; ++slot) {
    int c = base + slot;
    cartridge_values v;
    // Must run before the trap tests below, as it sets the cartridge's starting word. The module
    // rows are therefore written before their cartridge's row.
    if (fill_cartridge(&v, c, slot) == ROW_MISSING) return -1;
    char name[32];
    std::snprintf(name, sizeof name, "cartridge.%d", c + 1);
    OBJECT_T* row = health_row(name, cartridge_size, cartridge_attributes);
    if (row == nullptr) return -1;
    copy_into(row, &v, sizeof v);
    log_data(row);
    int& word = mp.cartridge_word[slot];
    if (word == ONLINE_INSERTED && v.online == ONLINE_REMOVED) {
      word = ONLINE_REMOVED;
      cartridge_trap(row, 6057, v.slot);
    }
    if (word != ONLINE_INSERTED && v.online == ONLINE_INSERTED) {
      word = ONLINE_INSERTED;
      cartridge_trap(row, 6058, v.slot);
    }
    if (word != BUS_ERROR && v.error == BUS_ERROR) {
      word = BUS_ERROR;
      cartridge_trap(row, 6059, v.slot);
    }
  }
  return 0;
}

int poll_memory_protection() {
  // The count is not read again once the object exists, so clearing it is what makes the stop
  // permanent. After a failed creation the first cycle is still to come, and polling can start
  // later.
  if (poll_res_mem() != 0) mp.cartridges = 0;
  return mp.cartridges != 0 ? poll_cartridges() : 0;
}

// Resetting the whole state makes the next poll create the object again and read the counts
// afresh.
void forget_res_mem() { mp = res_mem_state{}; }
