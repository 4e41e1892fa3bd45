// The package message queue: keys, packet builders, send and receive over System V.
#include "agentlib/queue.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "agentlib/alarm.h"
#include "agentlib/build.h"
#include "agentlib/log.h"
#include "agentlib/settings.h"
#include "platform/root.h"

// Moves packets through one System V message queue shared by a package's processes. A builder lays
// a packet into the caller's buffer and returns its size; send_packet stamps the header, and
// queue_send turns the type word into the message type and retries until there is room or the
// deadline passes. Receiving puts the type word back in front of the text. create_queue and
// open_queue derive the same key from the build settings and return an existing queue only if
// queue_settings_own accepts it. peer_queue and own_mbox have to be set before queue_receive and
// send_packet, which read them.
int peer_queue = -1;
int own_mbox = -1;

namespace {

constexpr int default_send_timeout_ms = 10000;
constexpr int create_attempts = 3;
constexpr int discard_limit = 100000;  // a sender that never stops does not hold the caller

// The daemon's raise of the byte limit of the queue it made; a failure is logged only.
void raise_byte_limit(int id) {
  struct msqid_ds settings {};
  // IPC_SET stores the owner and mode along with the byte limit, so the structure must first hold
  // the queue's present settings; a zeroed one would change them too.
  if (msgctl(id, IPC_STAT, &settings) != 0) {
    write_log(stderr, "msgctl IPC_STAT failed, errno = %d\n", errno);
    return;
  }
  settings.msg_qbytes += 4096;
  if (msgctl(id, IPC_SET, &settings) != 0)
    write_log(stderr, "msgctl IPC_SET failed, errno = %d\n", errno);
}

// The System V message as Linux wants it: a long type, then the text.
struct sysv_message {
  long mtype;
  char mtext[1];
};

std::unique_ptr<char[]> message_block(std::size_t text_size) {
  // offsetof leaves out the structure's trailing padding, so the block ends exactly with the text.
  // A failed allocation gives a null pointer, which the callers test.
  return std::unique_ptr<char[]>(
      new (std::nothrow) char[offsetof(sysv_message, mtext) + text_size]);
}

std::size_t text_length(const char* text, std::size_t room) { return strnlen(text, room); }

void sleep_ms(long ms) {
  struct timespec pause {
    .tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1000000L
  };
  nanosleep(&pause, nullptr);  // a signal only shortens one step of the wait
}

}  // namespace

int32_t packet_get_i32(const void* packet, int offset) {
  int32_t value;
  std::memcpy(&value, static_cast<const char*>(packet) + offset, sizeof value);
  return value;
}

void packet_put_i32(void* packet, int offset, int32_t value) {
  std::memcpy(static_cast<char*>(packet) + offset, &value, sizeof value);
}

int make_name_packet(void* buffer, std::size_t capacity, const char* text) {
  std::size_t n = std::strlen(text);
  int size = name_packet_size(n);
  if (capacity < static_cast<std::size_t>(size) + PACKET_PAD) return -1;
  // For "abc" the size is 13 + 3 = 16 (header, text and NUL) and 20 bytes are cleared. queue_send
  // reads 16 bytes from offset 4, thus up to offset 19, and the last four must be defined.
  std::memset(buffer, 0, static_cast<std::size_t>(size) + PACKET_PAD);
  std::memcpy(static_cast<char*>(buffer) + PKT_PAYLOAD, text, n + 1);
  return size;
}

int make_set_packet(void* buffer, std::size_t capacity, int agent_mbox, const char* name,
                    int operation, int item_index, const void* value, int value_length) {
  if (value_length < 0) return -1;
  int size = set_packet_size(value_length);
  if (capacity < static_cast<std::size_t>(size) + PACKET_PAD) return -1;
  auto* bytes = static_cast<char*>(buffer);
  std::memset(bytes, 0, static_cast<std::size_t>(size) + PACKET_PAD);
  packet_put_i32(bytes, PKT_TYPE, agent_mbox);
  packet_put_i32(bytes, PKT_OPCODE, MAIL_SET);
  packet_put_i32(bytes, PKT_PAYLOAD, agent_mbox);
  // At most 59 characters are copied, so the cleared 60th byte still ends the name.
  std::memcpy(bytes + PKT_OBJ_NAME, name, text_length(name, OBJECT_NAME_SIZE - 1));
  packet_put_i32(bytes, PKT_OBJ_ID, operation);
  packet_put_i32(bytes, PKT_OBJ_NBYTES, size);
  packet_put_i32(bytes, PKT_OBJ_ITEM_COUNT, item_index);
  // The value starts at offset 260, in the place of the record header's last field: 4 bytes of
  // value fill 260 to 263 of a 268-byte packet. With length 0 the value pointer is not touched.
  if (value_length > 0)
    std::memcpy(bytes + PKT_OBJ_DATA, value, static_cast<std::size_t>(value_length));
  return size;
}

