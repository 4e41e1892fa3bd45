// Any class, code and free-form bytes through the event text decoder: nothing may read past
// the data, and the text always ends inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agents/health/event_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  int event_class = data[0] | data[1] << 8;
  int code = data[2] | data[3] << 8;
  std::size_t out_size = 1 + data[4] % 255;
  // The data in a block of its own size, so that a read past it is caught.
  std::vector<std::uint8_t> free_form(data + 5, data + size);
  std::vector<char> out(out_size);
  event_text(event_class, code, free_form.data(), free_form.size(), out.data(), out.size());
  if (std::memchr(out.data(), 0, out.size()) == nullptr) std::abort();
  return 0;
}
