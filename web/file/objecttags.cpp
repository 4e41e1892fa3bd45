// Script-object tags. Every text of the request or of a registration is written escaped for
// the script string it lands in.
#include "web/file/objecttags.h"

#include <cstdio>
#include <string>
#include <vector>

#include "web/config/options.h"
#include "web/file/tagkit.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/proxy/settings.h"

namespace {

std::string address_text(uint32_t address) {
  const auto* a = reinterpret_cast<const unsigned char*>(&address);
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  return text;
}

// The request head as received, without the value of an Authorization header.
std::string head_without_credentials(const HTTPRequestPacket* request) {
  // The count is tested before it is cast: a negative one would become a huge size_t.
  if (request->rq_buffer == nullptr || request->rq_received <= 0) return "";
  std::string head(request->rq_buffer, static_cast<size_t>(request->rq_received));
  // The blank line and the body after it are cut off, while end + 2 keeps the line break of the
  // last header. "GET / HTTP/1.0\r\n\r\nabc" is found at 14 and cut to 16 characters. With no
  // blank line yet, the whole of what was received counts as head.
  if (size_t end = head.find("\r\n\r\n"); end != std::string::npos) head.resize(end + 2);
  std::string out;
  for (size_t start = 0; start < head.size();) {
    size_t end = head.find('\n', start);
    // A last line without a line feed ends at the last character, so start becomes head.size() and
    // the loop stops.
    if (end == std::string::npos) end = head.size() - 1;
    std::string line = head.substr(start, end + 1 - start);
    // The 14 characters compared are the header name with its colon, in any letter case. The name
    // stays in the output, so a page can still tell that the header was sent.
    if (strnicmp(line.c_str(), "Authorization:", 14) == 0) line = "Authorization:\r\n";
    out += line;
    start = end + 1;
  }
  return out;
}

// One property of an extension, as listed.
struct property_row {
  // The texts are copies owned by the row, so a row stays valid after the working-set section is
  // released and the extension list may change.
  std::string extension;
  std::string port;
  std::string name;
  std::string description;
  // The property's own access words, written out as numbers; the yes/no fields come from
  // tag_access instead.
  uint32_t read;
  uint32_t write;
};

// Appends to the rows, so one vector can gather several extensions. The list ends at
// PropertiesCount or at the first entry with Size 0, whichever comes first, and a null list adds
// nothing. The caller holds the working-set section.
void collect_properties(const KRNOIsapiReference* r, std::vector<property_row>* rows) {
  for (uint32_t i = 0; r->Properties && i < r->PropertiesCount && r->Properties[i].Size; ++i) {
    const KRNOPropertyList& p = r->Properties[i];
    rows->push_back({.extension = r->Name,
                     .port = r->HostInetPort,
                     .name = p.Name ? p.Name : "",
                     .description = english_text(p.Description, p.DescriptionCount),
                     .read = p.ReadAccess,
                     .write = p.WriteAccess});
  }
}

// Each right is two bits, the high one shared by both, and counts only when both are set. Rights
// of 0x80000001 give read but not write, 0x80000003 give both, and 0x00000001 gives neither.
constexpr uint32_t ACCESS_READ = 0x80000001;
constexpr uint32_t ACCESS_WRITE = 0x80000002;

// Works in two passes: the properties are copied under the working-set section, then checked and
// written with it released. With all set, the whole extension list is covered, otherwise just the
// request's extension.
uint32_t properties(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference, const char* tag, bool all) {
  script_prologue(ecb, writer, tag, "IsapiProperties", "IsapiPropertiesCount",
                  {"Extension", "Port", "Name", "Description", "ReadAccess", "ReadAuthorized", "WriteAccess",
                   "WriteAuthorized"});
  // Help ends after the prologue, before the extension list is read.
  if (reference == KRNO_TAG_HELP) return tag_lists_changed(ecb, reference);
  std::vector<property_row> rows;
  {
    // Held only for this block; it must be released before the loop below calls tag_access.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (all) {
      for (const KRNOIsapiReference* r = tag_ws(ecb)->ws_extensions; r; r = r->Next) collect_properties(r, &rows);
    } else if (const KRNOIsapiReference* r = tag_request(ecb)->rq_extension) {
      collect_properties(r, &rows);
    }
  }
  int index = 0;
  for (const property_row& row : rows) {
    // The access check takes section 2 itself.
    std::string name = ":" + row.port + row.extension + "/" + row.name;
    // The name checked joins port, extension and property: port "80", extension "/demo" and
    // property "Level" give ":80/demo/Level".
    uint32_t rights = tag_access(ecb, name.c_str());
    script_element(ecb, writer, tag, "IsapiProperties", index++,
                   {script_string(tag_path(row.extension.c_str())), script_string(tag_text(row.port.c_str())),
                    script_string(tag_text(row.name.c_str())), script_string(tag_text(row.description.c_str())),
                    script_number(row.read),
                    script_string((rights & ACCESS_READ) == ACCESS_READ ? "yes" : "no"), script_number(row.write),
                    script_string((rights & ACCESS_WRITE) == ACCESS_WRITE ? "yes" : "no")});
  }
  // Indexes start at 0, so after the last element index equals the number written: three rows use
  // 0 to 2 and give a count of 3.
  if (index > 0) writer(ecb, "IsapiPropertiesCount = %d;\r\n", index);
  return tag_lists_changed(ecb, reference);
}

