// The object tree: objects from the definition file, kept sorted by OID, with a name
// index. The file is read line by line into a bounded buffer; a line is one object.
#include "platform/smux/mib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Sorted by name for the look-up; a test checks the order.
constexpr mib_syntax syntax_table[] = {
    {.name = "Aggregate", .type = 0},
    {.name = "Counter", .type = SMI_COUNTER},
    {.name = "DisplayString", .type = SMI_OCTET_STRING},
    {.name = "Gauge", .type = SMI_GAUGE},
    {.name = "INTEGER", .type = SMI_INTEGER},
    {.name = "IpAddress", .type = SMI_IPADDRESS},
    {.name = "NULL", .type = SMI_NULL},
    {.name = "NetworkAddress", .type = SMI_IPADDRESS},
    {.name = "ObjectID", .type = SMI_OBJECT_ID},
    {.name = "OctetString", .type = SMI_OCTET_STRING},
    {.name = "PhysAddress", .type = SMI_OCTET_STRING},
    {.name = "TimeTicks", .type = SMI_TIMETICKS},
};

// Equal neighbours fail as well, so a name cannot appear twice. The order is by byte value, as in
// strcmp, which puts capitals before small letters: NULL comes before NetworkAddress.
constexpr bool sorted_by_name(const mib_syntax* table, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    if (std::string_view(table[i - 1].name) >= std::string_view(table[i].name)) return false;
  }
  return true;
}
// find_syntax searches by halving, so a misplaced row would make names unfindable; here it stops
// the build instead.
static_assert(sorted_by_name(syntax_table, std::size(syntax_table)), "syntax_table must stay sorted");

struct word_code {
  const char* word;
  int code;
};

constexpr word_code access_words[] = {
    {.word = "not-accessible", .code = MIB_NOT_ACCESSIBLE},
    {.word = "read-only", .code = MIB_READ_ONLY},
    {.word = "read-write", .code = MIB_READ_WRITE},
    {.word = "write-only", .code = MIB_WRITE_ONLY},
};

constexpr word_code status_words[] = {
    {.word = "mandatory", .code = MIB_MANDATORY},
    {.word = "optional", .code = MIB_OPTIONAL},
    {.word = "deprecated", .code = MIB_DEPRECATED},
    {.word = "obsolete", .code = MIB_OBSOLETE},
};

// The roots every file builds on.
constexpr word_code root_arcs[] = {
    {.word = "ccitt", .code = 0},
    {.word = "iso", .code = 1},
    {.word = "joint-iso-ccitt", .code = 2},
};

// The two indexes hold plain pointers into objects. Each object has its own allocation, so those
// pointers stay good while the vector grows. by_oid is empty until link has run.
struct tree {
  std::vector<std::unique_ptr<mib_object>> objects;  // owns them, in file order
  std::vector<mib_object*> by_oid;                   // sorted by OID
  std::unordered_map<std::string, mib_object*> by_name;
};

// The loaded tree, or null before the first successful load.
std::unique_ptr<tree> current;
char error_text[MIB_LINE_SIZE + 128] = "";
mib_instance the_instance;
char ode_text[MIB_OBJECT_NAME_SIZE + OID_TEXT_SIZE];

