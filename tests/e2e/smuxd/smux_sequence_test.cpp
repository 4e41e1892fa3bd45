// The SMUX daemon against a stand-in SNMP daemon: the order of its PDUs, registration one
// subtree at a time, refusals, unexpected and damaged PDUs, reconnection, the stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/smux/smux.h"
#include "tests/e2e/harness/snmp_installation.h"
#include "tests/e2e/smuxd/fake_snmpd.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::fake_snmpd;
using tvk::test::process;
using tvk::test::read_file;
using tvk::test::run_capture;
using tvk::test::source_dir;
using tvk::test::write_file;

// The order is part of the contract: answer_registrations compares the i-th request with entry i,
// and the stop test expects the deletions in this same order.
const char* server_subtrees[] = {"1.3.6.1.4.1.3997711.1", "1.3.6.1.4.1.3997711.2",
                                 "1.3.6.1.4.1.3997711.6", "1.3.6.1.4.1.3997711.9"};

// Gives a std::string so that the comparisons with the literal names compare text and not
// pointers.
std::string dotted(const oid_value& o) {
  char text[512];
  oid_to_dot(&o, text, sizeof text);
  return text;
}

class SmuxSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    run_capture({source_dir() + "/tools/snmpconf", root_.path()}, &status);
    ASSERT_EQ(status, 0);
    // None of the agents the server's config names is there.
    tvk::test::remove_agents(root_, "server");
    smux_address_ = fake_->address();
  }
  // A daemon still running stops the regular way, so that its queue goes with it.
  void TearDown() override {
    if (daemon_) daemon_->stop(std::chrono::seconds(10));
  }

  // The environment is taken by value, so the defaults can be added to it. The address is set
  // whatever the caller passed, while the two times are set only where the caller gave none. The
  // default retry of 500 ms is what the log shows as "next attempt in 0.5 s".
  process& start(const std::string& package = "server", std::map<std::string, std::string> env = {}) {
    env["TVK_SMUX_ADDR"] = smux_address_;
    if (env.count("TVK_SMUX_RETRY_MS") == 0) env["TVK_SMUX_RETRY_MS"] = "500";
    if (env.count("TVK_SMUX_STOP_PAUSE_MS") == 0) env["TVK_SMUX_STOP_PAUSE_MS"] = "100";
    // A test may start the daemon twice in the same root; the first one is stopped before the
    // second takes over the log path and the queue key.
    if (daemon_) daemon_->stop(std::chrono::seconds(10));
    daemon_ = tvk::test::start_smux_daemon(root_, package, env, root_.path() + "/var/log/daemon.log");
    return *daemon_;
  }

  // Reads the last quoted field of the program's line in the peers file, or gives an empty string
  // if the program has no line there. The closing quote belongs to the prefix searched for, so a
  // longer name that begins alike does not match.
  std::string password_of(const std::string& program) {
    std::ifstream in(root_.path() + "/etc/netmgt/snmpd.peers");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("\"" + program + "\"", 0) != 0) continue;
      auto end = line.rfind('"');
      // The search starts one before the closing quote, or it would find that quote again. For a
      // line ending in "x" the opening quote is at end - 2 and the length below is 2 - 1 = 1; for
      // an empty field the length is 0.
      auto start = line.rfind('"', end - 1);
      return line.substr(start + 1, end - start - 1);
    }
    return {};
  }

  // Accepts the connection and takes the open; the registrations follow.
  void expect_open(const char* identity, const char* description, const std::string& program) {
    // Accepting drops the earlier connection and whatever was buffered from it, so the open read
    // next belongs to the new session. Five seconds also cover the default retry wait, so this
    // serves reconnections as well as the first connection.
    ASSERT_TRUE(fake_->accept_peer(5000)) << daemon_->log();
    auto open = fake_->receive(5000);
    ASSERT_TRUE(open) << daemon_->log();
    EXPECT_EQ(open->kind, SMUX_OPEN);
    EXPECT_EQ(dotted(open->identity), identity);
    EXPECT_EQ(open->description, description);
    EXPECT_EQ(open->password, password_of(program));
  }

  // Answers each of the server's registrations with the value given, checking that each
  // one waits for the answer to the one before.
  void answer_registrations(const std::vector<int>& answers) {
    // The index also selects the expected subtree, so there can be at most four answers.
    for (std::size_t i = 0; i < answers.size(); ++i) {
      auto rreq = fake_->receive(5000);
      ASSERT_TRUE(rreq) << daemon_->log();
      EXPECT_EQ(rreq->kind, SMUX_RREQ);
      EXPECT_EQ(dotted(rreq->subtree), server_subtrees[i]);
      EXPECT_EQ(rreq->priority, -1);
      EXPECT_EQ(rreq->operation, SMUX_READ_WRITE);
      // Silence for 300 ms is the proof that the daemon waits. It is spent on each registration,
      // so four of them take at least 1.2 s.
      EXPECT_FALSE(fake_->receive(300)) << "a second registration before the answer";
      // Here 0 accepts the subtree and -1 refuses it.
      fake_->send_value(SMUX_RRSP, answers[i]);
    }
  }

  // Takes the very next PDU, so it also shows that nothing came between the last registration
  // answer and the trap.
  void expect_cold_start() {
    auto trap = fake_->receive(5000);
    ASSERT_TRUE(trap) << daemon_->log();
    EXPECT_EQ(trap->kind, SMUX_TRAP);
    EXPECT_EQ(trap->trap.generic, SNMP_TRAP_COLD_START);
    EXPECT_EQ(trap->trap.specific, 0);
    EXPECT_TRUE(trap->trap.varbinds.empty());
  }

  // The server daemon started, open, every subtree accepted and the coldStart taken.
  void start_registered() {
    start();
    expect_open("1.3.6.1.4.1.3997711.99.2", "Server SMUX daemon", "tvgsvrsmuxd");
    answer_registrations({0, 0, 0, 0});
    expect_cold_start();
  }

  // The close must be the next PDU; everything sent before it has to be received first.
  void expect_close(int reason) {
    auto close_pdu = fake_->receive(5000);
    ASSERT_TRUE(close_pdu) << daemon_->log();
    EXPECT_EQ(close_pdu->kind, SMUX_CLOSE);
    EXPECT_EQ(close_pdu->value, reason);
  }

  tvk::test::test_root root_;
  std::unique_ptr<fake_snmpd> fake_ = std::make_unique<fake_snmpd>();
  std::string smux_address_;
  std::unique_ptr<process> daemon_;
};

