// The processor rows of machines without SMBIOS ("!SIT" processor records, EISA type
// strings), the ROM's masks over the SMBIOS processors, the processor table and the
// machine-check probe, the processor caches pass and the micro-patches.
#include "agents/stdeq/cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/server/segment.h"
#include "agents/stdeq/cpu_cache.h"
#include "agents/stdeq/cpu_sources.h"
#include "agents/stdeq/micropatch.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/sit_cache.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"
#include "tests/support/healthpeer/health_peer.h"

namespace {

using stdeq_test::bare_firmware;
using stdeq_test::file_row;
using stdeq_test::maker_firmware;
using stdeq_test::row;
using stdeq_test::value_int;
using stdeq_test::value_raw;
using stdeq_test::value_text;
using bytes = std::vector<std::uint8_t>;


// A "!SIT" processor record.
struct sit_cpu {
  // Two values are no speeds: 0 is an empty position, which gets no row, and 0xFFFF a processor
  // that does not run, which gets a row with speed 0 and status 5.
  std::uint16_t speed;
  // The cases below expect 4 to be named "Pentium II", 7 "Pentium III" and 12 "Unknown".
  std::uint8_t family = 4;
  // The value 0x20 means that the cache is shared with a processor before this one, whose size and
  // policy are then taken over. Level 3 uses the same value.
  std::uint8_t level2 = 0;  // byte 6
  // Counted in steps of 64: 8 is reported as 512. The level-3 size works alike, 16 becoming 1024.
  std::uint8_t level2_size = 0;
  std::uint8_t level3 = 0;  // byte 9
  std::uint8_t level3_size = 0;
  // The low four bits are the slot and the high four the socket. A socket of 0 is reported as 1,
  // so 0x06 and 0x16 give the same socket number.
  std::uint8_t place = 0x16;  // slot 6, socket 1
  // Reported under other numbers: 0 comes out as 2 and 0x0F as 1.
  std::uint8_t designer = 0;
};

// Each processor takes 13 bytes, with the speed low byte first, so 300 is 2C 01. The positions are
// what the decoder relies on: level 2 at bytes 6 and 7, level 3 at 9 and 10, the place last at 12.
// A byte added or dropped would shift all the records behind it.
bytes sit_record(const std::vector<sit_cpu>& cpus) {
  bytes out;
  for (const auto& c : cpus) {
    bytes r = {static_cast<std::uint8_t>(c.speed), static_cast<std::uint8_t>(c.speed >> 8), 66, 0,
               c.designer, c.family, c.level2, c.level2_size, 100, c.level3, c.level3_size, 50,
               c.place};
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

class stdeq_cpu : public stdeq_test::stdeq_fixture {
 protected:
  // The probe test makes up to 101 requests fail in a row, so the retry delay is set to 0 to keep
  // it from waiting.
  void SetUp() override {
    stdeq_fixture::SetUp();
    setenv("TVK_VMCA_RETRY_MS", "0", 1);
    ASSERT_EQ(init({}), 0);
  }
  // The processor table's answer outlives a test because it is kept in the process. Without
  // forgetting it, the next test would see this one's count.
  void TearDown() override {
    unsetenv("TVK_VMCA_RETRY_MS");
    forget_processor_table();
    stdeq_fixture::TearDown();
  }
  // The ROM with the processor table of count records and the given variables.
  void processor_rom(int count, const std::string& variables = "") {
    // The count is the length modulo 320, divided by 14. For two processors the length is 2 * 14 +
    // 320 = 348; 348 modulo 320 is 28, and 28 / 14 is 2. A new ROM takes effect only once the kept
    // answer is forgotten.
    rom("[processor-table]\nlength = " + std::to_string(count * 14 + 320) + "\n" + variables);
    forget_processor_table();
  }
  // A plain file under the test root takes the place of the machine-check device. A test that does
  // not call this has no such device.
  void machine_check(const std::string& keys) {
    ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/vmca", "[machine-check]\n" + keys));
  }
};

TEST_F(stdeq_cpu, processor_table_count_from_the_length_word) {
  struct {
    const char* rom;
    int result;
    int count;
  } rows[] = {
      {"[processor-table]\nlength = 28\n", 1, 2},
      {"[processor-table]\nlength = 348\n", 1, 2},  // modulo 320
      {"[processor-table]\nlength = 13\n", 1, 0},
      {"[variable TKHCIM]\nvalue = 10 00\n", 0, 0},  // no table: the request fails
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.rom);
    rom(r.rom);
    forget_processor_table();
    // The row without a table expects 0, so the probe has to write the count even when it fails.
    int count = -1;
    EXPECT_EQ(probe_processor_table(&count), r.result);
    EXPECT_EQ(count, r.count);
    // Asked again, this ROM would give 70 / 14 = 5. Getting the old pair back shows that a failure
    // is kept just as a success is.
    rom("[processor-table]\nlength = 70\n");  // kept: the driver is asked once
    EXPECT_EQ(probe_processor_table(&count), r.result);
    EXPECT_EQ(count, r.count);
  }
}

TEST_F(stdeq_cpu, sit_processor_records) {
  // The unit is the number in the row's name. It counts only occupied positions, so it can be
  // lower than the place of the processor in the records.
  struct expect_cpu {
    int unit;
    std::uint32_t speed, status, step, socket, thresh, designer;
    const char* name;
  };
  struct expect_cache {
    int unit, level;
    std::uint32_t size, policy;
  };
  // Steppings come from TKHCPU, three bytes to a processor with the stepping second: 06 03 00 06
  // 07 00 gives 3 and 7. In the last case the map 04 has bit 2 set and fails unit 1, so the map is
  // not counted by unit: that processor is the third record, in socket 3. A processor that does
  // not run gets no cache row although its record describes a cache.
  struct {
    const char* what;
    std::vector<sit_cpu> cpus;
    std::string variables;
    std::vector<expect_cpu> rows;
    std::vector<const char*> absent;
    std::vector<expect_cache> caches;
  } cases[] = {
      {"an empty position takes no unit",
       {{.speed = 0}, {.speed = 200, .family = 7, .place = 0x06, .designer = 0x0F}},
       "",
       {{0, 200, 2, 0, 1, 2, 1, "Pentium III"}},
       {"stdeq/cpu.1"},
       {}},
      {"a processor that does not run",
       {{.speed = 0xFFFF, .level2 = 0x01, .level2_size = 4}},
       "",
       {{0, 0, 5, 0, 1, 1, 1, "Pentium II"}},
       {"stdeq/cache.0.2"},
       {}},
      {"shared level-2 and level-3 caches, steppings from TKHCPU",
       {{.speed = 300, .level2 = 0x01 | 0x04, .level2_size = 8, .level3 = 0x02 | 0x08, .level3_size = 16},
        {.speed = 300, .level2 = 0x20, .level3 = 0x20, .place = 0x26}},
       "[variable TKHCPU]\nvalue = 06 03 00 06 07 00\n[variable TKHCPF]\nvalue = 00\n",
       {{0, 300, 2, 3, 1, 2, 2, "Pentium II"}, {1, 300, 2, 7, 2, 2, 2, "Pentium II"}},
       {},
       {{0, 2, 512, 3}, {1, 2, 512, 3}, {0, 3, 1024, 4}, {1, 3, 1024, 4}}},
      {"a shared cache before any owner",
       {{.speed = 300, .level2 = 0x20, .level3 = 0x20}},
       "",
       {{0, 300, 2, 0, 1, 2, 2, "Pentium II"}},
       {"stdeq/cache.0.2", "stdeq/cache.0.3"},
       {}},
      {"the failed-processor map",
       {{.speed = 0}, {.speed = 300}, {.speed = 300, .family = 12, .place = 0x30}},
       "[variable TKHCPF]\nvalue = 04\n",
       {{0, 300, 2, 0, 1, 2, 2, "Pentium II"}, {1, 300, 4, 0, 3, 2, 2, "Unknown"}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows of the case before must be gone first, because a row that exists is not made again.
    agent_cleanup();
    // A case without variables gets a clear failed-processor map. With no map at all, two
    // processors would be reported with status 1 instead of 2.
    processor_rom(static_cast<int>(c.cpus.size()),
                  c.variables.empty() ? "[variable TKHCPF]\nvalue = 00\n" : c.variables);
    // This word has the bits the probe wants, so running processors expect threshold state 2 and
    // the one that does not run stays at 1.
    machine_check("word = 0x0F0F\n");
    ASSERT_EQ(init({}), 0);
    bytes records = sit_record(c.cpus);
    EXPECT_EQ(sit_processors(records.data(), static_cast<int>(records.size())), 0);
    for (const auto& e : c.rows) {
      std::string name = "cpu." + std::to_string(e.unit);
      // The values are read back from the row's file, so a row changed in memory but not written
      // would fail here.
      OBJECT_T* cpu = file_row(name);
      ASSERT_NE(cpu, nullptr) << name;
      EXPECT_EQ(value_int(cpu, "tvkSeCpuUnitIndex"), e.unit);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuSpeed"), e.speed);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuStatus"), e.status);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuStep"), e.step);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuSocketNumber"), e.socket);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuThreshPassed"), e.thresh);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuDesigner"), e.designer);
      EXPECT_EQ(value_text(cpu, "tvkSeCpuName"), e.name);
    }
    for (const char* name : c.absent) EXPECT_EQ(row(name), nullptr) << name;
    for (const auto& e : c.caches) {
      // The second processor of the shared case has no sizes of its own; its 512 and 1024 can only
      // come from the first.
      OBJECT_T* cache = row("stdeq/cache." + std::to_string(e.unit) + "." + std::to_string(e.level));
      ASSERT_NE(cache, nullptr) << e.unit << "." << e.level;
      EXPECT_EQ(value_int(cache, "tvkSeCpuCacheSize"), e.size);
      EXPECT_EQ(value_int(cache, "tvkSeCpuCacheWritePolicy"), e.policy);
    }
  }
}

