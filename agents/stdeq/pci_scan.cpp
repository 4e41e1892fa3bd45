// The PCI scan: slot tables, the cached configuration reads, the bus walk and the boards
// of the maker that sit behind a PCI-to-PCI bridge.
#include "agents/stdeq/pci_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "agents/stdeq/eisa_config.h"
#include "agents/stdeq/eisa_resources.h"
#include "agents/stdeq/eisa_slot.h"

namespace {

// Builds the list of PCI functions and empty slots that the row code works from.
// build_pci_device_list first obtains the slot table, from the BIOS or else from the EISA
// configuration, and then walk probes each bus, device and function through
// read_pci_config_cached. Each bridge found goes to resolve_pci_bridge, which may replace its
// record with the boards behind it and hide its secondary bus from the walk. The slot table
// outlives a scan, while the configuration cache is emptied before and after each one.
constexpr int pci_devices = 32;
constexpr int pci_functions = 8;
constexpr int bus_count = 256;

// A board of the maker behind a bridge: found by its vendor/device or subsystem dword on
// the bridge's primary bus (bus 0) or its subordinate bus (bus 1).
struct known_bridge {
  std::uint32_t id;  // vendor in the low half, device in the high half
  // The search stops after this many matching boards.
  std::uint8_t devices;
  // The function number read on each device of the searched bus.
  std::uint8_t function;
  std::uint8_t bus;
  // Non-zero makes the walk skip the bridge's secondary bus, so boards already reported in the
  // bridge's place are not listed again.
  std::uint8_t hide_secondary;
  std::uint8_t naming;
};
// Row order matters: the first row with at least one match settles the bridge. An id such as
// 0xAE100E11 stands for vendor 0x0E11 and device 0xAE10.
constexpr known_bridge known_bridges[18] = {
    {0xAE100E11, 1, 0, 1, 1, 0}, {0xAE200E11, 2, 0, 1, 1, 0}, {0xAE300E11, 2, 0, 1, 1, 0},
    {0xAE400E11, 1, 0, 1, 1, 1}, {0xB0300E11, 2, 0, 1, 1, 0}, {0xB0400E11, 2, 0, 1, 1, 0},
    {0xB0600E11, 1, 0, 1, 0, 0}, {0xB1000E11, 1, 0, 1, 0, 0}, {0xB1200E11, 4, 0, 1, 1, 0},
    {0xA0F00E11, 1, 0, 1, 1, 1}, {0xA0F30E11, 1, 1, 1, 1, 1}, {0xF1300E11, 1, 0, 0, 0, 0},
    {0xF1500E11, 1, 0, 0, 0, 0}, {0x409052CB, 1, 0, 1, 1, 0}, {0x40A052CB, 2, 0, 1, 1, 0},
    {0x40B052CB, 1, 0, 1, 1, 1}, {0x40C052CB, 4, 0, 1, 1, 0}, {0x40D052CB, 1, 1, 1, 0, 0},
};

// The bridge with a management function of the maker: function 1 speaks for the device.
constexpr std::uint16_t special_vendor = 0x8086;
constexpr std::uint16_t special_device = 0x0960;
constexpr std::uint16_t special_function_device = 0x1960;
constexpr std::uint32_t special_subsystem = 0x407052CB;

// The PCI slots built into the maker's EISA system boards, by the board's compressed id.
struct builtin_slots {
  // Compared with the first four bytes of the system board's function 0 record.
  std::uint8_t board[4];
  std::uint8_t count;
  pci_slot_entry entries[4];
};
// Each entry reads slot, bus, device, function: {11, 0, 6, 0} puts slot 11 at bus 0, device 6.
constexpr builtin_slots builtin_rows[6] = {
    {{0x52, 0xCB, 0x07, 0x10}, 2, {{11, 0, 6, 0}, {12, 0, 7, 0}}},
    {{0x52, 0xCB, 0x07, 0x20}, 3, {{11, 0, 6, 0}, {12, 0, 7, 0}, {13, 0, 8, 0}}},
    {{0x52, 0xCB, 0x05, 0x10}, 1, {{9, 0, 11, 0}}},
    {{0x52, 0xCB, 0x05, 0x20}, 2, {{9, 0, 11, 0}, {10, 0, 12, 0}}},
    {{0x52, 0xCB, 0x08, 0x10}, 4, {{1, 0, 11, 0}, {2, 0, 12, 0}, {3, 0, 13, 0}, {4, 0, 14, 0}}},
    {{0x52, 0xCB, 0x08, 0x20}, 4, {{1, 0, 11, 0}, {2, 0, 12, 0}, {5, 1, 4, 0}, {6, 1, 5, 0}}},
};

struct cached_config {
  int bus, device, function;
  std::uint8_t config[PCI_CONFIG_SIZE];
};
// Holds failed reads as well as good ones, so an absent function is asked for once per scan.
std::vector<cached_config> config_cache;

std::vector<pci_slot_entry> slot_table;
bool slot_table_built = false;

// The first matching entry wins and its function bits are ignored. 0 means that the table names no
// slot for the device.
std::uint32_t slot_of(int bus, int device) {
  for (const auto& e : slot_table)
    if (e.bus == static_cast<std::uint32_t>(bus) && e.device == static_cast<std::uint32_t>(device))
      return e.slot;
  return 0;
}

// Tests the base class and the header layout. The mask drops the top bit of the header type, which
// marks a multi-function device and says nothing about the layout.
bool is_bridge(const std::uint8_t* config) {
  return config[PCI_CLASS + 2] == 6 && (config[PCI_HEADER_TYPE] & 0x7F) == 1;
}

int rom_slot_map(std::vector<pci_slot_entry>* entries) {
  std::uint8_t slot[EISA_SLOT_RECORD_SIZE];
  std::uint8_t type = 0;
  if (int rc = ReadSlotInfo(0, slot, &type); rc != EISA_SLOT_READ) return rc;
  eisa_function_record record;
  // Going from the last function down and stopping at the first hit is what selects the last PCI
  // map. A failed read on the way ends the search with its code.
  for (int f = slot[6] - 1; f >= 0; --f) {
    if (int rc = ReadFunctionInfo(0, f, record); rc != EISA_SLOT_READ) return rc;
    char type_text[EISA_TYPE_STRING_SIZE + 1] = {};
    std::memcpy(type_text, record + EISA_TYPE_STRING, EISA_TYPE_STRING_SIZE);
    char value[16];
    if ((record[EISA_INFO_BYTE] & EISA_FREE_FORM) == 0 ||
        find_type_key(type_text, "PCI", 1, value, sizeof value) != 0 || std::strcmp(value, "MAP") != 0)
      continue;
    // The length counts bytes, three to an entry, and a remainder is dropped. The bytes 5, 1, 0x20
    // give slot 5, bus 1, device 4.
    int length = record[EISA_FREE_FORM_AREA];
    // The entries end with the record, whatever the length byte says.
    for (int at = EISA_FREE_FORM_AREA + 1, n = 0; n < length / 3 && at + 3 <= EISA_FUNCTION_RECORD_SIZE;
         ++n, at += 3)
      entries->push_back({.slot = record[at], .bus = record[at + 1],
                          .device = static_cast<std::uint32_t>(record[at + 2] >> 3), .function = 0});
    break;
  }
  return 0;
}

// A board of the maker behind the bridge: the bridge's record (the last one) takes the
// board's configuration, and each further board of the row a copy of the record.
void resolve_pci_bridge(int bus, int device, int function, const std::uint8_t* config,
                        std::vector<pci_device_record>* records, std::array<std::uint8_t, bus_count>* hide) {
  // This reference is good only until something is appended to records, since push_back may move
  // the storage. The code below therefore copies base first and goes through records again
  // afterwards.
  pci_device_record& record = records->back();
  std::uint8_t other[PCI_CONFIG_SIZE];
  // When function 1 carries the expected ids, its configuration replaces that of function 0, while
  // the record stays function 0.
  if (pci_word(config, 0) == special_vendor && pci_word(config, 2) == special_device && function == 0 &&
      read_pci_config_cached(bus, device, 1, other) == 0 && pci_word(other, 0) == special_vendor &&
      pci_word(other, 2) == special_function_device && pci_dword(other, PCI_SUBSYSTEM) == special_subsystem) {
    std::memcpy(record.config, other, sizeof other);
    record.function = 0;
    return;
  }
  int secondary = config[PCI_SECONDARY_BUS];
  for (const auto& row : known_bridges) {
    int search = row.bus == 0 ? config[PCI_PRIMARY_BUS] : config[PCI_SUBORDINATE_BUS];
    int matches = 0;
    // Taken by value before any append, so further boards inherit the bridge's bus, device and
    // slot. Reading record here is sound on every pass because a row that appended anything
    // returns before the next row starts.
    pci_device_record base = record;
    for (int d = 0; d < pci_devices && matches < row.devices; ++d) {
      if (read_pci_config_cached(search, d, row.function, other) != 0) continue;
      // Either the device's own id or its subsystem id may name the board.
      if (pci_dword(other, 0) != row.id && pci_dword(other, PCI_SUBSYSTEM) != row.id) continue;
      ++matches;
      if (matches == 1) {
        std::memcpy(records->back().config, other, sizeof other);
      } else {
        pci_device_record copy = base;
        // The first board keeps the bridge's function number and the further ones get 2, 3 and 4,
        // which keeps their function rows apart.
        copy.function = static_cast<std::uint32_t>(matches);
        std::memcpy(copy.config, other, sizeof other);
        records->push_back(copy);
      }
    }
    if (matches == 0) continue;
    (*hide)[static_cast<std::size_t>(secondary)] = row.hide_secondary;
    // The boards of this row are the last ones in the list: with 10 records and 2 matches, those
    // at 8 and 9.
    for (std::size_t i = records->size() - static_cast<std::size_t>(matches); i < records->size(); ++i)
      (*records)[i].naming = row.naming;
    return;
  }
}

// Records are appended as they are found, so the loop nesting sets their order. maxbus is tested
// again on every round, which lets a bridge extend the walk while it is running. It cannot pass
// 255, since it comes from single bytes, so the per-bus arrays are large enough.
int walk(std::vector<pci_device_record>* records) {
  int maxbus = 0;
  for (const auto& e : slot_table) maxbus = std::max(maxbus, static_cast<int>(e.bus & 0xFF));
  std::array<std::uint32_t, bus_count> inherited{};
  std::array<std::uint8_t, bus_count> hide{};
  for (int b = 0; b <= maxbus; ++b) {
    // The flag is looked at when a bus begins, so it takes effect if the bridge was walked on an
    // earlier bus.
    if (hide[static_cast<std::size_t>(b)] != 0) continue;
    for (int d = 0; d < pci_devices; ++d) {
      for (int f = 0; f < pci_functions; ++f) {
        std::uint8_t config[PCI_CONFIG_SIZE];
        std::uint32_t slot = slot_of(b, d);
        if (read_pci_config_cached(b, d, f, config) != 0) {
          // Function numbers may have gaps, so a missing function above 0 does not end the device.
          // A missing function 0 does.
          if (f > 0) continue;
          if (slot != 0) {
            pci_device_record empty;
            empty.bus = static_cast<std::uint32_t>(b);
            empty.device = static_cast<std::uint32_t>(d);
            empty.slot = slot;
            records->push_back(empty);
          }
          break;
        }
        bool bridge = is_bridge(config);
        if (bridge) {
          // Lets devices behind a bridge report the slot the bridge sits in. With a bridge in slot
          // 3 and secondary bus 2, a device on bus 2 without a table entry gets slot 3.
          inherited[config[PCI_SECONDARY_BUS]] = slot;
          maxbus = std::max(maxbus, static_cast<int>(config[PCI_SUBORDINATE_BUS]));
        }
        if (slot == 0) slot = inherited[static_cast<std::size_t>(b)];
        pci_device_record record;
        record.bus = static_cast<std::uint32_t>(b);
        record.device = static_cast<std::uint32_t>(d);
        record.function = static_cast<std::uint32_t>(f);
        record.slot = slot;
        record.has_config = true;
        std::memcpy(record.config, config, sizeof config);
        // The record has to be in the list before the bridge is resolved, because
        // resolve_pci_bridge works on the last record.
        records->push_back(record);
        if (bridge) {
          try {
            resolve_pci_bridge(b, d, f, config, records, &hide);
          } catch (const std::bad_alloc&) {
            return PCI_BRIDGE_FAILED;
          }
        }
        // With the top bit of the header type clear the device has a single function, so functions
        // 1 to 7 are not probed. config is still the bridge's own copy here, even if its record
        // now holds a board's.
        if ((config[PCI_HEADER_TYPE] & 0x80) == 0 && f == 0) break;
      }
    }
  }
  return PCI_LIST_DONE;
}

}  // namespace

