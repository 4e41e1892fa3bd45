// Security features, port and disk controls, USB ports and the form factor.
#include "agents/stdeq/security.h"

#include <cstdint>
#include <cstring>

#include "agentlib/hw/ioport.h"
#include "agentlib/hw/rom.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/log.h"
#include "agents/stdeq/eisa_resources.h"
#include "agents/stdeq/eisa_slot.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/romdate.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/sit_cache.h"
#include "agents/stdeq/smbios_decode.h"
#include "agents/stdeq/smbios_fields.h"
#include "agents/stdeq/tables.h"

namespace {

// Fills in the security, port, disk, USB and form factor values of the system information.
// security_features leads: it turns the CMOS machine id into a mask of offered features, finds the
// kind of I/O controller, and reads CMOS bits and controller registers for the states. An SMBIOS
// structure, where present, takes the place of the mask or of the probed port states.
// security_mask also refreshes the form factor as a side effect. On an EISA machine of the maker
// the system id must already be in the row, since the controller is looked up by it.
constexpr int cmos_machine_id = 0x24;
constexpr int cmos_security = 0x13;
constexpr int cmos_quick_blank = 0x2C;
constexpr int cmos_diskette_control = 0x29;

constexpr int type_bios = 0;
constexpr int type_enclosure = 3;
constexpr int type_port_connector = 8;
constexpr int type_port_controls = 194;
constexpr int type_security = 198;

constexpr int absent = 1, off = 2, on = 3;

// Feature bits of the mask.
constexpr int power_on_password = 0x01, net_server_mode = 0x02, diskette_boot = 0x04,
              quick_lock = 0x08, quick_blank = 0x10;

struct machine_mask {
  int machine_id;
  int mask;
};
// The maker's machines and the features their ROMs offer; ended by id 0.
constexpr machine_mask security_masks[] = {
    {0x01, 0x01}, {0x02, 0x01}, {0x03, 0x03}, {0x04, 0x1F}, {0x05, 0x1F}, {0x06, 0x07},
    {0x08, 0x03}, {0x0A, 0x1F}, {0x0B, 0x1F}, {0x0C, 0x1F}, {0x0D, 0x0F}, {0x0E, 0x0F},
    {0x10, 0x1F}, {0x11, 0x1F}, {0x12, 0x1F}, {0x13, 0x1F}, {0x14, 0x17}, {0x15, 0x17},
    {0x20, 0x1F}, {0x21, 0x1F}, {0x22, 0x1F}, {0x23, 0x1F}, {0x30, 0x0B}, {0x31, 0x0B},
    {0x5A, 0x1F}, {0x5B, 0x07}, {0, 0}};

struct board_kind {
  std::uint32_t product;
  std::int32_t kind;
};
// System boards and the I/O controller each carries.
constexpr board_kind board_kinds[] = {
    {0x0011, 1}, {0x0012, 1}, {0x0015, 1}, {0x0021, 2}, {0x0022, 2}, {0x0023, 2},
    {0x0031, 2}, {0x0041, 5}, {0x0042, 5}, {0x0043, 5}, {0x0051, 5}, {0x0061, 6},
    {0x0062, 6}, {0x0063, 6}, {0x0071, 6}, {0x0580, 6}, {0x0710, 2}};

void set_int(int position, int value) { item_set_i32(row_attribute(sinfo, position), value); }

int bit_value(int byte, int bit) { return (byte & bit) != 0 ? on : off; }

// A failed port read comes back as 0, so callers see its bits as clear.
std::uint8_t in(std::uint16_t port) {
  std::uint8_t value = 0;
  if (read_io_port(port, &value) != 0) return 0;
  return value;
}
void out(std::uint16_t port, int value) { write_io_port(port, static_cast<std::uint8_t>(value)); }

// The states start as absent and stay so for a control that the probing does not reach. The brace
// list in security_features depends on the order of these members.
struct controls {
  int serial_a = absent, serial_b = absent, parallel = absent, diskette = absent, fixed = absent;
};

// The first function of slot 0 that can be read decides: on when its type string starts with the
// disk controller text, off otherwise. An unreadable slot, or one with no readable function, gives
// absent.
int eisa_disk_control() {
  std::uint8_t slot[EISA_SLOT_RECORD_SIZE] = {};
  std::uint8_t type = 0;
  if (ReadSlotInfo(0, slot, &type) != EISA_SLOT_READ) return absent;
  for (int f = 0; f < slot[6]; ++f) {
    std::uint8_t record[EISA_FUNCTION_RECORD_SIZE] = {};
    if (ReadFunctionInfo(0, f, record) != EISA_SLOT_READ) continue;
    constexpr const char* disk_controller = "MSD,DSKCTL;CTL";
    return std::strncmp(reinterpret_cast<const char*>(record + EISA_TYPE_STRING), disk_controller,
                        std::strlen(disk_controller)) == 0
               ? on
               : off;
  }
  return absent;
}

// Index/data controllers: kind 6 at 0x15C/0x15D, kind 5 at 0x398/0x399.
void indexed_controls(int kind, controls& c) {
  if (kind == 6) {
    int* targets[] = {&c.serial_a, &c.serial_b, &c.parallel};
    const int devices[] = {6, 5, 4};
    for (int i = 0; i < 3; ++i) {
      // Index 7 selects the device and index 0x30 its state byte, so each round must select before
      // it reads.
      out(0x15C, 7);
      out(0x15D, devices[i]);
      out(0x15C, 0x30);
      *targets[i] = bit_value(in(0x15D), 0x01);
    }
  } else {
    int* targets[] = {&c.serial_a, &c.serial_b, &c.parallel};
    const int bits[] = {0x02, 0x04, 0x01};
    for (int i = 0; i < 3; ++i) {
      // Keeps bit 7 of the index port and selects index 0; the three bits come from that same data
      // byte.
      out(0x398, in(0x398) & 0x80);
      *targets[i] = bit_value(in(0x399), bits[i]);
    }
  }
  std::uint8_t byte = 0;
  if (get_byte(cmos_diskette_control, &byte) == 0) c.diskette = bit_value(byte, 0x10);
  c.fixed = eisa_disk_control();
}

// Controllers at 0xC94-0xC9B, kinds 1 and 2 with a second unit at 0xDC94.
void register_controls(int kind, controls& c) {
  int v = in(0xC94) & 0xF0;
  // The low four bits of 0xC94 choose what the registers above it show, and the high four are
  // kept. If 0x50 was read, kind 1 writes 0x51 and the others 0x50.
  out(0xC94, kind == 1 ? v | 1 : v);
  c.serial_a = bit_value(in(0xC9B), 0x01);
  if (kind == 1 || kind == 2) {
    int second = in(0xDC94);
    // 0xFF is taken as no second unit, and serial port B stays absent.
    if (second != 0xFF) {
      out(0xDC94, kind == 1 ? (second & 0xF0) | 1 : second & 0xF0);
      c.serial_b = bit_value(in(0xDC9B), 0x01);
    }
  } else {
    out(0xC94, v | 1);
    int b = in(0xC9B);
    if (b != 2) c.serial_b = bit_value(b, 0x01);
  }
  out(0xC94, v | 2);
  c.parallel = bit_value(in(0xC9B), 0x01);
  out(0xC94, v | 3);
  // Bits 0 and 1, when set, leave the diskette and the fixed disk absent; kinds 1 and 2 read the
  // fixed disk regardless.
  int r = in(0xC9A);
  if ((r & 0x01) == 0) c.diskette = bit_value(in(0xC98), 0x01);
  if ((r & 0x02) == 0 || kind == 1 || kind == 2) c.fixed = bit_value(in(0xC99), 0x01);
}

void usb_rows() {
  const std::uint8_t* s = nullptr;
  if (find_smbios_struct(type_bios, 0, &s) != 1 || (u8_at(s, 0x12) & 0x02) == 0) return;
  int number = 1;
  // The number moves on only when a row was made, so rows are numbered without gaps although other
  // connector types lie between.
  for (int n = 0; find_smbios_struct(type_port_connector, n, &s) == 1; ++n)
    if (u8_at(s, 8) == 0x10 && usb_row(number, 2) == 0) ++number;
}

}  // namespace

