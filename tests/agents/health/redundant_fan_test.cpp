// Redundant fans: the reads of both interfaces, the rings of a redundancy group and their
// conditions, the traps of a fan that fails, loses redundancy, is removed or inserted, and
// the rows of fans beyond the trap table.
#include "agents/health/redundant_fan.h"

#include <string>
#include <vector>

#include "agents/health/devices.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/agents/health/sensor_server.h"

namespace {

using health_test::count_traps;
using health_test::fan;
using health_test::file_row;
using health_test::take_traps;
using health_test::value_int;

class health_redundant_fan : public health_test::health_fixture {
 protected:
  void fans(const std::vector<fan>& list) {
    csm(std::string(health_test::plain_csm) + health_test::fan_commands(list));
  }
  void start_on(const std::vector<fan>& list) {
    fans(list);
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(rfan_probe, 0);
  }
  int shown(int n, const char* attribute) {
    return static_cast<int>(value_int(file_row("redundantfan.1." + std::to_string(n)), attribute));
  }
};

redundant_fan_record present_fan(int n) {
  redundant_fan_record r;
  r.index = n;
  r.present = 3;
  return r;
}

// The fan ring cases: which fans fail, the first failed fan before, and what the grouping
// makes of the conditions, partners and lost marks.
TEST(redundant_fan_groups, rings_conditions_and_lost_marks) {
  struct member {
    bool member;
    int group, needed;
    bool failed;
    bool present = true;
  };
  struct row {
    const char* what;
    std::vector<member> fans;
    int first_failed;
    std::vector<int> condition, partner;
    std::vector<bool> lost;
    int first_failed_after;
  } rows[] = {
      {"two members well", {{true, 0, 2, false}, {true, 0, 2, false}}, 0, {2, 2}, {2, 1}, {false, false}, 0},
      {"the second fails first",
       {{true, 0, 2, false}, {true, 0, 2, true}}, 0, {2, 3}, {2, 1}, {true, false}, 1},
      {"a later failure", {{true, 0, 2, true}, {true, 0, 2, false}}, 1, {4, 2}, {2, 1}, {true, false}, 1},
      {"the first fan fails first", {{true, 0, 2, true}, {true, 0, 2, false}}, 0, {3, 2}, {2, 1}, {true, false}, 0},
      {"enough still work", {{true, 0, 1, false}, {true, 0, 1, true}}, 0, {2, 3}, {2, 1}, {false, false}, 1},
      {"the only member fails", {{true, 3, 1, true}}, 0, {4}, {1}, {true}, 0},
      {"non-members", {{false, 0, 0, true}, {false, 0, 0, false}, {false, 0, 0, true, false}}, 0,
       {4, 2, 1}, {0, 0, 0}, {false, false, false}, 0},
      {"a ring of three beside another group",
       {{true, 1, 2, false}, {true, 2, 1, false}, {true, 1, 2, false}, {true, 1, 2, false}}, 0,
       {2, 2, 2, 2}, {3, 2, 4, 1}, {false, false, false, false}, 0},
      {"an absent member does not work",
       {{true, 0, 2, false}, {true, 0, 2, false, false}}, 0, {2, 1}, {2, 1}, {true, false}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<redundant_fan_record> all;
    std::vector<fan_group_entry> groups;
    for (std::size_t i = 0; i < r.fans.size(); ++i) {
      const member& m = r.fans[i];
      redundant_fan_record f = present_fan(static_cast<int>(i) + 1);
      if (!m.present) f.present = 2;
      all.push_back(f);
      groups.push_back({.member = m.member, .group = m.group, .needed = m.needed, .failed = m.failed, .lost = true});
    }
    int first_failed = r.first_failed;
    group_fans(all, groups, &first_failed);
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].condition, r.condition[i]) << i;
      EXPECT_EQ(all[i].partner, r.partner[i]) << i;
      // A non-member's mark is never touched (it starts set here and is never read).
      if (r.fans[i].member) {
        EXPECT_EQ(groups[i].lost, r.lost[i]) << i;
      }
    }
    EXPECT_EQ(first_failed, r.first_failed_after);
  }
}

