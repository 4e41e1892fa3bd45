// The library's string utilities (copies, joins and duplicates in pool memory, the form
// encoding, the case-blind search) and the byte filters and Base64 decoder of requests.
#pragma once

#include <cstdint>
#include "web/krno.h"

extern "C" {

// Each allocates in the pool (root) and group given, recording the caller's file and line.
// When src is not null and differs from *dst: frees *dst when it is a live pool block, stores
// a copy of at least minimum bytes; returns *dst.
char* CopyStringEx(char** dst, const char* src, uint32_t minimum, uint32_t* pool, uint32_t* group,
                   const char* file, int line);
char* TvkKrnoCopyString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                        const char* file, int line);
// *dst becomes a new string *dst + src; the old one is freed when it is a live pool block.
char* TvkKrnoConcatenateString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                               const char* file, int line);
// Appends src with ' ' as '+' and '&', '=' as "%25" and two hex digits.
char* TvkKrnoTranslateString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                             const char* file, int line);
// Frees *dst and stores a copy of src.
char* DuplicateString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                      const char* file, int line);
char* TvkKrnoDuplicateString(const char* src, uint32_t* pool, uint32_t* group, const char* file,
                             int line);
// Decodes the text in place, as form arguments are decoded: "%" and two hexadecimal digits
// become that byte, '+' a blank when the separators hold '+', a '%' without two digits
// stays. Returns the text.
char* TvkKrnoTranslateEcbString(char* text, const char* separators);
// The first occurrence of pattern in text; null when absent, when either is null, or when
// the pattern is empty.
char* TvkKrnoSubString(const char* text, const char* pattern, int ignore_case);

int IsBadURLChar(unsigned char c);
int IsBadQueryChar(unsigned char c);
// Removes the bytes of the URL (flag 1) or query (flag 0) filter in place; the new length.
int FilterBuffer(char* text, int url);

// Standard-alphabet Base64 into out (NUL-terminated, at most size bytes with the NUL);
// text and out may be one buffer. The bytes written less one per trailing '=', or -1 for a
// group that starts with '='.
int Base64Decode(const char* text, char* out, int size);

}

// The copies above with the caller's place.
inline char* CopyStringEx(char** dst, const char* src, uint32_t minimum, uint32_t* pool, uint32_t* group,
                          krno_place where = krno_place::current()) {
  return CopyStringEx(dst, src, minimum, pool, group, where.file_name(), krno_line(where));
}
inline char* TvkKrnoCopyString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                               krno_place where = krno_place::current()) {
  return TvkKrnoCopyString(dst, src, pool, group, where.file_name(), krno_line(where));
}
inline char* TvkKrnoConcatenateString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                                      krno_place where = krno_place::current()) {
  return TvkKrnoConcatenateString(dst, src, pool, group, where.file_name(), krno_line(where));
}
inline char* TvkKrnoTranslateString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                                    krno_place where = krno_place::current()) {
  return TvkKrnoTranslateString(dst, src, pool, group, where.file_name(), krno_line(where));
}
inline char* DuplicateString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                             krno_place where = krno_place::current()) {
  return DuplicateString(dst, src, pool, group, where.file_name(), krno_line(where));
}
inline char* TvkKrnoDuplicateString(const char* src, uint32_t* pool, uint32_t* group,
                                    krno_place where = krno_place::current()) {
  return TvkKrnoDuplicateString(src, pool, group, where.file_name(), krno_line(where));
}
