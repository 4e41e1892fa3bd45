// The SMUX peer daemon and agent manager of a package: its build traits, its state, and
// the operations its units share (start-up and stop, the SMUX session, the mailbox, the
// request walk).
#pragma once

#include <sys/select.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "agentlib/build.h"
#include "agentlib/registry.h"
#include "platform/smux/oid.h"
#include "platform/smux/smux.h"
#include "platform/smux/varbind.h"

// What differs between the four builds of the daemon.
struct daemon_traits {
  const char* program;       // messages, the peer name, "%s.defs"
  const char* description;   // the SMUX open's description
  const char* tag;           // "[...]" before agent and stop messages
  const char* start_message;
  const char* stop_message;
  const char* last_message;
  bool stop_after_unregister;  // the stop message follows the unregistration
  bool reads_config;           // "config" is read (foundation, server)
  bool needs_mailcfg;          // a "../../mailcfg" error fails the start-up
  const char* patch_prefix;    // perror prefix of the ptf3238 messages
  const char* subtrees[6];     // in registration order, ended by nullptr
};

inline constexpr daemon_traits daemon_table[] = {
    {.program = "tvgfdtnsmuxd",
     .description = "Torvek Host SMUX daemon",
     .tag = "[tvgfdtnsmux]",
     .start_message = "Started Torvek Foundation Agents SMUX Manager\n",
     .stop_message = "Terminating Torvek Foundation Agents SMUX Manager...\n",
     .last_message = "[tvgfdtnsmux] Done.\n\n",
     .stop_after_unregister = false,
     .reads_config = true,
     .needs_mailcfg = false,
     .patch_prefix = "tvgfdtnsmux",
     .subtrees = {"tvkThresholdMgmt", "tvkHostOs", nullptr}},
    {.program = "tvgsvrsmuxd",
     .description = "Server SMUX daemon",
     .tag = "[tvgsvrsmux]",
     .start_message = "Started Server Agents SMUX Manager\n",
     .stop_message = "Terminating Server Agents SMUX Manager...\n",
     .last_message = "[tvgsvrsmux] Done.\n\n",
     .stop_after_unregister = false,
     .reads_config = true,
     .needs_mailcfg = false,
     .patch_prefix = "tvgsvrsmuxd",
     .subtrees = {"tvkStdEquipment", "tvkSystemInfo", "tvkHealth", "tvkRmb", nullptr}},
    {.program = "tvgstorsmuxd",
     .description = "Torvek Storage SMUX daemon",
     .tag = "[tvgstorsmux]",
     .start_message = "Started Torvek Storage SMUX Manager\n",
     .stop_message = "Terminating Torvek Storage SMUX Manager...\n",
     .last_message = "[tvgstorsmux] Done.\n\n",
     .stop_after_unregister = false,
     .reads_config = false,
     .needs_mailcfg = false,
     .patch_prefix = "tvgstorsmuxd",
     .subtrees = {"tvkDriveArray", "tvkScsi", "tvkSbScsiBus", "tvkSsStorageSys", "tvkFibreArray",
                  nullptr}},
    {.program = "tvgnicsmuxd",
     .description = "Torvek NIC SMUX daemon",
     .tag = "[tvgnicsmux]",
     .start_message = "Started Torvek NIC Agents SMUX Manager\n",
     .stop_message = "Terminating Torvek NIC Agents SMUX Manager...\n",
     .last_message = "Done.\n\n",
     .stop_after_unregister = true,
     .reads_config = false,
     .needs_mailcfg = true,
     .patch_prefix = "tvgnicsmuxd",
     .subtrees = {"tvkNic", "transmission", nullptr}},
};

inline constexpr const daemon_traits& daemon_build = daemon_table[TVK_PACKAGE_ID];

// The enterprise of the SMUX traps and of the board packet.
inline constexpr uint32_t enterprise_arcs[] = {1, 3, 6, 1, 4, 1, 3997711};

// One row per MIB subtree of the build, in registration order.
struct subtree_row {
  const char* name;
  oid_value oid;           // from the object tree at start-up
  bool has_oid;
  int mode;                // SMUX_READ_WRITE
  int (*init)();           // init_tvk
  int (*sync)(int value);  // sync_tvk: commit or rollback
};

inline constexpr int SUBTREE_MAX = 5;
extern subtree_row subtree_table[SUBTREE_MAX];
extern int subtree_count;

// The SMUX link, one state with the connection's descriptor beside it.
enum class smux_link {
  waiting,     // no connection: a new one is started when the reconnection wait ends
  connecting,  // a connection whose open is not sent yet: watched for writing
  open,        // the open succeeded: registration responses and requests are read
  given_up,    // no registration was accepted: no connection and no reconnection
};

// The daemon's state (one per process).
struct daemon_state {
  int fd = -1;                 // the connection's descriptor while connecting or open, else -1
  smux_link link = smux_link::waiting;
  int not_initialised = 255;   // 0 once manager start-up and the pairs table succeeded
  int queue_id = -1;
  volatile std::sig_atomic_t mail_poll = 0;
  volatile std::sig_atomic_t stop_signal = 0;  // the signal that asked for the stop
  volatile int alarm_interval = 1;             // 10 during an answer wait
  bool alarm_installed = false;
};
extern daemon_state smuxd;

