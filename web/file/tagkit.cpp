// Helpers of the system form tags.
#include "web/file/tagkit.h"

#include <cstring>

#include "web/os/text.h"

const char* tag_argument(EXTENSION_CONTROL_BLOCK* ecb) {
  const char* argument = tag_request(ecb)->rq_tag_argument;
  // Null and empty arguments both come back as null, so the tag functions need only one test for
  // "no argument".
  return argument && argument[0] ? argument : nullptr;
}

std::string tag_text(const char* text) {
  // HTML escaping has to come before the line ends are replaced. The other way round, the '&' of
  // "&#13;" would itself be escaped. "a<\r\n" ends up as "a&lt;&#13;&#10;", with no raw line end
  // left.
  std::string escaped = os_escape_html(text ? text : "");
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '\r')
      out += "&#13;";
    else if (c == '\n')
      out += "&#10;";
    else
      out += c;
  }
  return out;
}

std::string tag_path(const char* text) {
  std::string path = text ? text : "";
  for (char& c : path)
    if (c == '\\') c = '/';
  return tag_text(path.c_str());
}

uint32_t string_family(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference, const char* help,
                       const string_option* options, size_t count) {
  const char* argument = tag_argument(ecb);
  // A null writer is tolerated here: nothing is written and the result is the same.
  if (writer == nullptr || reference == KRNO_TAG_HELP || argument == nullptr) {
    if (writer) writer(ecb, "%s", help);
    return TAG_CHANGED;
  }
  // A name that matches no row writes nothing, and the tag still counts as changed.
  for (size_t i = 0; i < count; ++i)
    if (stricmp(argument, options[i].name) == 0) {
      options[i].write(ecb, writer);
      break;
    }
  return TAG_CHANGED;
}

void script_prologue(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* tag, const char* array,
                     const char* count, const std::vector<const char*>& fields) {
  // Builds a constructor whose parameters are the fields, in the order given, then the empty array
  // and its counter. script_element passes values by position, so its values must follow the same
  // order.
  std::string text = std::string("function ") + tag + "(";
  for (size_t i = 0; i < fields.size(); ++i) text += std::string("\r\n") + fields[i] + (i + 1 < fields.size() ? "," : "");
  text += ")\r\n{\r\n";
  for (const char* f : fields) text += std::string("this.") + f + " = " + f + ";\r\n";
  text += std::string("}\r\n") + array + " = new Array();\r\nvar " + count + " = 0;\r\n";
  writer(ecb, "%s", text.c_str());
}

namespace {

// Only the surrounding quotes are added. Quotes inside the text must already be escaped by whoever
// filled in the value.
std::string value_text(const script_value& v) { return v.quoted ? "\"" + v.text + "\"" : v.text; }

}  // namespace

void script_element(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* tag, const char* array, int index,
                    const std::vector<script_value>& values) {
  std::string text = std::string(array) + "[" + std::to_string(index) + "] = new " + tag + "(";
  // The separator goes between values only; three values get two commas.
  for (size_t i = 0; i < values.size(); ++i) text += value_text(values[i]) + (i + 1 < values.size() ? ",\r\n" : "");
  text += ");\r\n";
  writer(ecb, "%s", text.c_str());
}

void script_single(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* name,
                   const std::vector<const char*>& fields, const std::vector<script_value>& values) {
  std::string text = std::string("function Object") + name + "()\r\n{\r\n";
  // Fields and values are paired by position up to the end of the shorter list; extra entries on
  // either side are dropped.
  for (size_t i = 0; i < fields.size() && i < values.size(); ++i)
    text += std::string("this.") + fields[i] + " = " + value_text(values[i]) + ";\r\n";
  text += std::string("}\r\n") + name + " = new Object" + name + "();\r\n";
  writer(ecb, "%s", text.c_str());
}

const char* english_text(const KRNOMessage* list, uint32_t count) {
  // The list ends at the count or at the first entry of size 0, whichever comes first. A null list
  // gives "".
  for (uint32_t i = 0; list && i < count && list[i].Size; ++i)
    if (list[i].Language && stricmp(list[i].Language, "ENG") == 0) return list[i].Content ? list[i].Content : "";
  return "";
}

uint32_t tag_access(EXTENSION_CONTROL_BLOCK* ecb, const char* property) {
  // Starting from 0 means that a check which stores nothing reads as no rights.
  uint32_t rights = 0;
  uint32_t size = sizeof rights;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_CHECK_SECURITY, const_cast<char*>(property), &size, &rights);
  return rights;
}

// Read and write access are both required; read access alone is refused.
bool tag_debug_allowed(EXTENSION_CONTROL_BLOCK* ecb) { return tag_access(ecb, "Debug") == 0x80000003; }

uint32_t tag_lists_changed(EXTENSION_CONTROL_BLOCK* ecb, uint32_t reference) {
  // With a slot time of 500, a reference of 499 gives TAG_CHANGED and 500 gives 0.
  return reference < tag_ws(ecb)->ws_time_slots[1] ? TAG_CHANGED : 0;
}
