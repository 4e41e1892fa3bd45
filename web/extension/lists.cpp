// Deep copies and release of extension lists in pool memory.
#include "web/extension/lists.h"

#include <cstring>

#include "web/pool/pool.h"
#include "web/pool/strings.h"

namespace {

char* copy_text(const char* text, uint32_t* root, uint32_t* group) {
  return text ? TvkKrnoDuplicateString(text, root, group) : nullptr;
}

// For messages this overload is preferred to the template below, which serves the property and
// status rows.
void copy_row(KRNOMessage& to, const KRNOMessage& from, uint32_t* root, uint32_t* group) {
  to.Size = sizeof(KRNOMessage);
  to.Language = copy_text(from.Language, root, group);
  to.Content = copy_text(from.Content, root, group);
}

// Properties and status rows share their first four fields.
template <typename Row>
void copy_row(Row& to, const Row& from, uint32_t* root, uint32_t* group) {
  // The assignment brings over the two last words but also the source's pointers. Name and
  // Description must then be replaced, or both lists would share memory and freeing one would
  // break the other.
  to = from;
  to.Size = sizeof(Row);
  to.Name = copy_text(from.Name, root, group);
  to.Description = nullptr;
  to.DescriptionCount = 0;
  TvkKrnoCopyKRNOMessage(&to.Description, &to.DescriptionCount, from.Description, from.DescriptionCount, root, group);
}

void free_row(KRNOMessage& row) {
  pool_free_if_used(row.Language);
  pool_free_if_used(row.Content);
}

template <typename Row>
void free_row(Row& row) {
  pool_free_if_used(row.Name);
  TvkKrnoFreeKRNOMessage(&row.Description, &row.DescriptionCount);
}

template <typename Row>
int copy_list(Row** out, uint32_t* out_count, const Row* rows, uint32_t count, uint32_t* root, uint32_t* group) {
  *out = nullptr;
  *out_count = 0;
  // Both outputs are already cleared here, so a result of 0 means an empty list.
  if (rows == nullptr || count == 0) return 0;
  // Rows are used up to the first with Size 0 or up to the count. Two used rows give used = 2 and
  // an out_count of 3, whether or not the caller's count included an end row.
  uint32_t used = 0;
  while (used < count && rows[used].Size != 0) ++used;
  // The end row: the caller's when it lies within the count, else one of our own.
  auto* copy = static_cast<Row*>(TvkKrnoCallocMemory(root, group, used + 1, sizeof(Row)));
  // The last row is not copied: its zeros from the allocation make it the end row.
  for (uint32_t i = 0; i < used; ++i) copy_row(copy[i], rows[i], root, group);
  *out = copy;
  *out_count = used + 1;
  return 1;
}

template <typename Row>
void free_list(Row** rows, uint32_t* count) {
  // Rows that fail the memory check are not released, but the caller's pointer and count are
  // cleared all the same, so a second call does nothing.
  if (*rows != nullptr && TvkKrnoCheckMemory(*rows)) {
    // What the rows hold is released before the array itself.
    for (uint32_t i = 0; i < *count && (*rows)[i].Size != 0; ++i) free_row((*rows)[i]);
    TvkKrnoFreeMemory(*rows);
  }
  *rows = nullptr;
  *count = 0;
}

}  // namespace

extern "C" {

// Also used by copy_row for the messages nested in each property and status row.
int TvkKrnoCopyKRNOMessage(KRNOMessage** out, uint32_t* out_count, const KRNOMessage* rows,
                           uint32_t count, uint32_t* root, uint32_t* group) {
  return copy_list(out, out_count, rows, count, root, group);
}

int CopyKRNOPropertyList(KRNOPropertyList** out, uint32_t* out_count, const KRNOPropertyList* rows,
                         uint32_t count, uint32_t* root, uint32_t* group) {
  return copy_list(out, out_count, rows, count, root, group);
}

int CopyKRNOStatusList(KRNOStatusList** out, uint32_t* out_count, const KRNOStatusList* rows,
                       uint32_t count, uint32_t* root, uint32_t* group) {
  return copy_list(out, out_count, rows, count, root, group);
}

void TvkKrnoFreeKRNOMessage(KRNOMessage** rows, uint32_t* count) { free_list(rows, count); }
void FreeKRNOPropertyList(KRNOPropertyList** rows, uint32_t* count) { free_list(rows, count); }
void FreeKRNOStatusList(KRNOStatusList** rows, uint32_t* count) { free_list(rows, count); }

// A flat copy: pointers inside the structure still refer to the original's data. The caller must
// pass a size that the data really has.
void* CopyStructure(const void* data, uint32_t size, uint32_t* root, uint32_t* group) {
  if (data == nullptr) return nullptr;
  void* copy = TvkKrnoCallocMemory(root, group, 1, size);
  std::memcpy(copy, data, size);
  return copy;
}

}  // extern "C"
