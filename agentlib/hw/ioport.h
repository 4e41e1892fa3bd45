// 8-bit I/O port access under the I/O privilege that sysi86 grants.
#pragma once

#include <cstdint>

// Requests the I/O privilege (sysi86 SI86IOPL, level 3). 0, or -1 after logging
// "set_IO_privilege: sysi86 call failed %x\n" with errno.
int set_IO_privilege();

// One byte from or to the port. The privilege is requested at the first access and only a
// granted one is remembered, so after a refusal every access asks again. 0 or -1.
int read_io_port(std::uint16_t port, std::uint8_t* value);
int write_io_port(std::uint16_t port, std::uint8_t value);

// Sets bit 0 of port 0xC64 (read, or, write back); the written value in *value. 0 or -1.
int set_port_c64_bit(std::uint8_t* value);
