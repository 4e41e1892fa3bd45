// Registry object records: one per MIB scalar group or table row, a header, one attribute
// descriptor per attribute and a data area in one block, written whole to the object's file
// in the package's registry directory and read back by the SMUX daemon and other agents.
// The block is the file format: little-endian fields at fixed offsets, no pointer inside.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "agentlib/instance.h"
#include "agentlib/list.h"

static_assert(std::endian::native == std::endian::little, "registry records are little-endian");

inline constexpr int OBJECT_HEADER_SIZE = 252;
inline constexpr int ITEM_SIZE = 80;
inline constexpr int OBJECT_PATH_SIZE = 100;
inline constexpr int OBJECT_NAME_SIZE = 60;
inline constexpr int ITEM_NAME_SIZE = 60;
inline constexpr int MAX_TABLE_INDEX = 15;

struct OBJECT_T {
  int32_t mbox;                        // owning agent's mailbox, where SETs go
  char path[OBJECT_PATH_SIZE];         // full path of the object's file
  char name[OBJECT_NAME_SIZE];         // last two path components: the lookup key
  uint32_t id;                         // unique within the agent; orders its list
  int32_t TableIndex[MAX_TABLE_INDEX]; // instance numbers from the name's suffix
  int32_t index_len;                   // valid TableIndex entries, 0 for a scalar group
  int32_t nbytes;                      // 252 + 80 x item_count + data_size
  int32_t item_count;
  int32_t data_size;
  uint32_t items;                      // writer's address slots: always 0 here, never read
  uint32_t data;
};

struct ITEM_T {
  char name[ITEM_NAME_SIZE];  // NUL-padded, unterminated at 60 characters
  int16_t size;               // maximum length of the value
  int16_t len;                // current length; what readers use of a RAW value
  uint8_t type;
  uint8_t access;
  uint8_t status;
  uint8_t reserved0;
  uint32_t set_handler;       // 0 in files; in the owning process a handler slot (below)
  int32_t offset;             // value address minus descriptor address
  uint16_t index;             // the agent's own index of the attribute
  uint16_t reserved1;
};

static_assert(sizeof(OBJECT_T) == OBJECT_HEADER_SIZE);
static_assert(offsetof(OBJECT_T, path) == 4 && offsetof(OBJECT_T, name) == 104);
static_assert(offsetof(OBJECT_T, id) == 164 && offsetof(OBJECT_T, TableIndex) == 168);
static_assert(offsetof(OBJECT_T, index_len) == 228 && offsetof(OBJECT_T, nbytes) == 232);
static_assert(offsetof(OBJECT_T, item_count) == 236 && offsetof(OBJECT_T, data_size) == 240);
static_assert(offsetof(OBJECT_T, items) == 244 && offsetof(OBJECT_T, data) == 248);
static_assert(sizeof(ITEM_T) == ITEM_SIZE);
static_assert(offsetof(ITEM_T, size) == 60 && offsetof(ITEM_T, len) == 62);
static_assert(offsetof(ITEM_T, type) == 64 && offsetof(ITEM_T, access) == 65);
static_assert(offsetof(ITEM_T, status) == 66 && offsetof(ITEM_T, set_handler) == 68);
static_assert(offsetof(ITEM_T, offset) == 72 && offsetof(ITEM_T, index) == 76);

// Attribute types.
inline constexpr int UNSIGNED = 0;
inline constexpr int SIGNED = 1;
inline constexpr int STRING = 2;
inline constexpr int RAW = 3;
inline constexpr int OID = 4;
// Access.
inline constexpr int RD_WR = 0;
inline constexpr int WR = 1;
inline constexpr int RD = 2;
// Status.
inline constexpr int DISABLED = 0;
inline constexpr int ENABLED = 1;
// SET operations.
inline constexpr int SET_RESET = 0;
inline constexpr int SET_GET = 1;  // check only
inline constexpr int SET_SET = 2;  // apply

// Words of the codes as the dump prints them ("UNSIGNED", "RD/WR", "ENABLED" ...).
const char* type_word(int type);
const char* access_word(int access);
const char* status_word(int status);

