// A test's stand-in for a package's SMUX daemon on the package message queue: it creates
// the queue of the package under the current root (TVK_ROOT), receives mailbox 1 and sends
// packets to agents. It speaks the wire format from its own offsets, never the runtime's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvk::test {

// Commands and packet offsets (counted from the type word).
namespace mail {
inline constexpr int terminate = 1, connect = 2, disconnect = 3, ping = 11, debug = 14;
inline constexpr int ack = 15, nak = 16, shutdown = 17, sets_enable = 18, traps_enable = 19;
inline constexpr int set = 23, trap = 25, dump = 26;
inline constexpr int at_mbox = 4, at_opcode = 8, at_payload = 12;
inline constexpr int at_path = 16, at_name = 116, at_id = 176, at_table_index = 180;
inline constexpr int at_index_len = 240, at_nbytes = 244, at_count = 248, at_data = 260;
}  // namespace mail

// One message as the queue delivered it: its type and its text (the packet from offset 4).
struct mail_message {
  long type = 0;
  std::vector<unsigned char> text;

  int length() const { return static_cast<int>(text.size()); }
  // A 32-bit field at a packet offset (0 beyond the text).
  int32_t i32(int packet_offset) const;
  // A NUL-terminated text at a packet offset, at most max characters.
  std::string str(int packet_offset, std::size_t max = 4096) const;
  int32_t sender() const { return i32(mail::at_mbox); }
  int32_t opcode() const { return i32(mail::at_opcode); }
};

class mail_peer {
 public:
  // package: "foundation", "server", "storage" or "nic".
  explicit mail_peer(const std::string& package);
  ~mail_peer();
  mail_peer(const mail_peer&) = delete;
  mail_peer& operator=(const mail_peer&) = delete;

  // Creates the package's queue (it must not exist yet); false on failure.
  bool create();
  // Attaches to the package's existing queue (a SMUX daemon's), which remove() then leaves
  // alone; false when there is none.
  bool open();
  // The mailbox field of the packets sent (the queue's id by default; an agent's process id
  // when the test stands for an agent).
  void set_sender(int32_t mailbox) { sender_ = mailbox; }
  // Removes it (agents blocked on it then fail their receive).
  void remove();
  int id() const { return id_; }
  key_t key() const;

  // The next message of the given type (the SMUX daemon's mailbox by default) within the
  // time given; nothing when none came.
  std::optional<mail_message> receive(std::chrono::milliseconds wait, long type = 1);
  // Messages waiting in the queue, all types.
  int pending() const;

  // Sends text (the packet from offset 4 on) as a message of type mailbox.
  bool send_text(long mailbox, const std::vector<unsigned char>& text);
  // A packet from the daemon: type = mailbox, mbox = this queue's id (or the sender set),
  // opcode, then the
  // payload. size counts from the type word (12 + payload by default); the queue carries
  // the size bytes after the type word, zeros past the content.
  bool send(long mailbox, int opcode, const std::vector<unsigned char>& payload = {},
            int size = -1);
  // A 32-bit switch payload (MAIL_SETS_ENABLE, MAIL_TRAPS_ENABLE).
  bool send_switch(long mailbox, int opcode, int32_t value);
  // A MAIL_SET: object name, operation (1 check, 2 apply), attribute position, value bytes.
  bool send_set(long mailbox, const std::string& name, int operation, int item_index,
                const std::vector<unsigned char>& value);

 private:
  std::string package_;
  int id_ = -1;
  bool owned_ = false;
  int32_t sender_ = -1;
};

// Value bytes of an integer, and of a text with its NUL.
std::vector<unsigned char> int_value(int32_t value);
std::vector<unsigned char> text_value(const std::string& text);

}  // namespace tvk::test
