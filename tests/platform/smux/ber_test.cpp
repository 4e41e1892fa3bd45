// The BER codec against tables of encodings.
#include "platform/smux/ber.h"

#include "tests/platform/smux/test_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tvk::test::from_hex;
using tvk::test::to_hex;

// Checks the BER writer and reader against encodings written as hexadecimal text. The tables of
// integers and object identifiers are each used twice, once to encode and once to decode, so a new
// row covers both directions. Writing functions append to a string; reading functions take a
// ber_reader from ber_open, advance it, and return a code, with the cause of a refusal in its
// reason. Further tables hold input that only the reader meets, such as padded, cut-off or
// oversized elements. The last tests cover nested elements and finding the end of a message that
// arrives in pieces.
struct integer_case {
  int64_t value;
  const char* bytes;
};

// Each row is tag 02, a length and the content in two's complement. The values sit where the
// length changes: 127 fits one octet, but 128 needs 00 80, as 80 alone would read as -128.
// Likewise -128 fits one octet and -129 takes ff 7f. 4294967295 takes five octets, because its top
// bit would otherwise make it negative.
const integer_case integer_cases[] = {
    {0, "020100"},
    {1, "020101"},
    {127, "02017f"},
    {128, "02020080"},
    {255, "020200ff"},
    {256, "02020100"},
    {-1, "0201ff"},
    {-128, "020180"},
    {-129, "0202ff7f"},
    {2147483647, "02047fffffff"},
    {-2147483648LL, "020480000000"},
    {4294967295LL, "020500ffffffff"},
    {INT64_MIN, "02088000000000000000"},
};

TEST(BerInteger, EncodesShortestTwosComplement) {
  for (const auto& c : integer_cases) {
    std::string out;
    ber_add_integer(out, BER_INTEGER, c.value);
    EXPECT_EQ(to_hex(out), c.bytes) << c.value;
  }
}

TEST(BerInteger, DecodesWhatItEncodes) {
  for (const auto& c : integer_cases) {
    std::string in = from_hex(c.bytes);
    ber_reader r = ber_open(in.data(), in.size());
    int64_t v = 0;
    ASSERT_EQ(ber_get_integer(&r, BER_INTEGER, &v), BER_OK) << c.bytes;
    EXPECT_EQ(v, c.value);
    // The element has to be used up entirely; a matching value alone would not reveal octets left
    // over.
    EXPECT_TRUE(ber_at_end(&r));
  }
}

// The reader is more lenient than the writer: extra leading zeros are accepted, up to nine content
// octets. Nine octets are still no guarantee of a fit, since 00 followed by eight ff is 2^64 - 1,
// beyond INT64_MAX. The element "0205000000" announces five octets and has three.
TEST(BerInteger, DecodesRedundantOctetsAndRefusesOverlong) {
  struct {
    const char* bytes;
    int rc;
    int64_t value;
  } cases[] = {
      {"02030000ff", BER_OK, 255},                     // redundant leading zero
      {"0209007fffffffffffffff", BER_OK, INT64_MAX},   // redundant zero before 8 octets
      {"020900ffffffffffffffff", BER_INVALID, 0},      // 2^64 - 1 does not fit
      {"020a00000000000000000001", BER_INVALID, 0},    // longer than nine octets
      {"0200", BER_INVALID, 0},                        // empty
      {"0205000000", BER_INVALID, 0},                  // length beyond the data
      {"040100", BER_INVALID, 0},                      // another tag
  };
  for (const auto& c : cases) {
    std::string in = from_hex(c.bytes);
    ber_reader r = ber_open(in.data(), in.size());
    int64_t v = 0;
    EXPECT_EQ(ber_get_integer(&r, BER_INTEGER, &v), c.rc) << c.bytes;
    if (c.rc == BER_OK) {
      EXPECT_EQ(v, c.value) << c.bytes;
    }
    if (c.rc != BER_OK) {
      // A refusal has to come with a reason, whatever its wording.
      EXPECT_NE(r.reason, nullptr);
    }
  }
}

