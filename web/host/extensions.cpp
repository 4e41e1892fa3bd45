// The host's extension table. Each row names an extension the host registers after the
// server started, when -x names it: an echo of what an extension sees of its request, a
// slow extension whose requests run one after another, a raw protocol handler, pages whose
// tags come from every source the page engine knows, and a page for administrators only.
#include "web/host/extensions.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The value of a "name=value" field of the query, or "".
std::string query_field(const EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
  std::string query = ecb->lpszQueryString ? ecb->lpszQueryString : "";
  std::string key = std::string(name) + "=";
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    if (query.compare(start, key.size(), key) == 0) return query.substr(start + key.size(), end - start - key.size());
    start = end + 1;
  }
  return "";
}

// Line ends inside values are shown as "\n", so that one value stays one line.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Every "<!" as "&lt;!": text that is shown in a form page, never run as a tag.
std::string no_tags(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "<!") == 0)
      out += "&lt;";
    else
      out += text[i];
  }
  return out;
}

std::string server_variable(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
  char buffer[8192];
  uint32_t size = sizeof buffer;
  if (!ecb->GetServerVariable(ecb->ConnID, name, buffer, &size)) return "";
  return buffer;
}

std::string support_text(EXTENSION_CONTROL_BLOCK* ecb, uint32_t code) {
  char buffer[1024] = "";
  uint32_t size = sizeof buffer;
  ecb->ServerSupportFunction(ecb->ConnID, code, nullptr, &size, buffer);
  return buffer;
}

uint32_t support_word(EXTENSION_CONTROL_BLOCK* ecb, uint32_t code) {
  uint32_t word = 0;
  uint32_t size = sizeof word;
  ecb->ServerSupportFunction(ecb->ConnID, code, nullptr, &size, &word);
  return word;
}

bool write_text(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text) {
  auto count = static_cast<uint32_t>(text.size());
  return ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &count, 0) && count == text.size();
}

// Headers through the support function, then the body through WriteClient.
uint32_t answer(EXTENSION_CONTROL_BLOCK* ecb, const std::string& body, const char* extra_headers = "") {
  std::string headers = std::string("Content-type: text/plain\r\n") + extra_headers + "\r\n";
  auto size = static_cast<uint32_t>(headers.size());
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("200 OK"), &size,
                             headers.data());
  write_text(ecb, body);
  return HSE_STATUS_SUCCESS;
}