TEST_F(stdeq_cpu, sit_processors_enter_the_segment_and_a_failed_one_degrades_the_agent) {
  agent_cleanup();
  processor_rom(2, "[variable TKHCPF]\nvalue = 02\n");
  ASSERT_EQ(init({}), 0);
  // The map 02 sets bit 1, which falls on the second record, in socket 2.
  bytes records = sit_record({{.speed = 0xFFFF}, {.speed = 300, .place = 0x26}});
  sit_processors(records.data(), static_cast<int>(records.size()));
  tvk::test::health_peer peer;
  ASSERT_TRUE(peer.attach());
  // The processor that does not run stays out; the failed one is in with status 4.
  EXPECT_EQ(peer.byte(tvk::test::shm::cpu_count), 1);
  // The entry carries the row's unit, 1, not its index in the segment, which is 0.
  EXPECT_EQ(peer.byte(tvk::test::shm::cpu_unit), 1);
  EXPECT_EQ(peer.byte(tvk::test::shm::cpu_status), 4);
  // A processor status of 4 makes the agent degraded, condition 3, and not failed.
  EXPECT_EQ(value_int(row("stdeq/misc"), "tvkSeMibCondition"), 3u);
  EXPECT_EQ(value_int(row("stdeq/cpu.1"), "tvkSeCpuThreshPassed"), 1u);  // no machine checks
  peer.detach();
  // Later calls change nothing.
  bytes other = sit_record({{.speed = 500}});
  sit_processors(other.data(), static_cast<int>(other.size()));
  EXPECT_EQ(value_int(row("stdeq/cpu.0"), "tvkSeCpuStatus"), 5u);
}

