// Bus utilisation: the EISA arithmetic and the gates of its averages under a clock of the
// test's own, the PCI share of a block (wrap-around, limits, blocks that give no sample),
// the rows made once the segment's bus list is ready and their histories.
#include "agents/health/sysutil.h"

#include <string>
#include <vector>

#include "agentlib/server/segment.h"
#include "agents/health/devices.h"
#include "platform/dev/le.h"
#include "tests/agents/health/health_fixture.h"

namespace {

using health_test::file_row;
using health_test::value_int;

std::time_t test_time = 1000000;
std::time_t test_clock() { return test_time; }

constexpr std::int64_t NOT_YET = 0xFFFFFFFF;

std::string eisa(unsigned total, unsigned busy, unsigned samples = 60) {
  return "[eisa-util]\nunit = 1000000000\nscale = 1\nsamples = " + std::to_string(samples) +
         "\ntotal = " + std::to_string(total) + "\nbusy = " + std::to_string(busy) + "\n";
}

std::string drivers(const std::string& util) { return std::string(health_test::plain_csm) + util; }

class health_sysutil : public health_test::health_fixture {
 protected:
  void SetUp() override {
    health_fixture::SetUp();
    test_time = 1000000;
    set_sysutil_clock(test_clock);
  }
  void TearDown() override {
    health_fixture::TearDown();
    set_sysutil_clock(nullptr);
  }
  std::int64_t shown(const std::string& object, const char* attribute) {
    return value_int(file_row(object), attribute);
  }
  // The next cycle, seconds later.
  void cycle_after(int seconds) {
    test_time += seconds;
    ASSERT_EQ(agent_poll(), 0);
  }
};

TEST_F(health_sysutil, eisa_percentage_of_a_block) {
  struct eisa_case {
    std::uint32_t unit, scale, total, busy;  // per sample
    int percentage;
  } cases[] = {
      {1000000000, 1, 10, 5, 50},  // T 600, B 300: busy 300, half idle
      {1000000000, 1, 10, 0, 100},
      {1000000000, 1, 10, 10, 0},
      {1000000000, 2, 10, 1, 80},
      {500000000, 1, 10, 3, 85},
      {1000000000, 1, 3, 1, 67},   // rounded
      {1000000000, 1, 10, 20, 0},  // more busy than sampled: limited
      {1000000000, 1, 0, 5, -1},   // nothing sampled: no sample
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> w(124, 0);
    w[0] = c.unit;
    w[1] = c.scale;
    w[2] = 60;
    for (int i = 0; i < 60; ++i) {
      w[static_cast<std::size_t>(4 + i)] = c.total;
      w[static_cast<std::size_t>(64 + i)] = c.busy;
    }
    EXPECT_EQ(eisa_percentage(w), c.percentage) << c.total << "/" << c.busy << "/" << c.scale;
  }
}

TEST_F(health_sysutil, eisa_figures_and_their_gates) {
  csm(drivers(eisa(10, 3)));
  rom(std::string(health_test::asr_rom) + "[variable TKPHOB]\nvalue = u32:41760\n[eisa-supported]\nvalue = 0\n");
  ASSERT_EQ(start(), 0);
  // The first cycle makes the object and takes no sample.
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilLifeTime"), 41760);
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusMin"), NOT_YET);
  cycle_after(30);
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusMin"), 70);
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusFiveMin"), NOT_YET);
  // Every 30 s: samples 2 to 9 leave the five-minute figure unset before the fifth minute.
  for (int k = 2; k <= 9; ++k) cycle_after(30);
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusFiveMin"), NOT_YET);
  cycle_after(30);  // 300 s, ten samples
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusFiveMin"), 70);
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusThirtyMin"), NOT_YET);
  // A new sample shows at once, the averages at most once a minute.
  csm(drivers(eisa(10, 8)));
  cycle_after(30);
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusMin"), 20);
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusFiveMin"), 70);
  cycle_after(30);
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusFiveMin"), (70 * 3 + 20 * 2 + 2) / 5);
  for (int k = 0; k < 108; ++k) cycle_after(30);  // 3600 s, 120 samples
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusThirtyMin"), 20);
  EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusHour"), 20);
  // A block without 60 samples, or with nothing sampled, leaves the figures.
  for (const std::string& bad : {eisa(10, 0, 59), eisa(0, 0)}) {
    csm(drivers(bad));
    cycle_after(30);
    EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusMin"), 20);
  }
}

TEST_F(health_sysutil, eisa_sampled_only_with_monitoring_and_the_word_clear) {
  struct gate_case {
    const char* tcsm;
    const char* supported;
    bool sampled;
  } cases[] = {
      {"[tcsm]\nstatus = 1\n", "[eisa-supported]\nvalue = 0\n", true},
      {"[tcsm]\nstatus = 0\n", "[eisa-supported]\nvalue = 0\n", false},
      {"[tcsm]\nstatus = 1\n", "[eisa-supported]\nvalue = 1\n", false},
      {"[tcsm]\nstatus = 1\n", "", true},  // the ROM does not answer: the word is 0
  };
  for (const auto& c : cases) {
    csm(std::string(c.tcsm) + eisa(10, 3));
    rom(std::string(health_test::asr_rom) + c.supported);
    ASSERT_EQ(start(), 0);
    cycle_after(30);
    EXPECT_EQ(shown("sysutil", "tvkHeSysUtilEisaBusMin"), c.sampled ? 70 : NOT_YET) << c.tcsm << c.supported;
    EXPECT_EQ(shown("sysutil", "tvkHeSysUtilLifeTime"), 0);  // no running time in this ROM
    agent_cleanup();
  }
}

// A PCI block: interval, ns per idle count, samples, current sample, then the idle counts.
std::vector<std::uint8_t> pci_block(std::uint32_t interval, std::uint32_t unit, std::uint32_t samples,
                                    std::uint32_t index, const std::vector<std::vector<std::uint32_t>>& idle) {
  std::vector<std::uint8_t> b(28 + 4 * samples * idle.size(), 0);
  tvk::le_put32(&b[4], interval);
  tvk::le_put32(&b[8], unit);
  tvk::le_put32(&b[12], static_cast<std::uint32_t>(idle.size()));
  tvk::le_put32(&b[16], samples);
  tvk::le_put32(&b[20], index);
  for (std::size_t bus = 0; bus < idle.size(); ++bus)
    for (std::size_t s = 0; s < idle[bus].size() && s < samples; ++s)
      tvk::le_put32(&b[24 + 4 * (bus * samples + s)], idle[bus][s]);
  return b;
}

TEST_F(health_sysutil, pci_bus_share) {
  std::vector<std::uint32_t> quiet(60, 1000000);  // a whole second idle at 1000 ns a count
  std::vector<std::uint32_t> one_busy = quiet;
  one_busy[0] = 0;
  std::vector<std::uint32_t> wrapped = quiet;  // busy in the samples before index 1, wrapping
  wrapped[1] = wrapped[0] = wrapped[59] = 0;
  std::vector<std::uint32_t> over(60, 3000000);
  struct share_case {
    const char* what;
    std::vector<std::uint8_t> block;
    int bus;
    double share;
  } cases[] = {
      {"all idle", pci_block(1, 1000, 60, 5, {quiet}), 0, 0.0},
      {"all busy", pci_block(1, 1000, 60, 5, {std::vector<std::uint32_t>(60, 0)}), 0, 1.0},
      {"one second of sixty", pci_block(1, 1000, 60, 0, {one_busy}), 0, 1.0 / 60},
      {"wrapping from the first sample", pci_block(1, 1000, 60, 1, {wrapped}), 0, 3.0 / 60},
      {"the second bus", pci_block(1, 1000, 60, 0, {quiet, one_busy}), 1, 1.0 / 60},
      {"idle beyond the interval: limited", pci_block(1, 1000, 60, 0, {over}), 0, 0.0},
      {"two-second interval", pci_block(2, 1000, 60, 0, {std::vector<std::uint32_t>(60, 1000000)}), 0, 0.5},
      {"interval 0", pci_block(0, 1000, 60, 0, {quiet}), 0, 0.0},
      {"index beyond the samples", pci_block(1, 1000, 60, 60, {quiet}), 0, 0.0},
      {"interval above a minute: no sample", pci_block(61, 1000, 60, 0, {quiet}), 0, -1.0},
      {"a bus the block does not hold", pci_block(1, 1000, 60, 0, {quiet}), 1, -1.0},
      {"a block shorter than its header", std::vector<std::uint8_t>(12, 0), 0, -1.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(pci_bus_utilisation(c.block, c.bus), c.share, 1e-9) << c.what;
}

std::string pci(const std::string& extra = "") {
  return "[pci-util]\ninterval = 1\nunit = 1000\nsamples = 60\nindex = 0\nidle = 250000 0\n" + extra;
}

TEST_F(health_sysutil, pci_rows_wait_for_the_bus_list) {
  csm(drivers(pci()));
  ASSERT_EQ(start(), 0);
  cycle_after(30);
  EXPECT_FALSE(health_file_exists("sysutilpci.0"));  // the list is not ready yet
  enter_pci_bus_in_segment(0);
  enter_pci_bus_in_segment(6);
  enter_pci_bus_in_segment(9);  // the block has two buses: two rows
  segment_set_ready();
  cycle_after(30);
  ASSERT_TRUE(health_file_exists("sysutilpci.1"));
  EXPECT_FALSE(health_file_exists("sysutilpci.2"));
  EXPECT_EQ(shown("sysutilpci.1", "tvkHeSysUtilPciIndex"), 1);
  EXPECT_EQ(shown("sysutilpci.1", "tvkHeSysUtilPciBus"), 6);
  EXPECT_EQ(shown("sysutilpci.1", "tvkHeSysUtilPciDevice"), NOT_YET);
  EXPECT_EQ(shown("sysutilpci.0", "tvkHeSysUtilPciMin"), NOT_YET);
  cycle_after(30);  // within the minute since the rows were made: no update
  EXPECT_EQ(shown("sysutilpci.0", "tvkHeSysUtilPciMin"), NOT_YET);
  cycle_after(30);
  EXPECT_EQ(shown("sysutilpci.0", "tvkHeSysUtilPciMin"), 75);
  EXPECT_EQ(shown("sysutilpci.1", "tvkHeSysUtilPciMin"), 100);
  cycle_after(30);
  for (int update = 2; update <= 59; ++update) {
    cycle_after(60);
    if (update == 4) {
      EXPECT_EQ(shown("sysutilpci.0", "tvkHeSysUtilPciFiveMin"), NOT_YET);
    }
    if (update == 5) {
      EXPECT_EQ(shown("sysutilpci.0", "tvkHeSysUtilPciFiveMin"), 75);
    }
  }
  EXPECT_EQ(shown("sysutilpci.0", "tvkHeSysUtilPciThirtyMin"), 75);
  EXPECT_EQ(shown("sysutilpci.0", "tvkHeSysUtilPciHour"), NOT_YET);
  cycle_after(60);
  EXPECT_EQ(shown("sysutilpci.0", "tvkHeSysUtilPciHour"), 75);
  EXPECT_EQ(shown("sysutilpci.1", "tvkHeSysUtilPciHour"), 100);
}

TEST_F(health_sysutil, pci_driver_answers) {
  struct driver_case {
    const char* what;
    std::string tcsm;
    int init;      // agent_init's result
    int cycle;     // a later cycle's
    int available; // util_available after it
  } cases[] = {
      {"no PCI data", drivers(pci("size = 0\n")), 0, 0, 0},
      {"the size request fails", "[tcsm]\nstatus = 1\nfail = 52\n" + pci(), 0, 0, 1},
      {"a size beyond the buffer's limit", drivers(pci("size = 10244\n")), 0, 0, 1},
      {"a block asking for more than its size", drivers(pci("size = 64\n")), 0, 0, 1},
      {"no health monitoring", "[tcsm]\nstatus = 0\n" + pci(), 0, 0, 0},
  };
  for (const auto& c : cases) {
    csm(c.tcsm);
    ASSERT_EQ(start(), c.init) << c.what;
    EXPECT_EQ(agent_poll(), c.cycle) << c.what;
    EXPECT_EQ(util_available, c.available) << c.what;
    EXPECT_FALSE(health_file_exists("sysutilpci.0")) << c.what;
    agent_cleanup();
  }
}

}  // namespace