// FNV-1a over the body, as the tests compute it.
uint32_t fnv1a(uint32_t hash, const unsigned char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

void append(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += '=';
  out += one_line(value);
  out += '\n';
}

uint32_t echo_proc(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string mode = query_field(ecb, "mode");
  if (mode == "redirect") {
    const char* target = "/echo/target";
    auto size = static_cast<uint32_t>(std::strlen(target));
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, const_cast<char*>(target), &size, nullptr);
    return HSE_STATUS_SUCCESS;
  }
  if (mode == "file") {
    // The page the URL maps to, with a content type and a header of the extension's.
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SET_CONTENT_TYPE, const_cast<char*>("text/x-echo"), nullptr, nullptr);
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ADD_HTTP_HEADER, const_cast<char*>("X-Echo: file"), nullptr, nullptr);
    uint32_t size = 0;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_GENERIC_FILE, nullptr, &size, nullptr);
    return HSE_STATUS_SUCCESS;
  }
  if (mode == "reload") {
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ISAPI_REGISTRATION, nullptr, nullptr, nullptr);
    return answer(ecb, "reloaded\n");
  }

  std::string out;
  char number[64];
  std::snprintf(number, sizeof number, "%u", ecb->cbSize);
  append(out, "cbSize", number);
  std::snprintf(number, sizeof number, "%08X", ecb->dwVersion);
  append(out, "dwVersion", number);
  append(out, "method", ecb->lpszMethod ? ecb->lpszMethod : "");
  append(out, "query", ecb->lpszQueryString ? ecb->lpszQueryString : "");
  append(out, "pathinfo", ecb->lpszPathInfo ? ecb->lpszPathInfo : "");
  append(out, "pathtranslated", ecb->lpszPathTranslated ? ecb->lpszPathTranslated : "");
  append(out, "contenttype", ecb->lpszContentType ? ecb->lpszContentType : "");
  append(out, "total", std::to_string(ecb->cbTotalBytes));
  append(out, "available", std::to_string(ecb->cbAvailable));
  std::string method = ecb->lpszMethod ? ecb->lpszMethod : "";
  if (method == "GET" && ecb->lpbData) append(out, "data", reinterpret_cast<const char*>(ecb->lpbData));
  for (const char* name : {"REQUEST_METHOD", "QUERY_STRING", "PATH_INFO", "HTTP_COOKIE", "ALL_HTTP", "CONTENT_LENGTH",
                           "CONTENT_TYPE", "USER_AGENT", "REMOTE_ADDR"})
    append(out, (std::string("var.") + name).c_str(), server_variable(ecb, name));
  // A buffer of exactly the value's length is too small by its NUL.
  std::string query = server_variable(ecb, "QUERY_STRING");
  if (!query.empty()) {
    char small[8192];
    uint32_t size = static_cast<uint32_t>(query.size());
    int ok = ecb->GetServerVariable(ecb->ConnID, "QUERY_STRING", small, &size);
    append(out, "exact", std::to_string(ok) + " " + std::to_string(size));
  }
  append(out, "language", support_text(ecb, HSE_REQ_LANGUAGE));
  append(out, "defaultlanguage", support_text(ecb, HSE_REQ_DEFAULT_LANGUAGE));
  append(out, "wbem", support_text(ecb, HSE_REQ_CONFIGURATION_BASE));
  uint32_t address = support_word(ecb, HSE_REQ_GET_REMOTE_ADDRESS);
  const auto* a = reinterpret_cast<const unsigned char*>(&address);
  std::snprintf(number, sizeof number, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  append(out, "remote", number);
  uint32_t first = support_word(ecb, HSE_REQ_GET_NAMESPACE);
  uint32_t second = support_word(ecb, HSE_REQ_GET_NAMESPACE);
  append(out, "namespace", std::to_string(first) + " " + std::to_string(second));
  uint32_t reserved_count = 1;
  append(out, "reserved2", std::to_string(ecb->WriteClient(ecb->ConnID, const_cast<char*>("x"), &reserved_count, 2)));

  if (method == "POST") {
    // The first part came with the block; the rest is read in parts of at most 64 KiB.
    uint32_t hash = fnv1a(2166136261u, ecb->lpbData, ecb->cbAvailable);
    std::string parts = std::to_string(ecb->cbAvailable);
    uint64_t read = ecb->cbAvailable;
    // On the heap, for this request only: as thread-local storage it took 64 KiB of every
    // request thread's stack, echo or not.
    std::vector<unsigned char> buffer(65536);
    for (;;) {
      uint32_t size = static_cast<uint32_t>(buffer.size());
      if (!ecb->ReadClient(ecb->ConnID, buffer.data(), &size) || size == 0) break;
      hash = fnv1a(hash, buffer.data(), size);
      parts += "," + std::to_string(size);
      read += size;
    }
    append(out, "parts", parts);
    append(out, "read", std::to_string(read));
    std::snprintf(number, sizeof number, "%08X", hash);
    append(out, "fnv", number);
  }

  if (mode == "form") {
    // The library's own answer, with an extra header set beforehand. The text is a form, so
    // what the request sent must not be read as tags in it.
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ADD_HTTP_HEADER, const_cast<char*>("X-Echo: added"), nullptr, nullptr);
    std::string form = no_tags(out);
    auto size = static_cast<uint32_t>(form.size());
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_BUFFER_FORM, nullptr, &size, form.data());
    return HSE_STATUS_SUCCESS;
  }
  return answer(ecb, out, "X-Echo: header\r\n");
}

int echo_version(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = 0x00010000;
  std::snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "Echo of the control block");
  return 1;
}

