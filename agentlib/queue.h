// The package message queue ("mail") between a package's agents and its SMUX daemon: the
// queue key, the packet layout with its payloads, and the send and receive operations.
// Every process has a mailbox, the message type it receives: 1 for the SMUX daemon, the
// process id for an agent.
//
// A packet is an explicit little-endian byte layout: a 12-byte header {type, mbox, opcode},
// then the command's payload. The set request and the trap payloads have the shape of a
// registry record header (OBJECT_T). Size convention: a sender's size counts the packet from
// its type word; the queue carries the size bytes that follow the type word, so a sender's
// buffer holds size + PACKET_PAD bytes, zeros in the last PACKET_PAD. On Linux the type word
// becomes the System V message type and the message text is the packet from offset 4 on.
#pragma once

#include <sys/msg.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "agentlib/registry.h"

// Commands.
inline constexpr int MAIL_TERMINATE = 1;
inline constexpr int MAIL_CONNECT = 2;
inline constexpr int MAIL_DISCONNECT = 3;
inline constexpr int MAIL_PING = 11;
inline constexpr int MAIL_DEBUG = 14;
inline constexpr int MAIL_ACK = 15;
inline constexpr int MAIL_NAK = 16;
inline constexpr int MAIL_SHUTDOWN = 17;
inline constexpr int MAIL_SETS_ENABLE = 18;
inline constexpr int MAIL_TRAPS_ENABLE = 19;
inline constexpr int MAIL_SET = 23;
inline constexpr int MAIL_TRAP = 25;
inline constexpr int MAIL_DUMP = 26;

// The SMUX daemon's mailbox.
inline constexpr int SMUX_MBOX = 1;

struct PACKET_T {
  int32_t type;    // the receiver's mailbox: the System V message type
  int32_t mbox;    // sender: an agent's process id, or the SMUX daemon's queue id
  int32_t opcode;  // the command
};

// A packet whose payload has the shape of a registry record header (set request, trap).
struct MAIL_OBJECT_T {
  PACKET_T head;
  OBJECT_T body;
};

static_assert(sizeof(PACKET_T) == 12);
static_assert(offsetof(PACKET_T, mbox) == 4 && offsetof(PACKET_T, opcode) == 8);
static_assert(sizeof(MAIL_OBJECT_T) == 264 && offsetof(MAIL_OBJECT_T, body) == 12);

inline constexpr int PACKET_HEADER_SIZE = 12;  // size of a header-only packet
inline constexpr int PACKET_PAD = 4;           // bytes the queue carries beyond size
inline constexpr int MAIL_OBJECT_SIZE = 264;   // size of an object-shaped packet before its data

// Packet offsets (from the type word).
inline constexpr int PKT_TYPE = 0;
inline constexpr int PKT_MBOX = 4;
inline constexpr int PKT_OPCODE = 8;
inline constexpr int PKT_PAYLOAD = 12;
inline constexpr int PKT_OBJ_PATH = PKT_PAYLOAD + offsetof(OBJECT_T, path);               // 16
inline constexpr int PKT_OBJ_NAME = PKT_PAYLOAD + offsetof(OBJECT_T, name);               // 116
inline constexpr int PKT_OBJ_ID = PKT_PAYLOAD + offsetof(OBJECT_T, id);                   // 176
inline constexpr int PKT_OBJ_TABLE_INDEX = PKT_PAYLOAD + offsetof(OBJECT_T, TableIndex);  // 180
inline constexpr int PKT_OBJ_INDEX_LEN = PKT_PAYLOAD + offsetof(OBJECT_T, index_len);     // 240
inline constexpr int PKT_OBJ_NBYTES = PKT_PAYLOAD + offsetof(OBJECT_T, nbytes);           // 244
inline constexpr int PKT_OBJ_ITEM_COUNT = PKT_PAYLOAD + offsetof(OBJECT_T, item_count);   // 248
inline constexpr int PKT_OBJ_DATA = PKT_PAYLOAD + offsetof(OBJECT_T, data);               // 260
static_assert(PKT_OBJ_NAME == 116 && PKT_OBJ_ID == 176 && PKT_OBJ_NBYTES == 244);
static_assert(PKT_OBJ_ITEM_COUNT == 248 && PKT_OBJ_DATA == 260);

// Text received per message: an agent at most 2048 bytes, the SMUX daemon at most 4096.
inline constexpr int AGENT_RECEIVE_SIZE = 2048;
inline constexpr int DAEMON_RECEIVE_SIZE = 4096;

