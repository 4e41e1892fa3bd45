// Requests from the SNMP daemon: the binding of MIB objects to registry.mib entries (the
// pairs table), the walk over a request's varbinds through the objects' get and set
// methods, and the get methods, which answer from the registry files (smuxd/lookup.h): a
// scalar group is one file, a table one file per row named by the row's instance.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agentlib/list.h"
#include "agentlib/log.h"
#include "platform/smux/varbind.h"
#include "smuxd/cfg.h"
#include "smuxd/daemon.h"
#include "smuxd/pairs.h"

namespace {

pairs_entry* pairs_table = nullptr;  // the registry.mib entries, in file order
int pairs_total = 0;

// The instance of a varbind for a request of this kind, or nullptr.
mib_instance* find_instance(const smi_varbind& vb, int kind) {
  mib_instance* instance = name2inst(&vb.name);
  if (instance == nullptr && kind == SMUX_GETNEXT) instance = next2inst(&vb.name);
  return instance;
}

// The walk's next-object search: the first object after this one with a get method, asked
// for its first instance.
int next_object(mib_object* from, smi_varbind* vb, int kind) {
  for (mib_object* o = from != nullptr ? from->next : nullptr; o != nullptr; o = o->next) {
    if (o->get == nullptr) continue;
    mib_instance instance{o, o->id.value()};
    int rc = o->get(&instance, vb, kind);
    if (rc != -1) return rc;
  }
  return SNMP_NO_SUCH_NAME;
}

int one_varbind(smi_varbind* vb, int kind) {
  mib_instance* instance = find_instance(*vb, kind);
  if (instance == nullptr) return SNMP_NO_SUCH_NAME;
  mib_object* object = instance->object;
  if (kind == SMUX_SET) return object->set != nullptr ? object->set(instance, vb) : SNMP_NO_SUCH_NAME;
  if (object->get == nullptr) return kind == SMUX_GETNEXT ? next_object(object, vb, kind) : SNMP_NO_SUCH_NAME;
  int rc = object->get(instance, vb, kind);
  return rc == -1 && kind == SMUX_GETNEXT ? next_object(object, vb, kind) : rc;
}

// The entry bound to the object of an instance, nullptr when none is.
pairs_entry* entry_of(const mib_instance* instance) {
  return instance->object != nullptr ? pairs_at(instance->object->info) : nullptr;
}

// The object's OID followed by the instance, as the varbind's new name.
void name_instance(smi_varbind* vb, const mib_object* object, const int* instance, int count) {
  vb->name = object->id.value();
  for (int i = 0; i < count; ++i) oid_append(&vb->name, static_cast<uint32_t>(instance[i]));
}

// The attribute's value in the object's syntax; with the debug flag, the attribute on
// standard output.
int convert_value(mib_instance* instance, smi_varbind* vb, const OBJECT_T* record,
                  const ITEM_T* item) {
  int rc = SNMP_NO_SUCH_NAME;
  switch (item->type) {
    case UNSIGNED:
      rc = o_longword(instance, vb, item_get_u32(item));
      break;
    case SIGNED:
      rc = o_longword(instance, vb, item_get_i32(item));
      break;
    case STRING: {
      std::string_view text = item_text(item);
      rc = o_string(instance, vb, text.data(), text.size());
      break;
    }
    case RAW:
      rc = o_string(instance, vb, item_value(item), static_cast<std::size_t>(item->len));
      break;
    case OID: {
      std::string text(item_text(item));
      oid_value* oid = text.empty() ? nullptr : make_obj_id_from_dot(text.c_str());
      rc = oid != nullptr ? o_specific(instance, vb, oid) : SNMP_BAD_VALUE;
      free_oid(oid);
      break;
    }
    default:
      break;
  }
  if (smux_debug != 0) {
    std::printf("%s: ", record->name);
    std::fflush(stdout);
    print_item(stdout, item);
  }
  return rc;
}

// The value of the entry's attribute in the row; a row that does not answer is noSuchName
// to a GET and no further instance (-1) to a GETNEXT.
int answer_value(mib_instance* instance, smi_varbind* vb, int kind, int index, const int* row) {
  const char* value = nullptr;
  ITEM_T* item = nullptr;
  OBJECT_T* record = nullptr;
  if (get_attribute_value(index, row, &value, &item, &record) != 0) return kind == SMUX_GET ? SNMP_NO_SUCH_NAME : -1;
  return convert_value(instance, vb, record, item);
}

}  // namespace

pairs_entry* pairs_at(int index) {
  return index >= 0 && index < pairs_total ? &pairs_table[index] : nullptr;
}

