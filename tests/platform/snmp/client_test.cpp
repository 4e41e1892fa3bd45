// The SNMP client of getone and setany: messages, the agent's address, values as text and
// from setany's arguments, and one request against a stand-in agent on a UDP socket.
#include "platform/snmp/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

oid_value dotted(const char* text) {
  oid_value o{};
  dot_to_oid(text, &o);
  return o;
}

TEST(SnmpMessage, RoundTripAndDamagedMessagesRefused) {
  smi_pdu pdu;
  pdu.kind = SNMP_GET;
  pdu.request_id = 12345;
  pdu.varbinds.push_back(smi_varbind{dotted("1.3.6.1.2.1.1.1.0"), smi_value{}});
  std::string bytes;
  ASSERT_EQ(snmp_encode_message(bytes, SNMP_VERSION_1, "pub'lic", pdu), 0);
  // Starts at -1 because the version expected from the message is 0, which an untouched zero could
  // imitate.
  int32_t version = -1;
  std::string community;
  smi_pdu back;
  const char* reason = nullptr;
  ASSERT_EQ(snmp_decode_message(bytes.data(), bytes.size(), &version, &community, &back, &reason), BER_OK);
  EXPECT_EQ(version, 0);
  // The community is carried as plain octets; the quote in it must come back unchanged.
  EXPECT_EQ(community, "pub'lic");
  EXPECT_EQ(back.kind, SNMP_GET);
  EXPECT_EQ(back.request_id, 12345);
  ASSERT_EQ(back.varbinds.size(), 1u);
  EXPECT_EQ(oid_cmp(&back.varbinds[0].name, &pdu.varbinds[0].name), 0);
  // Every cut of the message, and trailing bytes, are refused.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(snmp_decode_message(bytes.data(), n, &version, &community, &back, &reason), BER_INVALID) << n;
  // Adds a char, not a C string, so the message really grows by one zero byte.
  std::string longer = bytes + '\0';
  EXPECT_EQ(snmp_decode_message(longer.data(), longer.size(), &version, &community, &back, &reason), BER_INVALID);
}

TEST(SnmpTarget, LocalAgentFollowsTheInstallationAddress) {
  struct row {
    const char* host;
    const char* env;  // TVK_SNMP_ADDR, nullptr unset
    const char* address;
    int port;  // -1: refused
  };
  // The refused ports are 0, text that is not a number, and 99999, which is above 65535. The last
  // one comes from the environment, so a bad variable is an error and not a reason to fall back to
  // 161.
  const row rows[] = {
      {"127.0.0.1", nullptr, "127.0.0.1", 161},     {"127.0.0.1", "127.9.8.7:1161", "127.9.8.7", 1161},
      {"localhost", "127.9.8.7:1161", "127.9.8.7", 1161}, {"127.0.0.1:2000", "127.9.8.7:1161", "127.0.0.1", 2000},
      {"10.1.2.3", "127.9.8.7:1161", "10.1.2.3", 161},  {"10.1.2.3:0", nullptr, "", -1},
      {"10.1.2.3:x", nullptr, "", -1},                 {"", nullptr, "", -1},
      {"127.0.0.1", "127.9.8.7:99999", "", -1},
  };
  // The environment belongs to the whole process, so each row sets or clears the variable itself,
  // and the test clears it again at the end for the tests that follow.
  for (const auto& r : rows) {
    if (r.env != nullptr)
      setenv("TVK_SNMP_ADDR", r.env, 1);
    else
      unsetenv("TVK_SNMP_ADDR");
    sockaddr_in sa{};
    int rc = snmp_target(r.host, &sa);
    // A refused row stops here, as it has no address to compare.
    if (r.port < 0) {
      EXPECT_EQ(rc, -1) << r.host;
      continue;
    }
    ASSERT_EQ(rc, 0) << r.host;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, r.address) << r.host;
    EXPECT_EQ(ntohs(sa.sin_port), r.port) << r.host;
  }
  unsetenv("TVK_SNMP_ADDR");
}

TEST(SnmpValues, TextOfEachType) {
  // The length is given because the address contains zero bytes, at which a C string would end.
  smi_value address = smi_octets("\x0a\x00\x00\xff", 4);
  address.type = SMI_IPADDRESS;
  struct row {
    smi_value value;
    const char* text;
  };
  // Octets that are all printable are shown as they are; others become upper-case hex pairs with
  // blanks between, so 01 ff reads 01 FF. An IpAddress holds octets too, but its type selects the
  // dotted form.
  const row rows[] = {
      {smi_integer(-42), "-42"},
      {smi_unsigned(SMI_COUNTER, 4000000000u), "4000000000"},
      {smi_unsigned(SMI_TIMETICKS, 5), "5"},
      {smi_octets("Linux host 6.1", 14), "Linux host 6.1"},
      {smi_octets("\x01\xff", 2), "01 FF"},
      {smi_object_id(dotted("1.3.6.1")), "1.3.6.1"},
      {address, "10.0.0.255"},
      {smi_value{}, "NULL"},
  };
  for (const auto& r : rows) EXPECT_EQ(snmp_value_text(r.value), r.text) << r.text;
  smi_varbind vb{dotted("1.3.6.1.2.1.1.5.0"), smi_octets("node", 4)};
  EXPECT_EQ(snmp_answer_text(vb), "Name: 1.3.6.1.2.1.1.5.0\nType: OCTET STRING\nValue: node\n");
}

