// The PCI class names and the decoding of a scanned function into its object values.
#include "agents/stdeq/pci_decode.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "agents/stdeq/boardid.h"
#include "agents/stdeq/eisa_slot.h"

namespace {

// Turns the raw configuration bytes of a scanned PCI function into the values of its record.
// decodeRawPciInfo separates three cases: no configuration, a disabled function and an active one.
// The last two are named first, from the board database or the class texts, and only an active
// function gets its class description, revision, interrupt line and address ranges. The base class
// names are indexed by class code, while sub-classes are searched by their code pair.
constexpr const char* base_names[] = {
    "Device base class unknown",
    "Mass Storage controller",
    "Network controller",
    "Display controller",
    "Multimedia controller",
    "Memory controller",
    "Bridge device",
    "Simple communication controller",
    "Base system peripheral",
    "Input device",
    "Docking station",
    "Processor",
    "Serial bus controller",
    "Wireless controllers",
    "I2O controllers",
    "Satellite communication controllers",
    "Encryption/decryption controllers",
    "Data acquisition and signal processing controllers",
};

struct subclass_row {
  std::uint8_t base;
  std::uint8_t sub;
  const char* name;
};
// Searched from the top, so if a pair appeared twice the first row would win. The 0x80 rows are
// ordinary entries, not a fallback for unlisted codes.
constexpr subclass_row subclasses[] = {
    {0x00, 0x00, "All non-VGA devices"},
    {0x00, 0x01, "VGA compatible controller"},
    {0x01, 0x00, "SCSI bus controller"},
    {0x01, 0x01, "IDE controller"},
    {0x01, 0x02, "Floppy disk controller"},
    {0x01, 0x03, "IPI bus controller"},
    {0x01, 0x04, "RAID controller"},
    {0x01, 0x80, "Other mass storage controller"},
    {0x02, 0x00, "Ethernet controller"},
    {0x02, 0x01, "Token Ring controller"},
    {0x02, 0x02, "FDDI controller"},
    {0x02, 0x03, "ATM controller"},
    {0x02, 0x04, "ISDN controller"},
    {0x02, 0x80, "Other network controller"},
    {0x03, 0x00, "VGA compatible controller"},
    {0x03, 0x01, "XGA controller"},
    {0x03, 0x02, "3D controller"},
    {0x03, 0x80, "Other display controller"},
    {0x04, 0x00, "Multimedia Video"},
    {0x04, 0x01, "Multimedia Audio"},
    {0x04, 0x02, "Computer telephony device"},
    {0x04, 0x80, "Other multimedia device"},
    {0x05, 0x00, "RAM memory controller"},
    {0x05, 0x01, "FLASH memory controller"},
    {0x05, 0x80, "Other memory controller"},
    {0x06, 0x00, "Host/PCI bridge"},
    {0x06, 0x01, "PCI/ISA bridge"},
    {0x06, 0x02, "PCI/EISA bridge"},
    {0x06, 0x03, "PCI/MCA bridge"},
    {0x06, 0x04, "PCI/PCI bridge"},
    {0x06, 0x05, "PCI/PCMCIA bridge"},
    {0x06, 0x06, "PCI/NuBus bridge"},
    {0x06, 0x07, "PCI/CardBus bridge"},
    {0x06, 0x08, "RACEway bridge"},
    {0x06, 0x80, "Other bridge"},
    {0x07, 0x00, "Serial controller"},
    {0x07, 0x01, "Parallel port"},
    {0x07, 0x02, "Multiport serial controller"},
    {0x07, 0x03, "Modem"},
    {0x07, 0x80, "Other communications device"},
    {0x08, 0x00, "PIC controller"},
    {0x08, 0x01, "DMA controller"},
    {0x08, 0x02, "System timer"},
    {0x08, 0x03, "RTC controller"},
    {0x08, 0x04, "PCI-Hot Plug controller"},
    {0x08, 0x80, "Other system peripheral"},
    {0x09, 0x00, "Keyboard controller"},
    {0x09, 0x01, "Digitizer (pen)"},
    {0x09, 0x02, "Mouse controller"},
    {0x09, 0x03, "Scanner controller"},
    {0x09, 0x04, "Gameport controller"},
    {0x09, 0x80, "Other input controller"},
    {0x0A, 0x00, "Generic docking station"},
    {0x0A, 0x80, "Other docking station"},
    {0x0B, 0x00, "386"},
    {0x0B, 0x01, "486"},
    {0x0B, 0x02, "Pentium"},
    {0x0B, 0x10, "Alpha"},
    {0x0B, 0x20, "PowerPC"},
    {0x0B, 0x30, "MIPS"},
    {0x0B, 0x40, "Co-processor"},
    {0x0C, 0x00, "FireWire"},
    {0x0C, 0x01, "ACCESS bus"},
    {0x0C, 0x02, "SSA"},
    {0x0C, 0x03, "USB"},
    {0x0C, 0x04, "Fibre channel"},
    {0x0C, 0x05, "SMBus"},
    {0x0D, 0x00, "iRDA controller"},
    {0x0D, 0x01, "Consumer IR controller"},
    {0x0D, 0x10, "RF controller"},
    {0x0D, 0x80, "Other type of wireless controller"},
    {0x0E, 0x00, "I2O Controller"},
    {0x0F, 0x01, "Satellite TV"},
    {0x0F, 0x02, "Satellite Audio"},
    {0x0F, 0x03, "Satellite Voice"},
    {0x0F, 0x04, "Satellite Data"},
    {0x10, 0x00, "Network and computing encryption/decryption"},
    {0x10, 0x10, "Entertainment encryption/decryption"},
    {0x10, 0x80, "Other type encryption/decryption"},
    {0x11, 0x00, "DPIO modules"},
    {0x11, 0x80, "Other Data Acquistion and signal processing device"},
};
// Pins the number of rows, so adding or removing one means changing this figure too.
static_assert(std::size(subclasses) == 81);

constexpr std::uint16_t symbios_vendor = 0x1000;
constexpr std::uint16_t symbios_device = 0x000F;

void copy_text(char* out, std::size_t size, const char* text) {
  std::snprintf(out, size, "%s", text);
}

// The board database's name of the record, in the order the sources are asked.
void name_record(pci_device_record* r) {
  const std::uint8_t* c = r->config;
  char key[16];
  // The vendor is written in upper-case hex and the device in lower case: 0xABCD and 0x00EF give
  // "ABCD00ef". Database keys have to use the same mix wherever the lookup is case-sensitive.
  std::snprintf(key, sizeof key, "%04X%04x", r->vendor_id, r->device_id);
  copy_text(r->name, sizeof r->name, "PCI DEVICE");
  if (r->naming != 0 && pci_special_text(key, r->name, sizeof r->name) == 0) return;
  std::uint32_t subsystem = pci_dword(c, PCI_SUBSYSTEM);
  // The mask drops the multi-function bit. Only header type 0 has the subsystem ids at this
  // offset, and a value of zero means none were given.
  if ((c[PCI_HEADER_TYPE] & 0x7F) == 0 && subsystem != 0) {
    // The subsystem ids carry a compressed board id with each half's bytes swapped.
    const std::uint8_t raw[4] = {c[PCI_SUBSYSTEM + 1], c[PCI_SUBSYSTEM], c[PCI_SUBSYSTEM + 3],
                                 c[PCI_SUBSYSTEM + 2]};
    char text[EISA_ID_TEXT_SIZE];
    eisa_id_text(raw, text);
    std::memcpy(r->id_text, text, sizeof r->id_text);
    // A hit ends the search and leaves the board id in id_text.
    if (const char* name = boardid_lookup("BOARD", text, nullptr, nullptr); name != nullptr) {
      copy_text(r->name, sizeof r->name, name);
      return;
    }
  }
  // The subsystem id named no board, so the text stored above is cleared before the remaining
  // sources are asked.
  std::memset(r->id_text, 0, sizeof r->id_text);
  // Applies to revisions 0x10 to 0x1F of this one device, since only the upper half of the
  // revision byte is compared.
  if (r->vendor_id == symbios_vendor && r->device_id == symbios_device && (c[PCI_REVISION] >> 4) == 1 &&
      pci_special_text(key, r->name, sizeof r->name) == 0)
    return;
  if (const char* name = boardid_lookup("PCIBOARD", key, nullptr, nullptr); name != nullptr) {
    copy_text(r->name, sizeof r->name, name);
    return;
  }
  char base[3], sub[3], interface[3];
  // The class bytes lie lowest first: interface, sub-class, base class. Two hex digits and the
  // terminator fill each three-byte buffer.
  std::snprintf(base, sizeof base, "%02X", c[PCI_CLASS + 2]);
  std::snprintf(sub, sizeof sub, "%02X", c[PCI_CLASS + 1]);
  std::snprintf(interface, sizeof interface, "%02X", c[PCI_CLASS]);
  char name[PCI_NAME_SIZE];
  if (pci_class_text(name, sizeof name, base, sub, interface) == 0) copy_text(r->name, sizeof r->name, name);
}

}  // namespace