// A name must begin with a letter because resolve takes a leading digit or dot for a number, and
// may hold no dot because resolve cuts the name there. At most 63 characters pass, so add_object
// never truncates one.
bool valid_name(const char* s) {
  if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z'))) return false;
  std::size_t n = 0;
  for (; *s != '\0'; ++s, ++n) {
    char c = *s;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return n < MIB_OBJECT_NAME_SIZE;
}

// "name", "name.1.2" or a dotted number into oid, names looked up in t. 0 or -1.
int resolve(const tree& t, const char* text, oid_value* oid) {
  if (text[0] == '.' || (text[0] >= '0' && text[0] <= '9')) return dot_to_oid(text, oid);
  const char* dot = std::strchr(text, '.');
  std::string name = dot != nullptr ? std::string(text, static_cast<std::size_t>(dot - text)) : text;
  auto it = t.by_name.find(name);
  // Only names already in t are found, so while a file is being read a parent must stand on an
  // earlier line than its children.
  if (it == t.by_name.end()) return -1;
  *oid = it->second->id.value();
  if (dot == nullptr) return 0;
  oid_value rest{};
  if (dot_to_oid(dot + 1, &rest) != 0) return -1;
  // Checked before the loop appends, since arcs has a fixed size. With name at 1.3.6, "name.1.2"
  // gives 1.3.6.1.2.
  if (oid->count + rest.count > OID_MAX_ARCS) return -1;
  for (int i = 0; i < rest.count; ++i) oid->arcs[oid->count++] = rest.arcs[i];
  return 0;
}

bool less_oid(const mib_object* a, const mib_object* b) { return oid_cmp(a->id.span(), b->id.span()) < 0; }

// A plain scan, as status_words is not in alphabetical order. The match is exact, including case.
const word_code* find_word(const word_code* table, std::size_t n, const char* word) {
  for (std::size_t i = 0; i < n; ++i) {
    if (std::strcmp(table[i].word, word) == 0) return &table[i];
  }
  return nullptr;
}

const mib_syntax* find_syntax(const char* name) {
  auto end = std::end(syntax_table);
  auto it = std::lower_bound(std::begin(syntax_table), end, name,
                             [](const mib_syntax& s, const char* n) { return std::strcmp(s.name, n) < 0; });
  // lower_bound returns the first row not below the name, which may be a different one, hence the
  // second comparison. The row is static, so objects can point to it without owning it.
  return it != end && std::strcmp(it->name, name) == 0 ? it : nullptr;
}

// make_unique zeroes the object, so syntax, methods and links start as nullptr. emplace would
// leave an existing name in place, so the caller must have ruled out duplicates.
mib_object* add_object(tree& t, const char* name, const oid_value& id) {
  auto object = std::make_unique<mib_object>();
  std::snprintf(object->name, sizeof object->name, "%s", name);
  object->id.arcs.assign(id.arcs, id.arcs + id.count);
  object->info = -1;
  mib_object* raw = object.get();
  t.objects.push_back(std::move(object));
  t.by_name.emplace(name, raw);
  return raw;
}

// Splits a line into words; '#' or a word beginning with "--" ends it. The count.
int split(char* line, char** words, int max) {
  int n = 0;
  char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    // "--" counts only where a word starts, so the hyphen in read-only is harmless.
    if (*p == '\0' || *p == '#' || (p[0] == '-' && p[1] == '-')) return n;
    // One more than max tells the caller there were too many words; parse_line then sees 6, which
    // is neither 2 nor 5.
    if (n == max) return max + 1;
    words[n++] = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '#') ++p;
    // A '#' directly after a word also starts a comment: "iso#root" yields the word iso.
    if (*p == '#') {
      *p = '\0';
      return n;
    }
    if (*p != '\0') *p++ = '\0';
  }
}

// One line of the file into t: nullptr, or the reason it does not interpret.
const char* parse_line(tree& t, char* line) {
  char* words[5];
  int n = split(line, words, 5);
  // Blank and comment-only lines are accepted and add nothing.
  if (n == 0) return nullptr;
  if (n != 2 && n != 5) return "expected: name oid [syntax access status]";
  if (!valid_name(words[0])) return "bad object name";
  if (t.by_name.count(words[0]) != 0) return "object defined twice";
  oid_value id{};
  if (resolve(t, words[1], &id) != 0 || id.count == 0) return "unknown parent or bad OID";
  const mib_syntax* syntax = nullptr;
  int access = MIB_NOT_ACCESSIBLE;
  int status = MIB_MANDATORY;
  // A line of two words defines an object without a value: no syntax, not accessible, mandatory.
  if (n == 5) {
    syntax = find_syntax(words[2]);
    if (syntax == nullptr) return "unknown syntax";
    const word_code* a = find_word(access_words, std::size(access_words), words[3]);
    if (a == nullptr) return "unknown access";
    const word_code* s = find_word(status_words, std::size(status_words), words[4]);
    if (s == nullptr) return "unknown status";
    access = a->code;
    status = s->code;
    // An explicit Aggregate is stored just like a missing syntax, so has_value needs to test only
    // the pointer.
    if (syntax->type == 0) syntax = nullptr;
  }
  // by_oid is not built yet, so all objects are scanned. The roots are among them: a line "x iso"
  // is refused because iso already holds that OID.
  for (const auto& o : t.objects) {
    if (oid_cmp(o->id.span(), oid_arcs(id)) == 0) return "OID defined twice";
  }
  mib_object* object = add_object(t, words[0], id);
  object->syntax = syntax;
  object->access = access;
  object->status = status;
  return nullptr;
}

