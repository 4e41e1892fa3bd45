// The MOF parser interface the library exports. This platform has no MOF parser: every
// call answers as an empty parse.
#pragma once

#include <cstdint>

#include "web/krno.h"

// The parser's state as the callback receives it: 60 bytes, zeroed.
struct KRNOMofState {
  uint8_t bytes[60];
};

typedef int (*KRNOMofCallback)(KRNOMofState* state);

extern "C" {

KRNO_EXPORT int KRNOMofParser(const char* source, char* out, KRNOMofCallback callback, void* user);
KRNO_EXPORT int KRNOMofParseError(KRNOMofState* state, uint32_t* number);
KRNO_EXPORT void* KRNOMofParseGetUserObject(KRNOMofState* state);
KRNO_EXPORT int KRNOMofParseState(KRNOMofState* state);
KRNO_EXPORT int KRNOMofParseGetHeader(KRNOMofState* state, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d,
                                      uint32_t* e);
KRNO_EXPORT int KRNOMofParseGetProperty(KRNOMofState* state, char* a, char* b, char* c, char* d);
KRNO_EXPORT int KRNOMofParseResetProperty(KRNOMofState* state);

}
