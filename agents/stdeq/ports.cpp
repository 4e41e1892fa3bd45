// Ports of the BIOS data area and the disks of the CMOS.
#include "agents/stdeq/ports.h"

#include <cstdio>

#include "agents/stdeq/reads.h"
#include "agents/stdeq/tables.h"

namespace {

// Makes rows for the ports, diskette drives and fixed disks that the firmware has recorded.
// collect_ports reads the BIOS data area once and passes each port to port_row. The two disk
// collectors take drive types from CMOS bytes, and collect_fixed_disks has disk_parameters look up
// the geometry of each type in the ROM. The collectors share no state, and rows already written
// stay when a later step fails.
constexpr std::uint32_t bios_data_area = 0x400;
constexpr std::size_t port_area_size = 257;
constexpr int cmos_diskettes = 0x10;
constexpr int cmos_fixed_disks = 0x12;
constexpr int cmos_disk1_type = 0x19;
constexpr int cmos_disk2_type = 0x1A;
constexpr int cmos_controller2[] = {0x1B, 0x1C};
constexpr std::uint32_t disk_table = 0xFE401;

// Port rows: index, address, description.
enum port_attribute : int { PORT_INDEX, PORT_ADDRESS, PORT_DESC };

// entry is the row accessor of the port kind, called once to create the row and again to write it.
// counter is the row's index while number is the port's own, so a lone LPT2 at 0x278 becomes row 1
// with the text "LPT2 (Address 0x278)".
int port_row(OBJECT_T* (*entry)(int, int), int counter, const char* kind, int number,
             unsigned address) {
  OBJECT_T* row = entry(ROW_CREATE, counter);
  if (row == nullptr) return -1;
  item_set_i32(row_attribute(row, PORT_INDEX), counter);
  item_set_u32(row_attribute(row, PORT_ADDRESS), address);
  char text[64];
  std::snprintf(text, sizeof text, "%s%d (Address 0x%X)", kind, number, address);
  row_set_text(row, PORT_DESC, text);
  entry(ROW_WRITE, counter);
  return 0;
}

}  // namespace

int collect_ports() {
  std::uint8_t area[port_area_size] = {};
  if (read_phys_buffer(bios_data_area, port_area_size, area) != 0) return -1;
  auto word = [&area](int offset) { return static_cast<unsigned>(area[offset] | area[offset + 1] << 8); };
  int counter = 1;
  for (int lpt = 1; lpt <= 3; ++lpt) {
    // The serial addresses fill bytes 0 to 7 and the parallel ones follow at 8, 10 and 12, low
    // byte first.
    unsigned address = word(8 + (lpt - 1) * 2);
    if (address == 0) continue;
    if (port_row(parallel_object, counter++, "LPT", lpt, address) != 0) return -1;
  }
  counter = 1;
  for (int com = 1; com <= 4; ++com) {
    unsigned address = word((com - 1) * 2);
    // COM1 gets its row even with address 0.
    if (address == 0 && com != 1) continue;
    if (port_row(serial_object, counter++, "COM", com, address) != 0) return -1;
  }
  return 0;
}

int collect_diskettes() {
  std::uint8_t byte = 0;
  if (get_byte(cmos_diskettes, &byte) != 0) return -1;
  int number = 0;
  // The high half is the first drive. An empty half uses up no number: 0x04 gives a single row 0,
  // with the value 5.
  for (int nibble : {byte >> 4, byte & 0x0F}) {
    if (nibble == 0) continue;
    OBJECT_T* row = floppy_object(ROW_CREATE, number);
    if (row == nullptr) return -1;
    row_set_words(row, {static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(nibble + 1)});
    floppy_object(ROW_WRITE, number);
    ++number;
  }
  return 0;
}

std::uint32_t disk_parameters(int type, std::uint32_t* cylinders, std::uint32_t* heads,
                              std::uint32_t* sectors) {
  if (type < 1) return 0;
  std::uint8_t entry[16] = {};
  if (read_phys_buffer(disk_table + static_cast<std::uint32_t>(type - 1) * 16, sizeof entry, entry) != 0)
    return 0;
  *cylinders = static_cast<std::uint32_t>(entry[0] | entry[1] << 8);
  *heads = entry[2];
  *sectors = entry[14];
  // 2048 sectors of 512 bytes make one MB, and adding 1024 rounds to the nearest. 615 cylinders, 4
  // heads and 17 sectors are 41820 sectors, so 20 MB. Fewer than 1024 sectors come out as 0, which
  // the caller takes as a failure.
  return (*cylinders * *heads * *sectors + 1024) / 2048;
}

int collect_fixed_disks() {
  std::uint8_t controller1 = 0;
  if (get_byte(cmos_fixed_disks, &controller1) != 0) return -1;
  int types[4] = {controller1 >> 4, controller1 & 0x0F, 0, 0};
  const int extended[2] = {cmos_disk1_type, cmos_disk2_type};
  for (int disk = 0; disk < 2; ++disk) {
    std::uint8_t byte = 0;
    // Half a byte cannot hold a type above 14, so 15 means that the type is in the disk's extended
    // byte.
    if (types[disk] == 0x0F) {
      if (get_byte(extended[disk], &byte) != 0) return -1;
      types[disk] = byte;
    }
    if (get_byte(cmos_controller2[disk], &byte) != 0) return -1;
    types[2 + disk] = byte;
  }
  // All CMOS reads are done by now, so a failure there leaves no rows. Disks keep their position
  // as number: without disk 1, disk 2 is still row 2.
  for (int number = 0; number < 4; ++number) {
    if (types[number] == 0) continue;
    std::uint32_t cylinders = 0, heads = 0, sectors = 0;
    std::uint32_t capacity = disk_parameters(types[number], &cylinders, &heads, &sectors);
    if (capacity == 0) return -1;
    OBJECT_T* row = fixed_disk_object(ROW_CREATE, number);
    if (row == nullptr) return -1;
    row_set_words(row, {static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(types[number]),
                        cylinders, heads, sectors, capacity});
    fixed_disk_object(ROW_WRITE, number);
  }
  return 0;
}
