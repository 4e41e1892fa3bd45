// The table row families: their files and attributes, the create and write entries, and the
// memory module row of the SMBIOS decoder.
#include "agents/stdeq/tables.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agents/stdeq/names.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"

namespace {

using stdeq_test::file_row;
using stdeq_test::row;
using stdeq_test::value_int;
using stdeq_test::value_raw;
using stdeq_test::value_text;

class stdeq_tables : public stdeq_test::stdeq_fixture {
 protected:
  // These tests call the row functions directly, without init, so the registry directory has to be
  // made here. The base class goes first because it prepares the root, and stdeq_dir is formatted
  // before make_dirs uses it.
  void SetUp() override {
    stdeq_fixture::SetUp();
    stdeq_format_dir();
    make_dirs(stdeq_dir, 1);
  }
};

// The expected shape of one row family, so that a single test body can check them all.
struct family_case {
  const char* file;  // the row's file for instance numbers 3, 1, 2 (as many as it takes)
  // Binds the instance numbers, which leaves the test to choose between ROW_CREATE and ROW_WRITE.
  std::function<OBJECT_T*(int flag)> entry;
  // Position of the family's first attribute in stdeq_attribute_names. The others must follow it
  // without gaps, as attribute i is looked up at first_name + i.
  int first_name;
  int attributes;
  // Needs at least as many entries as attributes says, because the test indexes it up to that
  // count without a bounds check.
  std::vector<int> sizes;  // of its attributes, in order
  // False for the slot and cpumicropatch families, whose files appear only with a later ROW_WRITE.
  bool written_at_create;
};

const family_case families[] = {
    {"slot.3", [](int f) { return slot_object(f, 3); }, NAMES_SLOT, 6, {4, 12, 8, 256, 6, 4}, false},
    {"func.3.1", [](int f) { return func_object(f, 3, 1); }, NAMES_FUNC, 7, {4, 4, 4, 81, 6, 27, 4}, true},
    {"mem.3.1.2", [](int f) { return mem_object(f, 3, 1, 2); }, NAMES_MEM, 11,
     {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, true},
    {"irq.3.1.2", [](int f) { return irq_object(f, 3, 1, 2); }, NAMES_IRQ, 6, {4, 4, 4, 4, 4, 4}, true},
    {"dma.3.1.2", [](int f) { return dma_object(f, 3, 1, 2); }, NAMES_DMA, 8, {4, 4, 4, 4, 4, 4, 4, 4}, true},
    {"port.3.1.2", [](int f) { return port_object(f, 3, 1, 2); }, NAMES_PORT, 6, {4, 4, 4, 4, 4, 4}, true},
    {"free.3.1", [](int f) { return free_object(f, 3, 1); }, NAMES_FREE, 3, {4, 4, 206}, true},
    {"init.3.1.2", [](int f) { return init_object(f, 3, 1, 2); }, NAMES_INIT, 8, {4, 4, 4, 4, 4, 4, 4, 4}, true},
    {"usb.3", [](int f) { return usb_object(f, 3); }, NAMES_USB, 2, {4, 4}, true},
    {"serial.3", [](int f) { return serial_object(f, 3); }, NAMES_SERIAL, 3, {4, 4, 256}, true},
    {"parallel.3", [](int f) { return parallel_object(f, 3); }, NAMES_PARALLEL, 3, {4, 4, 256}, true},
    {"floppyDisk.3", [](int f) { return floppy_object(f, 3); }, NAMES_FLOPPY, 2, {4, 4}, true},
    {"fixedDisk.3", [](int f) { return fixed_disk_object(f, 3); }, NAMES_FIXED, 6, {4, 4, 4, 4, 4, 4}, true},
    {"memodule.3.1", [](int f) { return memodule_object(f, 3, 1); }, NAMES_MEMODULE, 13,
     {4, 4, 4, 4, 4, 4, 256, 256, 8, 256, 4, 256, 4}, true},
    {"boardrev.3.1", [](int f) { return boardrev_object(f, 3, 1); }, NAMES_BOARDREV, 5, {4, 4, 17, 9, 9}, true},
    {"cpumicropatch.3", [](int f) { return cpumicropatch_object(f, 3); }, NAMES_MICROPATCH, 4,
     {4, 4, 7, 3}, false},
};

TEST_F(stdeq_tables, every_family_creates_and_writes_its_rows) {
  for (const auto& f : families) {
    SCOPED_TRACE(f.file);
    EXPECT_EQ(f.entry(ROW_WRITE), nullptr);  // never created: nothing written
    EXPECT_FALSE(stdeq_file_exists(f.file));

    OBJECT_T* made = f.entry(ROW_CREATE);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(made->name), std::string("stdeq/") + f.file);
    ASSERT_EQ(made->item_count, f.attributes);
    // The dots from the first one onward count the instance numbers: "mem.3.1.2" gives ".3.1.2"
    // and so an index_len of 3, while "usb.3" gives 1.
    std::string suffix(std::string(f.file).substr(std::string(f.file).find('.')));
    EXPECT_EQ(made->index_len, static_cast<int>(std::count(suffix.begin(), suffix.end(), '.')));
    // Holds for the whole table because each case uses 3 as its first instance number.
    EXPECT_EQ(made->TableIndex[0], 3);
    for (int i = 0; i < f.attributes; ++i) {
      const ITEM_T& item = object_items(made)[i];
      EXPECT_EQ(item_name(&item), stdeq_attribute_names[static_cast<std::size_t>(f.first_name + i)]);
      EXPECT_EQ(item.size, f.sizes[static_cast<std::size_t>(i)]) << i;
      EXPECT_EQ(item.access, RD);
      EXPECT_EQ(item.status, ENABLED);
    }
    EXPECT_EQ(stdeq_file_exists(f.file), f.written_at_create);

    // A second create is refused and the first row keeps its values.
    item_set_u32(&object_items(made)[0], 77);
    // The 77 was set in memory only. Finding it in the file after ROW_WRITE shows both that the
    // refused create did not reset the row and that the write stored the existing one.
    EXPECT_EQ(f.entry(ROW_CREATE), nullptr);
    EXPECT_EQ(f.entry(ROW_WRITE), made);
    EXPECT_EQ(value_int(file_row(f.file), stdeq_attribute_names[static_cast<std::size_t>(f.first_name)]), 77);
  }
}

TEST_F(stdeq_tables, initial_values) {
  OBJECT_T* slot = slot_object(ROW_CREATE, 0);
  ASSERT_NE(slot, nullptr);
  // Checked on the row in memory, since creating a slot row writes no file. The rows below are
  // read back from their files instead.
  EXPECT_EQ(object_items(slot)[SLOT_BOARD_ID].len, 7);
  OBJECT_T* free_row = free_object(ROW_CREATE, 0, 4);
  ASSERT_NE(free_row, nullptr);
  EXPECT_TRUE(value_raw(file_row("free.0.4"), "tvkSeEisaFreeFormValue").empty());
  OBJECT_T* board = boardrev_object(ROW_CREATE, 1, 0);
  ASSERT_NE(board, nullptr);
  for (const char* text : {"tvkSiBoardRevId", "tvkSiBoardRevCur", "tvkSiBoardRevPrev"})
    EXPECT_EQ(value_text(file_row("boardrev.1.0"), text), "N/A") << text;
  ASSERT_NE(memodule_object(ROW_CREATE, 0, 1), nullptr);
  OBJECT_T* module = file_row("memodule.0.1");
  EXPECT_EQ(value_int(module, "tvkSiMemModuleType"), 1);
  EXPECT_EQ(value_int(module, "tvkSiMemModuleTechnology"), 1);
  EXPECT_EQ(value_int(module, "tvkSiMemModuleSize"), 0);
}

TEST_F(stdeq_tables, memory_module_of_the_smbios_decoder) {
  // Within this test the type hides the helper function row, so rows are reached through file_row.
  struct row {
    memodule_record record;
    int board, module;
    // Equals the board argument in both cases. The second record carries board 0xFF, yet its row
    // is expected to hold index 0.
    int board_index;
  } rows[] = {
      {{.board = 2, .module = 4, .size = 1048576, .type = 9, .speed = 133, .technology = 5,
        .frequency = 266},
       2, 4, 2},
      {{.board = 0xFF, .module = 1, .size = 0, .type = 1, .speed = 0, .technology = 1, .frequency = 0},
       0, 1, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.board);
    ASSERT_NE(smbios_memodule_object(r.record, r.board, r.module), nullptr);
    // The file is named after the arguments, not the record: "memodule.2.4" and then
    // "memodule.0.1". The second one stays behind for the duplicate check after the loop.
    OBJECT_T* written =
        file_row("memodule." + std::to_string(r.board) + "." + std::to_string(r.module));
    EXPECT_EQ(value_int(written, "tvkSiMemBoardIndex"), r.board_index);
    EXPECT_EQ(value_int(written, "tvkSiMemModuleIndex"), r.record.module);
    EXPECT_EQ(value_int(written, "tvkSiMemModuleSize"), r.record.size);
    EXPECT_EQ(value_int(written, "tvkSiMemModuleType"), r.record.type);
    EXPECT_EQ(value_int(written, "tvkSiMemModuleSpeed"), 0);  // not taken from the record
    EXPECT_EQ(value_int(written, "tvkSiMemModuleTechnology"), r.record.technology);
    EXPECT_EQ(value_int(written, "tvkSiMemModuleFrequency"), r.record.frequency);
  }
  // The row exists already: nothing is stored.
  EXPECT_EQ(smbios_memodule_object(rows[0].record, 0, 1), nullptr);
  // The refused record has module 4, so reading 1 shows that the file still holds the values of
  // the second case.
  EXPECT_EQ(value_int(file_row("memodule.0.1"), "tvkSiMemModuleIndex"), 1);
}

}  // namespace
