// The logical interfaces' conditions from their members', and the overall condition.
#include "agents/nic/iflogmap.h"

#include "tests/agents/nic/nic_fixture.h"

namespace {

TEST(nic_logical, condition_and_status_from_the_members) {
  // c1 is the status of the row's own adapter and c2 that of its partner. When c1 is 3 or 4, a
  // partner at 2 keeps the condition at 3, and any other partner gives 4. A c1 outside 1 to 4
  // counts as ok, with 2 and 2.
  struct {
    int32_t c1;
    bool team;
    int32_t c2;
    int32_t condition, status;
  } cases[] = {
      {1, false, 0, 1, 1}, {1, true, 4, 1, 1},
      {2, false, 0, 2, 2}, {2, true, 2, 2, 2}, {2, true, 1, 2, 2}, {2, true, 3, 3, 4}, {2, true, 4, 3, 4},
      {2, false, 4, 2, 2},  // c2 counts only in a team
      {3, true, 2, 3, 3},  {4, true, 2, 3, 3},
      {3, true, 3, 4, 5},  {4, true, 4, 4, 5}, {4, true, 3, 4, 5},
      {4, true, 1, 4, 3},  {3, true, -1, 4, 3},
      {4, false, 0, 4, 3}, {3, false, 2, 4, 3},
      {0, false, 0, 2, 2}, {-1, true, 4, 2, 2}, {5, false, 0, 2, 2},
  };
  for (const auto& c : cases) {
    logical_result r = logical_condition(c.c1, c.team, c.c2);
    EXPECT_EQ(r.condition, c.condition) << c.c1 << (c.team ? " team " : " single ") << c.c2;
    EXPECT_EQ(r.status, c.status) << c.c1 << (c.team ? " team " : " single ") << c.c2;
  }
}

TEST(nic_logical, overall_condition_walks_the_records) {
  using records = std::array<logical_record, NIC_LOGICAL>;
  // Builds a full set of records, all zero except those listed by interface number.
  auto with = [](std::initializer_list<std::pair<int, logical_record>> set) {
    records r{};
    for (const auto& [l, record] : set) r[static_cast<std::size_t>(l)] = record;
    return r;
  };
  // A record holds condition, status and whether it is a team. A team that still runs gives 3 and
  // the walk goes on, so a lost single adapter at 9 can raise it to 4. A 4 found at 1 is final,
  // and the weaker team at 7 does not bring it back to 3.
  struct {
    const char* what;
    records in;
    int32_t overall;
  } cases[] = {
      {"every interface ok (and those that do not exist)", with({}), 2},
      {"a team whose standby lost its link", with({{7, {3, 4, true}}}), 3},
      {"a team running on one member", with({{4, {3, 3, true}}}), 3},
      {"a single adapter lost", with({{9, {4, 3, false}}}), 4},
      {"a team lost whole", with({{7, {4, 5, true}}}), 4},
      {"a degraded team, then a single adapter lost", with({{2, {3, 4, true}}, {9, {4, 3, false}}}), 4},
      {"a single adapter lost ends the walk", with({{1, {4, 3, false}}, {7, {3, 4, true}}}), 4},
      {"a status of 4 alone is no loss", with({{3, {3, 4, false}}}), 2},
      {"the loopback", with({{1, {1, 1, false}}}), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(overall_condition_of(c.in), c.overall) << c.what;
}

}  // namespace
