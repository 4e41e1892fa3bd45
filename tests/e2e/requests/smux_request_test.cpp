// The server SMUX daemon at the SMUX level: a stand-in SNMP daemon sends the requests, and
// the test stands for the agent on the package queue (its records written by the test, its
// MAIL_SET messages read and answered here) or runs the skeleton agent, so every status,
// name and message byte shows. Also the board packet on a simulated "/dev/vrid".
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agentlib/queue.h"
#include "agentlib/registry.h"
#include "platform/dev/state.h"
#include "platform/smux/smux.h"
#include "tests/e2e/harness/snmp_installation.h"
#include "tests/e2e/smuxd/fake_snmpd.h"
#include "tests/support/mailpeer/mail_peer.h"
#include "tests/support/test_root.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::fake_snmpd;
using tvk::test::mail_message;
using tvk::test::mail_peer;
using tvk::test::process;
using tvk::test::read_file;
using tvk::test::write_file;
namespace mail = tvk::test::mail;

const std::string base = tvk::test::snmp_installation::skeleton_oid("server");

oid_value oid(const std::string& rest) {
  oid_value o{};
  dot_to_oid((rest[0] == '.' ? base + rest : rest).c_str(), &o);
  return o;
}

std::string dotted(const oid_value& o) {
  char text[512];
  oid_to_dot(&o, text, sizeof text);
  return text;
}

// The value bytes of a MAIL_SET as received.
std::string value_bytes(const mail_message& m, std::size_t n) {
  auto from = m.text.begin() + (mail::at_data - 4);
  return std::string(from, from + static_cast<long>(n));
}

smi_varbind null_varbind(const std::string& name) {
  smi_varbind vb;
  vb.name = oid(name);
  return vb;
}

smi_varbind value_varbind(const std::string& name, const smi_value& value) {
  smi_varbind vb;
  vb.name = oid(name);
  vb.value = value;
  return vb;
}

struct item_spec {
  const char* name;
  int size;
  int type;
  int access;
  int status;
};

class SmuxRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    tvk::test::run_capture({tvk::test::source_dir() + "/tools/snmpconf", root_.path()}, &status);
    ASSERT_EQ(status, 0);
    tvk::test::install_skeleton(root_, "server");
    // A row of ten instance numbers, whose file-name suffix may not fit.
    std::string etc = root_ / "/opt/torvek/server/etc/";
    write_file(etc + "tvgsvrsmuxd.defs", read_file(etc + "tvgsvrsmuxd.defs") +
                                             "skelDeepTable skeleton.5 Aggregate not-accessible mandatory\n"
                                             "skelDeepEntry skelDeepTable.1 Aggregate not-accessible mandatory\n"
                                             "skelDeepValue skelDeepEntry.1 INTEGER read-only mandatory\n");
    write_file(etc + "registry.mib",
               read_file(etc + "registry.mib") + "table_index 10\n\"skeleton/deep\" \"skelDeepValue\" TABLE\n");
    // No community: the server's extra trap variable is 0 at once, without queries.
    write_file(root_ / "/etc/netmgt/snmpd.comm", "");
    write_file(root_ / "/opt/torvek/mailcfg", "");
    set_owner_mbox(getpid());
  }
  void TearDown() override {
    if (daemon_) daemon_->stop(10s);
    for (OBJECT_T* r : records_) free_object(r);
  }

  // The daemon started against the stand-in, open, registered and its coldStart taken.
  void start(const std::string& config = "debug 0;\n") {
    write_file(root_ / "/opt/torvek/server/etc/config", config);
    std::map<std::string, std::string> env = {{"TVK_SMUX_ADDR", fake_.address()},
                                              {"TVK_SMUX_RETRY_MS", "500"},
                                              {"TVK_SMUX_STOP_PAUSE_MS", "100"}};
    daemon_ = tvk::test::start_smux_daemon(root_, "server", env, root_.path() + "/var/log/daemon.log");
    accept_session();
    // The queue is there once the manager start-up succeeded.
    if (peer_.open()) peer_.set_sender(getpid());
  }

  // The daemon's connection taken, open, registered and its coldStart taken.
  void accept_session() {
    ASSERT_TRUE(fake_.accept_peer(5000)) << daemon_->log();
    auto open = fake_.receive(5000);
    ASSERT_TRUE(open && open->kind == SMUX_OPEN) << daemon_->log();
    for (int i = 0; i < 4; ++i) {
      auto rreq = fake_.receive(5000);
      ASSERT_TRUE(rreq && rreq->kind == SMUX_RREQ) << daemon_->log();
      fake_.send_value(SMUX_RRSP, 0);
    }
    auto cold = fake_.receive(5000);
    ASSERT_TRUE(cold && cold->kind == SMUX_TRAP) << daemon_->log();
  }

  // A record of the test's own, written to the registry as its agent would.
  OBJECT_T* record(const std::string& object, const std::vector<item_spec>& items) {
    int data = 0;
    for (const auto& i : items) data += i.size;
    std::string path = "/var/spool/torvek/server/registry/skeleton/" + object;
    OBJECT_T* r = create_object(nullptr, next_object_id(), path.c_str(), 1, data, static_cast<int>(items.size()));
    char* value = object_data(r);
    for (std::size_t i = 0; i < items.size(); ++i) {
      define_item(static_cast<int>(i), object_items(r) + i, items[i].name, items[i].size, items[i].type,
                  items[i].access, items[i].status, value, nullptr);
      value += items[i].size;
    }
    records_.push_back(r);
    return r;
  }
  ITEM_T* item(OBJECT_T* r, int i) { return object_items(r) + i; }

  // The objects the agent stands for: "misc" (its label of 8 bytes), rows 1 and 3, "ident".
  void write_records() {
    misc_ = record("misc", {{"skelPolls", 4, UNSIGNED, RD, ENABLED},
                            {"skelLabel", 8, STRING, RD_WR, ENABLED},
                            {"skelLevel", 4, SIGNED, RD_WR, ENABLED},
                            {"skelMark", 4, SIGNED, WR, ENABLED},
                            {"skelHidden", 4, UNSIGNED, RD_WR, DISABLED},
                            {"skelLocked", 4, SIGNED, RD, ENABLED},
                            {"skelBlob", 2000, RAW, RD_WR, ENABLED}});
    item_set_u32(item(misc_, 0), 7);
    item_set_text(item(misc_, 1), "abc");
    item_set_i32(item(misc_, 2), -3);
    ASSERT_EQ(log_data(misc_), 0);
    for (int row : {1, 3}) {
      OBJECT_T* r = record("entry." + std::to_string(row), {{"skelEntryNumber", 4, SIGNED, RD, ENABLED},
                                                             {"skelEntryName", 16, STRING, RD_WR, ENABLED},
                                                             {"skelEntryValue", 4, UNSIGNED, RD_WR, ENABLED}});
      item_set_i32(item(r, 0), row);
      item_set_text(item(r, 1), "row" + std::to_string(row));
      item_set_u32(item(r, 2), static_cast<uint32_t>(10 * row));
      ASSERT_EQ(log_data(r), 0);
      entries_.push_back(r);
    }
    OBJECT_T* deep = record("deep.1.2.3.4.5.6.7.8.9.10", {{"skelDeepValue", 4, SIGNED, RD, ENABLED}});
    item_set_i32(item(deep, 0), 4711);
    ASSERT_EQ(log_data(deep), 0);
    ident_ = record("ident", {{"skelIdent", 64, OID, RD_WR, ENABLED}, {"skelIdentEmpty", 64, OID, RD, ENABLED}});
    item_set_text(item(ident_, 0), "1.3.6.1.2.1.1");
    item_set_text(item(ident_, 1), "");
    ASSERT_EQ(log_data(ident_), 0);
  }

  void send(int kind, const std::vector<smi_varbind>& varbinds) {
    smux_pdu pdu;
    pdu.kind = kind;
    pdu.request.kind = static_cast<uint8_t>(kind);
    pdu.request.request_id = ++request_id_;
    pdu.request.varbinds = varbinds;
    fake_.send_pdu(pdu);
  }
  // Longer than the daemon's own wait for an agent's answer (10 s), after which it answers
  // itself: a slow agent delays the answer, it never loses it.
  std::optional<smux_pdu> answer(int timeout_ms = 15000) {
    auto pdu = fake_.receive(timeout_ms);
    if (pdu && pdu->kind == SMUX_GETRSP) {
      EXPECT_EQ(pdu->request.request_id, request_id_);
    }
    return pdu;
  }
  smi_pdu ask(int kind, const std::vector<smi_varbind>& varbinds) {
    send(kind, varbinds);
    auto pdu = answer();
    EXPECT_TRUE(pdu && pdu->kind == SMUX_GETRSP) << daemon_->log();
    return pdu ? pdu->request : smi_pdu{};
  }

  // The agent's side: the next MAIL_SET, and the answer to it.
  std::optional<mail_message> next_set(std::chrono::milliseconds wait = 5s) { return peer_.receive(wait, getpid()); }
  void reply(int opcode) { ASSERT_TRUE(peer_.send(1, opcode)); }

  tvk::test::test_root root_;
  fake_snmpd fake_;
  std::unique_ptr<process> daemon_;
  mail_peer peer_{"server"};
  std::vector<OBJECT_T*> records_;
  OBJECT_T* misc_ = nullptr;
  OBJECT_T* ident_ = nullptr;
  std::vector<OBJECT_T*> entries_;
  int32_t request_id_ = 100;
};

