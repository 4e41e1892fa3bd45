// The agent runtime across processes: the skeleton agent of each build against a test peer
// on a real System V queue of the test's own root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/mailpeer/mail_peer.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvk::test::process;
using tvk::test::int_value;
using tvk::test::mail_message;
using tvk::test::mail_peer;
using tvk::test::read_file;
using tvk::test::test_root;
using tvk::test::text_value;
namespace mail = tvk::test::mail;

// Attribute positions of the skeleton's objects.
enum { polls_at, label_at, level_at, mark_at, hidden_at, locked_at, blob_at, note_at, misc_items };
enum { entry_number_at, entry_name_at, entry_value_at };
constexpr int label_size = 32;
constexpr int blob_size = 2000;

std::string trap_text(const std::string& package, int number, const std::string& text) {
  if (package == "nic")
    return "NIC Agents Trap-ID = " + std::to_string(number) + "\n" + text + " \n";
  std::string word = package == "server"    ? "Server"
                     : package == "storage" ? "Storage"
                                            : "Foundation";
  return word + " Agents Trap-ID=" + std::to_string(number) + "\n\n" + text;
}

class agent_test : public ::testing::Test {
 protected:
  test_root root;
  std::string package = "server";
  std::unique_ptr<mail_peer> peer;
  std::unique_ptr<process> agent;

  void use(const std::string& pkg) { package = pkg; }

  // Starts the skeleton of the package; with a name, through a link of that name.
  void start(std::vector<std::string> options, const std::string& name = "") {
    std::string program = tvk::test::build_dir() + "/agents/skeleton/tvgskeletond_" + package;
    if (!name.empty()) {
      std::string link = root / ("/opt/torvek/" + package + "/bin/" + name);
      fs::create_directories(fs::path(link).parent_path());
      fs::remove(link);  // the root's installed program of that name, if the build has one
      fs::create_symlink(program, link);
      program = link;
    }
    options.insert(options.begin(), program);
    agent = std::make_unique<process>(options, root / "/agent.log");
    ASSERT_TRUE(agent->started());
  }

  void make_queue() {
    peer = std::make_unique<mail_peer>(package);
    ASSERT_TRUE(peer->create()) << "queue of " << package;
  }

  std::optional<mail_message> next(std::chrono::milliseconds wait = 3s) {
    return peer->receive(wait);
  }

  // The next message must be this command.
  mail_message expect(int opcode, std::chrono::milliseconds wait = 3s) {
    auto m = next(wait);
    EXPECT_TRUE(m.has_value()) << "no message; wanted command " << opcode << "\n" << agent->log();
    if (!m) return {};
    EXPECT_EQ(m->opcode(), opcode) << agent->log();
    EXPECT_EQ(m->sender(), agent->pid());
    return *m;
  }

  void answer(int opcode) { ASSERT_TRUE(peer->send(agent->pid(), opcode)); }

  void register_agent() {
    expect(mail::connect);
    answer(mail::ack);
  }

  // SET of one attribute; the agent's answer (ACK, NAK, or 0 for none).
  int set(const std::string& name, int operation, int index,
          const std::vector<unsigned char>& value) {
    EXPECT_TRUE(peer->send_set(agent->pid(), name, operation, index, value));
    auto m = next();
    return m ? m->opcode() : 0;
  }

  std::string registry(const std::string& object) const {
    return root / ("/var/spool/torvek/" + package + "/registry/skeleton/" + object);
  }