TEST_F(SmuxSequence, RegistersOneSubtreeAtATimeAndSendsColdStart) {
  start();
  expect_open("1.3.6.1.4.1.3997711.99.2", "Server SMUX daemon", "tvgsvrsmuxd");
  // Only the second subtree, 1.3.6.1.4.1.3997711.2, is refused. The daemon still has to offer the
  // other two and send its coldStart, with one failure logged.
  answer_registrations({0, -1, 0, 0});
  expect_cold_start();
  EXPECT_TRUE(daemon_->wait_log("tvgsvrsmuxd: SMUX registration of tvkSystemInfo failed  (SMUX4011)", 2s));
  EXPECT_EQ(daemon_->log_count("(SMUX4011)"), 1);
  EXPECT_EQ(daemon_->log().find(password_of("tvgsvrsmuxd")), std::string::npos);
  EXPECT_TRUE(daemon_->running());
}

TEST_F(SmuxSequence, EveryRegistrationRefusedGivesUpForGood) {
  start();
  expect_open("1.3.6.1.4.1.3997711.99.2", "Server SMUX daemon", "tvgsvrsmuxd");
  answer_registrations({-1, -1, -1, -1});
  // No coldStart comes first: with no subtree accepted, the close directly follows the fourth
  // refusal.
  expect_close(SMUX_GOING_DOWN);
  // 1500 ms is three times the retry wait set by start(), so a daemon that still retried would
  // have connected by now.
  EXPECT_FALSE(fake_->connection_waiting(1500)) << "reconnected after giving up";
  EXPECT_TRUE(daemon_->running());
  EXPECT_EQ(daemon_->log_count("(SMUX4011)"), 4);
}

