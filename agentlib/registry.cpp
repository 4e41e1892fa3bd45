// Registry object records in memory: creation, descriptors, lookup and deletion.
#include "agentlib/registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agentlib/files.h"

namespace {

// Builds each record as one zeroed block, fills its descriptors and finds or deletes records
// through a list the caller holds. create_object lays out header, descriptors and data area;
// define_item then ties a descriptor to its value by a relative offset, which the item accessors
// add to the descriptor's address, so a block copied whole still works. Lists are kept in id order
// and searched by name or id. set_owner_mbox has to run before create_object, which copies the
// mailbox into the new record.
uint32_t id_counter = 1;
int32_t owner_mbox = 0;

// Set handlers live in this table; a descriptor holds its slot number (0 for none), so no
// address of this process ever reaches a file.
std::vector<set_func>& handler_table() {
  static std::vector<set_func> table;
  return table;
}

uint32_t handler_slot(set_func handler) {
  if (handler == nullptr) return 0;
  auto& table = handler_table();
  auto at = std::find(table.begin(), table.end(), handler);
  if (at == table.end()) at = table.insert(table.end(), handler);
  // Slots count from 1, as 0 means no handler. The first handler gets 1, a second one 2, and
  // registering the first again gives 1; entries are never removed, so a slot stays valid.
  return static_cast<uint32_t>(at - table.begin()) + 1;
}

// The position of a word is its code in registry.h, so the order here must follow the constants
// there.
constexpr const char* type_words[] = {"UNSIGNED", "SIGNED", "STRING", "RAW", "OID"};
constexpr const char* access_words[] = {"RD/WR", "WR", "RD"};
constexpr const char* status_words[] = {"DISABLED", "ENABLED"};

template <std::size_t N>
const char* word_of(const char* const (&words)[N], int code) {
  return code >= 0 && static_cast<std::size_t>(code) < N ? words[code] : "UNKNOWN";
}

}  // namespace

const char* type_word(int type) { return word_of(type_words, type); }
const char* access_word(int access) { return word_of(access_words, access); }
const char* status_word(int status) { return word_of(status_words, status); }

uint32_t item_get_u32(const ITEM_T* item) {
  // Four bytes are copied whatever the descriptor's size says, so the value's area must hold at
  // least four.
  uint32_t v;
  std::memcpy(&v, item_value(item), sizeof v);
  return v;
}

int32_t item_get_i32(const ITEM_T* item) {
  int32_t v;
  std::memcpy(&v, item_value(item), sizeof v);
  return v;
}

void item_set_u32(ITEM_T* item, uint32_t value) {
  std::memcpy(item_value(item), &value, sizeof value);
}

void item_set_i32(ITEM_T* item, int32_t value) {
  std::memcpy(item_value(item), &value, sizeof value);
}

std::string_view item_text(const ITEM_T* item) {
  if (item->size <= 0) return {};
  const char* text = item_value(item);
  return {text, strnlen(text, static_cast<std::size_t>(item->size))};
}

void item_set_text(ITEM_T* item, std::string_view text) {
  if (item->size <= 0) return;
  std::size_t size = static_cast<std::size_t>(item->size);
  std::size_t n = std::min(text.size(), size - 1);
  char* value = item_value(item);
  if (n > 0) std::memcpy(value, text.data(), n);  // an empty view may carry no data pointer
  // Clearing the whole rest keeps the tail of a longer earlier text out of the record: with size
  // 8, "abc" is followed by five zeros.
  std::memset(value + n, 0, size - n);
  item->len = item->size;
}

std::string_view item_name(const ITEM_T* item) {
  return {item->name, strnlen(item->name, ITEM_NAME_SIZE)};
}

set_func item_set_handler(const ITEM_T* item) {
  const auto& table = handler_table();
  if (item->set_handler == 0 || item->set_handler > table.size()) return nullptr;
  return table[item->set_handler - 1];
}

// Ids start at 1, which leaves 0 free for delete_object to take as no id given.
uint32_t next_object_id() { return id_counter++; }

int set_owner_mbox(int mailbox) {
  owner_mbox = mailbox;
  return 0;
}