// Runs once after the last line, so the order of lines in the file does not affect the links.
void link(tree& t) {
  t.by_oid.clear();
  for (const auto& o : t.objects) t.by_oid.push_back(o.get());
  std::sort(t.by_oid.begin(), t.by_oid.end(), less_oid);
  for (std::size_t i = 0; i < t.by_oid.size(); ++i) {
    mib_object* o = t.by_oid[i];
    o->next = i + 1 < t.by_oid.size() ? t.by_oid[i + 1] : nullptr;
    // Prefixes sort before what they begin, so the parent is found walking back through
    // the parents of the predecessor.
    mib_object* p = i > 0 ? t.by_oid[i - 1] : nullptr;
    while (p != nullptr && !oid_is_prefix(p->id.span(), o->id.span())) p = p->parent;
    o->parent = p;
  }
}

// The last object whose OID is not above oid, or nullptr.
mib_object* floor_object(const oid_value* oid) {
  if (!current) return nullptr;
  const auto& v = current->by_oid;
  // upper_bound finds the first object above oid, so the one before it is at or below. The
  // comparison must order OIDs as less_oid does, or the search fails.
  auto it = std::upper_bound(v.begin(), v.end(), oid,
                             [](const oid_value* key, const mib_object* o) { return oid_cmp(oid_arcs(*key), o->id.span()) < 0; });
  return it == v.begin() ? nullptr : *(it - 1);
}

bool has_value(const mib_object* o) { return o->syntax != nullptr; }

}  // namespace

oid_value mib_oid::value() const {
  oid_value v{};
  // The arcs came from an oid_value in add_object, so they fit back into one.
  v.count = count();
  std::copy(arcs.begin(), arcs.end(), v.arcs);
  return v;
}

int readobjects(const char* file) {
  error_text[0] = '\0';
  std::FILE* f = file != nullptr ? std::fopen(file, "r") : nullptr;
  if (f == nullptr) {
    std::snprintf(error_text, sizeof error_text, "%s: cannot be read", file != nullptr ? file : "(none)");
    return -1;
  }
  // The new tree is built aside and becomes current only when the whole file has been read, so a
  // failed load leaves the old tree in use.
  auto t = std::make_unique<tree>();
  // The roots go in first so that the file's first line has a name to build on, such as iso.3.
  for (const word_code& root : root_arcs) {
    oid_value id{};
    oid_append(&id, static_cast<uint32_t>(root.code));
    add_object(*t, root.word, id);
  }
  char line[MIB_LINE_SIZE];
  int number = 0;
  const char* reason = nullptr;
  while (reason == nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    ++number;
    // No newline means the line did not fit in the buffer, unless fgets met the end of the file: a
    // last line may lack its newline.
    if (std::strchr(line, '\n') == nullptr && !std::feof(f)) {
      reason = "line too long";
      break;
    }
    reason = parse_line(*t, line);
  }
  // fgets returns nullptr both at the end and on an error; only ferror tells them apart, and a
  // partly read file must not be installed.
  if (reason == nullptr && std::ferror(f)) reason = "read error";
  std::fclose(f);
  if (reason != nullptr) {
    std::snprintf(error_text, sizeof error_text, "%s: line %d: %s", file, number, reason);
    return -1;
  }
  link(*t);
  // This destroys the previous tree. Object pointers taken from it become invalid, and the methods
  // and info words set on its objects are gone, so they must be bound again after each load.
  current = std::move(t);
  return 0;
}

// Empty after a successful load. The look-ups do not set it.
const char* mib_error() { return error_text; }

mib_object* text2obj(const char* name) {
  if (!current || name == nullptr) return nullptr;
  auto it = current->by_name.find(name);
  return it == current->by_name.end() ? nullptr : it->second;
}

oid_value* text2oid(const char* text) {
  if (text == nullptr) return nullptr;
  oid_value id{};
  static const tree empty;
  // The empty tree lets dotted numbers resolve even when no file is loaded; names then fail.
  if (resolve(current ? *current : empty, text, &id) != 0) return nullptr;
  return oid_copy(&id);
}

mib_object* name2obj(const oid_value* oid) {
  if (oid == nullptr) return nullptr;
  mib_object* o = floor_object(oid);
  while (o != nullptr && !oid_is_prefix(o->id.span(), oid_arcs(*oid))) o = o->parent;
  return o;
}

