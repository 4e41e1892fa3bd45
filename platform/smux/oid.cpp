// Object identifier values and their dotted text.
#include "platform/smux/oid.h"

#include <cstdio>
#include <cstring>
#include <new>

// Builds, compares and converts object identifiers held as an arc count and a fixed array. Copying
// is extension by zero arcs, so both share one allocation that free_oid releases. The pointer
// forms of the comparisons unwrap to the span forms, and parsing adds each arc through oid_append,
// whose limit also bounds the text.
oid_value* oid_copy(const oid_value* oid) { return oid_extend(oid, 0); }

oid_value* oid_extend(const oid_value* oid, int n) {
  if (oid == nullptr) return nullptr;
  long count = static_cast<long>(oid->count) + n;
  if (count < 0 || count > OID_MAX_ARCS) return nullptr;
  // The braces zero the whole array, which is where added arcs get their 0: 1.3.6 with n = 2
  // becomes 1.3.6.0.0.
  oid_value* copy = new (std::nothrow) oid_value{};
  if (copy == nullptr) return nullptr;
  // When shrinking, only the surviving arcs are copied: 5 arcs with n = -2 keep 3.
  int keep = n < 0 ? static_cast<int>(count) : oid->count;
  std::memcpy(copy->arcs, oid->arcs, sizeof(uint32_t) * static_cast<std::size_t>(keep));
  copy->count = static_cast<int>(count);
  return copy;
}

void free_oid(oid_value* oid) { delete oid; }

int oid_cmp(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool oid_is_prefix(std::span<const uint32_t> prefix, std::span<const uint32_t> oid) {
  if (prefix.size() > oid.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != oid[i]) return false;
  }
  return true;
}

int oid_cmp(const oid_value* a, const oid_value* b) { return oid_cmp(oid_arcs(*a), oid_arcs(*b)); }

bool oid_is_prefix(const oid_value* prefix, const oid_value* oid) {
  return oid_is_prefix(oid_arcs(*prefix), oid_arcs(*oid));
}

int oid_append(oid_value* oid, uint32_t arc) {
  if (oid->count >= OID_MAX_ARCS) return -1;
  oid->arcs[oid->count++] = arc;
  return 0;
}

int dot_to_oid(const char* text, oid_value* out) {
  // Reset first, so a failed parse can leave the arcs read before the error; out is meaningful
  // only on 0.
  out->count = 0;
  if (text == nullptr) return -1;
  const char* p = text;
  if (*p == '.') ++p;
  if (*p == '\0') return -1;
  for (;;) {
    // Each arc needs a digit, which rejects "1..3" and a trailing dot as in "1.3.".
    if (*p < '0' || *p > '9') return -1;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint64_t>(*p - '0');
      // Tested after every digit, so v never grows far enough to overflow 64 bits.
      if (v > 0xFFFFFFFFu) return -1;
      ++p;
    }
    if (oid_append(out, static_cast<uint32_t>(v)) != 0) return -1;
    if (*p == '\0') return 0;
    if (*p != '.') return -1;
    ++p;
  }
}

int oid_to_dot(const oid_value* oid, char* out, std::size_t size) {
  if (size == 0) return -1;
  out[0] = '\0';
  std::size_t used = 0;
  for (int i = 0; i < oid->count; ++i) {
    int n = std::snprintf(out + used, size - used, i == 0 ? "%u" : ".%u", oid->arcs[i]);
    // snprintf returns the length it wanted, so n equal to the room left already means a cut:
    // "1.3" needs size 4.
    if (n < 0 || static_cast<std::size_t>(n) >= size - used) {
      out[0] = '\0';
      return -1;
    }
    used += static_cast<std::size_t>(n);
  }
  return 0;
}
