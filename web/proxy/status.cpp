// The status reports.
#include "web/proxy/status.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "web/config/configuration.h"
#include "web/extension/registry.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/proxy/proxy.h"
#include "web/records/request.h"

namespace {

// Builds text reports of the registered extensions and sends them as the answer to a request. The
// references are first copied under section 2, and the body is then made from the copies. The
// detailed report also looks for the running process behind each extension, which means asking
// other processes, so that part works on its own copy of the configuration. Both reports end in
// the same routine, which sends the header with the session cookie and then the body.
constexpr uint32_t HIDDEN = 0x2;
constexpr size_t COOKIE_BUFFER = 200;

std::string slashed(const char* name) {
  std::string text = name;
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// What a report says of one reference, copied under section 2 so that the details, which
// ask other processes, are made without it.
struct listed {
  // A member-wise copy: what its pointers refer to still belongs to the working set, which is why
  // the description's text is copied separately.
  KRNOIsapiReference reference;
  std::string description;
};

std::vector<listed> references(KRNOWorkingSet* ws, size_t* walked) {
  std::vector<listed> out;
  *walked = 0;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (const KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next) {
    // Counted before the filter, so the reported count includes entries that are not listed: with
    // "/" and two others the report has two extension lines and a count of 3.
    ++*walked;
    if (std::strlen(r->Name) == 1) continue;
    listed item{.reference = *r, .description = ""};
    // The copy must not lead back into the live list once the section is left.
    item.reference.Next = nullptr;
    if (r->DescriptionCount > 0 && r->Description && r->Description[0].Content)
      item.description = r->Description[0].Content;
    out.push_back(item);
  }
  return out;
}

const char* hidden_line(const KRNOIsapiReference& r) { return (r.Flags & HIDDEN) ? "Hidden=yes\r\n" : ""; }

int send_report(EXTENSION_CONTROL_BLOCK* ecb, const std::string& body) {
  HTTPRequestPacket* request = ecb->ConnID;
  if (ecb->dwHttpStatusCode != 0 && ecb->dwHttpStatusCode != 200)
    request->rq_status = static_cast<int32_t>(ecb->dwHttpStatusCode);
  char cookie[COOKIE_BUFFER] = "";
  uint32_t size = sizeof cookie;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_GET_COOKIE, nullptr, &size, cookie);
  // Ends the text inside the buffer whatever the call stored, as the formatting below reads it as
  // a string.
  cookie[sizeof cookie - 1] = '\0';
  // The fixed text takes 59 characters and the length at most 11, so 96 beyond the cookie's room
  // is enough for the header never to be cut.
  char head[COOKIE_BUFFER + 96];
  std::snprintf(head, sizeof head, "Content-type: text/html\r\nContent-length: %d\r\nSet-Cookie: %s\r\n\r\n",
                static_cast<int>(body.size()), cookie);
  uint32_t length = static_cast<uint32_t>(std::strlen(head));
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, nullptr, &length, head);
  uint32_t count = static_cast<uint32_t>(body.size());
  if (count > 0) ecb->WriteClient(ecb->ConnID, const_cast<char*>(body.data()), &count, 0);
  return 1;
}

// The host program's version text and type kept beside a process record.
std::string record_text(const krno_configuration* image, const krno_process_record& record, size_t at, size_t width) {
  // The field must lie within the record and within the image. The sum is made in size_t so that a
  // large offset does not wrap in 32 bits. A record at 100 with a field at 40 of width 8 needs an
  // image of at least 148 bytes.
  if (image->cf_image == nullptr || record.pr_size < at + width ||
      static_cast<size_t>(record.pr_offset) + at + width > image->cf_length)
    return "";
  const char* text = reinterpret_cast<const char*>(image->cf_image + record.pr_offset + at);
  return std::string(text, strnlen(text, width));
}

uint32_t record_word(const krno_configuration* image, const krno_process_record& record, size_t at) {
  if (image->cf_image == nullptr || record.pr_size < at + 4 ||
      static_cast<size_t>(record.pr_offset) + at + 4 > image->cf_length)
    return 0;
  uint32_t value = 0;
  // Copied bytewise because the record's place in the image need not be aligned for a 32-bit read.
  std::memcpy(&value, image->cf_image + record.pr_offset + at, sizeof value);
  return value;
}

}  // namespace

