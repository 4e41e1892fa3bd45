// The host's extension table. Each row names an extension the host registers after the
// server started, when -x names it; the table grows with the extensions a host carries.
#include "web/host/extensions.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<host_extension, 0> table{};

}  // namespace

std::span<const host_extension> host_extensions() { return table; }

const host_extension* find_host_extension(const char* name) {
  for (const auto& row : host_extensions())
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}
