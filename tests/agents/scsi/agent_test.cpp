// The agent's hooks: options, prerequisite, start-up discovery, the slot plan of the first
// pass, the rediscovery mask and the clean-up.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agents/scsi/controller.h"
#include "agents/scsi/poll.h"
#include "agents/scsi/scsi.h"
#include "agents/scsi/sdi.h"
#include "tests/agents/scsi/scsi_fixture.h"

namespace {

using scsi_test::adapter_entry;
using scsi_test::row;
using scsi_test::stderr_capture;
using scsi_test::value_u32;

int init(std::vector<std::string> args) {
  args.insert(args.begin(), "tvgscsid");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return agent_init(static_cast<int>(args.size()), argv.data());
}

class scsi_agent : public scsi_test::scsi_fixture {
 protected:
  void SetUp() override {
    scsi_fixture::SetUp();
    write_edt({adapter_entry("tvksc", 0)});
    write_adapter(0, working(1));
  }
  bool mark_exists() const { return std::filesystem::exists(root_ / "/tmp/.no_scsi_found"); }
};

TEST_F(scsi_agent, options) {
  struct {
    std::vector<std::string> args;
    int result;
    int interval;
    const char* message;  // expected on standard error, "" for none
  } cases[] = {
      {{"-p", "45"}, 0, 45, ""},
      {{"-p", "0"}, 0, 1, ""},
      {{"-p", "-5"}, -1, 30, "tvgscsid: Bad poll time argument\n"},
      {{"-s", "maybe"}, -1, 30, "tvgscsid: Bad set argument: maybe\n"},
      {{"-t", "ok"}, -1, 30, "tvgscsid: Bad trap argument: ok\n"},
      {{"-x"}, -1, 30, "tvgscsid: Unknown command line option: x\n"},
      {{"-p"}, -1, 30, "tvgscsid: Unknown command line option: p\n"},
      {{"-h"}, -1, 30, "USAGE tvgscsid: \n"},
      {{}, -1, 30, "tvgscsid: insufficient arguments\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    poll_interval = 30;
    stderr_capture err;
    EXPECT_EQ(init(c.args), c.result);
    EXPECT_EQ(poll_interval, c.interval);
    std::string text = err.text();
    if (*c.message == '\0')
      EXPECT_EQ(text, "");
    else
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    agent_cleanup();
    sdi_reset();
  }
}

TEST_F(scsi_agent, switches) {
  ASSERT_EQ(init({"-d", "-s", "NOT_OK", "-t", "NOT_OK", "-i"}), 0);
  EXPECT_TRUE(scsi_debug);
  EXPECT_EQ(sets_disabled, -1);
  EXPECT_EQ(traps_disabled, -1);
  EXPECT_EQ(ignore_stop, 1);
  agent_cleanup();
  ASSERT_EQ(init({"-s", "OK", "-t", "OK"}), 0);
  EXPECT_EQ(sets_disabled, 0);
  EXPECT_EQ(traps_disabled, 0);
  EXPECT_EQ(ignore_stop, 0);  // cleared on every start
}

TEST_F(scsi_agent, an_old_driver_package_refuses_to_start) {
  write_file("/var/sadm/pkg/tvksc/pkginfo", "PKG=tvksc\nVERSION=7.73\n");
  stderr_capture err;
  EXPECT_EQ(init({"-p", "30"}), -1);
  EXPECT_NE(err.text().find("Incompatible package found: \"tvksc\" version 7.73."),
            std::string::npos);
  write_file("/var/sadm/pkg/tvksc/pkginfo", "PKG=tvksc\nVERSION=7.74\n");
  EXPECT_EQ(init({"-p", "30"}), 0);
}

TEST_F(scsi_agent, start_makes_the_agent_objects_and_no_collection) {
  ASSERT_EQ(init({"-p", "20"}), 0);
  EXPECT_EQ(tvksc_count, 1);
  EXPECT_EQ(adst70_count, -1);
  EXPECT_EQ(box_count, -1);
  EXPECT_TRUE(registry_exists("stsys/mib"));
  EXPECT_TRUE(registry_exists("scsi/mod.1"));
  EXPECT_TRUE(registry_exists("scsi/poll"));
  EXPECT_EQ(value_u32(registry_file("scsi/poll"), 0), 20u);
  EXPECT_NE(row("scsi/mib"), nullptr);
  EXPECT_FALSE(registry_exists("scsi/mib"));
  EXPECT_EQ(controller_slots[0], nullptr);  // the first alarm tick finds the adapters
  agent_poll();
  EXPECT_TRUE(registry_exists("scsi/ha.1.0"));
  EXPECT_TRUE(registry_exists("scsi/mib"));
}

TEST_F(scsi_agent, a_machine_without_adapters_is_marked_and_refused) {
  write_edt({adapter_entry("adss", 0), scsi_test::edt_entry(0, 0, 0, "disk")});
  EXPECT_EQ(init({"-p", "30"}), -1);
  EXPECT_TRUE(mark_exists());
  EXPECT_EQ(object_list, nullptr);
  write_edt({adapter_entry("adst70", 0)});
  EXPECT_EQ(init({"-p", "30"}), 0);
  EXPECT_EQ(adst70_count, 1);
}

TEST_F(scsi_agent, the_first_pass_settles_the_slot_plan) {
  std::vector<std::string> entries;
  for (int c = 0; c < 3; ++c) {
    entries.push_back(adapter_entry("tvksc", c));
    write_adapter(c, "[device]\ndriver = tvksc\n" + working(c + 1));
  }
  for (int c = 3; c < 5; ++c) {
    entries.push_back(adapter_entry("adst70", c));
    write_adapter(c, "[device]\ndriver = adst70\n" + working(c + 1) + "[statistics]\ntimeouts = 9\n");
  }
  write_edt(entries);
  ASSERT_EQ(init({"-p", "30"}), 0);
  agent_poll();
  EXPECT_EQ(polled_tvksc_slots, 3);
  EXPECT_EQ(std::vector<int>(merged_controllers, merged_controllers + POLL_SLOTS),
            (std::vector<int>{0, 1, 2, 3, 4, -1, -1}));
  for (int s = 0; s < 5; ++s) {
    SCOPED_TRACE(s);
    ASSERT_NE(controller_slots[s], nullptr);
    EXPECT_TRUE(registry_exists("scsi/ha." + std::to_string(s + 1) + ".0"));
  }
  EXPECT_EQ(controller_slots[5], nullptr);
  // The adst70 slots are asked as adst70 adapters (the simulator refuses them otherwise).
  agent_poll();
  EXPECT_EQ(value_u32(registry_file("scsi/ha.4.0"), HA_TIMEOUTS), 9u);
  EXPECT_EQ(value_u32(registry_file("scsi/ha.5.0"), HA_TIMEOUTS), 9u);
}

TEST_F(scsi_agent, a_trap_makes_the_next_poll_rediscover) {
  write_edt({adapter_entry("tvksc", 0), adapter_entry("tvksc", 1)});
  write_adapter(1, "[information]\nslot = 2\nerror = 32\n");
  ASSERT_EQ(init({"-p", "30"}), 0);
  agent_poll();  // finds adapter 2 failed: trap 5005
  write_adapter(0, "[information]\nfail = yes\n");
  agent_poll();  // the second tick, yet a rediscovery: adapter 1 is lost
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_STATUS), 3u);
  write_adapter(0, working(1));
  agent_poll();  // after that trap another one; then odd ticks again
  agent_poll();
  write_adapter(0, "[information]\nfail = yes\n");
  agent_poll();
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_STATUS), 2u);
}