int make_trap_packet(void* buffer, std::size_t capacity, const OBJECT_T* object, const int* indices,
                     int count, const char* text, int trap_number, bool with_path) {
  bool with_indices = object != nullptr && count > 0 && indices != nullptr;
  if (!with_indices) count = 0;
  std::size_t n = std::strlen(text);
  int size = trap_packet_size(count, n);
  if (capacity < static_cast<std::size_t>(size) + PACKET_PAD) return -1;
  auto* bytes = static_cast<char*>(buffer);
  std::memset(bytes, 0, static_cast<std::size_t>(size) + PACKET_PAD);
  if (object != nullptr)
    std::memcpy(bytes + PKT_OBJ_NAME, object->name,
                text_length(object->name, OBJECT_NAME_SIZE - 1));
  if (with_indices) {
    if (with_path)
      std::memcpy(bytes + PKT_OBJ_PATH, object->path,
                  text_length(object->path, OBJECT_PATH_SIZE - 1));
    std::memcpy(bytes + PKT_OBJ_TABLE_INDEX, object->TableIndex, sizeof object->TableIndex);
    packet_put_i32(bytes, PKT_OBJ_INDEX_LEN, object->index_len);
    for (int i = 0; i < count; ++i) packet_put_i32(bytes, PKT_OBJ_DATA + 4 * i, indices[i]);
  }
  packet_put_i32(bytes, PKT_OBJ_ID, trap_number);
  packet_put_i32(bytes, PKT_OBJ_NBYTES, size);
  packet_put_i32(bytes, PKT_OBJ_ITEM_COUNT, count);
  // The text follows the last index. With two indices and "up" the indices lie at 260 and 264, the
  // text with its NUL at 268 to 270, and the size is 265 + 8 + 2 = 275.
  std::memcpy(bytes + PKT_OBJ_DATA + 4 * count, text, n + 1);
  return size;
}

key_t queue_key_of(const char* package_dir, int project_id) {
  return ftok(tvk::rooted(package_dir).c_str(), project_id);
}

key_t queue_key() { return queue_key_of(tvk::build.package_dir, tvk::build.project_id); }

int init_ipc() { return 0; }

int create_queue() {
  key_t key = queue_key();
  for (int attempt = 0; attempt < create_attempts; ++attempt) {
    // IPC_EXCL turns an existing queue into EEXIST, so an id returned here is a queue made by this
    // very call, and only such a queue gets its byte limit raised.
    int id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
      raise_byte_limit(id);
      return id;
    }
    if (errno != EEXIST) break;
    // A queue that is there already was left by a daemon that did not stop (then it is
    // ours, and its messages are stale), or made by someone else, who could read and send
    // there, the daemon's stop command included: that one is never taken.
    id = msgget(key, 0);
    if (id < 0) continue;  // removed meanwhile
    struct msqid_ds settings {};
    if (msgctl(id, IPC_STAT, &settings) != 0) continue;
    if (queue_settings_own(settings)) {
      int stale = queue_discard(id, 0);
      if (stale > 0)
        write_log(stderr, "create_queue: queue %d left behind: %d stale message(s) removed\n", id, stale);
      return id;
    }
    write_log(stderr, "create_queue: queue %d (owner %d, creator %d, mode %04o) is not this user's: removed\n",
              id, static_cast<int>(settings.msg_perm.uid), static_cast<int>(settings.msg_perm.cuid),
              static_cast<unsigned>(settings.msg_perm.mode & 0777));
    // EIDRM and EINVAL mean that the queue is gone already, which is what was wanted, so the loop
    // goes on. Another error, such as a missing permission, ends the attempts.
    if (msgctl(id, IPC_RMID, nullptr) != 0 && errno != EIDRM && errno != EINVAL) break;
  }
  write_log(stderr, "msgget failed, errno = %d\n", errno);
  return -1;
}

int open_queue() {
  static int refused = -1;  // the queue last refused, logged once
  key_t key = queue_key();
  if (key == -1) return -1;
  int id = msgget(key, 0);
  if (id < 0) return -1;
  struct msqid_ds settings {};
  if (msgctl(id, IPC_STAT, &settings) == 0 && queue_settings_own(settings)) return id;
  if (id != refused)
    write_log(stderr, "open_queue: queue %d is not the SMUX daemon's (owner %d, creator %d, mode %04o): not used\n",
              id, static_cast<int>(settings.msg_perm.uid), static_cast<int>(settings.msg_perm.cuid),
              static_cast<unsigned>(settings.msg_perm.mode & 0777));
  // Only the latest refused id is kept, so the message appears again when a different queue is
  // refused.
  refused = id;
  return -1;
}

bool queue_settings_own(const struct msqid_ds& settings) {
  uid_t self = geteuid();
  // IPC_SET can change the owner but not the creator. Testing both turns away a queue that another
  // user made and then handed to this one, as well as one made here and given away.
  return settings.msg_perm.uid == self && settings.msg_perm.cuid == self &&
         (settings.msg_perm.mode & 0777) == 0600;
}