int build_pairs_table() {
  if (mib_queue == nullptr || mib_count <= 0) return -1;
  auto* table = static_cast<pairs_entry*>(std::calloc(static_cast<std::size_t>(mib_count), sizeof(pairs_entry)));
  if (table == nullptr) {
    write_log(stderr, "%s: Can't allocate memory for %s  (SMUX3033)\n", daemon_build.program, "pairs table");
    return -1;
  }
  int n = 0;
  while (n < mib_count) {
    auto* entry = static_cast<mib_entry*>(list_remove(&mib_queue, LIST_HEAD));
    if (entry == nullptr) break;
    pairs_entry& row = table[n];
    row = *entry;
    row.get_method = row.table != 0 ? get_table : get_scalar;
    row.set_method = row.table != 0 ? set_table : set_scalar;
    row.index = n;
    row.attr_index = -1;
    if (smux_debug != 0)
      std::printf("%d\t%20s %s\t%s\n", n, row.name, row.sub_path, row.table != 0 ? "TABLE" : "SCALAR");
    // A later entry for the same object takes it over.
    if (mib_object* object = text2obj(row.name)) {
      object->get = row.get_method;
      object->set = row.set_method;
      object->info = n;
    }
    std::free(entry);
    ++n;
  }
  std::fflush(stdout);
  free_mib_queue();
  std::free(pairs_table);
  pairs_table = table;
  pairs_total = n;
  return 0;
}

void do_request(smux_pdu* pdu, int kind) {
  smi_pdu& request = pdu->request;
  request.error_status = SNMP_NO_ERROR;
  request.error_index = 0;
  for (std::size_t i = 0; i < request.varbinds.size(); ++i) {
    int rc = one_varbind(&request.varbinds[i], kind);
    if (rc != SNMP_NO_ERROR) {
      // -1 never leaves the walk: a GET method has no next instance to look for.
      request.error_status = rc == -1 ? SNMP_NO_SUCH_NAME : rc;
      request.error_index = static_cast<int32_t>(i + 1);
      break;
    }
  }
  if (smux_response(pdu) != 0) {
    // An answer that cannot reach the SNMP daemon leaves the session unusable, not the
    // daemon: its agents and the other subtrees go on, and a new session follows.
    write_log(stderr, "%s: %s: %s [%s]  (SMUX4004)\n", daemon_build.program, "smux_response",
              smux_error(smux_errno), smux_info);
    smux_session_failed("the answer could not be sent");
  }
}

int* pairs_instance(int index, const uint32_t* components, int length, int* count, int mode) {
  pairs_entry* entry = pairs_at(index);
  return entry != nullptr ? select_instance(entry, components, length, count, mode) : nullptr;
}

int get_attribute_value(int index, const int* instance, const char** value, ITEM_T** item,
                        OBJECT_T** record) {
  pairs_entry* entry = pairs_at(index);
  if (entry == nullptr) return -1;
  OBJECT_T* found = get_registry_object(entry, instance, entry->table_index);
  if (found == nullptr) return -2;
  ITEM_T* descriptor = object_items(found) + entry->attr_index;
  *record = found;
  *item = descriptor;
  *value = item_value(descriptor);
  return descriptor->status == DISABLED ? -1 : 0;
}

int exact_instance(const mib_instance* instance, pairs_entry* entry, int** row) {
  const mib_object* object = instance->object;
  const oid_value& name = instance->name;
  int extra = name.count - object->id.count();
  *row = nullptr;
  if (entry == nullptr) return SNMP_NO_SUCH_NAME;
  if (entry->table == 0) return extra == 1 ? SNMP_NO_ERROR : SNMP_NO_SUCH_NAME;
  // The instance lies after the column: a shorter name names no row.
  if (extra < entry->table_index) return SNMP_NO_SUCH_NAME;
  int count = 0;
  *row = pairs_instance(entry->index, name.arcs, name.count, &count, INSTANCE_EXACT);
  return *row != nullptr ? SNMP_NO_ERROR : SNMP_NO_SUCH_NAME;
}

int get_scalar(mib_instance* instance, smi_varbind* vb, int kind) {
  if (smuxd.not_initialised != 0) return SNMP_NO_SUCH_NAME;
  mib_object* object = instance->object;
  const oid_value& name = instance->name;
  switch (kind) {
    case SMUX_GET: {
      int* none = nullptr;
      int rc = exact_instance(instance, entry_of(instance), &none);
      if (rc != SNMP_NO_ERROR) return rc;
      break;
    }
    case SMUX_GETNEXT:
      if (name.count > object->id.count()) return -1;
      vb->name = object->id.value();
      oid_append(&vb->name, 0);
      break;
    default:
      return SNMP_GEN_ERR;
  }
  return answer_value(instance, vb, kind, object->info, nullptr);
}

int get_table(mib_instance* instance, smi_varbind* vb, int kind) {
  if (smuxd.not_initialised != 0) return SNMP_NO_SUCH_NAME;
  mib_object* object = instance->object;
  pairs_entry* entry = entry_of(instance);
  if (entry == nullptr) return kind == SMUX_GETNEXT ? -1 : SNMP_NO_SUCH_NAME;
  const oid_value& name = instance->name;
  int n = entry->table_index;
  int extra = name.count - object->id.count();
  int count = 0;
  int* row = nullptr;
  switch (kind) {
    case SMUX_GET: {
      int rc = exact_instance(instance, entry, &row);
      if (rc != SNMP_NO_ERROR) return rc;
      break;
    }
    case SMUX_GETNEXT:
      count = extra;
      row = pairs_instance(entry->index, name.arcs, name.count, &count,
                           extra > 0 ? INSTANCE_NEXT : INSTANCE_FIRST);
      if (row == nullptr) return -1;
      name_instance(vb, object, row, n);
      break;
    default:
      return SNMP_GEN_ERR;
  }
  return answer_value(instance, vb, kind, entry->index, row);
}
