// Which SET values reach an agent: the value's SNMP type against the object's syntax and
// the attribute's type.
#include <gtest/gtest.h>

#include "smuxd/pairs.h"

namespace {

TEST(SetTypes, AValueMustHaveTheObjectsTypeAndFitTheAttribute) {
  struct {
    int attribute;
    uint8_t syntax;
    uint8_t value;
    bool fits;
  } cases[] = {
      {SIGNED, SMI_INTEGER, SMI_INTEGER, true},
      {UNSIGNED, SMI_GAUGE, SMI_GAUGE, true},
      {UNSIGNED, SMI_COUNTER, SMI_COUNTER, true},
      {SIGNED, SMI_TIMETICKS, SMI_TIMETICKS, true},
      {STRING, SMI_OCTET_STRING, SMI_OCTET_STRING, true},
      {RAW, SMI_OCTET_STRING, SMI_OCTET_STRING, true},
      {OID, SMI_OBJECT_ID, SMI_OBJECT_ID, true},
      // Another type than the object's syntax.
      {UNSIGNED, SMI_GAUGE, SMI_INTEGER, false},
      {SIGNED, SMI_INTEGER, SMI_GAUGE, false},
      {STRING, SMI_OCTET_STRING, SMI_INTEGER, false},
      {OID, SMI_OBJECT_ID, SMI_OCTET_STRING, false},
      // The object's type, but not one its attribute carries.
      {STRING, SMI_INTEGER, SMI_INTEGER, false},
      {SIGNED, SMI_OCTET_STRING, SMI_OCTET_STRING, false},
      {RAW, SMI_OBJECT_ID, SMI_OBJECT_ID, false},
      {OID, SMI_OCTET_STRING, SMI_OCTET_STRING, false},
      {STRING, SMI_IPADDRESS, SMI_IPADDRESS, false},
      {7, SMI_INTEGER, SMI_INTEGER, false},  // an attribute type of no kind
  };
  for (const auto& c : cases)
    EXPECT_EQ(set_type_fits(c.attribute, c.syntax, c.value), c.fits)
        << c.attribute << " " << int{c.syntax} << " " << int{c.value};
}

}  // namespace
