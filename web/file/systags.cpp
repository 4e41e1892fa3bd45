// The system form tags: the table in its fixed order, the single values and the string
// family, the function family. Each writes through the writer it is given, into the
// request's tag file; a reference time of KRNO_TAG_HELP asks for its help text. Request text
// is written escaped for the page or script string it lands in.
#include "web/file/systags.h"

#include <cstring>
#include <string>

#include "web/config/options.h"
#include "web/file/debugtags.h"
#include "web/file/objecttags.h"
#include "web/file/tagkit.h"
#include "web/security/session.h"
#include "web/http/response.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"
#include "web/security/login.h"

namespace {

// A single value: its help text, or the value.
uint32_t single(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference, const char* help,
                const std::string& value) {
  // The help text stands outside the surrounding preformatted block: the block is closed before it
  // and opened again after it. The value is passed as an argument to "%s", never as the format, so
  // a '%' in request text stays plain text. An empty value writes nothing, yet the result is still
  // TAG_CHANGED. Callers work out the value before this test, so a help request runs that work
  // too.
  if (reference == KRNO_TAG_HELP)
    writer(ecb, "</pre>%s<pre>", help);
  else if (!value.empty())
    writer(ecb, "%s", value.c_str());
  return TAG_CHANGED;
}

// Zero becomes "0", which is not empty, so single() writes it. A caller that wants nothing for
// zero has to pass "" itself, as StringDiscoveryInterval does.
std::string number(uint32_t n) { return std::to_string(n); }

uint32_t StringUserCookie(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return single(ecb, writer, reference, "Provide the cookie of the request.", tag_text(tag_request(ecb)->rq_cookie));
}

// The request's own session cookie, for a page that hands it on.
uint32_t StringSessionKey(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // The buffer starts as an empty string, so if no key is put into it the tag writes nothing
  // instead of stray stack bytes.
  char key[256] = "";
  TvkKrnoGenerateSessionKey(tag_request(ecb), key, nullptr);
  return single(ecb, writer, reference, "Provide the session key of the request.", tag_text(key));
}

uint32_t StringResponseCookie(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return single(ecb, writer, reference, "Provide the cookie returned with the response.",
                tag_text(tag_request(ecb)->rq_set_cookie));
}

uint32_t StringSystemName(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return single(ecb, writer, reference, "Provide the system name of the server.",
                tag_text(tag_ws(ecb)->ws_system_name));
}

uint32_t StringIsapiAlias(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // A request may have no extension. Its name is then taken as "", and single() leaves the page
  // untouched.
  const KRNOIsapiReference* r = tag_request(ecb)->rq_extension;
  return single(ecb, writer, reference, "Provide the name of the request's extension.", tag_text(r ? r->Name : ""));
}

uint32_t StringQueryString(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // The query goes out as it came, escaped but not decoded. StringRedirectQueryString is the one
  // that decodes, encodes again and filters.
  return single(ecb, writer, reference, "Provide the query string of the request.", tag_text(ecb->lpszQueryString));
}

// The user the request's session logged in; without one, the name its account header gave.
uint32_t StringUserAccountName(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const HTTPRequestPacket* request = tag_request(ecb);
  // The name is copied out while the session section is held, because the session belongs to
  // shared state. The writer is called only after the inner block has released the section:
  // TagWrite takes a section of its own, and this way the two are not nested. The length is
  // bounded by the size of the array, so a name that fills it without a terminator is still read
  // correctly.
  std::string name;
  {
    os_section_guard hold(KRNO_CS_SESSIONS);
    if (const auto* session = static_cast<const HttpSession*>(request->rq_session))
      name.assign(session->user_name, strnlen(session->user_name, sizeof session->user_name));
  }
  // The header's name is used when there is no session and also when the session has an empty user
  // name. With neither name the tag writes nothing.
  if (name.empty() && request->rq_wbem_account) name = request->rq_wbem_account;
  return single(ecb, writer, reference, "Provide the user account name of the request.", tag_text(name.c_str()));
}

uint32_t StringUserAccountGroup(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return single(ecb, writer, reference, "Provide the user account group of the request.",
                tag_text(tag_request(ecb)->rq_user_group));
}

// The URL a status redirection came from (the request's own until redirections carry one),
// without its leading '/', decoded twice and without the bytes the URL filter removes.
uint32_t StringRedirectUrl(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // A null URL counts as empty. The loop below drops the whole run of leading slashes, so "//a/b"
  // gives "a/b".
  const char* url = tag_request(ecb)->rq_url ? tag_request(ecb)->rq_url : "";
  while (*url == '/') ++url;
  // The work is done on a copy, since decoding and filtering change the text in place and the
  // request still needs its own URL.
  std::string text = url;
  TvkKrnoTranslateEcbString(text.data(), nullptr);
  // Decoding in place can shorten the C string while the std::string keeps its old length. Cutting
  // it at the first terminator after each step keeps the two in agreement; if 9 characters become
  // 5, the old tail is dropped here.
  text.resize(std::strlen(text.c_str()));
  TvkKrnoTranslateEcbString(text.data(), nullptr);
  text.resize(std::strlen(text.c_str()));
  // The filter comes after both decodings, so it also sees bytes that arrived as escapes, even
  // doubly escaped ones. Run earlier, it would miss them. The 1 selects the URL filter; the query
  // tag below passes 0.
  FilterBuffer(text.data(), 1);
  text.resize(std::strlen(text.c_str()));
  return single(ecb, writer, reference, "Provide the URL a status redirection came from.", tag_text(text.c_str()));
}

// The query string a status redirection came with: until redirections carry one, the
// request's own, decoded twice and form-encoded again, without the bytes the query filter
// removes.
uint32_t StringRedirectQueryString(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  HTTPRequestPacket* request = tag_request(ecb);
  std::string query = ecb->lpszQueryString ? ecb->lpszQueryString : "";
  // No resize follows these two calls, unlike in StringRedirectUrl: the query is next read through
  // c_str(), which ends at the first terminator whatever length the std::string still has.
  TvkKrnoTranslateEcbString(query.data(), nullptr);
  TvkKrnoTranslateEcbString(query.data(), nullptr);
  // The encoder hands back a buffer through this pointer, which stays null if none is made. The
  // text is copied into a std::string before the buffer is released, so nothing below refers to
  // pool memory.
  char* encoded = nullptr;
  TvkKrnoTranslateString(&encoded, query.c_str(), &request->rq_ws->ws_root, &request->rq_group);
  std::string text = encoded ? encoded : "";
  pool_free_if_used(encoded);
  // Here the filter sees the encoded form, so a byte that the encoder turned into an escape is
  // judged as that escape and not as the raw byte.
  FilterBuffer(text.data(), 0);
  text.resize(std::strlen(text.c_str()));
  return single(ecb, writer, reference, "Provide the query string a status redirection came with.",
                tag_text(text.c_str()));
}

uint32_t StringChecked(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* argument = tag_argument(ecb);
  // A missing argument brings the help text here, as in FunctionContentType. StringCheckSecurity
  // and FunctionAddHeader stay silent in that case.
  if (reference == KRNO_TAG_HELP || argument == nullptr) {
    writer(ecb, "</pre>&lt;!.StringChecked=[option]&gt; writes checked when the option is on.<pre>");
    return TAG_CHANGED;
  }
  const KRNOWorkingSet* ws = tag_ws(ecb);
  bool on = false;
  // This option has no flag bit. It is on when a proxy text is present and not empty; every other
  // name is looked up in the flag table.
  if (stricmp(argument, "ClientProxySet") == 0) {
    on = ws->ws_client_proxy != nullptr && ws->ws_client_proxy[0] != '\0';
  } else {
    // The row's sense says which state of the bit counts as on. With sense 1 the option is on when
    // the bit is set; with sense 0 it is on when the bit is clear. The loop does not stop at a
    // match, so if a name appeared twice the later row would decide. An unknown name leaves the
    // option off.
    for (const option_flag_row& row : TvkKrnoDefaultUserOptionFlags)
      if (stricmp(argument, row.name) == 0) on = ws_test(ws, row.bit) == (row.sense == 1);
  }
  if (on) writer(ecb, "checked");
  return TAG_CHANGED;
}

uint32_t StringUserExpirationDays(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // The setting is read atomically, at the moment the tag runs. A value of 0 is written as "0".
  return single(ecb, writer, reference, "Provide the UserExpirationDays setting.",
                number(TvkKrnoUserExpirationDays.load()));
}

uint32_t StringDiscoveryInterval(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const KRNOWorkingSet* ws = tag_ws(ecb);
  // Only the first adapter's interval is reported. Both the count and the pointer are tested
  // before the array is read, and an interval of 0 is treated like a missing adapter: the tag
  // writes nothing.
  uint32_t interval = ws->ws_adapter_count && ws->ws_adapters ? ws->ws_adapters[0].ad_interval : 0;
  return single(ecb, writer, reference, "Provide the discovery interval.", interval ? number(interval) : "");
}

// Each row pairs an option name with a lambda that captures nothing, which is why it can sit in a
// constexpr table. string_family compares the names in any letter case and runs the first match.
// The list in the tag's help text is separate, so a new row must be added there by hand as well.
constexpr string_option working_set_options[] = {
    {.name = "Proxy",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       // Without a proxy the option writes nothing at all.
       if (const char* proxy = tag_ws(ecb)->ws_client_proxy) writer(ecb, "%s", tag_text(proxy).c_str());
     }},
    {.name = "WBEMPort",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       // The cast matters because the writer is variadic: "%d" must be given an int, and the
       // compiler does not convert the argument to fit the format.
       writer(ecb, "%d", static_cast<int>(tag_ws(ecb)->ws_ports[0]));
     }},
    {.name = "HTTPServerVersion",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       const uint32_t* v = tag_ws(ecb)->ws_version;
       // The fourth number is not printed; it only decides the suffix. {2, 1, 7, 0} gives "2.1.7
       // (Pre-Release)" and {2, 1, 7, 4} gives "2.1.7".
       writer(ecb, "%d.%d.%d%s", static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
              v[3] ? "" : " (Pre-Release)");
     }},
    {.name = "ConfigurationBase",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       // The startup record may be absent, and the option then writes nothing. The same holds for
       // ExtensionBase.
       if (const KRNOStartupRecord* record = tag_ws(ecb)->ws_startup) writer(ecb, "%s", record->sr_wbem_directory);
     }},
    {.name = "ExtensionBase",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       if (const KRNOStartupRecord* record = tag_ws(ecb)->ws_startup) writer(ecb, "%s", record->sr_extension_base);
     }},
    {.name = "DefaultLanguage",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       writer(ecb, "%s", tag_ws(ecb)->ws_default_language);
     }},
};

