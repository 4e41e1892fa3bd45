// OID texts of the command-line tools: the standard names in a table, the system's own
// names from the object definitions installed under the root.
#include "platform/snmp/oid_text.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/root.h"
#include "platform/smux/mib.h"

namespace {

// Turns a text into an OID by one of two routes. A text that starts with a digit or a dot goes
// whole to dot_to_oid; one that starts with a letter is split into a name and an optional numeric
// tail. The name is sought in the constant table first and, on a miss, in the installed definition
// files, so a standard name costs no file access. The tail's arcs are then appended to the name's
// OID, and the caller's OID is written only after every step has succeeded.
struct standard_name {
  std::string_view name;
  std::string_view oid;
};

// The labels of the standard tree down to the system's enterprise, and MIB-II's system and
// interfaces groups.
constexpr standard_name standard_names[] = {
    {.name = "ccitt", .oid = "0"},
    {.name = "iso", .oid = "1"},
    {.name = "joint-iso-ccitt", .oid = "2"},
    {.name = "org", .oid = "1.3"},
    {.name = "dod", .oid = "1.3.6"},
    {.name = "internet", .oid = "1.3.6.1"},
    {.name = "directory", .oid = "1.3.6.1.1"},
    {.name = "mgmt", .oid = "1.3.6.1.2"},
    {.name = "mib-2", .oid = "1.3.6.1.2.1"},
    {.name = "system", .oid = "1.3.6.1.2.1.1"},
    {.name = "sysDescr", .oid = "1.3.6.1.2.1.1.1"},
    {.name = "sysObjectID", .oid = "1.3.6.1.2.1.1.2"},
    {.name = "sysUpTime", .oid = "1.3.6.1.2.1.1.3"},
    {.name = "sysContact", .oid = "1.3.6.1.2.1.1.4"},
    {.name = "sysName", .oid = "1.3.6.1.2.1.1.5"},
    {.name = "sysLocation", .oid = "1.3.6.1.2.1.1.6"},
    {.name = "sysServices", .oid = "1.3.6.1.2.1.1.7"},
    {.name = "interfaces", .oid = "1.3.6.1.2.1.2"},
    {.name = "ifNumber", .oid = "1.3.6.1.2.1.2.1"},
    {.name = "ifTable", .oid = "1.3.6.1.2.1.2.2"},
    {.name = "ifEntry", .oid = "1.3.6.1.2.1.2.2.1"},
    {.name = "ifIndex", .oid = "1.3.6.1.2.1.2.2.1.1"},
    {.name = "ifDescr", .oid = "1.3.6.1.2.1.2.2.1.2"},
    {.name = "ifType", .oid = "1.3.6.1.2.1.2.2.1.3"},
    {.name = "ifMtu", .oid = "1.3.6.1.2.1.2.2.1.4"},
    {.name = "ifSpeed", .oid = "1.3.6.1.2.1.2.2.1.5"},
    {.name = "ifPhysAddress", .oid = "1.3.6.1.2.1.2.2.1.6"},
    {.name = "ifAdminStatus", .oid = "1.3.6.1.2.1.2.2.1.7"},
    {.name = "ifOperStatus", .oid = "1.3.6.1.2.1.2.2.1.8"},
    {.name = "ifLastChange", .oid = "1.3.6.1.2.1.2.2.1.9"},
    {.name = "ifInOctets", .oid = "1.3.6.1.2.1.2.2.1.10"},
    {.name = "ifInUcastPkts", .oid = "1.3.6.1.2.1.2.2.1.11"},
    {.name = "ifInNUcastPkts", .oid = "1.3.6.1.2.1.2.2.1.12"},
    {.name = "ifInDiscards", .oid = "1.3.6.1.2.1.2.2.1.13"},
    {.name = "ifInErrors", .oid = "1.3.6.1.2.1.2.2.1.14"},
    {.name = "ifInUnknownProtos", .oid = "1.3.6.1.2.1.2.2.1.15"},
    {.name = "ifOutOctets", .oid = "1.3.6.1.2.1.2.2.1.16"},
    {.name = "ifOutUcastPkts", .oid = "1.3.6.1.2.1.2.2.1.17"},
    {.name = "ifOutNUcastPkts", .oid = "1.3.6.1.2.1.2.2.1.18"},
    {.name = "ifOutDiscards", .oid = "1.3.6.1.2.1.2.2.1.19"},
    {.name = "ifOutErrors", .oid = "1.3.6.1.2.1.2.2.1.20"},
    {.name = "ifOutQLen", .oid = "1.3.6.1.2.1.2.2.1.21"},
    {.name = "ifSpecific", .oid = "1.3.6.1.2.1.2.2.1.22"},
    {.name = "at", .oid = "1.3.6.1.2.1.3"},
    {.name = "ip", .oid = "1.3.6.1.2.1.4"},
    {.name = "icmp", .oid = "1.3.6.1.2.1.5"},
    {.name = "tcp", .oid = "1.3.6.1.2.1.6"},
    {.name = "udp", .oid = "1.3.6.1.2.1.7"},
    {.name = "egp", .oid = "1.3.6.1.2.1.8"},
    {.name = "transmission", .oid = "1.3.6.1.2.1.10"},
    {.name = "snmp", .oid = "1.3.6.1.2.1.11"},
    {.name = "experimental", .oid = "1.3.6.1.3"},
    {.name = "private", .oid = "1.3.6.1.4"},
    {.name = "enterprises", .oid = "1.3.6.1.4.1"},
};

// The system's object definitions under the root, in a fixed order.
std::vector<std::string> installed_definitions() {
  std::vector<std::string> files;
  // With an error code the iterator's constructor does not throw: a missing directory gives an
  // empty range and so an empty list.
  std::error_code ec;
  for (const auto& package : std::filesystem::directory_iterator(tvk::rooted("/opt/torvek"), ec)) {
    // A package without an etc directory sets only this inner code and adds nothing; the outer
    // loop goes on to the next package.
    std::error_code inner;
    for (const auto& f : std::filesystem::directory_iterator(package.path() / "etc", inner))
      if (f.path().extension() == ".defs" && f.is_regular_file(inner)) files.push_back(f.path().string());
  }
  // Directory order is unspecified. Sorting by path settles which file wins when two define the
  // same name.
  std::sort(files.begin(), files.end());
  return files;
}

// The OID of a name of the system's own MIB, read from the first definitions that know it.
bool installed_name(const std::string& name, oid_value* out) {
  for (const std::string& file : installed_definitions()) {
    // A file that cannot be loaded is passed over, so one bad file does not hide names defined in
    // later ones.
    if (readobjects(file.c_str()) != 0) continue;
    if (mib_object* object = text2obj(name.c_str())) {
      *out = object->id.value();
      return true;
    }
  }
  return false;
}

// The dot is left out on purpose: it is what ends the name and starts the numeric tail.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

int snmp_text_to_oid(const char* text, oid_value* out) {
  if (text == nullptr) return -1;
  oid_value oid{};
  if (text[0] == '.' || (text[0] >= '0' && text[0] <= '9')) {
    if (dot_to_oid(text, &oid) != 0) return -1;
    *out = oid;
    return 0;
  }
  std::string_view all(text);
  // For "sysName.0" the scan stops at end = 7, the dot, and the tail "0" begins at end + 1 = 8.
  std::size_t end = 0;
  while (end < all.size() && name_char(all[end])) ++end;
  std::string name(all.substr(0, end));
  // name_char also accepts digits, '-' and '_', so a text such as "_x" gets this far and is
  // refused here, as is an empty text.
  if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
    return -1;
  // After the name only ".N.N...": a second dot or a trailing one is no OID.
  if (end < all.size() && (all[end] != '.' || end + 1 == all.size() || all[end + 1] < '0' ||
                           all[end + 1] > '9'))
    return -1;
  // The match is exact and case-sensitive, and it hides an installed object of the same name.
  auto standard = std::find_if(std::begin(standard_names), std::end(standard_names),
                               [&](const standard_name& s) { return s.name == name; });
  if (standard != std::end(standard_names)) {
    // The table holds string views, while dot_to_oid takes a C string; the temporary copy lives
    // until the call returns.
    if (dot_to_oid(std::string(standard->oid).c_str(), &oid) != 0) return -1;
  } else if (!installed_name(name, &oid)) {
    return -1;
  }
  if (end < all.size()) {
    oid_value rest{};
    // The sum is checked before the loop appends, which keeps the writes inside arcs. "ifDescr.3"
    // has 10 arcs from the table plus 1 from the tail, giving 11.
    if (dot_to_oid(text + end + 1, &rest) != 0 || oid.count + rest.count > OID_MAX_ARCS) return -1;
    for (int i = 0; i < rest.count; ++i) oid.arcs[oid.count++] = rest.arcs[i];
  }
  *out = oid;
  return 0;
}
