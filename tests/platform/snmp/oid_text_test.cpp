// The OID texts of getone and setany: every form the system hands them, and what they
// refuse.
#include "platform/snmp/oid_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_root.h"

namespace {

// Turns the three possible outcomes into text: the resolved OID, "refused" when the call fails and
// the count is still 99, and "changed" when it fails after touching the result. No row expects
// "changed", so a half-written OID fails the test.
std::string dotted(const char* text) {
  oid_value oid{};
  oid.count = 99;  // a refused text leaves it alone
  if (snmp_text_to_oid(text, &oid) != 0) return oid.count == 99 ? "refused" : "changed";
  char out[OID_TEXT_SIZE];
  oid_to_dot(&oid, out, sizeof out);
  return out;
}

TEST(oid_text, the_forms_the_system_uses) {
  tvk::test::test_root root;  // with the packages' object definitions installed
  // A leading name is replaced by its OID and the numeric rest is appended: ifDescr is
  // 1.3.6.1.2.1.2.2.1.2, so ifDescr.3 ends in 2.3. Among the refused texts 4294967296 is 2^32, one
  // more than a 32-bit arc can hold, and 3com.1 starts with a digit without being a number.
  struct row {
    const char* text;
    const char* oid;
  } rows[] = {
      {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.1.0"},
      {".1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.5.0"},
      {"enterprises.3997711.11.1.3.0", "1.3.6.1.4.1.3997711.11.1.3.0"},
      {"enterprises.3997711.1.2.5.4.1.1", "1.3.6.1.4.1.3997711.1.2.5.4.1.1"},
      {"mib-2.1.5.0", "1.3.6.1.2.1.1.5.0"},
      {"system.6.0", "1.3.6.1.2.1.1.6.0"},
      {"iso.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.1.0"},
      {"sysDescr.0", "1.3.6.1.2.1.1.1.0"},
      {"ifDescr.3", "1.3.6.1.2.1.2.2.1.2.3"},
      {"transmission", "1.3.6.1.2.1.10"},
      {"enterprises", "1.3.6.1.4.1"},
      // The system's own names, from the installed definitions of every package.
      {"tvk.6.1.3.0", "1.3.6.1.4.1.3997711.6.1.3.0"},
      {"tvkHoCpuUtilMin.1", "1.3.6.1.4.1.3997711.11.4.1.1.2.1"},
      {"tvkHeMibCondition.0", "1.3.6.1.4.1.3997711.6.1.3.0"},
      {"tvkNicMibRevMajor.0", "1.3.6.1.4.1.3997711.18.1.1.0"},
      // Refused.
      {"", "refused"},
      {".", "refused"},
      {"1..3", "refused"},
      {"1.3.", "refused"},
      {"1.3.6.4294967296", "refused"},
      {"-1.3", "refused"},
      {"system.", "refused"},
      {"system..5", "refused"},
      {"system.x", "refused"},
      {"system.-1", "refused"},
      {"system 5", "refused"},
      {"nosuchname.0", "refused"},
      {"sysName;reboot", "refused"},
      {"3com.1", "refused"},
  };
  for (const auto& r : rows) EXPECT_EQ(dotted(r.text), r.oid) << r.text;
}

TEST(oid_text, own_names_need_the_installed_definitions) {
  tvk::test::test_root root;
  // Takes the installed definitions away while root stays alive. The system's own names must then
  // be refused, whereas enterprises still resolves, which shows that the standard names do not
  // depend on those files.
  std::filesystem::remove_all(root / "/opt/torvek");
  EXPECT_EQ(dotted("tvkHoCpuUtilMin.1"), "refused");
  EXPECT_EQ(dotted("enterprises.3997711"), "1.3.6.1.4.1.3997711");
}

}  // namespace