uint32_t StringWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return string_family(ecb, writer, reference,
                       "</pre>&lt;!.StringWorkingSet=[options]&gt; where [options] are;\r\n<ul>\r\n<li>Proxy\r\n"
                       "<li>WBEMPort\r\n<li>HTTPServerVersion\r\n<li>ConfigurationBase\r\n<li>ExtensionBase\r\n"
                       "<li>DefaultLanguage\r\n</ul>\r\n<pre>",
                       working_set_options);
}

void write_ecb_text(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* text) {
  // A null field of the control block is accepted here, since tag_text turns null into an empty
  // string.
  writer(ecb, "%s", tag_text(text).c_str());
}
void write_ecb_path(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* text) {
  // Paths take this route and not write_ecb_text so that backslashes become '/'. In a script
  // string a backslash would begin an escape sequence and change the path.
  writer(ecb, "%s", tag_path(text).c_str());
}

constexpr string_option ecb_options[] = {
    {.name = "lpszMethod",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) { write_ecb_text(ecb, writer, ecb->lpszMethod); }},
    {.name = "lpszQueryString",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) { write_ecb_text(ecb, writer, ecb->lpszQueryString); }},
    {.name = "lpszContentType",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) { write_ecb_text(ecb, writer, ecb->lpszContentType); }},
    {.name = "lpszPathInfo",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) { write_ecb_path(ecb, writer, ecb->lpszPathInfo); }},
    {.name = "lpszPathTranslated",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       write_ecb_path(ecb, writer, ecb->lpszPathTranslated);
     }},
    {.name = "cbTotalBytes",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) { writer(ecb, "%d", static_cast<int>(ecb->cbTotalBytes)); }},
    {.name = "cbAvailable",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) { writer(ecb, "%d", static_cast<int>(ecb->cbAvailable)); }},
    {.name = "lpbData",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       // The byte count comes first, then the dump of the same number of bytes. It is cbAvailable,
       // the part of the body already at hand, and not cbTotalBytes.
       writer(ecb, "lpbData (%d cbAvailable bytes)\r\n", static_cast<int>(ecb->cbAvailable));
       tag_dump_rows(ecb, writer, ecb->lpbData, ecb->cbAvailable, 0, false);
     }},
};

