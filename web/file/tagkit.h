// What the system form tags share: the request behind a control block, the escapes for the
// contexts they write request text into, the string family's option walk, the script-object
// writer and the access check they ask.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/isapi.h"
#include "web/records/request.h"

constexpr uint32_t TAG_CHANGED = 1;

inline HTTPRequestPacket* tag_request(EXTENSION_CONTROL_BLOCK* ecb) { return ecb->ConnID; }
inline KRNOWorkingSet* tag_ws(EXTENSION_CONTROL_BLOCK* ecb) { return ecb->ConnID->rq_ws; }
// The tag's argument, or null when it has none.
const char* tag_argument(EXTENSION_CONTROL_BLOCK* ecb);

// Text for a page or a script string: HTML's special characters, quotes, backslashes and line
// ends as character references. It never ends a string or an attribute, never runs as a tag,
// and shows as itself when a script writes it into the page.
std::string tag_text(const char* text);
// The same, backslashes first turned into '/' (paths).
std::string tag_path(const char* text);

// One option of a tag of the string family: its name (the tag's argument, any letter case)
// and what it writes.
struct string_option {
  const char* name;
  void (*write)(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer);
};
// The value of the option the argument names (nothing for another name); the help text when
// help is asked for or there is no argument.
uint32_t string_family(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference, const char* help,
                       const string_option* options, size_t count);
template <size_t N>
uint32_t string_family(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference, const char* help,
                       const string_option (&options)[N]) {
  return string_family(ecb, writer, reference, help, options, N);
}

// A value of a script object: a number as it is, a text quoted (already escaped).
struct script_value {
  bool quoted;
  std::string text;
};
inline script_value script_number(int64_t n) { return {false, std::to_string(n)}; }
inline script_value script_string(std::string text) { return {true, std::move(text)}; }

// "function Object<tag>(\r\nF1,\r\nF2)\r\n{\r\nthis.F1 = F1;\r\n...}\r\n<array> = new Array();\r\n
// var <count> = 0;\r\n": the constructor and the empty array of an object family.
void script_prologue(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* tag, const char* array,
                     const char* count, const std::vector<const char*>& fields);
// "<array>[i] = new Object<tag>(v1,\r\nv2);\r\n".
void script_element(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* tag, const char* array, int index,
                    const std::vector<script_value>& values);
// A single object: its constructor with the values and "<name> = new Object<name>();\r\n".
void script_single(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* name,
                   const std::vector<const char*>& fields, const std::vector<script_value>& values);

// The text of the description list's "ENG" row, or "".
const char* english_text(const KRNOMessage* list, uint32_t count);

// The rights word of the request on a property name (support code 2005): 0x80000000 with
// bit 0 for read and bit 1 for write, 0 when the property is unknown.
uint32_t tag_access(EXTENSION_CONTROL_BLOCK* ecb, const char* property);
// The debug tags act for a request with read and write access to the property "Debug".
bool tag_debug_allowed(EXTENSION_CONTROL_BLOCK* ecb);

// The change flag of tags whose data is the extension lists: set when the reference time is
// older than the working set's time slot 1.
uint32_t tag_lists_changed(EXTENSION_CONTROL_BLOCK* ecb, uint32_t reference);
