// A test's stand-in for the health agent on the server shared-memory segment: it finds the
// segment that the standard equipment agent made under the current root (TVK_ROOT), reads
// what the health agent reads and posts processor threshold flags as the health agent
// does. It works from the segment's byte offsets, never the agents' code.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace tvk::test {

// Offsets of the 179-byte segment.
namespace shm {
inline constexpr int size = 179;
inline constexpr int project_id = 0x29F9;
inline constexpr int attach_count = 0, pci_bus_count = 1, stdeq_ready = 2, pci_bus = 3;
inline constexpr int cpu_count = 35, consumed = 36, cpu_unit = 37, cpu_slot = 53;
inline constexpr int cpu_socket = 69, cpu_status = 85, cpu_last_status = 101;
inline constexpr int cpu_last_threshold = 117, cpu_condition = 133, cpu_threshold = 149;
inline constexpr int valid = 165, eisa_unavailable = 166, system_id_status = 170;
inline constexpr int board_id = 174;
}  // namespace shm

class health_peer {
 public:
  health_peer() = default;
  ~health_peer() { detach(); }
  health_peer(const health_peer&) = delete;
  health_peer& operator=(const health_peer&) = delete;

  // The key of the current root's segment (-1 when its directory is missing).
  static key_t key();
  // Whether a segment of the key exists now (without attaching).
  static bool exists();
  // Its attach count as the system keeps it (processes attached now), -1 when none.
  static int attached_processes();
  // Removes the segment of the key if there is one (a test's clean-up).
  static void remove();

  // Attaches to the existing segment, as the health agent's short attaches do; false when
  // there is none. detach() ends it (also when the object goes).
  bool attach();
  void detach();
  bool attached() const { return at_ != nullptr; }

  // A byte or a little-endian 32-bit word at a segment offset (attached only).
  int byte(int offset) const;
  std::int32_t word(int offset) const;
  void set_byte(int offset, int value);
  std::vector<std::uint8_t> bytes(int offset, int count) const;

  // What the health agent posts from its error logs: only while the last posting has been
  // consumed (byte 36 is 1), every threshold flag is cleared, the flag of each table entry
  // whose slot and socket are listed is set, and byte 36 is cleared. false when the last
  // posting was not consumed yet (nothing changed) or not attached.
  bool post(const std::vector<std::pair<int, int>>& slot_socket);
  // Waits until byte 36 is 1 again; false when the time ran out.
  bool wait_consumed(std::chrono::milliseconds wait) const;

 private:
  std::uint8_t* at_ = nullptr;
};

}  // namespace tvk::test
