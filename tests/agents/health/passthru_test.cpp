// The management-processor pass-through on both devices: what each block carries and how
// the reply and the failures come back.
#include "agents/health/passthru.h"

#include <string>

#include "agents/health/devices.h"
#include "tests/agents/health/health_fixture.h"

namespace {

class health_passthru : public health_test::health_fixture {
 protected:
  void open_with(const std::string& state) {
    close_health_devices();
    csm(state);
    ASSERT_EQ(open_health_devices(), 0);
  }
  void TearDown() override {
    close_health_devices();
    health_fixture::TearDown();
  }
};

// Module 3 of cartridge 2: /dev/vdt carries the bytes 1 and 2, /dev/vmqn0 2 and 3; the
// simulated processor matches the parameters the caller meant, so only a block that carried
// them right finds its reply.
TEST_F(health_passthru, parameters_and_replies_on_both_devices) {
  open_with("[command 1706.2.3]\nreply = \"module\" 00 \"spare part\"\n"
            "[command 1707.2.3]\nresult = 5\n"
            "[command 1708]\nfail = yes\n");
  ASSERT_GE(vdt_fd, 0);
  ASSERT_GE(vmqn_fd, 0);
  EXPECT_EQ(mp_fd, vmqn_fd);
  struct row {
    const char* what;
    int command, length, param1, param2;
    int vdt_result, vmqn_result;
    std::string reply;  // the buffer afterwards (filled with '.' before)
  } rows[] = {
      {"a whole reply", 1706, 17, 2, 3, 0, 0, std::string("module\0spare part", 17)},
      {"cut to the buffer", 1706, 6, 2, 3, 0, 0, "module"},
      {"a longer buffer keeps its end", 1706, 20, 2, 3, 0, 0, std::string("module\0spare part...", 20)},
      {"other parameters", 1706, 6, 3, 2, -1, -1, "......"},
      {"a command's own result", 1707, 4, 2, 3, 5, 5, "...."},
      {"a failing command", 1708, 4, 1, 1, -1, -1, "...."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string via_vdt(static_cast<std::size_t>(r.length), '.');
    EXPECT_EQ(mp_pass_through(vdt_fd, r.command, via_vdt.data(), r.length, r.param1, r.param2),
              r.vdt_result);
    std::string via_vmqn(static_cast<std::size_t>(r.length), '.');
    EXPECT_EQ(mp_pass_through(vmqn_fd, r.command, via_vmqn.data(), r.length, r.param1, r.param2),
              r.vmqn_result);
    if (r.vdt_result == 0) {
      EXPECT_EQ(via_vdt, r.reply);
      EXPECT_EQ(via_vmqn, r.reply);
    } else {
      EXPECT_EQ(via_vmqn, std::string(static_cast<std::size_t>(r.length), '.'));
    }
  }
}

TEST_F(health_passthru, the_device_chosen_and_none_open) {
  open_with("[device vmqn0]\nabsent = yes\n[command 251]\nreply = 03 01 00\n");
  EXPECT_LT(vmqn_fd, 0);
  EXPECT_EQ(mp_fd, vdt_fd);
  unsigned char reply[3] = {};
  EXPECT_EQ(mp_pass_through(mp_fd, 251, reply, 3, 1, 1), 0);
  EXPECT_EQ(reply[0], 3);
  open_with("[device vmqn0]\nabsent = yes\n[device vdt]\nabsent = yes\n");
  EXPECT_EQ(mp_fd, -1);
  EXPECT_EQ(mp_pass_through(mp_fd, 251, reply, 3, 1, 1), -1);
}

}  // namespace
