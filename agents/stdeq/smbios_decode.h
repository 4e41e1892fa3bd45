// The SMBIOS structures the agent decodes: processors with their coprocessors and caches,
// memory devices, system slots, the enclosure's strings and chassis type, and the maker's
// place structures (192 slot extension, 197 processor place, 202 memory place). A field
// beyond a structure's length reads as absent.
#pragma once

#include <cstdint>
#include <span>

#include "agents/stdeq/cpu.h"

// Processor rows (with coprocessor and cache rows) of every populated central processor,
// walked from the last structure to the first. 1, or 0 without SMBIOS or processors.
int decode_smbios_processors();

// The processors the last decode made, in unit order (what smbios_cpu_status walks).
std::span<cpu_record> smbios_processor_list();

// Memory module rows of every memory device of the system-memory arrays. 1, or 0 without
// SMBIOS or memory arrays.
int decode_smbios_memory();

// The first system slot (type 9) of a PCI kind (0x06, 0x0E, 0x12, 0xA5) with that slot id;
// the maker's slot extension (type 192) of the slot. nullptr when none.
const std::uint8_t* find_smbios_slot(int slot);
const std::uint8_t* find_slot_extension(int slot);

// tvkSiSysSerialNum and tvkSiAssetTag from the enclosure (type 3), both emptied first. 1, or
// 0 without an enclosure.
int read_enclosure_strings();

// tvkSiFormFactor of a chassis type (bit 7, the lock, cleared by the caller); 1 for any
// type the table lacks.
int chassis_form_factor(int chassis_type);

// The maker's option-ROM signature "$", 0x0B, 0x7A in 0xC8000-0xEFFFE, else in
// 0xF0000-0xFFFFE: *found 1 and *value the 16-bit word after it, else *found 0.
void find_vendor_rom_signature(int* found, std::uint16_t* value);

// The number after the word key (any case) among the blank-separated words of text (its
// first 255 characters): the word's digits from its first digit on. 1 found, else 0.
int find_locator_number(const char* text, const char* key, std::uint32_t* number);

// The processor family name of an SMBIOS family byte; "Other" for one the table lacks.
const char* smbios_family_name(int family);

// Forgets the processor list (a new run in tests).
void forget_smbios_processors();