const char* pci_subclass_name(int base_class, int sub_class) {
  for (const auto& row : subclasses)
    if (row.base == base_class && row.sub == sub_class) return row.name;
  return "Unknown Sub-class";
}

// Each register adds at most one range and the ROM one more, so at most seven entries are written.
// Returns how many; the entries after them are left untouched.
int decode_pci_bars(const std::uint32_t (&bars)[6], std::uint32_t rom, pci_range (&ranges)[PCI_MAX_RANGES]) {
  int n = 0;
  for (int i = 0; i < 6; ++i) {
    std::uint32_t v = bars[i];
    // Bit 0 marks an I/O register, whose two low bits are flags: 0xE001 becomes base 0xE000 of
    // type 2. A register without an address adds no range.
    if ((v & 0x1) != 0) {
      if ((v & ~0x3u) != 0) ranges[n++] = {.base = v & ~0x3u, .type = 2, .size = 0};
      continue;
    }
    // The low four bits of a memory register are flags. 0xFEB0000C gives base 0xFEB00000, and its
    // bits 1 and 2 hold the value 2, so the next register is skipped.
    if ((v & ~0xFu) != 0) ranges[n++] = {.base = v & ~0xFu, .type = 3, .size = 0};
    if (((v >> 1) & 0x3) == 2) ++i;  // a 64-bit register: the next one is its upper half
  }
  // Bit 0 is the ROM's enable bit; an address with that bit clear is left out. The mask removes
  // the ten low bits: 0xFFFC0001 becomes 0xFFFC0000.
  if ((rom & 0x1) != 0) ranges[n++] = {.base = rom & ~0x3FFu, .type = 4, .size = 0};
  return n;
}