int queue_discard(int queue_id, long type) {
  struct {
    long mtype;
    char mtext[PACKET_HEADER_SIZE];
  } message{};
  int removed = 0;
  // MSG_NOERROR cuts a longer text to the 12-byte buffer and drops the rest, so one small buffer
  // removes messages of any length. IPC_NOWAIT ends the loop once nothing of the type is left.
  while (removed < discard_limit &&
         msgrcv(queue_id, &message, sizeof message.mtext, type, IPC_NOWAIT | MSG_NOERROR) >= 0)
    ++removed;
  return removed;
}

int remove_queue(int queue_id) { return msgctl(queue_id, IPC_RMID, nullptr) == 0 ? 0 : -1; }

int queue_send_timeout_ms() {
  return env_milliseconds("TVK_QUEUE_SEND_TIMEOUT_MS", default_send_timeout_ms);
}

int queue_send(int queue_id, const void* packet, int size) {
  if (size < 0) return -1;
  auto block = message_block(static_cast<std::size_t>(size));
  if (!block) return -1;
  auto* message = reinterpret_cast<sysv_message*>(block.get());
  // msgsnd accepts only a type above 0. A packet from make_name_packet or make_trap_packet still
  // has 0 here and is refused with -1 until its type word is filled in.
  message->mtype = packet_get_i32(packet, PKT_TYPE);
  std::memcpy(message->mtext, static_cast<const char*>(packet) + PKT_MBOX,
              static_cast<std::size_t>(size));

  alarm_suspended quiet;  // the poll alarm never interrupts a send
  // The wait for room is bounded: a queue that nobody reads any more (its SMUX daemon
  // ended without removing it) would otherwise hold the sender for ever.
  using clock = std::chrono::steady_clock;
  int timeout_ms = queue_send_timeout_ms();
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  long step_ms = 1;
  for (;;) {
    if (msgsnd(queue_id, message, static_cast<std::size_t>(size), IPC_NOWAIT) == 0) return size;
    if (errno != EAGAIN && errno != EINTR) return -1;
    auto now = clock::now();
    if (now >= deadline) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The pauses grow 1, 2, 4, 8, 16, 32 and then stay at 50 ms, cut to the time left but at least
    // 1 ms, since a remainder below a millisecond rounds down to 0. The send is tried before the
    // deadline is tested, so even a timeout of 0 gets one try.
    sleep_ms(std::max<long>(1, std::min<long>(step_ms, static_cast<long>(left))));
    step_ms = std::min<long>(step_ms * 2, 50);
  }
  write_log(stderr, "queue_send: queue %d is full, message dropped after %d ms\n", queue_id,
            timeout_ms);
  // Set after the log call, which may itself change errno, so that the caller sees a full queue as
  // the cause.
  errno = EAGAIN;
  return -1;
}

// The type word is overwritten with the SMUX daemon's mailbox, so a packet meant for an agent,
// such as one from make_set_packet, has to go through queue_send directly.
int send_packet(int queue_id, int command, void* packet, int size) {
  packet_put_i32(packet, PKT_TYPE, SMUX_MBOX);
  packet_put_i32(packet, PKT_MBOX, own_mbox);
  packet_put_i32(packet, PKT_OPCODE, command);
  return queue_send(queue_id, packet, size) == size ? 0 : -1;
}

int queue_receive_type(int queue_id, long type, void* buffer, int size, int no_wait) {
  if (size < 0) return -1;
  auto block = message_block(static_cast<std::size_t>(size));
  if (!block) return -1;
  auto* message = reinterpret_cast<sysv_message*>(block.get());
  ssize_t n =
      msgrcv(queue_id, message, static_cast<std::size_t>(size), type, no_wait ? IPC_NOWAIT : 0);
  if (n < 0) {
    if (errno == EINTR || (no_wait && errno == ENOMSG)) return 0;
    return -1;
  }
  packet_put_i32(buffer, PKT_TYPE, static_cast<int32_t>(message->mtype));
  // The text belongs at offset 4, behind the type word. A header-only packet sent with size 12
  // returns 12 and fills the buffer up to offset 15, the last four bytes being the sender's
  // padding.
  std::memcpy(static_cast<char*>(buffer) + PKT_MBOX, message->mtext, static_cast<std::size_t>(n));
  return static_cast<int>(n);
}

int queue_receive(int mailbox, void* buffer, int size, int no_wait) {
  static long receive_type = 0;
  // peer_queue must hold its final id before the first call, because the choice made here is kept.
  // A child forked afterwards goes on receiving under its parent's type.
  if (receive_type == 0) receive_type = mailbox == peer_queue ? SMUX_MBOX : getpid();
  return queue_receive_type(peer_queue, receive_type, buffer, size, no_wait);
}

const char* errno_text() { return std::strerror(errno); }