TEST_F(scsi_agent, clean_up_removes_the_agents_directory_and_leaves_the_boxes) {
  ASSERT_EQ(init({"-p", "30"}), 0);
  agent_poll();
  ASSERT_TRUE(registry_exists("scsi/ha.1.0"));
  // A drive-array agent's box, and a row an earlier run left behind.
  write_file(registry_ + "/stsys/ss.7.0", "box");
  write_file(registry_ + "/scsi/ha.6.0", "left behind");
  agent_cleanup();
  EXPECT_FALSE(registry_exists("scsi"));
  EXPECT_FALSE(registry_exists("stsys/mib"));
  EXPECT_TRUE(registry_exists("stsys/ss.7.0"));
  std::filesystem::remove(root_ / (registry_ + "/stsys/ss.7.0"));
  chdir((root_ / registry_).c_str());
  agent_cleanup();
  EXPECT_FALSE(registry_exists("stsys"));
}

TEST_F(scsi_agent, a_second_copy_is_refused_and_leaves_the_rows) {
  write_file(registry_ + "/scsi/ha.1.0", "the running copy's row");
  int ready[2];
  int stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  pid_t running = fork();
  if (running == 0) {
    char c = take_instance_lock() == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(stop[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  {
    stderr_capture err;
    EXPECT_EQ(init({"-p", "30"}), -1);
    EXPECT_NE(err.text().find("tvgscsid: Already Running\n"), std::string::npos) << err.text();
  }
  agent_cleanup();
  EXPECT_TRUE(registry_exists("scsi/ha.1.0"));
  (void)!write(stop[1], "x", 1);
  waitpid(running, nullptr, 0);
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) close(fd);
}

}  // namespace