int decodeRawPciInfo(pci_device_record* r) {
  if (!r->has_config) {
    // Seven 0xFF bytes and a terminator mark an empty position. This path leaves the ids, status
    // and ranges as they were.
    std::memset(r->id_text, 0xFF, 7);
    r->id_text[7] = '\0';
    copy_text(r->name, sizeof r->name, "(Empty)");
    std::memset(r->class_code, 0, sizeof r->class_code);
    std::memset(r->class_text, 0, sizeof r->class_text);
    return 0;
  }
  const std::uint8_t* c = r->config;
  r->vendor_id = pci_word(c, 0);
  r->device_id = pci_word(c, 2);
  // Needs both ids set, because its lookup key is made from them. It also has to run before the
  // disabled case below clears them, so a disabled function keeps its name.
  name_record(r);
  // Bits 0 and 1 of the command word enable I/O and memory decoding; with both clear the function
  // counts as disabled.
  if ((pci_word(c, PCI_COMMAND) & 0x3) == 0) {
    r->status = 3;
    std::memset(r->class_code, 0, sizeof r->class_code);
    r->vendor_id = r->device_id = 0;
    r->revision = r->int_line = 0;
    r->range_count = 0;
    copy_text(r->class_text, sizeof r->class_text, "disabled");
    return 0;
  }
  r->status = 2;
  std::memcpy(r->class_code, c + PCI_CLASS, sizeof r->class_code);
  int base = c[PCI_CLASS + 2], sub = c[PCI_CLASS + 1];
  // The old code for VGA, 0/1, is described as 3/0: "Display controller - VGA compatible
  // controller". class_code, copied above, keeps the original bytes.
  if (base == 0 && sub == 1) base = 3, sub = 0;
  // The description is cut to its field: the longest pair of names exceeds it.
  if (base >= 1 && base <= 17)
    std::snprintf(r->class_text, sizeof r->class_text, "%s - %s", base_names[base],
                  pci_subclass_name(base, sub));
  else
    copy_text(r->class_text, sizeof r->class_text, "Device base class unknown");
  r->revision = c[PCI_REVISION];
  // 255 stands for no interrupt line. Functions with another header type keep it, along with a
  // range count of 0.
  r->int_line = 255;
  r->range_count = 0;
  if ((c[PCI_HEADER_TYPE] & 0x7F) == 0) {
    // A line of 0 is also reported as 255.
    r->int_line = c[PCI_INTERRUPT_LINE] != 0 ? c[PCI_INTERRUPT_LINE] : 255;
    std::uint32_t bars[6];
    for (int i = 0; i < 6; ++i) bars[i] = pci_dword(c, PCI_BARS + 4 * i);
    r->range_count = static_cast<std::uint8_t>(decode_pci_bars(bars, pci_dword(c, PCI_ROM), r->ranges));
  }
  return 0;
}