TEST_F(health_redundant_fan, reads_of_both_interfaces) {
  start_on({fan{}});
  fans({fan{.location = 1, .group = 2, .needed = 3},
        fan{.present = false},
        fan{.newer = false, .redundant = false, .location = 255, .severity = 9, .partner = 1},
        fan{.newer = false, .present = false, .location = 4, .severity = 15}});
  redundant_fan_record r;
  ASSERT_EQ(read_redundant_fan(&r, 0), 0);
  EXPECT_EQ(r.chassis, 1);
  EXPECT_EQ(r.index, 1);
  EXPECT_EQ(r.locale, 4);
  EXPECT_EQ(r.present, 3);
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.speed, 2);
  EXPECT_EQ(r.redundant, 3);
  EXPECT_EQ(r.hot_plug, 3);
  EXPECT_EQ(r.condition, 1);  // left to the grouping
  ASSERT_EQ(read_redundant_fan(&r, 1), 0);
  EXPECT_EQ(r.present, 2);
  EXPECT_EQ(r.speed, 1);  // no speed for an absent fan
  ASSERT_EQ(read_redundant_fan(&r, 2), 0);
  EXPECT_EQ(r.index, 3);
  EXPECT_EQ(r.locale, 1);
  EXPECT_EQ(r.present, 3);
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.speed, 3);
  EXPECT_EQ(r.redundant, 2);
  EXPECT_EQ(r.partner, 1);
  EXPECT_EQ(r.condition, 3);
  EXPECT_EQ(r.hot_plug, 1);
  ASSERT_EQ(read_redundant_fan(&r, 3), 0);
  EXPECT_EQ(r.locale, 7);
  EXPECT_EQ(r.present, 2);
  EXPECT_EQ(r.redundant, 1);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.speed, 1);
  EXPECT_EQ(r.condition, 1);
  EXPECT_EQ(read_redundant_fan(&r, 4), -1);
}

// Two system fans of a group that needs both and two processor fans of a group that needs
// one: nothing at the first poll; a failing fan degrades, its group's first fan loses
// redundancy once; a removal and an insertion.
TEST_F(health_redundant_fan, group_traps) {
  std::vector<fan> four = {fan{}, fan{}, fan{.location = 1, .group = 1, .needed = 1},
                           fan{.location = 1, .group = 1, .needed = 1}};
  start_on(four);
  auto traps = take_traps();
  EXPECT_EQ(count_traps(traps, 6035) + count_traps(traps, 6036) + count_traps(traps, 6037), 0);
  EXPECT_EQ(shown(1, "tvkHeFltTolFanRedundantPartner"), 2);
  EXPECT_EQ(shown(2, "tvkHeFltTolFanRedundantPartner"), 1);
  EXPECT_EQ(shown(3, "tvkHeFltTolFanCondition"), 2);

  four[1].failed = true;
  fans(four);
  ASSERT_EQ(poll_redundant_fans(), 0);
  traps = take_traps();
  ASSERT_EQ(traps.size(), 2u);
  EXPECT_EQ(traps[0].number, 6037);
  EXPECT_EQ(traps[0].object, "health/redundantfan.1.1");
  EXPECT_EQ(traps[0].indices, (std::vector<int>{0}));
  EXPECT_EQ(traps[1].number, 6035);
  EXPECT_EQ(traps[1].object, "health/redundantfan.1.2");
  EXPECT_EQ(traps[1].indices, (std::vector<int>{0, 1}));
  EXPECT_EQ(traps[1].instance, (std::vector<int>{1, 2}));
  EXPECT_EQ(shown(2, "tvkHeFltTolFanCondition"), 3);
  ASSERT_EQ(poll_redundant_fans(), 0);
  EXPECT_TRUE(take_traps().empty());

  // Fan 1 fails too: the group has no working fan, its last failed fan fails.
  four[0].failed = true;
  fans(four);
  ASSERT_EQ(poll_redundant_fans(), 0);
  traps = take_traps();
  ASSERT_EQ(traps.size(), 2u);
  EXPECT_EQ(traps[0].number, 6036);  // fan 1: not the first failed fan
  EXPECT_EQ(traps[1].number, 6036);  // fan 2: the group's last failed fan
  EXPECT_EQ(traps[1].object, "health/redundantfan.1.2");

  four[3].present = false;
  fans(four);
  ASSERT_EQ(poll_redundant_fans(), 0);
  traps = take_traps();
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].number, 6039);
  EXPECT_EQ(traps[0].object, "health/redundantfan.1.4");
  four[3].present = true;
  fans(four);
  ASSERT_EQ(poll_redundant_fans(), 0);
  traps = take_traps();
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].number, 6038);
}

