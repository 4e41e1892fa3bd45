// The agent's platform reads on simulated machines: the EISA and maker tests, CMOS bytes,
// the ROM calls and variables, the system board id and the display adapter.
#include "agents/stdeq/reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "agentlib/agent/runtime.h"
#include "agents/stdeq/eisa_slot.h"
#include "agents/stdeq/memory.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/sit_cache.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"
#include "tests/support/process.h"

namespace {

using stdeq_test::maker_firmware;
using stdeq_test::row;
using stdeq_test::value_text;

class stdeq_reads : public stdeq_test::stdeq_fixture {
 protected:
  // A firmware image whose table holds a single record of type 15, the one that can mark an EISA
  // machine when the signature is missing.
  std::string sit15(const std::string& data) {
    return "[sit]\n[sit-record]\ntype = 15\ndata = " + data + "\n";
  }
};

TEST_F(stdeq_reads, eisa_machine_both_ways_and_cached) {
  // The four letters at 0xFFFD9 are enough by themselves, with no table present.
  const std::string signature = "[region]\nbase = 0xFFFD9\ndata = \"EISA\"\n";
  struct row {
    const char* what;
    std::string firmware;
    int answer;
  } rows[] = {
      {"EISA signature, no table", signature, 0},
      {"no signature, record 15 bits 6 and 4", sit15("00*10 50"), 0},
      {"only bit 6", sit15("00*10 40"), -1},
      {"only bit 4", sit15("00*10 10"), -1},
      {"record shorter than 11 bytes", sit15("00*9 50"), -1},
      {"neither", maker_firmware, -1},
      {"no memory at all", "", -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The answer is kept for the whole process, so without this each row would get the first row's
    // answer.
    forget_eisa_machine();
    if (r.firmware.empty())
      std::filesystem::remove(root_ / "/dev/mem");
    else
      firmware(r.firmware);
    // Some rows print messages about unreadable memory; they are caught to keep the test output
    // short and are not checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(is_eisa_machine(), r.answer);
    testing::internal::GetCapturedStderr();
    // The first answer holds, whatever the memory says later.
    firmware(r.answer == 0 ? std::string(maker_firmware) : signature);
    EXPECT_EQ(is_eisa_machine(), r.answer);
  }
}

TEST_F(stdeq_reads, maker_signature) {
  EXPECT_EQ(check_maker_signature(), 0);
  // One letter differs from the maker's name, which must be enough to fail.
  firmware("[region]\nbase = 0xFFFEA\ndata = \"TORVEX\"\n");
  EXPECT_EQ(check_maker_signature(), -1);
  // The region is a single byte at 0xFFFE0, so the signature's address 0xFFFEA cannot be read.
  firmware("[region]\nbase = 0xFFFE0\ndata = 00\n");
  EXPECT_EQ(check_maker_signature(), -1);  // not in memory
}

TEST_F(stdeq_reads, cmos_bytes_and_their_failures) {
  // Twenty zeros put 07 at address 0x14. The base memory size follows at 0x15 and 0x16, low byte
  // first: 80 02 is 0x0280, or 640 KB.
  cmos("[cmos]\ndata = 00*20 07 80 02\n");
  std::uint8_t value = 0;
  EXPECT_EQ(get_byte(0x14, &value), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(get_base_memory_kb(), 640u);
  // A value the CMOS does not hold, to show that a failed read leaves the caller's byte alone.
  value = 9;
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_byte(0x40, &value), -1);  // beyond the CMOS: no message
  EXPECT_EQ(value, 9);
  std::filesystem::remove(root_ / "/dev/xram");
  EXPECT_EQ(get_byte(0x14, &value), -1);
  EXPECT_EQ(get_base_memory_kb(), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("open_file: open: can't open /dev/xram\n"), std::string::npos) << err;
  EXPECT_NE(err.find("get_byte: open_file: can't open /dev/xram\n"), std::string::npos) << err;
  EXPECT_EQ(tvk::test::count_of(err, "get_byte:"), 2);  // the high byte is not asked for
}

TEST_F(stdeq_reads, physical_memory_reads_are_exact) {
  std::uint8_t bytes[4] = {1, 2, 3, 4};
  // A read of one byte must not touch the neighbour, which keeps its 2.
  EXPECT_EQ(read_phys_buffer(0x487, 1, bytes), 0);
  EXPECT_EQ(bytes[0], 0x60);
  EXPECT_EQ(bytes[1], 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_phys_buffer(0x4FE, 4, bytes), -1);  // runs past the region
  EXPECT_EQ(bytes[0], 0);                            // zeroed first
  std::filesystem::remove(root_ / "/dev/mem");
  EXPECT_EQ(read_phys_buffer(0x487, 1, bytes), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("open_file: open: can't open /dev/mem\n"), std::string::npos) << err;
  EXPECT_NE(err.find("get_buffer: open_file: can't open /dev/mem\n"), std::string::npos) << err;
  EXPECT_EQ(tvk::test::count_of(err, "get_buffer:"), 1);  // a short read is silent
}

TEST_F(stdeq_reads, system_serial_number) {
  // "?" as the expected text means that the buffer was not written to. The longest result is 16
  // characters, so a caller needs 17 bytes.
  struct row {
    const char* what;
    std::string rom;
    int result;
    std::string text;
    const char* message;
  } rows[] = {
      {"serial number", "[serial]\ntext = \"TVK3112A0042\"\n", 0, "TVK3112A0042", ""},
      {"longer than 16", "[serial]\ntext = \"0123456789ABCDEFGHIJ\"\n", 0, "0123456789ABCDEF", ""},
      {"empty", "[serial]\ntext =\n", 0, "", ""},
      {"not supported", "", -1, "?",
       "Read Serial Number - INT 15 command not supported on this machine\n"},
      {"driver refuses", "[device]\nfail = yes\n", -1, "?",
       "System Identification Number - INT 15 command failed\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    rom(r.rom);
    char text[17] = "?";
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_system_serial_number(text), r.result);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(text), r.text);
    // An empty message is found in any text, so the rows that succeed do not check that the error
    // output is empty.
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
  }
  std::filesystem::remove(root_ / "/dev/vrom");
  testing::internal::CaptureStderr();
  char text[17];
  EXPECT_EQ(get_system_serial_number(text), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "System Identification Number - cannot open device /dev/vrom\n"),
            std::string::npos);
}

