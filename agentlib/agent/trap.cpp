// Trap hand-off: a MAIL_TRAP packet to the SMUX daemon, or, while no daemon is attached,
// the text mailed to root and the packet kept until the next registration.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"
#include "agentlib/log.h"
#include "agentlib/mail.h"

list_node* trap_backlog = nullptr;

namespace {

// A kept trap: its size, then the packet with its padding.
struct kept_trap {
  int size;
  unsigned char* packet() { return reinterpret_cast<unsigned char*>(this + 1); }
};

struct free_deleter {
  void operator()(void* block) const { std::free(block); }
};

// Counts beyond this cannot reach the SMUX daemon in one message anyway.
constexpr int max_trap_indices = 1 << 16;

void keep_trap(const unsigned char* packet, int size) {
  std::size_t bytes = static_cast<std::size_t>(size) + PACKET_PAD;
  auto* entry = static_cast<kept_trap*>(std::malloc(sizeof(kept_trap) + bytes));
  if (entry == nullptr) return;  // not kept
  entry->size = size;
  std::memcpy(entry->packet(), packet, bytes);
  if (list_insert(&trap_backlog, entry, LIST_TAIL) == nullptr) std::free(entry);
}

}  // namespace

int send_trap(OBJECT_T* object, const int* indices, int count, const char* text, int trap_number) {
  if (traps_disabled != 0) return 0;
  if (text == nullptr) text = "";
  int n = std::snprintf(nullptr, 0, tvk::build.trap_format, trap_number, text);
  if (n < 0) return -1;
  std::unique_ptr<char, free_deleter> trap_text(
      static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1)));
  if (!trap_text) return -1;
  std::snprintf(trap_text.get(), static_cast<std::size_t>(n) + 1, tvk::build.trap_format,
                trap_number, text);

  int used = object != nullptr && indices != nullptr && count > 0 ? count : 0;
  if (used > max_trap_indices) return -1;
  int size = trap_packet_size(used, static_cast<std::size_t>(n));
  std::size_t capacity = static_cast<std::size_t>(size) + PACKET_PAD;
  std::unique_ptr<unsigned char, free_deleter> packet(
      static_cast<unsigned char*>(std::calloc(1, capacity)));
  if (!packet) return -1;
  make_trap_packet(packet.get(), capacity, object, indices, used, trap_text.get(), trap_number,
                   tvk::build.trap_path);

  if (peer_queue >= 0) return send_packet(peer_queue, MAIL_TRAP, packet.get(), size);

  if constexpr (tvk::build.pkg == tvk::package::nic)
    write_log(stderr, "mail to root as SMUX is not running\n");
  std::unique_ptr<char, free_deleter> mail(make_mail_text(trap_text.get()));
  if (!mail) return -1;
  int result = send_mail(tvk::build.mail_command, mail.get());
  keep_trap(packet.get(), size);
  return result;
}

void replay_traps() {
  while (auto* entry = static_cast<kept_trap*>(list_remove(&trap_backlog, LIST_HEAD))) {
    send_packet(peer_queue, MAIL_TRAP, entry->packet(), entry->size);  // sent once
    std::free(entry);
  }
}