uint32_t StringIsapiECB(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return string_family(ecb, writer, reference,
                       "</pre>&lt;!.StringIsapiECB=[options]&gt; where [options] are;\r\n<ul>\r\n<li>lpszMethod\r\n"
                       "<li>lpszQueryString\r\n<li>lpszContentType\r\n<li>lpszPathInfo\r\n<li>lpszPathTranslated\r\n"
                       "<li>cbTotalBytes\r\n<li>cbAvailable\r\n<li>lpbData\r\n</ul>\r\n<pre>",
                       ecb_options);
}

// The values are read from the request at the moment the tag runs, so StatusCode and StatusPhrase
// show its status at that point. Numbers have a minimum width: a user id of 26 is written as
// "001A", and a status below 100 is padded with blanks to three columns.
constexpr string_option request_options[] = {
    {.name = "UserId",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) { writer(ecb, "%04X", tag_request(ecb)->rq_user_id); }},
    {.name = "UserGroup",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       writer(ecb, "%s", tag_text(tag_request(ecb)->rq_user_group).c_str());
     }},
    {.name = "Url",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       writer(ecb, "%s", tag_text(tag_request(ecb)->rq_url).c_str());
     }},
    {.name = "StatusCode",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) { writer(ecb, "%3d", tag_request(ecb)->rq_status); }},
    {.name = "StatusPhrase",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       // The phrase may be built in this buffer, so the buffer has to live until the writer has
       // formatted the result.
       char phrase[HTTP_PHRASE_SIZE];
       writer(ecb, "%s", TvkKrnoGetHttpStatusPhrase(tag_request(ecb)->rq_status, phrase));
     }},
    // The library's own message, itself template text: its translatable parts are run.
    {.name = "Response",
     .write = [](EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer) {
       // The text is left unescaped because tag_text would turn its angle brackets into entities,
       // and the tags in it would no longer be recognised when the tag file is read as a template.
       if (const char* response = tag_request(ecb)->rq_response_text) writer(ecb, "%s", response);
     }},
};

