// The resource entries of an EISA function record (memory, interrupts, DMA channels, ports,
// initialisation values, free-form data), one row each. No decoder reads past its area.
#pragma once

#include <cstdint>

#include "agentlib/registry.h"
#include "agents/stdeq/eisa_slot.h"

// Function information byte (record byte 34).
inline constexpr std::uint8_t EISA_FUNCTION_DISABLED = 0x80;
inline constexpr std::uint8_t EISA_FREE_FORM = 0x40;
inline constexpr std::uint8_t EISA_HAS_INIT = 0x20;
inline constexpr std::uint8_t EISA_HAS_PORTS = 0x10;
inline constexpr std::uint8_t EISA_HAS_DMA = 0x08;
inline constexpr std::uint8_t EISA_HAS_INTERRUPTS = 0x04;
inline constexpr std::uint8_t EISA_HAS_MEMORY = 0x02;
inline constexpr std::uint8_t EISA_HAS_TYPE = 0x01;

// Offsets in the function record.
inline constexpr int EISA_INFO_BYTE = 34;
inline constexpr int EISA_TYPE_STRING = 35;
inline constexpr int EISA_TYPE_STRING_SIZE = 80;
inline constexpr int EISA_FREE_FORM_AREA = 115;

using eisa_function_record = std::uint8_t[EISA_FUNCTION_RECORD_SIZE];

// Each decoder makes one row per entry of its list (entry numbers from 0), written as it is
// filled, until an entry without the continuation bit or the end of the area. 0, or -1 when
// a row cannot be made.
int decode_eisa_memory(int slot, int function, const eisa_function_record& record);
int decode_eisa_interrupts(int slot, int function, const eisa_function_record& record);
int decode_eisa_dma(int slot, int function, const eisa_function_record& record);
int decode_eisa_ports(int slot, int function, const eisa_function_record& record);
int decode_eisa_init(int slot, int function, const eisa_function_record& record);

// The function's free-form row: its length byte and as many data bytes as it names, cut at
// the record's end. The row, or NULL when it cannot be made.
OBJECT_T* decode_eisa_free_form(int slot, int function, const eisa_function_record& record);
