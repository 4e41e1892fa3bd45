// Outside text through the scanners that take it: secret masking of dumped requests, the
// category form's fields and path splitting with small buffers.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/debug/debug.h"
#include "web/debug/redact.h"
#include "web/os/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string original(reinterpret_cast<const char*>(data), size);
  std::string masked = original;
  debug_redact(masked.data(), masked.size());
  // Only whole bytes turn into '*'; nothing moves.
  if (masked.size() != original.size()) std::abort();
  size_t hex_run = 0;
  for (size_t i = 0; i < size; ++i) {
    if (masked[i] != original[i] && masked[i] != '*') std::abort();
    hex_run = std::isxdigit(static_cast<unsigned char>(masked[i])) ? hex_run + 1 : 0;
    if (hex_run >= 32) std::abort();
  }

  std::string text(original.c_str());  // up to the first NUL, as the callers pass it
  DebugSetCategoryForm(text.c_str());
  char drive[4], directory[8], name[8], extension[4];
  uint32_t sizes[4] = {sizeof drive, sizeof directory, sizeof name, sizeof extension};
  OSSplitPath(text.c_str(), drive, &sizes[0], directory, &sizes[1], name, &sizes[2], extension,
              &sizes[3]);
  char joined[8];
  uint32_t joined_size = sizeof joined;
  OSMakePath(joined, &joined_size, drive, directory, name, extension);
  return 0;
}