// Each letter selects a type with its own limits: i ends at -2147483648 and 2147483647, u at 0 and
// 4294967295. For x the digits come in pairs, with a blank or colon allowed between them, so 01
// ff:7A is three bytes. A lone digit is refused, and so are -1, +f and a tab before f, signs and
// white space that the strtol family would accept.
TEST(SnmpValues, SetanyArguments) {
  struct row {
    char type;
    const char* text;
    int rc;
    uint8_t value_type;
    // A std::string so that a row can hold zero bytes; the address row passes the length 4,
    // without which the string would end after its first byte.
    std::string octets;
    int64_t number;
  };
  const row rows[] = {
      {'i', "-2147483648", 0, SMI_INTEGER, "", -2147483648LL},
      {'i', "2147483648", -1, 0, "", 0},
      {'i', "12x", -1, 0, "", 0},
      {'i', "", -1, 0, "", 0},
      {'u', "4294967295", 0, SMI_GAUGE, "", 4294967295LL},
      {'u', "4294967296", -1, 0, "", 0},
      {'u', "-1", -1, 0, "", 0},
      {'c', "7", 0, SMI_COUNTER, "", 7},
      {'t', "100", 0, SMI_TIMETICKS, "", 100},
      {'s', "a b;$(c)", 0, SMI_OCTET_STRING, "a b;$(c)", 0},
      {'x', "01 ff:7A", 0, SMI_OCTET_STRING, "\x01\xff\x7a", 0},
      {'x', "0", -1, 0, "", 0},
      {'x', "zz", -1, 0, "", 0},
      {'x', "-1", -1, 0, "", 0},
      {'x', "+f", -1, 0, "", 0},
      {'x', "\tf", -1, 0, "", 0},
      {'a', "10.0.0.1", 0, SMI_IPADDRESS, std::string("\x0a\x00\x00\x01", 4), 0},
      {'a', "10.0.0", -1, 0, "", 0},
      {'o', "1.3.6.1", 0, SMI_OBJECT_ID, "", 0},
      {'o', "1.3.x", -1, 0, "", 0},
      {'o', "enterprises.3997711", 0, SMI_OBJECT_ID, "", 0},  // the forms getone takes
      {'q', "1", -1, 0, "", 0},
  };
  for (const auto& r : rows) {
    smi_value v;
    int rc = snmp_parse_value(r.type, r.text, &v);
    std::string what = std::string(1, r.type) + " " + r.text;
    EXPECT_EQ(rc, r.rc) << what;
    // After a refusal v is not looked at; the zeros in those rows are fillers.
    if (rc != 0) continue;
    EXPECT_EQ(v.type, r.value_type) << what;
    EXPECT_EQ(v.octets, r.octets) << what;
    EXPECT_EQ(v.number, r.number) << what;
  }
}

// A stand-in agent: answers the first request with a stray answer of another id, then the
// right one.
TEST(SnmpRequest, TheAnswerWithTheRequestsIdIsTaken) {
  int agent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  // Port 0, left from the zeroed sa, lets the kernel pick a free one. getsockname then writes the
  // chosen port into sa, which is also the target of the requests below. With the socket bound
  // before the request is sent, a datagram that arrives before the thread reads simply waits.
  ASSERT_EQ(bind(agent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  getsockname(agent, reinterpret_cast<sockaddr*>(&sa), &len);
  // Serves a single datagram and ends, which leaves the socket open but silent for the second half
  // of the test.
  std::thread responder([agent] {
    unsigned char buf[2048];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(agent, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n <= 0) return;
    int32_t version = 0;
    std::string community;
    smi_pdu got;
    const char* reason = nullptr;
    if (snmp_decode_message(buf, static_cast<std::size_t>(n), &version, &community, &got, &reason) != BER_OK) return;
    // Copying the request keeps its varbind name, so only the kind, the value and the id have to
    // change.
    smi_pdu answer = got;
    answer.kind = SNMP_RESPONSE;
    // Sends the received community back as the value, so the last check on the answer also proves
    // which community reached the agent.
    answer.varbinds[0].value = smi_octets(community.data(), community.size());
    // The wrong id goes first: a client that took whatever arrives first would return it and fail
    // the comparison of ids.
    for (int32_t id : {got.request_id + 1, got.request_id}) {
      answer.request_id = id;
      std::string out;
      snmp_encode_message(out, 0, community, answer);
      sendto(agent, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
  });
  smi_pdu request;
  request.kind = SNMP_GET;
  request.varbinds.push_back(smi_varbind{dotted("1.3.6.1.2.1.1.5.0"), smi_value{}});
  smi_pdu answer;
  char reason[128] = "";
  ASSERT_EQ(snmp_request(sa, "the community", &request, &answer, 2000, 1, reason, sizeof reason), 0) << reason;
  responder.join();
  // The request went in by address, and its id is read after the call, so this compares with the
  // id it was sent under.
  EXPECT_EQ(answer.request_id, request.request_id);
  EXPECT_EQ(answer.varbinds[0].value.octets, "the community");
  // Nobody answers now.
  auto began = std::chrono::steady_clock::now();
  // Two tries of 200 ms each have to run out, hence the 400 ms below. The socket is still bound,
  // so the datagrams are queued unread and the request ends by its timeout, not by a refused port.
  EXPECT_EQ(snmp_request(sa, "c", &request, &answer, 200, 2, reason, sizeof reason), -1);
  EXPECT_STREQ(reason, "no answer");
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(400));
  close(agent);
}

}  // namespace