KRNOMessage echo_description[] = {
    {.Size = sizeof(KRNOMessage), .Language = const_cast<char*>("ENG"), .Content = const_cast<char*>("Echo")},
    {.Size = 0, .Language = nullptr, .Content = nullptr},
};
KRNOPropertyList echo_properties[] = {
    {.Size = sizeof(KRNOPropertyList), .Name = const_cast<char*>("Echo"), .DescriptionCount = 2,
     .Description = echo_description, .ReadAccess = 1, .WriteAccess = 2},
    {.Size = 0, .Name = nullptr, .DescriptionCount = 0, .Description = nullptr, .ReadAccess = 0, .WriteAccess = 0},
};
KRNOStatusList echo_status[] = {
    {.Size = sizeof(KRNOStatusList), .Name = const_cast<char*>("EchoState"), .DescriptionCount = 2,
     .Description = echo_description, .Condition = 2, .Status = 1},
    {.Size = 0, .Name = nullptr, .DescriptionCount = 0, .Description = nullptr, .Condition = 0, .Status = 0},
};

void fill_echo(KRNOIsapiExtension* record) {
  std::snprintf(record->Name, sizeof record->Name, "/echo");
  std::snprintf(record->Script, sizeof record->Script, "/echo.dll");
  record->DescriptionCount = 2;
  record->Description = echo_description;
  record->PropertiesCount = 2;
  record->Properties = echo_properties;
  record->StatusCount = 2;
  record->Status = echo_status;
  record->GetExtensionVersion = echo_version;
  record->HttpExtensionProc = echo_proc;
}

std::atomic<int> slow_active{0};

// Reports how many of its requests ran at once; the library runs them one after another.
uint32_t slow_proc(EXTENSION_CONTROL_BLOCK* ecb) {
  int active = ++slow_active;
  std::string ms = query_field(ecb, "ms");
  int wait = ms.empty() ? 300 : std::atoi(ms.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  --slow_active;
  return answer(ecb, "active=" + std::to_string(active) + "\n");
}

void fill_slow(KRNOIsapiExtension* record) {
  std::snprintf(record->Name, sizeof record->Name, "/slow");
  record->Flags = ISAPI_SERIAL_EXTENSION;
  record->HttpExtensionProc = slow_proc;
}

// A line protocol beside HTTP on the same port: PING is answered and the connection kept,
// QUIT ends it, any other line is not this handler's.
uint32_t raw_proc(EXTENSION_CONTROL_BLOCK* ecb) {
  const char* line = reinterpret_cast<const char*>(ecb->lpbData);
  if (line == nullptr) return KRNO_RAW_DECLINED;
  if (std::strcmp(line, "PING") == 0) {
    write_text(ecb, "PONG\r\n");
    return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
  }
  if (std::strcmp(line, "QUIT") == 0) {
    write_text(ecb, "BYE\r\n");
    return HSE_STATUS_SUCCESS;
  }
  return KRNO_RAW_DECLINED;
}

void fill_raw(KRNOIsapiExtension* record) {
  std::snprintf(record->Name, sizeof record->Name, "/raw");
  record->Flags = ISAPI_RAW_HANDLER;
  record->HttpExtensionProc = raw_proc;
}

// The tags extension's tables: its own, passed with each page, and the one the host exports
// under its name.
uint32_t tag_same_user(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t) {
  writer(ecb, "from the extension's table");
  return 0;
}
uint32_t tag_system_name(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t) {
  writer(ecb, "the extension's own system name");
  return 0;
}
uint32_t tag_same_exported(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t) {
  writer(ecb, "exported");
  return 0;
}
// Its output holds a tag, which runs too.
uint32_t tag_nested(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t) {
  writer(ecb, "[<!.StringWorkingSet=DefaultLanguage>]");
  return 0;
}

const KRNOHtmlTags tags_own[] = {
    {.Name = "Same", .Function = tag_same_user},
    {.Name = "StringSystemName", .Function = tag_system_name},
    {.Name = nullptr, .Function = nullptr},
};
const KRNOHtmlTags tags_exported[] = {
    {.Name = "Same", .Function = tag_same_exported},
    {.Name = "Nested", .Function = tag_nested},
    {.Name = nullptr, .Function = nullptr},
};

// Its pages are its directory's templates, sent as forms with its own table; "?stack=TEXT"
// sets the form tag Same first, "?code=2013" processes any page, not only ".frm" ones.
uint32_t tags_proc(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string stack = query_field(ecb, "stack");
  if (!stack.empty())
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SET_FORM_TAG, const_cast<char*>("Same"), nullptr, stack.data());
  uint32_t code = query_field(ecb, "code") == "2013" ? HSE_REQ_SEND_AS_FORM : HSE_REQ_SEND_GENERIC_FORM;
  uint32_t size = 0;
  ecb->ServerSupportFunction(ecb->ConnID, code, const_cast<KRNOHtmlTags*>(tags_own), &size, nullptr);
  return HSE_STATUS_SUCCESS;
}

