// The network configuration files: their texts, and a rewrite only when the adapters
// change, so that the driver file's time is a stable change stamp.
#include "platform/net/netcfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/net/simulated.h"
#include "tests/platform/net/net_fixture.h"

namespace tvk {
namespace {

// Parses adapter descriptions and checks the texts made from them, first as strings and then as
// files below a temporary root. The sync tests call net_sync_files repeatedly on one list that
// they edit between the calls, and compare modification times with those taken after the first
// call. The last test goes through net_refresh_config instead, which finds the description at
// NET_STATE_PATH itself. A failed parse in this helper is a non-fatal failure, so its caller goes
// on with whatever list is left.
net_adapters adapters_of(const char* state) {
  net_adapters adapters;
  std::string reason;
  EXPECT_EQ(net_apply_state(state, &adapters, &reason), 0) << reason;
  return adapters;
}

// net1 stands before net0, so a text in list order can be told from a sorted one, and net9 has no
// driver. The text has seven lines; the refresh test relies on that when it appends an eighth.
const char* two =
    "[adapter net1]\ndriver = e1008g1\nboard = \"Quenro NC7170 Dual Port PCI-X 1000T Gigabit Server Adapter\"\n"
    "[adapter net0]\ndriver = e1008g0\ndescription = Quenro NC3163 Fast Ethernet NIC, embedded\n"
    "[adapter net9]\n";

TEST(NetcfgTest, texts) {
  net_adapters adapters = adapters_of(two);
  // Keeps the order of the list and leaves out net9, which has no driver.
  EXPECT_EQ(net_dlpimdi_text(adapters), "net1:e1008g1\nnet0:e1008g0\n");
  // Here net0 comes first although it is second in the list.
  EXPECT_EQ(net_netdrivers_text(adapters), "# network drivers: driver and interface\ne1008g0\tnet0\ne1008g1\tnet1\n");
  // Without a description of its own, the adapter's board text serves as DESCRIPTION too. The
  // reverse does not hold: net0 below has only a description and gets no BOARD line.
  EXPECT_EQ(net_info_text(adapters[0]),
            "# network adapter information\nNAME=net1\nDRIVER=e1008g1\n"
            "BOARD=Quenro NC7170 Dual Port PCI-X 1000T Gigabit Server Adapter\n"
            "DESCRIPTION=Quenro NC7170 Dual Port PCI-X 1000T Gigabit Server Adapter\n");
  EXPECT_EQ(net_info_text(adapters[1]),
            "# network adapter information\nNAME=net0\nDRIVER=e1008g0\n"
            "DESCRIPTION=Quenro NC3163 Fast Ethernet NIC, embedded\n");
  EXPECT_EQ(net_info_text(adapters[2]), "# network adapter information\nNAME=net9\n");
}

class NetcfgSyncTest : public ::testing::Test {
 protected:
  struct timespec time_of(const char* system_path) {
    struct stat st{};
    EXPECT_EQ(stat((root_ / system_path).c_str(), &st), 0) << system_path;
    return st.st_mtim;
  }
  // Both parts must match, since two writes within one second differ in the nanoseconds only.
  static bool same(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  test::test_root root_;
};

TEST_F(NetcfgSyncTest, files_change_only_with_what_they_hold) {
  net_adapters adapters = adapters_of(two);
  ASSERT_EQ(net_sync_files(adapters), 0);
  EXPECT_EQ(test::read_file(root_ / NET_DLPIMDI_PATH), net_dlpimdi_text(adapters));
  EXPECT_EQ(test::read_file(root_ / "/usr/lib/netcfg/info/net0"), net_info_text(adapters[1]));
  // These times come from the first sync and stay the reference for the later ones.
  struct timespec drivers = time_of(NET_NETDRIVERS_PATH);
  struct timespec info = time_of("/usr/lib/netcfg/info/net1");

  // Values other than names and drivers leave every file alone.
  adapters[0].condition = NET_LINK_LOST;
  adapters[0].speed = 10;
  ASSERT_EQ(net_sync_files(adapters), 0);
  // An equal time shows that the file was not written again, which comparing its content could not
  // show.
  EXPECT_TRUE(same(time_of(NET_NETDRIVERS_PATH), drivers));
  EXPECT_TRUE(same(time_of("/usr/lib/netcfg/info/net1"), info));

  // A board text changes its information file only.
  adapters[0].board = "Quenro NC7131 Gigabit Server Adapter";
  ASSERT_EQ(net_sync_files(adapters), 0);
  EXPECT_TRUE(same(time_of(NET_NETDRIVERS_PATH), drivers));
  EXPECT_NE(test::read_file(root_ / "/usr/lib/netcfg/info/net1").find("BOARD=Quenro NC7131"), std::string::npos);

  // A new driver changes the driver file.
  adapters[2].driver = "bcme0";
  ASSERT_EQ(net_sync_files(adapters), 0);
  EXPECT_FALSE(same(time_of(NET_NETDRIVERS_PATH), drivers));
  // net9 had no line before; gaining a driver adds one.
  EXPECT_NE(test::read_file(root_ / NET_NETDRIVERS_PATH).find("bcme0\tnet9\n"), std::string::npos);
}

TEST_F(NetcfgSyncTest, information_of_adapters_that_went_is_removed_and_only_that) {
  net_adapters adapters = adapters_of(two);
  ASSERT_EQ(net_sync_files(adapters), 0);
  // A file in the same directory that belongs to no adapter in the list. It has a NAME line but
  // lacks the heading that net_info_text writes.
  ASSERT_TRUE(test::write_file(root_ / "/usr/lib/netcfg/info/other", "NAME=other\n"));
  adapters.erase(adapters.begin());
  ASSERT_EQ(net_sync_files(adapters), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "/usr/lib/netcfg/info/net1"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "/usr/lib/netcfg/info/net0"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "/usr/lib/netcfg/info/other"));  // not ours
}

TEST_F(NetcfgSyncTest, refresh_reads_the_adapters_afresh) {
  // Keeps the host's own interfaces out, so the exact texts below hold on whatever machine runs
  // the test.
  test::no_machine_adapters only_simulated;
  ASSERT_TRUE(test::write_file(root_ / NET_STATE_PATH, two));
  std::string damage;
  ASSERT_EQ(net_refresh_config(&damage), 0);
  EXPECT_EQ(damage, "");
  EXPECT_EQ(test::read_file(root_ / NET_DLPIMDI_PATH), "net0:e1008g0\nnet1:e1008g1\n");
  // A damaged description hides the simulated adapters: the files lose them.
  ASSERT_TRUE(test::write_file(root_ / NET_STATE_PATH, std::string(two) + "bogus\n"));
  // Damage in the description is no failure of the refresh: the result stays 0 and the complaint
  // comes back through the string.
  ASSERT_EQ(net_refresh_config(&damage), 0);
  EXPECT_EQ(damage, "/dev/nic: line 8: expected '='");
  EXPECT_EQ(test::read_file(root_ / NET_DLPIMDI_PATH), "");
  EXPECT_FALSE(std::filesystem::exists(root_ / "/usr/lib/netcfg/info/net0"));
}

}  // namespace
}  // namespace tvk
