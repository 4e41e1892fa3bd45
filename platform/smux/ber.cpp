// BER codec. Lengths are written in the shortest form; the decoder also takes the long
// form with leading zero octets, which some peers always send.
#include "platform/smux/ber.h"

namespace {

// The reason is a string literal in this file or one set by parse_header, so the reader stores the
// bare pointer and nobody frees it.
int invalid(ber_reader* r, const char* reason) {
  r->reason = reason;
  return BER_INVALID;
}

// Tag and length of the element at data[0..n): BER_OK with the header size and content
// length, BER_NEED_MORE, or BER_INVALID with a reason.
int parse_header(const uint8_t* data, std::size_t n, std::size_t* header, std::size_t* length,
                 const char** reason) {
  if (n < 1) return BER_NEED_MORE;
  // Tag numbers above 30 continue in further octets. The check needs only the first octet, so such
  // an element is refused before a second one arrives.
  if ((data[0] & 0x1F) == 0x1F) {
    *reason = "multi-octet tag";
    return BER_INVALID;
  }
  if (n < 2) return BER_NEED_MORE;
  uint8_t first = data[1];
  if (first < 0x80) {
    *header = 2;
    *length = first;
    return BER_OK;
  }
  // Long form: the low seven bits count the length octets that follow, so 82 01 2C means two
  // octets holding 300.
  int octets = first & 0x7F;
  if (octets == 0) {
    *reason = "indefinite length";
    return BER_INVALID;
  }
  if (octets > BER_MAX_LENGTH_OCTETS) {
    *reason = "length too long";
    return BER_INVALID;
  }
  // All the length octets must be present before the loop reads them. With the limit of four, the
  // value stays within 32 bits, leading zeros included.
  if (n < 2 + static_cast<std::size_t>(octets)) return BER_NEED_MORE;
  std::size_t value = 0;
  for (int i = 0; i < octets; ++i) value = (value << 8) | data[2 + i];
  *header = 2 + static_cast<std::size_t>(octets);
  *length = value;
  return BER_OK;
}

}  // namespace

void ber_add_header(std::string& out, uint8_t tag, std::size_t length) {
  out.push_back(static_cast<char>(tag));
  // Below 128 the length is its own octet. From there on a count octet comes first: 200 becomes 81
  // C8 and 300 becomes 82 01 2C.
  if (length < 0x80) {
    out.push_back(static_cast<char>(length));
    return;
  }
  int octets = 0;
  for (std::size_t v = length; v != 0; v >>= 8) ++octets;
  out.push_back(static_cast<char>(0x80 | octets));
  for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
}

void ber_add_integer(std::string& out, uint8_t tag, int64_t value) {
  // Two's complement, big-endian, without redundant leading octets.
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[7 - i] = static_cast<uint8_t>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
  int start = 0;
  // An octet is redundant when it only repeats the sign bit of the next one. 127 shrinks to 7F,
  // but 128 stays 00 80, since a lone 80 would read as -128. Stopping at 7 leaves one octet for 0
  // and -1.
  while (start < 7 && ((bytes[start] == 0x00 && (bytes[start + 1] & 0x80) == 0) ||
                       (bytes[start] == 0xFF && (bytes[start + 1] & 0x80) != 0)))
    ++start;
  ber_add_header(out, tag, static_cast<std::size_t>(8 - start));
  out.append(reinterpret_cast<const char*>(bytes + start), static_cast<std::size_t>(8 - start));
}

void ber_add_unsigned(std::string& out, uint8_t tag, uint32_t value) {
  // Widening to 64 bits first keeps large values positive: 0xFFFFFFFF goes out as five octets, 00
  // FF FF FF FF.
  ber_add_integer(out, tag, static_cast<int64_t>(value));
}

void ber_add_octets(std::string& out, uint8_t tag, const void* data, std::size_t n) {
  ber_add_header(out, tag, n);
  if (n > 0) out.append(static_cast<const char*>(data), n);
}

void ber_add_null(std::string& out, uint8_t tag) { ber_add_header(out, tag, 0); }

