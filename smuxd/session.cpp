// The daemon's side of SMUX: its peer entry and object tree, the one-time manager start-up
// hung on the first subtree, the open, the registration of the subtrees one at a time, the
// coldStart trap, every PDU the SNMP daemon sends, and the unregistration at the stop.
#include <cstdio>
#include <cstring>

#include "agentlib/log.h"
#include "platform/smux/mib.h"
#include "platform/smux/peers.h"
#include "platform/smux/smux.h"
#include "smuxd/daemon.h"

subtree_row subtree_table[SUBTREE_MAX];
int subtree_count = 0;

namespace {

smux_peer_entry peer;       // this daemon's entry of the peer file
int cursor = 0;             // the row whose registration is outstanding
bool any_registered = false;

[[noreturn]] void library_failure(const char* operation, const char* code) {
  write_log(stderr, "%s: %s: %s [%s]  (%s)\n", daemon_build.program, operation,
            smux_error(smux_errno), smux_info, code);
  shutdown_manager();
}

void fill_subtree_table() {
  subtree_count = 0;
  for (const char* name : daemon_build.subtrees) {
    if (name == nullptr || subtree_count == SUBTREE_MAX) break;
    subtree_table[subtree_count++] = subtree_row{.name = name,
                                                 .oid = {},
                                                 .has_oid = false,
                                                 .mode = SMUX_READ_WRITE,
                                                 .init = init_tvk,
                                                 .sync = sync_tvk};
  }
}

bool lost_before = false;   // a session was lost (or never came) since the last open

// The connection is gone (the library has closed it): the SET checks in progress end with
// it (no commit or rollback can follow), and the main loop starts a new one after its wait.
void connection_gone(const char* what, const char* reason) {
  smuxd.fd = -1;
  smuxd.link = smux_link::waiting;
  sync_tvk(SMUX_ROLLBACK);
  lost_before = true;
  write_log(stderr, "%s: %s: %s; next attempt in %g s\n", daemon_build.program, what, reason,
            smux_retry_ms() / 1000.0);
}

void close_for_protocol_error() {
  smux_close(SMUX_PROTOCOL_ERROR);
  connection_gone("SMUX session lost", "closed after a protocol error");
}

// Registers the first row from the cursor on that has an OID; false when none is left.
bool register_from_cursor() {
  while (cursor < subtree_count && !subtree_table[cursor].has_oid) ++cursor;
  if (cursor >= subtree_count) return false;
  const subtree_row& row = subtree_table[cursor];
  if (smux_register(&row.oid, -1, row.mode) != 0) library_failure("smux_register", "SMUX4002");
  return true;
}

void registrations_done() {
  if (any_registered) {
    if (smux_trap(SNMP_TRAP_COLD_START, 0, {}) != 0) library_failure("smux_trap", "SMUX4003");
    return;
  }
  // Nothing was ever accepted: stop asking, and only serve the mailbox from now on.
  smux_close(SMUX_GOING_DOWN);
  smuxd.fd = -1;
  smuxd.link = smux_link::given_up;
}

void register_response(const smux_pdu* event) {
  if (cursor >= subtree_count) {
    write_log(stderr, "%s: unexpected operation: %d  (SMUX4012)\n", daemon_build.program, event->kind);
    close_for_protocol_error();
    return;
  }
  if (event->value == -1) {
    write_log(stderr, "%s: SMUX registration of %s failed  (SMUX4011)\n", daemon_build.program,
              subtree_table[cursor].name);
  } else {
    any_registered = true;
  }
  ++cursor;
  if (!register_from_cursor()) registrations_done();
}

void commit_or_rollback(int value) {
  for (int i = 0; i < subtree_count; ++i) {
    if (subtree_table[i].has_oid && subtree_table[i].sync != nullptr) {
      subtree_table[i].sync(value);
      return;
    }
  }
}

}  // namespace

void smux_session_failed(const char* reason) {
  smux_abort();
  connection_gone("SMUX session lost", reason);
}

void start_smux() { smux_peer_init(); }