// The id of the package queue, -1 while none is open. An agent sets it when it attaches;
// the SMUX daemon sets it to the queue it created.
extern int peer_queue;
// This process's mailbox field: an agent's process id, the SMUX daemon's queue id.
extern int own_mbox;

// Packet fields, without alignment assumptions.
int32_t packet_get_i32(const void* packet, int offset);
void packet_put_i32(void* packet, int offset, int32_t value);

// Packet sizes of the commands (counted from the type word).
inline int name_packet_size(std::size_t name_length) { return 13 + static_cast<int>(name_length); }
inline int set_packet_size(int value_length) { return MAIL_OBJECT_SIZE + value_length; }
inline int trap_packet_size(int count, std::size_t text_length) {
  return 265 + 4 * count + static_cast<int>(text_length);
}

// The packet builders fill a zeroed buffer of at least size + PACKET_PAD bytes (capacity)
// and return the size, or -1 when it does not fit. The header's type, mbox and opcode are
// left for the sender (send_packet, or the SMUX daemon's own send) except where named.
//
// MAIL_CONNECT, MAIL_DISCONNECT, MAIL_DUMP: a NUL-terminated text at the payload's start.
int make_name_packet(void* buffer, std::size_t capacity, const char* text);
// MAIL_SET: the owning agent's mailbox (also the packet's type), the object name, the
// operation, the attribute's position and the value bytes; nbytes = the size.
int make_set_packet(void* buffer, std::size_t capacity, int agent_mbox, const char* name,
                    int operation, int item_index, const void* value, int value_length);
// MAIL_TRAP: with an object, a count above 0 and indices: the object's name, instance
// numbers, the count and the indices (and its path when with_path); otherwise the object's
// name (empty without one) and no indices. Then the NUL-terminated text; nbytes = the size.
int make_trap_packet(void* buffer, std::size_t capacity, const OBJECT_T* object, const int* indices,
                     int count, const char* text, int trap_number, bool with_path);

// ftok key of a package directory (a system path, resolved through the platform root) with
// the package's project id; -1 when the directory does not exist.
key_t queue_key_of(const char* package_dir, int project_id);
// The key of this build's package.
key_t queue_key();

// The message layer's start hook: nothing to do; 0.
int init_ipc();
// The SMUX daemon's queue, created exclusively with mode 0600 and its byte limit raised by
// 4096 (a failed IPC_STAT or IPC_SET is logged, the id still returned). A queue of the key
// that is there already is taken only when it is this user's own (queue_settings_own), and
// then emptied of the messages a daemon that did not stop left in it; any other is removed
// and made anew. Each is logged. The queue id, or -1 after "msgget failed, errno = %d\n".
int create_queue();
// An agent's call: the package's existing queue, when it is this user's own (as the SMUX
// daemon makes it); its id, or -1 (a queue that is not is logged once and never used).
int open_queue();
// Whether a queue's settings are those of a queue this process's user made for itself:
// owner and creator the effective user, mode 0600. Anyone else who made the queue, or was
// given it, could read its messages and send it commands.
bool queue_settings_own(const struct msqid_ds& settings);
// Removes the messages of a type (0: every message) waiting in the queue, without reading
// them whole; the number removed.
int queue_discard(int queue_id, long type);
// IPC_RMID; 0 or -1.
int remove_queue(int queue_id);

// Sends size bytes counted from the packet's type word (the buffer holds size + PACKET_PAD
// bytes) with the process alarm suspended and re-armed afterwards with what was left. A
// full queue is waited for at most queue_send_timeout_ms(); then the message is dropped
// with one log line naming the queue. Returns size, or -1 when the send fails.
int queue_send(int queue_id, const void* packet, int size);
// type = SMUX_MBOX, mbox = own_mbox, opcode = command, then queue_send; 0 or -1.
int send_packet(int queue_id, int command, void* packet, int size);
// How long a send waits for room: 10 seconds, or TVK_QUEUE_SEND_TIMEOUT_MS when set.
int queue_send_timeout_ms();

// Receives from peer_queue the first message of this process's receive type, fixed at the
// first call: SMUX_MBOX when mailbox equals peer_queue (the SMUX daemon passes its queue
// id), otherwise the process id. The buffer gets the type word at offset 0 and the text
// after it, so it holds 4 + size bytes. With no_wait the call does not block. Returns the
// text length; 0 when there was no message (no_wait) or a signal interrupted the wait; -1 on
// any other error, a message longer than size included (it stays in the queue).
int queue_receive(int mailbox, void* buffer, int size, int no_wait);
// The same from a given queue for a given message type.
int queue_receive_type(int queue_id, long type, void* buffer, int size, int no_wait);

// strerror of the current errno.
const char* errno_text();
