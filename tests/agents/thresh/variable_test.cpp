// Alarm variables: values read from registry records through the foundation daemon's
// binding (scalars, table rows, texts), the SNMP query for everything else, the readable
// names of trap texts, and the daemon's files missing.
#include "agents/thresh/variable.h"

#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "agentlib/build.h"
#include "agentlib/registry.h"
#include "tests/agents/thresh/thresh_fixture.h"

namespace {

using thresh_test::answers;
using thresh_test::asked;

// One item of a record. The size is the room it takes in the data block, which may be more than
// the value fills; the status is ENABLED unless a test gives another.
struct attribute {
  const char* name;
  int type;
  int size;
  std::string value;  // bytes, at most size
  int status = ENABLED;
};

// A record of another agent below the foundation registry root, as that agent writes it.
void write_record(const std::string& below, int parse_flag, const std::vector<attribute>& attributes) {
  // The items lie one after another in a single block, so its size is the sum of their sizes:
  // host/info needs 64 + 2 = 66 bytes.
  int data_size = 0;
  for (const auto& a : attributes) data_size += a.size;
  std::string path = std::string(tvk::build.registry_root) + "/" + below;
  OBJECT_T* o = create_object(nullptr, 1, path.c_str(), parse_flag, data_size,
                              static_cast<int>(attributes.size()));
  ASSERT_NE(o, nullptr);
  char* data = object_data(o);
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    const attribute& a = attributes[i];
    define_item(static_cast<int>(i), object_items(o) + i, a.name, a.size, a.type, RD, a.status, data,
                nullptr);
    std::memcpy(data, a.value.data(), a.value.size());
    // Steps by the declared size, not by the value's length. UnixWare fills 8 bytes of its 64, and
    // the next item still starts at offset 64.
    data += a.size;
  }
  ASSERT_EQ(log_data(o), 0);
  free_object(o);
}

// The integer's four bytes in the host's own order, as the registry data holds them; on a
// little-endian host 21 becomes 15 00 00 00 in hex.
std::string le(int32_t v) {
  std::string b(4, '\0');
  std::memcpy(b.data(), &v, 4);
  return b;
}

class alarm_variable : public thresh_test::thresh_fixture {
 protected:
  void SetUp() override {
    thresh_fixture::SetUp();
    // The records are written anew for each test, after the base SetUp has prepared the root. One
    // item is DISABLED although it holds 30, so a reader that ignores the status would return 30
    // instead of asking the query.
    write_record("host/misc", 0,
                 {{"tvkHoMibRevMajor", SIGNED, 4, le(1)},
                  {"tvkHoMibRevMinor", SIGNED, 4, le(21)},
                  {"tvkHoMibCondition", SIGNED, 4, le(3)},
                  {"tvkHoOsCommonPollFreq", SIGNED, 4, le(30), DISABLED}});
    write_record("host/cpu.1", 1,
                 {{"tvkHoCpuUtilUnitIndex", SIGNED, 4, le(1)}, {"tvkHoCpuUtilMin", SIGNED, 4, le(37)}});
    write_record("host/info", 0,
                 {{"tvkHoName", STRING, 64, "UnixWare"}, {"tvkHoVersion", STRING, 2, "7"}});
  }
};

// Each case checks the value and also where it came from. The answers differ from the registry's
// values, so a wrong source shows: the disabled poll frequency is 77 from the query and 30 in the
// record.
TEST_F(alarm_variable, values_from_the_registry_and_the_snmp_query) {
  answers["1.3.6.1.2.1.1.3.0"] = 4242;
  answers["tvkHoOsCommonPollFreq.0"] = 77;
  answers["1.3.6.1.4.1.3997711.11.4.1.1.2"] = 55;
  struct {
    const char* text;
    int result;
    // For a text this is its leading bytes read as a little-endian integer: Unix gives 0x78696E55.
    int32_t value;
    bool queried;  // answered by the SNMP query, not the registry
  } cases[] = {
      {"1.3.6.1.4.1.3997711.11.1.3.0", 0, 3, false},
      {".1.3.6.1.4.1.3997711.11.1.3.0", 0, 3, false},
      {"tvkHoMibCondition", 0, 3, false},
      {"tvkHoMibCondition.0", 0, 3, false},
      {"1.3.6.1.4.1.3997711.11.4.1.1.2.1", 0, 37, false},
      {"tvkHoCpuUtilMin.1", 0, 37, false},
      // A text's first four bytes; a shorter attribute's bytes with zeros after them.
      {"tvkHoName.0", 0, 'U' | 'n' << 8 | 'i' << 16 | 'x' << 24, false},
      {"tvkHoVersion.0", 0, '7', false},
      {"tvkHoOsCommonPollFreq.0", 0, 77, true},           // DISABLED
      {"1.3.6.1.4.1.3997711.11.4.1.1.2", 0, 55, true},   // a column without its row
      {"1.3.6.1.4.1.3997711.11.4.1.1.2.9", -1, 0, true},  // no such row, no answer
      {"tvkHoCpuUtilMin", -1, 0, true},                   // a column by name alone
      {"1.3.6.1.4.1.3997711.11.7.1.0", -1, 0, true},      // no host/memory file
      {"1.3.6.1.2.1.1.3.0", 0, 4242, true},               // MIB-II: not bound here
      {"sysUpTime.0", -1, 0, true},                       // a name the definitions lack
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    asked.clear();
    int32_t value = 0;
    EXPECT_EQ(read_alarm_variable(c.text, &value), c.result);
    if (c.result == 0) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(!asked.empty(), c.queried);
    if (c.queried) {
      // The query must be asked exactly once, with the text as the caller wrote it and not a
      // translated OID.
      EXPECT_EQ(asked, std::vector<std::string>{c.text});
    }
  }
}

