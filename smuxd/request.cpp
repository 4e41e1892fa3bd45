// Requests from the SNMP daemon: the binding of MIB objects to registry.mib entries (the
// pairs table), the walk over a request's varbinds through the objects' get and set
// methods, and commit or rollback. Until an object has methods, and while the daemon is not
// initialised, it answers noSuchName.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentlib/list.h"
#include "agentlib/log.h"
#include "platform/smux/mib.h"
#include "smuxd/cfg.h"
#include "smuxd/daemon.h"
#include "smuxd/reg.h"

namespace {

mib_entry* pairs_table = nullptr;  // the registry.mib entries, in file order
int pairs_count = 0;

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
    mib_instance instance{o, o->id};
    int rc = o->get(&instance, vb, kind);
    if (rc != -1) return rc;
  }
  return SNMP_NO_SUCH_NAME;
}

int one_varbind(smi_varbind* vb, int kind) {
  if (smuxd.not_initialised != 0) return SNMP_NO_SUCH_NAME;
  mib_instance* instance = find_instance(*vb, kind);
  if (instance == nullptr) return SNMP_NO_SUCH_NAME;
  mib_object* object = instance->object;
  if (kind == SMUX_SET) return object->set != nullptr ? object->set(instance, vb) : SNMP_NO_SUCH_NAME;
  if (object->get == nullptr) return kind == SMUX_GETNEXT ? next_object(object, vb, kind) : SNMP_NO_SUCH_NAME;
  int rc = object->get(instance, vb, kind);
  return rc == -1 ? next_object(object, vb, kind) : rc;
}

}  // namespace

int build_pairs_table() {
  if (mib_queue == nullptr || mib_count <= 0) return -1;
  auto* table = static_cast<mib_entry*>(std::calloc(static_cast<std::size_t>(mib_count), sizeof(mib_entry)));
  if (table == nullptr) {
    write_log(stderr, "%s: Can't allocate memory for %s  (SMUX3033)\n", daemon_build.program, "pairs table");
    return -1;
  }
  int n = 0;
  while (n < mib_count) {
    auto* entry = static_cast<mib_entry*>(list_remove(&mib_queue, LIST_HEAD));
    if (entry == nullptr) break;
    table[n] = *entry;
    table[n].index = n;
    table[n].attr_index = -1;
    if (smux_debug != 0)
      std::printf("%d\t%20s %s\t%s\n", n, table[n].name, table[n].sub_path, table[n].table != 0 ? "TABLE" : "SCALAR");
    if (mib_object* object = text2obj(table[n].name)) object->info = n;
    std::free(entry);
    ++n;
  }
  std::fflush(stdout);
  free_mib_queue();
  std::free(pairs_table);
  pairs_table = table;
  pairs_count = n;
  return 0;
}

void do_request(smux_pdu* pdu, int kind) {
  smi_pdu& request = pdu->request;
  request.error_status = SNMP_NO_ERROR;
  request.error_index = 0;
  for (std::size_t i = 0; i < request.varbinds.size(); ++i) {
    int rc = one_varbind(&request.varbinds[i], kind);
    if (rc != SNMP_NO_ERROR) {
      request.error_status = rc;
      request.error_index = static_cast<int32_t>(i + 1);
      break;
    }
  }
  if (smux_response(pdu) != 0) {
    write_log(stderr, "%s: %s: %s [%s]  (SMUX4004)\n", daemon_build.program, "smux_response",
              smux_error(smux_errno), smux_info);
    shutdown_manager();
  }
}

int sync_tvk(int value) {
  if (value == SMUX_COMMIT || value == SMUX_ROLLBACK) return 0;  // no SET is pending yet
  write_log(stderr, "%s: %s: Unknown command: %d  (SMUX4014)\n", daemon_build.program, "sync_tvk", value);
  shutdown_manager();
}