void fill_tags(KRNOIsapiExtension* record) {
  std::snprintf(record->Name, sizeof record->Name, "/tags");
  record->HttpExtensionProc = tags_proc;
}

// Stores the file parts of a multipart POST whose field names begin with "File" in the
// WBEM directory's "upload" folder and answers the result word and the stored path;
// "?flags=N" passes the upload flags.
uint32_t upload_proc(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string directory = support_text(ecb, HSE_REQ_CONFIGURATION_BASE) + "/upload/";
  uintptr_t flags = std::strtoul(query_field(ecb, "flags").c_str(), nullptr, 10);
  KRNOMultiFormRequest request{};
  request.mf_parameters[0] = reinterpret_cast<void*>(flags);
  request.mf_parameters[1] = const_cast<char*>("File");
  request.mf_parameters[2] = directory.data();
  char path[260] = "";
  uint32_t size = sizeof path;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_PARSE_MULTIFORM, &request, &size, path);
  return answer(ecb, "result=" + std::to_string(request.mf_result) + "\npath=" + path + "\n");
}

void fill_upload(KRNOIsapiExtension* record) {
  std::snprintf(record->Name, sizeof record->Name, "/upload");
  record->HttpExtensionProc = upload_proc;
}

KRNOPropertyList admin_properties[] = {
    {.Size = sizeof(KRNOPropertyList), .Name = const_cast<char*>("Settings"), .DescriptionCount = 2,
     .Description = echo_description, .ReadAccess = 4, .WriteAccess = 4},
    {.Size = 0, .Name = nullptr, .DescriptionCount = 0, .Description = nullptr, .ReadAccess = 0, .WriteAccess = 0},
};

// Only for administrators: its page names the user's group and rights; anyone else is sent
// to the login page.
uint32_t admin_proc(EXTENSION_CONTROL_BLOCK* ecb) {
  uint32_t rights = 0;
  uint32_t size = sizeof rights;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_CHECK_SECURITY, const_cast<char*>("Settings"), &size, &rights);
  if ((rights & 0x3) != 0x3) return KRNO_LOGIN_REQUIRED;
  char text[128];
  std::snprintf(text, sizeof text, "administrator page\nrights=%08X\n", rights);
  return answer(ecb, text);
}

void fill_admin(KRNOIsapiExtension* record) {
  std::snprintf(record->Name, sizeof record->Name, "/admin");
  record->PropertiesCount = 2;
  record->Properties = admin_properties;
  record->HttpExtensionProc = admin_proc;
}

constexpr std::array<host_extension, 6> table{{
    {.name = "echo", .description = "reports its control block and server variables", .fill = fill_echo,
     .exported = nullptr},
    {.name = "slow", .description = "answers after a pause; its requests run one at a time", .fill = fill_slow,
     .exported = nullptr},
    {.name = "raw", .description = "answers PING lines and keeps the connection", .fill = fill_raw,
     .exported = nullptr},
    {.name = "tags", .description = "sends its pages as forms, with a table of its own and one exported",
     .fill = fill_tags, .exported = tags_exported},
    {.name = "upload", .description = "stores uploaded files in the WBEM directory's upload folder",
     .fill = fill_upload, .exported = nullptr},
    {.name = "admin", .description = "a page for administrators only (the login page for anyone else)",
     .fill = fill_admin, .exported = nullptr},
}};

}  // namespace

std::span<const host_extension> host_extensions() { return table; }

const host_extension* find_host_extension(const char* name) {
  for (const auto& row : host_extensions())
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}
