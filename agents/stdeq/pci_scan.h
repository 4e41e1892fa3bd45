// The PCI scan: which physical slot holds which bus and device (the BIOS's interrupt routing
// table, or on the maker's EISA machines their EISA configuration), and the walk of the
// configuration space that makes one record per function and per empty slot.
#pragma once

#include <cstdint>
#include <vector>

#include "agents/stdeq/pci_bios.h"

struct pci_slot_entry {
  std::uint32_t slot;
  std::uint32_t bus;
  std::uint32_t device;
  std::uint32_t function;  // the function bits of the routing entry
};

struct pci_range {
  std::uint32_t base;
  std::uint32_t type;  // 2 I/O, 3 memory, 4 expansion ROM
  std::uint32_t size;  // always 0
};
inline constexpr int PCI_MAX_RANGES = 7;
inline constexpr int PCI_NAME_SIZE = 80;
inline constexpr int PCI_CLASS_TEXT_SIZE = 81;

// One discovered function, or an empty slot (no configuration).
struct pci_device_record {
  std::uint32_t bus = 0, device = 0, function = 0;
  std::uint32_t slot = 0;    // physical slot, 0 when none is known
  std::uint8_t naming = 0;   // 1: named from "PCISPECIAL" first
  bool has_config = false;
  std::uint8_t config[PCI_CONFIG_SIZE] = {};
  char id_text[8] = {};      // board id text (3 letters, 4 hex digits), or seven 0xFF bytes
  char name[PCI_NAME_SIZE] = {};
  std::uint8_t status = 0;   // 2 enabled, 3 disabled
  std::uint8_t class_code[3] = {};  // programming interface, sub-class, base class
  char class_text[PCI_CLASS_TEXT_SIZE] = {};
  std::uint16_t device_id = 0, vendor_id = 0;
  std::uint8_t revision = 0, int_line = 0;
  std::uint8_t range_count = 0;
  pci_range ranges[PCI_MAX_RANGES] = {};
};

// Configuration space offsets the scan reads.
inline constexpr int PCI_COMMAND = 0x04;
inline constexpr int PCI_REVISION = 0x08;
inline constexpr int PCI_CLASS = 0x09;  // programming interface, sub-class, base class
inline constexpr int PCI_HEADER_TYPE = 0x0E;
inline constexpr int PCI_BARS = 0x10;
inline constexpr int PCI_PRIMARY_BUS = 0x18;
inline constexpr int PCI_SECONDARY_BUS = 0x19;
inline constexpr int PCI_SUBORDINATE_BUS = 0x1A;
inline constexpr int PCI_SUBSYSTEM = 0x2C;
inline constexpr int PCI_ROM = 0x30;
inline constexpr int PCI_INTERRUPT_LINE = 0x3C;

// build_pci_device_list results.
inline constexpr int PCI_LIST_DONE = 0;
inline constexpr int PCI_NO_SLOT_SOURCE = 1;
inline constexpr int PCI_NO_SLOTS = 2;
inline constexpr int PCI_OUT_OF_MEMORY = 3;
inline constexpr int PCI_BRIDGE_FAILED = 5;

// The slot table from the routing table: each entry {byte 14, byte 0, byte 1 >> 3, byte 1
// AND 7}. 0; 1 when the BIOS has no entries or cannot be asked.
int build_slot_table_from_bios(std::vector<pci_slot_entry>* entries);

// On an EISA machine (eisa_machine 1): the built-in entries of the system board (by its
// identifier, function 0 of slot 0) and those of the system board's last "PCI" "MAP"
// function with free-form data (3 bytes each: slot, bus, device * 8 + function). 0, or the
// EISA read's failure code. Elsewhere 0 with no entries.
int build_slot_table_from_eisa(int eisa_machine, std::vector<pci_slot_entry>* entries);

// The first 64 configuration bytes, remembered per function for the walk. 0 when a device
// answered; non-zero when nothing did or the read failed (remembered with vendor 0xFFFF).
int read_pci_config_cached(int bus, int device, int function, std::uint8_t (&config)[PCI_CONFIG_SIZE]);

// The walk of buses 0 to the highest bus of the slot table (raised by bridges' subordinate
// buses), 32 devices and 8 functions each, into records in bus, device, function order.
// The slot table is built on the first call and kept. PCI_LIST_DONE, or the codes above.
int build_pci_device_list(int eisa_machine, std::vector<pci_device_record>* records);

// Forgets the slot table and the cache (a new run in tests).
void forget_pci_scan();

// Little-endian fields of a configuration copy.
inline std::uint16_t pci_word(const std::uint8_t* config, int at) {
  return static_cast<std::uint16_t>(config[at] | config[at + 1] << 8);
}
inline std::uint32_t pci_dword(const std::uint8_t* config, int at) {
  return static_cast<std::uint32_t>(pci_word(config, at)) |
         static_cast<std::uint32_t>(pci_word(config, at + 2)) << 16;
}
