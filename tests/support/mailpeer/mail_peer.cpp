/*
 * Plays one end of a System V message queue whose key comes from a package's directory under
 * TVK_ROOT. create() or open() must succeed before messages can pass; both set id_, and owned_
 * records whether remove() may delete the queue. The send helpers build a payload, send() puts the
 * packet header before it, and send_text() hands the bytes to the queue. receive() does the
 * reverse, and mail_message reads fields by packet offset.
 */
#include "tests/support/mailpeer/mail_peer.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/test_root.h"

namespace tvk::test {

namespace {

struct package_row {
  const char* name;
  int project_id;
};

constexpr package_row packages[] = {
    {.name = "foundation", .project_id = 90915},
    {.name = "server", .project_id = 90916},
    {.name = "storage", .project_id = 90917},
    {.name = "nic", .project_id = 90918},
};

int project_of(const std::string& package) {
  for (const auto& row : packages)
    if (package == row.name) return row.project_id;
  return -1;
}

// Writes in the host's byte order and grows the buffer with zeros when the field lies past its
// end, so a packet can be built field by field.
void put_i32(std::vector<unsigned char>& bytes, std::size_t at, int32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
  std::memcpy(bytes.data() + at, &value, 4);
}

std::string current_root() {
  const char* root = std::getenv("TVK_ROOT");
  return root ? root : "";
}

}  // namespace

// Packet offsets count the 4-byte type word, which the text lacks: the opcode at offset 8 is read
// from text bytes 4 to 7, so the text must hold at least 8 bytes.
int32_t mail_message::i32(int packet_offset) const {
  std::size_t at = static_cast<std::size_t>(packet_offset - 4);
  if (packet_offset < 4 || at + 4 > text.size()) return 0;
  int32_t value;
  std::memcpy(&value, text.data() + at, 4);
  return value;
}

std::string mail_message::str(int packet_offset, std::size_t max) const {
  std::size_t at = static_cast<std::size_t>(packet_offset - 4);
  // The offset test comes first because an offset below 4 wraps to a huge index in the cast above.
  if (packet_offset < 4 || at >= text.size()) return {};
  std::size_t n = 0;
  while (at + n < text.size() && n < max && text[at + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(text.data() + at), n);
}

mail_peer::mail_peer(const std::string& package) : package_(package) {}

mail_peer::~mail_peer() { remove(); }

key_t mail_peer::key() const {
  std::string dir = current_root() + "/opt/torvek/" + package_;
  // ftok() needs the directory to exist and gives -1 otherwise. It uses only the low 8 bits of the
  // project id: 90915 to 90918 become 35 to 38, so the packages stay distinct.
  return ftok(dir.c_str(), project_of(package_));
}

bool mail_peer::create() {
  key_t k = key();
  if (k == -1) return false;
  // IPC_EXCL makes this fail on a queue that already exists, so owned_ is set only for a queue
  // made here.
  id_ = msgget(k, IPC_CREAT | IPC_EXCL | 0600);
  owned_ = id_ >= 0;
  return id_ >= 0;
}

bool mail_peer::open() {
  key_t k = key();
  if (k == -1) return false;
  id_ = msgget(k, 0);
  owned_ = false;
  return id_ >= 0;
}

// Resetting id_ and owned_ makes a second call harmless; the destructor calls this again after an
// explicit remove().
void mail_peer::remove() {
  if (id_ >= 0 && owned_) msgctl(id_, IPC_RMID, nullptr);
  id_ = -1;
  owned_ = false;
}

std::optional<mail_message> mail_peer::receive(std::chrono::milliseconds wait, long type) {
  auto end = std::chrono::steady_clock::now() + wait;
  // A queue message is a long holding the type, followed by the text. The size passed to msgrcv()
  // counts the text alone.
  std::vector<char> block(sizeof(long) + 8192);
  for (;;) {
    // Polling with IPC_NOWAIT keeps the time limit. A failed call is treated like an empty queue
    // and tried again until the deadline.
    ssize_t n = msgrcv(id_, block.data(), 8192, type, IPC_NOWAIT);
    // Zero is a message with no text, not a failure.
    if (n >= 0) {
      mail_message message;
      std::memcpy(&message.type, block.data(), sizeof(long));
      const auto* text = reinterpret_cast<const unsigned char*>(block.data() + sizeof(long));
      message.text.assign(text, text + n);
      return message;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int mail_peer::pending() const {
  struct msqid_ds settings {};
  if (msgctl(id_, IPC_STAT, &settings) != 0) return -1;
  return static_cast<int>(settings.msg_qnum);
}

bool mail_peer::send_text(long mailbox, const std::vector<unsigned char>& text) {
  std::vector<char> block(sizeof(long) + text.size());
  std::memcpy(block.data(), &mailbox, sizeof(long));
  if (!text.empty()) std::memcpy(block.data() + sizeof(long), text.data(), text.size());
  // With IPC_NOWAIT a full queue gives false instead of blocking the test. The kernel also refuses
  // a mailbox below 1.
  return msgsnd(id_, block.data(), text.size(), IPC_NOWAIT) == 0;
}

bool mail_peer::send(long mailbox, int opcode, const std::vector<unsigned char>& payload,
                     int size) {
  // The packet: type, mbox, opcode, payload; the queue carries the size bytes after the
  // type word, zeros past the content.
  if (size < 0) size = 12 + static_cast<int>(payload.size());
  // With a 4-byte payload and the default size of 16, the packet grows from 16 to 20 bytes and
  // bytes 4 to 19 are sent: sender, opcode, payload and four zeros.
  std::vector<unsigned char> packet;
  put_i32(packet, 0, static_cast<int32_t>(mailbox));
  put_i32(packet, 4, sender_ >= 0 ? sender_ : id_);
  put_i32(packet, 8, opcode);
  packet.insert(packet.end(), payload.begin(), payload.end());
  // The packet never ends before size + 4, so the range taken below stays inside it. A size
  // smaller than the content cuts the content off.
  packet.resize(std::max<std::size_t>(packet.size(), static_cast<std::size_t>(size) + 4), 0);
  return send_text(mailbox,
                   std::vector<unsigned char>(packet.begin() + 4, packet.begin() + 4 + size));
}

bool mail_peer::send_switch(long mailbox, int opcode, int32_t value) {
  std::vector<unsigned char> payload;
  put_i32(payload, 0, value);
  return send(mailbox, opcode, payload);
}

bool mail_peer::send_set(long mailbox, const std::string& name, int operation, int item_index,
                         const std::vector<unsigned char>& value) {
  // The payload has the shape of a registry record header; the value starts at its data
  // word (packet offset 260), and the size is 264 + value length.
  std::vector<unsigned char> payload(248, 0);
  put_i32(payload, 0, static_cast<int32_t>(mailbox));
  // Payload offsets are packet offsets less the 12 header bytes. The name starts at 104 and takes
  // at most 59 bytes, so byte 163 stays zero as its terminator before the field at 164.
  std::memcpy(payload.data() + (mail::at_name - 12), name.data(),
              std::min<std::size_t>(name.size(), 59));
  put_i32(payload, mail::at_id - 12, operation);
  // A 4-byte value gives 268, the same number that is passed to send() as the size.
  put_i32(payload, mail::at_nbytes - 12, 264 + static_cast<int32_t>(value.size()));
  put_i32(payload, mail::at_count - 12, item_index);
  payload.insert(payload.end(), value.begin(), value.end());
  return send(mailbox, mail::set, payload, 264 + static_cast<int>(value.size()));
}

std::vector<unsigned char> int_value(int32_t value) {
  std::vector<unsigned char> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::vector<unsigned char> text_value(const std::string& text) {
  std::vector<unsigned char> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

}  // namespace tvk::test