// A fan already not redundant at the first poll starts as lost: no 6037 for it.
TEST_F(health_redundant_fan, lost_at_start_raises_nothing) {
  std::vector<fan> two = {fan{.redundant = false}, fan{.failed = true, .redundant = false}};
  start_on(two);
  take_traps();
  ASSERT_EQ(poll_redundant_fans(), 0);
  EXPECT_TRUE(take_traps().empty());
}

// The older interface: a fan in trouble whose partner is present loses redundancy; a
// partner beyond the fans leaves the flag alone.
TEST_F(health_redundant_fan, older_interface_partners) {
  std::vector<fan> two = {fan{.newer = false, .partner = 2}, fan{.newer = false, .partner = 9}};
  start_on(two);
  take_traps();
  two[0].severity = 9;
  two[1].severity = 15;
  fans(two);
  ASSERT_EQ(poll_redundant_fans(), 0);
  auto traps = take_traps();
  ASSERT_EQ(traps.size(), 3u);
  EXPECT_EQ(traps[0].number, 6035);
  EXPECT_EQ(traps[1].number, 6037);
  EXPECT_EQ(traps[1].object, "health/redundantfan.1.1");
  EXPECT_EQ(traps[2].number, 6036);
  EXPECT_EQ(traps[2].object, "health/redundantfan.1.2");
  EXPECT_EQ(shown(1, "tvkHeFltTolFanRedundantPartner"), 2);
}

// Fans beyond the twentieth get rows and take part in the grouping, but raise no traps; a
// fan that does not answer drops the rest of the poll, and the next poll goes on.
TEST_F(health_redundant_fan, many_fans_and_a_failed_read) {
  std::vector<fan> many(22, fan{.member = false});
  start_on(many);
  take_traps();
  EXPECT_EQ(shown(22, "tvkHeFltTolFanCondition"), 2);
  for (auto& f : many) f.failed = true;
  fans(many);
  ASSERT_EQ(poll_redundant_fans(), 0);
  EXPECT_EQ(count_traps(take_traps(), 6036), 20);
  EXPECT_EQ(shown(21, "tvkHeFltTolFanCondition"), 4);
  EXPECT_EQ(shown(22, "tvkHeFltTolFanCondition"), 4);

  std::vector<fan> two = {fan{}, fan{}};
  csm(std::string(health_test::plain_csm) + health_test::fan_commands(two) + "[command 356.1.1]\nfail = yes\n");
  ASSERT_EQ(poll_redundant_fans(), 0);
  EXPECT_TRUE(take_traps().empty());
  EXPECT_EQ(shown(1, "tvkHeFltTolFanCondition"), 4);  // unchanged
  fans(two);
  ASSERT_EQ(poll_redundant_fans(), 0);
  EXPECT_EQ(shown(1, "tvkHeFltTolFanCondition"), 2);
}

}  // namespace
