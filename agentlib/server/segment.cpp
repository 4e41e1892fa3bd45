// The server shared-memory segment: key, set-up and release, the processor table and the
// bus list, the evaluation of the posted threshold flags, and the health agent's short
// attach.
#include "agentlib/server/segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agentlib/log.h"
#include "platform/root.h"

int segment_id = -1;
stdeq_shm* segment = nullptr;
int segment_created = 0;

namespace {

constexpr int segment_mode = 0600;

// The bytes that order the two processes' writes.
std::uint8_t load_acquire(const std::uint8_t& byte) {
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(byte))
      .load(std::memory_order_acquire);
}
void store_release(std::uint8_t& byte, std::uint8_t value) {
  std::atomic_ref<std::uint8_t>(byte).store(value, std::memory_order_release);
}

// The table's entry count as a bound: the other process could have left anything there.
int cpu_entries(const stdeq_shm* shm) { return std::clamp<int>(shm->cpu_count, 0, SEGMENT_CPUS); }

int condition_of(int status, bool threshold_passed) {
  // Status 4 outranks the flag: 4 with the flag set stays 4, while any other status gives 3 or 2
  // by the flag alone.
  if (status == 4) return 4;
  return threshold_passed ? 3 : 2;
}

void fill(stdeq_shm* shm, const segment_ident& ident, bool created) {
  // A created segment starts its count at 1; an existing one keeps the share of its other
  // attachers, so 1 becomes 2.
  shm->attach_count = static_cast<std::int8_t>(created ? 1 : shm->attach_count + 1);
  shm->pci_bus_count = 0;
  store_release(shm->stdeq_ready, 0);
  shm->cpu_count = 0;
  shm->cpu_status_consumed = 1;
  store_release(shm->segment_valid, 0);
  segment_put_i32(shm->eisa_unavailable, ident.eisa_unavailable);
  segment_put_i32(shm->system_id_status, ident.system_id_status);
  // On any other status the board bytes stay as they were, so a reader has to look at the status
  // first.
  if (ident.system_id_status == 0)
    std::memcpy(shm->system_board_id, ident.system_board_id, sizeof shm->system_board_id);
  // Last, with release: a reader that acquires this 1 also sees the identification written above.
  store_release(shm->segment_valid, 1);
}

}  // namespace

std::int32_t segment_get_i32(const std::uint8_t (&field)[4]) {
  // Widened to unsigned so that the top byte can be shifted into bit 31; four bytes of 0xFF give
  // -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(field[0]) |
                                   static_cast<std::uint32_t>(field[1]) << 8 |
                                   static_cast<std::uint32_t>(field[2]) << 16 |
                                   static_cast<std::uint32_t>(field[3]) << 24);
}

