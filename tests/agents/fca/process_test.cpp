// tvgfcad as a program against a stand-in storage SMUX daemon on the package queue: every
// object is written before it registers, the first collection's traps follow the
// registration, a second copy leaves the first one's files, and the stop removes them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fc_state.h"
#include "tests/support/mailpeer/mail_peer.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace mail = tvk::test::mail;
using tvk::test::state_text;

class fca_program : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(tvk::test::source_dir() + "/sim/demo-server/dev/hba", root / "/dev/hba", fs::copy_options::recursive);
    ASSERT_TRUE(peer.create());
  }

  std::unique_ptr<tvk::test::process> start(const std::string& log) {
    std::vector<std::string> argv = {root / "/opt/torvek/storage/bin/tvgfcad", "-p", "1", "-c", "/dev/hba/fc0",
                                     "/dev/hba/fcx0"};
    auto p = std::make_unique<tvk::test::process>(argv, root / log);
    EXPECT_TRUE(p->started());
    return p;
  }
  std::string fca(const std::string& name) const { return root / ("/var/spool/torvek/storage/registry/fca/" + name); }

  tvk::test::test_root root;
  tvk::test::mail_peer peer{"storage"};
};

TEST_F(fca_program, objects_are_written_before_it_registers_and_go_with_it) {
  auto agent = start("/agent.log");
  auto connect = peer.receive(10s);
  ASSERT_TRUE(connect.has_value()) << agent->log();
  EXPECT_EQ(connect->opcode(), mail::connect);
  EXPECT_EQ(connect->str(mail::at_payload), "tvgfcad");
  // At the moment it asks to register, the first collection has written everything.
  for (const char* name : {"misc", "common.1", "host.0", "array.1.1", "array.1.2", "array.2.1", "log.1.3",
                           "log.2.2", "phy.2.147", "threshold.1.9", "spare.1.7", "spare.2.131", "chassis.2",
                           "backplane.2.8", "temp.1.4"})
    EXPECT_TRUE(fs::exists(fca(name))) << name;
  ASSERT_TRUE(peer.send(agent->pid(), mail::ack));
  // The first collection's traps, kept while it was not registered, follow in the order
  // they were raised: the rebuilding logical drive, its failed drive, the spare taking over.
  struct {
    int number;
    const char* name;
  } kept[] = {{16001, "fca/trap16001.0"}, {16016, "fca/trap16003.0"}, {16002, "fca/trap16002.0"}};
  for (const auto& k : kept) {
    auto trap = peer.receive(10s);
    ASSERT_TRUE(trap.has_value()) << agent->log();
    EXPECT_EQ(trap->opcode(), mail::trap);
    EXPECT_EQ(trap->i32(mail::at_id), k.number);
    EXPECT_EQ(trap->str(mail::at_name), k.name);
  }

  // A second copy is refused and leaves the running copy's files.
  auto copy = start("/copy.log");
  auto status = copy->wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << copy->log();
  EXPECT_NE(copy->log().find("tvgfcad: Already Running\n"), std::string::npos) << copy->log();
  EXPECT_TRUE(fs::exists(fca("chassis.1")));
  EXPECT_TRUE(agent->running());

  ASSERT_TRUE(peer.send(agent->pid(), mail::shutdown));
  auto disconnect = peer.receive(10s);
  ASSERT_TRUE(disconnect.has_value()) << agent->log();
  EXPECT_EQ(disconnect->opcode(), mail::disconnect);
  status = agent->wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << agent->log();
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(fs::exists(root / "/var/spool/torvek/storage/registry/fca"));
  EXPECT_FALSE(fs::exists(root / "/var/spool/torvek/storage/registry/stsys"));
}

}  // namespace