TEST_F(SmuxSequence, UnexpectedPduClosesAndANewConnectionRegistersAgain) {
  start_registered();
  // A response is a valid PDU, but the SNMP daemon has no cause to send one, so it decodes well
  // and fails only on its kind.
  smux_pdu rsp;
  rsp.kind = SMUX_GETRSP;
  fake_->send_pdu(rsp);
  expect_close(SMUX_PROTOCOL_ERROR);
  EXPECT_TRUE(daemon_->wait_log("tvgsvrsmuxd: unexpected operation: 162  (SMUX4012)", 2s));
  expect_open("1.3.6.1.4.1.3997711.99.2", "Server SMUX daemon", "tvgsvrsmuxd");
  answer_registrations({0, 0, 0, 0});
  expect_cold_start();
}

TEST_F(SmuxSequence, LostConnectionIsRetriedOnlyWhenTheWholeWaitIsOver) {
  // The one-second mail tick interrupts the wait three times; it still lasts 3.5 s.
  start("server", {{"TVK_SMUX_RETRY_MS", "3500"}});
  expect_open("1.3.6.1.4.1.3997711.99.2", "Server SMUX daemon", "tvgsvrsmuxd");
  answer_registrations({0, 0, 0, 0});
  expect_cold_start();
  fake_->send_value(SMUX_CLOSE, SMUX_GOING_DOWN);
  auto began = std::chrono::steady_clock::now();
  // This stops 0.2 s short of the wait, after the ticks at about 1, 2 and 3 s. A wait cut short by
  // one of them would show as a connection here. The check only polls and leaves a connection to
  // be accepted below.
  EXPECT_FALSE(fake_->connection_waiting(3300)) << "reconnected before the wait was over";
  ASSERT_TRUE(fake_->accept_peer(5000));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 3500ms);
  auto open = fake_->receive(5000);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, SMUX_OPEN);
}

// However the session ends, the loss is logged with its reason, and so is the session that
// follows it.
TEST_F(SmuxSequence, TheLossOfTheSessionAndItsReturnAreLogged) {
  // The lambdas capture nothing, so they convert to plain function pointers. Each case must end in
  // a retry, because the next one runs on the session that follows.
  struct {
    const char* what;
    void (*end)(fake_snmpd&);
    const char* logged;
  } cases[] = {
      {"a close", [](fake_snmpd& f) { f.send_value(SMUX_CLOSE, SMUX_GOING_DOWN); },
       "tvgsvrsmuxd: SMUX session lost: closed by the SNMP daemon (goingDown); next attempt in 0.5 s\n"},
      {"a close for a protocol error", [](fake_snmpd& f) { f.send_value(SMUX_CLOSE, SMUX_PROTOCOL_ERROR); },
       "tvgsvrsmuxd: SMUX session lost: closed by the SNMP daemon (protocolError); next attempt in 0.5 s\n"},
      {"the end of the connection", [](fake_snmpd& f) { f.close_peer(); },
       "tvgsvrsmuxd: SMUX session lost: connection closed by the SNMP daemon; next attempt in 0.5 s\n"},
      {"an unexpected PDU",
       [](fake_snmpd& f) {
         smux_pdu rsp;
         rsp.kind = SMUX_GETRSP;
         f.send_pdu(rsp);
       },
       "tvgsvrsmuxd: SMUX session lost: closed after a protocol error; next attempt in 0.5 s\n"},
  };
  start_registered();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.end(*fake_);
    EXPECT_TRUE(daemon_->wait_log(c.logged, 3s)) << daemon_->log();
    // In the last case the daemon's own close PDU has not been read; accepting the new connection
    // discards it.
    expect_open("1.3.6.1.4.1.3997711.99.2", "Server SMUX daemon", "tvgsvrsmuxd");
    answer_registrations({0, 0, 0, 0});
    expect_cold_start();
    // The log keeps the lines of earlier rounds, so round n waits for the n-th such line; without
    // the count, the first one would satisfy every later round.
    EXPECT_TRUE(daemon_->wait_log("tvgsvrsmuxd: SMUX session open again\n", 2s, ++round)) << daemon_->log();
  }
  // After the loop round equals the number of cases, so each loss was logged exactly once.
  EXPECT_EQ(daemon_->log_count("SMUX session lost"), round);
  EXPECT_TRUE(daemon_->running());
}