// The ROM of the base fixture answers no processor table request, and both sources of rows depend
// on that answer. Tests that want rows must call processor_rom first.
TEST_F(stdeq_cpu, without_the_processor_table_no_rows) {
  bytes records = sit_record({{.speed = 300}});
  sit_processors(records.data(), static_cast<int>(records.size()));
  EXPECT_EQ(row("stdeq/cpu.0"), nullptr);
  EXPECT_EQ(eisa_cpu_object(1, "CPU,80486,SPD=50,STEP=3", 0, 0), nullptr);
}

TEST_F(stdeq_cpu, single_processor_without_a_map_is_ok) {
  // The table's count decides, not the number of records, which is one in each case. A lone
  // processor is taken as ok without a map; one of two has an unknown state, 1, until a readable
  // map clears it.
  struct {
    int table;
    std::string variables;
    std::uint32_t status;
  } rows[] = {{1, "", 2}, {2, "", 1}, {2, "[variable TKHCPF]\nvalue = 00\n", 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.table);
    agent_cleanup();
    processor_rom(r.table, r.variables);
    ASSERT_EQ(init({}), 0);
    bytes records = sit_record({{.speed = 300}});
    sit_processors(records.data(), static_cast<int>(records.size()));
    EXPECT_EQ(value_int(row("stdeq/cpu.0"), "tvkSeCpuStatus"), r.status);
  }
}