// The name is that of the deepest known node on the OID's path. A row number is added in brackets
// and a scalar's closing 0 is dropped; an OID that ends below an unknown branch gets its nearest
// known ancestor without a number, as enterprises for the one under 99. Text outside the tree
// fails.
TEST_F(alarm_variable, readable_names) {
  struct {
    const char* text;
    int result;
    const char* name;
  } cases[] = {
      {"1.3.6.1.4.1.3997711.11.4.1.1.2.1", 0, "tvkHoCpuUtilMin [1]"},
      {"tvkHoCpuUtilMin.12", 0, "tvkHoCpuUtilMin [12]"},
      {"1.3.6.1.4.1.3997711.10.4.1.1.7.3", 0, "tvkMeAlarmRisingThreshold [3]"},
      {"1.3.6.1.4.1.3997711.11.1.3.0", 0, "tvkHoMibCondition"},
      {"1.3.6.1.2.1.1.5.0", 0, "sysName"},
      {"1.3.6.1.4.1.99.1.0", 0, "enterprises"},
      {"1.3.6.1.4.1.3997711.1.2.5.4.1.1", 0, "tvk"},
      {"3.1", -1, ""},
      {"bogus", -1, ""},
  };
  for (const auto& c : cases) {
    char name[64] = "unchanged";
    EXPECT_EQ(alarm_variable_name(c.text, name, sizeof name), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_STREQ(name, c.name) << c.text;
    }
  }
}

TEST_F(alarm_variable, missing_daemon_files_fall_back_to_the_query_and_are_tried_again) {
  // The query says 9 and the registry record says 3, so the value alone tells which of the two
  // answered.
  answers["tvkHoMibCondition"] = 9;
  std::string peers = root_ / "/etc/netmgt/snmpd.peers";
  std::string binding = root_ / "/opt/torvek/foundation/etc/registry.mib";
  std::string kept = tvk::test::read_file(binding);
  ASSERT_FALSE(kept.empty());
  struct {
    const char* what;
    std::function<void()> damage;
    const char* message;
  } cases[] = {
      {"no peer entry", [&] { std::remove(peers.c_str()); }, "Cant initialise the MIB: registry.mib\n"},
      {"no registry.mib", [&] { std::remove(binding.c_str()); }, "Can't load data registry: registry.mib\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgets the binding set up by an earlier case; otherwise the missing file would not be
    // noticed.
    alarm_variable_reset();
    c.damage();
    int32_t value = 0;
    {
      thresh_test::stderr_capture err;
      EXPECT_EQ(read_alarm_variable("tvkHoMibCondition", &value), 0);
      EXPECT_EQ(value, 9);
      EXPECT_NE(err.text().find(c.message), std::string::npos) << err.text();
    }
    char name[64];
    // Names have no fallback like that of values: without the daemon's files the call fails.
    EXPECT_EQ(alarm_variable_name("1.3.6.1.4.1.3997711.11.1.3.0", name, sizeof name), -1);
    // Put back: the next call sets up and reads the registry.
    ASSERT_TRUE(tvk::test::write_file(peers, "\"tvgfdtnsmuxd\" 1.3.6.1.4.1.3997711.99.1 \"s\"\n"));
    ASSERT_TRUE(tvk::test::write_file(binding, kept));
    // There is no reset before this read, so it passes only if the failed setup was not remembered
    // as final.
    EXPECT_EQ(read_alarm_variable("tvkHoMibCondition", &value), 0);
    EXPECT_EQ(value, 3);
  }
}

}  // namespace
