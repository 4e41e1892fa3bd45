// The demo server's fibre-channel hardware through the driver layer: both transports find
// their host controller and the storage systems behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/fca/fcacmd.h"
#include "agents/fca/fcauwlow.h"
#include "tests/agents/fca/fca_fixture.h"

namespace {

struct found_path {
  std::uint32_t key;
  std::uint8_t slot;
  std::string chassis, controller;
};

class demo : public fca_test::fixture {
 protected:
  // The tree is copied under the test root, and the two paths added below name the copies. The
  // order of the add_path calls is the order of the device table, so fc0 is expected as hosts[0]
  // and fcx0 as hosts[1].
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::path from = fs::path(tvk::test::source_dir()) / "sim/demo-server/dev/hba";
    fs::create_directories(root / "/dev/hba");
    fs::copy(from, root / "/dev/hba", fs::copy_options::recursive);
    add_path("/dev/hba/fc0");
    add_path("/dev/hba/fcx0");
  }
};

// The handle and the info buffer belong to walk_paths, which closes the one and reuses the other
// for the next path. So the key, the slot and both texts are copied into a found_path during the
// visit.
std::vector<found_path> paths_of(FcaHandle* host) {
  std::vector<found_path> out;
  fca_test::walk_paths(host, [&](FcaHandle* path, std::uint32_t key, const std::uint8_t* info) {
    EXPECT_EQ(IsFcaBoxAlive(path), 1);
    // 512 bytes is the transfer length of this command; a shorter buffer would be overrun.
    std::vector<std::uint8_t> identify(512);
    EXPECT_EQ(fca_identify_controller(path, identify.data()), 0);
    EXPECT_GT(identify[0], 0);  // configured logical drives
    out.push_back({key, info[0], reinterpret_cast<const char*>(&info[4]), reinterpret_cast<const char*>(&info[44])});
  });
  return out;
}

TEST_F(demo, both_transports_find_their_host_controllers_and_storage_systems) {
  std::vector<FcaHostCntrlInfo> hosts;
  std::vector<std::vector<found_path>> paths;
  FcaHandle* h = nullptr;
  std::uint32_t index = 0;
  std::uint8_t slot = 0;
  for (GetNextFcaHostCntrl(nullptr, &h, &index, &slot); h != nullptr;) {
    FcaHostCntrlInfo info = {};
    EXPECT_EQ(GetFcaHostCntrlInfo(h, &info, 1), 0);
    hosts.push_back(info);
    paths.push_back(paths_of(h));
    FcaHandle* next = nullptr;
    // The search continues from h, so h may be closed only after this call. A null next ends the
    // loop, with each handle closed once.
    GetNextFcaHostCntrl(h, &next, &index, &slot);
    CloseFcaHandle(h);
    h = next;
  }
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].model, 3);
  EXPECT_STREQ(hosts[0].wwn, "200000E08B0A31C4");
  EXPECT_EQ(hosts[1].vxis, 1);
  EXPECT_STREQ(hosts[1].wwn, "50014380024A7710");
  EXPECT_STREQ(hosts[1].location, "0000000000000005");

  ASSERT_EQ(paths[0].size(), 2u);  // one storage system through both its controllers
  for (std::uint8_t s = 0; s < 2; ++s) {
    // Two controllers of one chassis give two paths, told apart by key and slot: 0 and 0, then 1
    // and 1.
    EXPECT_EQ(paths[0][s].key, s);
    EXPECT_EQ(paths[0][s].slot, s);
    EXPECT_EQ(paths[0][s].chassis, "E01CHS0A1234");
  }
  EXPECT_EQ(paths[0][1].controller, "P56350B9SD001B");
  ASSERT_EQ(paths[1].size(), 1u);
  EXPECT_EQ(paths[1][0].key, 0xC0000000u);
  EXPECT_EQ(paths[1][0].chassis, "E01CHS0B5678");
}

}  // namespace