  // The value bytes of one attribute in the object's file.
  std::string value_of(const std::string& object, int index, int size) const {
    std::string record = read_file(registry(object));
    std::size_t item = 252 + 80 * static_cast<std::size_t>(index);
    if (record.size() < item + 80) return {};
    int32_t offset;
    std::memcpy(&offset, record.data() + item + 72, 4);
    return record.substr(item + static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }
  int32_t int_of(const std::string& object, int index) const {
    std::string v = value_of(object, index, 4);
    int32_t n = 0;
    if (v.size() == 4) std::memcpy(&n, v.data(), 4);
    return n;
  }
  std::string text_of(const std::string& object, int index, int size) const {
    std::string v = value_of(object, index, size);
    return v.substr(0, v.find('\0'));
  }

  // Asks the agent for traps (read at its next poll).
  void request_traps(const std::string& lines) {
    ASSERT_TRUE(tvk::test::write_file(root / "/tmp/traps.new", lines));
    fs::rename(root / "/tmp/traps.new", root / "/tmp/traps");
  }

  std::string mailbox() const { return read_file(root / "/var/mail/root"); }

  void expect_clean_end() {
    auto status = agent->wait_exit(5s);
    ASSERT_TRUE(status.has_value()) << agent->log();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(agent->log().find("skeleton: cleanup"), std::string::npos) << agent->log();
    EXPECT_FALSE(fs::exists(registry("misc")));
  }

  void expect_disconnect(const std::string& name) {
    auto m = expect(mail::disconnect);
    EXPECT_EQ(m.str(mail::at_payload), name);
    EXPECT_EQ(m.length(), 13 + static_cast<int>(name.size()));
  }
};

TEST_F(agent_test, RegistersWithItsNameAndDeregistersOnSigterm) {
  make_queue();
  start({}, "tvghealthd");
  auto connect = expect(mail::connect);
  EXPECT_EQ(connect.length(), 23);
  EXPECT_EQ(connect.str(mail::at_payload), "tvghealthd");
  answer(mail::ack);
  EXPECT_TRUE(fs::exists(registry("misc")));
  EXPECT_EQ(int_of("misc", polls_at), 0);

  agent->signal(SIGTERM);
  expect_disconnect("tvghealthd");
  expect_clean_end();
}

TEST_F(agent_test, ASigintWhileDetachedEndsTheAgentCleanly) {
  start({"-p", "1"});
  ASSERT_TRUE(agent->wait_log("skeleton: poll 1", 3s)) << agent->log();
  agent->signal(SIGINT);
  expect_clean_end();
}

// The stop is acted on in the loop, after the poll under way has finished: the clean-up
// never runs in the middle of a collection.
TEST_F(agent_test, ASigtermDuringAPollLetsThePollFinishFirst) {
  make_queue();
  start({"-p", "1", "-w", "600"});
  register_agent();
  ASSERT_TRUE(agent->wait_log("skeleton: poll 1 begins", 3s)) << agent->log();
  agent->signal(SIGTERM);
  expect_disconnect("tvgskeletond_server");
  expect_clean_end();
  std::string log = agent->log();
  std::size_t done = log.find("skeleton: poll 1\n");
  ASSERT_NE(done, std::string::npos) << log;
  EXPECT_LT(done, log.find("skeleton: cleanup")) << log;
}

// A stop asked while the start still runs (a start that waits for a device or a segment)
// is seen by the start, which fails at once: the agent ends through the exit path and its
// files go, rather than being killed by the signal with its files left behind.
TEST_F(agent_test, AStopDuringTheStartEndsItThroughTheExitPath) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    fs::remove(root / "/agent.log");
    start({"-p", "1", "-b", "60000"});
    ASSERT_TRUE(agent->wait_log("skeleton: start pauses", 3s)) << agent->log();
    ASSERT_TRUE(fs::exists(registry("misc")));
    agent->signal(signal_number);
    expect_clean_end();
    std::string log = agent->log();
    EXPECT_NE(log.find("skeleton: start stopped"), std::string::npos) << log;
    EXPECT_EQ(log.find("skeleton: poll"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(registry("")));
  }
}

