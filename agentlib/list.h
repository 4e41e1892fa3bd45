// The circular doubly linked list that holds registry objects, agents, pending SETs and
// configuration entries. A list is the address of its head node pointer, NULL when empty;
// the head's prev is the tail.
#pragma once

struct list_node {
  list_node* next;
  list_node* prev;
  void* data;
};

// Takes (key or new data, element data); 0 equal, below or above 0 for ordering.
using list_compare = int (*)(const void* key, const void* element);

// Modes and walk operations.
inline constexpr int LIST_TAIL = 1;  // list_insert / list_remove: the tail
inline constexpr int LIST_HEAD = 2;  // the new node becomes the head / remove the head
inline constexpr int WALK_TAIL = 1;
inline constexpr int WALK_HEAD = 2;
inline constexpr int WALK_NEXT = 3;
inline constexpr int WALK_PREV = 4;
inline constexpr int WALK_SECOND_NODE = 5;
inline constexpr int WALK_TAIL_NODE = 6;

// Puts data at the tail (mode LIST_HEAD: also makes it the head). The data, or NULL when
// no memory is left.
void* list_insert(list_node** list, void* data, int mode);

// Before the first element for which compare(data, element) < 0; equal elements keep their
// arrival order. The data or NULL.
void* list_insert_sorted(list_node** list, void* data, list_compare compare);

// Removes the head (LIST_HEAD) or the tail (any other mode); its data, NULL when empty.
void* list_remove(list_node** list, int mode);

// The first node from the head, once around, with compare(key, data) == 0; NULL when none.
list_node* list_find_node(list_node** list, const void* key, list_compare compare);
void* list_find(list_node** list, const void* key, list_compare compare);
// Unlinks that node (the head moves on when it is the head) and returns its data.
void* list_find_remove(list_node** list, const void* key, list_compare compare);

// WALK_TAIL / WALK_HEAD: that element's data. WALK_NEXT / WALK_PREV: the data at *cursor,
// then the cursor moves on; it becomes NULL when it comes back to the head or the ring has
// one node, and a NULL cursor gives NULL. WALK_SECOND_NODE / WALK_TAIL_NODE: those nodes.
// An empty list gives NULL. A full walk starts with *cursor = *list and WALK_NEXT.
void* list_walk(list_node** list, list_node** cursor, int operation);
