// The system form tags. Each writes through the writer it is given, into the request's tag
// file; a reference time of KRNO_TAG_HELP asks for its help text. Request text is written
// escaped for HTML, so that it is shown and never run as a tag.
#include "web/file/systags.h"

#include <ctime>
#include <string>

#include "web/http/response.h"
#include "web/os/text.h"
#include "web/records/request.h"

namespace {

constexpr uint32_t CHANGED = 1;

HTTPRequestPacket* request_of(EXTENSION_CONTROL_BLOCK* ecb) { return ecb->ConnID; }

bool help_asked(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* argument = request_of(ecb)->rq_tag_argument;
  return writer == nullptr || reference == KRNO_TAG_HELP || argument == nullptr || argument[0] == '\0';
}

bool option_is(EXTENSION_CONTROL_BLOCK* ecb, const char* option) {
  return stricmp(request_of(ecb)->rq_tag_argument, option) == 0;
}

// The host's IPv4 addresses as script objects.
uint32_t ObjectIpAddresses(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const KRNOWorkingSet* ws = request_of(ecb)->rq_ws;
  writer(ecb,
         "function ObjectIpAddresses(\r\nAddress)\r\n{\r\nthis.Address = Address;\r\n}\r\n"
         "NetworkIpAddresses = new Array();\r\nvar NetworkIpAddressCount = 0;\r\n");
  if (reference != KRNO_TAG_HELP) {
    uint32_t count = 0;
    for (; count < ws->ws_adapter_count && ws->ws_adapters; ++count) {
      const auto* a = reinterpret_cast<const unsigned char*>(&ws->ws_adapters[count].ad_address);
      writer(ecb, "NetworkIpAddresses[%u] = new ObjectIpAddresses(\"%d.%d.%d.%d\");\r\n", count, a[0], a[1], a[2], a[3]);
    }
    if (count > 0) writer(ecb, "NetworkIpAddressCount = %u;\r\n", count);
  }
  return reference < ws->ws_time_slots[1] ? CHANGED : 0;
}

uint32_t StringSystemName(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  if (reference == KRNO_TAG_HELP)
    writer(ecb, "</pre>Provide the system name of the server.<pre>");
  else
    writer(ecb, "%s", os_escape_html(request_of(ecb)->rq_ws->ws_system_name).c_str());
  return CHANGED;
}

uint32_t StringWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  if (help_asked(ecb, writer, reference)) {
    if (writer)
      writer(ecb,
             "</pre>&lt;!.StringWorkingSet=[options]&gt; where [options] are;\r\n<ul>\r\n<li>Proxy\r\n<li>WBEMPort\r\n"
             "<li>HTTPServerVersion\r\n<li>ConfigurationBase\r\n<li>ExtensionBase\r\n<li>DefaultLanguage\r\n</ul>\r\n"
             "<pre>");
    return CHANGED;
  }
  const KRNOWorkingSet* ws = request_of(ecb)->rq_ws;
  const KRNOStartupRecord* record = ws->ws_startup;
  if (option_is(ecb, "Proxy") && ws->ws_client_proxy)
    writer(ecb, "%s", ws->ws_client_proxy);
  else if (option_is(ecb, "WBEMPort"))
    writer(ecb, "%d", static_cast<int>(ws->ws_ports[0]));
  else if (option_is(ecb, "HTTPServerVersion"))
    writer(ecb, "%d.%d.%d%s", static_cast<int>(ws->ws_version[0]), static_cast<int>(ws->ws_version[1]),
           static_cast<int>(ws->ws_version[2]), ws->ws_version[3] ? "" : " (Pre-Release)");
  else if (option_is(ecb, "ConfigurationBase") && record)
    writer(ecb, "%s", record->sr_wbem_directory);
  else if (option_is(ecb, "ExtensionBase") && record)
    writer(ecb, "%s", record->sr_extension_base);
  else if (option_is(ecb, "DefaultLanguage"))
    writer(ecb, "%s", ws->ws_default_language);
  return CHANGED;
}

uint32_t StringHttpRequest(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  if (help_asked(ecb, writer, reference)) {
    if (writer)
      writer(ecb,
             "</pre>&lt;!.StringHttpRequest=[options]&gt; where [options] are;\r\n<ul>\r\n<li>UserId\r\n<li>UserGroup\r\n"
             "<li>Url\r\n<li>StatusCode\r\n<li>StatusPhrase\r\n<li>Response\r\n</ul>\r\n<pre>");
    return CHANGED;
  }
  HTTPRequestPacket* request = request_of(ecb);
  if (option_is(ecb, "UserId")) {
    writer(ecb, "%04X", request->rq_user_id);
  } else if (option_is(ecb, "UserGroup")) {
    writer(ecb, "%s", os_escape_html(request->rq_user_group ? request->rq_user_group : "").c_str());
  } else if (option_is(ecb, "Url")) {
    writer(ecb, "%s", os_escape_html(request->rq_url ? request->rq_url : "").c_str());
  } else if (option_is(ecb, "StatusCode")) {
    writer(ecb, "%3d", request->rq_status);
  } else if (option_is(ecb, "StatusPhrase")) {
    char phrase[HTTP_PHRASE_SIZE];
    writer(ecb, "%s", TvkKrnoGetHttpStatusPhrase(request->rq_status, phrase));
  } else if (option_is(ecb, "Response") && request->rq_response_text) {
    // The library's own message, itself template text: its translatable parts are run.
    writer(ecb, "%s", request->rq_response_text);
  }
  return CHANGED;
}

}  // namespace

extern "C" {

// INCOMPLETE (system form tags): of the table only the rows the status page and the demo
// pages use are built (ObjectIpAddresses, StringSystemName, StringWorkingSet,
// StringHttpRequest); the others join here, in the table's order.
const KRNOHtmlTags SystemFormTags[] = {
    {.Name = "ObjectIpAddresses", .Function = ObjectIpAddresses},
    {.Name = "StringSystemName", .Function = StringSystemName},
    {.Name = "StringWorkingSet", .Function = StringWorkingSet},
    {.Name = "StringHttpRequest", .Function = StringHttpRequest},
    {.Name = nullptr, .Function = nullptr},
};

}  // extern "C"
