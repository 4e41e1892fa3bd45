// The platform's memory reports ("/sbin/memsize", "swap -s") made from a Linux
// /proc/meminfo text.
#pragma once

#include <cstddef>
#include <cstdint>

// The value of the line "key: N kB" in a meminfo text of n bytes, in kB; 0, or -1 when
// the line is absent or has no number.
int meminfo_value(const char* text, std::size_t n, const char* key, uint64_t* kb);

// memsize: the physical memory in bytes, "%llu\n". The length written (NUL-terminated,
// never more than size - 1 characters), or -1 when the text has no MemTotal.
int format_memsize(const char* text, std::size_t n, char* out, std::size_t size);

// swap -s: "total: A allocated + 0 reserved = A blocks used, F blocks available\n" in
// 512-byte blocks, A the paging space in use, F the free paging space. As above; -1 when
// SwapTotal or SwapFree is missing.
int format_swap_summary(const char* text, std::size_t n, char* out, std::size_t size);

// The whole meminfo file (at most size - 1 bytes, NUL-terminated); its length or -1.
int read_meminfo(const char* path, char* out, std::size_t size);