// The help of a single object: its name and fields.
void object_help(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* name,
                 const std::vector<const char*>& fields) {
  // The text closes a <pre> block first and opens one again at the end, so the list is laid out as
  // HTML between them.
  std::string help = std::string("</pre>Provide the JavaScript object ") + name + " with the fields;\r\n<ul>\r\n";
  for (const char* f : fields) help += std::string("<li>") + f + "\r\n";
  // The text is passed as an argument and not as the format, so a percent sign in it would be
  // written as it is.
  writer(ecb, "%s</ul>\r\n<pre>", help.c_str());
}

}  // namespace

uint32_t ObjectIsapiECB(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // Names and values are matched by position: a field added, removed or moved here needs the same
  // change in the value list below. The vector is built once, on the first call.
  static const std::vector<const char*> fields = {"cbSize",          "dwVersion",         "dwHttpStatusCode",
                                                  "lpszLogData",     "lpszMethod",        "lpszQueryString",
                                                  "lpszPathInfo",    "lpszPathTranslated", "cbTotalBytes",
                                                  "cbAvailable",     "lpszContentType"};
  if (reference == KRNO_TAG_HELP) {
    object_help(ecb, writer, "IsapiECB", fields);
    return TAG_CHANGED;
  }
  script_single(ecb, writer, "IsapiECB", fields,
                {script_number(ecb->cbSize), script_number(ecb->dwVersion), script_number(ecb->dwHttpStatusCode),
                 script_string(tag_text(ecb->lpszLogData)), script_string(tag_text(ecb->lpszMethod)),
                 script_string(tag_text(ecb->lpszQueryString)), script_string(tag_path(ecb->lpszPathInfo)),
                 script_string(tag_path(ecb->lpszPathTranslated)), script_number(ecb->cbTotalBytes),
                 script_number(ecb->cbAvailable), script_string(tag_text(ecb->lpszContentType))});
  return TAG_CHANGED;
}

