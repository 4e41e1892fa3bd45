// The SMBIOS decoders on firmware tables the tests build: processors in walk order with
// their places, designers, cores and caches; memory devices with and without the maker's
// place structure; slots, the enclosure, the chassis form factor and the vendor signature.
#include "agents/stdeq/smbios_decode.h"

#include <cstdio>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/smbios.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"

namespace {

using stdeq_test::bare_firmware;
using stdeq_test::hex;
using stdeq_test::row;
using stdeq_test::value_int;
using stdeq_test::value_text;
using bytes = std::vector<std::uint8_t>;


// Offsets are those of the whole structure, while the vector begins after the 4-byte header, hence
// the subtraction. The low byte goes first: offset 0x12 fills elements 14 and 15.
void put16(bytes& b, int offset, std::uint16_t v) {
  b[static_cast<std::size_t>(offset - 4)] = static_cast<std::uint8_t>(v);
  b[static_cast<std::size_t>(offset - 3)] = static_cast<std::uint8_t>(v >> 8);
}
void put8(bytes& b, int offset, std::uint8_t v) { b[static_cast<std::size_t>(offset - 4)] = v; }

// The defaults describe a populated Xeon with no caches, so a test names only what it varies.
// Designated initializers must follow the order of these fields, which matters when one is moved
// or added.
struct processor {
  std::uint16_t handle;
  std::uint8_t family = 0xB3;
  bool populated = true;
  std::uint8_t kind = 3;  // central processor
  std::string designation = "Proc 1";
  std::string manufacturer = "Intel";
  std::uint16_t speed = 2800;
  // 0xFFFF stands for "no cache structure" in the cache handles.
  std::uint16_t level2 = 0xFFFF;
  std::uint16_t level3 = 0xFFFF;
  // The length counts the 4-byte header. 0x26 is just enough for the thread count at 0x25; smaller
  // values imitate the shorter structures of older tables.
  int length = 0x26;
  std::uint8_t cores = 0, enabled = 0, threads = 0;
};

// Offsets 4 and 7 hold string numbers 1 and 2, so the designation has to be written before the
// manufacturer at the end.
std::string processor_section(const processor& p) {
  bytes b(static_cast<std::size_t>(p.length - 4), 0);
  put8(b, 4, 1);
  put8(b, 5, p.kind);
  put8(b, 6, p.family);
  put8(b, 7, 2);
  b[8 - 4] = 0x29;  // stepping 9
  put16(b, 0x12, 133);
  put16(b, 0x16, p.speed);
  // 0x41 is the populated bit 0x40 with status 1. With 0x00 the socket is described but empty.
  put8(b, 0x18, p.populated ? 0x41 : 0x00);
  // A word at 0x1A also occupies 0x1B, so the length must reach 0x1C before it is written. The
  // single bytes further down need the length to exceed their own offset. Without these conditions
  // a short structure would be written past its end.
  if (p.length >= 0x1C) put16(b, 0x1A, 0xFFFF);
  if (p.length >= 0x1E) put16(b, 0x1C, p.level2);
  if (p.length >= 0x20) put16(b, 0x1E, p.level3);
  if (p.length > 0x23) put8(b, 0x23, p.cores);
  if (p.length > 0x24) put8(b, 0x24, p.enabled);
  if (p.length > 0x25) put8(b, 0x25, p.threads);
  char handle[16];
  std::snprintf(handle, sizeof handle, "0x%04X", p.handle);
  return "[structure]\ntype = 4\nhandle = " + std::string(handle) + "\ndata = " + hex(b) +
         "\nstring = \"" + p.designation + "\"\nstring = \"" + p.manufacturer + "\"\n";
}

// The strings are numbered from 1 in the order given, and the data refers to them by those
// numbers. The handle is text, so a test can repeat the same spelling in a structure that points
// to it.
std::string structure(int type, const std::string& handle, const std::string& data,
                      const std::vector<std::string>& strings = {}) {
  std::string s = "[structure]\ntype = " + std::to_string(type) + "\nhandle = " + handle +
                  "\ndata = " + data + "\n";
  for (const auto& t : strings) s += "string = \"" + t + "\"\n";
  return s;
}

class stdeq_smbios : public stdeq_test::stdeq_fixture {
 protected:
  // The agent is started here so that table() has something to clean up, and so that tests that
  // build no table still run with an initialized agent.
  void SetUp() override {
    stdeq_fixture::SetUp();
    ASSERT_EQ(init({}), 0);
  }
  // A new start on a table of these structures (the start decodes it once already).
  void table(const std::string& structures, const std::string& regions = "") {
    // The structures go between the section header and a type 127 structure, which marks the end
    // of the table. Since init() already decodes them, a test that calls a decoder afterwards runs
    // it a second time on the same table, and rows or list entries must not pile up.
    firmware(bare_firmware + regions + "[smbios]\n" + structures + "[structure]\ntype = 127\n");
    agent_cleanup();
    ASSERT_EQ(init({}), 0);
    ASSERT_EQ(smbios_present(), 1);
  }
  // Nothing needs resetting between rows, because table() restarts the agent itself.
  void fresh() {}
};

TEST_F(stdeq_smbios, processors_in_walk_order) {
  // Units are numbered from the end of the table, so with "Proc 1" and "Proc 2" unit 0 is on
  // socket 2. Mask bits count sockets instead of units: an empty "Proc 2" between two processors
  // still uses bit 1, which leaves unit 1 with bit 2. Slot 0 and socket 1 apply when the
  // designation gives no number.
  struct expect {
    int unit;
    std::uint32_t mask_bit, slot, socket;
  };
  struct {
    const char* what;
    std::vector<processor> processors;
    std::vector<expect> rows;
  } cases[] = {
      {"the last structure is unit 0",
       {{.handle = 0x400, .designation = "Proc 1"}, {.handle = 0x401, .designation = "Proc 2"}},
       {{0, 0, 0, 2}, {1, 1, 0, 1}}},
      {"an unpopulated socket between keeps its mask bit",
       {{.handle = 0x400, .designation = "Proc 1"},
        {.handle = 0x401, .populated = false, .designation = "Proc 2"},
        {.handle = 0x402, .designation = "Proc 3"}},
       {{0, 0, 0, 3}, {1, 2, 0, 1}}},
      {"other processors use no mask bit",
       {{.handle = 0x400, .designation = "SLOT 3 Proc 1"}, {.handle = 0x401, .kind = 4}},
       {{0, 0, 3, 1}}},
      {"a designation without numbers keeps the defaults",
       {{.handle = 0x400, .designation = "CPU socket"}}, {{0, 0, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    std::string s;
    for (const auto& p : c.processors) s += processor_section(p);
    table(s);
    EXPECT_EQ(decode_smbios_processors(), 1);
    // The list holds populated central processors alone; an empty socket or a processor of another
    // kind has no entry.
    ASSERT_EQ(smbios_processor_list().size(), c.rows.size());
    for (const auto& e : c.rows) {
      const cpu_record& r = smbios_processor_list()[static_cast<std::size_t>(e.unit)];
      EXPECT_EQ(r.mask_bit, e.mask_bit) << e.unit;
      OBJECT_T* cpu = row("stdeq/cpu." + std::to_string(e.unit));
      ASSERT_NE(cpu, nullptr);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuSlot"), e.slot) << e.unit;
      EXPECT_EQ(value_int(cpu, "tvkSeCpuSocketNumber"), e.socket) << e.unit;
      // From here on the values are the fixed ones of processor_section(); the step 9 is the low
      // half of the byte 0x29.
      EXPECT_EQ(value_int(cpu, "tvkSeCpuSpeed"), 2800);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuExtSpeed"), 133);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuStep"), 9);
      EXPECT_EQ(value_int(cpu, "tvkSeCpuThreshPassed"), 2);
      EXPECT_EQ(value_text(cpu, "tvkSeCpuName"), "Intel Xeon");
    }
    // The unit after the last one has no row, so a skipped socket has not been given a row of its
    // own.
    EXPECT_EQ(row("stdeq/cpu." + std::to_string(c.rows.size())), nullptr);
  }
  fresh();
  table(structure(0, "0x0000", "01 02 u16:0xE000 03 0f u32:0 u32:0 01 00"));
  EXPECT_EQ(decode_smbios_processors(), 0);  // no processor structure
}

TEST_F(stdeq_smbios, place_structure_before_the_designation) {
  struct {
    // The bytes are the handle of the processor, two zeros, the slot and the socket. Once a
    // structure names the processor, the designation "slot 3 proc 4" is out of use even for a part
    // that is not given: FF as the slot results in 0, not 3.
    const char* place;  // type 197 data, or empty
    std::uint32_t slot, socket;
  } rows[] = {
      {"u16:0x0400 00 00 05 02", 5, 2},
      {"u16:0x0400 00 00 FF 02", 0, 2},  // 0xFF: not given, the default stays
      {"u16:0x0400 00 00 05 FF", 5, 1},
      {"u16:0x0401 00 00 05 02", 3, 4},  // another processor's: the designation counts
      {"", 3, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.place);
    fresh();
    std::string place = *r.place != '\0' ? structure(197, "0xC500", r.place) : "";
    table(processor_section({.handle = 0x400, .designation = "slot 3 proc 4"}) + place);
    decode_smbios_processors();
    EXPECT_EQ(value_int(row("stdeq/cpu.0"), "tvkSeCpuSlot"), r.slot);
    EXPECT_EQ(value_int(row("stdeq/cpu.0"), "tvkSeCpuSocketNumber"), r.socket);
  }
}

TEST_F(stdeq_smbios, designers_coprocessors_cores_and_threads) {
  // The cores reported are the enabled ones, so 2 cores with 0 enabled give 0. A length of 0x23
  // ends before the counts, and both stay 0 although the row asks for 4 cores. A manufacturer that
  // matches no known designer gives 1.
  struct {
    processor p;
    std::uint32_t designer;
    const char* coprocessor;
    std::uint32_t cores, threads;
  } rows[] = {
      {{.handle = 0x400, .manufacturer = "intel(R) Corporation", .cores = 4, .enabled = 4, .threads = 8},
       2, "FPU", 4, 8},
      {{.handle = 0x400, .family = 0x19, .manufacturer = "AuthenticAMD", .cores = 2, .enabled = 0},
       3, "Unknown", 0, 0},
      {{.handle = 0x400, .family = 0x0A, .manufacturer = "TORVEK Computers", .length = 0x23, .cores = 4},
       7, "80387", 0, 0},
      {{.handle = 0x400, .family = 0x09, .manufacturer = "Acme"}, 1, "80387", 0, 0},
      {{.handle = 0x400, .family = 0x82, .manufacturer = "cyrix"}, 4, "FPU", 0, 0},
      {{.handle = 0x400, .family = 0x44, .manufacturer = "Unbranded", .length = 0x1A}, 1, "Unknown", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.p.manufacturer);
    fresh();
    // A processor with cores first: the one decoded later must not keep them.
    table(processor_section(r.p) +
          processor_section({.handle = 0x4FF, .cores = 9, .enabled = 9, .threads = 9}));
    decode_smbios_processors();
    // The processor under test comes first in the table and is therefore unit 1; the one with nine
    // cores is last and becomes unit 0.
    OBJECT_T* cpu = row("stdeq/cpu.1");
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(value_int(cpu, "tvkSeCpuDesigner"), r.designer);
    EXPECT_EQ(value_int(cpu, "tvkSeCpuCore"), r.cores);
    EXPECT_EQ(value_int(cpu, "tvkSeCPUCoreMaxThreads"), r.threads);
    EXPECT_EQ(value_int(cpu, "tvkSeCPUCoreIndex"), 0);
    OBJECT_T* fpu = row("stdeq/fpu.1.0");
    ASSERT_NE(fpu, nullptr);
    EXPECT_EQ(value_text(fpu, "tvkSeFpuName"), r.coprocessor);
    EXPECT_EQ(value_int(fpu, "tvkSeFpuType"), 2);
    EXPECT_EQ(value_int(fpu, "tvkSeFpuSpeed"), 2800);
  }
  EXPECT_STREQ(smbios_family_name(0xB5), "Intel Xeon MP");
  EXPECT_STREQ(smbios_family_name(0x44), "Other");
}

TEST_F(stdeq_smbios, caches_sizes_levels_and_policies) {
  // The configuration word carries level and policy. In 0x0181 the low three bits are 1, which is
  // level 2, and bits 8 and 9 are 1, which gives policy 2. The second size has its top bit set and
  // so counts in units of 64 KB: 0x8010 is 16 times 64, or 1024.
  struct {
    const char* cache;  // type 7 data
    int level;
    std::uint32_t size, speed, policy;
  } rows[] = {
      {"01 u16:0x0181 u16:512 u16:512 u16:2 u16:2 0A 05 05 07", 2, 512, 10, 2},
      {"01 u16:0x0082 u16:0x8010 u16:0x8010 u16:2 u16:2 00 05 05 07", 3, 1024, 0, 3},
      {"01 u16:0x0281 u16:256 u16:256 u16:2 u16:2 00 05 05 07", 2, 256, 0, 1},
      {"01 u16:0x0381 u16:256 u16:256", 2, 256, 0, 1},  // a short structure: no speed
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cache);
    fresh();
    // The level 3 handle points to a slot structure, not a cache, and must be passed over.
    table(processor_section({.handle = 0x400, .level2 = 0x700, .level3 = 0x701}) +
          structure(7, "0x0700", r.cache) + structure(9, "0x0701", "01 0e 05 04 04 u16:1 0c 00"));
    decode_smbios_processors();
    // The level in the row name comes from the cache structure itself. In the second case the
    // processor's level 2 handle leads to a cache that says level 3, and the row is cache.0.3.
    OBJECT_T* cache = row("stdeq/cache.0." + std::to_string(r.level));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(value_int(cache, "tvkSeCpuCacheSize"), r.size);
    EXPECT_EQ(value_int(cache, "tvkSeCpuCacheSpeed"), r.speed);
    EXPECT_EQ(value_int(cache, "tvkSeCpuCacheWritePolicy"), r.policy);
    EXPECT_EQ(value_int(cache, "tvkSeCpuCacheStatus"), 1);
    EXPECT_EQ(value_int(cache, "tvkSeCpuCacheLevelIndex"), r.level);
  }
  // A handle that names no cache structure makes no row.
  int rows_made = 0;
  for (int level = 1; level <= 8; ++level)
    rows_made += row("stdeq/cache.0." + std::to_string(level)) != nullptr ? 1 : 0;
  EXPECT_EQ(rows_made, 1);
}

TEST_F(stdeq_smbios, more_processors_than_the_list_once_held) {
  std::string s;
  // The structures are walked from the last, so the first one built becomes unit 19 with mask bit
  // 19.
  for (int i = 0; i < 20; ++i)
    s += processor_section({.handle = static_cast<std::uint16_t>(0x400 + i), .designation = "x"});
  table(s);
  decode_smbios_processors();
  EXPECT_EQ(smbios_processor_list().size(), 20u);
  EXPECT_NE(row("stdeq/cpu.19"), nullptr);
  EXPECT_EQ(smbios_processor_list()[19].mask_bit, 19);
}

// A memory device: array handle, size word, form factor, locator string 1, detail, speed.
std::string device(const std::string& handle, const std::string& array, const std::string& size,
                   int form_factor, const std::string& detail, const std::string& locator,
                   const std::string& extended = "") {
  // The form factor has to appear as a two-digit hex byte, so 13 becomes "0D".
  char ff[4];
  std::snprintf(ff, sizeof ff, "%02X", form_factor);
  std::string data = "u16:" + array + " u16:0xFFFE u16:72 u16:64 u16:" + size + " " + ff +
                     " 00 01 02 12 u16:" + detail + " u16:266";
  // Without an extended size the structure ends after the speed, as older tables do. With one,
  // five filler bytes bring the value to its place at 0x1C.
  if (!extended.empty()) data += " 00 00 00 00 00 u32:" + extended;  // 0x17-0x1B, then 0x1C
  return structure(17, handle, data, {locator, "Bank 0"});
}

TEST_F(stdeq_smbios, memory_devices) {
  // Sizes come out in KB. The size word 0x8400 has the top bit set and means 1024 KB, while 0x0200
  // means 512 MB, or 524288 KB. 0 and 0xFFFF both give 0. 0x7FFF refers to the extended size in
  // MB, and gives 0 if the structure is too short to hold it.
  struct expect {
    std::string name;
    std::uint32_t size, type, technology, frequency;
  };
  // Row names end in slot and module. "SLOT 2 DIMM 1" gives 2.1, and a locator without numbers
  // falls back on the position, so the third device becomes 0.3. In the last case the type 202
  // structure names device 0x1102 and replaces "DIMM 8" with 5.6. "DIMM 7" of the second array has
  // no slot number and is listed under 1.
  struct {
    const char* what;
    std::string structures;
    std::vector<expect> rows;
  } cases[] = {
      {"sizes and locators",
       structure(16, "0x1000", "03 03 06 u32:0 u16:0xFFFE u16:4") +
           device("0x1100", "0x1000", "0x8400", 9, "0x0080", "DIMM 4") +
           device("0x1101", "0x1000", "0x0200", 13, "0x0008", "SLOT 2 DIMM 1") +
           device("0x1102", "0x1000", "0", 3, "0x0200", "empty") +
           device("0x1103", "0x1000", "0xFFFF", 14, "0x0000", "DIMM 9"),
       {{"memodule.0.4", 1024, 8, 5, 266},
        {"memodule.2.1", 524288, 9, 2, 266},
        {"memodule.0.3", 0, 5, 3, 266},
        {"memodule.0.9", 0, 11, 1, 266}}},
      {"extended size",
       structure(16, "0x1000", "03 03 06 u32:0 u16:0xFFFE u16:2") +
           device("0x1100", "0x1000", "0x7FFF", 9, "0x0080", "x", "0x8000") +
           device("0x1101", "0x1000", "0x7FFF", 9, "0x0080", "x"),
       {{"memodule.0.1", 32768u * 1024u, 8, 5, 266}, {"memodule.0.2", 0, 8, 5, 266}}},
      {"the maker's place before the locator; other arrays and uses",
       structure(16, "0x1000", "03 04 06 u32:0 u16:0xFFFE u16:1") +  // video memory
           structure(16, "0x1001", "03 03 06 u32:0 u16:0xFFFE u16:2") +
           device("0x1100", "0x1000", "0x0400", 9, "0x0080", "DIMM 7") +
           device("0x1101", "0x1001", "0x0400", 9, "0x0080", "DIMM 7") +
           device("0x1102", "0x1001", "0x0400", 9, "0x0080", "DIMM 8") +
           structure(202, "0xCA00", "u16:0x1102 05 06"),
       {{"memodule.1.7", 1048576, 8, 5, 266}, {"memodule.5.6", 1048576, 8, 5, 266}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    table(c.structures);
    EXPECT_EQ(decode_smbios_memory(), 1);
    for (const auto& e : c.rows) {
      OBJECT_T* m = row("stdeq/" + e.name);
      ASSERT_NE(m, nullptr) << e.name;
      EXPECT_EQ(value_int(m, "tvkSiMemModuleSize"), e.size) << e.name;
      EXPECT_EQ(value_int(m, "tvkSiMemModuleType"), e.type) << e.name;
      EXPECT_EQ(value_int(m, "tvkSiMemModuleTechnology"), e.technology) << e.name;
      EXPECT_EQ(value_int(m, "tvkSiMemModuleFrequency"), e.frequency) << e.name;
    }
  }
  // This depends on the table of the last case, so it has to stay before the next table().
  EXPECT_EQ(row("stdeq/memodule.0.7"), nullptr);  // the video array's device
  fresh();
  table(structure(0, "0x0000", "01 02 u16:0xE000 03 0f u32:0 u32:0 01 00"));
  EXPECT_EQ(decode_smbios_memory(), 0);
}

TEST_F(stdeq_smbios, locator_numbers) {
  // The key must stand as a whole word with a number behind it: "DIMMS 4" fails, "dimm\t#12" gives
  // 12 in spite of case, tab and sign, and digits end at the first other character, so "7a" is 7.
  struct {
    const char* text;
    const char* key;
    int found;
    std::uint32_t number;
  } rows[] = {
      {"DIMM 4", "DIMM", 1, 4},      {"dimm\t#12", "DIMM", 1, 12}, {"SLOT 3 Proc 1", "Proc", 1, 1},
      {"SLOT A", "SLOT", 0, 99},     {"DIMM", "DIMM", 0, 99},     {"DIMMS 4", "DIMM", 0, 99},
      {"Proc 2", "SLOT", 0, 99},     {"", "SLOT", 0, 99},         {"x DIMM 7a", "DIMM", 1, 7},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // The start value 99 shows that a failed search leaves the caller's number untouched, which
    // lets callers keep a default.
    std::uint32_t n = 99;
    EXPECT_EQ(find_locator_number(r.text, r.key, &n), r.found);
    EXPECT_EQ(n, r.number);
  }
  std::string long_text(300, 'x');
  // The key fills positions 251 to 254, the last ones searched, and the digit at 256 lies outside,
  // so the key is there but its number is not.
  long_text.replace(250, 6, " DIMM ");
  long_text.replace(256, 1, "5");  // beyond the 255 characters searched
  std::uint32_t n = 99;
  EXPECT_EQ(find_locator_number(long_text.c_str(), "DIMM", &n), 0);
}

TEST_F(stdeq_smbios, chassis_form_factors) {
  // Codes without a form factor of their own, such as 0, 24 and 25, give 1. The last pair shows
  // that the caller strips the lock bit: 0x97 without bit 7 is 23 again.
  const std::pair<int, int> rows[] = {{1, 1}, {3, 4}, {6, 6}, {7, 5}, {8, 2}, {9, 3},
                                      {23, 7}, {24, 1}, {25, 1}, {0, 1}, {0x97 & 0x7F, 7}};
  for (const auto& [chassis, form] : rows) EXPECT_EQ(chassis_form_factor(chassis), form) << chassis;
}

TEST_F(stdeq_smbios, slots_enclosure_and_vendor_signature) {
  // Two slot structures carry the id 2, and the lookup has to return the one with handle 0x0902.
  // The type 192 structure names slot 2 in its second byte. The enclosure's serial number and
  // asset tag are its strings 2 and 3. In the region, 32769 zeros put the signature at 0xD0001, an
  // odd address, followed by its value with the low byte first.
  table(structure(9, "0x0900", "01 0e 05 04 04 u16:1 0c 00", {"PCI 1"}) +
            structure(9, "0x0901", "01 0f 05 04 04 u16:2 0c 00", {"AGP"}) +
            structure(9, "0x0902", "01 a5 05 04 04 u16:2 0c 00", {"PCIe"}) +
            structure(192, "0xC000", "00 02 u32:3") +
            structure(3, "0x0300", "01 17 00 02 03 03 03 03 03", {"Torvek", "SER-1", "TAG-7"}),
        "[region]\nbase = 0xC8000\nsize = 0x28000\ndata = 00*32769 24 0B 7A 34 12\n");
  const std::uint8_t* slot = find_smbios_slot(2);
  ASSERT_NE(slot, nullptr);
  // A structure's handle is stored at bytes 2 and 3, low byte first.
  EXPECT_EQ(slot[2] | slot[3] << 8, 0x0902);
  EXPECT_EQ(find_smbios_slot(3), nullptr);
  EXPECT_NE(find_slot_extension(2), nullptr);
  EXPECT_EQ(find_slot_extension(1), nullptr);
  EXPECT_EQ(read_enclosure_strings(), 1);
  EXPECT_EQ(value_text(sinfo, "tvkSiSysSerialNum"), "SER-1");
  EXPECT_EQ(value_text(sinfo, "tvkSiAssetTag"), "TAG-7");
  int found = 0;
  std::uint16_t value = 0;
  find_vendor_rom_signature(&found, &value);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(value, 0x1234);

  table(structure(0, "0x0000", "01 02 u16:0xE000 03 0f u32:0 u32:0 01 00"));
  EXPECT_EQ(read_enclosure_strings(), 0);
  EXPECT_EQ(value_text(sinfo, "tvkSiSysSerialNum"), "");
  // Both variables still hold the results of the first search, so the 0 below shows that the
  // function resets the flag itself when nothing is found.
  find_vendor_rom_signature(&found, &value);
  EXPECT_EQ(found, 0);
}

}  // namespace
