// Alarm variable lookup through the foundation SMUX daemon's own readers: its peer entry
// and object definitions (platform/smux), its registry.mib and its registry lookup
// (smuxd/reg, smuxd/lookup). The files are read once, by absolute path from the package's
// etc directory under the root; a failed set-up is tried again on the next call.
#include "agents/thresh/variable.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "agentlib/community.h"
#include "agentlib/log.h"
#include "agentlib/registry.h"
#include "agents/thresh/thresh.h"
#include "platform/fs.h"
#include "platform/root.h"
#include "platform/smux/mib.h"
#include "platform/smux/peers.h"
#include "smuxd/lookup.h"
#include "smuxd/reg.h"

namespace {

constexpr const char* daemon_name = "tvgfdtnsmuxd";
constexpr const char* registry_file = "registry.mib";

bool mib_ready = false;
int (*snmp_query)(const char*, int*) = snmp_get_int;

struct oid_deleter {
  void operator()(oid_value* oid) const { free_oid(oid); }
};
using oid_ptr = std::unique_ptr<oid_value, oid_deleter>;

std::string etc_file(const std::string& name) {
  return std::string(foundation_etc_directory()) + "/" + name;
}

// The object definitions of the daemon that the peer file names; logged by the caller.
bool load_definitions() {
  const smux_peer_entry* peer = getsmuxEntrybyname(daemon_name);
  if (peer == nullptr) return false;
  std::string defs = tvk::rooted(etc_file(std::string(peer->name) + ".defs"));
  return readobjects(defs.c_str()) == 0;
}

// The binding. A missing file is a failure here, not the end of the program that the
// daemon's reader makes of it; a file that does not parse ends the agent as it ends the
// daemon.
bool load_binding() {
  std::string path = etc_file(registry_file);
  free_mib_queue();
  if (tvk::fs_access(path.c_str(), R_OK) != 0 || read_registry_mib(path.c_str()) != 0) {
    write_log(stderr, "Can't load data registry: %s\n", registry_file);
    return false;
  }
  return true;
}

bool set_up_mib(bool reading) {
  if (mib_ready) return true;
  if (!load_definitions()) {
    if (reading) write_log(stderr, "Cant initialise the MIB: %s\n", registry_file);
    return false;
  }
  if (!load_binding()) return false;
  mib_ready = true;
  return true;
}

mib_entry* entry_named(const char* name) {
  list_node* cursor = mib_queue;
  for (int n = 0; n < mib_count; ++n) {
    auto* entry = static_cast<mib_entry*>(list_walk(&mib_queue, &cursor, WALK_NEXT));
    if (entry == nullptr) break;
    if (std::strncmp(entry->name, name, sizeof entry->name) == 0) return entry;
  }
  return nullptr;
}

// The object that holds the variable and the variable as an OID (none for a bare name).
struct variable_object {
  oid_ptr oid;
  const char* name = nullptr;
  int instance_arcs = 0;  // components after the object's OID
};

bool locate_variable(const char* text, variable_object* found) {
  if (std::strchr(text, '.') == nullptr) {
    found->name = text;
    return true;
  }
  found->oid.reset(text2oid(text));
  if (!found->oid) return false;
  const mib_object* object = name2obj(found->oid.get());
  if (object == nullptr) return false;
  found->name = object->name;
  found->instance_arcs = found->oid->count - object->id.count();
  return true;
}

int read_registry(const char* text, int32_t* value) {
  if (!set_up_mib(true)) return -1;
  variable_object variable;
  if (!locate_variable(text, &variable)) return -1;
  mib_entry* entry = entry_named(variable.name);
  if (entry == nullptr) return -1;
  const int* instance = nullptr;
  int count = 0;
  if (entry->table != 0) {
    // A row is named by instance numbers after the column's OID, as in a GET.
    if (!variable.oid || variable.instance_arcs < entry->table_index) return -1;
    instance = select_instance(entry, variable.oid->arcs, variable.oid->count, &count,
                               INSTANCE_EXACT);
    if (instance == nullptr) return -1;
  }
  entry->attr_index = -1;
  const OBJECT_T* record = get_registry_object(entry, instance, count);
  if (record == nullptr) return -1;
  const ITEM_T* item = object_items(record) + entry->attr_index;
  if (item->status == DISABLED) return -1;
  // The first 32 bits whatever the type: a text's first four bytes.
  unsigned char bytes[4] = {};
  std::size_t n = item->size > 0 ? static_cast<std::size_t>(item->size) : 0;
  std::memcpy(bytes, item_value(item), n < sizeof bytes ? n : sizeof bytes);
  std::memcpy(value, bytes, sizeof bytes);
  return 0;
}

}  // namespace

int read_alarm_variable(const char* text, int32_t* value) {
  if (read_registry(text, value) == 0) return 0;
  int answer = 0;
  if (snmp_query(text, &answer) != 0) return -1;
  *value = answer;
  return 0;
}

int alarm_variable_name(const char* text, char* name, std::size_t size) {
  if (size == 0 || !set_up_mib(false)) return -1;
  oid_ptr oid(text2oid(text));
  if (!oid) return -1;
  const mib_object* object = name2obj(oid.get());
  if (object == nullptr) return -1;
  std::string readable = object->name;
  const mib_entry* entry = entry_named(object->name);
  int arcs = oid->count - object->id.count();
  if (entry != nullptr && entry->table_index <= arcs)
    for (int i = oid->count - entry->table_index; i < oid->count; ++i)
      readable += " [" + std::to_string(oid->arcs[i]) + "]";
  std::snprintf(name, size, "%s", readable.c_str());
  return 0;
}

void set_alarm_snmp_query(int (*query)(const char*, int*)) {
  snmp_query = query != nullptr ? query : snmp_get_int;
}

void alarm_variable_reset() {
  mib_ready = false;
  free_mib_queue();
}