TEST_F(SmuxRequests, GetAndGetNextAnswerWithTheStatusAndNameOfEachCase) {
  write_records();
  start();
  struct row {
    int kind;
    std::vector<std::string> names;
    int status;
    int index;
    std::string answered;  // the first varbind's name after the answer ("" when unchanged)
  };
  const row rows[] = {
      {SMUX_GET, {".1.2.0"}, SNMP_NO_ERROR, 0, ""},
      {SMUX_GET, {".1.2.5"}, SNMP_NO_ERROR, 0, ""},
      {SMUX_GET, {".1.2.0.0"}, SNMP_NO_SUCH_NAME, 1, ""},
      {SMUX_GET, {".1.2.0", ".1.5.0"}, SNMP_NO_SUCH_NAME, 2, ""},
      {SMUX_GET, {".4.2.0"}, SNMP_BAD_VALUE, 1, ""},
      {SMUX_GET, {".2.1.3.2"}, SNMP_NO_SUCH_NAME, 1, ""},
      {SMUX_GET, {".2.1.3"}, SNMP_NO_SUCH_NAME, 1, ""},
      // Ten instance numbers; ten whose file-name suffix would not fit its 32 bytes; one no
      // file name can carry.
      {SMUX_GET, {".5.1.1.1.2.3.4.5.6.7.8.9.10"}, SNMP_NO_ERROR, 0, ""},
      {SMUX_GET,
       {".5.1.1.1000000001.1000000002.1000000003.1000000004.1000000005.1000000006.1000000007.1000000008."
        "1000000009.1000000010"},
       SNMP_NO_SUCH_NAME, 1, ""},
      {SMUX_GET, {".2.1.3.4294967295"}, SNMP_NO_SUCH_NAME, 1, ""},
      // The blob is more than the SNMP daemon takes in one answer.
      {SMUX_GET, {".1.7.0"}, SNMP_TOO_BIG, 0, ""},
      {SMUX_GETNEXT, {".1.2"}, SNMP_NO_ERROR, 0, ".1.2.0"},
      {SMUX_GETNEXT, {".1.4.0"}, SNMP_NO_ERROR, 0, ".1.6.0"},
      {SMUX_GETNEXT, {".1.6.0"}, SNMP_TOO_BIG, 0, ".1.6.0"},
      {SMUX_GETNEXT, {".2"}, SNMP_NO_ERROR, 0, ".2.1.1.1"},
      {SMUX_GETNEXT, {".2.1.1.1"}, SNMP_NO_ERROR, 0, ".2.1.1.3"},
      {SMUX_GETNEXT, {".2.1.1.3"}, SNMP_NO_ERROR, 0, ".2.1.2.1"},
      {SMUX_GETNEXT, {".2.1.3.2.9.9"}, SNMP_NO_ERROR, 0, ".2.1.3.3"},
      {SMUX_GETNEXT, {".2.1.3.4294967295"}, SNMP_NO_ERROR, 0, ".4.1.0"},
      {SMUX_GETNEXT, {".3"}, SNMP_NO_ERROR, 0, ".4.1.0"},
      // After the empty OID nothing answers: noSuchName tells the SNMP daemon to move on.
      {SMUX_GETNEXT, {".4.1.0"}, SNMP_BAD_VALUE, 1, ""},
  };
  for (const auto& r : rows) {
    std::vector<smi_varbind> varbinds;
    for (const auto& n : r.names) varbinds.push_back(null_varbind(n));
    smi_pdu got = ask(r.kind, varbinds);
    std::string what = (r.kind == SMUX_GET ? "GET " : "GETNEXT ") + r.names[0];
    EXPECT_EQ(got.error_status, r.status) << what;
    EXPECT_EQ(got.error_index, r.index) << what;
    ASSERT_EQ(got.varbinds.size(), r.names.size()) << what;
    if (!r.answered.empty()) {
      EXPECT_EQ(dotted(got.varbinds[0].name), base + r.answered) << what;
    }
  }
  // Values in the objects' syntaxes.
  smi_pdu got = ask(SMUX_GET, {null_varbind(".1.1.0"), null_varbind(".1.2.9"), null_varbind(".1.3.0"),
                               null_varbind(".2.1.2.3"), null_varbind(".4.1.0")});
  ASSERT_EQ(got.error_status, SNMP_NO_ERROR);
  EXPECT_EQ(got.varbinds[0].value.type, SMI_COUNTER);
  EXPECT_EQ(got.varbinds[0].value.number, 7);
  EXPECT_EQ(got.varbinds[1].value.octets, "abc");
  EXPECT_EQ(dotted(got.varbinds[1].name), base + ".1.2.9");
  EXPECT_EQ(got.varbinds[2].value.number, -3);
  EXPECT_EQ(got.varbinds[3].value.octets, "row3");
  EXPECT_EQ(dotted(got.varbinds[4].value.oid), "1.3.6.1.2.1.1");
  // tooBig carries the varbinds as they were asked.
  got = ask(SMUX_GETNEXT, {null_varbind(".1.6.0")});
  EXPECT_EQ(got.varbinds[0].value.type, SMI_NULL);
}