TEST_F(agent_test, AFailedStartEndsThroughTheExitPath) {
  make_queue();
  start({"-s", "MAYBE"});
  expect_clean_end();
  EXPECT_NE(agent->log().find("tvgskeletond_server: Bad set argument: MAYBE  (SMUX3005)\n"),
            std::string::npos)
      << agent->log();
  EXPECT_FALSE(next(300ms).has_value()) << "never registered, so no deregistration";
}

// A copy that ends without having become the installation's agent removes nothing of the
// running copy's, although its clean-up removes the whole directory of the agent.
TEST_F(agent_test, ACopyThatDoesNotStartLeavesTheRunningCopysFiles) {
  start({"-p", "1"});
  ASSERT_TRUE(agent->wait_log("skeleton: poll 1", 3s)) << agent->log();
  struct {
    const char* what;
    std::vector<std::string> options;
    const char* reason;
  } copies[] = {
      {"a second copy", {"-p", "1"}, "tvgskeletond_server: Already Running\n"},
      {"a start with a bad option", {"-s", "MAYBE"}, "Bad set argument: MAYBE"},
  };
  for (const auto& c : copies) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = c.options;
    argv.insert(argv.begin(), tvk::test::build_dir() + "/agents/skeleton/tvgskeletond_server");
    process copy(argv, root / "/copy.log");
    ASSERT_TRUE(copy.started());
    auto status = copy.wait_exit(5s);
    ASSERT_TRUE(status.has_value()) << copy.log();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(copy.log().find(c.reason), std::string::npos) << copy.log();
    EXPECT_NE(copy.log().find("skeleton: cleanup"), std::string::npos) << "through the exit path";
    for (const char* file : {"misc", "entry.1", "entry.2"})
      EXPECT_TRUE(fs::exists(registry(file))) << file;
    EXPECT_TRUE(agent->running());
  }
  // The running copy's own end removes them.
  agent->signal(SIGTERM);
  expect_clean_end();
  EXPECT_FALSE(fs::exists(registry("")));
}

// A daemon that stops before it answered the registration removes its queue under the
// wait: without -i that ends the agent, as it ends a registered one.
TEST_F(agent_test, AQueueRemovedBeforeTheRegistrationWasAnsweredEndsTheAgent) {
  struct {
    std::vector<std::string> options;
    bool ends;
  } cases[] = {
      {{"-p", "1"}, true},
      {{"-p", "1", "-i"}, false},  // it waits for a daemon again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ends ? "without -i" : "with -i");
    make_queue();
    start(c.options);
    expect(mail::connect);
    peer->remove();
    if (c.ends) {
      expect_clean_end();
    } else {
      ASSERT_TRUE(agent->wait_log("  (SMUX3004)\n", 3s)) << agent->log();
      int polls = agent->log_count("skeleton: poll ");
      ASSERT_TRUE(agent->wait_log("skeleton: poll " + std::to_string(polls + 1), 3s));
      EXPECT_TRUE(agent->running());
      agent->signal(SIGTERM);
      expect_clean_end();
    }
    EXPECT_NE(agent->log().find("tvgskeletond_server: Receive failed: "), std::string::npos)
        << agent->log();
  }
}