uint32_t StringHttpRequest(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return string_family(ecb, writer, reference,
                       "</pre>&lt;!.StringHttpRequest=[options]&gt; where [options] are;\r\n<ul>\r\n<li>UserId\r\n"
                       "<li>UserGroup\r\n<li>Url\r\n<li>StatusCode\r\n<li>StatusPhrase\r\n<li>Response\r\n</ul>\r\n"
                       "<pre>",
                       request_options);
}

uint32_t StringLocalAccess(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return single(ecb, writer, reference, "Provide true when the request has local administrator access.",
                TvkKrnoIsLocalAccess(tag_request(ecb)) ? "true" : "false");
}

struct access_word {
  uint32_t rights;
  const char* text;
};
// In these values the top bit means that the property was found, bit 0 that it may be read and bit
// 1 that it may be written. 0x80000003 is therefore ReadWrite, while 0x80000000 is a known
// property with no access. Plain 0 lacks the top bit and means that no such property exists.
constexpr access_word access_words[] = {
    {.rights = 0x80000003, .text = "ReadWrite"}, {.rights = 0x80000001, .text = "ReadOnly"},
    {.rights = 0x80000002, .text = "WriteOnly"}, {.rights = 0x80000000, .text = "NoAccess"},
    {.rights = 0, .text = "NoPropertyFound"},
};

