// The ROM driver "/dev/vrom" and the ROM environment variables of the nonvolatile store.
#pragma once

#include <cstdint>

#include "platform/dev/vrom.h"

// The register image of one ROM call (layout in platform/dev/vrom.h): 63 bytes, every
// byte not set zero.
struct rom_request {
  std::uint8_t image[tvk::ROM_REQUEST_SIZE];
};
static_assert(sizeof(rom_request) == 63);

// Opens "/dev/vrom" read-write once and keeps it open; 0, or -1 (a later call tries again).
int open_rom_device();

// Closes the kept descriptor (clean-up); the next use opens the device again.
void close_rom_device();

// Zeroes all 63 bytes; returns the request.
rom_request* clear_rom_request(rom_request* request);

// A register slot: value, map flag (1: the value stands for a caller buffer of map length
// bytes) and map length. Mapped slots keep 0 as their value; see rom_call.
void rom_set_slot(rom_request* request, int slot, std::uint32_t value, std::uint8_t map = 0,
                  std::uint32_t length = 0);
std::uint32_t rom_slot_value(const rom_request* request, int slot);

// Issues ioctl code on fd with the request; buffers[slot] is the caller buffer of each slot
// whose map flag is 1 (nullptr elsewhere). The ioctl's result.
int rom_call(int fd, unsigned long code, rom_request* request,
             void* const (&buffers)[tvk::ROM_SLOTS]);

// Reads the named variable: 0 with its value in the buffer (at most *length bytes) and its
// length in *length; -1 when the device cannot be opened, the ioctl fails or the ROM
// reports failure (carry). *length receives the returned length whenever the ioctl ran.
int read_rom_variable(const char* name, void* buffer, int* length);

// Writes length bytes of data to the named variable; 0, or -1 on the same failures.
int write_rom_variable(const char* name, const void* data, int length);
