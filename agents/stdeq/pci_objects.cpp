// readPciInfo and the PCI rows: slot characteristics from SMBIOS, functions and ranges.
#include "agents/stdeq/pci_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "agentlib/log.h"
#include "agentlib/server/segment.h"
#include "agents/stdeq/eisa_slot.h"
#include "agents/stdeq/pci_decode.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/smbios_decode.h"
#include "agents/stdeq/smbios_fields.h"
#include "agents/stdeq/stdeq.h"
#include "agents/stdeq/tables.h"

namespace {

// Turns the PCI scan's records into slot, function and address range rows. readPciInfo runs the
// scan, marks the EISA slots its records occupy, decodes each record and files it in pci_list.
// write_pci_objects then walks that list, makes the rows and empties it. pci_read lets one scan
// through and stays set even when that scan fails, until forget_pci_info clears it.
std::vector<pci_device_record> pci_list;
bool pci_read = false;

constexpr int slot_type_pci = 0x06;
constexpr int slot_type_66 = 0x0E;
constexpr int slot_type_pcix = 0x12;
constexpr int slot_type_express = 0xA5;

void set(OBJECT_T* row, int position, std::int32_t value) {
  item_set_i32(row_attribute(row, position), value);
}

int slot_speed(int type) {
  switch (type) {
    case slot_type_pci: return 3;
    case slot_type_66: return 4;
    case slot_type_pcix: return 5;
    default: return 1;
  }
}

// Widths 5 to 13 map to 3 to 11 and width 15 to 12; the rest, 14 among them, give 1.
int slot_width(int width) {
  if (width >= 5 && width <= 13) return width - 2;
  return width == 15 ? 12 : 1;
}

// Width, speed, type and the maxima from the SMBIOS system slot of the slot number.
void smbios_slot(OBJECT_T* row, std::uint32_t slot) {
  if (smbios_present() == 0) return;
  if (const std::uint8_t* s = find_smbios_slot(static_cast<int>(slot)); s != nullptr) {
    int type = u8_at(s, 5);
    set(row, PCISLOT_SPEED, slot_speed(type));
    set(row, PCISLOT_WIDTH, slot_width(u8_at(s, 6)));
    set(row, PCISLOT_TYPE, type == slot_type_express ? 6 : slot_speed(type));
    // Type 0x06 gives 33 and -1, type 0x0E gives 66 and -1, type 0x12 gives 66 and 133. Other
    // types, express included, give 0 for both.
    int max = type == slot_type_pci ? 33 : type == slot_type_66 || type == slot_type_pcix ? 66 : 0;
    int x_max = type == slot_type_pcix ? 133 : type == slot_type_pci || type == slot_type_66 ? -1 : 0;
    set(row, PCISLOT_MAX_SPEED, max);
    set(row, PCISLOT_X_MAX_SPEED, x_max);
  }
  if (const std::uint8_t* x = find_slot_extension(static_cast<int>(slot)); x != nullptr)
    item_set_u32(row_attribute(row, PCISLOT_EXTENDED_INFO), u32_at(x, 6));
}

// Called for each record, but only the first one of a bus and device makes the row; the lookup
// ends the call for the others. The row's id, name and slot therefore come from that first record,
// which makes the list order matter.
int slot_row(const pci_device_record& r) {
  auto bus = static_cast<int>(r.bus), device = static_cast<int>(r.device);
  if (pcislot_object(ROW_WRITE, bus, device) != nullptr) return 0;
  OBJECT_T* row = pcislot_object(ROW_CREATE, bus, device);
  if (row == nullptr) return -1;
  row_set_words(row, {r.bus, r.device, r.slot});
  std::memcpy(item_value(row_attribute(row, PCISLOT_SUBSYSTEM_ID)), r.id_text, PCISLOT_ID_SIZE);
  row_set_text(row, PCISLOT_BOARD_NAME, r.name);
  // These values stand when SMBIOS has no entry for the slot. smbios_slot may replace width, speed
  // and type but leaves the current mode at 2, so it has to run after this loop.
  for (int p : {PCISLOT_WIDTH, PCISLOT_SPEED, PCISLOT_TYPE, PCISLOT_CURRENT_MODE}) set(row, p, 2);
  smbios_slot(row, r.slot);
  write_object(row);
  return 0;
}

int function_rows(const pci_device_record& r) {
  auto bus = static_cast<int>(r.bus), device = static_cast<int>(r.device),
       function = static_cast<int>(r.function);
  OBJECT_T* row = pcifunc_object(ROW_CREATE, bus, device, function);
  if (row == nullptr) return -1;
  row_set_words(row, {r.bus, r.device, r.function});
  char* code = item_value(row_attribute(row, PCIFUNC_CLASS_CODE));
  std::memcpy(code, r.class_code, sizeof r.class_code);
  code[3] = r.class_text[0];
  row_set_text(row, PCIFUNC_CLASS_DESCRIPTION, r.class_text);
  set(row, PCIFUNC_DEVICE_ID, r.device_id);
  set(row, PCIFUNC_VENDOR_ID, r.vendor_id);
  set(row, PCIFUNC_REV_ID, r.revision);
  item_set_u32(row_attribute(row, PCIFUNC_INT_LINE), r.int_line);
  set(row, PCIFUNC_DEV_STATUS, r.status);
  write_object(row);
  // The index i is part of the range row's key, so ranges keep the order in which they were
  // decoded.
  for (int i = 0; i < r.range_count && i < PCI_MAX_RANGES; ++i) {
    OBJECT_T* mem = pcimem_object(ROW_CREATE, bus, device, function, i);
    if (mem == nullptr) return -1;
    const pci_range& range = r.ranges[i];
    row_set_words(mem, {r.bus, r.device, r.function, static_cast<std::uint32_t>(i), range.base,
                        range.type, range.size});
    write_object(mem);
  }
  return 0;
}

// Records arrive in bus, device, function order; one lands after those of its bus and
// device already there.
void insert_ordered(const pci_device_record& r) {
  // upper_bound gives the place after equal keys, so records of one bus and device keep their
  // arrival order although the function is not compared.
  auto at = std::upper_bound(pci_list.begin(), pci_list.end(), r, [](const auto& a, const auto& b) {
    return a.bus < b.bus || (a.bus == b.bus && a.device < b.device);
  });
  pci_list.insert(at, r);
}

}  // namespace