uint32_t StringCheckSecurity(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* argument = tag_argument(ecb);
  if (reference == KRNO_TAG_HELP) {
    writer(ecb, "</pre>&lt;!.StringCheckSecurity=[property]&gt; writes the access of the request to the property."
                "<pre>");
    return TAG_CHANGED;
  }
  // Without a property there is nothing to check, so the page gets neither a word nor the help
  // text.
  if (argument == nullptr) return TAG_CHANGED;
  // The whole value is compared with the table, not single bits, so a result with any further bit
  // set writes nothing. tag_access starts from 0, so a check that stores no rights comes out as
  // NoPropertyFound.
  uint32_t rights = tag_access(ecb, argument);
  for (const access_word& word : access_words)
    if (word.rights == rights) writer(ecb, "%s", word.text);
  return TAG_CHANGED;
}

uint32_t StringReleaseFreeMemoryMinutes(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  return single(ecb, writer, reference, "Provide the ReleaseFreeMemoryMinutes setting.",
                number(TvkKrnoReleaseFreeMemoryMinutes.load()));
}

// A raw header line for the response; header lines are single lines, so a line end in the
// argument ends it.
uint32_t FunctionAddHeader(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* argument = tag_argument(ecb);
  if (reference == KRNO_TAG_HELP) {
    writer(ecb, "</pre>&lt;!.FunctionAddHeader=[header line]&gt; adds the line to the response.<pre>");
    return TAG_CHANGED;
  }
  if (argument == nullptr) return TAG_CHANGED;
  // "X-A: 1\r\nX-B: 2" is cut to "X-A: 1"; otherwise the rest would reach the response as a second
  // header. The copy also gives the server call the writable text it takes, leaving the request's
  // argument unchanged.
  std::string line(argument, std::strcspn(argument, "\r\n"));
  // The line goes to the server and not through the writer, so nothing appears in the page. The
  // call's result is not looked at: TAG_CHANGED is returned whether or not the header was
  // accepted.
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ADD_HTTP_HEADER, line.data(), nullptr, nullptr);
  return TAG_CHANGED;
}

uint32_t FunctionContentType(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* argument = tag_argument(ecb);
  if (reference == KRNO_TAG_HELP || argument == nullptr) {
    writer(ecb, "</pre>&lt;!.FunctionContentType=[type]&gt; sets the content type of the response.<pre>");
    return TAG_CHANGED;
  }
  // The type is cut at the first line end for the same reason as a header line, since it becomes
  // part of the response's headers.
  std::string type(argument, std::strcspn(argument, "\r\n"));
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SET_CONTENT_TYPE, type.data(), nullptr, nullptr);
  return TAG_CHANGED;
}

}  // namespace