void segment_put_i32(std::uint8_t (&field)[4], std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) field[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

key_t segment_key() { return ftok(tvk::rooted(SEGMENT_DIR).c_str(), SEGMENT_PROJECT_ID); }

int segment_setup(const segment_ident& ident) {
  key_t key = segment_key();
  // Without the directory there is no key; a segment of key -1 would be shared with any
  // other process that failed the same way.
  if (key != -1) {
    for (int attempt = 1; attempt <= SEGMENT_ATTEMPTS; ++attempt) {
      segment_created = 0;
      // IPC_EXCL keeps creating and finding apart, which decides whether fill starts the attach
      // count or raises it.
      int id = shmget(key, SEGMENT_SIZE, IPC_CREAT | IPC_EXCL | segment_mode);
      if (id >= 0) {
        segment_created = 1;
      } else if (errno == EEXIST) {
        id = shmget(key, SEGMENT_SIZE, 0);
        // The segment reported as existing may be gone by this lookup; the next attempt can then
        // create it.
        if (id < 0) continue;
      } else {
        break;
      }
      void* at = shmat(id, nullptr, 0);
      if (at == reinterpret_cast<void*>(-1)) {
        if (attempt < SEGMENT_ATTEMPTS) continue;
        write_log(stderr, "shmat failed, shmid = %d\n", id);
        return -1;
      }
      auto* shm = static_cast<stdeq_shm*>(at);
      fill(shm, ident, segment_created != 0);
      // Removed between our lookup and our attach (its last attacher left): try again on a
      // segment of the key that lives on.
      if (shmget(key, SEGMENT_SIZE, 0) < 0) {
        shmdt(at);
        continue;
      }
      // The globals are set only after the check above, so the other functions never see an
      // abandoned attach.
      segment_id = id;
      segment = shm;
      return 0;
    }
  }
  segment_id = -1;
  write_log(stderr, "shmget failed, key = %d\n", static_cast<int>(key));
  return -1;
}

void segment_release() {
  if (segment_id < 0) return;
  if (segment != nullptr) {
    // The count is lowered while still attached, since the detach ends access to it; from 2 it
    // leaves 1 and the segment stays, from 1 it leaves 0 and the segment is removed.
    int left = segment->attach_count - 1;
    segment->attach_count = static_cast<std::int8_t>(left);
    shmdt(segment);
    segment = nullptr;
    if (left <= 0) shmctl(segment_id, IPC_RMID, nullptr);
  }
  segment_id = -1;
  segment_created = 0;
}

int enter_cpu_in_segment(int unit, int slot, int socket, int status) {
  if (segment == nullptr) return 0;
  int n = cpu_entries(segment);
  for (int i = 0; i < n; ++i) {
    if (segment->cpu_unit[i] == unit && segment->cpu_slot[i] == slot &&
        segment->cpu_socket[i] == socket) {
      // The last status is left alone, so segment_check_cpus sees the difference and reports it.
      segment->cpu_status[i] = static_cast<std::uint8_t>(status);
      return 0;
    }
  }
  // Tested after the search, so a full table still takes status updates.
  if (n >= SEGMENT_CPUS) return 0;
  segment->cpu_unit[n] = static_cast<std::int8_t>(unit);
  segment->cpu_slot[n] = static_cast<std::int8_t>(slot);
  segment->cpu_socket[n] = static_cast<std::int8_t>(socket);
  segment->cpu_status[n] = static_cast<std::uint8_t>(status);
  // Equal to the current status, so the entry counts as unchanged until its status or flag moves.
  segment->cpu_last_status[n] = static_cast<std::uint8_t>(status);
  segment->cpu_last_threshold[n] = 0;
  segment->cpu_threshold_passed[n] = 0;
  segment->cpu_condition[n] = static_cast<std::uint8_t>(status);
  segment->cpu_count = static_cast<std::int8_t>(n + 1);
  return 0;
}

int enter_pci_bus_in_segment(int bus) {
  if (segment == nullptr) return 0;
  int n = std::min<int>(segment->pci_bus_count, SEGMENT_BUSES);
  auto value = static_cast<std::uint8_t>(bus);
  std::uint8_t* list = segment->pci_bus;
  // With 0, 2, 5 in the list and bus 3, this points at 5; the shift below makes 0, 2, 5, 5 and the
  // store 0, 2, 3, 5.
  std::uint8_t* at = std::lower_bound(list, list + n, value);
  if ((at != list + n && *at == value) || n >= SEGMENT_BUSES) return 0;
  // Copied from the back, as the two ranges overlap.
  std::copy_backward(at, list + n, list + n + 1);
  *at = value;
  segment->pci_bus_count = static_cast<std::uint8_t>(n + 1);
  return 0;
}

void segment_set_ready() {
  if (segment != nullptr) store_release(segment->stdeq_ready, 1);
}

bool segment_flags_posted() {
  // Acquire pairs with the release in segment_post_done: once 0 is seen, the flags posted before
  // it are visible too.
  return segment != nullptr && load_acquire(segment->cpu_status_consumed) == 0;
}

void segment_mark_consumed() {
  if (segment != nullptr) store_release(segment->cpu_status_consumed, 1);
}

int segment_check_cpus(segment_cpu_handler handler, void* context, int* overall) {
  *overall = 0;
  if (segment == nullptr) return 0;
  int n = cpu_entries(segment);
  for (int i = 0; i < n; ++i) {
    // Copied once, as the other process may write the flag meanwhile; the value compared is then
    // the value remembered and reported.
    std::uint8_t status = segment->cpu_status[i];
    std::uint8_t flag = segment->cpu_threshold_passed[i];
    if (status != segment->cpu_last_status[i] || flag != segment->cpu_last_threshold[i]) {
      // Remembered before the handler runs, so an entry it refuses is not offered again until it
      // changes.
      segment->cpu_last_status[i] = status;
      segment->cpu_last_threshold[i] = flag;
      int condition = condition_of(status, flag != 0);
      segment->cpu_condition[i] = static_cast<std::uint8_t>(condition);
      segment_cpu_change change{.entry = i,
                                .unit = segment->cpu_unit[i],
                                .slot = segment->cpu_slot[i],
                                .socket = segment->cpu_socket[i],
                                .condition = condition,
                                .threshold_passed = flag != 0};
      if (handler(change, context) != 0) return -1;
    }
    // The first entry sets 2 or 3, and a later one can only turn it to 3: conditions 2, 4, 2 give
    // 3.
    if (i == 0 || segment->cpu_condition[i] != 2)
      *overall = segment->cpu_condition[i] == 2 ? 2 : 3;
  }
  return 0;
}

stdeq_shm* segment_attach_existing() {
  key_t key = segment_key();
  if (key == -1) return nullptr;
  int id = shmget(key, SEGMENT_SIZE, 0);
  if (id < 0) return nullptr;
  void* at = shmat(id, nullptr, 0);
  return at == reinterpret_cast<void*>(-1) ? nullptr : static_cast<stdeq_shm*>(at);
}

void segment_detach(stdeq_shm* shm) {
  if (shm != nullptr) shmdt(shm);
}

bool segment_is_valid(const stdeq_shm* shm) { return load_acquire(shm->segment_valid) != 0; }
bool segment_is_ready(const stdeq_shm* shm) { return load_acquire(shm->stdeq_ready) != 0; }
// Exactly 1, so another value reads as neither consumed nor, in segment_flags_posted, posted.
bool segment_consumed(const stdeq_shm* shm) { return load_acquire(shm->cpu_status_consumed) == 1; }
void segment_post_done(stdeq_shm* shm) { store_release(shm->cpu_status_consumed, 0); }

int segment_pci_buses(const stdeq_shm* shm, std::uint8_t (&buses)[SEGMENT_BUSES]) {
  if (!segment_is_ready(shm)) return -1;
  // The count byte is unsigned, so an upper bound is enough; entries of buses past n keep their
  // old contents.
  int n = std::min<int>(shm->pci_bus_count, SEGMENT_BUSES);
  std::copy(shm->pci_bus, shm->pci_bus + n, buses);
  return n;
}