TEST_F(SmuxSequence, DamagedPduIsABadOperationAndTheDaemonGoesOn) {
  start_registered();
  // Sent as raw bytes because smux_encode builds PDUs from a structure and is bypassed here.
  fake_->send_bytes(std::string("\xa0\x05\x02\x01\x01\x02\x01", 7));
  expect_close(SMUX_PROTOCOL_ERROR);
  // A PDU that cannot be decoded is logged as operation 0, unlike the unexpected but readable one,
  // which is logged with its kind.
  EXPECT_TRUE(daemon_->wait_log("tvgsvrsmuxd: bad operation: 0  (SMUX4013)", 2s));
  EXPECT_TRUE(fake_->accept_peer(5000));  // and back after the wait
  EXPECT_TRUE(daemon_->running());
}

TEST_F(SmuxSequence, RequestWhileUninitialisedAnswersNoSuchNameAtTheFirstVarbind) {
  // A registry.mib without entries leaves the daemon uninitialised.
  ASSERT_TRUE(write_file(root_.path() + "/opt/torvek/server/etc/registry.mib",
                         "registry \"/var/spool/torvek/server/registry\"\n"));
  // The full sequence still runs: being uninitialised changes the answers to requests, not the
  // registration.
  start_registered();
  smux_pdu get;
  get.kind = SMUX_GET;
  get.request.request_id = 4711;
  // The names lie in two different registered subtrees. Both varbinds must come back, with the
  // error index, which counts from 1, at the first.
  for (const char* name : {"1.3.6.1.4.1.3997711.1.1.1.0", "1.3.6.1.4.1.3997711.6.1.3.0"}) {
    smi_varbind vb;
    dot_to_oid(name, &vb.name);
    get.request.varbinds.push_back(vb);
  }
  fake_->send_pdu(get);
  auto rsp = fake_->receive(5000);
  ASSERT_TRUE(rsp) << daemon_->log();
  EXPECT_EQ(rsp->kind, SMUX_GETRSP);
  EXPECT_EQ(rsp->request.request_id, 4711);
  EXPECT_EQ(rsp->request.error_status, SNMP_NO_SUCH_NAME);
  EXPECT_EQ(rsp->request.error_index, 1);
  EXPECT_EQ(rsp->request.varbinds.size(), 2u);
}

TEST_F(SmuxSequence, CommitOrRollbackOfAnUnknownValueStopsTheDaemon) {
  start_registered();
  fake_->send_value(SMUX_SOUT, SMUX_COMMIT);
  fake_->send_value(SMUX_SOUT, SMUX_ROLLBACK);
  // Half a second without an exit shows that both known values were accepted, so the exit below is
  // due to the value 2.
  EXPECT_FALSE(daemon_->wait_exit(500ms));
  fake_->send_value(SMUX_SOUT, 2);
  EXPECT_EQ(daemon_->wait_exit(10s), 1);
  EXPECT_EQ(daemon_->log_count("tvgsvrsmuxd: sync_tvk: Unknown command: 2  (SMUX4014)"), 1);
}

TEST_F(SmuxSequence, StopUnregistersEverySubtreeClosesAndRemovesTheQueue) {
  start_registered();
  // ftok must be given the same existing path and number as the daemon uses. It takes only the low
  // eight bits of the number: 90916 - 355 * 256 = 36.
  key_t key = ftok((root_.path() + "/opt/torvek/server").c_str(), 90916);
  ASSERT_TRUE(daemon_->wait_log("Started Server Agents SMUX Manager", 5s));
  // Without IPC_CREAT msgget only looks the queue up, so the check cannot create what it tests
  // for.
  EXPECT_GE(msgget(key, 0), 0);
  daemon_->signal(SIGTERM);
  // The deletions are not answered here, unlike the registrations, and the daemon must send the
  // next one all the same.
  for (const char* subtree : server_subtrees) {
    auto rreq = fake_->receive(5000);
    ASSERT_TRUE(rreq) << daemon_->log();
    EXPECT_EQ(rreq->kind, SMUX_RREQ);
    EXPECT_EQ(rreq->operation, SMUX_DELETE);
    EXPECT_EQ(dotted(rreq->subtree), subtree);
  }
  expect_close(SMUX_GOING_DOWN);
  EXPECT_EQ(daemon_->wait_exit(10s), 1);
  std::string log = daemon_->log();
  EXPECT_LT(log.find("Terminating Server Agents SMUX Manager..."), log.find("[tvgsvrsmux] Done."));
  EXPECT_EQ(msgget(key, 0), -1);
}