TEST_F(stdeq_reads, system_board_id_from_slot_0) {
  struct row {
    const char* what;
    std::string rom;
    int result;
    std::vector<std::uint8_t> id;
  } rows[] = {
      {"TVK board", "[eisa-slot 0]\nid = 52 CB 12 34\n", 0, {'T', 'V', 'K', 0x12, 0x34}},
      {"other letters", "[eisa-slot 0]\nid = 04 41 00 FF\n", 0, {'A', 'B', 'A', 0x00, 0xFF}},
      {"empty slot", "", -1, {}},
      {"absent slot", "[eisa-slot 0]\nstatus = 0xEE\n", -1, {}},
      {"ROM failure status", "[eisa-slot 0]\nstatus = 0x80\n", -1, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    rom(r.rom);
    std::uint8_t id[5] = {};
    EXPECT_EQ(get_system_board_id(id), r.result);
    // The id is compared only on success; the failing rows say nothing about the buffer.
    if (r.result == 0) {
      EXPECT_EQ(std::vector<std::uint8_t>(id, id + 5), r.id);
    }
  }
  // While EISA ROM calls may not be used, none is made.
  rom("[eisa-slot 0]\nid = 52 CB 12 34\n");
  eisa_unavailable = -1;
  std::uint8_t id[5];
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_system_board_id(id), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "ReadSlotInfo: get EISA Slot 0 config info ROM call failed!\n"),
            std::string::npos);
}

