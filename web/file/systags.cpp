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

// One option of a tag of the string family: its name (the tag's argument, any letter case)
// and what it writes.
struct string_option {
  const char* name;
  void (*write)(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer);
};

// The string family: the value of the option the tag's argument names (nothing for another
// name); the help text when help is asked for or there is no argument.
template <size_t N>
uint32_t string_family(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference, const char* help,
                       const string_option (&options)[N]) {
  const char* argument = request_of(ecb)->rq_tag_argument;
  if (writer == nullptr || reference == KRNO_TAG_HELP || argument == nullptr || argument[0] == '\0') {
    if (writer) writer(ecb, "%s", help);
    return CHANGED;
  }
  for (const string_option& option : options)
    if (stricmp(argument, option.name) == 0) {
      option.write(ecb, writer);
      break;
    }
  return CHANGED;
}

const KRNOWorkingSet* working_set(EXTENSION_CONTROL_BLOCK* ecb) { return request_of(ecb)->rq_ws; }

// The host's IPv4 addresses as script objects.
uint32_t ObjectIpAddresses(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const KRNOWorkingSet* ws = working_set(ecb);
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

constexpr string_option working_set_options[] = {
    {.name = "Proxy",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       if (const char* proxy = working_set(ecb)->ws_client_proxy) writer(ecb, "%s", proxy);
     }},
    {.name = "WBEMPort",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       writer(ecb, "%d", static_cast<int>(working_set(ecb)->ws_ports[0]));
     }},
    {.name = "HTTPServerVersion",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       const uint32_t* v = working_set(ecb)->ws_version;
       writer(ecb, "%d.%d.%d%s", static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
              v[3] ? "" : " (Pre-Release)");
     }},
    {.name = "ConfigurationBase",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       if (const KRNOStartupRecord* record = working_set(ecb)->ws_startup) writer(ecb, "%s", record->sr_wbem_directory);
     }},
    {.name = "ExtensionBase",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       if (const KRNOStartupRecord* record = working_set(ecb)->ws_startup) writer(ecb, "%s", record->sr_extension_base);
     }},
    {.name = "DefaultLanguage",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       writer(ecb, "%s", working_set(ecb)->ws_default_language);
     }},
};

uint32_t StringWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return string_family(ecb, writer, reference,
                       "</pre>&lt;!.StringWorkingSet=[options]&gt; where [options] are;\r\n<ul>\r\n<li>Proxy\r\n"
                       "<li>WBEMPort\r\n<li>HTTPServerVersion\r\n<li>ConfigurationBase\r\n<li>ExtensionBase\r\n"
                       "<li>DefaultLanguage\r\n</ul>\r\n<pre>",
                       working_set_options);
}

// The request's own text (its URL, its user's group) is shown, never run.
constexpr string_option request_options[] = {
    {.name = "UserId",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) { writer(ecb, "%04X", request_of(ecb)->rq_user_id); }},
    {.name = "UserGroup",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       const char* group = request_of(ecb)->rq_user_group;
       writer(ecb, "%s", os_escape_html(group ? group : "").c_str());
     }},
    {.name = "Url",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       const char* url = request_of(ecb)->rq_url;
       writer(ecb, "%s", os_escape_html(url ? url : "").c_str());
     }},
    {.name = "StatusCode",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) { writer(ecb, "%3d", request_of(ecb)->rq_status); }},
    {.name = "StatusPhrase",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       char phrase[HTTP_PHRASE_SIZE];
       writer(ecb, "%s", TvkKrnoGetHttpStatusPhrase(request_of(ecb)->rq_status, phrase));
     }},
    // The library's own message, itself template text: its translatable parts are run.
    {.name = "Response",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       if (const char* response = request_of(ecb)->rq_response_text) writer(ecb, "%s", response);
     }},
};

uint32_t StringHttpRequest(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return string_family(ecb, writer, reference,
                       "</pre>&lt;!.StringHttpRequest=[options]&gt; where [options] are;\r\n<ul>\r\n<li>UserId\r\n"
                       "<li>UserGroup\r\n<li>Url\r\n<li>StatusCode\r\n<li>StatusPhrase\r\n<li>Response\r\n</ul>\r\n"
                       "<pre>",
                       request_options);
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