int build_slot_table_from_bios(std::vector<pci_slot_entry>* entries) {
  entries->clear();
  int count = 0;
  // The first call, without a buffer, only obtains the count that sizes the table for the second.
  getIRQRoutingTbl(nullptr, &count);
  if (count <= 0) return 1;
  std::vector<std::uint8_t> table(static_cast<std::size_t>(count) * PCI_ROUTING_ENTRY_SIZE);
  if (getIRQRoutingTbl(table.data(), &count) != 0 || count <= 0) return 1;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* e = &table[static_cast<std::size_t>(i) * PCI_ROUTING_ENTRY_SIZE];
    // The second byte packs device and function: 0x3A gives device 7, function 2.
    entries->push_back({.slot = e[14], .bus = e[0], .device = static_cast<std::uint32_t>(e[1] >> 3),
                        .function = static_cast<std::uint32_t>(e[1] & 7)});
  }
  return 0;
}

int build_slot_table_from_eisa(int eisa_machine, std::vector<pci_slot_entry>* entries) {
  entries->clear();
  if (eisa_machine == 0) return 0;
  eisa_function_record record;
  if (int rc = ReadFunctionInfo(0, 0, record); rc != EISA_SLOT_READ) return rc;
  // Built-in entries go in ahead of the mapped ones, so slot_of prefers them when both name the
  // same bus and device.
  for (const auto& row : builtin_rows) {
    if (std::memcmp(row.board, record, sizeof row.board) != 0) continue;
    entries->insert(entries->end(), row.entries, row.entries + row.count);
    break;
  }
  return rom_slot_map(entries);
}