TEST_F(stdeq_reads, slot_records_through_the_slot_map) {
  rom("[eisa-slot 0]\nflags = 0x10\nrevision = 0x0132\nchecksum = 0xBEEF\nfunctions = 3\n"
      "info = 0x41\nid = 52 CB 12 34\n"
      "[eisa-slot 5]\nid = 01 02 03 04\n");
  std::uint8_t record[EISA_SLOT_RECORD_SIZE];
  std::uint8_t type = 0;
  ASSERT_EQ(ReadSlotInfo(0, record, &type), EISA_SLOT_READ);
  EXPECT_EQ(type, 6);
  // The two-byte fields are stored low byte first: revision 0x0132 as 32 01 and checksum 0xBEEF as
  // EF BE. The board id takes the last four bytes, from index 8.
  EXPECT_EQ(std::vector<std::uint8_t>(record, record + EISA_SLOT_RECORD_SIZE),
            (std::vector<std::uint8_t>{0, 0x10, 0x32, 0x01, 0xEF, 0xBE, 3, 0x41, 0x52, 0xCB, 0x12, 0x34}));
  EXPECT_EQ(ReadSlotInfo(1, record, &type), EISA_SLOT_NONE);  // no slot in the default map
  // The map turns the agent's slot number into the ROM's, so slot 1 reads ROM slot 5, and the type
  // comes from the map and not from the ROM.
  eisa_slot_map[1] = {.rom_slot = 5, .type = 4};
  ASSERT_EQ(ReadSlotInfo(1, record, &type), EISA_SLOT_READ);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(record[8], 1);
  // ROM slot 7 has no entry in the ROM state. A mapped slot without a board is empty, which is a
  // different answer from a slot missing in the map.
  eisa_slot_map[2] = {.rom_slot = 7, .type = 3};
  EXPECT_EQ(ReadSlotInfo(2, record, &type), EISA_SLOT_EMPTY);
  // A processor/memory slot the PCI reader claims counts as absent.
  pci_claim_flag = 1;
  pci_claimed_slots[0] = 1;
  EXPECT_EQ(ReadSlotInfo(0, record, &type), EISA_SLOT_NONE);
  // The claim is taken back first, otherwise slot 0 would count as absent and the missing device
  // below would never be reached.
  pci_claim_flag = 0;
  pci_claimed_slots[0] = 0;
  std::filesystem::remove(root_ / "/dev/vrom");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadSlotInfo(0, record, &type), EISA_SLOT_FAILED);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ReadSlotInfo: cannot open device /dev/vrom\n"),
            std::string::npos);
}

TEST_F(stdeq_reads, isa_system_id_only_without_eisa) {
  rom("[isa-system-id]\nebx = 0x0A0B\necx = 0x0C0D\n");
  std::uint16_t a = 0, b = 0;
  // Zero means that EISA calls can be used, and then the ISA id is refused although the ROM has
  // one.
  eisa_unavailable = 0;
  EXPECT_EQ(get_isa_system_id(&a, &b), -1);
  eisa_unavailable = -1;
  ASSERT_EQ(get_isa_system_id(&a, &b), 0);
  EXPECT_EQ(a, 0x0A0B);
  EXPECT_EQ(b, 0x0C0D);
  rom("[device]\nfail = yes\n");
  EXPECT_EQ(get_isa_system_id(&a, &b), -1);
}

TEST_F(stdeq_reads, rom_variables) {
  rom("[variable TKHCIM]\nvalue = 10 00\n[variable TKHCPF]\nvalue = 05\n"
      "[variable TKHCSM]\nvalue = 00 01 02 03\n");
  std::uint8_t buffer[8] = {};
  // The length goes both ways: the room in the buffer on entry, the size of the variable on
  // return. It is set again before the next call, because the first one left it at 1.
  int length = sizeof buffer;
  ASSERT_EQ(get_failed_cpu_map(buffer, &length), 0);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(buffer[0], 5);
  length = sizeof buffer;
  ASSERT_EQ(read_tkhcsm(buffer, &length), 0);
  EXPECT_EQ(length, 4);

  // Form factor 7 sets the lowest bit of the first byte, 10 to 11, and the other values clear it;
  // the second byte stays 00. The rows share one ROM state, so the second row repeats the call
  // with the bit already set and the third clears it.
  struct row {
    int form_factor;
    const char* value;  // TKHCIM afterwards
  } rows[] = {{7, "value = 11 00"}, {7, "value = 11 00"}, {3, "value = 10 00"}, {0, "value = 10 00"}};
  for (const auto& r : rows) {
    EXPECT_EQ(set_form_factor_flag(r.form_factor), 0);
    EXPECT_NE(tvk::test::read_file(root_ / "/dev/vrom").find(r.value), std::string::npos)
        << r.form_factor;
  }
  // If the old value cannot be read the flag is not written, since the other bits would be lost.
  // The whole file is compared to show that nothing changed.
  rom("[variable TKHCIM]\nvalue = 10 00\nread = fail\n");
  EXPECT_EQ(set_form_factor_flag(7), -1);
  EXPECT_EQ(tvk::test::read_file(root_ / "/dev/vrom"), "[variable TKHCIM]\nvalue = 10 00\nread = fail\n");
}

