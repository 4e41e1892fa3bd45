// SET requests from the SMUX daemon: checked against the agent's objects and the
// attribute's descriptor, then stored by the runtime or handed to the attribute's handler.
#include <algorithm>
#include <cstring>
#include <vector>

#include "agentlib/agent/runtime.h"

namespace {

// The value bytes of the request, as many as the attribute's size (and at least an
// integer's), followed by a NUL. Bytes the message did not carry read as zeros, as they do
// in the cleared receive buffer; nothing is read beyond what was received.
std::vector<unsigned char> request_value(const unsigned char* packet, int length, int size) {
  std::size_t want = static_cast<std::size_t>(std::max(size, 4));
  std::vector<unsigned char> value(want + 1, 0);
  if (length > PKT_OBJ_DATA) {
    std::size_t carried = static_cast<std::size_t>(length - PKT_OBJ_DATA);
    std::memcpy(value.data(), packet + PKT_OBJ_DATA, std::min(want, carried));
  }
  return value;
}

int handler_value_length = -1;  // set_value_length() during a handler's call

// The value's length as the daemon counted it in the payload's total size, within what
// arrived and what the handler's buffer holds.
int received_value_length(const MAIL_OBJECT_T& request, int length, std::size_t buffer) {
  long stated = static_cast<long>(request.body.nbytes) - MAIL_OBJECT_SIZE;
  long carried = static_cast<long>(length) - PKT_OBJ_DATA;
  long n = std::min({stated, carried, static_cast<long>(buffer)});
  return n > 0 ? static_cast<int>(n) : 0;
}

}  // namespace

int set_value_length() { return handler_value_length; }

int process_set(const void* packet, int length) {
  if (sets_disabled != 0) return -1;
  const auto* bytes = static_cast<const unsigned char*>(packet);
  MAIL_OBJECT_T request{};
  std::memcpy(&request, bytes,
              std::min<std::size_t>(sizeof request, static_cast<std::size_t>(std::max(length, 0))));

  char name[OBJECT_NAME_SIZE + 1] = {};
  std::memcpy(name, request.body.name, OBJECT_NAME_SIZE);
  OBJECT_T* object = find_object(&object_list, 0, name);
  if (object == nullptr) return -1;
  auto index = static_cast<uint32_t>(request.body.item_count);
  if (index >= static_cast<uint32_t>(object->item_count)) return -1;
  ITEM_T* item = object_items(object) + index;
  if (item->status == DISABLED || item->access == RD) return -1;

  int operation = static_cast<int>(request.body.id);
  int size = std::max<int>(item->size, 0);
  std::vector<unsigned char> value = request_value(bytes, length, size);
  if (set_func handler = item_set_handler(item)) {
    handler_value_length = received_value_length(request, length, value.size() - 1);
    int verdict = handler(operation, object, item, value.data());
    handler_value_length = -1;
    if (verdict == -1) return -1;
    if (verdict != 0) return 0;  // accepted; the handler keeps the file itself
  } else if (operation == SET_SET) {
    // The attribute's whole size, not the length received: a shorter text ends in zeros.
    std::memcpy(item_value(item), value.data(), static_cast<std::size_t>(size));
  }
  log_data(object);  // a failed write is logged there and does not refuse the SET
  return 0;
}
