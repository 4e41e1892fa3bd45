// Registration with the package's SMUX daemon and the agent's mailbox service.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"

unsigned char registered = 0;
unsigned char connect_pending = 0;
unsigned attach_calls = 0;
unsigned attach_backoff = 0;

namespace {

// The receive buffer: the type word, the text and room behind it, cleared before each
// receive so that whatever a message does not carry reads as zeros.
alignas(8) unsigned char mail_buffer[PKT_MBOX + AGENT_RECEIVE_SIZE + PACKET_PAD];

// The agent receives the messages of its own mailbox, its process id. (Its mailbox is
// passed as the type itself: a process id that happens to equal the queue id must not
// make the agent read the SMUX daemon's messages.)
int receive_own() {
  std::memset(mail_buffer, 0, sizeof mail_buffer);
  return queue_receive_type(peer_queue, own_mbox, mail_buffer, AGENT_RECEIVE_SIZE, 0);
}

void report_receive_failure() {
  write_log(stderr, "%s: Receive failed: %s  (SMUX3004)\n", prog_name, errno_text());
}

// A header-only answer to the SMUX daemon on the queue given.
void reply(int queue_id, int command) {
  unsigned char packet[PACKET_HEADER_SIZE + PACKET_PAD] = {};
  send_packet(queue_id, command, packet, PACKET_HEADER_SIZE);  // a failed reply is not reported
}

// MAIL_SETS_ENABLE and MAIL_TRAPS_ENABLE: a switch above 0 enables.
void serve_switch(int* disabled, int sender_queue) {
  bool enable = packet_get_i32(mail_buffer, PKT_PAYLOAD) > 0;
  *disabled = enable ? 0 : -1;
  reply(sender_queue, enable ? MAIL_ACK : MAIL_NAK);
}

// The acknowledgement came: the agent is the daemon's now.
void complete_registration() {
  connect_pending = 0;
  registered = 1;
  attach_backoff = 0;
  replay_traps();
}

}  // namespace

int send_program_name(int command) {
  std::vector<unsigned char> packet(
      static_cast<std::size_t>(name_packet_size(std::strlen(prog_name))) + PACKET_PAD);
  int size = make_name_packet(packet.data(), packet.size(), prog_name);
  if (size < 0) return -1;
  return send_packet(peer_queue, command, packet.data(), size);
}

int attach_peer() {
  attach_calls += 1;
  if (attach_calls <= attach_backoff) return -1;
  attach_calls = 0;
  if (poll_interval > 0 && attach_backoff < static_cast<unsigned>(900 / poll_interval))
    attach_backoff += 1;

  peer_queue = open_queue();
  if (peer_queue < 0) {
    registered = 0;
    return -1;
  }
  // The first message of this mailbox decides; anything but MAIL_ACK (a SET included, which
  // is then not served) or a wait ended by a signal fails the attempt. A failed receive is
  // a queue removed under the wait by a daemon that stopped before it answered: without
  // ignore_stop that stop ends this agent too, or it would outlive its installation.
  // The daemon serves one message a tick, so the poll alarm can end the wait before the
  // answer comes: the connect stands all the same (the daemon counts the agent as its own
  // once it answers), and the answer is read by the loop's mail wait.
  bool acknowledged = false;
  bool lost = false;
  if (send_program_name(MAIL_CONNECT) == 0) {
    int n = receive_own();
    if (n < 0) {
      report_receive_failure();
      lost = !ignore_stop;
    } else if (n > 0) {
      acknowledged = packet_get_i32(mail_buffer, PKT_OPCODE) == MAIL_ACK;
    } else if (stop_signal == 0) {
      connect_pending = 1;
      return -1;
    }
  }
  if (!acknowledged) {
    peer_queue = -1;
    return lost ? ATTACH_LOST : -1;
  }
  complete_registration();
  return 0;
}

int read_mail() {
  int n = receive_own();
  if (n == 0) return 0;
  if (n < 0) {
    report_receive_failure();
    if (connect_pending && ignore_stop) {  // as in attach_peer: wait for a daemon again
      connect_pending = 0;
      peer_queue = -1;
      return 0;
    }
    return -1;
  }
  int opcode = packet_get_i32(mail_buffer, PKT_OPCODE);
  int sender_queue = packet_get_i32(mail_buffer, PKT_MBOX);
  if (connect_pending) {
    // The answer to the connect: anything but MAIL_ACK fails the attempt, as in attach_peer.
    if (opcode == MAIL_ACK) {
      complete_registration();
    } else {
      connect_pending = 0;
      peer_queue = -1;
    }
    return 0;
  }
  switch (opcode) {
    case MAIL_TERMINATE:
      if (!ignore_stop) return 1;
      peer_queue = -1;  // detached: the loop attaches again
      registered = 0;
      return 0;
    case MAIL_PING:
      reply(peer_queue, MAIL_ACK);
      return 0;
    case MAIL_DEBUG:
      debug_flag = ~debug_flag;
      write_log(stderr, "read_mail: received DEBUG %s\n", debug_flag != 0 ? "on" : "off");
      std::fflush(stderr);
      return 0;
    case MAIL_ACK:
    case MAIL_NAK:
      return 0;
    case MAIL_SHUTDOWN:
      return 17;
    case MAIL_SETS_ENABLE:
      serve_switch(&sets_disabled, sender_queue);
      return 0;
    case MAIL_TRAPS_ENABLE:
      serve_switch(&traps_disabled, sender_queue);
      return 0;
    case MAIL_SET:
      reply(sender_queue, process_set(mail_buffer, PKT_MBOX + n) == 0 ? MAIL_ACK : MAIL_NAK);
      return 0;
    default:
      write_log(stderr, "%s: Unknown mail command: %d  (SMUX3006)\n", prog_name, opcode);
      return -1;
  }
}
