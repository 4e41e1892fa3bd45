// The circular list's nodes: one heap node per element, linked before the head for a tail
// insert, the head pointer moved for a head insert; nodes are freed as they are unlinked.
#include "agentlib/list.h"

#include <new>

namespace {

// Keeps elements in a ring whose head pointer belongs to the caller, so both ends are reached
// without a walk. Inserts build a node that points to itself, which is already a valid one-element
// ring, and splice it in with link_before; removals go through unlink_node. Only nodes are
// allocated and freed here, so the data stays the caller's to release.
list_node* new_node(void* data) {
  list_node* node = new (std::nothrow) list_node;
  if (node == nullptr) return nullptr;
  node->next = node->prev = node;
  node->data = data;
  return node;
}

// Links node in before position.
void link_before(list_node* position, list_node* node) {
  node->next = position;
  node->prev = position->prev;
  // The old predecessor is reached through position->prev, so this must come before that field is
  // overwritten.
  position->prev->next = node;
  position->prev = node;
}

void* unlink_node(list_node** list, list_node* node) {
  void* data = node->data;
  if (node->next == node) {
    *list = nullptr;
  } else {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // The head moves on before the delete, so the caller's pointer never names a freed node.
    if (*list == node) *list = node->next;
  }
  delete node;
  return data;
}

}  // namespace

void* list_insert(list_node** list, void* data, int mode) {
  list_node* node = new_node(data);
  if (node == nullptr) return nullptr;
  if (*list == nullptr) {
    *list = node;
    return data;
  }
  // Before the head is also after the tail: adding C to A B gives A B C, and LIST_HEAD merely
  // moves the pointer to make it C A B.
  link_before(*list, node);
  if (mode == LIST_HEAD) *list = node;
  return data;
}

void* list_insert_sorted(list_node** list, void* data, list_compare compare) {
  list_node* node = new_node(data);
  if (node == nullptr) return nullptr;
  if (*list == nullptr) {
    *list = node;
    return data;
  }
  list_node* at = *list;
  do {
    // The strict comparison places a new 2 in 1 2 2 3 just before the 3, behind its equals.
    if (compare(data, at->data) < 0) {
      link_before(at, node);
      if (at == *list) *list = node;
      return data;
    }
    at = at->next;
  } while (at != *list);
  link_before(*list, node);  // the tail
  return data;
}

void* list_remove(list_node** list, int mode) {
  if (*list == nullptr) return nullptr;
  return unlink_node(list, mode == LIST_HEAD ? *list : (*list)->prev);
}

list_node* list_find_node(list_node** list, const void* key, list_compare compare) {
  if (*list == nullptr) return nullptr;
  list_node* at = *list;
  // The test comes last because the start node is also the stop node; testing first would visit
  // nothing.
  do {
    if (compare(key, at->data) == 0) return at;
    at = at->next;
  } while (at != *list);
  return nullptr;
}

void* list_find(list_node** list, const void* key, list_compare compare) {
  list_node* node = list_find_node(list, key, compare);
  return node ? node->data : nullptr;
}

void* list_find_remove(list_node** list, const void* key, list_compare compare) {
  list_node* node = list_find_node(list, key, compare);
  return node ? unlink_node(list, node) : nullptr;
}

void* list_walk(list_node** list, list_node** cursor, int operation) {
  list_node* head = *list;
  if (head == nullptr) return nullptr;
  switch (operation) {
    case WALK_TAIL:
      return head->prev->data;
    case WALK_HEAD:
      return head->data;
    case WALK_NEXT:
    case WALK_PREV: {
      if (cursor == nullptr || *cursor == nullptr) return nullptr;
      list_node* at = *cursor;
      // From head A of A B C, WALK_NEXT yields A, B, C and WALK_PREV yields A, C, B, then the
      // cursor is NULL. Starting WALK_PREV at the tail yields C and B but not A.
      list_node* to = operation == WALK_NEXT ? at->next : at->prev;
      *cursor = (to == head || head->next == head) ? nullptr : to;
      return at->data;
    }
    case WALK_SECOND_NODE:
      // These two operations return the node, not its data; with one element both give the head
      // itself.
      return head->next;
    case WALK_TAIL_NODE:
      return head->prev;
    default:
      return nullptr;
  }
}