TEST_F(SmuxRequests, AttributePositionIsFoundOnceForEveryRowOfTheEntry) {
  write_records();
  // Row 5 keeps its attributes in another order: the position found in row 1 does not
  // fit it until a read of the entry fails and the position is looked up again.
  OBJECT_T* odd = record("entry.5", {{"skelEntryValue", 4, UNSIGNED, RD_WR, ENABLED}});
  item_set_u32(item(odd, 0), 55);
  ASSERT_EQ(log_data(odd), 0);
  start();
  EXPECT_EQ(ask(SMUX_GET, {null_varbind(".2.1.3.1")}).varbinds[0].value.number, 10);
  EXPECT_EQ(ask(SMUX_GET, {null_varbind(".2.1.3.5")}).error_status, SNMP_NO_SUCH_NAME);
  EXPECT_EQ(ask(SMUX_GET, {null_varbind(".2.1.3.9")}).error_status, SNMP_NO_SUCH_NAME);
  smi_pdu got = ask(SMUX_GET, {null_varbind(".2.1.3.5")});
  EXPECT_EQ(got.error_status, SNMP_NO_ERROR);
  EXPECT_EQ(got.varbinds[0].value.number, 55);
}

TEST_F(SmuxRequests, UninitialisedDaemonAnswersNoSuchNameForTheFirstVarbind) {
  write_records();
  start("bogus\n");
  smi_pdu got = ask(SMUX_GET, {null_varbind(".1.2.0"), null_varbind(".1.3.0")});
  EXPECT_EQ(got.error_status, SNMP_NO_SUCH_NAME);
  EXPECT_EQ(got.error_index, 1);
  EXPECT_EQ(ask(SMUX_SET, {value_varbind(".1.3.0", smi_integer(1))}).error_index, 1);
}

TEST_F(SmuxRequests, SetSendsEachValueToTheOwnerAndAppliesOnCommit) {
  write_records();
  start();
  struct row {
    const char* what;
    smi_varbind varbind;
    const char* object;
    int position;
    std::string bytes;  // the value bytes the agent receives
  };
  const row rows[] = {
      {"a text longer than the attribute", value_varbind(".1.2.0", smi_octets("twenty-byte-value!!!", 20)),
       "skeleton/misc", 1, std::string("twenty-\0", 8)},
      {"a short text with its NUL", value_varbind(".1.2.0", smi_octets("abc", 3)), "skeleton/misc", 1,
       std::string("abc\0", 4)},
      {"an integer, little-endian", value_varbind(".1.3.0", smi_integer(-5)), "skeleton/misc", 2,
       std::string("\xfb\xff\xff\xff", 4)},
      {"a gauge on a row", value_varbind(".2.1.3.3", smi_unsigned(SMI_GAUGE, 258)), "skeleton/entry.3", 2,
       std::string("\x02\x01\0\0", 4)},
      {"an OID as its dotted text", value_varbind(".4.1.0", smi_object_id(oid("1.3.6.1.4.1"))), "skeleton/ident", 0,
       std::string("1.3.6.1.4.1\0", 12)},
  };
  for (const auto& r : rows) {
    send(SMUX_SET, {r.varbind});
    auto check = next_set();
    ASSERT_TRUE(check) << r.what << "\n" << daemon_->log();
    EXPECT_EQ(check->type, getpid()) << r.what;
    EXPECT_EQ(check->opcode(), mail::set) << r.what;
    EXPECT_EQ(check->sender(), peer_.id()) << r.what;
    EXPECT_EQ(check->i32(mail::at_payload), getpid()) << r.what;
    EXPECT_EQ(check->str(mail::at_name), r.object) << r.what;
    EXPECT_EQ(check->i32(mail::at_id), SET_GET) << r.what;
    EXPECT_EQ(check->i32(mail::at_count), r.position) << r.what;
    EXPECT_EQ(check->i32(mail::at_nbytes), 264 + static_cast<int>(r.bytes.size())) << r.what;
    ASSERT_EQ(check->length(), 264 + static_cast<int>(r.bytes.size())) << r.what;
    EXPECT_EQ(value_bytes(*check, r.bytes.size()), r.bytes) << r.what;
    reply(mail::ack);
    auto response = answer();
    ASSERT_TRUE(response) << r.what;
    EXPECT_EQ(response->request.error_status, SNMP_NO_ERROR) << r.what;
    // Applied only at the commit: the same message, now "SET".
    EXPECT_FALSE(next_set(300ms)) << r.what;
    fake_.send_value(SMUX_SOUT, SMUX_COMMIT);
    auto apply = next_set();
    ASSERT_TRUE(apply) << r.what;
    EXPECT_EQ(apply->i32(mail::at_id), SET_SET) << r.what;
    EXPECT_EQ(value_bytes(*apply, r.bytes.size()), r.bytes) << r.what;
    reply(mail::ack);
  }
}