void smux_peer_init() {
  const char* program = daemon_build.program;
  smux_peer_entry* entry = getsmuxEntrybyname(program);
  if (entry == nullptr) {
    write_log(stderr, "%s: Can't find \"%s\" in /etc/netmgt/snmpd.peers  (SMUX4016)\n", program, program);
    shutdown_manager();
  }
  peer = *entry;
  std::memset(entry->password, 0, sizeof entry->password);
  char defs[128];
  std::snprintf(defs, sizeof defs, "%s.defs", program);
  if (readobjects(defs) != 0) {
    write_log(stderr, "%s: Can't find or interpret MIB file: %s  (SMUX4017)\n", program, defs);
    shutdown_manager();
  }
  fill_subtree_table();
  for (int i = 0; i < subtree_count; ++i) {
    subtree_row& row = subtree_table[i];
    mib_object* object = text2obj(row.name);
    if (object == nullptr) {
      write_log(stderr, "%s: Can't convert text to object: %s  (SMUX4010)\n", program, row.name);
      shutdown_manager();
    }
    row.oid = object->id.value();
    row.has_oid = true;
    row.init();
  }
  oid_value enterprise{};
  for (uint32_t arc : enterprise_arcs) oid_append(&enterprise, arc);
  smux_set_enterprise(&enterprise);
  int fd = smux_init(0);
  if (fd < 0) library_failure("smux_init", "SMUX4000");
  smuxd.fd = fd;
  smuxd.link = smux_link::connecting;
  if (smuxd.alarm_installed) on_alarm(SIGALRM);
}

int init_tvk() {
  // A manager start-up that succeeded is not run again when only the pairs table failed:
  // it has started the agents and left the start directory for the registry directory,
  // where a second reading of the configuration files would not find them.
  static bool manager_started = false;
  if (smuxd.not_initialised == 0) return 0;
  if (!manager_started) {
    if (manager_init() != 0) return -1;
    manager_started = true;
  }
  if (build_pairs_table() != 0) return -1;
  smuxd.not_initialised = 0;
  return 0;
}

void smux_open_and_register() {
  if (smux_simple_open(&peer.identity, daemon_build.description, peer.password,
                       static_cast<int>(std::strlen(peer.password))) != 0) {
    if (smux_errno == SMUX_IN_PROGRESS) return;
    // The SNMP daemon is not there (yet): like a lost connection, tried again after the
    // main loop's wait.
    if (smux_errno == SMUX_UNREACHABLE) {
      connection_gone("no SMUX session", smux_info);
      return;
    }
    library_failure("smux_simple_open", "SMUX4005");
  }
  if (lost_before) write_log(stderr, "%s: SMUX session open again\n", daemon_build.program);
  lost_before = false;
  smuxd.link = smux_link::open;
  cursor = 0;
  if (!register_from_cursor()) registrations_done();
}

void smux_dispatch() {
  smux_pdu* event = nullptr;
  if (smux_wait(&event, 0) != 0) {
    if (smux_errno == SMUX_IN_PROGRESS) return;
    library_failure("smux_wait", "SMUX4001");
  }
  switch (event->kind) {
    case SMUX_CLOSE:
      connection_gone("SMUX session lost", smux_info);
      break;
    case SMUX_RRSP:
      register_response(event);
      break;
    case SMUX_SOUT:
      commit_or_rollback(event->value);
      break;
    case SMUX_GET:
    case SMUX_GETNEXT:
    case SMUX_SET:
      do_request(event, event->kind);
      break;
    case SMUX_OPEN:
    case SMUX_RREQ:
    case SMUX_GETRSP:
    case SMUX_TRAP:
      write_log(stderr, "%s: unexpected operation: %d  (SMUX4012)\n", daemon_build.program, event->kind);
      close_for_protocol_error();
      break;
    default:
      write_log(stderr, "%s: bad operation: %d  (SMUX4013)\n", daemon_build.program, event->kind);
      close_for_protocol_error();
      break;
  }
}

void smux_unregister_all() {
  for (int i = 0; i < subtree_count; ++i) {
    if (subtree_table[i].has_oid) smux_register(&subtree_table[i].oid, -1, SMUX_DELETE);
  }
  smux_close(SMUX_GOING_DOWN);
}
