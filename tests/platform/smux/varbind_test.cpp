// The value and varbind helpers of the SNMP library.
#include "platform/smux/varbind.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/smux/mib.h"
#include "tests/support/test_root.h"

namespace {

// Gives an OID as a std::string so that it can be compared by content; 512 bytes are ample for the
// short OIDs of this test.
std::string dotted(const oid_value* o) {
  char text[512];
  oid_to_dot(o, text, sizeof text);
  return text;
}

TEST(Varbind, ObjectIdentifiersFromNamesAndDottedText) {
  tvk::test::test_root root;
  // Each definition names its parent, and the chain ends at iso, which is 1. sysName is therefore
  // system.5, system is mib-2.1, and so on up to 1.3.6.1.2.1.1.5; the text sysName.0 adds the last
  // arc.
  std::string defs = root / "/t.defs";
  ASSERT_TRUE(tvk::test::write_file(defs, "org iso.3\ndod org.6\ninternet dod.1\nmgmt internet.2\n"
                                          "mib-2 mgmt.1\nsystem mib-2.1\n"
                                          "sysName system.5 DisplayString read-write mandatory\n"));
  // Has to come before the rows, whose names are looked up in the definitions loaded here.
  ASSERT_EQ(readobjects(defs.c_str()), 0) << mib_error();
  struct row {
    const char* text;
    const char* expected;  // nullptr: no OID
  };
  const row rows[] = {
      {"sysName.0", "1.3.6.1.2.1.1.5.0"}, {"system", "1.3.6.1.2.1.1"}, {"1.3.6.1.4.1", "1.3.6.1.4.1"},
      {".1.3.6", "1.3.6"},                {"", nullptr},               {"noSuchName.0", nullptr},
      {"1.3..6", nullptr},
  };
  for (const auto& r : rows) {
    oid_value* o = make_obj_id_from_dot(r.text);
    if (r.expected == nullptr) {
      EXPECT_EQ(o, nullptr) << r.text;
    } else {
      ASSERT_NE(o, nullptr) << r.text;
      EXPECT_EQ(dotted(o), r.expected) << r.text;
    }
    // Runs for refused rows too, so free_oid must accept a null pointer.
    free_oid(o);
  }
  EXPECT_EQ(make_obj_id_from_dot(nullptr), nullptr);
}

TEST(Varbind, DottedTextMustFitItsBuffer) {
  oid_value o{};
  ASSERT_EQ(dot_to_oid("1.3.6.1.4.1.3997711", &o), 0);
  // The text has 19 characters, so 20 bytes is the exact fit with its terminating zero. One byte
  // less must fail and leave an empty string, not a shortened OID that would name another object.
  char text[20];
  EXPECT_EQ(make_dot_from_obj_id(&o, text, sizeof text), 0);
  EXPECT_STREQ(text, "1.3.6.1.4.1.3997711");
  char small[19];
  EXPECT_EQ(make_dot_from_obj_id(&o, small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(make_dot_from_obj_id(nullptr, text, sizeof text), -1);
}

TEST(Varbind, VarbindsOfEachType) {
  oid_value name{};
  dot_to_oid("1.3.6.1.2.1.1.5.0", &name);
  oid_value value_oid{};
  dot_to_oid("1.3.6.1.4.1", &value_oid);
  smi_value text;
  ASSERT_EQ(make_octet_from_text("host", &text), 0);
  smi_value address;
  ASSERT_EQ(make_octetstring("\x7f\x00\x00\x01", 4, &address), 0);
  // Two octets make a valid octet string but not an IpAddress, which takes exactly four; the same
  // value is thus fine to build and refused below.
  smi_value too_short;
  ASSERT_EQ(make_octetstring("ab", 2, &too_short), 0);
  struct row {
    uint8_t type;
    const smi_value* octets;
    const oid_value* oid;
    int rc;
  };
  const row rows[] = {
      {SMI_INTEGER, nullptr, nullptr, 0},       {SMI_COUNTER, nullptr, nullptr, 0},
      {SMI_GAUGE, nullptr, nullptr, 0},         {SMI_TIMETICKS, nullptr, nullptr, 0},
      {SMI_OCTET_STRING, &text, nullptr, 0},    {SMI_OCTET_STRING, nullptr, nullptr, -1},
      {SMI_IPADDRESS, &address, nullptr, 0},    {SMI_IPADDRESS, &too_short, nullptr, -1},
      {SMI_OBJECT_ID, nullptr, &value_oid, 0},  {SMI_OBJECT_ID, nullptr, nullptr, -1},
      {SMI_NULL, nullptr, nullptr, 0},          {0x44, nullptr, nullptr, -1},
  };
  for (const auto& r : rows) {
    smi_varbind vb;
    // Both numbers are passed for every type, and the type decides which one counts. 4000000000
    // lies above 2147483647, so a counter squeezed through a signed 32-bit integer would not
    // compare equal.
    int rc = make_varbind(&vb, &name, r.type, 4000000000u, -7, r.octets, r.oid);
    EXPECT_EQ(rc, r.rc) << static_cast<int>(r.type);
    if (rc != 0) continue;
    EXPECT_EQ(vb.value.type, r.type);
    EXPECT_EQ(oid_cmp(&vb.name, &name), 0);
    // INTEGER takes the signed -7; NULL and the types filled from octets or an OID leave number at
    // 0; the remaining unsigned types take 4000000000.
    int64_t number = r.type == SMI_INTEGER ? -7 : r.type == SMI_NULL || r.octets || r.oid ? 0 : 4000000000;
    EXPECT_EQ(vb.value.number, number) << static_cast<int>(r.type);
    EXPECT_EQ(vb.value.octets, r.octets != nullptr ? r.octets->octets : "") << static_cast<int>(r.type);
    EXPECT_EQ(vb.value.oid.count, r.oid != nullptr ? r.oid->count : 0) << static_cast<int>(r.type);
  }
  smi_varbind unnamed;
  // NULL needs no value, so the missing name is the sole ground for refusal.
  EXPECT_EQ(make_varbind(&unnamed, nullptr, SMI_NULL, 0, 0, nullptr, nullptr), -1);
  varbind_list list(3);
  free_varbind_list(&list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
