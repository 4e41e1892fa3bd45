// Fuzz target for the template language: the input up to a "\x01\x01" is a page's template,
// the rest its translation file; the page is produced as a request's top level, with form
// arguments, a form tag and an extension table, and the request then ends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/web/file/page_fixture.h"
#include "web/file/page.h"
#include "web/records/stacks.h"

namespace {

uint32_t echo_argument(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t) {
  const char* argument = ecb->ConnID->rq_tag_argument;
  writer(ecb, "<!%s>", argument ? argument : "");
  return 1;
}

const KRNOHtmlTags user_table[] = {
    {.Name = "Echo", .Function = echo_argument},
    {.Name = nullptr, .Function = nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvk::test::page_fixture& page = tvk::test::fuzz_page_fixture();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find("\x01\x01");
  page.write(page.base("f.frm"), input.substr(0, split));
  page.write(page.base("ENG/f.fmg"), split == std::string::npos ? "" : input.substr(split + 2));
  HTTPRequestPacket* request = page.bare_request();
  EXTENSION_CONTROL_BLOCK* ecb = request->rq_ecb;
  ecb->lpszQueryString = rq_strdup(request, "Name=a%3Cb&Url=%3C!.Echo%3E&Name=", __FILE__, __LINE__);
  TvkKrnoPushTag(request, &request->rq_tag_stack, "Tag", "tag <!.StringSystemName>");
  uint32_t change = 0;
  TvkKrnoProcessHtmlForm(ecb, HSE_REQ_SEND_AS_FORM, 1, page.base("f.htm").c_str(), user_table, nullptr, &change, 0);
  page.end_request(request);
  return 0;
}