TEST_F(SmuxRequests, RefusedOrImpossibleSetsAnswerWithoutApplying) {
  write_records();
  start();
  // Refused by the agent: badValue at its position; the rollback tells the agent nothing.
  send(SMUX_SET, {value_varbind(".1.3.0", smi_integer(1)), value_varbind(".1.2.0", smi_octets("x", 1))});
  ASSERT_TRUE(next_set());
  reply(mail::ack);
  ASSERT_TRUE(next_set());
  reply(mail::nak);
  auto response = answer();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->request.error_status, SNMP_BAD_VALUE);
  EXPECT_EQ(response->request.error_index, 2);
  fake_.send_value(SMUX_SOUT, SMUX_ROLLBACK);
  EXPECT_FALSE(next_set(500ms));
  // Nothing is sent for these.
  struct row {
    const char* what;
    smi_varbind varbind;
    int status;
  };
  const row rows[] = {
      {"read-only", value_varbind(".1.6.0", smi_integer(1)), SNMP_NO_SUCH_NAME},
      {"read-only row attribute", value_varbind(".2.1.1.1", smi_integer(1)), SNMP_NO_SUCH_NAME},
      {"disabled", value_varbind(".1.5.0", smi_unsigned(SMI_GAUGE, 1)), SNMP_NO_SUCH_NAME},
      {"no such row", value_varbind(".2.1.2.2", smi_octets("x", 1)), SNMP_NO_SUCH_NAME},
      {"an IpAddress value", value_varbind(".1.2.0", [] {
         smi_value v = smi_octets("\x7f\0\0\x01", 4);
         v.type = SMI_IPADDRESS;
         return v;
       }()),
       SNMP_NO_SUCH_NAME},
  };
  for (const auto& r : rows) {
    smi_pdu got = ask(SMUX_SET, {r.varbind});
    EXPECT_EQ(got.error_status, r.status) << r.what;
    EXPECT_EQ(got.error_index, 1) << r.what;
    EXPECT_FALSE(next_set(100ms)) << r.what;
  }
  // More than an agent receives in one message would stay in its mailbox and end it: never
  // sent. (The answer, echoing the value, is itself more than the SNMP daemon takes.)
  smi_pdu got = ask(SMUX_SET, {value_varbind(".1.7.0", smi_octets(std::string(1800, 'b').data(), 1800))});
  EXPECT_EQ(got.error_status, SNMP_TOO_BIG);
  EXPECT_FALSE(next_set(300ms));
  EXPECT_TRUE(daemon_->running());
  // Two accepted values: two checks in order, and on commit two applies in the same order.
  send(SMUX_SET, {value_varbind(".1.3.0", smi_integer(9)), value_varbind(".2.1.2.1", smi_octets("new", 3))});
  for (const char* object : {"skeleton/misc", "skeleton/entry.1"}) {
    auto check = next_set();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->str(mail::at_name), object);
    reply(mail::ack);
  }
  ASSERT_TRUE(answer());
  fake_.send_value(SMUX_SOUT, SMUX_COMMIT);
  for (const char* object : {"skeleton/misc", "skeleton/entry.1"}) {
    auto apply = next_set();
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->str(mail::at_name), object);
    EXPECT_EQ(apply->i32(mail::at_id), SET_SET);
    reply(mail::ack);
  }
}