// Start-up, main loop and stop (manager.cpp).
void check_os_patches();
int manager_init();
int start_agents();
// Starts the entry's program as a child (its exec failing ends the child with 255); the
// child's process id, which the daemon watches until it ends, or -1 when the fork failed.
int fork_agent(struct agent_entry* entry);
int init_signals();
void on_alarm(int signal_number);
[[noreturn]] void manager_loop();
[[noreturn]] void shutdown_manager();
// The test settings: the reconnection wait (TVK_SMUX_RETRY_MS, default 300 s) and the two
// pauses of the stop sequence (TVK_SMUX_STOP_PAUSE_MS, default 5 s).
int smux_retry_ms();
int smux_stop_pause_ms();
// The patches a system version requires (nullptr-ended, static), and the test of pkginfo
// output for one of them.
const char* const* required_patches(const char* version);
bool patch_present(const char* output, const char* patch);

// The agents' processes (agents.cpp). Each agent the daemon started, and each that
// registered, is watched until it ends.
void watch_started_agent(pid_t pid, const char* program);
// An agent registered with this mailbox (its process id) under its name: the daemon stops
// it by mail, and its mailbox is no longer one that has gone.
void watch_attached_agent(int mailbox, const char* name);
// An agent deregistered: one the daemon started is still reaped when it ends.
void forget_detached_agent(int mailbox);
// SIGTERM to every agent the daemon started that has not registered and still runs (one
// that registered was sent MAIL_TERMINATE); each is signalled once. The number signalled.
int stop_unattached_agents();
// The process handles of the watched agents into the read set (each becomes readable when
// its process ends); the highest descriptor + 1, 0 when none.
int agent_watch_fds(fd_set* set);
// Takes every agent that ended since the last call: its end logged with its status, the
// messages of its mailbox removed from the queue, its mailbox remembered as gone. The
// number that ended.
int reap_agents();
// True when the mailbox is that of an agent that ended (and did not come back under it).
bool agent_gone(int mailbox);

// The SMUX session (session.cpp).
void start_smux();
void smux_peer_init();
int init_tvk();
void smux_open_and_register();
void smux_dispatch();
void smux_unregister_all();
// The session cannot go on (an answer could not be sent): it is ended without a close,
// the loss logged with the reason, and a new one opened after the reconnection wait, as
// after any lost session.
void smux_session_failed(const char* reason);

// The mailbox (mailbox.cpp): one message served (no_wait: the oldest deferred one, else
// one from the queue without blocking; otherwise the answer wait). 0, 1 (stop), -1, or the
// answer MAIL_ACK / MAIL_NAK.
int read_mail(int no_wait, int expected);
int notify_agents(int command);

// Requests from the SNMP daemon (request.cpp; the methods and the registry lookup are in
// pairs.h).
int build_pairs_table();
void do_request(smux_pdu* pdu, int kind);

// SETs (set.cpp). post_mail fills the packet's header (type = mailbox, mbox = the daemon's
// queue id, opcode = command) and sends size bytes; with wait it waits up to 10 seconds for
// the answer. 0 when sent (and, with wait, answered MAIL_ACK), else -1; -1 at once, with
// nothing sent, for the mailbox of an agent that has ended (agent_gone).
int post_mail(int mailbox, int command, void* packet, int size, int wait);
// Commit (SMUX_COMMIT) or rollback (SMUX_ROLLBACK) of the values checked since the last
// one; any other value stops the daemon (SMUX4014). 0.
int sync_tvk(int value);

// Trap forwarding (trap.cpp). A MAIL_TRAP packet of length bytes (from its type word): its
// text mailed to every mail command, an enterprise-specific SNMP trap and the board packet
// with sysName.0, the build's extra variable and the record's attributes. 0, or -1 when the
// trap could not be built (the text is mailed all the same).
int forward_trap(const char* packet, std::size_t length);
// The text to every mail command of config and mailcfg; 0, or -1 at the first failure.
int mail_trap_text(const char* text);
int build_varbind_sysname(varbind_list* list);
// The attribute of the record as a varbind named by its MIB name and the record's instance
// (.0 for a scalar group); 0 or -1.
int build_varbind(varbind_list* list, const OBJECT_T* record, const ITEM_T* item, const char* value);
// The build's extra variable (server, storage, network interface), fetched once with getone.
int build_varbind_getone(varbind_list* list);
int append_varbind(varbind_list* list, const smi_varbind& varbind);
int send_smux_trap(int number, const varbind_list& list);
// The board packet to "/dev/vrid"; 0 or -1 (a missing board is not an error at first).
int send_ppp_trap(int number, const varbind_list& list);
// The board packet of a trap into buffer: its length, or -1 when it does not fit size bytes
// or its 16-bit length.
inline constexpr std::size_t PPP_TRAP_PKT_SIZE = 8192;
inline constexpr unsigned long QMB_SENDPKT = 0x5A00;
int ppp_trap_packet(int number, const varbind_list& list, unsigned char* buffer, std::size_t size);

// Registry objects asked for by MAIL_DUMP, on standard output (mailbox.cpp); 0 or -1.
int dump_object(const char* name);
