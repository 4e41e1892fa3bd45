// The memory module readers: the slot scan chain through the simulated ports, the board
// family readers on their configuration words, the "!SIT" memory records and the order of
// the sources.
#include "agents/stdeq/memodule.h"

#include <cstdio>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/smbios.h"
#include "agents/stdeq/cpu.h"
#include "agents/stdeq/sit_cache.h"
#include "agents/stdeq/stdeq.h"
#include "agents/stdeq/tables.h"
#include "tests/agents/stdeq/stdeq_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using stdeq_test::row;
using stdeq_test::value_int;

const std::string bare_firmware =
    "[region]\nbase = 0x400\nsize = 0x100\ndata = 00*14 C0 9F\n"
    "[region]\nbase = 0xFFFEA\ndata = \"TORVEK\"\n";

// The extended BIOS data area at 0x9FC00 with the configuration words at 0x9C and 0xA4.
std::string ebda(std::uint32_t word, std::uint32_t word_a4 = 0) {
  char text[128];
  std::snprintf(text, sizeof text,
                "[region]\nbase = 0x9FC00\nsize = 0x400\ndata = 00*156 u32:0x%X 00*4 u32:0x%X\n",
                word, word_a4);
  return text;
}

struct module {
  std::string name;  // "B.M"
  std::uint32_t size_kb, speed, type;
};

class stdeq_memodule : public stdeq_test::stdeq_fixture {
 protected:
  void SetUp() override {
    stdeq_fixture::SetUp();
    ASSERT_EQ(init({}), 0);
  }
  void fresh(const std::string& firmware_text) {
    agent_cleanup();
    forget_sit_cache();
    firmware(firmware_text);
    ASSERT_EQ(init({}), 0);
  }
  void chain(const std::string& bytes) {
    ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/port",
                                      "[port 0xC64]\nread = 00\n[port 0xC63]\nread = " + bytes + "\n"));
  }
  // Processor 0's row in that slot, as the processor sources leave it.
  void processor_zero(int slot) {
    OBJECT_T* cpu = define_cpu_object(0);
    ASSERT_NE(cpu, nullptr);
    item_set_u32(row_attribute(cpu, CPU_SLOT), static_cast<std::uint32_t>(slot));
  }
  void expect_modules(const std::vector<module>& modules) {
    for (const auto& m : modules) {
      OBJECT_T* r = row("stdeq/memodule." + m.name);
      ASSERT_NE(r, nullptr) << m.name;
      EXPECT_EQ(value_int(r, "tvkSiMemModuleSize"), m.size_kb) << m.name;
      EXPECT_EQ(value_int(r, "tvkSiMemModuleSpeed"), m.speed) << m.name;
      EXPECT_EQ(value_int(r, "tvkSiMemModuleType"), m.type) << m.name;
    }
  }
  int memodule_rows() {
    int n = 0;
    for (int b = 0; b < 16; ++b)
      for (int m = 0; m < 16; ++m)
        n += row("stdeq/memodule." + std::to_string(b) + "." + std::to_string(m)) != nullptr;
    return n;
  }
};

TEST_F(stdeq_memodule, chain_bytes) {
  chain("41 16 26 0A 03");
  std::uint32_t total = 0;
  EXPECT_EQ(read_scan_chain_modules(8, 6, &total), 0);
  EXPECT_EQ(total, 170u);
  expect_modules({{"8.0", 8192, 100, 3},     // 0x41: low nibble 8 MB at 100 ns,
                  {"8.1", 2048, 80, 3},      //       high nibble 2 MB at 80 ns
                  {"8.2", 32768, 80, 4},     // 0x16: a 32 MB double module,
                  {"8.4", 131072, 80, 4}});  // the next from a new byte (0x26)
  EXPECT_EQ(row("stdeq/memodule.8.3"), nullptr);
  total = 0;
  EXPECT_EQ(read_scan_chain_modules(9, 3, &total), 0);
  expect_modules({{"9.0", 8192, 0, 4},   // 0x0A: 8 MB double, no speed
                  {"9.2", 0, 100, 3}});  // 0x03: 0 MB single
  EXPECT_EQ(total, 8u);
}

