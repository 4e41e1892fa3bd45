// The object tree: the definition file's forms, look-ups in OID order, value setters.
#include "platform/smux/mib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_root.h"

namespace {

// Loads a small object tree from text and checks what the mib calls make of it: names, OIDs and
// instances, the order of objects, values set by syntax, and the refusal of bad files. The fixture
// writes this text to a file and reads it before each test; the look-ups then use the loaded tree
// without being handed it. The tests depend on the order and number of these lines and on which of
// them name a syntax.
const char* defs =
    "# a small tree\n"
    "org            iso.3\n"
    "dod            org.6\n"
    "internet       dod.1\n"
    "mgmt           internet.2\n"
    "mib-2          mgmt.1\n"
    "system         mib-2.1\n"
    "sysName        system.5      DisplayString  read-write  mandatory\n"
    "enterprises    1.3.6.1.4.1   -- dotted form\n"
    "tvk            enterprises.3997711\n"
    "tvkHealth      tvk.6\n"
    "tvkHeCondition tvkHealth.1.3 INTEGER        read-only   mandatory\n"
    "tvkHeTable     tvkHealth.2   Aggregate      not-accessible mandatory\n"
    "tvkHeEntry     tvkHeTable.1  Aggregate      not-accessible mandatory\n"
    "tvkHeName      tvkHeEntry.1  DisplayString  read-only   mandatory\n"
    "tvkHeCount     tvkHeEntry.2  Counter        read-only   mandatory\n"
    "tvkHeAddr      tvkHeEntry.3  IpAddress      read-only   optional\n"
    "tvkHeId        tvkHeEntry.4  ObjectID       read-only   mandatory\n"
    "tvkHeUp        tvkHeEntry.5  TimeTicks      read-only   mandatory\n"
    "tvkHeLevel     tvkHeEntry.6  Gauge          read-write  deprecated\n";

class MibTree : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = root_.path() + "/test.defs";
    ASSERT_TRUE(tvk::test::write_file(file_, defs));
    ASSERT_EQ(readobjects(file_.c_str()), 0) << mib_error();
  }
  // text2oid hands over an OID that must go back through free_oid, so the arcs are copied out
  // first. Text that does not resolve fails the test and gives an empty OID.
  oid_value oid(const char* text) {
    oid_value* o = text2oid(text);
    EXPECT_NE(o, nullptr) << text;
    oid_value v = o != nullptr ? *o : oid_value{};
    free_oid(o);
    return v;
  }
  tvk::test::test_root root_;
  std::string file_;
};

TEST_F(MibTree, NamesResolveToTheirOids) {
  struct {
    const char* text;
    const char* dotted;
  } cases[] = {
      {"sysName", "1.3.6.1.2.1.1.5"},
      {"sysName.0", "1.3.6.1.2.1.1.5.0"},
      {"tvkHeCondition", "1.3.6.1.4.1.3997711.6.1.3"},
      {"tvkHeName.3.1", "1.3.6.1.4.1.3997711.6.2.1.1.3.1"},
      {"1.3.6.1.4.1", "1.3.6.1.4.1"},
      {".1.3.6", "1.3.6"},
  };
  // A name is resolved through its parents: system is mib-2.1, that is 1.3.6.1.2.1.1, so sysName
  // ends in .5. Arcs written after a name are added as they stand.
  for (const auto& c : cases) {
    oid_value v = oid(c.text);
    char text[256];
    oid_to_dot(&v, text, sizeof text);
    EXPECT_STREQ(text, c.dotted) << c.text;
  }
  EXPECT_EQ(text2oid("noSuchObject"), nullptr);
  EXPECT_EQ(text2oid("sysName.x"), nullptr);
  mib_object* o = text2obj("tvkHeLevel");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->syntax->type, SMI_GAUGE);
  EXPECT_EQ(o->access, MIB_READ_WRITE);
  EXPECT_EQ(o->status, MIB_DEPRECATED);
  EXPECT_EQ(o->info, -1);
  // Aggregate is a known syntax name but leaves the pointer null, so syntax must be checked before
  // its type is read.
  EXPECT_EQ(text2obj("tvkHeTable")->syntax, nullptr);
}