// A request of a few hundred names whose answer, even without values, is more than the
// SNMP daemon takes: tooBig with no varbinds at all, and the daemon goes on.
TEST_F(SmuxRequests, AnAnswerTooBigEvenAsTooBigCarriesNoVarbinds) {
  write_records();
  start();
  smi_pdu got = ask(SMUX_GETNEXT, std::vector<smi_varbind>(300, null_varbind(".1.2")));
  EXPECT_EQ(got.error_status, SNMP_TOO_BIG);
  EXPECT_EQ(got.error_index, 0);
  EXPECT_TRUE(got.varbinds.empty());
  EXPECT_TRUE(daemon_->running()) << daemon_->log();
  got = ask(SMUX_GET, {null_varbind(".1.2.0")});
  EXPECT_EQ(got.error_status, SNMP_NO_ERROR);
  EXPECT_EQ(daemon_->log().find("SMUX4004"), std::string::npos) << daemon_->log();
}

// The SNMP daemon went away during a slow SET: the answer cannot be sent. The session ends
// (logged), not the daemon, and a new one follows; the check of the lost session is not
// applied by the next session's commit.
TEST_F(SmuxRequests, AnAnswerThatCannotBeSentEndsTheSessionNotTheDaemon) {
  write_records();
  start();
  send(SMUX_SET, {value_varbind(".1.3.0", smi_integer(4))});
  ASSERT_TRUE(next_set());
  fake_.reset_peer();
  reply(mail::ack);
  ASSERT_TRUE(daemon_->wait_log("tvgsvrsmuxd: SMUX session lost: the answer could not be sent; next attempt in 0.5 s\n", 5s))
      << daemon_->log();
  EXPECT_EQ(daemon_->log_count("(SMUX4004)"), 1);
  EXPECT_TRUE(daemon_->running());
  accept_session();
  EXPECT_TRUE(daemon_->wait_log("tvgsvrsmuxd: SMUX session open again\n", 2s)) << daemon_->log();
  fake_.send_value(SMUX_SOUT, SMUX_COMMIT);
  EXPECT_FALSE(next_set(1s)) << "the lost session's check was applied";
  smi_pdu got = ask(SMUX_GET, {null_varbind(".1.3.0")});
  EXPECT_EQ(got.error_status, SNMP_NO_ERROR);
  EXPECT_EQ(got.varbinds[0].value.number, -3);
}

// A MAIL_TRAP packet of the test's agent: the record's name, the trap number, the indices
// and the text.
std::vector<unsigned char> trap_payload(const OBJECT_T* object, const std::vector<int>& indices, const char* text,
                                        int number, int* size) {
  std::vector<unsigned char> packet(static_cast<std::size_t>(trap_packet_size(static_cast<int>(indices.size()),
                                                                              std::strlen(text))) +
                                    PACKET_PAD);
  *size = make_trap_packet(packet.data(), packet.size(), object, indices.data(), static_cast<int>(indices.size()),
                           text, number, false);
  return std::vector<unsigned char>(packet.begin() + 12, packet.end());
}

