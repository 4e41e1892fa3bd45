/*
 * Finds the shared-memory segment by a key derived from the current root, attaches to it and reads
 * or writes it by byte offset. The static functions look the segment up afresh on each call and
 * need no attachment; the accessors use the address that attach() stored. Byte 36 hands postings
 * over: post() fills the flags and clears it, and wait_consumed() polls until it is 1 again.
 */
#include "tests/support/healthpeer/health_peer.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace tvk::test {

namespace {

std::string current_root() {
  const char* root = std::getenv("TVK_ROOT");
  return root ? root : "";
}

int segment_of_key() {
  key_t k = health_peer::key();
  // With no IPC_CREAT in the flags this finds a segment but does not make one, and it fails if the
  // existing one is smaller than 179 bytes.
  return k == -1 ? -1 : shmget(k, shm::size, 0);
}

}  // namespace

key_t health_peer::key() {
  return ftok((current_root() + "/opt/torvek/server").c_str(), shm::project_id);
}

bool health_peer::exists() { return segment_of_key() >= 0; }

int health_peer::attached_processes() {
  int id = segment_of_key();
  struct shmid_ds ds{};
  if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return -1;
  return static_cast<int>(ds.shm_nattch);
}

void health_peer::remove() {
  int id = segment_of_key();
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

bool health_peer::attach() {
  detach();
  int id = segment_of_key();
  if (id < 0) return false;
  void* at = shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) return false;
  at_ = static_cast<std::uint8_t*>(at);
  return true;
}

void health_peer::detach() {
  if (at_ != nullptr) shmdt(at_);
  at_ = nullptr;
}

int health_peer::byte(int offset) const {
  return std::atomic_ref<std::uint8_t>(at_[offset]).load(std::memory_order_acquire);
}

std::int32_t health_peer::word(int offset) const {
  std::uint32_t v = 0;
  // Put together bytewise from the highest offset down, because the words at 166 and 170 are not
  // aligned for a 32-bit load.
  for (int i = 3; i >= 0; --i) v = v << 8 | at_[offset + i];
  return static_cast<std::int32_t>(v);
}

void health_peer::set_byte(int offset, int value) {
  std::atomic_ref<std::uint8_t>(at_[offset])
      .store(static_cast<std::uint8_t>(value), std::memory_order_release);
}

std::vector<std::uint8_t> health_peer::bytes(int offset, int count) const {
  return std::vector<std::uint8_t>(at_ + offset, at_ + offset + count);
}

bool health_peer::post(const std::vector<std::pair<int, int>>& slot_socket) {
  if (at_ == nullptr || byte(shm::consumed) != 1) return false;
  int n = static_cast<std::int8_t>(at_[shm::cpu_count]);
  if (n < 0) n = 0;
  // The tables have 16 entries each, so a larger count would run from the threshold flags into the
  // bytes behind them.
  if (n > 16) n = 16;
  for (int i = 0; i < 16; ++i) at_[shm::cpu_threshold + i] = 0;
  for (int i = 0; i < n; ++i) {
    int slot = static_cast<std::int8_t>(at_[shm::cpu_slot + i]);
    int socket = static_cast<std::int8_t>(at_[shm::cpu_socket + i]);
    for (const auto& [s, k] : slot_socket)
      if (s == slot && k == socket) at_[shm::cpu_threshold + i] = 1;
  }
  // Comes last, with release order: a reader that sees the 0 through an acquire load also sees the
  // flags written above.
  set_byte(shm::consumed, 0);
  return true;
}

bool health_peer::wait_consumed(std::chrono::milliseconds wait) const {
  auto until = std::chrono::steady_clock::now() + wait;
  while (at_ != nullptr) {
    if (byte(shm::consumed) == 1) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tvk::test