TEST_F(SmuxSequence, MissingPeerEndsTheDaemonBeforeAnyConfigurationIsRead) {
  // The file is there and readable but has a line for another program only.
  ASSERT_TRUE(write_file(root_.path() + "/etc/netmgt/snmpd.peers",
                         "\"tvgfdtnsmuxd\" 1.3.6.1.4.1.3997711.99.1 \"x\"\n"));
  // This config could not be interpreted. If the daemon read it before looking for its peer entry,
  // SMUX4020 would be in the log, so its absence below proves the order.
  ASSERT_TRUE(write_file(root_.path() + "/opt/torvek/server/etc/config", "bogus;\n"));
  start();
  EXPECT_EQ(daemon_->wait_exit(10s), 1);
  std::string log = daemon_->log();
  EXPECT_NE(log.find("tvgsvrsmuxd: Can't find \"tvgsvrsmuxd\" in /etc/netmgt/snmpd.peers  (SMUX4016)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("SMUX4026"), std::string::npos);
  EXPECT_EQ(log.find("SMUX4020"), std::string::npos);
  // No wait is needed: the daemon has exited, and a connection it had made would already be queued
  // at the listener.
  EXPECT_FALSE(fake_->connection_waiting(0));
}

TEST_F(SmuxSequence, UnreadableDefinitionsAndUnknownSubtreesEndTheDaemon) {
  ASSERT_TRUE(write_file(root_.path() + "/opt/torvek/server/etc/tvgsvrsmuxd.defs", "broken line here x y z\n"));
  start();
  EXPECT_EQ(daemon_->wait_exit(10s), 1);
  EXPECT_EQ(daemon_->log_count("tvgsvrsmuxd: Can't find or interpret MIB file: tvgsvrsmuxd.defs  (SMUX4017)"), 1);
  // This file can be interpreted but lacks the names the daemon registers, which leads to the
  // other error, at tvkStdEquipment.
  ASSERT_TRUE(write_file(root_.path() + "/opt/torvek/server/etc/tvgsvrsmuxd.defs", "tvkOther iso.3\n"));
  start();
  EXPECT_EQ(daemon_->wait_exit(10s), 1);
  EXPECT_EQ(daemon_->log_count("tvgsvrsmuxd: Can't convert text to object: tvkStdEquipment  (SMUX4010)"), 1);
}

TEST_F(SmuxSequence, AgentThatCannotBeExecutedLeavesTheDaemonRunning) {
  // Found on the path, but not a program.
  ASSERT_TRUE(write_file(root_.path() + "/opt/torvek/server/bin/tvgstdeqd", "not a program\n"));
  start_registered();
  EXPECT_TRUE(daemon_->wait_log("tvgsvrsmuxd: Can't exec agent: /opt/torvek/server/bin/tvgstdeqd  (SMUX4024)", 5s))
      << daemon_->log();
  EXPECT_EQ(daemon_->log_count("(SMUX4023)"), 2);  // tvghealthd and tvgrmbd are not there
  EXPECT_TRUE(daemon_->running());
}

TEST_F(SmuxSequence, UnknownMailCommandStopsTheDaemon) {
  start_registered();
  // The queue is looked up only after this line is logged; an earlier msgget could run before the
  // daemon has made it.
  ASSERT_TRUE(daemon_->wait_log("Started Server Agents SMUX Manager", 5s));
  int queue = msgget(ftok((root_.path() + "/opt/torvek/server").c_str(), 90916), 0);
  ASSERT_GE(queue, 0);
  // MAIL_PING (11) from a made-up agent: type 1, then mbox and opcode.
  struct {
    long type;
    int32_t mbox;
    int32_t opcode;
    int32_t pad;
  } ping = {1, 4242, 11, 0};
  // The size counts mbox and opcode, 4 + 4 = 8 bytes; the leading type is not part of it, and pad
  // is not sent.
  ASSERT_EQ(msgsnd(queue, &ping, 8, 0), 0);
  EXPECT_EQ(daemon_->wait_exit(10s), 1);
  EXPECT_EQ(daemon_->log_count("tvgsvrsmuxd: Unknown mail command: 11  (SMUX3006)"), 1);
  EXPECT_EQ(msgget(ftok((root_.path() + "/opt/torvek/server").c_str(), 90916), 0), -1);
}

TEST_F(SmuxSequence, AbsentSnmpDaemonIsTriedAgainAfterTheWait) {
  // Nobody listens at the address at first: the open finds the connection refused.
  std::string address = fake_->address();
  // Closes the listening socket, so that connections to the remembered address are refused.
  fake_.reset();
  start("server", {{"TVK_SMUX_RETRY_MS", "700"}});
  // Long enough for attempts at about 0, 0.7 and 1.4 s. How many are made depends on timing, so
  // the log check below asks for at least one.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(daemon_->running()) << daemon_->log();
  fake_ = std::make_unique<fake_snmpd>(address);
  expect_open("1.3.6.1.4.1.3997711.99.2", "Server SMUX daemon", "tvgsvrsmuxd");
  answer_registrations({0, 0, 0, 0});
  expect_cold_start();
  EXPECT_GE(daemon_->log_count("tvgsvrsmuxd: no SMUX session: connect: Connection refused; next attempt in 0.7 s\n"), 1)
      << daemon_->log();
  // "Again" is logged although no session was open before: the failed attempts count as a loss.
  EXPECT_TRUE(daemon_->wait_log("tvgsvrsmuxd: SMUX session open again\n", 2s)) << daemon_->log();
}

// The package's queue made beforehand by another user, who could then send the daemon its
// stop command, is not the daemon's: it is removed and made anew. One the daemon left when
// it was killed is its own, and taken again empty: the stop command left in it is stale.
TEST_F(SmuxSequence, AQueueMadeBeforehandIsNeverAdoptedWithWhatItHolds) {
  key_t key = ftok((root_.path() + "/opt/torvek/server").c_str(), 90916);
  struct stop_message {
    long type;
    char text[8];
  };
  // Looks the queue up anew at each call, so it reaches whichever queue has the key at that
  // moment. IPC_NOWAIT makes a full queue a failure instead of a hang.
  auto send_stop = [key] {
    stop_message stop = {1, {0, 0, 0, 0, 17, 0, 0, 0}};  // MAIL_SHUTDOWN to mailbox 1
    return msgsnd(msgget(key, 0), &stop, sizeof stop.text, IPC_NOWAIT) == 0;
  };
  // IPC_EXCL makes this fail if the queue exists already, so on success the other user is certain
  // to be its creator.
  ASSERT_TRUE(tvk::test::as_other_user([key] { return msgget(key, IPC_CREAT | IPC_EXCL | 0666) >= 0; }));
  // The identifier is kept because the log line names the queue by it, and the key will later lead
  // to a different queue.
  int foreign = msgget(key, 0);
  start_registered();
  ASSERT_TRUE(daemon_->wait_log("Started Server Agents SMUX Manager", 5s));
  EXPECT_NE(daemon_->log().find("create_queue: queue " + std::to_string(foreign) + " (owner 65534, creator 65534, mode 0666) "
                                "is not this user's: removed"),
            std::string::npos)
      << daemon_->log();
  EXPECT_FALSE(tvk::test::as_other_user(send_stop)) << "its maker can still send to the daemon";
  EXPECT_FALSE(daemon_->wait_exit(2s)) << daemon_->log();

  // SIGKILL cannot be caught, so the daemon has no chance to remove its queue, and a System V
  // queue outlives the process that made it.
  daemon_->signal(SIGKILL);
  ASSERT_TRUE(daemon_->wait_exit(5s));
  int left = msgget(key, 0);
  ASSERT_GE(left, 0);
  // With no daemon running, the message stays in the queue until the next start.
  ASSERT_TRUE(send_stop());
  start_registered();
  ASSERT_TRUE(daemon_->wait_log("Started Server Agents SMUX Manager", 5s));
  // The same identifier shows that the queue was kept rather than remade, and the count of 1 is
  // the stop message put there above.
  EXPECT_NE(daemon_->log().find("create_queue: queue " + std::to_string(left) + " left behind: 1 stale message(s) removed"),
            std::string::npos)
      << daemon_->log();
  // Still running after two seconds, the daemon did not act on the stale stop command.
  EXPECT_FALSE(daemon_->wait_exit(2s)) << daemon_->log();
}

}  // namespace