// name2obj gives the deepest object whose OID begins the one asked for; name2inst does so only if
// that object has a syntax. For tvkHealth.1.9 neither an object tvkHealth.1 exists nor does
// tvkHealth.1.3 match, so the search ends at tvkHealth, which holds no value.
TEST_F(MibTree, InstancesLieInLeafObjects) {
  oid_value inside = oid("tvkHeName.7.2");
  mib_instance* i = name2inst(&inside);
  ASSERT_NE(i, nullptr);
  EXPECT_STREQ(i->object->name, "tvkHeName");
  EXPECT_EQ(oid_cmp(&i->name, &inside), 0);
  oid_value group = oid("tvkHeEntry");
  EXPECT_EQ(name2inst(&group), nullptr);                 // an aggregate holds no value
  EXPECT_STREQ(name2obj(&group)->name, "tvkHeEntry");
  oid_value between = oid("tvkHealth.1.9");              // no object there
  EXPECT_EQ(name2inst(&between), nullptr);
  EXPECT_STREQ(name2obj(&between)->name, "tvkHealth");
  oid_value outside = oid("1.3.6.1.4.1.9");
  EXPECT_STREQ(name2obj(&outside)->name, "enterprises");
  oid_value unrelated = oid("2.5");
  EXPECT_STREQ(name2obj(&unrelated)->name, "joint-iso-ccitt");
}

// next2inst gives the first object with a syntax whose OID lies after the one given. From 1 it
// passes org, dod, internet, mgmt, mib-2 and system, which have none, and stops at sysName.
TEST_F(MibTree, NextObjectsComeInOidOrder) {
  struct {
    const char* after;
    const char* next;  // nullptr: none
  } cases[] = {
      {"1", "sysName"},
      {"sysName", "tvkHeCondition"},       // the object's own OID: the next one
      {"sysName.0", "tvkHeCondition"},
      {"tvkHealth", "tvkHeCondition"},
      {"tvkHeCondition.0", "tvkHeName"},   // past the table and entry aggregates
      {"tvkHealth.1.9", "tvkHeName"},
      {"tvkHeName.99.99", "tvkHeCount"},
      {"tvkHeLevel", nullptr},
      {"2", nullptr},
  };
  for (const auto& c : cases) {
    oid_value after = oid(c.after);
    mib_instance* i = next2inst(&after);
    if (c.next == nullptr) {
      EXPECT_EQ(i, nullptr) << c.after;
      continue;
    }
    ASSERT_NE(i, nullptr) << c.after;
    EXPECT_STREQ(i->object->name, c.next) << c.after;
    // The instance found carries the bare OID of its object, with no arcs for a row or a closing
    // .0.
    EXPECT_EQ(oid_cmp(oid_arcs(i->name), i->object->id.span()), 0);
  }
  // The chain visits every object once, in order.
  int n = 0;
  // n counts steps between neighbours, so 22 objects make 21 steps. The strict comparison also
  // rules out two objects with one OID.
  for (mib_object* o = mib_first(); o != nullptr && o->next != nullptr; o = o->next, ++n)
    EXPECT_LT(oid_cmp(o->id.span(), o->next->id.span()), 0);
  // Three roots the tree has without the file, iso and joint-iso-ccitt among them, and one object
  // for each of the 19 definition lines.
  EXPECT_EQ(n + 1, 3 + 19);
}

TEST_F(MibTree, InstanceText) {
  oid_value v = oid("tvkHeName.3.1");
  EXPECT_STREQ(oid2ode(&v), "tvkHeName.3.1");
  oid_value s = oid("sysName");
  EXPECT_STREQ(oid2ode(&s), "sysName");
}

