// The EISA configuration reader on simulated EISA machines: the slot map, the slot and
// function rows, every resource decoder, the virtual slot names and the product name.
#include "agents/stdeq/eisa_config.h"

#include <cstdio>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agents/stdeq/eisa_resources.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/stdeq.h"
#include "agents/stdeq/tables.h"
#include "tests/agents/stdeq/stdeq_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using stdeq_test::file_row;
using stdeq_test::maker_firmware;
using stdeq_test::hex;
using stdeq_test::row;
using stdeq_test::value_int;
using stdeq_test::value_raw;
using stdeq_test::value_text;
using bytes = std::vector<std::uint8_t>;

// Builds simulated ROM and firmware contents as text, runs either a whole start through init() or
// single decoders, and compares the row files that come out. Resource bytes go into a function
// record, the record into a hex section, and the sections into one ROM text. ROM and database must
// be in place before init(), while direct decoder calls need ready_rows() first for the rows'
// directory. The slot map is shared global state that ties ROM slots to the logical numbers in the
// row names.
const std::string eisa_firmware =
    std::string(maker_firmware) + "[region]\nbase = 0xFFFD9\ndata = \"EISA\"\n";

// A 320-byte function record: the function information byte, the type string and the
// resource bytes at their offsets.
bytes function_record(std::uint8_t info, const std::string& type, std::vector<std::pair<int, bytes>> areas = {}) {
  // The type string is copied in without a terminator and relies on the zero after it. The record
  // does not grow, so an area's offset plus length must stay within its 320 bytes.
  bytes record(EISA_FUNCTION_RECORD_SIZE, 0);
  record[6] = 0x02;  // configuration file revision 01.02
  record[7] = 0x01;
  for (int i = 0; i < 26; ++i) record[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
  record[EISA_INFO_BYTE] = info;
  for (std::size_t i = 0; i < type.size(); ++i) record[EISA_TYPE_STRING + i] = static_cast<std::uint8_t>(type[i]);
  for (const auto& [offset, data] : areas)
    for (std::size_t i = 0; i < data.size(); ++i) record[static_cast<std::size_t>(offset) + i] = data[i];
  return record;
}

std::string function_section(int rom_slot, int function, const bytes& record) {
  return "[eisa-function " + std::to_string(rom_slot) + "." + std::to_string(function) +
         "]\nrecord = " + hex(record) + "\n";
}

std::string slot_section(int rom_slot, const std::string& keys) {
  return "[eisa-slot " + std::to_string(rom_slot) + "]\n" + keys;
}

// The system board's slot map function: free-form byte j for ROM slot j.
bytes map_record(const bytes& map, const std::string& type = "OTH,ISA;MAP") {
  // The length byte comes first, which is why map byte j sits at index j of the area.
  bytes area = {static_cast<std::uint8_t>(map.size())};
  area.insert(area.end(), map.begin(), map.end());
  return function_record(EISA_FREE_FORM | EISA_HAS_TYPE, type, {{EISA_FREE_FORM_AREA, area}});
}

// Fifteen map bytes, every ROM slot unmapped but those given.
bytes map_bytes(std::vector<std::pair<int, std::uint8_t>> mapped) {
  // The map build passes over 0xE0, so a slot not given here maps nothing. ROM slot j goes to
  // index j - 1, so j runs from 1 to 15.
  bytes map(15, 0xE0);
  for (const auto& [j, byte] : mapped) map[static_cast<std::size_t>(j - 1)] = byte;
  return map;
}

class stdeq_eisa : public stdeq_test::stdeq_fixture {
 protected:
  void SetUp() override {
    stdeq_fixture::SetUp();
    firmware(eisa_firmware);
  }
  // The reader's own state and the rows, for calls of its steps without a start.
  void ready_rows() {
    eisa_unavailable = 0;
    stdeq_format_dir();
    make_dirs(stdeq_dir, 1);
  }
  std::string rom_with(const std::string& sections) { return "[variable TKHCIM]\nvalue = 10 00\n" + sections; }
};

// The top three bits of a map byte choose the type and the low five the logical slot, zero meaning
// the ROM slot's own number. 0x21 at 3 gives 1 and 1: logical slot 1 goes to ROM slot 3 with type
// 1 + 2 = 3. 0x40 at 5 gives 2 and 0: slot 5 stays itself with type 4. 0x1F asks for logical slot
// 31 and is dropped, while 0x86 after it still counts.
TEST_F(stdeq_eisa, slot_map_bytes) {
  struct entry {
    int logical;
    std::uint32_t rom_slot;
    std::uint32_t type;
  };
  struct row {
    const char* what;
    std::string functions;  // of the system board, which has three
    int result;
    std::vector<entry> entries;
  } rows[] = {
      {"0x21 at 3, 0xE0 at 4, 0x40 at 5",
       function_section(0, 2, map_record(map_bytes({{3, 0x21}, {4, 0xE0}, {5, 0x40}}))), 0,
       {{0, 0, 6}, {1, 3, 3}, {3, 3, 255}, {4, 4, 255}, {5, 5, 4}}},
      {"a logical slot beyond the map", function_section(0, 2, map_record(map_bytes({{2, 0x1F}, {6, 0x86}}))),
       0, {{2, 2, 255}, {6, 6, 6}}},
      {"the last map function wins",
       function_section(0, 0, map_record(map_bytes({{1, 0x40}}))) +
           function_section(0, 2, map_record(map_bytes({{1, 0x60}}))),
       0, {{1, 1, 5}}},
      {"the key's value must be MAP", function_section(0, 2, map_record(map_bytes({{1, 0x40}}), "OTH,ISA;MAPS")),
       -1, {{1, 1, 255}}},
      {"no free-form data",
       function_section(0, 2, function_record(EISA_HAS_TYPE, "OTH,ISA;MAP", {{116, {0x40}}})), -1,
       {{1, 1, 255}}},
      {"a function that cannot be read", "", -1, {{0, 0, 6}, {1, 1, 255}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    rom(rom_with(slot_section(0, "functions = 3\nid = 52 CB 07 10\n") + r.functions +
                 function_section(0, 1, function_record(EISA_HAS_TYPE, "SYS,TVK"))));
    ready_rows();
    eisa_slot_map[9] = {.rom_slot = 1, .type = 4};  // reset by the build
    tvk::test::stderr_capture err;
    EXPECT_EQ(build_eisa_slot_map(), r.result);
    EXPECT_EQ(eisa_slot_map[9].type, 255u);
    for (const auto& e : r.entries) {
      EXPECT_EQ(eisa_slot_map[static_cast<std::size_t>(e.logical)].rom_slot, e.rom_slot) << e.logical;
      EXPECT_EQ(eisa_slot_map[static_cast<std::size_t>(e.logical)].type, e.type) << e.logical;
    }
  }
  rom(rom_with(""));  // slot 0 empty
  EXPECT_EQ(build_eisa_slot_map(), -1);
}

// The semicolon flag decides where the value lies. With 1 it follows the ';' after the key; with 0
// a ',' or '=' after the key is skipped if there is one, and the value runs to the next ',' or
// ';'. The size counts the terminator, so 4 lets ABC through from ABCDEFGH. On failure the output
// is not compared.
TEST_F(stdeq_eisa, type_keys) {
  struct row {
    const char* type;
    const char* key;
    int semicolon;
    int size;
    int result;
    const char* value;
  } rows[] = {
      {"OTH,ISA;MAP", "ISA", 1, 15, 0, "MAP"},
      {"OTH,ISA;MAP", "ISA", 0, 15, -1, ""},
      {"ISA=MAP,REST", "ISA", 0, 15, 0, "MAP"},
      {"ISA,MAP;REST", "ISA", 0, 15, 0, "MAP"},
      {"ISAMAP", "ISA", 0, 15, 0, "MAP"},
      {"KEY=ABCDEFGH", "KEY", 0, 4, 0, "ABC"},
      {"CPU,80486", "ISA", 1, 15, -1, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    char out[16] = "";
    EXPECT_EQ(find_type_key(r.type, r.key, r.semicolon, out, r.size), r.result);
    if (r.result == 0) {
      EXPECT_EQ(std::string(out), r.value);
    }
  }
}

// A small EISA machine: the system board with the map, a board in ROM slot 1, an empty
// ROM slot 2, an absent ROM slot 3, a virtual device in ROM slot 4, an embedded device
// without a database entry in ROM slot 6 (logical 5) and the virtual board naming it.
std::string small_machine() {
  // An id packs three letters of five bits into its first two bytes, A being 1: 52 CB is 0 10100
  // 10110 01011, or 20, 22, 11, which is TVK, and 07 10 follow as hex digits. Map byte 0x45 moves
  // ROM slot 6 to logical slot 5. Its name comes from function 6 of ROM slot 16: the function
  // number is the ROM slot, not the logical one.
  return slot_section(0, "flags = 0x10\nrevision = 0x0132\nfunctions = 2\nid = 52 CB 07 10\n") +
         function_section(0, 0, function_record(EISA_HAS_TYPE | EISA_FUNCTION_DISABLED, "VID,VGA")) +
         function_section(0, 1, map_record(map_bytes({{1, 0x40}, {2, 0x20}, {3, 0x40}, {4, 0x40}, {6, 0x45}}))) +
         slot_section(1, "revision = 0x0110\nchecksum = 0xBEEF\nfunctions = 1\ninfo = 0x07\nid = 52 CB 30 11\n") +
         function_section(1, 0, function_record(EISA_HAS_TYPE, "MSD,DSKCTL")) +
         slot_section(3, "status = 0xEE\n") +
         slot_section(4, "flags = 0x20\nid = 52 CB 80 01\n") +
         slot_section(6, "flags = 0x10\nrevision = 0x0201\nid = 52 CB 5A 01\n") +
         slot_section(16, "flags = 0x20\nfunctions = 7\nid = 00 00 FE 00\n") +
         function_section(16, 6, function_record(EISA_HAS_TYPE, "OTH,VSLOT->Embedded Video"));
}

TEST_F(stdeq_eisa, slot_rows) {
  rom(rom_with(small_machine()));
  ASSERT_TRUE(tvk::test::write_file(root_ / "/opt/torvek/server/etc/tvkbssa.txt",
                                    "BOARD TVK0710 System Board\nBOARD TVK3011 Array Controller\n"
                                    "COMPANY TVK Torvek\n"));
  ASSERT_EQ(init({}), 0);
  struct slot_row {
    int slot;
    const char* id;
    const char* name;
    const char* revision;
    int type;
  } slots[] = {
      {0, "TVK0710", "System Board", "2.18", 6},
      {1, "TVK3011", "Array Controller", "1.10", 4},
      {2, "", "(Empty)", "0.00", 3},
      {5, "TVK5A01", "Embedded Video", "1.10", 4},  // major byte 2: the text before stays
  };
  for (const auto& s : slots) {
    SCOPED_TRACE(s.slot);
    OBJECT_T* written = file_row("slot." + std::to_string(s.slot));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(value_int(written, "tvkSeEisaSlotIndex"), s.slot);
    EXPECT_EQ(value_text(written, "tvkSeEisaSlotBoardId"), s.id);
    EXPECT_EQ(value_text(written, "tvkSeEisaSlotBoardName"), s.name);
    EXPECT_EQ(value_text(written, "tvkSeEisaSlotCfRev"), s.revision);
    EXPECT_EQ(value_int(written, "tvkSeEisaSlotType"), s.type);
  }
  // The raw row keeps the twelve bytes in ROM order: status, flags, revision 0x0110 as 10 01,
  // checksum 0xBEEF as EF BE, function count, information byte, then the four id bytes. Words are
  // stored low byte first.
  EXPECT_EQ(value_raw(file_row("slot.1"), "tvkSeEisaSlotRaw"),
            (bytes{0x00, 0x00, 0x10, 0x01, 0xEF, 0xBE, 0x01, 0x07, 0x52, 0xCB, 0x30, 0x11}));
  EXPECT_EQ(value_raw(file_row("slot.2"), "tvkSeEisaSlotRaw"), (bytes{0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Rows carry logical numbers, so ROM slot 6 shows up as slot.5 and there is no slot.6. ROM slot
  // 3 answers 0xEE and gets no row, unlike the empty slot 2 with 0xFE; ROM slot 4 is left out for
  // its virtual flag 0x20.
  for (const char* absent : {"slot.3", "slot.4", "slot.6"}) EXPECT_FALSE(stdeq_file_exists(absent)) << absent;
  EXPECT_EQ(std::string(eisa_system_board_text), "TVK0710");

  OBJECT_T* function = file_row("func.0.0");
  EXPECT_EQ(value_int(function, "tvkSeEisaFunctStatus"), 2);  // bit 7 set
  EXPECT_EQ(value_text(function, "tvkSeEisaFunctType"), "VID,VGA");
  EXPECT_EQ(value_text(function, "tvkSeEisaFunctCfgRev"), "01.02");
  EXPECT_EQ(value_int(function, "tvkSeEisaFunctInfo"), EISA_HAS_TYPE | EISA_FUNCTION_DISABLED);
  bytes sels = value_raw(function, "tvkSeEisaFunctSels");
  ASSERT_EQ(sels.size(), 27u);
  EXPECT_EQ(sels[0], 1);
  EXPECT_EQ(sels[25], 26);
  EXPECT_EQ(value_int(file_row("func.1.0"), "tvkSeEisaFunctStatus"), 3);
  EXPECT_TRUE(stdeq_file_exists("free.0.1"));  // the map function's data
}

// With no map function in the system board the walk stops after slot 0, even though ROM slot 1
// holds a readable board.
TEST_F(stdeq_eisa, without_a_slot_map_only_the_system_board) {
  rom(rom_with(slot_section(0, "functions = 1\nid = 52 CB 07 10\n") +
               function_section(0, 0, function_record(EISA_HAS_TYPE, "SYS,TVK")) +
               slot_section(1, "functions = 1\nid = 52 CB 30 11\n")));
  ASSERT_EQ(init({}), 0);
  EXPECT_TRUE(stdeq_file_exists("slot.0"));
  EXPECT_TRUE(stdeq_file_exists("func.0.0"));
  EXPECT_FALSE(stdeq_file_exists("slot.1"));
}

// Status 0x86 ends the walk, so slot 2 gets no row although it is mapped and readable. This
// differs from 0xEE in small_machine(), where the absent slot is passed over and a later slot is
// still written.
TEST_F(stdeq_eisa, a_failed_slot_read_ends_the_walk) {
  rom(rom_with(slot_section(0, "functions = 1\nid = 52 CB 07 10\n") +
               function_section(0, 0, map_record(map_bytes({{1, 0x40}, {2, 0x40}}))) +
               slot_section(1, "status = 0x86\n") + slot_section(2, "id = 52 CB 30 11\n")));
  tvk::test::stderr_capture err;
  ASSERT_EQ(init({}), 0);
  EXPECT_TRUE(stdeq_file_exists("slot.0"));
  EXPECT_FALSE(stdeq_file_exists("slot.1"));
  EXPECT_FALSE(stdeq_file_exists("slot.2"));
}

// A failed function costs just its own row: function 2 is still read after function 1 fails. The
// message gives status 0x84 in decimal, 8 * 16 + 4 = 132.
TEST_F(stdeq_eisa, unreadable_functions_are_skipped) {
  rom(rom_with(slot_section(0, "functions = 3\nid = 52 CB 07 10\n") +
               function_section(0, 0, function_record(EISA_HAS_TYPE, "SYS,A")) +
               "[eisa-function 0.1]\nstatus = 0x84\n" +
               function_section(0, 2, function_record(EISA_HAS_TYPE, "SYS,C"))));
  tvk::test::stderr_capture err;
  ASSERT_EQ(init({}), 0);
  EXPECT_TRUE(stdeq_file_exists("func.0.0"));
  EXPECT_FALSE(stdeq_file_exists("func.0.1"));
  EXPECT_TRUE(stdeq_file_exists("func.0.2"));
  EXPECT_NE(err.text().find("ReadFunctionInfo: get EISA Slot 0, Function 1 Config info failed! Return code: 132\n"),
            std::string::npos)
      << err.text();
}

// Entries are seven bytes: two flag bytes, a 24-bit start in units of 256 bytes and a 16-bit size
// in units of 1 KB, both low byte first. The first starts at 0x000A00, 2560 * 256 bytes = 640 KB,
// with size 0x0080 * 1024 = 131072. In 0xA3 bit 7 announces another entry; bits 5, 1 and 0 are
// share, cache and access, stored plus one. 0x0B gives data size 3 from its low two bits and
// decode 2 from the next two.
TEST_F(stdeq_eisa, memory_entries) {
  ready_rows();
  bytes entries = {0xA3, 0x0B, 0x00, 0x0A, 0x00, 0x80, 0x00,   // shared, cached RAM, more
                   0x18, 0x04, 0x00, 0x10, 0x00, 0x00, 0xFC,   // other ROM, 24 bits, byte
                   0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};  // no continuation: ignored
  ASSERT_EQ(decode_eisa_memory(2, 1, *reinterpret_cast<const eisa_function_record*>(
                                          function_record(EISA_HAS_MEMORY, "", {{115, entries}}).data())),
            0);
  struct row {
    const char* file;
    std::vector<std::int64_t> values;  // start KB, size, share, type, cache, access, decode, data size
  } rows[] = {
      {"mem.2.1.0", {640, 131072, 2, 1, 2, 2, 2, 3}},
      {"mem.2.1.1", {1024, 66060288, 1, 4, 1, 1, 1, 0}},
  };
  const char* names[] = {"tvkSeEisaMemStartAddr", "tvkSeEisaMemSize", "tvkSeEisaMemShare", "tvkSeEisaMemType",
                         "tvkSeEisaMemCache", "tvkSeEisaMemAccess", "tvkSeEisaMemDecode", "tvkSeEisaMemDataSize"};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    OBJECT_T* written = file_row(r.file);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(value_int(written, "tvkSeEisaMemSlotIndex"), 2);
    EXPECT_EQ(value_int(written, "tvkSeEisaMemFunctIndex"), 1);
    for (std::size_t i = 0; i < r.values.size(); ++i) EXPECT_EQ(value_int(written, names[i]), r.values[i]) << names[i];
  }
  EXPECT_FALSE(stdeq_file_exists("mem.2.1.2"));
  // Nine entries that all say another follows: the area ends the list.
  bytes nine;
  // Nine entries of seven bytes fill 63 bytes, offsets 115 to 177, right up to the interrupt area
  // at 178. The continuation bit of the last one must not lead the decoder into that area.
  for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {0x81, 0, 0, 0, 0, 1, 0});
  ASSERT_EQ(decode_eisa_memory(3, 0, *reinterpret_cast<const eisa_function_record*>(
                                          function_record(EISA_HAS_MEMORY, "", {{115, nine}}).data())),
            0);
  EXPECT_TRUE(stdeq_file_exists("mem.3.0.8"));
  EXPECT_FALSE(stdeq_file_exists("mem.3.0.9"));
}

// 0x6B holds interrupt 11 in its low four bits, with bits 5 and 6 set for level trigger and
// sharing, both stored as 2. DMA byte 0x85 is channel 5 with another entry to come; in 0x38 bits 4
// and 5 give 3, stored as timing 4, and bits 2 and 3 give 2, a 32-bit transfer. Port byte 0xC7 has
// size 7 in its low five bits, and 78 03 is port 0x378.
TEST_F(stdeq_eisa, interrupt_dma_and_port_entries) {
  ready_rows();
  bytes record = function_record(EISA_HAS_INTERRUPTS | EISA_HAS_DMA | EISA_HAS_PORTS, "",
                                 {{178, {0x6B, 0x00, 0x05, 0x00}},
                                  {192, {0x85, 0x38, 0x46, 0x04}},
                                  {200, {0xC7, 0x78, 0x03, 0x1F, 0x00, 0x2C}}});
  const auto& r = *reinterpret_cast<const eisa_function_record*>(record.data());
  ASSERT_EQ(decode_eisa_interrupts(1, 0, r), 0);
  ASSERT_EQ(decode_eisa_dma(1, 0, r), 0);
  ASSERT_EQ(decode_eisa_ports(1, 0, r), 0);
  struct value {
    const char* file;
    const char* attribute;
    std::int64_t expected;
  } values[] = {
      {"irq.1.0.0", "tvkSeEisaIntNum", 11},          {"irq.1.0.0", "tvkSeEisaIntShare", 2},
      {"irq.1.0.0", "tvkSeEisaIntTrigger", 2},       {"irq.1.0.0", "tvkSeEisaIntAllocIndex", 0},
      {"dma.1.0.0", "tvkSeEisaDmaChannel", 5},       {"dma.1.0.0", "tvkSeEisaDmaShare", 1},
      {"dma.1.0.0", "tvkSeEisaDmaTiming", 4},        {"dma.1.0.0", "tvkSeEisaDmaXfer", 32},
      {"dma.1.0.0", "tvkSeEisaDmaXferCount", 3},     {"dma.1.0.1", "tvkSeEisaDmaChannel", 6},
      {"dma.1.0.1", "tvkSeEisaDmaShare", 2},         {"dma.1.0.1", "tvkSeEisaDmaTiming", 1},
      {"dma.1.0.1", "tvkSeEisaDmaXfer", 16},         {"dma.1.0.1", "tvkSeEisaDmaXferCount", 2},
      {"port.1.0.0", "tvkSeEisaPortAddr", 0x378},    {"port.1.0.0", "tvkSeEisaPortShare", 2},
      {"port.1.0.0", "tvkSeEisaPortSize", 7},        {"port.1.0.1", "tvkSeEisaPortAddr", 0x2C00},
      {"port.1.0.1", "tvkSeEisaPortShare", 1},       {"port.1.0.1", "tvkSeEisaPortSize", 31},
  };
  for (const auto& v : values) EXPECT_EQ(value_int(file_row(v.file), v.attribute), v.expected) << v.file << " " << v.attribute;
  EXPECT_FALSE(stdeq_file_exists("irq.1.0.1"));  // 0x6B has no continuation bit
  EXPECT_FALSE(stdeq_file_exists("dma.1.0.2"));
  EXPECT_FALSE(stdeq_file_exists("port.1.0.2"));
}

// An entry has a control byte, a two-byte port, a value and, if bit 2 is set, a mask of the same
// width. The low two bits are the width code, stored plus one as the access. 0x85 means more to
// come, mask present, word: port 0x0C86, value 0x1234, mask 0x00FF, seven bytes in all. Code 3
// gives no length from which to find the next entry, so the list stops there despite bit 7.
TEST_F(stdeq_eisa, initialisation_entries) {
  struct entry {
    std::int64_t use_mask, access, port, value, mask;
  };
  struct row {
    const char* what;
    int start;  // where the entries begin
    bytes data;
    std::vector<entry> entries;
  } rows[] = {
      {"byte, word with mask, double word, double word with mask", 260,
       {0x80, 0x84, 0x0C, 0x01,
        0x85, 0x86, 0x0C, 0x34, 0x12, 0xFF, 0x00,
        0x82, 0x88, 0x0C, 0x78, 0x56, 0x34, 0x12,
        0x06, 0x8C, 0x0C, 0x04, 0x03, 0x02, 0x01, 0xF0, 0xF0, 0xF0, 0xF0},
       {{1, 1, 0xC84, 0x01, 0}, {2, 2, 0xC86, 0x1234, 0x00FF}, {1, 3, 0xC88, 0x12345678, 0},
        {2, 3, 0xC8C, 0x01020304, 0xF0F0F0F0}}},
      {"width code 3 is recorded and ends the list", 260,
       {0x80, 0x84, 0x0C, 0x01, 0x87, 0x90, 0x0C, 0xAA, 0xBB, 0x80, 0x84, 0x0C, 0x01},
       {{1, 1, 0xC84, 1, 0}, {2, 4, 0xC90, 0, 0}}},
      {"an entry that crosses the area's end is not read", 260,
       [] {
         bytes d;
         for (int i = 0; i < 14; ++i) d.insert(d.end(), {0x80, 0x10, 0x00, 0x01});  // 56 bytes
         // The fourteen entries end at offset 316, and eleven bytes more would pass the record's
         // 320. The four bytes that are there must not be decoded in part, so no row appears.
         d.insert(d.end(), {0x86, 0x20, 0x00, 0x01});  // a double word with mask needs 11
         return d;
       }(),
       std::vector<entry>(14, entry{1, 1, 0x10, 1, 0})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ready_rows();
    bytes record = function_record(EISA_HAS_INIT, "", {{r.start, r.data}});
    ASSERT_EQ(decode_eisa_init(4, 2, *reinterpret_cast<const eisa_function_record*>(record.data())), 0);
    for (std::size_t a = 0; a < r.entries.size(); ++a) {
      SCOPED_TRACE(a);
      OBJECT_T* written = file_row("init.4.2." + std::to_string(a));
      ASSERT_NE(written, nullptr);
      const entry& e = r.entries[a];
      EXPECT_EQ(value_int(written, "tvkSeEisaInitAllocIndex"), static_cast<std::int64_t>(a));
      EXPECT_EQ(value_int(written, "tvkSeEisaInitUseMask"), e.use_mask);
      EXPECT_EQ(value_int(written, "tvkSeEisaInitAccess"), e.access);
      EXPECT_EQ(value_int(written, "tvkSeEisaInitAddr"), e.port);
      EXPECT_EQ(value_int(written, "tvkSeEisaInitValue"), e.value);
      EXPECT_EQ(value_int(written, "tvkSeEisaInitMask"), e.mask);
    }
    EXPECT_FALSE(stdeq_file_exists("init.4.2." + std::to_string(r.entries.size())));
    agent_cleanup();
  }
}

// The length byte is part of the value, so length 4 copies five bytes and length 0 still copies
// one. Length 255 would need 256 bytes, but from offset 115 the record has 320 - 115 = 205 left.
// The copy stops there while the stored length byte stays 255.
TEST_F(stdeq_eisa, free_form_data_within_the_record) {
  ready_rows();
  struct row {
    int function;
    std::uint8_t length;
    std::size_t copied;
  } rows[] = {{0, 4, 5}, {1, 0, 1}, {2, 255, 205}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.length);
    bytes data(204, 0x5A);
    data.insert(data.begin(), r.length);
    bytes record = function_record(EISA_FREE_FORM, "", {{115, data}});
    ASSERT_NE(decode_eisa_free_form(3, r.function, *reinterpret_cast<const eisa_function_record*>(record.data())),
              nullptr);
    bytes value = value_raw(file_row("free.3." + std::to_string(r.function)), "tvkSeEisaFreeFormValue");
    ASSERT_EQ(value.size(), r.copied);
    EXPECT_EQ(value[0], r.length);
  }
}

// The search goes upward from ROM slot 16 for the id 00 00 FE 00, passing other boards but giving
// up at an empty slot. It then reads the function numbered like the ROM slot and takes the text
// after the arrow. A missing function or arrow gives -1.
TEST_F(stdeq_eisa, virtual_slot_names) {
  struct row {
    const char* what;
    std::string rom;
    int result;
    const char* name;
  } rows[] = {
      {"the virtual board's function of the ROM slot",
       slot_section(16, "id = 00 00 FE 00\n") +
           function_section(16, 5, function_record(EISA_HAS_TYPE, "OTH,SLOT->Slot Five")),
       0, "Slot Five"},
      {"found further up", slot_section(16, "id = 52 CB 30 11\n") + slot_section(17, "id = 00 00 FE 00\n") +
                               function_section(17, 5, function_record(EISA_HAS_TYPE, "A->B")),
       0, "B"},
      {"the search ends at an empty ROM slot",
       slot_section(17, "id = 00 00 FE 00\n") + function_section(17, 5, function_record(EISA_HAS_TYPE, "A->B")),
       -1, ""},
      {"a type string without an arrow",
       slot_section(16, "id = 00 00 FE 00\n") + function_section(16, 5, function_record(EISA_HAS_TYPE, "OTH,SLOT")),
       -1, ""},
      {"no such function", slot_section(16, "id = 00 00 FE 00\n"), -1, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    rom(rom_with(r.rom));
    forget_eisa_config();
    ready_rows();
    eisa_slot_map[5] = {.rom_slot = 5, .type = 4};
    char name[80] = "";
    tvk::test::stderr_capture err;
    EXPECT_EQ(get_virtual_slot_name(5, name), r.result);
    if (r.result == 0) {
      EXPECT_EQ(std::string(name), r.name);
    }
  }
}

// The look-up reads the map backwards. Default entry 4 also names ROM slot 4, yet the answer is 5,
// so an entry given a type wins over a default one. A ROM slot without a match, such as 200, comes
// back unchanged, but 16 gives 0.
TEST_F(stdeq_eisa, logical_slots_of_rom_slots) {
  eisa_slot_map = default_eisa_slot_map();
  eisa_slot_map[1] = {.rom_slot = 3, .type = 3};
  eisa_slot_map[5] = {.rom_slot = 4, .type = 4};
  struct row {
    int rom_slot;
    int logical;
  } rows[] = {{0, 0}, {3, 1}, {4, 5}, {2, 2}, {17, 17}, {200, 200}, {16, 0}};
  for (const auto& r : rows) EXPECT_EQ(logical_eisa_slot(r.rom_slot), r.logical) << r.rom_slot;
}

TEST_F(stdeq_eisa, product_name_from_the_system_information_table) {
  rom(rom_with(slot_section(0, "functions = 0\nid = 52 CB 07 10\n")));
  firmware(eisa_firmware + "[sit]\n[sit-record]\ntype = 16\ndata = \"Vistrel 6000\" 00\n");
  ASSERT_EQ(init({}), 0);
  EXPECT_EQ(value_text(file_row("sinfo"), "tvkSiProductName"), "Vistrel 6000");
  agent_cleanup();
  // Without the record the name needs the processor board's row: none without processors.
  firmware(eisa_firmware);
  // The second start runs in the same process, so the machine state of the first is dropped before
  // the name is expected to be empty.
  forget_eisa_machine();
  ASSERT_EQ(init({}), 0);
  EXPECT_EQ(value_text(file_row("sinfo"), "tvkSiProductName"), "");
}

// On a machine without the "!SIT" processor records the type strings make the processors;
// the first one's board then names the machine with the system board.
TEST_F(stdeq_eisa, processors_of_the_type_strings_and_the_machine_name) {
  // Functions pair up here, a CPU type followed by its NPX type, and both ',' and ';' separate the
  // parts. Map byte 0x80 at 6 gives type 4 + 2 = 6 and keeps the slot number. The value 02 of
  // TKHCPF has bit 1 set, which marks processor 1 as failed: status 4 for cpu.1 against 2 for
  // cpu.0.
  rom(rom_with(slot_section(0, "functions = 2\nid = 52 CB 07 10\n") +
               function_section(0, 0, function_record(EISA_HAS_TYPE, "SYS,TVK0710")) +
               function_section(0, 1, map_record(map_bytes({{6, 0x80}}))) +
               slot_section(6, "functions = 4\nid = 52 CB 06 01\n") +
               function_section(6, 0, function_record(EISA_HAS_TYPE, "CPU,80486,SPD=50,STEP=3")) +
               function_section(6, 1, function_record(EISA_HAS_TYPE, "NPX,80387,SPD=33")) +
               function_section(6, 2, function_record(EISA_HAS_TYPE, "CPU;80386;SPD=33")) +
               function_section(6, 3, function_record(EISA_HAS_TYPE, "NPX;80387;SPD=33")) +
               "[processor-table]\nlength = 28\n[variable TKHCPF]\nvalue = 02\n"));
  // The MACHINE line is matched by both ids: TVK0710 from slot 0 and TVK0601 from 52 CB 06 01 in
  // slot 6, the board of the first processor. The rest of the line becomes the product name.
  ASSERT_TRUE(tvk::test::write_file(root_ / "/opt/torvek/server/etc/tvkbssa.txt",
                                    "MACHINE EISA TVK0710 TVK0601 Torvek Vistrel 6000\n"));
  ASSERT_EQ(init({}), 0);
  struct {
    const char* file;
    const char* name;
    std::int64_t speed, status, slot;
  } rows[] = {{"cpu.0", "80486", 50, 2, 6}, {"cpu.1", "80386", 33, 4, 6}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    OBJECT_T* cpu = file_row(r.file);
    EXPECT_EQ(value_text(cpu, "tvkSeCpuName"), r.name);
    EXPECT_EQ(value_int(cpu, "tvkSeCpuSpeed"), r.speed);
    EXPECT_EQ(value_int(cpu, "tvkSeCpuStatus"), r.status);
    EXPECT_EQ(value_int(cpu, "tvkSeCpuSlot"), r.slot);
  }
  EXPECT_EQ(value_int(file_row("cpu.0"), "tvkSeCpuStep"), 3);
  EXPECT_EQ(value_int(file_row("fpu.0.0"), "tvkSeFpuSpeed"), 50);  // at the processor's speed
  EXPECT_EQ(value_int(file_row("fpu.1.0"), "tvkSeFpuType"), 3);    // beside an 80386
  EXPECT_EQ(value_text(file_row("sinfo"), "tvkSiProductName"), "Torvek Vistrel 6000");
  EXPECT_EQ(value_int(file_row("misc"), "tvkSeMibCondition"), 3);  // processor 1 failed
}

// The firmware set here lacks the EISA text, which is enough to keep init() from writing slot rows
// although the ROM holds the full small machine. Setting eisa_unavailable by hand then shows that
// a function read returns the failure code.
TEST_F(stdeq_eisa, nothing_read_where_eisa_calls_are_unusable) {
  firmware(maker_firmware);
  rom(rom_with(small_machine()));
  ASSERT_EQ(init({}), 0);
  EXPECT_FALSE(stdeq_file_exists("slot.0"));
  eisa_unavailable = -1;
  std::uint8_t record[EISA_FUNCTION_RECORD_SIZE];
  tvk::test::stderr_capture err;
  EXPECT_EQ(ReadFunctionInfo(0, 0, record), EISA_SLOT_FAILED);
}

}  // namespace
