// Singly linked lists of the model's records, kept in ascending key order: each record
// type has a `next` field and a key given by the caller.
#pragma once

// Inserts the record after every record whose key is not above its own.
template <class T, class Key>
void chain_insert(T** head, T* record, Key key) {
  T** at = head;
  while (*at != nullptr && !(key(record) < key(*at))) at = &(*at)->next;
  record->next = *at;
  *at = record;
}

// Unlinks and returns the first record that matches, nullptr when none does.
template <class T, class Match>
T* chain_take(T** head, Match match) {
  for (T** at = head; *at != nullptr; at = &(*at)->next) {
    if (match(*at)) {
      T* found = *at;
      *at = found->next;
      found->next = nullptr;
      return found;
    }
  }
  return nullptr;
}

// Unlinks and returns the first record, nullptr on an empty list.
template <class T>
T* chain_pop(T** head) {
  T* first = *head;
  if (first != nullptr) {
    *head = first->next;
    first->next = nullptr;
  }
  return first;
}

// Moves every record of from into to, in key order.
template <class T, class Key>
void chain_merge(T** to, T** from, Key key) {
  while (T* record = chain_pop(from)) chain_insert(to, record, key);
}

// Frees every record of the list with release; the list is empty afterwards.
template <class T, class Release>
void chain_free(T** head, Release release) {
  while (T* record = chain_pop(head)) release(record);
}