TEST_F(SmuxRequests, TrapDuringTheAnswerWaitIsForwardedAfterIt) {
  write_records();
  start();
  send(SMUX_SET, {value_varbind(".1.3.0", smi_integer(4))});
  ASSERT_TRUE(next_set());
  int size = 0;
  // A trap whose index count runs past its message is dropped; the next one goes out.
  std::vector<unsigned char> broken = trap_payload(entries_[0], {2, 0}, "lost", 76, &size);
  std::memcpy(broken.data() + (mail::at_count - 12), "\x00\x10\x00\x00", 4);
  ASSERT_TRUE(peer_.send(1, mail::trap, broken, size));
  std::vector<unsigned char> trap = trap_payload(entries_[0], {2, 0}, "Value changed", 77, &size);
  ASSERT_TRUE(peer_.send(1, mail::trap, trap, size));
  reply(mail::ack);
  auto response = answer();
  ASSERT_TRUE(response && response->kind == SMUX_GETRSP);
  fake_.send_value(SMUX_SOUT, SMUX_ROLLBACK);
  auto sent = fake_.receive(5000);
  ASSERT_TRUE(sent) << daemon_->log();
  ASSERT_EQ(sent->kind, SMUX_TRAP);
  EXPECT_EQ(dotted(sent->trap.enterprise), "1.3.6.1.4.1.3997711");
  EXPECT_EQ(sent->trap.generic, SNMP_TRAP_ENTERPRISE_SPECIFIC);
  EXPECT_EQ(sent->trap.specific, 77);
  const auto& vbs = sent->trap.varbinds;
  ASSERT_EQ(vbs.size(), 4u);
  EXPECT_EQ(dotted(vbs[0].name), "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(vbs[0].value.type, SMI_OCTET_STRING);
  EXPECT_FALSE(vbs[0].value.octets.empty());
  EXPECT_EQ(dotted(vbs[1].name), "1.3.6.1.4.1.3997711.11.2.11.1.0");
  EXPECT_EQ(vbs[1].value.type, SMI_INTEGER);
  EXPECT_EQ(vbs[1].value.number, 0);
  EXPECT_EQ(dotted(vbs[2].name), base + ".2.1.3.1");
  EXPECT_EQ(vbs[2].value.type, SMI_COUNTER);
  EXPECT_EQ(vbs[2].value.number, 10);
  EXPECT_EQ(dotted(vbs[3].name), base + ".2.1.1.1");
  EXPECT_EQ(vbs[3].value.number, 1);
  EXPECT_FALSE(fake_.receive(1500)) << "the broken trap went out";
  // An index beyond the record's attributes drops the whole trap.
  trap = trap_payload(entries_[0], {3}, "beyond", 78, &size);
  ASSERT_TRUE(peer_.send(1, mail::trap, trap, size));
  EXPECT_FALSE(fake_.receive(2000));
  EXPECT_TRUE(daemon_->running());
}

TEST_F(SmuxRequests, MessageTooShortForACommandIsNoAnswerToTheWait) {
  write_records();
  start();
  send(SMUX_SET, {value_varbind(".1.3.0", smi_integer(4))});
  ASSERT_TRUE(next_set());
  // Five bytes after the type word: no opcode field (where it would lie, a 15 and the
  // bytes a whole message before it left). It is kept aside like any message that is no
  // answer, and the agent's MAIL_ACK still ends the wait.
  ASSERT_TRUE(peer_.send(1, mail::disconnect));
  ASSERT_TRUE(peer_.send_text(1, {0x0f, 0, 0, 0, 0x0f}));
  reply(mail::ack);
  auto response = answer();
  ASSERT_TRUE(response && response->kind == SMUX_GETRSP) << daemon_->log();
  EXPECT_EQ(response->request.error_status, SNMP_NO_ERROR);
  fake_.send_value(SMUX_SOUT, SMUX_ROLLBACK);
  // Served afterwards, it is an unknown command.
  EXPECT_EQ(daemon_->wait_exit(10s), 1);
  EXPECT_EQ(daemon_->log_count("tvgsvrsmuxd: Unknown mail command: -1  (SMUX3006)"), 1) << daemon_->log();
}

TEST_F(SmuxRequests, UnknownCommitValueStopsTheDaemon) {
  write_records();
  start();
  fake_.send_value(SMUX_SOUT, 2);
  EXPECT_EQ(daemon_->wait_exit(10s), 1);
  EXPECT_NE(daemon_->log().find("tvgsvrsmuxd: sync_tvk: Unknown command: 2  (SMUX4014)"), std::string::npos)
      << daemon_->log();
}

TEST_F(SmuxRequests, SkeletonAgentAppliesTheValueOnlyAtTheCommit) {
  start("agent \"/opt/torvek/server/bin/tvgskeletond\" \"-p\" 1;\ndebug 0;\n");
  ASSERT_TRUE(daemon_->wait_log("skeleton: poll 1\n", 10s)) << daemon_->log();
  std::string path = "/var/spool/torvek/server/registry/skeleton/misc";
  auto level = [&] {
    OBJECT_T* r = read_object(path.c_str());
    return r != nullptr ? item_get_i32(object_items(r) + 2) : -1;
  };
  auto wait_level = [&](int want) {
    for (int i = 0; i < 400 && level() != want; ++i) std::this_thread::sleep_for(50ms);
    return level();
  };
  ASSERT_EQ(wait_level(50), 50);
  smi_pdu got = ask(SMUX_SET, {value_varbind(".1.3.0", smi_integer(70))});
  ASSERT_EQ(got.error_status, SNMP_NO_ERROR) << daemon_->log();
  std::this_thread::sleep_for(1500ms);  // polls rewrite the file meanwhile
  EXPECT_EQ(level(), 50);
  fake_.send_value(SMUX_SOUT, SMUX_COMMIT);
  EXPECT_EQ(wait_level(70), 70);
  got = ask(SMUX_SET, {value_varbind(".1.3.0", smi_integer(80))});
  ASSERT_EQ(got.error_status, SNMP_NO_ERROR);
  fake_.send_value(SMUX_SOUT, SMUX_ROLLBACK);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(level(), 70);
  // The agent's own refusal.
  EXPECT_EQ(ask(SMUX_SET, {value_varbind(".1.3.0", smi_integer(101))}).error_status, SNMP_BAD_VALUE);
  fake_.send_value(SMUX_SOUT, SMUX_ROLLBACK);
}

uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(SmuxRequests, BoardPacketGoesToTheBoardDriver) {
  write_records();
  std::string board = root_ / "/dev/vrid";
  ASSERT_TRUE(write_file(board, "# the remote board\n"));
  start();
  int size = 0;
  auto trap = trap_payload(ident_, {0}, "board", 90, &size);
  ASSERT_TRUE(peer_.send(1, mail::trap, trap, size));
  ASSERT_TRUE(fake_.receive(5000));
  tvk::dev_state state;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(tvk::state_parse(read_file(board), &state, nullptr), 0);
    if (tvk::state_section(state, "sent", "") >= 0) break;
    std::this_thread::sleep_for(50ms);
  }
  int sent = tvk::state_section(state, "sent", "");
  ASSERT_GE(sent, 0) << daemon_->log();
  EXPECT_EQ(tvk::state_get(state, sent, "count"), "1");
  std::vector<uint8_t> p;
  ASSERT_EQ(tvk::state_bytes(tvk::state_get(state, sent, "packet"), &p, nullptr), 0);
  ASSERT_GE(p.size(), 52u);
  EXPECT_EQ(p[0] | p[1] << 8, static_cast<int>(p.size()));
  EXPECT_EQ(p[4] | p[5] << 8, 14);
  EXPECT_EQ(le32(p, 8), 6u);
  EXPECT_EQ(le32(p, 12), 90u);
  EXPECT_EQ(le32(p, 16), 3u);
  EXPECT_EQ(le32(p, 20), 7u);
  EXPECT_EQ(le32(p, 48), 3997711u);
  // sysName.0 as an octet string, the extra variable as an integer, the OID attribute as
  // its components.
  std::size_t at = 52;
  EXPECT_EQ(le32(p, at), 4u);
  EXPECT_EQ(le32(p, at + 4), 9u);
  at += 12 + 4 * 9 + le32(p, at + 8);
  EXPECT_EQ(le32(p, at), 2u);
  EXPECT_EQ(le32(p, at + 8), 4u);
  at += 12 + 4 * le32(p, at + 4) + 4;
  EXPECT_EQ(le32(p, at), 6u);
  std::size_t name_count = le32(p, at + 4);
  EXPECT_EQ(le32(p, at + 8), 7u);  // 1.3.6.1.2.1.1
  at += 12 + 4 * name_count;
  EXPECT_EQ(le32(p, at + 24), 1u);
  EXPECT_EQ(at + 28, p.size());

  // The board's error reply.
  ASSERT_TRUE(write_file(board, "[reply]\ntype = 0xFFFF\n"));
  trap = trap_payload(ident_, {0}, "refused", 91, &size);
  ASSERT_TRUE(peer_.send(1, mail::trap, trap, size));
  ASSERT_TRUE(fake_.receive(5000));
  ASSERT_TRUE(daemon_->wait_log("tvgsvrsmuxd : Brask Error Response / error code received", 5s)) << daemon_->log();
  // A board that cannot be opened is reported once, and again after a send that worked.
  std::filesystem::remove(board);
  std::filesystem::create_directory(board);
  for (int number : {92, 93}) {
    trap = trap_payload(ident_, {0}, "closed", number, &size);
    ASSERT_TRUE(peer_.send(1, mail::trap, trap, size));
    ASSERT_TRUE(fake_.receive(5000));
  }
  std::this_thread::sleep_for(500ms);  // the board packet follows the SNMP trap
  EXPECT_EQ(daemon_->log_count("tvgsvrsmuxd : Traps will not be sent through PPP connection, if any configured."), 1);
  EXPECT_EQ(daemon_->log_count("Initialisation of Remote Vistrel Board failed, check Remote Vistrel Board configuraion."), 1);
  std::filesystem::remove(board);
  ASSERT_TRUE(write_file(board, ""));
  trap = trap_payload(ident_, {0}, "again", 94, &size);
  ASSERT_TRUE(peer_.send(1, mail::trap, trap, size));
  EXPECT_TRUE(daemon_->wait_log("PPP trap is being sent for trap # 94", 5s)) << daemon_->log();
}

}  // namespace
