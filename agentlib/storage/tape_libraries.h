// The maker's tape libraries as the storage agents tell them apart: by a product id in the
// product text of the library's INQUIRY data. The SCSI agent publishes the maker's own
// libraries as their own target kind and picks a library's status pages by its kind; the
// drive-array agent reads the statistics page of the maker's libraries only.
//
// Storage build only (agentlib_storage).
#pragma once

#include <string_view>

struct tape_library_id {
  const char* product;  // searched for anywhere in the product text
  int kind;             // 2 and 3: the maker's own libraries; 4: its subsidiary's
  bool maker;           // sold under the maker's own name
};

inline constexpr tape_library_id tape_library_ids[] = {
    {.product = "TL1800", .kind = 2, .maker = true},
    {.product = "TL4800", .kind = 3, .maker = true},
    {.product = "MX-7000", .kind = 4, .maker = false},
};

// The first library whose product id the text contains, NULL when none.
const tape_library_id* find_tape_library(std::string_view product);
// Whether the text names one of the maker's own libraries.
bool is_maker_tape_library(std::string_view product);
