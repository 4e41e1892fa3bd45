// OID values and their dotted text.
#include "platform/smux/oid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks that OIDs and dotted text convert both ways, and how OIDs are ordered, matched as
// prefixes, lengthened and cut. This helper parses a test's text and fails the test if the text is
// refused, so the later tests rest on the parser that the first one checks.
oid_value dotted(const char* text) {
  oid_value o{};
  EXPECT_EQ(dot_to_oid(text, &o), 0) << text;
  return o;
}

TEST(OidText, ParsesDottedDecimalAndRefusesTheRest) {
  struct {
    const char* text;
    int rc;
    int count;
  } cases[] = {
      {"1.3.6.1", 0, 4},      {".1.3.6.1", 0, 4},   {"0", 0, 1},
      {"4294967295", 0, 1},   {"4294967296", -1, 0}, {"", -1, 0},
      {".", -1, 0},           {"1..3", -1, 0},      {"1.3.", -1, 0},
      {"1.a", -1, 0},         {"1.3 ", -1, 0},      {"-1", -1, 0},
  };
  for (const auto& c : cases) {
    oid_value o{};
    EXPECT_EQ(dot_to_oid(c.text, &o), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(o.count, c.count) << c.text;
    }
  }
  // One arc and OID_MAX_ARCS - 1 more just fit; one further arc must be refused.
  std::string many = "1";
  for (int i = 1; i < OID_MAX_ARCS; ++i) many += ".1";
  oid_value o{};
  EXPECT_EQ(dot_to_oid(many.c_str(), &o), 0);
  EXPECT_EQ(dot_to_oid((many + ".1").c_str(), &o), -1);
}

TEST(OidText, DottedTextNeverOverflowsItsBuffer) {
  oid_value o = dotted("1.3.6.1.4.1.3997711");
  char buffer[64];
  ASSERT_EQ(oid_to_dot(&o, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "1.3.6.1.4.1.3997711");
  char small[19];  // one short of the text and its NUL
  EXPECT_EQ(oid_to_dot(&o, small, sizeof small), -1);
  // A failed call leaves an empty string, not the part that fitted.
  EXPECT_STREQ(small, "");
  char exact[20];
  EXPECT_EQ(oid_to_dot(&o, exact, sizeof exact), 0);
  // The longest OID takes OID_TEXT_SIZE whole.
  oid_value longest{};
  // oid_append fails once the OID is full, which ends the loop. An arc of ten digits takes 11
  // characters with its dot, and the NUL stands where the last dot would, so n arcs need exactly
  // 11n bytes.
  while (oid_append(&longest, 4294967295u) == 0) {
  }
  std::string room(OID_TEXT_SIZE, 'x');
  EXPECT_EQ(oid_to_dot(&longest, room.data(), room.size()), 0);
  EXPECT_EQ(std::strlen(room.c_str()), OID_TEXT_SIZE - 1);
  EXPECT_EQ(oid_to_dot(&longest, room.data(), room.size() - 1), -1);
}

TEST(OidOrder, PrefixesComeFirstThenArcByArc) {
  const char* sorted[] = {"1.3", "1.3.6", "1.3.6.1", "1.3.6.2", "1.3.10", "1.4"};
  // Compares neighbours. Arcs count as numbers: as text, 1.3.10 would come before 1.3.6.
  for (std::size_t i = 0; i + 1 < std::size(sorted); ++i) {
    oid_value a = dotted(sorted[i]);
    oid_value b = dotted(sorted[i + 1]);
    EXPECT_LT(oid_cmp(&a, &b), 0) << sorted[i] << " " << sorted[i + 1];
    EXPECT_GT(oid_cmp(&b, &a), 0);
    EXPECT_EQ(oid_cmp(&a, &a), 0);
  }
  oid_value p = dotted("1.3.6");
  oid_value x = dotted("1.3.6.1.2");
  oid_value y = dotted("1.3.7");
  EXPECT_TRUE(oid_is_prefix(&p, &x));
  EXPECT_TRUE(oid_is_prefix(&p, &p));
  EXPECT_FALSE(oid_is_prefix(&x, &p));
  EXPECT_FALSE(oid_is_prefix(&p, &y));
}

TEST(OidExtend, AddsZerosDropsArcsAndRefusesOutOfRange) {
  oid_value o = dotted("1.3.6.1");
  oid_value* longer = oid_extend(&o, 2);
  ASSERT_NE(longer, nullptr);
  char text[64];
  oid_to_dot(longer, text, sizeof text);
  EXPECT_STREQ(text, "1.3.6.1.0.0");
  free_oid(longer);
  // The first call left o at its four arcs, so taking three away leaves 1. Taking five away would
  // go below zero.
  oid_value* shorter = oid_extend(&o, -3);
  ASSERT_NE(shorter, nullptr);
  oid_to_dot(shorter, text, sizeof text);
  EXPECT_STREQ(text, "1");
  free_oid(shorter);
  EXPECT_EQ(oid_extend(&o, -5), nullptr);
  EXPECT_EQ(oid_extend(&o, OID_MAX_ARCS), nullptr);
  EXPECT_EQ(oid_extend(nullptr, 1), nullptr);
}

}  // namespace