int ber_add_oid(std::string& out, uint8_t tag, const uint32_t* arcs, int count) {
  // The count is tested first so that arcs[0] and arcs[1] are read only when they exist. Both
  // refusals come before anything is appended to out.
  if (count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return -1;
  // The first two arcs share one 32-bit subidentifier, 80 plus the second arc here, and this keeps
  // the sum from wrapping.
  if (arcs[0] == 2 && arcs[1] > 0xFFFFFFFFu - 80) return -1;
  std::string content;
  auto add_sub = [&content](uint32_t v) {
    // Five groups of seven bits hold any 32-bit value.
    uint8_t tmp[5];
    int n = 0;
    do {
      tmp[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    // The groups were collected lowest first and go out highest first, each but the last with its
    // top bit set: 300 is split into 2C and 02 and written as 82 2C.
    while (n > 0) {
      --n;
      content.push_back(static_cast<char>(tmp[n] | (n > 0 ? 0x80 : 0x00)));
    }
  };
  // 1.3 becomes 1 * 40 + 3 = 43, the single octet 2B.
  add_sub(arcs[0] * 40 + arcs[1]);
  for (int i = 2; i < count; ++i) add_sub(arcs[i]);
  ber_add_octets(out, tag, content.data(), content.size());
  return 0;
}

void ber_add_constructed(std::string& out, uint8_t tag, const std::string& content) {
  // The content must already be encoded elements, and the tag must already carry the constructed
  // bit; neither is checked or added here.
  ber_add_octets(out, tag, content.data(), content.size());
}

ber_reader ber_open(const void* data, std::size_t size) {
  // The reader borrows the buffer, which must outlive it, the readers entered from it and the
  // pointers ber_get_octets hands out.
  return ber_reader{static_cast<const uint8_t*>(data), size, 0, nullptr};
}

int ber_peek_tag(const ber_reader* r, uint8_t* tag) {
  if (r->pos >= r->size) return BER_INVALID;
  *tag = r->data[r->pos];
  return BER_OK;
}

int ber_get_header(ber_reader* r, uint8_t* tag, std::size_t* length) {
  std::size_t left = r->size - r->pos;
  std::size_t header = 0;
  const char* reason = nullptr;
  int rc = parse_header(r->data + r->pos, left, &header, length, &reason);
  // A reader holds all the data there is, so what ber_frame reports as waiting for more is an
  // error here.
  if (rc == BER_NEED_MORE) return invalid(r, "truncated element");
  if (rc != BER_OK) return invalid(r, reason);
  // The header is known to fit in what is left, so the subtraction cannot wrap, whereas adding
  // length to the position might.
  if (*length > left - header) return invalid(r, "length beyond the data");
  *tag = r->data[r->pos];
  r->pos += header;
  return BER_OK;
}

namespace {

// Header with the expected tag; on success the content lies at r->pos, *length bytes.
int expect(ber_reader* r, uint8_t want, std::size_t* length) {
  std::size_t start = r->pos;
  uint8_t tag = 0;
  if (ber_get_header(r, &tag, length) != BER_OK) return BER_INVALID;
  if (tag != want) {
    // Stepping back to the tag lets the caller try the same element with another tag.
    r->pos = start;
    return invalid(r, "unexpected tag");
  }
  return BER_OK;
}

}  // namespace

int ber_get_integer(ber_reader* r, uint8_t tag, int64_t* value) {
  std::size_t n = 0;
  if (expect(r, tag, &n) != BER_OK) return BER_INVALID;
  if (n == 0) return invalid(r, "empty integer");
  const uint8_t* p = r->data + r->pos;
  // Leading 0x00 octets of a positive value beyond 8 octets are tolerated, so that an
  // unsigned 64-bit-wide encoding with its sign octet still fits.
  std::size_t skip = 0;
  while (n - skip > 8 && p[skip] == 0x00) ++skip;
  // Nine octets pass only when the first is 00; ten or more are refused even if they are all
  // zeros.
  if (n - skip > 8 || n > BER_MAX_INTEGER_OCTETS) return invalid(r, "integer too long");
  // With the 00 dropped, a set top bit would turn a positive number negative in int64_t, so 2^63
  // is refused while 2^63 - 1 fits.
  if (skip > 0 && (p[skip] & 0x80) != 0) return invalid(r, "integer too long");
  // Starting from all ones extends the sign: the single octet 80 gives -128, not 128.
  uint64_t v = (skip == 0 && (p[0] & 0x80) != 0) ? ~uint64_t{0} : 0;
  for (std::size_t i = skip; i < n; ++i) v = (v << 8) | p[i];
  *value = static_cast<int64_t>(v);
  r->pos += n;
  return BER_OK;
}

int ber_get_octets(ber_reader* r, uint8_t tag, const uint8_t** data, std::size_t* n) {
  if (expect(r, tag, n) != BER_OK) return BER_INVALID;
  *data = r->data + r->pos;
  r->pos += *n;
  return BER_OK;
}

int ber_get_null(ber_reader* r, uint8_t tag) {
  std::size_t n = 0;
  if (expect(r, tag, &n) != BER_OK) return BER_INVALID;
  if (n != 0) return invalid(r, "NULL with content");
  return BER_OK;
}

int ber_get_oid(ber_reader* r, uint8_t tag, uint32_t* arcs, int max, int* count) {
  std::size_t n = 0;
  if (expect(r, tag, &n) != BER_OK) return BER_INVALID;
  if (n == 0) return invalid(r, "empty object identifier");
  const uint8_t* p = r->data + r->pos;
  int c = 0;
  std::size_t i = 0;
  while (i < n) {
    // A leading 80 adds only zero bits, so the subidentifier is not in its shortest form.
    if (p[i] == 0x80) return invalid(r, "padded subidentifier");
    uint64_t v = 0;
    int octets = 0;
    for (;;) {
      if (i >= n) return invalid(r, "truncated subidentifier");
      uint8_t b = p[i++];
      v = (v << 7) | (b & 0x7F);
      // Five octets carry 35 bits, so v cannot overflow before this test. 8F FF FF FF 7F is the
      // largest accepted, 4294967295.
      if (++octets > 5 || v > 0xFFFFFFFFu) return invalid(r, "subidentifier too large");
      if ((b & 0x80) == 0) break;
    }
    if (c == 0) {
      if (max < 2) return invalid(r, "object identifier too long");
      // Second arcs under 0 and 1 stop at 39, so the ranges do not overlap: 43 splits into 1.3,
      // and 1079 (88 37) into 2.999.
      uint32_t first = v < 40 ? 0 : (v < 80 ? 1 : 2);
      arcs[0] = first;
      arcs[1] = static_cast<uint32_t>(v - 40u * first);
      c = 2;
    } else {
      if (c >= max) return invalid(r, "object identifier too long");
      arcs[c++] = static_cast<uint32_t>(v);
    }
  }
  *count = c;
  r->pos += n;
  return BER_OK;
}

int ber_enter(ber_reader* r, uint8_t tag, ber_reader* inner) {
  std::size_t n = 0;
  if (expect(r, tag, &n) != BER_OK) return BER_INVALID;
  *inner = ber_open(r->data + r->pos, n);
  // The outer reader moves past the whole element at once, so it can go on with the next one
  // however much of inner is read. Errors inside are recorded in inner, not in r.
  r->pos += n;
  return BER_OK;
}

int ber_skip(ber_reader* r) {
  uint8_t tag = 0;
  std::size_t n = 0;
  if (ber_get_header(r, &tag, &n) != BER_OK) return BER_INVALID;
  // ber_get_header has checked n against the remaining bytes, so the position cannot pass the end.
  r->pos += n;
  return BER_OK;
}

int ber_frame(const void* data, std::size_t n, std::size_t limit, std::size_t* total,
              const char** reason) {
  std::size_t header = 0;
  std::size_t length = 0;
  int rc = parse_header(static_cast<const uint8_t*>(data), n, &header, &length, reason);
  if (rc != BER_OK) return rc;
  // An oversized element is refused as soon as its header is in, without waiting for its content
  // to arrive.
  if (length > limit || header + length > limit) {
    *reason = "element too long";
    return BER_INVALID;
  }
  if (n < header + length) return BER_NEED_MORE;
  *total = header + length;
  return BER_OK;
}
