// The template parser. It reads a template token by token: text is copied unless a
// translation replaced it, and each tag form has a step of its own that says whether the tag
// gave an output (then the output's file is processed as a template in its place) and how
// that file is found.
#include "web/file/form.h"

#include <cstring>
#include <string>
#include <string_view>

#include "web/debug/debug.h"
#include "web/file/page.h"
#include "web/file/systags.h"
#include "web/file/tagfile.h"
#include "web/file/tags.h"
#include "web/file/token.h"
#include "web/file/translate.h"
#include "web/http/arguments.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/records/stacks.h"

namespace {

const char* const PARSE = "ParseHtmlForm";
constexpr uint32_t DEFAULT_PORT = 2301;  // a registered extension without a port

// A tag's text after its form character: "[/Ext/]Name[=argument]" and its '>'.
struct tag_text {
  std::string extension;  // "/Ext", or empty
  std::string whole;      // "Name[=argument]"
  std::string name;       // "Name": what is matched
  std::string argument;
  bool has_argument = false;
};

tag_text split_tag(std::string_view text, bool extension_form) {
  tag_text t;
  if (!text.empty() && text.back() == '>') text.remove_suffix(1);
  if (extension_form && !text.empty() && text.front() == '/') {
    if (size_t next = text.find('/', 1); next != std::string_view::npos) {
      t.extension = std::string(text.substr(0, next));
      text.remove_prefix(next + 1);
    }
  }
  t.whole = std::string(text);
  size_t equal = text.find('=');
  t.name = std::string(text.substr(0, equal));
  if (equal != std::string_view::npos) {
    t.argument = std::string(text.substr(equal + 1));
    t.has_argument = true;
  }
  return t;
}

// What a tag came to.
struct tag_outcome {
  bool look_up = false;  // a tag of the tables: look it up when it gave nothing yet
  bool found = false;    // it gave an output: the request's tag file, processed next
  bool search = true;    // that file is searched like a page (else it lies in the cache)
  std::string name;      // the name looked up
};

struct parse_state {
  EXTENSION_CONTROL_BLOCK* ecb = nullptr;
  HTTPRequestPacket* request = nullptr;
  const char* path = nullptr;
  const KRNOHtmlTags* tags = nullptr;
  ExtendedFile* output = nullptr;
  uint32_t* change = nullptr;
  uint32_t reference = 0;
  bool skipping = false;
  std::string skip_name;  // the translatable text whose end tag ends the skipping
  int result = 0;
};

bool trace() { return DebugCategory(DEBUG_FORM | DEBUG_FORMSUMMARY) != 0; }

void write(parse_state& s, const char* text) { ExtendedFileWrite(s.output, text); }

// Runs the writing into a new tag file; false when a tag file is open already (the tag is
// passed over).
template <typename Write>
bool into_tag_file(parse_state& s, Write&& write_output) {
  if (CreateTagFile(s.request) != 0) return false;
  write_output();
  CloseTagFile(s.request);
  return true;
}

bool run_function(parse_state& s, KRNOTagFunction function) {
  return into_tag_file(s, [&] { *s.change |= function(s.ecb, TagWrite, s.reference); });
}

const char* extension_directory(const HTTPRequestPacket* request) {
  return request->rq_extension ? request->rq_extension->UrlBase : "";
}

void set_argument(parse_state& s, const tag_text& t) {
  s.request->rq_tag_argument = t.has_argument ? rq_strdup(s.request, t.argument.c_str()) : nullptr;
}

// <!.Name>, <!.Name=args>, <!./Ext/Name>: an extension named is asked first: its exported
// table when it is this server's, the process that serves it otherwise.
tag_outcome system_tag(parse_state& s, std::string_view text) {
  tag_text t = split_tag(text, true);
  set_argument(s, t);
  tag_outcome out;
  out.look_up = true;
  out.name = t.name;
  if (t.extension.empty()) return out;
  uint32_t port = 0;
  int known = 0;
  if (TvkKrnoIsLocalExtension(s.request, t.extension.c_str(), &port, &known) != nullptr) {
    bool exported = false;
    if (KRNOTagFunction function = tag_exported(s.request->rq_ws, t.extension, t.name, &exported)) {
      out.found = run_function(s, function);
      out.search = false;
    }
    return out;
  }
  out.look_up = false;
  // The other process's answer is a file in hand, not a page to search for.
  if (known) out.found = tag_remote_lookup(s.request, "LookupTag", t.extension, t.whole, port ? port : DEFAULT_PORT);
  out.search = false;
  return out;
}

// <!#file>: a file of the extension's directory, searched like a page.
tag_outcome include(parse_state& s, std::string_view text) {
  if (!text.empty() && text.back() == '>') text.remove_suffix(1);
  std::string path = std::string(extension_directory(s.request)) + "/" + std::string(text);
  if (trace()) DebugOutput("%s[%d]: include '%s'\n", PARSE, s.request->rq_connection, path.c_str());
  s.request->rq_tag_file = rq_strdup(s.request, path.c_str());
  tag_outcome out;
  out.found = true;
  return out;
}

// <!^Param>, <!^Param=default>: the argument's value, written as text of the page, else the
// default, which is template text.
tag_outcome form_argument(parse_state& s, std::string_view text) {
  if (!text.empty() && text.back() == '>') text.remove_suffix(1);
  tag_outcome out;
  if (text.size() >= FORM_NAME_LIMIT) return out;
  size_t equal = text.find('=');
  std::string asked = equal == std::string_view::npos ? std::string(text) + "=" : std::string(text.substr(0, equal + 1));
  const char* value = LookupParameter(s.ecb, asked.c_str());
  std::string written;
  if (value != nullptr) {
    std::string_view line(value);
    written = os_escape_html(line.substr(0, line.find_first_of("\r\n")));
    if (DebugCategory(DEBUG_ISAPI | DEBUG_FORM))
      DebugOutput("%s[%d]: parameter '%s'\n", PARSE, s.request->rq_connection, asked.c_str());
  } else if (equal != std::string_view::npos) {
    written = std::string(text.substr(equal + 1));
    if (DebugCategory(DEBUG_ISAPI | DEBUG_FORM))
      DebugOutput("%s[%d]: default '%s'\n", PARSE, s.request->rq_connection, written.c_str());
  } else {
    return out;
  }
  out.found = into_tag_file(s, [&] { TagWrite(s.ecb, "%s", written.c_str()); });
  out.search = false;
  return out;
}

// <!=Name>default<!/Name>: the text of the request's language replaces the default, which
// is then skipped up to its end tag.
tag_outcome translation(parse_state& s, std::string_view text) {
  tag_outcome out;
  const char* language = s.request->rq_language;
  if (language == nullptr || language[0] == '\0') return out;
  tag_text t = split_tag(text, true);
  // The text of this server's translation files, written into a new tag file.
  auto translate_here = [&](const char* directory, const char* extension) {
    bool found = false;
    into_tag_file(s, [&] { found = LookUpTranslation(s.ecb, TagWrite, directory, s.path, extension, t.whole.c_str()) != 0; });
    return found;
  };
  bool success = false;
  if (t.extension.empty()) {
    if (t.whole.size() >= FORM_NAME_LIMIT) return out;
    success = translate_here(extension_directory(s.request), nullptr);
  } else {
    uint32_t port = 0;
    int known = 0;
    if (KRNOIsapiReference* owner = TvkKrnoIsLocalExtension(s.request, t.extension.c_str(), &port, &known))
      success = translate_here(owner->UrlBase, owner->Name);
    else if (known)
      success = tag_remote_lookup(s.request, "TranslateTag", t.extension, t.whole, port ? port : DEFAULT_PORT) != 0;
  }
  if (trace()) DebugOutput("%s[%d]: translate '%s' %s\n", PARSE, s.request->rq_connection, t.whole.c_str(), success ? "found" : "not found");
  if (!success) return out;
  s.skipping = true;
  s.skip_name = t.name;
  out.found = true;
  out.search = false;
  return out;
}

// The tables in their order: the form tags the extension set, its own table, the system
// table.
bool look_up(parse_state& s, const std::string& name) {
  for (const TagStack* t = s.request->rq_tag_stack; t; t = t->ts_next)
    if (tag_matches(t->ts_name, name)) {
      if (trace()) DebugOutput("%s[%d]: tagStack '%s'\n", PARSE, s.request->rq_connection, name.c_str());
      *s.change |= 1;
      return into_tag_file(s, [&] { TagWrite(s.ecb, "%s", t->ts_value); });
    }
  if (const KRNOHtmlTags* row = tag_find(s.tags, name)) {
    if (trace()) DebugOutput("%s[%d]: userTag '%s'\n", PARSE, s.request->rq_connection, name.c_str());
    return row->Function && run_function(s, row->Function);
  }
  if (const KRNOHtmlTags* row = tag_find(SystemFormTags, name)) {
    if (trace()) DebugOutput("%s[%d]: systemTag '%s'\n", PARSE, s.request->rq_connection, name.c_str());
    return run_function(s, row->Function);
  }
  return false;
}

// One token of the template.
void parse_token(parse_state& s, const char* token, size_t length) {
  bool tag = length >= 3 && token[0] == '<' && token[1] == '!' && token[length - 1] == '>';
  if (!tag) {
    if (!s.skipping) write(s, token);
    return;
  }
  if (trace()) DebugOutput("%s[%d]: buffer '%s'\n", PARSE, s.request->rq_connection, token);
  std::string_view text(token + 3, length - 3);
  tag_outcome out;
  switch (token[2]) {
    case '/': {
      std::string_view name(token + 3, length - 4);
      if (s.skipping && name.size() == s.skip_name.size() &&
          strnicmp(name.data(), s.skip_name.c_str(), static_cast<uint32_t>(name.size())) == 0) {
        s.skipping = false;
        s.skip_name.clear();
      }
      return;
    }
    case '.':
      if (s.skipping) return;
      out = system_tag(s, text);
      break;
    case '#':
      if (s.skipping) return;
      out = include(s, text);
      break;
    case '^':
      if (s.skipping) return;
      out = form_argument(s, text);
      break;
    case '=':
      if (s.skipping) return;
      out = translation(s, text);
      break;
    default:
      if (s.skipping) return;
      write(s, token);
      s.request->rq_tag_argument = nullptr;
      out.look_up = true;
      out.name = std::string(token + 2, length - 3);
      break;
  }
  if (out.look_up && !out.found) out.found = look_up(s, out.name);
  if (!out.found) return;
  std::string next = s.request->rq_tag_file ? s.request->rq_tag_file : "";
  s.result = TvkKrnoProcessHtmlForm(s.ecb, HSE_REQ_SEND_AS_FORM, out.search, next.c_str(), s.tags, s.output, s.change,
                                    s.reference);
}

}  // namespace

extern "C" {

int ParseHtmlForm(EXTENSION_CONTROL_BLOCK* ecb, const char* path, const KRNOHtmlTags* tags, ExtendedFile* output,
                  uint32_t* change, uint32_t reference) {
  parse_state s;
  s.ecb = ecb;
  s.request = ecb->ConnID;
  s.path = path;
  s.tags = tags;
  s.output = output;
  s.change = change;
  s.reference = reference;
  if (trace()) DebugOutput("%s[%d]: '%s'\n", PARSE, s.request->rq_connection, path);
  ExtendedFile* file;
  {
    os_section_guard hold(KRNO_CS_TEMPLATES);
    file = OpenExtendedFile(s.request, path, "rb");
  }
  char token[TOKEN_CAPACITY];
  while (file && s.output) {
    int length = GetToken(file, token, sizeof token);
    if (length <= 0) break;
    parse_token(s, token, std::strlen(token));
  }
  {
    os_section_guard hold(KRNO_CS_TEMPLATES);
    TvkKrnoCloseExtendedFile(&file);
  }
  if (trace()) DebugOutput("%s[%d]: done '%s'\n", PARSE, s.request->rq_connection, path);
  return s.result;
}

}  // extern "C"