int readPciInfo() {
  if (pci_read) return 0;
  pci_read = true;
  std::vector<pci_device_record> records;
  int rc = build_pci_device_list(is_eisa_machine() == 0 ? 1 : 0, &records);
  // The EISA reader's claim table has a place for slots 1 to 16 only.
  pci_claim_flag = 0;
  std::memset(pci_claimed_slots, 0, sizeof pci_claimed_slots);
  // A failed scan leaves the records empty, so the claim table then stays all zero.
  for (const auto& r : records) {
    if (r.slot == 0 || r.slot > EISA_SLOTS) continue;
    pci_claim_flag = 1;
    pci_claimed_slots[r.slot] = 1;
  }
  if (rc == PCI_NO_SLOTS) return 0;
  if (rc != PCI_LIST_DONE) return -1;
  try {
    for (auto& r : records) {
      // Any other code is only logged; the record still goes into the list and gets its rows.
      if (int d = decodeRawPciInfo(&r); d != 0 && d != 6)
        write_log(stderr, "readPciInfo: decodeRawPciInfo returns %d\n", d);
      insert_ordered(r);
      enter_pci_bus_in_segment(static_cast<int>(r.bus));
    }
  } catch (const std::bad_alloc&) {
    return 3;
  }
  return write_pci_objects() == 0 ? 0 : -1;
}

int write_pci_objects() {
  int rc = 0;
  for (const auto& r : pci_list) {
    // An empty slot has no configuration, so it gets a slot row and no function row.
    if (slot_row(r) != 0 || (r.has_config && function_rows(r) != 0)) {
      rc = -1;
      break;
    }
  }
  // clear alone keeps the capacity; shrink_to_fit asks for the memory back, as the list is not
  // needed after the rows are made.
  pci_list.clear();
  pci_list.shrink_to_fit();
  return rc;
}

void forget_pci_info() {
  pci_list.clear();
  pci_read = false;
  pci_claim_flag = 0;
  std::memset(pci_claimed_slots, 0, sizeof pci_claimed_slots);
  forget_pci_scan();
}