TEST_F(stdeq_reads, display_adapter_kinds) {
  // The misc object receives the description.
  stdeq_format_dir();
  ASSERT_EQ(misc_object(), 0);
  // Bits 5-4 of the CMOS byte decide first: 1 and 2 mean CGA and 3 means MDA. Only when they are 0
  // does the video byte count, and VGA needs both bits 6 and 5: 60 is VGA, while 40 and 20 are
  // EGA. The last row expects the text that the row before it stored, so it must stay behind a VGA
  // row.
  struct row {
    const char* cmos;     // byte 0x14
    const char* video;    // the BIOS video byte 0x487
    int result;
    const char* text;
  } rows[] = {
      {"00", "60", 0, "VGA-compatible Adapter"},
      {"00", "40", 0, "EGA-compatible Adapter"},
      {"00", "20", 0, "EGA-compatible Adapter"},
      {"10", "60", 0, "CGA-compatible Adapter"},
      {"20", "60", 0, "CGA-compatible Adapter"},
      {"30", "60", 0, "MDA-compatible Adapter"},
      {"cf", "60", 0, "VGA-compatible Adapter"},  // only bits 5-4 count
      {"00", nullptr, -1, "VGA-compatible Adapter"},  // unreadable video byte: left as it was
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.cmos) + " " + (r.video ? r.video : "-"));
    cmos(std::string("[cmos]\ndata = 00*20 ") + r.cmos + "\n");
    // Without a video byte the region is a single byte at 0x400, so address 0x487 cannot be read.
    firmware(r.video ? std::string("[region]\nbase = 0x487\ndata = ") + r.video + "\n"
                     : std::string("[region]\nbase = 0x400\ndata = 00\n"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_display_adapter(), r.result);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(value_text(misc, "tvkSeVideoDesc"), r.text);
    if (r.result != 0) {
      EXPECT_NE(err.find("get_system_memory KEYBOARD_BIOS_ADDR failed.\n"), std::string::npos);
    }
  }
}

TEST_F(stdeq_reads, display_adapter_ends_an_agent_that_is_not_root) {
  stdeq_effective_uid = [] { return static_cast<uid_t>(1000); };
  stdeq_format_dir();
  ASSERT_EQ(misc_object(), 0);
  // The call ends the process, so it runs in a child process; an exit code of 0 and the message on
  // stderr are both required.
  EXPECT_EXIT(get_display_adapter(), testing::ExitedWithCode(0),
              "You must be root to run this utility");
}

TEST_F(stdeq_reads, sit_cache_once_per_run) {
  // Record 6 is 6 + 2 + 20 = 28 bytes long. The word 512 is 0x0200 with its low byte first, so
  // byte 6 is 0 and byte 7 is 2.
  firmware("[sit]\n[sit-record]\ntype = 6\ndata = 00*6 u16:512 00*20\n"
           "[sit-record]\ntype = 5\ndata = 01 02\n");
  EXPECT_EQ(load_sit_cache(), 0);
  EXPECT_EQ(sit_absent, 0);
  EXPECT_EQ(sit_cache.record6.length, 28);  // declared, though 21 bytes are kept
  EXPECT_EQ(sit_cache.record6.data[7], 2);
  EXPECT_EQ(sit_cache.record5.length, 2);
  // A record type that the table does not have is left with length 0.
  EXPECT_EQ(sit_cache.record7.length, 0);
  EXPECT_EQ(sit_cache.record8.length, 0);
  // The new firmware has no such table, so an unchanged record 5 shows that the second load read
  // nothing.
  firmware(maker_firmware);
  EXPECT_EQ(load_sit_cache(), 0);  // kept
  EXPECT_EQ(sit_cache.record5.length, 2);
  forget_sit_cache();
  EXPECT_EQ(load_sit_cache(), 0);
  // Only after the cache is forgotten does the load see the missing table. It still returns 0 and
  // reports the absence through this flag.
  EXPECT_EQ(sit_absent, 0xFF);
  EXPECT_EQ(sit_cache.record5.length, 0);
}

TEST_F(stdeq_reads, total_memory_from_memsize_kept) {
  std::string memsize = root_ / "/sbin/memsize";
  std::filesystem::remove(memsize);
  ASSERT_TRUE(tvk::test::write_file(memsize, "#!/bin/sh\necho 2147483648\n"));
  // The program is run as a command, so the script needs the execute permission.
  std::filesystem::permissions(memsize, std::filesystem::perms::owner_all);
  // The program prints bytes and the result is in KB: 2147483648 / 1024 = 2097152.
  EXPECT_EQ(get_total_memory_kb(), 2097152u);
  ASSERT_TRUE(tvk::test::write_file(memsize, "#!/bin/sh\necho 1024\n"));
  // The script now prints 1024, which would be 1 KB, so the old figure shows that the first result
  // is kept.
  EXPECT_EQ(get_total_memory_kb(), 2097152u);
}

}  // namespace