int usb_row(int number, int type) {
  OBJECT_T* row = usb_object(ROW_CREATE, number);
  if (row == nullptr) return -1;
  row_set_words(row, {static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(type)});
  usb_object(ROW_WRITE, number);
  return 0;
}

int collect_form_factor() {
  if (sinfo == nullptr) return 0;
  load_sit_cache();
  const std::uint8_t* s = nullptr;
  int form_factor = absent;
  std::uint8_t cim[4] = {};
  int length = sizeof cim;
  if (smbios_present() != 0 && find_smbios_struct(type_enclosure, 0, &s) == 1) {
    // Bit 7 of the enclosure type is the lock flag and is masked off: 0x91 is type 0x11.
    form_factor = chassis_form_factor(u8_at(s, 5) & 0x7F);
  } else if (read_rom_variable("TKHCIM", cim, &length) == 0 && length != 0 && (cim[0] & 0x01) != 0) {
    form_factor = 7;
  } else if (sit_absent == 0 && sit_cache.record7.length != 0) {
    // Code 3 gives 1 and code 4 gives 4. Entry 0 is not used, as the range test sends 0 and codes
    // above 7 to 1.
    constexpr int by_record[] = {1, 2, 3, 1, 4, 5, 6, 7};
    int code = sit_cache.record7.data[2];
    form_factor = code >= 1 && code <= 7 ? by_record[code] : 1;
  }
  set_int(SINFO_FORM_FACTOR, form_factor);
  return 0;
}

