// SETs on bound MIB objects, forwarded to the agent that owns the object's record in two
// phases: each value of a set request is sent as a check (MAIL_SET "GET") and waited for;
// the values the agents accepted are kept and sent again to be applied (MAIL_SET "SET")
// when the SNMP daemon commits, or forgotten when it rolls back.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agentlib/list.h"
#include "agentlib/log.h"
#include "agentlib/queue.h"
#include "platform/smux/varbind.h"
#include "smuxd/daemon.h"
#include "smuxd/pairs.h"

namespace {

constexpr std::size_t oid_text_size = 256;  // the dotted text of an OBJECT IDENTIFIER value

// A checked value: the whole MAIL_SET message (size bytes from its type word, then the
// queue's padding).
struct pending_set {
  int size;
  unsigned char* packet() { return reinterpret_cast<unsigned char*>(this + 1); }
};

list_node* pending_sets = nullptr;

void put_le32(std::vector<unsigned char>* bytes, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The value bytes of a varbind by its SNMP type: SNMP_NO_ERROR (no bytes for a type that
// carries none here), or the status to answer.
int value_bytes(const smi_value& value, std::vector<unsigned char>* bytes) {
  switch (value.type) {
    case SMI_INTEGER:
    case SMI_TIMETICKS:
      put_le32(bytes, static_cast<uint32_t>(static_cast<int32_t>(value.number)));
      return SNMP_NO_ERROR;
    case SMI_COUNTER:
    case SMI_GAUGE:
      put_le32(bytes, static_cast<uint32_t>(value.number));
      return SNMP_NO_ERROR;
    case SMI_OCTET_STRING:
      bytes->assign(value.octets.begin(), value.octets.end());
      return SNMP_NO_ERROR;
    case SMI_OBJECT_ID: {
      char text[oid_text_size];
      if (make_dot_from_obj_id(&value.oid, text, sizeof text) != 0) return SNMP_BAD_VALUE;
      bytes->assign(text, text + std::strlen(text));
      return SNMP_NO_ERROR;
    }
    case SMI_IPADDRESS:
      return SNMP_NO_SUCH_NAME;
    default:
      // Opaque, Counter64 and the like: no attribute takes them, which the type test
      // answers (badValue) once the attribute was found writable.
      return SNMP_NO_ERROR;
  }
}

// The check of one value for the row given (nullptr: a scalar group).
int set_value(mib_instance* instance, smi_varbind* vb, const int* row) {
  mib_object* object = instance->object;
  if (object->syntax == nullptr) {
    write_log(stderr, "%s: syntax undefined for object \"%s\"  (SMUX4015)\n", daemon_build.program,
              object->name);
    return SNMP_GEN_ERR;
  }
  std::vector<unsigned char> bytes;
  int status = value_bytes(vb->value, &bytes);
  if (status != SNMP_NO_ERROR) return status;
  if (bytes.size() > static_cast<std::size_t>(INT_MAX) - 1) return SNMP_BAD_VALUE;
  switch (send_set_request(object->info, row, bytes.data(), static_cast<int>(bytes.size()),
                           vb->value.type, object->syntax->type)) {
    case 0:
      return SNMP_NO_ERROR;
    case -2:
      return SNMP_NO_SUCH_NAME;
    case -3:
    case -4:
      return SNMP_BAD_VALUE;
    default:
      return SNMP_GEN_ERR;
  }
}

}  // namespace

int set_scalar(mib_instance* instance, smi_varbind* vb) {
  if (smuxd.not_initialised != 0) return SNMP_NO_SUCH_NAME;
  int* none = nullptr;
  int rc = exact_instance(instance, pairs_at(instance->object->info), &none);
  return rc != SNMP_NO_ERROR ? rc : set_value(instance, vb, nullptr);
}

int set_table(mib_instance* instance, smi_varbind* vb) {
  if (smuxd.not_initialised != 0) return SNMP_NO_SUCH_NAME;
  pairs_entry* entry = pairs_at(instance->object->info);
  if (entry == nullptr) return SNMP_NO_SUCH_NAME;
  int* found = nullptr;
  if (exact_instance(instance, entry, &found) != SNMP_NO_ERROR) return SNMP_NO_SUCH_NAME;
  int row[PAIRS_MAX_INSTANCE];
  std::memcpy(row, found, sizeof(int) * static_cast<std::size_t>(entry->table_index));
  return set_value(instance, vb, row);
}

bool set_type_fits(int attribute_type, uint8_t syntax_type, uint8_t value_type) {
  if (value_type != syntax_type) return false;
  switch (attribute_type) {
    case UNSIGNED:
    case SIGNED:
      return value_type == SMI_INTEGER || value_type == SMI_COUNTER || value_type == SMI_GAUGE ||
             value_type == SMI_TIMETICKS;
    case STRING:
    case RAW:
      return value_type == SMI_OCTET_STRING;
    case OID:
      return value_type == SMI_OBJECT_ID;
    default:
      return false;
  }
}

int send_set_request(int index, const int* instance, const void* value, int length,
                     uint8_t value_type, uint8_t syntax_type) {
  pairs_entry* entry = pairs_at(index);
  if (entry == nullptr || length < 0) return -2;
  OBJECT_T* record = get_registry_object(entry, instance, instance != nullptr ? entry->table_index : 0);
  if (record == nullptr) return -2;
  const ITEM_T* item = object_items(record) + entry->attr_index;
  if (item->status == DISABLED || item->access == RD) return -2;
  // Only a value that a GET of the object could have answered reaches the agent: the bytes
  // of another type would be stored as they are (an INTEGER as four bytes of a text).
  if (!set_type_fits(item->type, syntax_type, value_type)) return -4;

  // Texts travel with their NUL; a value is cut to the attribute's size, a cut text still
  // ending in a NUL.
  std::vector<unsigned char> bytes(static_cast<const unsigned char*>(value),
                                   static_cast<const unsigned char*>(value) + length);
  if (item->type == STRING || item->type == OID) bytes.push_back(0);
  std::size_t size = item->size > 0 ? static_cast<std::size_t>(item->size) : 0;
  if (bytes.size() > size) {
    bytes.resize(size);
    if (item->type == STRING && size > 0) bytes[size - 1] = 0;
  }
  int value_length = static_cast<int>(bytes.size());
  int packet_size = set_packet_size(value_length);
  // An agent receives at most AGENT_RECEIVE_SIZE bytes a message (the queue carries size
  // bytes); a longer one would stay in its mailbox and end the agent at its next receive.
  if (packet_size > AGENT_RECEIVE_SIZE) return -3;

  std::size_t capacity = static_cast<std::size_t>(packet_size) + PACKET_PAD;
  auto* held = static_cast<pending_set*>(std::malloc(sizeof(pending_set) + capacity));
  if (held == nullptr) return -1;
  held->size = packet_size;
  int owner = record->mbox;
  if (make_set_packet(held->packet(), capacity, owner, record->name, SET_GET, entry->attr_index,
                      bytes.data(), value_length) < 0) {
    std::free(held);
    return -1;
  }
  if (post_mail(owner, MAIL_SET, held->packet(), packet_size, 1) != 0) {
    std::free(held);
    return -3;
  }
  if (list_insert(&pending_sets, held, LIST_TAIL) == nullptr) {
    std::free(held);
    return -1;
  }
  return 0;
}

int post_mail(int mailbox, int command, void* packet, int size, int wait) {
  // Nothing is sent to an agent that has ended: it would only lie in the queue, and a SET
  // would wait for an answer that cannot come.
  reap_agents();
  if (agent_gone(mailbox)) return -1;
  packet_put_i32(packet, PKT_TYPE, mailbox);
  packet_put_i32(packet, PKT_MBOX, smuxd.queue_id);
  packet_put_i32(packet, PKT_OPCODE, command);
  if (queue_send(smuxd.queue_id, packet, size) < 0) return -1;
  if (!wait) return 0;
  int answer = read_mail(0, MAIL_ACK);
  // A stop asked for during the wait is not held up by the rest of the request.
  if (smuxd.stop_signal != 0) shutdown_manager();
  return answer == MAIL_ACK ? 0 : -1;
}

int sync_tvk(int value) {
  if (value != SMUX_COMMIT && value != SMUX_ROLLBACK) {
    write_log(stderr, "%s: %s: Unknown command: %d  (SMUX4014)\n", daemon_build.program, "sync_tvk", value);
    shutdown_manager();
  }
  flush_pending_sets(value == SMUX_COMMIT ? 0 : 1);
  return 0;
}

void flush_pending_sets(int mode) {
  while (auto* held = static_cast<pending_set*>(list_remove(&pending_sets, LIST_HEAD))) {
    if (mode == 0) {
      // The agent's verdict on the apply cannot reach the SNMP daemon any more.
      packet_put_i32(held->packet(), PKT_OBJ_ID, SET_SET);
      post_mail(packet_get_i32(held->packet(), PKT_TYPE), MAIL_SET, held->packet(), held->size, 1);
    }
    std::free(held);
  }
}