// Each setter takes the value's type from the object's syntax and fails with SNMP_GEN_ERR on a
// syntax it does not encode. The number used is 4294967295, the largest that 32 bits hold
// unsigned.
TEST_F(MibTree, SettersEncodeByTheObjectsSyntax) {
  struct {
    const char* object;
    int call;  // 0 longword, 1 string, 2 specific
    int status;
    uint8_t type;
  } cases[] = {
      {"tvkHeCondition", 0, SNMP_NO_ERROR, SMI_INTEGER},
      {"tvkHeCount", 0, SNMP_NO_ERROR, SMI_COUNTER},
      {"tvkHeLevel", 0, SNMP_NO_ERROR, SMI_GAUGE},
      {"tvkHeUp", 0, SNMP_NO_ERROR, SMI_TIMETICKS},
      {"tvkHeName", 0, SNMP_GEN_ERR, 0},
      {"tvkHeName", 1, SNMP_NO_ERROR, SMI_OCTET_STRING},
      {"tvkHeAddr", 1, SNMP_NO_ERROR, SMI_IPADDRESS},
      {"tvkHeCondition", 1, SNMP_GEN_ERR, 0},
      {"tvkHeId", 2, SNMP_NO_ERROR, SMI_OBJECT_ID},
      {"tvkHeName", 2, SNMP_GEN_ERR, 0},
  };
  for (const auto& c : cases) {
    mib_instance inst{text2obj(c.object), {}};
    ASSERT_NE(inst.object, nullptr);
    smi_varbind vb;
    oid_value id = oid("1.3.6.1");
    // The bytes contain NULs, so their length is passed along; four bytes are also exactly what an
    // IpAddress takes.
    int rc = c.call == 0   ? o_longword(&inst, &vb, 0xFFFFFFFFll)
             : c.call == 1 ? o_string(&inst, &vb, "\x7f\0\0\x01", 4)
                           : o_specific(&inst, &vb, &id);
    EXPECT_EQ(rc, c.status) << c.object << " " << c.call;
    if (rc == SNMP_NO_ERROR) {
      EXPECT_EQ(vb.value.type, c.type) << c.object;
    }
  }
  mib_instance cond{text2obj("tvkHeCondition"), {}};
  smi_varbind vb;
  o_longword(&cond, &vb, 0xFFFFFFFFll);
  EXPECT_EQ(vb.value.number, -1);  // an INTEGER takes the 32-bit value signed
  mib_instance addr{text2obj("tvkHeAddr"), {}};
  EXPECT_EQ(o_string(&addr, &vb, "abc", 3), SNMP_GEN_ERR);
}

// readobjects must not give up the current tree before the new file has been read whole, as the
// error may come late: b nowhere.1 follows a valid line. A definition has two fields or five, so
// four or six are refused.
TEST_F(MibTree, BadFilesAreRefusedAndKeepTheTreeLoaded) {
  struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"a iso.3\nb nowhere.1\n", "unknown parent"},
      {"a iso.3\na iso.4\n", "twice"},
      {"a iso.3\nb iso.3\n", "OID defined twice"},
      {"a iso.3 INTEGER read-only\n", "expected"},
      {"a iso.3 Float read-only mandatory\n", "unknown syntax"},
      {"a iso.3 INTEGER readable mandatory\n", "unknown access"},
      {"a iso.3 INTEGER read-only required\n", "unknown status"},
      {"9a iso.3\n", "bad object name"},
      {"a iso.x\n", "unknown parent or bad OID"},
      {"a 1.3.6 b c d e\n", "expected"},
  };
  for (const auto& c : cases) {
    std::string bad = root_.path() + "/bad.defs";
    ASSERT_TRUE(tvk::test::write_file(bad, c.text));
    EXPECT_EQ(readobjects(bad.c_str()), -1) << c.text;
    EXPECT_NE(std::string(mib_error()).find(c.reason), std::string::npos) << mib_error();
    EXPECT_NE(text2obj("sysName"), nullptr);  // the tree loaded before stays
  }
  std::string bad = root_.path() + "/long.defs";
  // Only the blanks make this line wrong: a iso.3 by itself is a valid definition.
  ASSERT_TRUE(tvk::test::write_file(bad, "a iso.3 " + std::string(MIB_LINE_SIZE, ' ') + "\n"));
  EXPECT_EQ(readobjects(bad.c_str()), -1);
  EXPECT_EQ(readobjects((root_.path() + "/absent.defs").c_str()), -1);
}

TEST_F(MibTree, EverySyntaxNameIsKnown) {
  const char* names[] = {"Aggregate", "Counter",   "DisplayString", "Gauge",
                         "INTEGER",   "IpAddress", "NULL",          "NetworkAddress",
                         "ObjectID",  "OctetString", "PhysAddress", "TimeTicks"};
  std::string text;
  int arc = 1;
  for (const char* n : names) {
    // Names and arcs must differ, as a repeated one would be refused. The third line reads o3
    // iso.3 DisplayString read-only mandatory.
    text += "o" + std::to_string(arc) + " iso." + std::to_string(arc) + " " + n +
            " read-only mandatory\n";
    ++arc;
  }
  std::string file = root_.path() + "/all.defs";
  ASSERT_TRUE(tvk::test::write_file(file, text));
  EXPECT_EQ(readobjects(file.c_str()), 0) << mib_error();
}

}  // namespace
