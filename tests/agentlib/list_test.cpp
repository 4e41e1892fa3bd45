/*
 * Exercises a linked list that stores pointers to the caller's elements and is reached through a
 * head pointer the caller owns. Inserts and removals update that pointer, which is null for an
 * empty list. Walking uses a separate cursor that turns null after one round. The elements live on
 * the stack, so the tests only take the nodes out at the end.
 */
#include "agentlib/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct element {
  int key;
  int arrival;
};

// Negative, zero or positive, as for qsort. The subtraction cannot overflow with the small keys
// used here.
int by_key(const void* a, const void* b) {
  return static_cast<const element*>(a)->key - static_cast<const element*>(b)->key;
}

std::vector<int> arrivals(list_node** list) {
  std::vector<int> out;
  list_node* cursor = *list;
  // list_walk returns the element at the cursor and then moves on, so starting at the head
  // includes the first element. The null after the last one ends the loop.
  while (auto* e = static_cast<element*>(list_walk(list, &cursor, WALK_NEXT)))
    out.push_back(e->arrival);
  return out;
}

TEST(List, SortedInsertKeepsArrivalOrderOfEquals) {
  element e[] = {{5, 1}, {3, 2}, {5, 3}, {1, 4}, {9, 5}};
  list_node* list = nullptr;
  for (auto& x : e) list_insert_sorted(&list, &x, by_key);
  // The keys 5, 3, 5, 1, 9 sort to 1, 3, 5, 5, 9, and the two fives stay in the order they came,
  // arrivals 1 and 3.
  EXPECT_EQ(arrivals(&list), (std::vector<int>{4, 2, 1, 3, 5}));
  while (list_remove(&list, LIST_HEAD)) {
  }
  EXPECT_EQ(list, nullptr);
}

TEST(List, InsertAtTailOrHeadAndRemove) {
  element e[] = {{1, 1}, {2, 2}, {3, 3}};
  list_node* list = nullptr;
  list_insert(&list, &e[0], LIST_TAIL);
  list_insert(&list, &e[1], LIST_TAIL);
  list_insert(&list, &e[2], LIST_HEAD);
  EXPECT_EQ(arrivals(&list), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(list_walk(&list, nullptr, WALK_TAIL), &e[1]);
  EXPECT_EQ(list_walk(&list, nullptr, WALK_HEAD), &e[2]);
  // The node modes return the list node itself, not the element, hence the cast and the step
  // through data.
  EXPECT_EQ(static_cast<list_node*>(list_walk(&list, nullptr, WALK_SECOND_NODE))->data, &e[0]);
  EXPECT_EQ(static_cast<list_node*>(list_walk(&list, nullptr, WALK_TAIL_NODE))->data, &e[1]);
  EXPECT_EQ(list_remove(&list, LIST_TAIL), &e[1]);
  EXPECT_EQ(list_remove(&list, LIST_HEAD), &e[2]);
  EXPECT_EQ(list_remove(&list, LIST_HEAD), &e[0]);
  EXPECT_EQ(list_remove(&list, LIST_HEAD), nullptr);
  EXPECT_EQ(list_walk(&list, nullptr, WALK_HEAD), nullptr);
}

TEST(List, WalkEndsAfterOneRoundBothWays) {
  element e[] = {{1, 1}, {2, 2}, {3, 3}};
  list_node* list = nullptr;
  for (auto& x : e) list_insert(&list, &x, LIST_TAIL);
  list_node* cursor = list;
  std::vector<int> back;
  while (auto* x = static_cast<element*>(list_walk(&list, &cursor, WALK_PREV)))
    back.push_back(x->arrival);
  // Going backwards from the head, the walk wraps round to the tail and stops before it would
  // reach the head again.
  EXPECT_EQ(back, (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(cursor, nullptr);

  list_node* one = nullptr;
  list_insert(&one, &e[0], LIST_TAIL);
  cursor = one;
  EXPECT_EQ(list_walk(&one, &cursor, WALK_NEXT), &e[0]);
  // With a single element the first step already completes the round. A null cursor then yields
  // null instead of starting over.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(list_walk(&one, &cursor, WALK_NEXT), nullptr);
  list_remove(&one, LIST_HEAD);
  while (list_remove(&list, LIST_HEAD)) {
  }
}

TEST(List, FindAndFindRemove) {
  element e[] = {{1, 1}, {2, 2}, {3, 3}};
  list_node* list = nullptr;
  for (auto& x : e) list_insert(&list, &x, LIST_TAIL);
  // by_key looks at the key alone, so the arrival of 0 plays no part. The result is the stored
  // element, not this one.
  element key{2, 0};
  EXPECT_EQ(list_find(&list, &key, by_key), &e[1]);
  element head_key{1, 0};
  EXPECT_EQ(list_find_remove(&list, &head_key, by_key), &e[0]);
  // Removing the first element must also move the caller's head pointer to the second.
  EXPECT_EQ(list_walk(&list, nullptr, WALK_HEAD), &e[1]);
  element none{7, 0};
  EXPECT_EQ(list_find_remove(&list, &none, by_key), nullptr);
  EXPECT_EQ(arrivals(&list), (std::vector<int>{2, 3}));
  while (list_remove(&list, LIST_HEAD)) {
  }
}

}  // namespace