int read_pci_config_cached(int bus, int device, int function, std::uint8_t (&config)[PCI_CONFIG_SIZE]) {
  for (const auto& c : config_cache) {
    if (c.bus != bus || c.device != device || c.function != function) continue;
    std::memcpy(config, c.config, sizeof config);
    // A remembered failure has vendor 0xFFFF, so it gives the same answer as the first read did.
    return pci_word(config, 0) == 0xFFFF ? 1 : 0;
  }
  std::uint32_t words[PCI_CONFIG_WORDS];
  int rc = getRawPciCfg(bus, device, function, words);
  // Spreads each word low byte first, the order pci_word and pci_dword expect: 0x12348086 becomes
  // 86 80 34 12.
  for (int i = 0; i < PCI_CONFIG_WORDS; ++i)
    for (int j = 0; j < 4; ++j) config[4 * i + j] = static_cast<std::uint8_t>(words[i] >> (8 * j));
  if (rc != 0) {
    // Marks the stored copy as absent; without this a later hit in the cache would take a failed
    // read for a device.
    config[0] = 0xFF;
    config[1] = 0xFF;
  }
  cached_config entry{.bus = bus, .device = device, .function = function, .config = {}};
  std::memcpy(entry.config, config, sizeof config);
  config_cache.push_back(entry);
  return rc != 0 || pci_word(config, 0) == 0xFFFF ? 1 : 0;
}

int build_pci_device_list(int eisa_machine, std::vector<pci_device_record>* records) {
  records->clear();
  config_cache.clear();
  try {
    if (!slot_table_built) {
      // The EISA source is asked only when the BIOS gives no table. Off EISA machines it succeeds
      // with no entries, which ends below as PCI_NO_SLOTS.
      if (build_slot_table_from_bios(&slot_table) != 0 &&
          build_slot_table_from_eisa(eisa_machine, &slot_table) != 0)
        return PCI_NO_SLOT_SOURCE;
      // Set only after a source succeeded, so a failed attempt is made again on the next call.
      slot_table_built = true;
    }
    if (slot_table.empty()) return PCI_NO_SLOTS;
    // Every failure path empties the records, so the caller never sees part of a list.
    if (int rc = walk(records); rc != PCI_LIST_DONE) {
      config_cache.clear();
      records->clear();
      return rc;
    }
  } catch (const std::bad_alloc&) {
    config_cache.clear();
    records->clear();
    return PCI_OUT_OF_MEMORY;
  }
  config_cache.clear();
  return PCI_LIST_DONE;
}

void forget_pci_scan() {
  slot_table.clear();
  slot_table_built = false;
  config_cache.clear();
}
