// Fuzz target for archives: the input is the home page's archive; a page, its form and an
// entry in a folder are looked for, any found is extracted, and the request then ends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/web/file/page_fixture.h"
#include "web/file/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvk::test::page_fixture& page = tvk::test::fuzz_page_fixture();
  const std::string archive = page.home("homepage.zip");
  page.write(archive, std::string(reinterpret_cast<const char*>(data), size));
  HTTPRequestPacket* request = page.bare_request();
  for (const char* wanted : {"/page.htm", "sub/page.htm", "/../up.htm"}) {
    std::string extracted;
    CheckArchive(request, archive.c_str(), wanted, wanted[0] == 's' ? "/tool" : "/", &extracted);
  }
  page.end_request(request);
  return 0;
}
