// Fuzz target for the reading of an answer's status and header lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/client/answer.h"

// Feeds the input in pieces of at most 97 bytes, so lines get split across add() calls: 200 bytes
// arrive as 97, 97 and 6.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  answer_reader reader;
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t at = 0;
  // The bound ends the run even if the reader kept returning events without asking for bytes.
  for (int rounds = 0; rounds < 100000; ++rounds) {
    answer_reader::event e = reader.next();
    if (e == answer_reader::event::more) {
      if (at >= size) break;
      size_t n = size - at < 97 ? size - at : 97;
      reader.add(bytes + at, n);
      at += n;
    } else if (e == answer_reader::event::status) {
      answer_status(reader.line());
    } else if (e == answer_reader::event::header) {
      std::string value;
      answer_header_value(reader.line(), "Content-length:", &value);
    } else {
      break;
    }
  }
  return 0;
}