OBJECT_T* create_object(list_node** list, uint32_t id, const char* path, int parse_flag,
                        int data_size, int item_count) {
  if (data_size < 0 || item_count < 0) return nullptr;
  std::size_t path_len = std::strlen(path);
  char path_copy[OBJECT_PATH_SIZE];
  if (path_len >= sizeof path_copy) return nullptr;
  std::memcpy(path_copy, path, path_len + 1);
  const char* name = path_part(path_copy, 1);
  if (std::strlen(name) >= OBJECT_NAME_SIZE) return nullptr;

  // Three attributes and 40 bytes of data make 252 + 240 + 40 = 532, the number stored in nbytes.
  std::size_t size = OBJECT_HEADER_SIZE + static_cast<std::size_t>(ITEM_SIZE) * item_count +
                     static_cast<std::size_t>(data_size);
  auto* object = static_cast<OBJECT_T*>(std::calloc(1, size));
  if (object == nullptr) return nullptr;
  std::memcpy(object->path, path, path_len + 1);
  std::strcpy(object->name, name);
  if (parse_flag) {
    char name_copy[OBJECT_NAME_SIZE];
    std::strcpy(name_copy, object->name);
    int count = 0;
    // A name whose suffix does not parse is no error: index_len stays 0 and the record is still
    // created.
    if (parse_index(object->TableIndex, MAX_TABLE_INDEX, name_copy, &count) == 0)
      object->index_len = count;
  }
  object->mbox = owner_mbox;
  object->id = id;
  object->nbytes = static_cast<int32_t>(size);
  object->data_size = data_size;
  object->item_count = item_count;

  if (list != nullptr) {
    // The list is ordered by id, so inserting would not notice a second record of the same name;
    // the search has to come first. On either failure the list does not hold the block, and it is
    // freed here.
    if (list_find(list, object->name, match_name) != nullptr ||
        list_insert_sorted(list, object, compare_ids) == nullptr) {
      std::free(object);
      return nullptr;
    }
  }
  // Done last, so a refused record leaves no new directory behind.
  make_dirs(object->path, 0);
  return object;
}

int define_item(int index, ITEM_T* item, const char* name, int size, int type, int access,
                int status, void* value, set_func handler) {
  std::memset(item->name, 0, sizeof item->name);
  std::memcpy(item->name, name, strnlen(name, sizeof item->name));
  item->size = static_cast<int16_t>(size);
  item->len = static_cast<int16_t>(size);
  item->type = static_cast<uint8_t>(type);
  item->access = static_cast<uint8_t>(access);
  item->status = static_cast<uint8_t>(status);
  item->set_handler = handler_slot(handler);
  // The value has to lie in the same block as the descriptor. With two descriptors, the start of
  // the data area is 160 bytes from the first and 80 from the second.
  item->offset = static_cast<int32_t>(static_cast<char*>(value) - reinterpret_cast<char*>(item));
  item->index = static_cast<uint16_t>(index);
  return 0;
}

OBJECT_T* find_object(list_node** list, uint32_t id, const char* name) {
  if (name != nullptr) return static_cast<OBJECT_T*>(list_find(list, name, match_name));
  return static_cast<OBJECT_T*>(list_find(list, &id, match_id));
}

void free_object(OBJECT_T* object) { std::free(object); }

int delete_object(list_node** list, OBJECT_T* object, uint32_t id) {
  if (list == nullptr) {
    if (object != nullptr) {
      remove_tree(object->path);
      free_object(object);
    }
    return 0;
  }
  if (object == nullptr && id == 0) {
    while (auto* each = static_cast<OBJECT_T*>(list_remove(list, LIST_HEAD))) {
      remove_tree(each->path);
      free_object(each);
    }
    return 0;
  }
  // A given id wins over the object's own. What is freed is the record the list holds under that
  // id, so a caller's pointer to it is dead afterwards.
  uint32_t key = id != 0 ? id : object->id;
  auto* found = static_cast<OBJECT_T*>(list_find_remove(list, &key, match_id));
  if (found == nullptr) return -1;
  remove_file(found->path);
  free_object(found);
  return 0;
}

int lookup_item(const OBJECT_T* object, const char* name) {
  const ITEM_T* items = object_items(object);
  for (int i = 0; i < object->item_count; ++i)
    if (item_name(&items[i]) == name) return i;
  return -1;
}

int match_name(const void* name, const void* object) {
  const auto* record = static_cast<const OBJECT_T*>(object);
  // The result tells equal from unequal but gives no order, so this comparator suits searches, not
  // sorted insertion.
  return std::strncmp(static_cast<const char*>(name), record->name, OBJECT_NAME_SIZE) == 0 ? 0 : 1;
}

int match_id(const void* id, const void* object) {
  uint32_t key = *static_cast<const uint32_t*>(id);
  uint32_t own = static_cast<const OBJECT_T*>(object)->id;
  // Compared instead of subtracted, because the difference of two unsigned ids far apart could
  // turn up with the wrong sign as an int.
  return key == own ? 0 : (key < own ? -1 : 1);
}

int compare_ids(const void* object, const void* element) {
  // Going through match_id keeps the order of insertion and the search by id in agreement.
  return match_id(&static_cast<const OBJECT_T*>(object)->id, element);
}