std::string TvkKrnoFindUrl(const char* text) {
  if (text == nullptr) return "";
  std::string upper = text;
  // Changes single bytes only, so a position found in this copy is valid in the original, from
  // which the target is taken in its own letter case. The cast keeps bytes above 127 valid for
  // toupper.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t at = upper.find("A HREF=");
  if (at == std::string::npos) return "";
  // Steps over the seven characters of "A HREF=". In <a href="/x.htm"> the match is at 1, so the
  // scan starts at 8, on the quote, and the result is /x.htm.
  const char* p = text + at + 7;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '"' || *p == '\'') {
    const char* end = std::strchr(p + 1, *p);
    // Without a closing quote the rest of the text is the target.
    return end ? std::string(p + 1, end) : std::string(p + 1);
  }
  const char* end = p;
  while (*end && *end != '>' && *end != ' ' && *end != '\t') ++end;
  return std::string(p, end);
}

std::string TvkKrnoFindDetails(const KRNOIsapiReference* reference, KRNOWorkingSet* ws) {
  std::vector<krno_process_record> candidates;
  krno_configuration copy{};
  std::vector<uint8_t> image;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    const auto* configuration = static_cast<const krno_configuration*>(ws->ws_configuration);
    if (configuration == nullptr || configuration->cf_image == nullptr) return " ";
    auto port = static_cast<uint32_t>(std::strtoul(reference->HostInetPort, nullptr, 10));
    // Candidates are gathered by port alone; whether they run and list the extension is asked
    // after the section is left.
    for (uint32_t i = 0; i < configuration->cf_count; ++i)
      if (configuration->cf_records[i].pr_port == port) candidates.push_back(configuration->cf_records[i]);
    image.assign(configuration->cf_image, configuration->cf_image + configuration->cf_length);
  }
  // Only the image and its length are set, which is all the two record readers use; the vector
  // must outlive this copy.
  copy.cf_image = image.data();
  copy.cf_length = static_cast<uint32_t>(image.size());
  for (const krno_process_record& record : candidates) {
    // As long as no activity check is installed, each candidate is passed over and the extension
    // is reported as merely registered.
    if (proxy_server().is_active == nullptr || !proxy_server().is_active(ws, record.pr_port, record.pr_name)) continue;
    if (!TvkKrnoMatchIsapiName(ws, record.pr_extension_id, reference)) continue;
    // The version field extends up to the type field, so its width is the distance between the two
    // offsets.
    std::string version = record_text(&copy, record, KR_HOST_VERSION, KR_HOST_TYPE - KR_HOST_VERSION);
    char text[640];
    // The version line is left out when its text has fewer than two characters. A zero fourth
    // version number adds "(Pre-Release)": 2, 1, 0, 0 reads "2.1.0 (Pre-Release)".
    std::snprintf(text, sizeof text,
                  "State=Running\r\nKRNOName=%s\r\n%sKRNOType=%u\r\nHTTPServer=Torvek HTTP Server %u.%u.%u %s\r\n",
                  record.pr_name, version.size() > 1 ? ("KRNOVersion=" + version + "\r\n").c_str() : "",
                  record_word(&copy, record, KR_HOST_TYPE), record.pr_version[0], record.pr_version[1],
                  record.pr_version[2], record.pr_version[3] ? "" : "(Pre-Release)");
    return text;
  }
  return "State=Registered\r\n";
}

extern "C" {

int SendStatusReportResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  size_t walked = 0;
  std::string body;
  // Names are shown with forward slashes here, whereas the detailed report gives them as
  // registered.
  for (const listed& item : references(ecb->ConnID->rq_ws, &walked))
    body += "ISAPIExtension=" + slashed(item.reference.Name) + "\r\n" + hidden_line(item.reference);
  body += "ExtensionCount=" + std::to_string(walked) + "\r\n";
  return send_report(ecb, body);
}

int SendStatusReportDetailResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  KRNOWorkingSet* ws = ecb->ConnID->rq_ws;
  size_t walked = 0;
  std::string body;
  for (const listed& item : references(ws, &walked)) {
    const KRNOIsapiReference& r = item.reference;
    // Yes when the extension's recorded port is the first port of this server.
    bool proxied = std::strtoul(r.HostInetPort, nullptr, 10) == ws->ws_ports[0];
    body += std::string("ISAPIExtension=") + r.Name + "\r\n" + hidden_line(r) + (proxied ? "Proxy=Yes" : "Proxy=No") +
            "\r\n";
    if (!item.description.empty()) body += "ROOTUrl=" + TvkKrnoFindUrl(item.description.c_str()) + "\r\n";
    // Enters section 2 anew for each extension, so the configuration may change between two
    // entries of one report.
    body += TvkKrnoFindDetails(&r, ws);
  }
  return send_report(ecb, body);
}

}  // extern "C"