TEST_F(stdeq_cpu, machine_check_probe) {
  // Bit 0 and bit 8 of the word must both be set; either alone is not enough. fail is the number
  // of requests that fail before one succeeds. As 100 still recovers and 101 does not, the probe
  // makes 101 attempts: the first and 100 retries.
  struct {
    const char* state;
    bool available;
  } rows[] = {
      {"word = 0x0101\n", true},
      {"word = 0x0100\n", false},
      {"word = 0x0001\n", false},
      {"word = 0x0F0F\nfail = 2\n", true},    // recovers on the third request
      {"word = 0x0F0F\nfail = 101\n", false},  // keeps failing through every attempt
      {"word = 0x0F0F\nfail = 100\n", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.state);
    machine_check(r.state);
    EXPECT_EQ(machine_check_available(), r.available);
  }
  // A device that cannot be opened counts as not available.
  std::remove((root_ / "/dev/vmca").c_str());
  EXPECT_FALSE(machine_check_available());
}

TEST_F(stdeq_cpu, eisa_type_strings) {
  // Both the comma and the semicolon separate tokens. The first token is the kind, the next the
  // name, and SPD= and STEP= follow. Whatever is absent stays empty or 0, as for "CPU" alone.
  struct {
    const char* type;
    const char* name;
    std::uint32_t speed, step;
  } rows[] = {
      {"CPU,80486,SPD=50,STEP=3", "80486", 50, 3},
      {"CPU;80386;SPD=33", "80386", 33, 0},
      {"CPU,,80486", "80486", 0, 0},  // empty tokens are no tokens
      {"CPU", "", 0, 0},
  };
  // Each string gets a unit of its own, since a second row of the same unit is refused. The
  // coprocessor cases below rely on the resulting order: unit 0 is the 80486 at 50, unit 1 the
  // 80386 at 33.
  int unit = 0;
  processor_rom(1);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    OBJECT_T* cpu = eisa_cpu_object(1, r.type, 6, unit);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(value_text(cpu, "tvkSeCpuName"), r.name);
    EXPECT_EQ(value_int(cpu, "tvkSeCpuSpeed"), r.speed);
    EXPECT_EQ(value_int(cpu, "tvkSeCpuStep"), r.step);
    EXPECT_EQ(value_int(cpu, "tvkSeCpuSlot"), 6u);
    EXPECT_EQ(value_int(cpu, "tvkSeCpuStatus"), 2u);  // one processor, no map
    // The "!SIT" rows show 1 when there is no machine-check device; the EISA rows show 2 without
    // one.
    EXPECT_EQ(value_int(cpu, "tvkSeCpuThreshPassed"), 2u);
    ++unit;
  }
  EXPECT_EQ(eisa_cpu_object(1, "CPU,80486", 6, 0), nullptr);  // the row exists
  // With 0 as its first argument the call finds an existing row and makes none, so unit 0 is
  // returned and the unknown unit 9 below is not.
  EXPECT_NE(eisa_cpu_object(0, "", 0, 0), nullptr);
  EXPECT_EQ(eisa_cpu_object(0, "", 0, 9), nullptr);

  // Coprocessors: beside an 80386 at their own speed, else at the processor's.
  struct {
    // The unit of the processor row the coprocessor belongs to. Beside the 80486, SPD=25 is
    // ignored in favour of 50 and the type is 2; beside the 80386 the 25 counts and the type is 3.
    // An 80287 or a string without a name is refused.
    int cpu;
    const char* type;
    int result;
    std::uint32_t speed, kind;
  } fpus[] = {
      {0, "NPX,80387,SPD=25", 0, 50, 2},
      {1, "NPX;80387;SPD=25", 0, 25, 3},
      {0, "NPX,80287,SPD=25", -1, 0, 0},
      {0, "NPX,", -1, 0, 0},
  };
  // Advances after refused strings too, so a chip index is not reused and a failure cannot be
  // blamed on an existing row.
  int chip = 0;
  for (const auto& f : fpus) {
    SCOPED_TRACE(f.type);
    OBJECT_T* cpu = row("stdeq/cpu." + std::to_string(f.cpu));
    EXPECT_EQ(eisa_fpu_object(1, f.type, cpu, 6, chip), f.result);
    if (f.result == 0) {
      OBJECT_T* fpu = row("stdeq/fpu." + std::to_string(f.cpu) + "." + std::to_string(chip));
      ASSERT_NE(fpu, nullptr);
      EXPECT_EQ(value_text(fpu, "tvkSeFpuName"), "80387");
      EXPECT_EQ(value_int(fpu, "tvkSeFpuSpeed"), f.speed);
      EXPECT_EQ(value_int(fpu, "tvkSeFpuType"), f.kind);
      EXPECT_EQ(value_int(fpu, "tvkSeFpuChipIndex"), static_cast<std::uint32_t>(chip));
    }
    ++chip;
  }
  // A coprocessor needs a processor row to hang on; without one nothing is made.
  EXPECT_EQ(eisa_fpu_object(1, "NPX,80387", nullptr, 6, 9), -1);
}

