// The empty MOF parser.
#include "web/filesearch/mof.h"

#include <cstring>
#include <initializer_list>

namespace {

// Offsets of the state's fields.
constexpr size_t MOF_STATE = 0;
constexpr size_t MOF_USER = 8;

void empty(char* text) {
  if (text) text[0] = '\0';
}

}  // namespace

extern "C" {

// Writes one NUL to a non-null out, so that buffer needs at least one byte. The callback runs
// exactly once, even for a null or empty source, and its return value is ignored. The state lives
// on this call's stack, so a callback must not keep the pointer.
int KRNOMofParser(const char*, char* out, KRNOMofCallback callback, void*) {
  empty(out);
  KRNOMofState state{};
  if (callback) callback(&state);
  return 0;
}

int KRNOMofParseError(KRNOMofState*, uint32_t* number) {
  if (number) *number = 0;
  return 0;
}

void* KRNOMofParseGetUserObject(KRNOMofState* state) {
  if (state == nullptr) return nullptr;
  void* user;
  // The byte array guarantees no alignment for a pointer, so the value is copied out rather than
  // read through a cast.
  std::memcpy(&user, state->bytes + MOF_USER, sizeof user);
  return user;
}

int KRNOMofParseState(KRNOMofState* state) {
  if (state == nullptr) return 0;
  int value;
  std::memcpy(&value, state->bytes + MOF_STATE, sizeof value);
  return value;
}

int KRNOMofParseGetHeader(KRNOMofState*, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e) {
  for (uint32_t* n : {a, b, c, d, e})
    if (n) *n = 0;
  return 0;
}

int KRNOMofParseGetProperty(KRNOMofState*, char* a, char* b, char* c, char* d) {
  for (char* t : {a, b, c, d}) empty(t);
  return 0;
}

int KRNOMofParseResetProperty(KRNOMofState*) { return 0; }

}  // extern "C"