// Lengths up to 127 stand in one octet. From 128 on, the first octet is 80 plus the number of
// length octets that follow: 81 ff for 255, 82 01 00 for 256, 83 01 00 00 for 65536.
TEST(BerLength, ShortAndLongForms) {
  struct {
    std::size_t length;
    const char* header;
  } cases[] = {
      {0, "0400"},       {127, "047f"},         {128, "048180"},
      {255, "0481ff"},   {256, "04820100"},     {65535, "0482ffff"},
      {65536, "0483010000"},
  };
  for (const auto& c : cases) {
    std::string out;
    // Writes tag and length only; the content is added separately below.
    ber_add_header(out, BER_OCTET_STRING, c.length);
    EXPECT_EQ(to_hex(out), c.header) << c.length;
    // And back, through an element of that size.
    std::string element = out + std::string(c.length, 'x');
    ber_reader r = ber_open(element.data(), element.size());
    const uint8_t* data = nullptr;
    std::size_t n = 0;
    ASSERT_EQ(ber_get_octets(&r, BER_OCTET_STRING, &data, &n), BER_OK);
    EXPECT_EQ(n, c.length);
    EXPECT_TRUE(ber_at_end(&r));
  }
}

// Each of these has to be refused from the header or the announced length, before any content is
// handed out. In 1f the five low bits of the tag are all set, which announces further tag octets.
TEST(BerLength, RefusesIndefiniteTooLongAndBeyondData) {
  const char* cases[] = {
      "0480",          // indefinite form
      "04850000000001", // five length octets
      "048200",        // length octets cut off
      "04820005616263", // 5 bytes announced, 3 present
      "1f0100",        // multi-octet tag
      "04",            // no length at all
  };
  for (const char* c : cases) {
    std::string in = from_hex(c);
    ber_reader r = ber_open(in.data(), in.size());
    const uint8_t* data = nullptr;
    std::size_t n = 0;
    EXPECT_EQ(ber_get_octets(&r, BER_OCTET_STRING, &data, &n), BER_INVALID) << c;
  }
}

// 82 00 03 spends three octets on a length that 03 alone would give. The writer does not produce
// this form, but the reader takes it.
TEST(BerLength, NonMinimalLongFormIsAccepted) {
  std::string in = from_hex("04820003616263");
  ber_reader r = ber_open(in.data(), in.size());
  const uint8_t* data = nullptr;
  std::size_t n = 0;
  ASSERT_EQ(ber_get_octets(&r, BER_OCTET_STRING, &data, &n), BER_OK);
  // The content has no terminating NUL, so the string is built from pointer and count.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), n), "abc");
}

struct oid_case {
  std::vector<uint32_t> arcs;
  const char* bytes;
};

// The first two arcs share one number, 40 times the first plus the second: 1.3 gives 43, or 2b,
// and 2.999 gives 1079. Numbers are written seven bits at a time, with the high bit set on all
// octets but the last, so 1079 = 8 * 128 + 55 becomes 88 37. The row with 127, 128, 16383 and
// 16384 crosses from one octet to two and from two to three.
const oid_case oid_cases[] = {
    {{1, 3}, "06012b"},
    {{1, 3, 6, 1, 4, 1, 3997711}, "06092b0601040181f4800f"},
    {{1, 3, 6, 1, 2, 1, 1, 5, 0}, "06082b06010201010500"},
    {{0, 0}, "060100"},
    {{2, 999}, "06028837"},
    {{1, 3, 127, 128, 16383, 16384}, "06092b7f8100ff7f818000"},
    {{1, 3, 4294967295u}, "06062b8fffffff7f"},
};

TEST(BerOid, EncodesLargeArcsInBase128) {
  for (const auto& c : oid_cases) {
    std::string out;
    ASSERT_EQ(ber_add_oid(out, BER_OBJECT_ID, c.arcs.data(), static_cast<int>(c.arcs.size())), 0);
    EXPECT_EQ(to_hex(out), c.bytes);
  }
}

TEST(BerOid, DecodesWhatItEncodes) {
  for (const auto& c : oid_cases) {
    std::string in = from_hex(c.bytes);
    ber_reader r = ber_open(in.data(), in.size());
    // 16 is also passed as the room available; a longer identifier in the table needs both raised.
    uint32_t arcs[16];
    int count = 0;
    ASSERT_EQ(ber_get_oid(&r, BER_OBJECT_ID, arcs, 16, &count), BER_OK) << c.bytes;
    EXPECT_EQ(std::vector<uint32_t>(arcs, arcs + count), c.arcs) << c.bytes;
  }
}