uint32_t ObjectHTTPRequest(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // Matched by position with the values below, as in ObjectIsapiECB.
  static const std::vector<const char*> fields = {
      "Size",        "KeepAlive",     "Error",         "DataInBuffer", "DataInSize",      "Method",
      "MajorVersion", "MinorVersion", "FullUri",       "CGIReference", "RequestType",     "RequestLength",
      "RequestMode", "Request",       "IfModifiedSince", "Cookie",     "Credentials"};
  if (reference == KRNO_TAG_HELP) {
    object_help(ecb, writer, "HTTPRequest", fields);
    return TAG_CHANGED;
  }
  const HTTPRequestPacket* r = tag_request(ecb);
  // DataInSize is the count of all bytes received, body included, so it can be larger than the
  // length of DataInBuffer, which holds only the head with the Authorization value removed.
  script_single(ecb, writer, "HTTPRequest", fields,
                {script_number(r->rq_size), script_number(r->rq_keep_alive), script_number(r->rq_spool_error),
                 script_string(tag_text(head_without_credentials(r).c_str())), script_number(r->rq_received),
                 script_number(r->rq_method), script_number(r->rq_http_major), script_number(r->rq_http_minor),
                 script_string(tag_text(r->rq_url)), script_string(tag_text(r->rq_script)),
                 script_number(r->rq_method), script_number(r->rq_content_length), script_number(r->rq_http_minor),
                 script_string(tag_text(r->rq_request_line)), script_string(tag_text(r->rq_if_modified_since)),
                 script_string(tag_text(r->rq_cookie)), script_string("")});
  return TAG_CHANGED;
}

// The page's form arguments are applied to the working set before it is written.
uint32_t ObjectWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  static const std::vector<const char*> fields = {
      "Size",     "Name",       "MajorVersion", "MinorVersion",      "LastUser",    "ConfigurationId",
      "Realm",    "DeviceId",   "SystemName",   "HostName",          "HostNetIp",   "WBEMPort",
      "Port",     "DiscoveryInterval", "ClientProxy", "UserExpiration", "Error"};
  const KRNOWorkingSet* ws = tag_ws(ecb);
  if (reference == KRNO_TAG_HELP) {
    writer(ecb, "</pre>Provide the JavaScript object WorkingSet of the server.<pre>");
    // Changed only when the reference time is before the first time slot: reference 100 with slot
    // 200 is a change, equal times are not.
    return reference < ws->ws_time_slots[0] ? TAG_CHANGED : 0;
  }
  // Must come before the values are read, so that the page shows the settings just applied. The
  // help branch has returned by now and applies nothing.
  SetObjectWorkingSet(ecb, nullptr);
  // Only the first adapter is shown. Both the count and the pointer are tested before it is read;
  // without an adapter the interval is 0 and the address empty.
  uint32_t interval = ws->ws_adapter_count && ws->ws_adapters ? ws->ws_adapters[0].ad_interval : 0;
  std::string address = ws->ws_adapter_count && ws->ws_adapters ? address_text(ws->ws_adapters[0].ad_address) : "";
  // The address goes in without tag_text, as it is made of digits and dots only. An empty host
  // name is shown as "localhost".
  script_single(ecb, writer, "WorkingSet", fields,
                {script_number(ws->ws_size), script_string(tag_path(ws->ws_server_name)),
                 script_number(ws->ws_version[0]), script_number(ws->ws_version[1]), script_number(ws->ws_users_id),
                 script_number(ws->ws_configuration_runs), script_string(tag_text(ws->ws_realm)),
                 script_string(tag_text(ws->ws_device_id)), script_string(tag_text(ws->ws_system_name)),
                 script_string(tag_text(ws->ws_host_name[0] ? ws->ws_host_name : "localhost")),
                 script_string(address), script_number(ws->ws_ports[0]), script_number(ws_port_word(ws)),
                 script_number(interval), script_string(tag_text(ws->ws_client_proxy)),
                 script_number(TvkKrnoUserExpirationDays.load()), script_number(0)});
  return reference < ws->ws_time_slots[0] ? TAG_CHANGED : 0;
}