TEST_F(stdeq_cpu, smbios_status_from_the_rom_masks) {
  // TKHCPF marks failed processors and TKHCPD disabled ones, a bit for each. In the second row 01
  // fails processor 0, while 05 = 0101 in binary disables 0 and 2. Processor 0 is in both and ends
  // as 4, processor 1 in neither as 2, processor 2 as 5. Unlike for the "!SIT" records, missing
  // masks mean ok here.
  struct {
    const char* what;
    int count;
    std::string variables;
    std::vector<std::uint32_t> status;
  } rows[] = {
      {"a single processor is ok whatever the masks say", 1, "[variable TKHCPF]\nvalue = 01\n", {2}},
      {"failed before disabled", 3,
       "[variable TKHCPF]\nvalue = 01\n[variable TKHCPD]\nvalue = 05\n", {4, 2, 5}},
      {"unreadable masks count as zero", 2, "", {2, 2}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    agent_cleanup();
    // A variable unrelated to the masks keeps the ROM present, so the last row tests unreadable
    // masks and not a missing ROM.
    rom("[variable TKHCIM]\nvalue = 10 00\n" + r.variables);
    ASSERT_EQ(init({}), 0);
    std::vector<cpu_record> list(static_cast<std::size_t>(r.count));
    for (int i = 0; i < r.count; ++i) {
      list[static_cast<std::size_t>(i)] = {};
      list[static_cast<std::size_t>(i)].unit = static_cast<std::uint32_t>(i);
      // The masks are looked up by this bit and not by the unit. The two are equal here, which
      // lets the expected list be read in unit order.
      list[static_cast<std::size_t>(i)].mask_bit = static_cast<std::uint8_t>(i);
      smbios_cpu_object(list[static_cast<std::size_t>(i)], i);
    }
    // The rows exist by now, made one by one above; this call fills in the status from the whole
    // list, because a single processor is treated differently.
    EXPECT_EQ(smbios_cpu_status(list), 0);
    for (int i = 0; i < r.count; ++i) {
      OBJECT_T* cpu = file_row("cpu." + std::to_string(i));
      ASSERT_NE(cpu, nullptr);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuStatus"), r.status[static_cast<std::size_t>(i)]) << i;
    }
  }
}

TEST_F(stdeq_cpu, cache_sizes_from_the_sit_record) {
  // Level 2 of unit 0 is at bytes 2 to 4: state 03, size 0x20 in steps of 16, which is 512, and
  // speed 0x0F, which is 15. Level 3 has its states in byte 10, four bits to a unit, and a word
  // for each unit from byte 13 on. The word 0x1408 of unit 1 holds the size 8 * 64 = 512 in its
  // low byte and the speed 0x14 = 20 in its high byte. A level that is known but has no usable
  // size still gets a row, with zeros.
  struct {
    const char* what;
    std::string record6;
    int unit;
    std::vector<std::pair<int, std::pair<std::uint32_t, std::uint32_t>>> caches;  // level: size, speed
  } rows[] = {
      {"level 2 present", "00 00 03 20 0F" + std::string(" 00") + "*16", 0, {{2, {512, 15}}}},
      {"level 2 known, not present", "00 00 02 20 0F 00*16", 0, {{2, {0, 0}}}},
      {"level 3 of unit 1 in the high nibble",
       "00*10 30 00 00 u16:0 u16:0x1408 00*4", 1, {{3, {512, 20}}}},
      {"level 3 there without a size", "00*10 01 00*10", 0, {{3, {0, 0}}}},
      {"a short record has no level 3", "00*10 03 00 00 u16:0x1408", 0, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    agent_cleanup();
    // The record is kept once read, so without this the new firmware would go unnoticed.
    forget_sit_cache();
    firmware(std::string(maker_firmware) + "[sit]\n[sit-record]\ntype = 6\ndata = " + r.record6 + "\n");
    ASSERT_EQ(init({}), 0);
    EXPECT_EQ(cpu_cache_sizes(r.unit), 0);
    for (int level : {2, 3}) {
      OBJECT_T* cache = row("stdeq/cache." + std::to_string(r.unit) + "." + std::to_string(level));
      auto it = std::find_if(r.caches.begin(), r.caches.end(), [level](const auto& c) { return c.first == level; });
      // A level missing from the case's list must have no row at all, which differs from a row of
      // size 0.
      if (it == r.caches.end()) {
        EXPECT_EQ(cache, nullptr) << level;
        continue;
      }
      ASSERT_NE(cache, nullptr) << level;
      EXPECT_EQ(value_int(cache, "tvkSeCpuCacheSize"), it->second.first);
      EXPECT_EQ(value_int(cache, "tvkSeCpuCacheSpeed"), it->second.second);
      EXPECT_EQ(value_int(cache, "tvkSeCpuCacheStatus"), 1u);
      EXPECT_EQ(value_int(cache, "tvkSeCpuCacheWritePolicy"), 1u);
    }
  }
}

TEST_F(stdeq_cpu, cache_sizes_from_the_isa_id_and_the_board_tables) {
  // Without EISA: the ISA system id word.
  struct {
    const char* id;
    std::uint32_t size;  // 0xFFFFFFFF: no row
  } isa[] = {{"0x0018", 64}, {"0x0030", 0}, {"0x0028", 0xFFFFFFFF}};
  for (const auto& r : isa) {
    SCOPED_TRACE(r.id);
    agent_cleanup();
    rom(std::string("[isa-system-id]\nebx = ") + r.id + "\necx = 0\n");
    ASSERT_EQ(init({}), 0);
    // Guards the premise of these cases: the ISA id is consulted only on a machine without EISA.
    ASSERT_NE(eisa_unavailable, 0);
    EXPECT_EQ(cpu_cache_sizes(0), 0);
    OBJECT_T* cache = row("stdeq/cache.0.2");
    if (r.size == 0xFFFFFFFF) {
      EXPECT_EQ(cache, nullptr);
    } else {
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(value_int(cache, "tvkSeCpuCacheSize"), r.size);
    }
  }
  // An unreadable id is an error, -1, while an id that says nothing about a cache, such as 0x0028
  // above, returns 0 without a row.
  std::remove((root_ / "/dev/vrom").c_str());
  EXPECT_EQ(cpu_cache_sizes(0), -1);  // the id cannot be read
  rom("[variable TKHCIM]\nvalue = 10 00\n");

  // An EISA board: its row in the first table, a later revision in the second.
  EXPECT_EQ(board_cache_units(0x0710), 4);
  EXPECT_EQ(board_cache_units(0x0720), 16);
  EXPECT_EQ(board_cache_units(0x1234), 0);
  // These globals are set by hand to lead cpu_cache_sizes away from the ISA id and to the board
  // tables.
  eisa_unavailable = 0;
  system_id_status = 0;
  // Three letters, then the product with its high byte first: 07 20 is 0x0720.
  const std::uint8_t id[5] = {'T', 'V', 'K', 0x07, 0x20};
  std::copy(std::begin(id), std::end(id), system_board_id);
  EXPECT_EQ(system_board_product(), 0x0720);
  EXPECT_EQ(cpu_cache_sizes(1), 0);
  EXPECT_EQ(value_int(row("stdeq/cache.1.2"), "tvkSeCpuCacheSize"), 1024u);
  // A row for this unit and level was just made from the board tables, so the second size is
  // refused.
  EXPECT_EQ(record_cache(1, 2, 64, 0, 1), -1);  // the first source keeps the row
}

TEST_F(stdeq_cpu, caches_pass_covers_every_processor_row) {
  // The EISA rows below are refused without a processor table, and the caches pass would then have
  // no processor to work on.
  processor_rom(2);
  eisa_unavailable = 0;
  system_id_status = 0;
  const std::uint8_t id[5] = {'T', 'V', 'K', 0x07, 0x10};
  std::copy(std::begin(id), std::end(id), system_board_id);
  ASSERT_NE(eisa_cpu_object(1, "CPU,80486,SPD=50", 6, 0), nullptr);
  ASSERT_NE(eisa_cpu_object(1, "CPU,80486,SPD=50", 6, 1), nullptr);
  EXPECT_EQ(processor_caches(), 0);
  EXPECT_EQ(value_int(row("stdeq/cache.0.2"), "tvkSeCpuCacheSize"), 256u);
  EXPECT_EQ(value_int(row("stdeq/cache.1.2"), "tvkSeCpuCacheSize"), 256u);
}

TEST_F(stdeq_cpu, micro_patches) {
  // An entry is 12 bytes: four of id, four of date, three of family and one more. The cases with
  // two entries or trailing bytes depend on this length.
  const std::string entry_a = "u32:0x11223344 05 12 D3 07 0F 02 09 00";
  const std::string entry_b = "u32:0x2E 09 03 D3 07 0F 02 07 00";
  // The first case holds both entries in type 199 and one in record 18. Two rows and no third show
  // that the \"!SIT\" record is not added to the SMBIOS ones. The five bytes after the entry in
  // record 18 are too few for another entry and give no row.
  struct {
    const char* what;
    std::string firmware;
    std::vector<std::uint32_t> ids;
  } rows[] = {
      {"SMBIOS type 199 before \"!SIT\" record 18",
       "[smbios]\n[structure]\ntype = 199\ndata = " + entry_a + " " + entry_b +
           "\n[structure]\ntype = 127\n[sit]\n[sit-record]\ntype = 18\ndata = " + entry_b + "\n",
       {0x11223344, 0x2E}},
      {"\"!SIT\" record 18", "[sit]\n[sit-record]\ntype = 18\ndata = " + entry_b + " 00*5\n", {0x2E}},
      {"a type 199 shorter than an entry", "[smbios]\n[structure]\ntype = 199\ndata = 01 02 03\n[structure]\ntype = 127\n", {}},
      {"neither", "", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    agent_cleanup();
    firmware(bare_firmware + r.firmware);
    ASSERT_EQ(init({}), 0);
    for (std::size_t i = 0; i < r.ids.size(); ++i) {
      OBJECT_T* patch = file_row("cpumicropatch." + std::to_string(i));
      ASSERT_NE(patch, nullptr) << i;
      // The index in the row starts at 1, the number in its file name at 0.
      EXPECT_EQ(value_int(patch, "tvkSiProcMicroPatchIndex"), static_cast<std::int64_t>(i) + 1);
      EXPECT_EQ(value_int(patch, "tvkSiProcMicroPatchId"), r.ids[i]);
    }
    // The next number must be free, which catches a surplus entry, and any entry at all where none
    // is expected.
    EXPECT_FALSE(stdeq_file_exists("cpumicropatch." + std::to_string(r.ids.size())));
  }
}

TEST_F(stdeq_cpu, micro_patch_date_and_family_bytes) {
  agent_cleanup();
  firmware(std::string(bare_firmware) +
           "[smbios]\n[structure]\ntype = 199\ndata = u32:7 05 12 D3 07 0F 02 09 AA\n[structure]\ntype = 127\n");
  ASSERT_EQ(init({}), 0);
  OBJECT_T* patch = row("stdeq/cpumicropatch.0");
  ASSERT_NE(patch, nullptr);
  // Month and day keep their places, but the year changes its byte order: D3 07 is stored low byte
  // first, 0x07D3 = 2003, and the row has 07 D3. The time of day is filled with zeros.
  EXPECT_EQ(value_raw(patch, "tvkSiProcMicroPatchDate"), (bytes{0x05, 0x12, 0x07, 0xD3, 0, 0, 0}));
  // The last byte of the entry, AA here so that it would show, is not part of the family.
  EXPECT_EQ(value_raw(patch, "tvkSiProcMicroPatchFamily"), (bytes{0x0F, 0x02, 0x09}));
}

}  // namespace
