// The agent runtime: every agent's main, its poll timer and signals, its registration with
// the package's SMUX daemon, the mailbox service, SET handling and trap hand-off. An agent
// supplies the hooks below by their fixed names; the runtime calls them.
#pragma once

#include <csignal>

#include "agentlib/list.h"
#include "agentlib/queue.h"
#include "agentlib/registry.h"

// Hooks the agent defines.
//
// Start hook: options (the common ones call the setters below), prerequisites, registry
// directory, devices, objects and the first collection; 0 when ready, else the start fails.
int agent_init(int argc, char** argv);
// One collection cycle; 0 when it succeeded. It may cancel the alarm when it begins and
// re-arm it with poll_interval when it ends.
int agent_poll();
// Called once at exit, before the deregistration, also after a failed or refused start;
// result ignored. It removes only what this process made: the files of its object_list
// (delete_object), and a directory or a pattern only through remove_agent_tree
// (agentlib/agent/lock.h), which leaves them alone unless this process holds the
// installation's single-instance lock.
int agent_cleanup();
// The agent's registry objects, where SETs look for their object.
extern list_node* object_list;

// Process state. Agents read several of these; the setters below change some.
extern const char* prog_name;                  // base name of argv[0]
extern volatile std::sig_atomic_t alarm_flag;  // a poll is due
extern int debug_flag;                         // toggled by MAIL_DEBUG; only reported
extern int poll_interval;                      // seconds between polls, 30 by default
extern unsigned char ignore_stop;              // -i: MAIL_TERMINATE detaches instead of ending
extern int sets_disabled;                      // 0 SETs accepted, -1 refused
extern int traps_disabled;                     // 0 traps sent, -1 suppressed
extern list_node* trap_backlog;                // traps raised while detached, oldest first
extern unsigned char registered;               // the SMUX daemon acknowledged MAIL_CONNECT
extern unsigned char connect_pending;          // MAIL_CONNECT sent, its answer not read yet
extern unsigned attach_calls;                  // attach_peer calls since its last attempt
extern unsigned attach_backoff;                // calls to skip before the next attempt
// (peer_queue and own_mbox belong to the queue unit.)

// Set by SIGINT or SIGTERM: the main loop ends and runs exit_handler.
extern volatile std::sig_atomic_t stop_signal;

// 1 once SIGINT or SIGTERM asked the agent to stop, else 0. The stop actions are in place
// while agent_init runs, so a start that waits (for a device, a segment ...) looks here and
// fails at once; the start then ends through exit_handler like any failed start.
int stop_requested();
// Sleeps the milliseconds, resumed after other signals; 0 when the time passed, -1 as soon
// as a stop is asked (also when it was asked before the call).
int agent_pause(int milliseconds);

// Stores the poll interval, 0 stored as 1; takes effect when the alarm is next armed. 0.
int set_poll_interval(int seconds);
// The seconds the poll alarm is armed with: poll_interval, or 30 while it is not positive
// (a set handler may store a negative one).
unsigned alarm_period();
// 0 (enabled, "OK") or -1 (disabled, "NOT_OK"); any other value returns -1, changes nothing.
int set_sets_enabled(int value);
int set_traps_enabled(int value);

// The program's entry: start-up, the main loop of the build, exit_handler. Never returns.
[[noreturn]] void agent_main(int argc, char** argv);
// Start-up: log prefix, prog_name, umask 027, the process id as mailbox and object owner,
// the alarm and stop actions, agent_init, the SIGCHLD action, the first alarm and the first
// registration step. 0, or -1 when agent_init or a signal action failed or the first step
// lost the queue (ATTACH_LOST).
int init_agent_runtime(int argc, char** argv);
// 1 once agent_init has returned 0 (the start completed), else 0: lets a clean-up tell a
// running agent from a start that failed part-way.
int agent_started();

// One registration step with back-off: tries on the 1st, 3rd, 6th, 10th ... call while the
// attempts fail, the gap capped at 900 / poll_interval + 1 calls. After a registration the
// traps kept while detached are sent, oldest first. 0 when registered now; -1 when not (no
// queue, no acknowledgement, a signal; when the poll alarm ended the wait, connect_pending
// is set and read_mail takes the answer); ATTACH_LOST when the wait for the acknowledgement
// failed (the SMUX daemon removed its queue as it stopped) and ignore_stop is not set: the
// agent must end, as a registered agent does on a receive failure.
inline constexpr int ATTACH_LOST = -2;
int attach_peer();

// MAIL_CONNECT or MAIL_DISCONNECT: the program's name to the SMUX daemon on peer_queue.
// 0, or -1 when the send failed.
int send_program_name(int command);

// Receives and serves one message of this agent's mailbox. 0 to go on (also when a signal
// ended the wait); non-zero ends the agent: 1 MAIL_TERMINATE without ignore_stop, 17
// MAIL_SHUTDOWN, -1 a receive error or an unknown command.
int read_mail();

// A MAIL_SET packet (type word first, length bytes received): 0 accepted, -1 refused.
int process_set(const void* packet, int length);
// Inside a set handler's call: the length in bytes of the value it was given, as the SMUX
// daemon sent it: a STRING or OID value counts its NUL, a value longer than the attribute
// was cut to the attribute's size, an integer is 4. Never more than the handler's value
// buffer holds. -1 outside a handler's call.
int set_value_length();

// Hands a trap over to the SMUX daemon; while detached mails its text to root and keeps it
// for the next registration. Indices are positions in the object's descriptors; the object
// may be NULL. 0 when handed over (or traps are disabled); -1 when memory ran out or the
// send or the mail failed.
int send_trap(OBJECT_T* object, const int* indices, int count, const char* text, int trap_number);
// Sends the kept traps, oldest first, each once; called after a registration.
void replay_traps();

// The orderly end: the agent's clean-up, MAIL_DISCONNECT, exit status 0.
[[noreturn]] void exit_handler();

// Milliseconds of the server build's pause between poll retries: 30000, or
// TVK_POLL_RETRY_SLEEP_MS when set (a test setting).
int poll_retry_sleep_ms();