// An attribute's set handler: (operation, the agent's record, the descriptor in it, the
// value bytes received). -1 refuses; 0 accepts and the runtime rewrites the file; any other
// value accepts and the runtime writes nothing.
using set_func = int (*)(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Descriptors and data of a record in memory or read from a file.
inline ITEM_T* object_items(OBJECT_T* object) {
  return reinterpret_cast<ITEM_T*>(reinterpret_cast<char*>(object) + OBJECT_HEADER_SIZE);
}
inline const ITEM_T* object_items(const OBJECT_T* object) {
  return reinterpret_cast<const ITEM_T*>(reinterpret_cast<const char*>(object) +
                                         OBJECT_HEADER_SIZE);
}
inline char* object_data(OBJECT_T* object) {
  return reinterpret_cast<char*>(object_items(object) + object->item_count);
}
inline char* item_value(ITEM_T* item) { return reinterpret_cast<char*>(item) + item->offset; }
inline const char* item_value(const ITEM_T* item) {
  return reinterpret_cast<const char*>(item) + item->offset;
}

// Values, read and written without alignment assumptions.
uint32_t item_get_u32(const ITEM_T* item);
int32_t item_get_i32(const ITEM_T* item);
void item_set_u32(ITEM_T* item, uint32_t value);
void item_set_i32(ITEM_T* item, int32_t value);
// The text of a STRING or OID value, up to its NUL and never beyond its size.
std::string_view item_text(const ITEM_T* item);
// Stores text with its NUL, cut to size - 1 characters, zeros up to size; len = size.
void item_set_text(ITEM_T* item, std::string_view text);
// The descriptor's name as a text (60 characters at most, possibly unterminated).
std::string_view item_name(const ITEM_T* item);
// The handler stored with the descriptor in this process, NULL for none.
set_func item_set_handler(const ITEM_T* item);

// New record, zeroed, in the list (NULL: kept outside any list); NULL when the name is in
// the list already, the path or name does not fit its field, or memory runs out. Creates the
// directory of the file (mode 0700); the file itself is written by log_data.
OBJECT_T* create_object(list_node** list, uint32_t id, const char* path, int parse_flag,
                        int data_size, int item_count);
// Fills descriptor item of the record (the name cut to 60 characters); returns 0.
int define_item(int index, ITEM_T* item, const char* name, int size, int type, int access,
                int status, void* value, set_func handler);
uint32_t next_object_id();
int set_owner_mbox(int mailbox);
// With a name, the record of that name; else the record with that id; NULL when none.
OBJECT_T* find_object(list_node** list, uint32_t id, const char* name);
// Without a list: removes the object's file (as a tree) and frees it. With a list and
// neither object nor id: removes and frees every record of the list, files as trees.
// Otherwise the record of that id (or of the object's id) leaves the list, its file is
// unlinked and it is freed. 0, or -1 when that record is not in the list.
int delete_object(list_node** list, OBJECT_T* object, uint32_t id);
int lookup_item(const OBJECT_T* object, const char* name);
void free_object(OBJECT_T* object);

// Writes the record to its path, in the build's form. 0 or -1.
int log_data(const OBJECT_T* object);
// Reads a record file into the process's read buffer (overwritten by the next read);
// NULL when the file is absent, short, torn or damaged.
OBJECT_T* read_object(const char* path);
// read_object of a path relative to an open directory (not through the platform root), in
// one read a try; the build's number of tries as read_object.
OBJECT_T* read_object_at(int dir_fd, const char* path);
// The check read_object makes of a block of n bytes: true when every size, count, offset
// and name lies inside it.
bool record_is_sound(const void* block, std::size_t n);
// Dump through write_log; with item_flag every attribute too. Returns 0.
int print_object(std::FILE* stream, const OBJECT_T* object, int item_flag);
// One attribute as the dump prints it. Returns 0.
int print_item(std::FILE* stream, const ITEM_T* item);

// List comparators: key first, element second.
int match_name(const void* name, const void* object);     // 0 when equal, else 1
int match_id(const void* id, const void* object);         // id points to a uint32_t
int compare_ids(const void* object, const void* element); // ascending id order

// The two forms of the record write and read; the build chooses one (log_data, read_object).
// A try of the attempts form is one read (two when the record outgrows the read buffer).
int log_data_in_place(const OBJECT_T* object);
int log_data_truncate(const OBJECT_T* object);
OBJECT_T* read_object_attempts(const char* path, int attempts);
OBJECT_T* read_object_at_attempts(int dir_fd, const char* path, int attempts);
OBJECT_T* read_object_stream(const char* path);
