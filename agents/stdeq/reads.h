// The agent's own reads of the platform: physical memory, the CMOS through the RAM-access
// driver "/dev/xram", ROM calls and ROM variables, the EISA and maker tests, the system
// board identification and the display adapter. Failures are logged on standard error with
// the texts below and give -1; callers go on without the value.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The user ids the root checks ask for (getuid, geteuid; tests replace them).
extern uid_t (*stdeq_real_uid)();
extern uid_t (*stdeq_effective_uid)();

// open(2) of a system path through the device seam; logs "open_file: open: can't open %s\n".
int stdeq_open_file(const char* path, int flags, int* fd);

// Exactly length bytes at offset of the file or device, opened read-only for the read. An
// open failure adds "get_buffer: open_file: can't open %s\n".
int get_buffer(const char* path, std::uint32_t offset, std::size_t length, void* buffer);

// length bytes of physical memory ("/dev/mem"); the buffer is zeroed first.
int read_phys_buffer(std::uint32_t address, std::size_t length, void* buffer);

// One CMOS byte through "/dev/xram" (ioctl 0x4301 with {index, value}). An open failure
// adds "get_byte: open_file: can't open /dev/xram\n"; a refused read gives -1 silently.
inline constexpr unsigned long XRAM_READ = 0x4301;
int get_byte(int index, std::uint8_t* value);

// 0 on an EISA machine of the maker ("EISA" at 0xFFFD9, or "!SIT" record 15 with bits 6 and
// 4 of its byte 10 set), else -1. Decided on the first call; later calls read nothing.
int is_eisa_machine();
// Forgets the decision (a new run in tests).
void forget_eisa_machine();

// 0 when the 6 bytes at 0xFFFEA are "TORVEK".
int check_maker_signature();

// The system serial number through ROM call 0xD8A0 into text (at least 17 bytes): at most
// 16 characters, NUL-terminated.
int get_system_serial_number(char* text);

// The system board's EISA identification (slot 0): three letters and the two product
// bytes, not terminated.
int get_system_board_id(std::uint8_t (&id)[5]);

// The two words of ROM call 0xE800 (EBX, ECX); only on machines without EISA ROM calls.
int get_isa_system_id(std::uint16_t* a, std::uint16_t* b);

// The ROM variables TKHCPF (failed processors) and TKHCSM.
int get_failed_cpu_map(void* buffer, int* length);
int read_tkhcsm(void* buffer, int* length);

// Bit 0 of the 2-byte ROM variable TKHCIM: set for form factor 7, clear for any other;
// the result of the write (-1, writing nothing, when the read fails).
int set_form_factor_flag(int form_factor);

// The primary display kind from CMOS byte 0x14 (and the BIOS video byte 0x487), handed to
// the misc object as "<kind>-compatible Adapter"; set_video_desc's result, or -1 when the
// video byte cannot be read. A process that does not run as root ends through the
// runtime's exit path after "You must be root to run this utility\n".
int get_display_adapter();