TEST_F(stdeq_memodule, scan_chain_readers) {
  struct {
    const char* what;
    std::uint16_t product;
    std::string bytes;
    std::vector<module> modules;
    int rows;
  } cases[] = {
      {"reader 1, system board slots", 0x0710, "00 41 16", {{"8.0", 8192, 100, 3}, {"8.2", 32768, 80, 4}}, 3},
      {"reader 1, a processor identifier and three boards", 0x0711,
       "94 77 55 55 00 00 00 0F 00 00",
       {{"8.0", 8192, 80, 3}, {"8.3", 8192, 80, 3}, {"11.5", 2048, 100, 3}, {"15.0", 0, 0, 3},
        {"15.1", 2048, 100, 3}},
       16},
      {"reader 2 skips the processor identifier", 0x0610, "77 41 00 00", {{"9.0", 8192, 100, 3}}, 6},
      {"reader 3", 0x0620, "41 00 00", {{"9.0", 8192, 100, 3}, {"9.1", 2048, 80, 3}}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh(bare_firmware);
    chain(c.bytes);
    EXPECT_EQ(read_family_modules(c.product), 0);
    expect_modules(c.modules);
    EXPECT_EQ(memodule_rows(), c.rows);
  }
  // Without the port file no read succeeds: the chain request reports it.
  fresh(bare_firmware);
  std::remove((root_ / "/dev/port").c_str());
  tvk::test::stderr_capture err;
  EXPECT_EQ(read_family_modules(0x0710), -1);
  EXPECT_NE(err.text().find("request_slot_scan_chain: failed"), std::string::npos) << err.text();
  EXPECT_EQ(memodule_rows(), 0);
}

TEST_F(stdeq_memodule, configuration_word_readers) {
  struct {
    const char* what;
    std::uint16_t product;
    std::uint32_t word, word_a4;
    std::vector<module> modules;
    int rows;
  } cases[] = {
      {"reader 5", 0x0720, 0x43, 0, {{"0.1", 12288, 0, 5}, {"0.2", 0, 0, 5}, {"0.4", 0, 0, 5}}, 4},
      {"reader 5, all four", 0x0721, 0x0F010203, 0,
       {{"0.1", 4096, 0, 5}, {"0.2", 2048, 0, 5}, {"0.3", 1024, 0, 5}, {"0.4", 16384 * 1024, 0, 5}}, 4},
      {"reader 6", 0x0730, 0, 0x25, {{"0.0", 16384, 60, 5}, {"0.1", 16384, 80, 5}, {"0.3", 16384, 60, 5}}, 4},
      {"reader 6, size 0 has no speed", 0x0730, 0, 0xF0, {{"0.0", 0, 0, 5}}, 4},
      {"reader 6, no modules", 0x0731, 0, 0x0F, {}, 0},
      {"reader 7", 0x0740, 0xE4, 0, {{"0.0", 1024, 0, 5}, {"0.1", 6144, 0, 5}, {"0.3", 0, 0, 5}}, 4},
      {"no reader", 0x1234, 0x43, 0x25, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh(bare_firmware + ebda(c.word, c.word_a4));
    EXPECT_EQ(read_family_modules(c.product), c.product == 0x1234 ? 1 : 0);
    expect_modules(c.modules);
    EXPECT_EQ(memodule_rows(), c.rows);
  }
  fresh(bare_firmware);  // no extended BIOS data area
  EXPECT_EQ(read_family_modules(0x0720), -1);
}

TEST_F(stdeq_memodule, reader_4_needs_the_board_in_slot_9) {
  fresh(bare_firmware + ebda(0xE4000000));
  EXPECT_EQ(read_family_modules(0x0630), 0);
  EXPECT_EQ(memodule_rows(), 0);
  OBJECT_T* slot = slot_object(ROW_CREATE, 9);
  ASSERT_NE(slot, nullptr);
  row_set_text(slot, SLOT_BOARD_ID, "TVK0601");
  EXPECT_EQ(read_family_modules(0x0630), 0);
  // Reversed: the first half module is the word's top two bits.
  expect_modules({{"9.0", 6144, 0, 5}, {"9.1", 1024, 0, 5}, {"9.7", 0, 0, 5}});
  EXPECT_EQ(memodule_rows(), 8);
}

TEST_F(stdeq_memodule, reader_8_groups) {
  struct {
    const char* what;
    std::uint16_t product;
    std::uint32_t word;
    std::string bytes;  // c0 c1, then four more (the last is c2)
    const char* board;  // the processor/memory board in the slot, or none
    std::vector<module> modules;
    int rows;
  } cases[] = {
      {"two groups", 0x0750, 0x2143, "00 02 00 00 00 07", nullptr,
       {{"0.0", 3072, 0, 5}, {"0.3", 3072, 0, 5}, {"0.4", 0, 0, 5}, {"0.7", 0, 0, 5}}, 8},
      {"c1 bit 1 clear moves bits 4-11 up", 0x0750, 0x43, "00 00 00 00 00 07", nullptr,
       {{"0.0", 1024, 0, 5}, {"0.4", 2048, 0, 5}}, 8},
      {"four groups on the four-group board", 0x0750, 0x43210043, "00 02 00 00 00 07", "TVK0652",
       {{"0.0", 3072, 0, 5}, {"9.0", 0, 0, 5}, {"9.4", 3072, 0, 5}}, 16},
      {"c2 moves bits 20-27 up", 0x0750, 0x04300043, "00 02 00 00 00 00", "TVK0652",
       {{"9.0", 0, 0, 5}, {"9.4", 3072, 0, 5}}, 16},
      {"another board has two groups", 0x0760, 0x43210043, "00 02 00 00 00 07", "TVK0601",
       {{"0.0", 3072, 0, 5}}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh(bare_firmware + ebda(c.word));
    chain(c.bytes);
    if (c.board != nullptr) {
      OBJECT_T* slot = slot_object(ROW_CREATE, c.product == 0x0750 ? 9 : 13);
      ASSERT_NE(slot, nullptr);
      row_set_text(slot, SLOT_BOARD_ID, c.board);
    }
    EXPECT_EQ(read_family_modules(c.product), 0);
    expect_modules(c.modules);
    EXPECT_EQ(memodule_rows(), c.rows);
  }
}

TEST_F(stdeq_memodule, family_table_groups) {
  int per_reader[9] = {};
  for (int product = 0; product < 0x10000; ++product)
    ++per_reader[family_reader_of(static_cast<std::uint16_t>(product))];
  const int expected[9] = {0x10000 - 25, 2, 1, 2, 4, 6, 2, 4, 4};
  for (int r = 0; r < 9; ++r) EXPECT_EQ(per_reader[r], expected[r]) << r;
  EXPECT_EQ(mb_of_code(0), 0u);
  EXPECT_EQ(mb_of_code(1), 1u);
  EXPECT_EQ(mb_of_code(15), 16384u);
}

const std::string record6 = "[sit-record]\ntype = 6\ndata = 00*6 u16:64 00*13\n";

TEST_F(stdeq_memodule, sit_module_lists_in_two_occurrences) {
  // Entries: module, board, size MB, speed, type code, technology code, two spare bytes.
  fresh(bare_firmware + "[sit]\n" + record6 +
        "[sit-record]\ntype = 129\ndata = 02 00 06 u16:32 3C 01 01 00 00 01 06 u16:32 3C 01 01 00 00\n"
        "[sit-record]\ntype = 129\ndata = 01 00 00 u16:16 46 00 07 00 00\n");
  EXPECT_EQ(read_sit_module_lists(), -1);  // processor 0 is not there yet
  processor_zero(6);
  EXPECT_EQ(read_sit_module_lists(), 0);
  expect_modules({{"6.0", 32768, 60, 6}, {"6.1", 32768, 60, 6}, {"0.0", 16384, 70, 5},
                  // the processor board's own memory after the modules counted on its slot
                  {"6.2", 65536, 0, 2}});
  EXPECT_EQ(value_int(row("stdeq/memodule.6.0"), "tvkSiMemModuleTechnology"), 3);
  EXPECT_EQ(value_int(row("stdeq/memodule.0.0"), "tvkSiMemModuleTechnology"), 1);  // 9: other
  EXPECT_EQ(memodule_rows(), 4);
}

TEST_F(stdeq_memodule, sit_memory_table_and_the_source_order) {
  // Entries: board and module - 1, size MB, speed, technology code (bits 7-5) and type code.
  const std::string record8 =
      "[sit-record]\ntype = 8\ndata = 03 60 20 3C 21 61 20 3C 21 00 10 46 00\n";
  fresh(bare_firmware + "[sit]\n" + record6 + record8);
  processor_zero(6);
  EXPECT_EQ(read_memory_modules(), 0);
  expect_modules({{"6.1", 32768, 60, 6}, {"6.2", 32768, 60, 6}, {"0.1", 16384, 70, 5},
                  {"6.3", 65536, 0, 2}});  // the processor board's module replaces none
  EXPECT_EQ(value_int(row("stdeq/memodule.6.1"), "tvkSiMemModuleTechnology"), 3);
  EXPECT_EQ(memodule_rows(), 4);

  // A table whose entries end early: only the whole ones count.
  fresh(bare_firmware + "[sit]\n" + record6 + "[sit-record]\ntype = 8\ndata = 09 60 20 3C 21 61\n");
  processor_zero(6);
  EXPECT_EQ(read_sit_memory_table(), 0);
  EXPECT_EQ(memodule_rows(), 2);  // 6.1 and the processor board's 6.2

  // With SMBIOS memory nothing else is read.
  fresh(bare_firmware +
        "[smbios]\n[structure]\ntype = 16\nhandle = 0x1000\ndata = 03 03 06 u32:0 u16:0xFFFE u16:1\n"
        "[structure]\ntype = 17\ndata = u16:0x1000 u16:0xFFFE u16:72 u16:64 u16:512 09 00 01 02 12 "
        "u16:0x80 u16:266\nstring = \"DIMM 3\"\n[structure]\ntype = 127\n[sit]\n" +
        record6 + record8);
  processor_zero(6);
  EXPECT_EQ(read_memory_modules(), 0);
  expect_modules({{"0.3", 524288, 0, 8}});
  EXPECT_EQ(memodule_rows(), 1);
}

}  // namespace