mib_instance* name2inst(const oid_value* oid) {
  mib_object* o = name2obj(oid);
  // If the nearest object is an aggregate the look-up fails; it does not climb further. The part
  // after the object's OID is not checked, and may even be empty.
  if (o == nullptr || !has_value(o)) return nullptr;
  the_instance.object = o;
  the_instance.name = *oid;
  return &the_instance;
}

mib_instance* next2inst(const oid_value* oid) {
  if (oid == nullptr) return nullptr;
  mib_object* o = floor_object(oid);
  // The successor of the floor object is the first one strictly after oid, even when oid equals an
  // object's own OID. Without a floor, oid sorts before the whole tree and the search begins at
  // its first object.
  o = o != nullptr ? o->next : (current && !current->by_oid.empty() ? current->by_oid.front() : nullptr);
  while (o != nullptr && !has_value(o)) o = o->next;
  if (o == nullptr) return nullptr;
  the_instance.object = o;
  // The name carries no instance part, and other instances of the object that oid lies in are not
  // considered: the result is a later object.
  the_instance.name = o->id.value();
  return &the_instance;
}

const char* oid2ode(const oid_value* oid) {
  ode_text[0] = '\0';
  if (oid == nullptr) return ode_text;
  mib_object* o = name2obj(oid);
  std::size_t used = 0;
  int from = 0;
  if (o != nullptr) {
    used = static_cast<std::size_t>(std::snprintf(ode_text, sizeof ode_text, "%s", o->name));
    from = o->id.count();
  }
  // Only the arcs after the object's own are printed: with x at 1.3.6, 1.3.6.2.0 becomes "x.2.0".
  // Without an object all arcs are printed, the first without a dot.
  for (int i = from; i < oid->count && used < sizeof ode_text; ++i) {
    int n = std::snprintf(ode_text + used, sizeof ode_text - used, (used == 0) ? "%u" : ".%u", oid->arcs[i]);
    if (n < 0) break;
    // snprintf returns the length it wanted, so used can pass the buffer size; the loop condition
    // then ends the loop, with the text cut short but terminated.
    used += static_cast<std::size_t>(n);
  }
  return ode_text;
}

mib_object* mib_first() {
  // Start of a walk along next, which visits aggregates and the roots too.
  return current && !current->by_oid.empty() ? current->by_oid.front() : nullptr;
}

namespace {

// 0 stands for "no value" and matches none of the types the setters accept, so they answer
// SNMP_GEN_ERR and leave the varbind alone.
uint8_t value_type(const mib_instance* instance) {
  if (instance == nullptr || instance->object == nullptr || instance->object->syntax == nullptr)
    return 0;
  return instance->object->syntax->type;
}

}  // namespace

int o_longword(mib_instance* instance, smi_varbind* varbind, int64_t number) {
  uint8_t type = value_type(instance);
  switch (type) {
    case SMI_INTEGER:
      varbind->value = smi_integer(static_cast<int32_t>(number));
      return SNMP_NO_ERROR;
    case SMI_COUNTER:
    case SMI_GAUGE:
    case SMI_TIMETICKS:
      // The number is reduced modulo 2^32, so a 64-bit count of 4294967301 is sent as 5.
      varbind->value = smi_unsigned(type, static_cast<uint32_t>(number));
      return SNMP_NO_ERROR;
    default:
      return SNMP_GEN_ERR;
  }
}

int o_string(mib_instance* instance, smi_varbind* varbind, const void* base, std::size_t len) {
  uint8_t type = value_type(instance);
  // An IpAddress is exactly four octets; a display string or physical address may have any length.
  if (type == SMI_OCTET_STRING || (type == SMI_IPADDRESS && len == 4)) {
    varbind->value = smi_octets(base, len);
    // Set after smi_octets so that an address goes out under its own type, not as an octet string.
    varbind->value.type = type;
    return SNMP_NO_ERROR;
  }
  return SNMP_GEN_ERR;
}

int o_specific(mib_instance* instance, smi_varbind* varbind, const oid_value* value) {
  // The null test comes before value is dereferenced below.
  if (value_type(instance) != SMI_OBJECT_ID || value == nullptr) return SNMP_GEN_ERR;
  varbind->value = smi_object_id(*value);
  return SNMP_NO_ERROR;
}