extern "C" {

// The order of the rows is part of the behaviour. "StringUser" reaches StringUserCookie because
// that row stands before StringUserAccountName, and "StringRedirect" reaches StringRedirectUrl. A
// row inserted above another with the same beginning takes over its short forms. The null name in
// the last row ends the search, so it must stay last.
const KRNOHtmlTags SystemFormTags[] = {
    {.Name = "ObjectIsapiECB", .Function = ObjectIsapiECB},
    {.Name = "ObjectHTTPRequest", .Function = ObjectHTTPRequest},
    {.Name = "ObjectWorkingSet", .Function = ObjectWorkingSet},
    {.Name = "ObjectIsapiExtension", .Function = ObjectIsapiExtension},
    {.Name = "ObjectDiscoveryData", .Function = ObjectDiscoveryData},
    {.Name = "ObjectManagementServers", .Function = ObjectManagementServers},
    {.Name = "ObjectConnectionData", .Function = ObjectConnectionData},
    {.Name = "ObjectIsapiProperties", .Function = ObjectIsapiProperties},
    {.Name = "ObjectKRNDProperties", .Function = ObjectKRNDProperties},
    {.Name = "ObjectIsapiStatus", .Function = ObjectIsapiStatus},
    {.Name = "ObjectIpAddresses", .Function = ObjectIpAddresses},
    {.Name = "VariablesProxyConfiguration", .Function = VariablesProxyConfiguration},
    {.Name = "StringUserCookie", .Function = StringUserCookie},
    {.Name = "StringSessionKey", .Function = StringSessionKey},
    {.Name = "StringResponseCookie", .Function = StringResponseCookie},
    {.Name = "StringSystemName", .Function = StringSystemName},
    {.Name = "StringIsapiAlias", .Function = StringIsapiAlias},
    {.Name = "StringQueryString", .Function = StringQueryString},
    {.Name = "StringUserAccountName", .Function = StringUserAccountName},
    {.Name = "StringUserAccountGroup", .Function = StringUserAccountGroup},
    {.Name = "StringRedirectUrl", .Function = StringRedirectUrl},
    {.Name = "StringRedirectQueryString", .Function = StringRedirectQueryString},
    {.Name = "StringChecked", .Function = StringChecked},
    {.Name = "StringUserExpirationDays", .Function = StringUserExpirationDays},
    {.Name = "StringDiscoveryInterval", .Function = StringDiscoveryInterval},
    {.Name = "StringWorkingSet", .Function = StringWorkingSet},
    {.Name = "StringIsapiECB", .Function = StringIsapiECB},
    {.Name = "StringHttpRequest", .Function = StringHttpRequest},
    {.Name = "StringLocalAccess", .Function = StringLocalAccess},
    {.Name = "StringCheckSecurity", .Function = StringCheckSecurity},
    {.Name = "StringReleaseFreeMemoryMinutes", .Function = StringReleaseFreeMemoryMinutes},
    {.Name = "FunctionAddHeader", .Function = FunctionAddHeader},
    {.Name = "FunctionContentType", .Function = FunctionContentType},
    {.Name = "DebugFormAvailable", .Function = DebugFormAvailable},
    {.Name = "DebugFileInformation", .Function = DebugFileInformation},
    {.Name = "DebugPoolInformation", .Function = DebugPoolInformation},
    {.Name = "DebugMemoryHexDump", .Function = DebugMemoryHexDump},
    {.Name = "DebugCategoriesForm", .Function = DebugCategoriesForm},
    {.Name = "DebugAppletConsole", .Function = DebugAppletConsole},
    {.Name = "DebugActiveRequests", .Function = DebugActiveRequests},
    {.Name = "DebugMemoryObject", .Function = DebugMemoryObject},
    {.Name = "DebugSearchPaths", .Function = DebugSearchPaths},
    {.Name = "DebugHoldRequests", .Function = DebugHoldRequests},
    {.Name = "TableDisplayTags", .Function = TableDisplayTags},
    {.Name = "ObjectNavigationTag", .Function = ObjectNavigationTag},
    {.Name = nullptr, .Function = nullptr},
};

}  // extern "C"
