// The server shared segment as both agents see it: the standard equipment agent's set-up,
// table and release through the runtime's unit, the health agent's reads and postings
// through the stand-in that works from the byte offsets alone.
#include "agentlib/server/segment.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/healthpeer/health_peer.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::health_peer;
namespace shm = tvk::test::shm;

constexpr segment_ident no_board{.eisa_unavailable = -1, .system_id_status = -1, .system_board_id = {}};
constexpr segment_ident board{.eisa_unavailable = 0,
                              .system_id_status = 0,
                              .system_board_id = {'T', 'V', 'K', 0x12, 0x34}};

// Runs fn in a forked child (another agent process); its result as the exit status.
int in_child(const std::function<int()>& fn) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class segment_test : public ::testing::Test {
 protected:
  void TearDown() override {
    segment_release();
    health_peer::remove();
  }
  // The attach count as the segment holds it.
  int attach_count() {
    health_peer peer;
    return peer.attach() ? static_cast<signed char>(peer.byte(shm::attach_count)) : -99;
  }

  tvk::test::test_root root_;
};

TEST_F(segment_test, layout_as_the_health_agent_reads_it) {
  ASSERT_EQ(segment_setup(board), 0);
  EXPECT_EQ(segment_created, 1);
  ASSERT_NE(segment, nullptr);
  health_peer peer;
  ASSERT_TRUE(peer.attach());
  EXPECT_EQ(peer.byte(shm::attach_count), 1);
  EXPECT_EQ(peer.byte(shm::valid), 1);
  EXPECT_EQ(peer.byte(shm::consumed), 1);
  EXPECT_EQ(peer.byte(shm::stdeq_ready), 0);
  EXPECT_EQ(peer.byte(shm::cpu_count), 0);
  EXPECT_EQ(peer.byte(shm::pci_bus_count), 0);
  EXPECT_EQ(peer.word(shm::eisa_unavailable), 0);
  EXPECT_EQ(peer.word(shm::system_id_status), 0);
  EXPECT_EQ(peer.bytes(shm::board_id, 5), (std::vector<std::uint8_t>{'T', 'V', 'K', 0x12, 0x34}));

  segment_set_ready();
  EXPECT_EQ(peer.byte(shm::stdeq_ready), 1);
  enter_cpu_in_segment(3, 2, 1, 2);
  EXPECT_EQ(peer.byte(shm::cpu_count), 1);
  EXPECT_EQ(peer.byte(shm::cpu_unit), 3);
  EXPECT_EQ(peer.byte(shm::cpu_slot), 2);
  EXPECT_EQ(peer.byte(shm::cpu_socket), 1);
  EXPECT_EQ(peer.byte(shm::cpu_status), 2);
  EXPECT_EQ(peer.byte(shm::cpu_condition), 2);

  // The segment is the installation's: mode 0600, keyed by its own package directory.
  struct shmid_ds ds{};
  ASSERT_EQ(shmctl(segment_id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.shm_segsz, SEGMENT_SIZE);
  EXPECT_EQ(segment_key(), ftok((root_.path() + "/opt/torvek/server").c_str(), 0x29F9));
}

TEST_F(segment_test, without_a_board_id_the_old_bytes_stay) {
  ASSERT_EQ(segment_setup(board), 0);
  // A crashed agent leaves its segment; the next start attaches without a board id.
  ASSERT_EQ(in_child([] { return segment_setup(no_board) == 0 && segment_created == 0 ? 0 : 1; }), 0);
  health_peer peer;
  ASSERT_TRUE(peer.attach());
  EXPECT_EQ(peer.word(shm::eisa_unavailable), -1);
  EXPECT_EQ(peer.word(shm::system_id_status), -1);
  EXPECT_EQ(peer.bytes(shm::board_id, 5), (std::vector<std::uint8_t>{'T', 'V', 'K', 0x12, 0x34}));
  EXPECT_EQ(peer.byte(shm::attach_count), 2);
}

TEST_F(segment_test, the_last_attacher_removes_it) {
  ASSERT_EQ(segment_setup(no_board), 0);
  // A second agent attaches and leaves in order: the segment stays for the first.
  EXPECT_EQ(in_child([] {
              if (segment_setup(no_board) != 0 || segment_created != 0) return 1;
              segment_release();
              return segment_id == -1 && segment == nullptr ? 0 : 2;
            }),
            0);
  EXPECT_TRUE(health_peer::exists());
  EXPECT_EQ(attach_count(), 1);
  // One that crashed leaves the count raised: the survivor's release leaves the segment,
  // and the next start attaches to it.
  EXPECT_EQ(in_child([] { return segment_setup(no_board); }), 0);
  EXPECT_EQ(attach_count(), 2);
  segment_release();
  EXPECT_TRUE(health_peer::exists());
  ASSERT_EQ(segment_setup(no_board), 0);
  EXPECT_EQ(segment_created, 0);
  EXPECT_EQ(attach_count(), 2);
  EXPECT_EQ(in_child([] { return segment_setup(no_board); }), 0);  // crashed again: 3
  // The health agent's short attaches do not count.
  {
    health_peer peer;
    ASSERT_TRUE(peer.attach());
    stdeq_shm* reader = segment_attach_existing();
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(segment_is_valid(reader));
    segment_detach(reader);
  }
  EXPECT_EQ(attach_count(), 3);
  segment_release();
  EXPECT_EQ(attach_count(), 2);
  ASSERT_EQ(segment_setup(no_board), 0);
  segment->attach_count = 1;  // as if the crashed ones were gone
  segment_release();
  EXPECT_FALSE(health_peer::exists());
  EXPECT_EQ(segment_id, -1);
  segment_release();  // nothing held: nothing happens
}

TEST_F(segment_test, a_segment_that_cannot_be_made) {
  struct row {
    const char* what;
    std::function<void()> arrange;
  } rows[] = {
      // Another segment of the key with the wrong size: every lookup fails.
      {"wrong size", [] { ASSERT_GE(shmget(segment_key(), 16, IPC_CREAT | 0600), 0); }},
      // No package directory: no key.
      {"no directory", [this] { std::filesystem::remove_all(root_ / "/opt/torvek/server"); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    key_t key = segment_key();
    r.arrange();
    std::string expected = "shmget failed, key = " + std::to_string(segment_key()) + "\n";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(segment_setup(no_board), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_EQ(segment_id, -1);
    EXPECT_EQ(segment, nullptr);
    if (key != -1) {
      int id = shmget(key, 16, 0);
      if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
  }
}

TEST_F(segment_test, processor_table) {
  EXPECT_EQ(enter_cpu_in_segment(0, 1, 1, 2), 0);  // detached: nothing
  ASSERT_EQ(segment_setup(no_board), 0);
  for (int unit = 0; unit < 17; ++unit) enter_cpu_in_segment(unit, unit + 1, 1, 2);
  EXPECT_EQ(segment->cpu_count, 16);  // the seventeenth is not entered
  EXPECT_EQ(segment->cpu_unit[15], 15);
  // The same processor again: only its status changes.
  segment->cpu_threshold_passed[4] = 1;
  enter_cpu_in_segment(4, 5, 1, 4);
  EXPECT_EQ(segment->cpu_count, 16);
  EXPECT_EQ(segment->cpu_status[4], 4);
  EXPECT_EQ(segment->cpu_last_status[4], 2);
  EXPECT_EQ(segment->cpu_condition[4], 2);
  EXPECT_EQ(segment->cpu_threshold_passed[4], 1);
  // A count the other process spoiled is never read past the table.
  segment->cpu_count = 100;
  enter_cpu_in_segment(40, 41, 1, 2);
  EXPECT_EQ(segment->cpu_count, 100);
}

TEST_F(segment_test, bus_list_stays_sorted_and_distinct) {
  ASSERT_EQ(segment_setup(no_board), 0);
  for (int bus : {5, 0, 9, 5, 2, 9}) enter_pci_bus_in_segment(bus);
  EXPECT_EQ(segment->pci_bus_count, 4);
  EXPECT_EQ(std::vector<int>(segment->pci_bus, segment->pci_bus + 4), (std::vector<int>{0, 2, 5, 9}));
  for (int bus = 100; bus < 140; ++bus) enter_pci_bus_in_segment(bus);
  EXPECT_EQ(segment->pci_bus_count, 32);
  EXPECT_EQ(segment->pci_bus[31], 127);
}

// The health agent's read of the list: nothing before the ready byte, never more than 32
// numbers whatever the count byte says.
TEST_F(segment_test, bus_list_as_the_health_agent_reads_it) {
  ASSERT_EQ(segment_setup(no_board), 0);
  for (int bus : {0, 2, 1}) enter_pci_bus_in_segment(bus);
  stdeq_shm* shm = segment_attach_existing();
  ASSERT_NE(shm, nullptr);
  std::uint8_t buses[SEGMENT_BUSES] = {};
  EXPECT_EQ(segment_pci_buses(shm, buses), -1);
  EXPECT_EQ(buses[1], 0);
  segment_set_ready();
  ASSERT_EQ(segment_pci_buses(shm, buses), 3);
  EXPECT_EQ(std::vector<int>(buses, buses + 3), (std::vector<int>{0, 1, 2}));
  segment->pci_bus_count = 200;
  EXPECT_EQ(segment_pci_buses(shm, buses), SEGMENT_BUSES);
  segment_detach(shm);
}

struct seen {
  std::vector<segment_cpu_change> changes;
  int refuse_unit = -1;
};

int record_change(const segment_cpu_change& change, void* context) {
  auto* s = static_cast<seen*>(context);
  s->changes.push_back(change);
  return change.unit == s->refuse_unit ? -1 : 0;
}

TEST_F(segment_test, evaluation_of_posted_flags) {
  seen s;
  int overall = -1;
  EXPECT_EQ(segment_check_cpus(record_change, &s, &overall), 0);  // detached
  EXPECT_EQ(overall, 0);
  ASSERT_EQ(segment_setup(no_board), 0);
  EXPECT_EQ(segment_check_cpus(record_change, &s, &overall), 0);
  EXPECT_EQ(overall, 0);  // no processors: no condition
  enter_cpu_in_segment(0, 1, 1, 2);
  enter_cpu_in_segment(1, 1, 2, 2);
  enter_cpu_in_segment(2, 2, 1, 2);

  struct row {
    const char* what;
    std::vector<std::pair<int, int>> posted;  // slot, socket
    std::vector<int> changed_units;
    std::vector<int> conditions;
    int overall;
  } rows[] = {
      {"nothing posted", {}, {}, {}, 2},
      {"one passes", {{1, 2}}, {1}, {3}, 3},
      {"posted again", {{1, 2}}, {}, {}, 3},
      {"another too", {{1, 2}, {2, 1}}, {2}, {3}, 3},
      {"cleared", {}, {1, 2}, {2, 2}, 2},
  };
  health_peer peer;
  ASSERT_TRUE(peer.attach());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(peer.post(r.posted));
    EXPECT_TRUE(segment_flags_posted());
    EXPECT_FALSE(peer.post(r.posted));  // not consumed yet: the flags are kept
    s.changes.clear();
    EXPECT_EQ(segment_check_cpus(record_change, &s, &overall), 0);
    segment_mark_consumed();
    EXPECT_FALSE(segment_flags_posted());
    std::vector<int> units, conditions;
    for (const auto& c : s.changes) {
      units.push_back(c.unit);
      conditions.push_back(c.condition);
      EXPECT_EQ(c.threshold_passed, c.condition == 3);
    }
    EXPECT_EQ(units, r.changed_units);
    EXPECT_EQ(conditions, r.conditions);
    EXPECT_EQ(overall, r.overall);
  }

  // A failed processor is condition 4 even with its flag; the overall is degraded.
  enter_cpu_in_segment(0, 1, 1, 4);
  ASSERT_TRUE(peer.post({{1, 1}}));
  s.changes.clear();
  EXPECT_EQ(segment_check_cpus(record_change, &s, &overall), 0);
  ASSERT_EQ(s.changes.size(), 1u);
  EXPECT_EQ(s.changes[0].condition, 4);
  EXPECT_EQ(overall, 3);
  segment_mark_consumed();

  // A refused entry ends the evaluation; the entries after it wait.
  ASSERT_TRUE(peer.post({{1, 2}, {2, 1}}));
  s.changes.clear();
  s.refuse_unit = 1;
  EXPECT_EQ(segment_check_cpus(record_change, &s, &overall), -1);
  ASSERT_EQ(s.changes.size(), 2u);  // unit 0 (flag cleared) and the refused unit 1
  s.changes.clear();
  s.refuse_unit = -1;
  EXPECT_EQ(segment_check_cpus(record_change, &s, &overall), 0);
  ASSERT_EQ(s.changes.size(), 1u);
  EXPECT_EQ(s.changes[0].unit, 2);
}

}  // namespace
