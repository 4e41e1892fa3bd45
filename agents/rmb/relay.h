// The SNMP pass-through relay: a child of the board agent that waits on the board for SNMP
// requests the board received, hands each to the local SNMP agent over UDP and gives the
// answer back to the board as a reply packet.
#pragma once

#include <cstddef>
#include <cstdint>

// How long one answer of the SNMP agent is waited for (5 seconds; tests shorten it).
extern int relay_answer_ms;

// The relay loop on its own descriptor of "/dev/vrid": one child process per packet, one
// packet at a time. Returns 0 when the board's wait fails for good (the channel shut).
int getpkt();

// Starts the relay in a child process of the agent: the child leaves the agent's signal
// handlers, lock and descriptors alone, ends with the agent, runs getpkt and exits. The
// child's pid, or -1 when it could not be made.
int start_relay();
// Waits up to a second for the relay started here to end, then stops it (SIGTERM).
void stop_relay();

// One pass-through packet of n bytes (the board's buffer): the SNMP message sent to the
// local agent and the board's reply packet built in reply (room for 12 + 4096 bytes). The
// reply's length, or 0 when the packet is dropped (a bad length, no socket).
std::size_t relay_answer(const std::uint8_t* packet, std::size_t n, std::uint8_t* reply);

// The reply handed to the board on fd: QMB_SENDPKT, three more tries, then QMB_SHUTDOWN
// and, failing that, QMB_RESET. true when one QMB_SENDPKT went through.
bool relay_send_reply(int fd, std::uint8_t* reply, std::size_t length);