// The daemon serves one message a tick, so its answer to the connect can come after the
// agent's poll alarm: the agent polls meanwhile and takes the late answer as its
// registration. The daemon counts it as its own from that answer on, so a stop mailed right
// after it reaches the agent, before the daemon removes its queue.
TEST_F(agent_test, ALateAnswerToTheConnectStillRegistersTheAgent) {
  struct {
    std::vector<std::string> options;
    bool ends;  // on MAIL_TERMINATE; with -i it detaches and connects again
  } cases[] = {
      {{"-p", "1"}, true},
      {{"-p", "1", "-i"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ends ? "without -i" : "with -i");
    fs::remove(root / "/agent.log");
    make_queue();
    start(c.options);
    expect(mail::connect);
    // Two polls while the answer waits: the alarm ended the agent's wait for it.
    ASSERT_TRUE(agent->wait_log("skeleton: poll 2\n", 5s)) << agent->log();
    answer(mail::ack);
    answer(mail::terminate);
    if (c.ends) {
      expect_disconnect("tvgskeletond_server");
      peer->remove();
      expect_clean_end();
    } else {
      expect(mail::connect, 5s);
      EXPECT_TRUE(agent->running());
      agent->signal(SIGTERM);
      expect_clean_end();
      peer->remove();
    }
    EXPECT_EQ(agent->log().find("Receive failed"), std::string::npos) << agent->log();
  }
}

// A queue of the package's key that is not one the SMUX daemon makes (its owner's own, mode
// 0600) is not used: whoever made it could read the agent's mail and send it SETs. Once it
// is the daemon's kind, the agent registers on a later pass.
TEST_F(agent_test, AnAgentDoesNotUseAQueueThatIsNotTheDaemons) {
  peer = std::make_unique<mail_peer>(package);
  int id = msgget(peer->key(), IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(peer->open());
  start({"-p", "1"});
  ASSERT_TRUE(agent->wait_log("skeleton: poll 4", 8s)) << agent->log();
  EXPECT_FALSE(next(0ms).has_value()) << "the agent registered on the open queue";
  EXPECT_EQ(agent->log_count("open_queue: queue " + std::to_string(id) + " is not the SMUX daemon's (owner 0, creator 0, "
                             "mode 0666): not used\n"),
            1)
      << agent->log();
  struct msqid_ds settings {};
  ASSERT_EQ(msgctl(id, IPC_STAT, &settings), 0);
  settings.msg_perm.mode = 0600;
  ASSERT_EQ(msgctl(id, IPC_SET, &settings), 0);
  expect(mail::connect, 8s);  // the attempts are one pass more apart each time
  answer(mail::ack);
  msgctl(id, IPC_RMID, nullptr);
}

TEST_F(agent_test, PollIntervalZeroMeansOneSecond) {
  start({"-p", "0"});
  EXPECT_TRUE(agent->wait_log("skeleton: poll 2", 3500ms)) << agent->log();
}

class every_build : public agent_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(every_build, RegistersServesASetAndHandsOverItsTrapText) {
  use(GetParam());
  make_queue();
  start({"-p", "1", "-r", "/tmp/traps"});
  register_agent();
  EXPECT_EQ(set("skeleton/misc", 2, label_at, text_value("built")), mail::ack);
  EXPECT_EQ(text_of("misc", label_at, label_size), "built");

  request_traps("7001 entry.2 0,2 Row changed\n");
  auto trap = expect(mail::trap);
  std::string text = trap_text(package, 7001, "Row changed");
  EXPECT_EQ(trap.length(), 265 + 8 + static_cast<int>(text.size()));
  EXPECT_EQ(trap.str(mail::at_name), "skeleton/entry.2");
  EXPECT_EQ(trap.i32(mail::at_id), 7001);
  EXPECT_EQ(trap.i32(mail::at_table_index), 2);
  EXPECT_EQ(trap.i32(mail::at_index_len), 1);
  EXPECT_EQ(trap.i32(mail::at_nbytes), trap.length());
  EXPECT_EQ(trap.i32(mail::at_count), 2);
  EXPECT_EQ(trap.i32(mail::at_data), 0);
  EXPECT_EQ(trap.i32(mail::at_data + 4), 2);
  EXPECT_EQ(trap.str(mail::at_data + 8), text);
  EXPECT_EQ(trap.str(mail::at_path),
            package == "nic" ? "/var/spool/torvek/nic/registry/skeleton/entry.2" : "");

  bool traced = package == "foundation";
  EXPECT_EQ(agent->log().find("before smux connect\n") != std::string::npos, traced);
  EXPECT_EQ(agent->log().find("after smux connect\n") != std::string::npos, traced);
  EXPECT_FALSE(fs::exists(root / "/var/mail/root")) << "attached: nothing mailed";
}

INSTANTIATE_TEST_SUITE_P(Builds, every_build,
                         ::testing::Values("foundation", "server", "storage", "nic"));

TEST_F(agent_test, AnAnswerOtherThanAckFailsTheAttemptAndItsSetIsNotServed) {
  make_queue();
  start({"-p", "1"});
  expect(mail::connect);
  ASSERT_TRUE(peer->send_set(agent->pid(), "skeleton/misc", 2, label_at, text_value("sneaked")));
  // The next message is the next attempt, not an answer to the SET.
  expect(mail::connect);
  EXPECT_EQ(text_of("misc", label_at, label_size), "skeleton");
  answer(mail::ack);
  EXPECT_EQ(set("skeleton/misc", 2, label_at, text_value("served")), mail::ack);
}

// Attempts fall on the 1st (start-up), 3rd, 6th and 10th call of the registration step;
// the loop makes one call per alarm tick, before that tick's poll.
TEST_F(agent_test, RegistrationBacksOffOneMorePassAfterEachFailure) {
  make_queue();
  start({"-p", "1"});
  const int polls_before[] = {0, 0, 3, 7};
  for (int expected : polls_before) {
    expect(mail::connect, 6s);
    EXPECT_EQ(agent->log_count("skeleton: poll "), expected) << agent->log();
    answer(mail::nak);
  }
  EXPECT_FALSE(next(500ms).has_value());
}

TEST_F(agent_test, TrapsWhileDetachedAreMailedAndReplayedInOrderAfterRegistration) {
  start({"-p", "1", "-r", "/tmp/traps"});
  request_traps(
      "6016 misc 0,1 Fan 2 failed\n"
      "6017 entry.2 1 Second\n"
      "6018 - - Third\n");
  std::string first = "Server Agents Trap-ID=6016\n\nFan 2 failed\n";
  for (auto wait = 0ms; wait < 4s && mailbox().find("Trap-ID=6018") == std::string::npos;
       wait += 50ms)
    std::this_thread::sleep_for(50ms);
  std::string box = mailbox();
  std::size_t a = box.find(first.substr(0, first.size() - 1));
  std::size_t b = box.find("Server Agents Trap-ID=6017\n\nSecond");
  std::size_t c = box.find("Server Agents Trap-ID=6018\n\nThird");
  ASSERT_NE(c, std::string::npos) << box << agent->log();
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(box.find("Subject: Quenro Management Agents Trap Alert"), std::string::npos);

  make_queue();
  expect(mail::connect, 6s);
  answer(mail::ack);
  auto one = expect(mail::trap);
  EXPECT_EQ(one.length(), 313) << "two indices, a 40-character text";
  EXPECT_EQ(one.str(mail::at_data + 8), "Server Agents Trap-ID=6016\n\nFan 2 failed");
  EXPECT_EQ(one.str(mail::at_name), "skeleton/misc");
  EXPECT_EQ(one.i32(mail::at_count), 2);
  auto two = expect(mail::trap);
  EXPECT_EQ(two.i32(mail::at_id), 6017);
  EXPECT_EQ(two.i32(mail::at_table_index), 2);
  auto three = expect(mail::trap);
  EXPECT_EQ(three.i32(mail::at_id), 6018);
  EXPECT_EQ(three.str(mail::at_name), "");
  EXPECT_EQ(three.i32(mail::at_count), 0);
  EXPECT_EQ(three.str(mail::at_data), "Server Agents Trap-ID=6018\n\nThird");

  // Attached, an object with no indices: its name only.
  request_traps("6019 misc - Attached\n");
  auto four = expect(mail::trap);
  EXPECT_EQ(four.str(mail::at_name), "skeleton/misc");
  EXPECT_EQ(four.i32(mail::at_index_len), 0);
  EXPECT_EQ(four.i32(mail::at_count), 0);
  EXPECT_EQ(mailbox().find("6019"), std::string::npos) << "attached traps are not mailed";
}

TEST_F(agent_test, TheNetworkInterfaceBuildSaysWhyItMails) {
  use("nic");
  start({"-p", "1", "-r", "/tmp/traps"});
  request_traps("18005 entry.1 0 Link down\n");
  ASSERT_TRUE(agent->wait_log("mail to root as SMUX is not running\n", 4s)) << agent->log();
  for (auto wait = 0ms; wait < 2s && mailbox().empty(); wait += 50ms)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(mailbox().find("Subject: Quenro Management Agent Trap Alert\n"), std::string::npos);
  EXPECT_NE(mailbox().find("NIC Agents Trap-ID = 18005\nLink down \n"), std::string::npos)
      << mailbox();
}

TEST_F(agent_test, DisabledTrapsAreNeitherMailedNorSent) {
  make_queue();
  start({"-p", "1", "-t", "NOT_OK", "-r", "/tmp/traps"});
  register_agent();
  request_traps("1 misc 0 Quiet\n");
  ASSERT_TRUE(agent->wait_log("skeleton: poll 2", 4s));
  EXPECT_FALSE(next(200ms).has_value());

  ASSERT_TRUE(peer->send_switch(agent->pid(), mail::traps_enable, 1));
  expect(mail::ack);
  request_traps("2 misc 0 Loud\n");
  EXPECT_EQ(expect(mail::trap).i32(mail::at_id), 2);

  ASSERT_TRUE(peer->send_switch(agent->pid(), mail::traps_enable, 0));
  expect(mail::nak);
  request_traps("3 misc 0 Quiet again\n");
  ASSERT_TRUE(agent->wait_log(
      "skeleton: poll " + std::to_string(agent->log_count("skeleton: poll ") + 2), 4s));
  EXPECT_FALSE(next(200ms).has_value());
  EXPECT_FALSE(fs::exists(root / "/var/mail/root"));
}

TEST_F(agent_test, WithIgnoreStopTerminateDetachesAndTheAgentAttachesAgainAtOnce) {
  make_queue();
  start({"-i"});
  register_agent();
  answer(mail::terminate);
  expect(mail::connect, 1s);  // the back-off was reset by the registration
  answer(mail::ack);
  EXPECT_TRUE(agent->running());

  answer(mail::shutdown);  // ends the agent even with -i
  expect_disconnect("tvgskeletond_server");
  expect_clean_end();
}

TEST_F(agent_test, TerminateEndsTheAgentWithoutIgnoreStop) {
  make_queue();
  start({});
  register_agent();
  answer(mail::terminate);
  expect_disconnect("tvgskeletond_server");
  expect_clean_end();
}

class unknown_command : public agent_test, public ::testing::WithParamInterface<int> {};

TEST_P(unknown_command, EndsTheAgent) {
  make_queue();
  start({});
  register_agent();
  answer(GetParam());
  expect_disconnect("tvgskeletond_server");
  expect_clean_end();
  EXPECT_NE(agent->log().find("tvgskeletond_server: Unknown mail command: " +
                              std::to_string(GetParam()) + "  (SMUX3006)\n"),
            std::string::npos)
      << agent->log();
}

INSTANTIATE_TEST_SUITE_P(Commands, unknown_command,
                         ::testing::Values(mail::connect, mail::disconnect, mail::trap, mail::dump,
                                           0, 99));

TEST_F(agent_test, ControlCommandsAreServed) {
  make_queue();
  start({});
  register_agent();
  answer(mail::ping);
  expect(mail::ack);
  answer(mail::debug);
  EXPECT_TRUE(agent->wait_log("read_mail: received DEBUG on\n", 2s));
  answer(mail::debug);
  EXPECT_TRUE(agent->wait_log("read_mail: received DEBUG off\n", 2s));
  answer(mail::ack);  // stray answers are ignored
  answer(mail::nak);

  ASSERT_TRUE(peer->send_switch(agent->pid(), mail::sets_enable, 0));
  expect(mail::nak);
  EXPECT_EQ(set("skeleton/misc", 1, label_at, text_value("no")), mail::nak);
  EXPECT_EQ(set("skeleton/misc", 2, label_at, text_value("no")), mail::nak);
  ASSERT_TRUE(peer->send_switch(agent->pid(), mail::sets_enable, 5));
  expect(mail::ack);
  EXPECT_EQ(set("skeleton/misc", 2, label_at, text_value("yes")), mail::ack);
  EXPECT_EQ(text_of("misc", label_at, label_size), "yes");
  EXPECT_TRUE(agent->running());
}

TEST_F(agent_test, SetsDisabledByOptionAreRefusedInBothPhases) {
  make_queue();
  start({"-s", "NOT_OK"});
  register_agent();
  EXPECT_EQ(set("skeleton/misc", 1, label_at, text_value("no")), mail::nak);
  EXPECT_EQ(set("skeleton/misc", 2, label_at, text_value("no")), mail::nak);
  EXPECT_EQ(text_of("misc", label_at, label_size), "skeleton");
}

TEST_F(agent_test, SetRequestsFollowTheAttributeAndItsHandler) {
  make_queue();
  start({});
  register_agent();
  struct row {
    const char* what;
    const char* object;
    int operation;
    int index;
    std::vector<unsigned char> value;
    int answer;
    bool file_changes;
  };
  const row rows[] = {
      {"text without handler", "skeleton/misc", 2, label_at, text_value("hello"), mail::ack, true},
      {"check only", "skeleton/misc", 1, label_at, text_value("other"), mail::ack, false},
      {"handler accepts (0)", "skeleton/misc", 2, level_at, int_value(70), mail::ack, true},
      {"handler refuses (-1)", "skeleton/misc", 2, level_at, int_value(200), mail::nak, false},
      {"handler refuses the check", "skeleton/misc", 1, level_at, int_value(200), mail::nak, false},
      {"handler keeps the file (1)", "skeleton/misc", 2, mark_at, int_value(5), mail::ack, false},
      {"disabled", "skeleton/misc", 2, hidden_at, int_value(1), mail::nak, false},
      {"read-only with a handler", "skeleton/misc", 2, locked_at, int_value(1), mail::nak, false},
      {"read-only", "skeleton/misc", 2, polls_at, int_value(9), mail::nak, false},
      {"index at the count", "skeleton/misc", 2, misc_items, int_value(1), mail::nak, false},
      {"negative index", "skeleton/misc", 2, -1, int_value(1), mail::nak, false},
      {"unknown object", "skeleton/none", 2, label_at, text_value("x"), mail::nak, false},
      {"row handler refuses", "skeleton/entry.1", 2, entry_value_at, int_value(1001), mail::nak,
       false},
  };
  for (const auto& r : rows) {
    std::string before = read_file(registry("misc"));
    EXPECT_EQ(set(r.object, r.operation, r.index, r.value), r.answer) << r.what;
    EXPECT_EQ(read_file(registry("misc")) != before, r.file_changes) << r.what;
  }
  // Without a handler the attribute's whole size is copied: the text, then zeros.
  EXPECT_EQ(value_of("misc", label_at, label_size),
            std::string("hello") + std::string(label_size - 5, '\0'));
  EXPECT_EQ(int_of("misc", level_at), 70);
  EXPECT_EQ(int_of("misc", mark_at), 0) << "the handler's 1 keeps the runtime from writing";
  EXPECT_EQ(set("skeleton/misc", 2, label_at, text_value("again")), mail::ack);
  EXPECT_EQ(int_of("misc", mark_at), 5) << "the handler did change the record";

  EXPECT_EQ(set("skeleton/entry.2", 2, entry_name_at, text_value("row two")), mail::ack);
  EXPECT_EQ(text_of("entry.2", entry_name_at, 16), "row two");
  EXPECT_EQ(set("skeleton/entry.1", 2, entry_value_at, int_value(1000)), mail::ack);
  EXPECT_EQ(int_of("entry.1", entry_value_at), 1000);

  // An attribute larger than any message: the bytes the message did not carry are zeros.
  EXPECT_EQ(set("skeleton/misc", 2, blob_at, {1, 2, 3}), mail::ack);
  EXPECT_EQ(value_of("misc", blob_at, blob_size),
            std::string("\1\2\3") + std::string(blob_size - 3, '\0'));
  EXPECT_TRUE(agent->running());
}

TEST_F(agent_test, RemovingTheQueueEndsARegisteredAgent) {
  make_queue();
  start({});
  register_agent();
  // Its answer to a ping shows the acknowledgement was taken: a queue removed before that
  // is only a failed attach, retried later.
  answer(mail::ping);
  expect(mail::ack);
  peer->remove();
  expect_clean_end();
  EXPECT_NE(agent->log().find("tvgskeletond_server: Receive failed: "), std::string::npos);
  EXPECT_NE(agent->log().find("  (SMUX3004)\n"), std::string::npos);
}

// The server build retries a failed poll; the pause between retries is shortened here.
class poll_retry : public agent_test {
 protected:
  void SetUp() override { setenv("TVK_POLL_RETRY_SLEEP_MS", "300", 1); }
  void TearDown() override { unsetenv("TVK_POLL_RETRY_SLEEP_MS"); }

  // Time from the first failure until the text shows in the log.
  std::chrono::milliseconds after_first_failure(const std::string& text) {
    EXPECT_TRUE(agent->wait_log("skeleton: poll 1 failed", 4s)) << agent->log();
    auto failed = std::chrono::steady_clock::now();
    EXPECT_TRUE(agent->wait_log(text, 5s)) << agent->log();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 failed);
  }
};

TEST_F(poll_retry, OneFailureIsRetriedAtOnce) {
  start({"-p", "1", "-f", "1"});
  EXPECT_LT(after_first_failure("skeleton: poll 2\n"), 250ms);
  EXPECT_TRUE(agent->running());
}

TEST_F(poll_retry, SuccessOnTheSixthRetryComesAfterFivePauses) {
  start({"-p", "1", "-f", "6"});
  auto spent = after_first_failure("skeleton: poll 7\n");
  EXPECT_GE(spent, 1450ms);
  EXPECT_LT(spent, 2500ms);
  EXPECT_TRUE(agent->wait_log("skeleton: poll 8\n", 3s)) << "polling goes on";
}

TEST_F(poll_retry, SevenFailuresEndTheAgentAfterSixPauses) {
  make_queue();
  start({"-p", "1", "-f", "7"});
  register_agent();
  auto spent = after_first_failure("skeleton: cleanup");
  EXPECT_GE(spent, 1750ms);
  EXPECT_EQ(agent->log_count("failed\n"), 7);
  expect_disconnect("tvgskeletond_server");
  expect_clean_end();
}

TEST_F(poll_retry, AStopDuringThePauseEndsTheAgentAtOnce) {
  unsetenv("TVK_POLL_RETRY_SLEEP_MS");  // the real 30 seconds
  start({"-p", "1", "-f", "7"});
  ASSERT_TRUE(agent->wait_log("skeleton: poll 2 failed", 4s));
  agent->signal(SIGTERM);
  auto status = agent->wait_exit(2s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

TEST_F(poll_retry, OtherBuildsEndOnTheFirstFailure) {
  use("storage");
  start({"-p", "1", "-f", "1"});
  after_first_failure("skeleton: cleanup");
  expect_clean_end();
  EXPECT_EQ(agent->log().find("skeleton: poll 2"), std::string::npos);
}

}  // namespace
