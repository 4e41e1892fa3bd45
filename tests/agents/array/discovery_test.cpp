// Discovery: the first node of each family's driver, the controllers it serves by driver
// index, and the pass that finds none.
#include "agents/array/discovery.h"

#include <filesystem>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agents/array/cycle.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The number given to write_adapter is that of the node, so adapter 2 is /dev/hba/hba2. A test
// writes its nodes and then calls the discovery functions directly or through do_qra.
class discovery : public array_fixture {};

TEST_F(discovery, each_family_on_its_first_node) {
  // Driver index and slot differ on purpose: the mask is built from the index and the slot appears
  // only in info, so mixing them up would show.
  controller_spec c0{.index = 0, .slot = 2};
  controller_spec c5{.index = 5, .slot = 7};
  write_adapter(1, adapter(array_family::sas, {controller_spec{.index = 1, .slot = 4}}));
  write_adapter(2, adapter(array_family::qra, {c0, c5}));
  write_adapter(3, adapter(array_family::vxis, {controller_spec{.index = 2, .slot = 9}}));
  // A second qra node after hba2. Its controller has index 3, which must not turn up in the mask.
  write_adapter(4, adapter(array_family::qra, {controller_spec{.index = 3}}));

  ASSERT_EQ(discover_qra_controllers(), 0);
  ASSERT_EQ(discover_vxis_controllers(), 0);
  ASSERT_EQ(discover_sas_controllers(), 0);
  const array_device& qra = family_device(array_family::qra);
  EXPECT_STREQ(qra.path, "/dev/hba/hba2");
  EXPECT_GE(qra.fd, 0);
  // Indexes 0 and 5 give 0x21.
  EXPECT_EQ(qra.mask, (1u << 0) | (1u << 5));
  // For this family the entry is not the slot, which is 2, whereas VXIS and SAS keep the slot
  // number there. An index with no controller holds -1.
  EXPECT_EQ(qra.info[0], 0);  // the reply's first word
  EXPECT_EQ(qra.info[1], -1);
  EXPECT_STREQ(family_device(array_family::vxis).path, "/dev/hba/hba3");
  EXPECT_EQ(family_device(array_family::vxis).mask, 1u << 2);
  EXPECT_EQ(family_device(array_family::vxis).info[2], 9);  // the slot number
  EXPECT_STREQ(family_device(array_family::sas).path, "/dev/hba/hba1");
  EXPECT_EQ(family_device(array_family::sas).info[1], 4);
  EXPECT_TRUE(device_has_controller(array_family::qra, 5));
  EXPECT_FALSE(device_has_controller(array_family::qra, 3));  // hba4 is not used
  // The mask has 32 bits, so index 32 must be turned away before any shift, as shifting a 32-bit
  // value by 32 is undefined.
  EXPECT_FALSE(device_has_controller(array_family::sas, 32));
}

TEST_F(discovery, names_match_whole_and_silent_nodes_are_passed_over) {
  write_adapter(0, "[device]\ndriver = qra\n");  // answers no name
  // This node has a controller and a name that begins with qra, so a prefix match would wrongly
  // stop here.
  write_adapter(1, "[device]\ndriver = qra\n[driver]\nname = qra2\n[controller 0]\ninfo = 00\n");
  write_adapter(5, "[device]\ndriver = qra\n[driver]\nname = qra\n");  // no controller
  ASSERT_EQ(discover_qra_controllers(), 0);
  EXPECT_STREQ(family_device(array_family::qra).path, "/dev/hba/hba5");
  // A node is chosen by its driver's name alone. With no controller it is still the family's
  // device, with an empty mask.
  EXPECT_EQ(family_device(array_family::qra).mask, 0u);
  EXPECT_EQ(discover_sas_controllers(), -1);
  EXPECT_EQ(family_device(array_family::sas).fd, -1);
}

TEST_F(discovery, none_fails_the_discovery_pass) {
  EXPECT_EQ(discover_qra_controllers(), -1);
  EXPECT_EQ(discover_vxis_controllers(), -1);
  EXPECT_EQ(discover_sas_controllers(), -1);
  // Capture starts after the direct calls, so the text examined comes from do_qra alone.
  CaptureStderr();
  EXPECT_EQ(do_qra(), -1);
  EXPECT_NE(GetCapturedStderr().find("Terminating: Can't open any qra device(s) in this system.\n"),
            std::string::npos);
}

TEST_F(discovery, one_family_is_enough) {
  write_adapter(7, adapter(array_family::sas, {controller_spec{.index = 0, .slot = 4}}));
  // Two families are absent, yet the pass succeeds. It leaves the SAS controller selected, as the
  // next two checks show.
  EXPECT_EQ(do_qra(), 0);
  EXPECT_EQ(current.family, array_family::sas);
  EXPECT_EQ(current.slot, 4);
}

}  // namespace