int security_mask(int machine_id) {
  load_sit_cache();
  collect_form_factor();
  if (sit_absent == 0 && sit_cache.record5.length != 0) {
    std::uint32_t value;
    std::memcpy(&value, sit_cache.record5.data, sizeof value);
    return static_cast<int>(value);
  }
  const machine_mask* entry = security_masks;
  while (entry->machine_id != 0 && entry->machine_id != machine_id) ++entry;
  // A machine that is not in the table is credited with all five features, without the date tests.
  if (entry->machine_id == 0) return 0x1F;
  int mask = entry->mask;
  char date[11] = {};
  if (rom_date_text(date) != 0) return -1;
  // For ROMs before 15 May 1990 a mask of 0x1F loses 0x1C and becomes 0x03.
  if (rom_date_before(date, 5, 15, 90) == -1) mask &= ~(diskette_boot | quick_lock | quick_blank);
  if ((machine_id == 0x5A || machine_id == 0x13) && rom_date_before(date, 8, 3, 92) == -1)
    mask = power_on_password;
  return mask;
}

int io_chip_kind(int product) {
  for (const auto& row : board_kinds)
    if (row.product == static_cast<std::uint32_t>(product)) return row.kind;
  std::uint8_t value = 0;
  if (read_io_port(0xC94, &value) != 0 || value == 0xFF || value == 0xBC) return 0;
  // Writes 4 into the low four bits and reads back: 0x52 becomes 0x54. A chip that keeps the 4 is
  // kind 4, otherwise kind 3.
  write_io_port(0xC94, static_cast<std::uint8_t>((value & 0xF0) | 4));
  if (read_io_port(0xC94, &value) != 0) return -1;
  return (value & 0x0F) == 4 ? 4 : 3;
}

int security_features() {
  if (sinfo == nullptr) return -1;
  std::uint8_t id = 0;
  if (get_byte(cmos_machine_id, &id) != 0) {
    write_log(stderr, "Machine ID From Configuration Memory\n");
    return -1;
  }
  // Sign extension makes ids of 0x80 and up negative, so they match no table entry.
  int mask = security_mask(static_cast<std::int8_t>(id));
  int product = is_eisa_machine() == 0 ? item_get_i32(row_attribute(sinfo, SINFO_SYSTEM_ID)) : 0;
  int kind = io_chip_kind(product);
  std::uint8_t s = 0;
  if (get_byte(cmos_security, &s) != 0) return -1;

  const std::uint8_t* structure = nullptr;
  int password, server_mode, boot, lock, blank;
  if (smbios_present() != 0 && find_smbios_struct(type_security, 0, &structure) == 1) {
    // The structure has quick blank at 0x08 and quick lock at 0x10, the reverse of the mask's
    // order.
    int bits = u16_at(structure, 4);
    password = bits & 0x01, server_mode = bits & 0x02, boot = bits & 0x04, blank = bits & 0x08,
    lock = bits & 0x10;
  } else {
    password = mask & power_on_password, server_mode = mask & net_server_mode,
    boot = mask & diskette_boot, lock = mask & quick_lock, blank = mask & quick_blank;
  }
  set_int(SINFO_POWER_ON_PASSWORD, password != 0 ? bit_value(s, 0x01) : absent);
  set_int(SINFO_NET_SERVER_MODE, server_mode != 0 ? bit_value(s, 0x02) : absent);
  set_int(SINFO_QUICK_LOCK_PASSWORD, lock != 0 ? bit_value(s, 0x04) : absent);
  // This CMOS bit works the other way round: set means diskette boot is off.
  set_int(SINFO_DISKETTE_BOOT_CONTROL, boot != 0 ? ((s & 0x08) != 0 ? off : on) : absent);
  std::uint8_t blank_byte = 0;
  set_int(SINFO_QUICK_BLANK, blank != 0 && get_byte(cmos_quick_blank, &blank_byte) == 0
                                 ? bit_value(blank_byte, 0x20)
                                 : absent);

  controls c;
  if (kind == 5 || kind == 6)
    indexed_controls(kind, c);
  else if (kind != 0)
    register_controls(kind, c);
  if (smbios_present() != 0 && find_smbios_struct(type_port_controls, 0, &structure) == 1) {
    int byte = u8_at(structure, 4);
    // Replaces the five probed states at once; 0x05 gives serial port A and parallel on, the rest
    // off.
    c = {bit_value(byte, 0x01), bit_value(byte, 0x02), bit_value(byte, 0x04),
         bit_value(byte, 0x08), bit_value(byte, 0x10)};
  }
  set_int(SINFO_SERIAL_PORT_A_CONTROL, c.serial_a);
  set_int(SINFO_SERIAL_PORT_B_CONTROL, c.serial_b);
  set_int(SINFO_PARALLEL_PORT_CONTROL, c.parallel);
  set_int(SINFO_FLOPPY_DISK_CONTROL, c.diskette);
  set_int(SINFO_FIXED_DISK_CONTROL, c.fixed);

  if (smbios_present() != 0) usb_rows();
  return 0;
}
