// The message, property and status lists of extensions: deep copies into pool memory and
// their release. Every list ends with a row of size 0, and its count includes that row.
#pragma once

#include <cstdint>

#include "web/isapi.h"

extern "C" {

// Deep copies of a list into the pool (root) and group: the rows up to the count, stopping
// after an end row, then an end row of their own when the rows had none; texts duplicated,
// message lists copied in turn. *out and *out_count get the copy (the count of its rows, end
// row included); 1 when a copy was made, else 0 (no rows or a count of 0: null and 0).
int TvkKrnoCopyKRNOMessage(KRNOMessage** out, uint32_t* out_count, const KRNOMessage* rows,
                           uint32_t count, uint32_t* root, uint32_t* group);
int CopyKRNOPropertyList(KRNOPropertyList** out, uint32_t* out_count, const KRNOPropertyList* rows,
                         uint32_t count, uint32_t* root, uint32_t* group);
int CopyKRNOStatusList(KRNOStatusList** out, uint32_t* out_count, const KRNOStatusList* rows,
                       uint32_t count, uint32_t* root, uint32_t* group);

// Frees every text and nested list up to and including the end row (never beyond the
// count), then the rows; pointer and count become 0. Blocks that are not live pool memory
// are left alone.
void TvkKrnoFreeKRNOMessage(KRNOMessage** rows, uint32_t* count);
void FreeKRNOPropertyList(KRNOPropertyList** rows, uint32_t* count);
void FreeKRNOStatusList(KRNOStatusList** rows, uint32_t* count);

// A copy of size bytes in the pool and group; null for null data.
void* CopyStructure(const void* data, uint32_t size, uint32_t* root, uint32_t* group);

}
