// The memory modules: "stdeq/memodule.B.M" rows from SMBIOS, else from the "!SIT" memory
// records, else from the reader of the maker's EISA board family (the slot scan chain on
// ports 0xC63/0xC64 or the memory configuration word of the extended BIOS data area).
#pragma once

#include <cstdint>

// The row (board, module) with size KB, speed ns, type and technology (1-5, another stored
// as 1), written. 0, or -1 when it cannot be created or written.
int record_memory_module(int board, int module, std::uint32_t size_kb, std::uint32_t speed,
                         std::uint32_t type, std::uint32_t technology);

// The collection step: read_memory_modules. Returns 0.
int collect_memory();

// Tries the sources in order and stops at the first that succeeds. Returns 0.
int read_memory_modules();

// Sets bit 0 of port 0xC64, which starts the chain on port 0xC63. 0, or -1 after
// "request_slot_scan_chain: failed\n".
int request_slot_scan_chain(std::uint8_t* value);

// count modules of board from the chain: a byte serves two single modules (a nibble each)
// or one double module. Sizes are added to *total_mb. Returns 0.
int read_scan_chain_modules(int board, int count, std::uint32_t* total_mb);

// The family readers by the system board's product number; 0 none, else 1-8.
int family_reader_of(std::uint16_t product);
// Runs the reader of the product's family. 0, -1 at the first failed read, or 1 when the
// product has no reader.
int read_family_modules(std::uint16_t product);

// The "!SIT" readers: every occurrence of record 129, and the cached record 8. 0 or -1.
int read_sit_module_lists();
int read_sit_memory_table();

// Megabytes of a 4-bit size code: 0 for 0, else 2^(code-1).
std::uint32_t mb_of_code(std::uint32_t code);

// The processor/memory board whose memory has four groups (its product number).
inline constexpr std::uint16_t FOUR_GROUP_BOARD = 0x0652;
