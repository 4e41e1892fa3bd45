// Fuzz target for the multipart reader: the input's first line is the boundary, the rest the
// body, of which the request holds a first piece and the client sends the others. Files land
// below the fuzz root's upload directory, and nowhere else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/web/file/page_fixture.h"
#include "web/http/multiform.h"

namespace {

const uint8_t* rest_data = nullptr;
size_t rest_size = 0;

int read_rest(HCONN, void* buffer, uint32_t* size) {
  size_t n = std::min<size_t>(*size, rest_size);
  std::memcpy(buffer, rest_data, n);
  rest_data += n;
  rest_size -= n;
  *size = static_cast<uint32_t>(n);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* end_of_line = static_cast<const uint8_t*>(std::memchr(data, '\n', std::min<size_t>(size, 80)));
  if (end_of_line == nullptr) return 0;
  std::string boundary(reinterpret_cast<const char*>(data), static_cast<size_t>(end_of_line - data));
  const uint8_t* body = end_of_line + 1;
  size_t body_size = size - static_cast<size_t>(body - data);

  tvk::test::page_fixture& page = tvk::test::fuzz_page_fixture();
  HTTPRequestPacket* request = page.bare_request();
  EXTENSION_CONTROL_BLOCK* ecb = request->rq_ecb;
  size_t first = std::min<size_t>(body_size, body_size / 3 + 1);
  std::string first_piece(reinterpret_cast<const char*>(body), std::min(first, body_size));
  ecb->lpbData = reinterpret_cast<unsigned char*>(first_piece.data());
  ecb->cbAvailable = static_cast<uint32_t>(first_piece.size());
  ecb->cbTotalBytes = static_cast<uint32_t>(body_size);
  ecb->ReadClient = read_rest;
  rest_data = body + first_piece.size();
  rest_size = body_size - first_piece.size();

  uint32_t error = 0;
  char path[MULTIFORM_PATH_SIZE];
  std::string directory = std::string(tvk::test::TEST_WBEM) + "/upload/";
  TvkKrnoProcessMultiFormData(ecb, boundary.c_str(), 2, "F", directory.c_str(), &error, path);
  if (error == MULTIFORM_STORED && std::strncmp(path, directory.c_str(), directory.size()) != 0) __builtin_trap();
  page.end_request(request);
  return 0;
}