// The limits lie next to accepted values: 90 80 80 80 00 is 2^32, one more than the largest arc in
// the table above. The last case is well-formed but has five arcs for a room of three.
TEST(BerOid, RefusesBadEncodings) {
  struct {
    const char* bytes;
    int max;
    const char* reason;
  } cases[] = {
      {"0600", 16, "empty object identifier"},
      {"06022b81", 16, "truncated subidentifier"},       // last subidentifier unfinished
      {"06032b8001", 16, "padded subidentifier"},        // padded with 0x80
      {"06062b9080808000", 16, "subidentifier too large"},  // 2^32
      {"06042b060102", 3, "object identifier too long"},    // more arcs than room
  };
  for (const auto& c : cases) {
    std::string in = from_hex(c.bytes);
    ber_reader r = ber_open(in.data(), in.size());
    uint32_t arcs[16];
    int count = 0;
    EXPECT_EQ(ber_get_oid(&r, BER_OBJECT_ID, arcs, c.max, &count), BER_INVALID) << c.bytes;
    EXPECT_STREQ(r.reason, c.reason) << c.bytes;
  }
}

// With a first arc of 0 or 1 the second has to stay below 40. Otherwise the shared number is
// ambiguous: 1.40 would give 80, which reads back as 2.0, and 3.1 would give 121, which is 2.41. A
// single arc has no second one to combine with.
TEST(BerOid, RefusesWhatBerCannotCarry) {
  std::string out;
  uint32_t one[] = {1};
  uint32_t bad_first[] = {3, 1};
  uint32_t bad_second[] = {1, 40};
  EXPECT_EQ(ber_add_oid(out, BER_OBJECT_ID, one, 1), -1);
  EXPECT_EQ(ber_add_oid(out, BER_OBJECT_ID, bad_first, 2), -1);
  EXPECT_EQ(ber_add_oid(out, BER_OBJECT_ID, bad_second, 2), -1);
  // A refused identifier leaves the output as it was, without even a tag.
  EXPECT_TRUE(out.empty());
}

TEST(BerNull, HasNoContent) {
  std::string out;
  ber_add_null(out, BER_NULL);
  EXPECT_EQ(to_hex(out), "0500");
  // The right tag, but with one content octet.
  std::string bad = from_hex("050100");
  ber_reader r = ber_open(bad.data(), bad.size());
  EXPECT_EQ(ber_get_null(&r, BER_NULL), BER_INVALID);
}

TEST(BerConstructed, NestedReadersStayInsideTheirElement) {
  std::string inner;
  ber_add_integer(inner, BER_INTEGER, 5);
  std::string out;
  ber_add_constructed(out, BER_SEQUENCE, inner);
  ber_add_integer(out, BER_INTEGER, 7);
  ber_reader r = ber_open(out.data(), out.size());
  ber_reader seq{};
  // Entering also moves the outer reader past the whole sequence, which is why r delivers the 7
  // further down.
  ASSERT_EQ(ber_enter(&r, BER_SEQUENCE, &seq), BER_OK);
  int64_t v = 0;
  ASSERT_EQ(ber_get_integer(&seq, BER_INTEGER, &v), BER_OK);
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(ber_at_end(&seq));
  // The encoding of 7 follows directly in the same buffer. The inner reader has to stop at the end
  // of its element and not at the end of the data.
  EXPECT_EQ(ber_get_integer(&seq, BER_INTEGER, &v), BER_INVALID);  // nothing beyond it
  ASSERT_EQ(ber_get_integer(&r, BER_INTEGER, &v), BER_OK);
  EXPECT_EQ(v, 7);
}

TEST(BerFrame, CompleteIncompleteAndTooLong) {
  std::string pdu = from_hex("a203020101");
  std::size_t total = 0;
  const char* reason = nullptr;
  EXPECT_EQ(ber_frame(pdu.data(), pdu.size(), 100, &total, &reason), BER_OK);
  // Tag, length octet and three content octets: the total includes the header.
  EXPECT_EQ(total, 5u);
  // Every shorter beginning, the empty one included, asks for more data and is not an error, so a
  // caller can keep reading and try again.
  for (std::size_t n = 0; n < pdu.size(); ++n)
    EXPECT_EQ(ber_frame(pdu.data(), n, 100, &total, &reason), BER_NEED_MORE) << n;
  // Announces 65536 content octets, which with the six header octets exceeds the limit of 65536.
  // It is refused at once, although most of the content has not arrived.
  std::string big = from_hex("a2840001000000");
  EXPECT_EQ(ber_frame(big.data(), big.size(), 65536, &total, &reason), BER_INVALID);
  // The limit holds for complete messages too: five octets are present, four are allowed.
  EXPECT_EQ(ber_frame(pdu.data(), pdu.size(), 4, &total, &reason), BER_INVALID);
}

}  // namespace