uint32_t ObjectIsapiExtension(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* tag = "ObjectIsapiExtension";
  script_prologue(ecb, writer, tag, "IsapiExtension", "IsapiExtensionCount",
                  {"Size", "Redirect", "Name", "File", "Script", "UrlBase", "Flags", "ExtensionId", "Description",
                   "IsapiVersion"});
  if (reference == KRNO_TAG_HELP) return tag_lists_changed(ecb, reference);
  int index = 0;
  {
    // No access check is made per extension, so the elements are written straight from the list
    // while the section is held, without the copied rows that properties needs.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    for (const KRNOIsapiReference* r = tag_ws(ecb)->ws_extensions; r; r = r->Next)
      script_element(ecb, writer, tag, "IsapiExtension", index++,
                     {script_number(r->Size), script_string(tag_path(r->Redirect)), script_string(tag_path(r->Name)),
                      script_string(tag_path(r->File)), script_string(tag_path(r->Script)),
                      script_string(tag_path(r->UrlBase)), script_number(r->Flags),
                      script_string(tag_text(r->ExtensionId)),
                      script_string(tag_text(english_text(r->Description, r->DescriptionCount))),
                      script_string(tag_text(r->VersionInfo.lpszExtensionDesc))});
  }
  // Written after the section is released, and left out when the list was empty.
  if (index > 0) writer(ecb, "IsapiExtensionCount = %d;\r\n", index);
  return tag_lists_changed(ecb, reference);
}

uint32_t ObjectIsapiProperties(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // The false limits the list to the extension serving this request.
  return properties(ecb, writer, reference, "ObjectIsapiProperties", false);
}

uint32_t ObjectKRNDProperties(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // The true takes in every extension of the working set, whichever one serves the request.
  return properties(ecb, writer, reference, "ObjectKRNDProperties", true);
}

uint32_t ObjectIsapiStatus(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* tag = "ObjectIsapiStatus";
  script_prologue(ecb, writer, tag, "IsapiStatus", "IsapiStatusCount", {"Name", "Description", "Condition", "Status"});
  if (reference == KRNO_TAG_HELP) return tag_lists_changed(ecb, reference);
  int index = 0;
  {
    // Covers both the reading of the status list and the writing of its elements.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    const KRNOIsapiReference* r = tag_request(ecb)->rq_extension;
    // Stops at StatusCount or at the first item with Size 0: a count of 5 with Size 0 in the third
    // item writes two elements. A null extension or status list writes none. The index is tested
    // against the count before the item is read.
    for (uint32_t i = 0; r && r->Status && i < r->StatusCount && r->Status[i].Size; ++i) {
      const KRNOStatusList& s = r->Status[i];
      script_element(ecb, writer, tag, "IsapiStatus", index++,
                     {script_string(tag_text(s.Name)),
                      script_string(tag_text(english_text(s.Description, s.DescriptionCount))),
                      script_number(s.Condition), script_number(s.Status)});
    }
  }
  if (index > 0) writer(ecb, "IsapiStatusCount = %d;\r\n", index);
  return tag_lists_changed(ecb, reference);
}

uint32_t ObjectIpAddresses(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const KRNOWorkingSet* ws = tag_ws(ecb);
  const char* tag = "ObjectIpAddresses";
  script_prologue(ecb, writer, tag, "NetworkIpAddresses", "NetworkIpAddressCount", {"Address"});
  if (reference != KRNO_TAG_HELP) {
    int count = 0;
    // The count doubles as the element index, so it ends as the number of addresses written. A
    // null adapter array ends the loop before its first step, whatever the adapter count says.
    for (; static_cast<uint32_t>(count) < ws->ws_adapter_count && ws->ws_adapters; ++count)
      script_element(ecb, writer, tag, "NetworkIpAddresses", count,
                     {script_string(address_text(ws->ws_adapters[count].ad_address))});
    if (count > 0) writer(ecb, "NetworkIpAddressCount = %d;\r\n", count);
  }
  return tag_lists_changed(ecb, reference);
}

uint32_t VariablesProxyConfiguration(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  constexpr uint32_t PROXY_LOGIN_REQUIRED = 0x10;
  // The variable is written for every reference, help included; the reference matters only to the
  // returned change word.
  writer(ecb, "var ProxyConfigurationLoginRequired = \"%s\";\r\n",
         ws_test(tag_ws(ecb), PROXY_LOGIN_REQUIRED) ? "yes" : "no");
  return tag_lists_changed(ecb, reference);
}
